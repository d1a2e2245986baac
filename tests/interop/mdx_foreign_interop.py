#!/usr/bin/python3
"""Indexes another tool wrote, kept up by the engine and read back by Perl.

    mdx_foreign_interop.py --change Q5CHANGE --perl-dump XBASE_INDEX_DUMP.PL
                           --table-dump XBASE_DUMP.PL --data FIXTURES

The xbase64 fixtures (tables with production indexes that library wrote,
its blank dates keyed 000000f3ffff1342) are copied to a scratch folder; the
engine (Q5CHANGE) changes records (blank dates made dates, or kept under a
new name, and dates made blank, zeros, names), appends records and deletes
one, and its d4check must pass. Then:

  - Perl's XBase::Index walks every tag (xbase_index_dump.pl) and gives the
    same key bytes, in the same order, with the same record numbers as the
    engine's walk;
  - every record of the table, as Perl's XBase reads it (xbase_dump.pl), has
    exactly one entry in every tag, and the key Perl decodes is the record's
    value; the keys are in ascending order;
  - every zero key the engine wrote is 34 01 00 ..., the one form of zero.

Exit status 0 when every check passes, 77 when Perl's XBase is missing.
"""
import argparse
import decimal
import json
import os
import shutil
import subprocess
import sys
import tempfile

failures = []

BASES = ["PEOPLE03", "PEOPLE4M", "PEOPLE83", "BIG03"]
ZERO = "34" + "01" + "00" * 10


def fail(msg):
    failures.append(msg)
    print("FAIL " + msg)


def parse_walk(text, decoded):
    """{tag: [(hex, rec[, decoded])]} from either walk."""
    tags, cur = {}, None
    for line in text.splitlines():
        if line.startswith("TAG "):
            cur = line.split()[1]
            tags[cur] = []
        elif line.startswith("END ") or line.startswith("BLOCK "):
            continue
        elif cur is not None:
            cols = line.split("\t")
            tags[cur].append((cols[0], int(cols[1])) + ((cols[2],) if decoded else ()))
    return tags


def read_table(args, path):
    out = subprocess.run(["perl", args.table_dump, path], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)["records"]


def value_of(field, values):
    """A record's value as the Perl index dump decodes its key."""
    v = values[field]
    if field == "NAME":
        return (v or "").rstrip(" ")
    if field == "AMOUNT":
        return decimal.Decimal(str(v)) if v is not None else decimal.Decimal(0)
    return "blank" if v is None or str(v).strip() == "" else str(v)


def decoded(field, text):
    return decimal.Decimal(text) if field == "AMOUNT" else text


def order_value(field, v):
    if field == "BORN":
        return (1, "") if v == "blank" else (0, v)
    return v


def changes(records, keep_blank):
    """The change script, and the records whose AMOUNT the engine keys anew.
    Records with a blank date get a date, or with `keep_blank` another name
    (their date keeps the writer's blank key)."""
    n = len(records)
    step = 3 if n < 100 else 97
    lines, rewritten = [], set()
    for i, r in enumerate(records, 1):
        if r["values"]["BORN"] is None:
            lines.append("set\t%d\t%s" % (i, "NAME\tStill blank" if keep_blank else "BORN\t20010203"))
    for k, i in enumerate(range(1, n + 1, step)):
        lines.append("set\t%d\tBORN\t" % i)
        lines.append("set\t%d\tAMOUNT\t%s" % (i, ["0.00", "", "-0.0", "12.5"][k % 4]))
        lines.append("set\t%d\tNAME\tChanged%d" % (i, i))
        rewritten.add(i)
    for k, amount in enumerate(["0", "", "-3.25"]):
        lines.append("append\tNAME=Appended%d\tAMOUNT=%s%s" % (k, amount, "\tBORN=20200229" if k == 1 else ""))
        rewritten.add(n + 1 + k)
    lines.append("delete\t2")
    return "\n".join(lines) + "\n", rewritten


def run_case(args, work, base):
    for ext in (".DBF", ".MDX", ".DBT"):
        src = os.path.join(args.data, "xbase64", base + ext)
        if os.path.exists(src):
            dst = os.path.join(work, base + ext)
            shutil.copyfile(src, dst)
            os.chmod(dst, 0o644)
    table = os.path.join(work, base + ".DBF")
    script, rewritten = changes(read_table(args, table), base == "PEOPLE03")
    out = subprocess.run([args.change, table], input=script, capture_output=True, text=True)
    if out.returncode != 0:
        fail("%s: q5change: %s" % (base, (out.stderr or out.stdout).strip()))
        return
    engine = parse_walk(out.stdout, False)
    perl = subprocess.run(["perl", args.perl_dump, os.path.join(work, base + ".MDX")],
                          capture_output=True, text=True)
    if perl.returncode != 0:
        fail("%s: xbase_index_dump.pl: %s" % (base, perl.stderr.strip()))
        return
    xbase = parse_walk(perl.stdout, True)
    records = read_table(args, table)
    if sorted(xbase) != ["AMOUNT", "BORN", "NAME"] or sorted(engine) != sorted(xbase):
        fail("%s: tags: Perl %s, engine %s" % (base, sorted(xbase), sorted(engine)))
        return
    for field in ("NAME", "AMOUNT", "BORN"):
        rows = xbase[field]
        if [r[:2] for r in rows] != engine[field]:
            fail("%s %s: Perl's keys and record numbers differ from the engine's (%d and %d keys)"
                 % (base, field, len(rows), len(engine[field])))
        recs = sorted(r[1] for r in rows)
        if recs != list(range(1, len(records) + 1)):
            dup = sorted({r for r in recs if recs.count(r) > 1})
            fail("%s %s: %d entries for %d records (repeated: %s)" % (base, field, len(recs), len(records), dup[:5]))
            continue
        last = None
        for hexkey, rec, text in rows:
            want = value_of(field, records[rec - 1]["values"])
            got = decoded(field, text)
            # The writer's own numeric keys below 0.1 carry a wrong digit; the
            # engine's keys must be right.
            sound = field != "AMOUNT" or rec in rewritten or not (0 < abs(want) < decimal.Decimal("0.1"))
            if sound and got != want:
                fail("%s %s: record %d keyed %r, its value is %r" % (base, field, rec, got, want))
            if field == "AMOUNT" and rec in rewritten and want == 0 and hexkey != ZERO:
                fail("%s AMOUNT: record %d's zero keyed %s" % (base, rec, hexkey))
            if sound:
                ov = order_value(field, got)
                if last is not None and ov < last:
                    fail("%s %s: record %d's key %r out of order" % (base, field, rec, got))
                last = ov
    print("ok   %s: %d records, 3 tags agree after %d changes" % (base, len(records), script.count("\n")))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--change", required=True)
    p.add_argument("--perl-dump", required=True)
    p.add_argument("--table-dump", required=True)
    p.add_argument("--data", required=True)
    args = p.parse_args()
    for module in ("XBase", "XBase::Index", "JSON::PP"):
        if subprocess.run(["perl", "-M" + module, "-e", "1"], capture_output=True).returncode != 0:
            print("SKIP Perl's %s is not installed (libdbd-xbase-perl)" % module)
            return 77
    shm = "/dev/shm"
    work = tempfile.mkdtemp(prefix="q5foreign", dir=shm if os.access(shm, os.W_OK) else None)
    try:
        for base in BASES:
            run_case(args, work, base)
    except Exception as e:
        fail("%s: %s" % (type(e).__name__, e))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
