#!/usr/bin/python3
"""Index files the engine writes, read back by Perl's XBase::Index.

    mdx_interop.py --index Q5INDEX --perl-dump XBASE_INDEX_DUMP.PL

For each case a table and its production index are written by the engine
(Q5INDEX), with character, numeric and date tags, descending, unique and
filtered ones, over tables from empty to several thousand records and with
every kind of block size (1024 bytes and other multiples of 512). Then:

  - Perl's XBase::Index walks every tag (xbase_index_dump.pl) and gives the
    same key bytes, in the same order, with the same record numbers as the
    engine's own walk after reopening;
  - the keys Perl decodes (text, decimal number, date) are those of the
    records the tag should hold, in tag order: ascending or descending, equal
    keys by ascending record number, the first record of equal keys only in a
    unique tag, only the records the filter keeps;
  - the trees include one-block trees, trees of three and more levels and a
    tree whose root's last child is a leaf (the shape the bottom-up build
    gives when a branch level runs out empty).

Exit status 0 when every check passes, 77 when Perl's XBase is missing.
"""
import argparse
import decimal
import functools
import os
import random
import shutil
import subprocess
import sys
import tempfile

failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL " + msg)


FIELDS = [("NAME", "C", 20, 0), ("AMOUNT", "N", 10, 2), ("BORN", "D", 8, 0), ("PAID", "L", 1, 0),
          ("CODE", "C", 6, 0)]

# name, expression, filter, unique_error, descending; the field the key comes
# from and how its value is turned into the key value.
TAGS = [
    ("NAME", "NAME", "", 0, 0),
    ("NAMED", "NAME", "", 0, 1),
    ("UNAME", "NAME", "", 25, 0),
    ("UPNAME", "UPPER(NAME)", "", 0, 0),
    ("CODE", "CODE", "", 0, 0),
    ("AMOUNT", "AMOUNT", "", 0, 0),
    ("AMOUNTD", "AMOUNT", "", 0, 1),
    ("UAMOUNT", "AMOUNT", "", 25, 0),
    ("PAIDAMT", "AMOUNT", "PAID", 0, 0),
    ("BORN", "BORN", "", 0, 0),
    ("BORND", "BORN", "", 0, 1),
    ("UBORN", "BORN", "", 25, 1),
    ("NOBODY", "BORN", ".F.", 0, 0),
]

SYLLABLES = ["al", "Be", "co", "DA", "ei", "fu", "Ga", "ho", "IN", "ja", "ke", "Lo", "mu", "ni", "OP", "qu"]


def records(n, seed):
    rnd = random.Random(seed)
    out = []
    for _ in range(n):
        name = "".join(rnd.choice(SYLLABLES) for _ in range(rnd.randint(1, 4)))
        if rnd.random() < 0.05:
            name = ""
        kind = rnd.random()
        if kind < 0.05:
            amount = ""
        elif kind < 0.15:
            amount = "%d" % rnd.randint(-5, 5)
        elif kind < 0.25:
            amount = "%.2f" % (rnd.randint(1, 99) / 100.0)
        else:
            amount = "%.2f" % (rnd.randint(-99999999, 99999999) / 100.0)
        if rnd.random() < 0.1:
            born = ""
        else:
            born = "%04d%02d%02d" % (rnd.randint(1800, 2199), rnd.randint(1, 12), rnd.randint(1, 28))
        paid = rnd.choice("TF")
        code = "%c%d" % (rnd.choice("ABC"), rnd.randint(0, 30))
        deleted = rnd.random() < 0.05
        out.append((deleted, {"NAME": name, "AMOUNT": amount, "BORN": born, "PAID": paid, "CODE": code}))
    return out


def key_value(expr, values):
    """The decoded key of a record for a tag expression, as Perl prints it."""
    if expr == "NAME":
        return values["NAME"].rstrip(" ")
    if expr == "UPPER(NAME)":
        return values["NAME"].upper().rstrip(" ")
    if expr == "CODE":
        return values["CODE"].rstrip(" ")
    if expr == "AMOUNT":
        text = values["AMOUNT"].strip()
        d = decimal.Decimal(text) if text else decimal.Decimal(0)
        return d
    if expr == "BORN":
        return values["BORN"] or "blank"
    raise ValueError(expr)


def norm_decoded(expr, text):
    if expr == "AMOUNT":
        return decimal.Decimal(text)
    return text


def order_value(expr, v):
    """A value that sorts as the tag orders keys (ascending)."""
    if expr == "BORN":
        return (1, "") if v == "blank" else (0, v)
    if expr in ("NAME", "UPPER(NAME)", "CODE"):
        width = 20 if expr != "CODE" else 6
        return v.ljust(width).encode("ascii")
    return v


def expected_rows(tag, recs):
    name, expr, filt, unique, desc = tag
    rows = []
    for i, (_deleted, values) in enumerate(recs, 1):
        if filt == "PAID" and values["PAID"] != "T":
            continue
        if filt == ".F.":
            continue
        rows.append((key_value(expr, values), i))

    def cmp(a, b):
        ka, kb = order_value(expr, a[0]), order_value(expr, b[0])
        if ka != kb:
            c = -1 if ka < kb else 1
            return -c if desc else c
        return -1 if a[1] < b[1] else (1 if a[1] > b[1] else 0)

    rows.sort(key=functools.cmp_to_key(cmp))
    if unique:
        kept, last = [], object()
        for r in rows:
            k = order_value(expr, r[0])
            if k != last:
                kept.append(r)
            last = k
        rows = kept
    return rows


def parse_dump(text, decoded):
    """{tag: (header tuple, [(hex, rec[, decoded])])} from either dump."""
    tags, cur = {}, None
    for line in text.splitlines():
        if line.startswith("TAG "):
            parts = line.split()
            cur = parts[1]
            tags[cur] = (tuple(parts[2:]), [])
        elif line.startswith("END ") or line.startswith("BLOCK "):
            continue
        elif cur is not None:
            cols = line.split("\t")
            row = (cols[0], int(cols[1])) + ((cols[2] if len(cols) > 2 else "",) if decoded else ())
            tags[cur][1].append(row)
    return tags


def tree_shape(path):
    """Per tag: (levels, leaf depths) read from the file's bytes."""
    data = open(path, "rb").read()
    le16 = lambda at: int.from_bytes(data[at:at + 2], "little")
    le32 = lambda at: int.from_bytes(data[at:at + 4], "little")
    shapes = {}
    for i in range(le16(28)):
        slot = 544 + 32 * i
        name = data[slot + 4:slot + 14].rstrip(b"\0").decode()
        head = 512 * le32(slot)
        group = le16(head + 18)
        depths = set()

        def walk(block, depth):
            at = 512 * block
            n = le16(at)
            if le32(at + 8 + n * group) == 0:
                depths.add(depth)
                return
            for k in range(n + 1):
                walk(le32(at + 8 + k * group), depth + 1)

        walk(le32(head), 0)
        shapes[name] = (max(depths) + 1, depths)
    return shapes


def run_case(args, work, label, n, block, reindex, seed, pack=False):
    recs = records(n, seed)
    table = os.path.join(work, "T%s.DBF" % label.upper())
    lines = ["\t".join("%s %s %d %d" % f for f in FIELDS),
             "\t".join("%s|%s|%s|%d|%d" % t for t in TAGS)]
    for deleted, values in recs:
        lines.append("\t".join(["*" if deleted else " "] + [values[f[0]] for f in FIELDS]))
    cmd = [args.index, table, str(block)] + (["--reindex"] if reindex else []) + (["--pack"] if pack else [])
    if pack:  # the records left, numbered anew
        recs = [(False, values) for deleted, values in recs if not deleted]
    out = subprocess.run(cmd, input="\n".join(lines) + "\n", capture_output=True, text=True)
    if out.returncode != 0:
        fail("%s: q5index: %s" % (label, out.stderr.strip()))
        return None
    engine = parse_dump(out.stdout, False)
    mdx = table[:-4] + ".MDX"
    perl = subprocess.run(["perl", args.perl_dump, mdx], capture_output=True, text=True)
    if perl.returncode != 0:
        fail("%s: xbase_index_dump.pl: %s" % (label, perl.stderr.strip()))
        return None
    first = perl.stdout.splitlines()[0] if perl.stdout else ""
    if first.split()[:2] != ["BLOCK", str(block if block >= 1024 else 1024)]:
        fail("%s: block line %r" % (label, first))
    xbase = parse_dump(perl.stdout, True)
    if sorted(xbase) != sorted(t[0] for t in TAGS) or sorted(engine) != sorted(xbase):
        fail("%s: tags: Perl %s, engine %s" % (label, sorted(xbase), sorted(engine)))
        return None
    for tag in TAGS:
        name, expr, filt, unique, desc = tag
        (ptype, pdesc, puniq), prows = xbase[name]
        _, erows = engine[name]
        want_type = {"AMOUNT": "N", "BORN": "D"}.get(expr, "C")
        if (ptype, pdesc, puniq) != (want_type, str(desc), str(1 if unique else 0)):
            fail("%s %s: Perl reads type %s descending %s unique %s" % (label, name, ptype, pdesc, puniq))
        if [r[:2] for r in prows] != erows:
            fail("%s %s: Perl's keys and record numbers differ from the engine's (%d and %d keys)"
                 % (label, name, len(prows), len(erows)))
        got = [(norm_decoded(expr, r[2]), r[1]) for r in prows]
        want = expected_rows(tag, recs)
        if got != want:
            bad = next((i for i, (g, w) in enumerate(zip(got, want)) if g != w), min(len(got), len(want)))
            fail("%s %s: key %d is %r, expected %r (%d keys, expected %d)"
                 % (label, name, bad, got[bad] if bad < len(got) else None,
                    want[bad] if bad < len(want) else None, len(got), len(want)))
    shapes = tree_shape(mdx)
    print("ok   %s: %d records, %d-byte blocks%s, %d tags agree; levels %s"
          % (label, n, block, ", rebuilt" if reindex else ", packed" if pack else "", len(TAGS),
             " ".join("%s=%d%s" % (k, v[0], "*" if len(v[1]) > 1 else "") for k, v in sorted(shapes.items()))))
    return shapes


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--index", required=True)
    p.add_argument("--perl-dump", required=True)
    args = p.parse_args()
    if shutil.which("perl") is None or \
            subprocess.run(["perl", "-MXBase::Index", "-e", "1"], capture_output=True).returncode != 0:
        print("SKIP Perl XBase::Index is not installed (libdbd-xbase-perl)")
        return 77
    # Every record the engine appends is committed to the disk; a memory
    # file system, where there is one, keeps that quick.
    shm = "/dev/shm"
    work = tempfile.mkdtemp(prefix="q5mdx", dir=shm if os.access(shm, os.W_OK) else None)
    cases = [
        ("empty", 0, 1024, False),
        ("small", 5, 1024, False),
        # 42 keys a block for NAME: 42 * 43 + 1 keys leave the root's last
        # child a leaf.
        ("edge", 1807, 1024, False),
        ("deep", 4000, 1024, True),
        ("b1536", 3000, 1536, False),
        ("b2048", 4000, 2048, True),
        ("b4096", 2500, 4096, False),
        ("b16384", 6000, 16384, False),
    ]
    deep = uneven = one_block = False
    try:
        for i, (label, n, block, reindex) in enumerate(cases):
            shapes = run_case(args, work, label, n, block, reindex, 1000 + i)
            if shapes is None:
                continue
            one_block = one_block or any(v[0] == 1 for v in shapes.values())
            deep = deep or any(v[0] >= 3 for v in shapes.values())
            uneven = uneven or any(len(v[1]) > 1 for v in shapes.values())
        # A table packed after its index was built: the deleted records'
        # keys are gone and the others follow their records' new numbers.
        for label, n, block in [("packed", 3000, 1024), ("packed2k", 2000, 2048)]:
            shapes = run_case(args, work, label, n, block, False, 2000 + n, pack=True)
            if shapes is None:
                continue
            one_block = one_block or any(v[0] == 1 for v in shapes.values())
            deep = deep or any(v[0] >= 3 for v in shapes.values())
            uneven = uneven or any(len(v[1]) > 1 for v in shapes.values())
    except Exception as e:
        fail("%s: %s" % (type(e).__name__, e))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if not (one_block and deep and uneven):
        fail("tree shapes not all covered: one block %s, three levels %s, leaves at two depths %s"
             % (one_block, deep, uneven))
    print("%d failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
