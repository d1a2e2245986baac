#!/usr/bin/python3
"""Tables and production indexes Free Pascal's TDbf writes, read and checked by the engine.

    tdbf_interop.py --check Q5CHECK --source WRITE_MDX.PAS

The TDbf program (tools/write_mdx.pas) is built with fpc at test time and
writes a dBASE IV table with a memo file and four tags, once with TDbf's
default language driver and once with language id 3 (plain byte order).
Then, with the engine (Q5CHECK):

  - the block accounting of d4check passes: TDbf's zero block after each tag
    header is no lost block; every tag checks clean except that TDbf keys a
    numeric field with decimals from a double cut to 16 digits, which the
    check calls out of date (AMTD), a quirk of the writer that is listed;
  - every tag walks in order with one key for each record;
  - in both files the header's language byte names a collation other than
    the engine's: a change to a character key and an append are refused
    with a message naming the index, d4reindex rebuilds it, and then d4check
    is clean and the same changes are made and checked.

Exit status 0 when every check passes, 77 when fpc or its database units
(Debian fp-compiler, fp-units-db) are missing, 1 otherwise.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

RECORDS = 300
TAGS = ["UNAME", "AMTD", "QTY", "UCODE"]
# TDbf's numeric keys of fields with decimals differ from the field's value
# in the last digits: the engine's check names that tag out of date.
QUIRK = ("AMTD", "Tag is out of date")

failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL " + msg)


def run_check(q5check, table, *commands):
    out = subprocess.run([q5check, table] + list(commands), capture_output=True, text=True)
    lines = out.stdout.splitlines()
    if out.returncode != 0 and not any(line.startswith("CLOSE") for line in lines):
        fail("q5check %s %s: exit %d %s" % (table, " ".join(commands), out.returncode, out.stderr.strip()))
    return lines


def build(source, work):
    """The TDbf program, or None (and the reason) when fpc cannot build it."""
    fpc = shutil.which("fpc")
    if fpc is None:
        return None, "fpc is not installed (fp-compiler)"
    shutil.copy(source, work)
    out = subprocess.run([fpc, "-O2", "-v0", os.path.basename(source)], cwd=work, capture_output=True, text=True)
    program = os.path.join(work, os.path.splitext(os.path.basename(source))[0])
    if out.returncode != 0 or not os.path.exists(program):
        text = out.stdout + out.stderr
        if "Can't find unit" in text:
            return None, "fpc lacks the database units (fp-units-db)"
        raise RuntimeError("fpc failed: %s" % text.strip())
    return program, None


def check_file(args, label, table):
    # The first finding of d4check is reported; blocks are checked first.
    check = run_check(args.check, table, "check")[0]
    if check.startswith("CHECK 0"):
        print("ok   %s: d4check clean" % label)
    elif QUIRK[1] in check and QUIRK[0] in check:
        print("ok   %s: d4check blocks clean; known TDbf quirk: %s" % (label, check))
    else:
        fail("%s: %s" % (label, check))
    for line in run_check(args.check, table, "tags"):
        if not line.startswith("TAGCHECK"):
            continue
        parts = line.split(" ", 3)
        if parts[2] != "0" and not (parts[1] == QUIRK[0] and QUIRK[1] in line):
            fail("%s: %s" % (label, line))
    walks = [line.split() for line in run_check(args.check, table, "walk") if line.startswith("WALK")]
    if sorted(w[1] for w in walks) != sorted(TAGS):
        fail("%s: tags %s" % (label, [w[1] for w in walks]))
    for w in walks:
        if w[2:] != [str(RECORDS), str(RECORDS), "1"]:
            fail("%s: tag %s walks %s keys, %s records, in order %s" % (label, w[1], w[2], w[3], w[4]))
    print("ok   %s: %d tags walk" % (label, len(walks)))


def check_collation(args, label, table):
    index = os.path.basename(table)[:-4] + ".mdx"
    lines = run_check(args.check, table, "write", "5", "Changed", "append", "New", "NEW")
    for line, what in zip(lines, ["WRITE", "APPEND"]):
        if not line.startswith(what + " -310") or "another collation" not in line or index not in line:
            fail("%s: %s not refused with the index named: %s" % (label, what.lower(), line))
    lines = run_check(args.check, table, "reindex", "check", "write", "5", "Changed", "append", "New", "NEW",
                      "check", "walk")
    want = ["REINDEX 0", "CHECK 0", "WRITE 0", "APPEND 0", "CHECK 0"]
    for line, w in zip(lines, want):
        if line != w:
            fail("%s: after the rebuild %r, expected %r" % (label, line, w))
    for w in [line.split() for line in lines if line.startswith("WALK")]:
        if w[2:] != [str(RECORDS + 1), str(RECORDS + 1), "1"]:
            fail("%s: after the rebuild tag %s walks %s" % (label, w[1], " ".join(w[2:])))
    with open(table[:-4] + ".mdx", "rb") as f:
        language = f.read(32)[31]
    if language != 0:
        fail("%s: language byte %#x after the rebuild" % (label, language))
    print("ok   %s: refused until rebuilt, then maintained" % label)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--check", required=True)
    p.add_argument("--source", required=True)
    args = p.parse_args()
    work = tempfile.mkdtemp(prefix="q5tdbf")
    try:
        program, missing = build(args.source, work)
        if program is None:
            print("SKIP %s" % missing)
            return 77
        for label, language in [("default", None), ("language3", "3")]:
            table = os.path.join(work, "t%s.dbf" % label)
            cmd = [program, table, str(RECORDS)] + ([language] if language else [])
            subprocess.run(cmd, check=True, capture_output=True)
            check_file(args, label, table)
            check_collation(args, label, table)
    except Exception as e:
        fail("%s: %s" % (type(e).__name__, e))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
