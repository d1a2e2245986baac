#!/usr/bin/python3
"""Interop checks between the engine and independent dBASE readers and writers.

    interop.py CASE --make Q5MAKE --dump Q5DUMP --data DIR

Cases:
  engine-tables     tables the engine writes, read by dbfread, python3-dbf and Perl XBase
  foreign-tables    tables python3-dbf, Perl XBase, GDAL and shapelib write now, read by the engine
  fixtures          tables other tools wrote earlier (kept in DIR), read by the engine

Every value is compared in a normal form: C without trailing blanks, N as a
decimal, D as CCYYMMDD (blank or all-zero: null), L as T, F or null, M as text
(empty equals null). A reader or writer that is not installed is reported
and left out; the run then ends with exit status 77 (skipped) unless a check
failed (1), so that a machine without the tools never passes the case.
"""
import argparse
import datetime
import decimal
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
failures = []
missing = []
SKIPPED = 77


def fail(msg):
    failures.append(msg)
    print("FAIL " + msg)


def skip(tool):
    if tool not in missing:
        missing.append(tool)
        print("SKIP %s: not installed" % tool)


# ---------------------------------------------------------------- normal form

def norm(ftype, value):
    if ftype in "NF":
        if value is None or (isinstance(value, str) and value.strip() in ("", "*" * len(value.strip()))):
            return None
        if isinstance(value, float):
            value = repr(value)
        d = decimal.Decimal(str(value).strip())
        return format(d.normalize(), "f") if d != 0 else "0"
    if ftype == "D":
        if value is None:
            return None
        if isinstance(value, (datetime.date, datetime.datetime)):
            return value.strftime("%Y%m%d")
        s = str(value).strip().replace("-", "")
        return None if s in ("", "00000000") else s
    if ftype == "L":
        if value is None:
            return None
        if isinstance(value, bool):
            return "T" if value else "F"
        s = str(value).strip().upper()
        return "T" if s in ("T", "Y") else "F" if s in ("F", "N") else None
    if ftype in "MG":
        if value is None:
            return ""
        return value.decode("cp1252") if isinstance(value, bytes) else str(value)
    if value is None:
        return ""
    return str(value).rstrip(" ")


def normal_table(fields, records):
    """fields: [(name, type, len, dec)], records: [(deleted, {name: value})]."""
    types = {f[0].upper(): f[1] for f in fields}
    out = []
    for deleted, values in records:
        out.append((bool(deleted), {k.upper(): norm(types[k.upper()], v) for k, v in values.items()}))
    return [(f[0].upper(), f[1], f[2], f[3]) for f in fields], out


def compare(label, expected, got, memo_ok=True, ignore_deleted=False):
    efields, erecs = expected
    gfields, grecs = got
    if [f[:2] for f in efields] != [f[:2] for f in gfields]:
        fail("%s: fields %s, expected %s" % (label, gfields, efields))
        return
    if ignore_deleted:
        erecs = [r for r in erecs if not r[0]]
        grecs = [r for r in grecs if not r[0]]
    if len(erecs) != len(grecs):
        fail("%s: %d records, expected %d" % (label, len(grecs), len(erecs)))
        return
    types = {f[0]: f[1] for f in efields}
    for i, (e, g) in enumerate(zip(erecs, grecs), 1):
        if e[0] != g[0]:
            fail("%s: record %d deleted=%s, expected %s" % (label, i, g[0], e[0]))
        for name, value in e[1].items():
            if not memo_ok and types[name] in "MG":
                continue
            if g[1].get(name) != value:
                fail("%s: record %d field %s = %r, expected %r" % (label, i, name, g[1].get(name), value))
    print("ok   %s (%d records)" % (label, len(erecs)))


# ---------------------------------------------------------------- readers

def read_dbfread(path):
    import dbfread
    table = dbfread.DBF(path, encoding="cp1252", load=False, char_decode_errors="strict")
    fields = [(f.name, f.type, f.length, f.decimal_count) for f in table.fields]
    # dbfread hands out live and deleted records separately; the file order is
    # recovered from the deletion flags.
    flags = deletion_flags(path)
    live = iter(table.records)
    dead = iter(table.deleted)
    records = [(d, dict(next(dead) if d else next(live))) for d in flags]
    return fields, records


def read_pydbf(path):
    import dbf
    table = dbf.Table(path, codepage="cp1252")
    table.open(dbf.READ_ONLY)
    try:
        fields = []
        for name in table.field_names:
            info = table.field_info(name)
            fields.append((name, chr(info.field_type), info.length, info.decimal))
        records = []
        for rec in table:
            records.append((dbf.is_deleted(rec), {n: rec[n] for n in table.field_names}))
    finally:
        table.close()
    return fields, records


def read_xbase(path):
    out = subprocess.run(["perl", os.path.join(HERE, "tools", "xbase_dump.pl"), path],
                         capture_output=True, check=True).stdout
    data = json.loads(out.decode("latin-1"))
    return [tuple(f) for f in data["fields"]], [(r["deleted"], r["values"]) for r in data["records"]]


def read_engine(dump, path):
    out = subprocess.run([dump, path], capture_output=True)
    if out.returncode != 0:
        raise RuntimeError("q5dump failed (%d): %s" % (out.returncode, out.stderr.decode()))
    data = json.loads(out.stdout.decode("ascii"))
    return [tuple(f) for f in data["fields"]], [(r["deleted"], r["values"]) for r in data["records"]]


def deletion_flags(path):
    with open(path, "rb") as f:
        head = f.read(12)
        count = int.from_bytes(head[4:8], "little")
        header_len = int.from_bytes(head[8:10], "little")
        record_len = int.from_bytes(head[10:12], "little")
        flags = []
        for i in range(count):
            f.seek(header_len + i * record_len)
            flags.append(f.read(1) != b" ")
    return flags


def installed(module=None, program=None, perl_module=None):
    if perl_module:
        return shutil.which("perl") is not None and subprocess.run(
            ["perl", "-M" + perl_module, "-e", "1"], capture_output=True).returncode == 0
    if program:
        return shutil.which(program) is not None
    try:
        __import__(module)
        return True
    except ImportError:
        return False


# ---------------------------------------------------------------- tables

PEOPLE_FIELDS = [("NAME", "C", 20, 0), ("AMOUNT", "N", 10, 2), ("BORN", "D", 8, 0),
                 ("ACTIVE", "L", 1, 0), ("QTY", "N", 6, 0), ("RATE", "F", 12, 4)]
PEOPLE = [
    (False, {"NAME": "Alice", "AMOUNT": "12.50", "BORN": "19900131", "ACTIVE": "T", "QTY": "42", "RATE": "3.1416"}),
    (True, {"NAME": "Bob", "AMOUNT": "-3.25", "BORN": "19851201", "ACTIVE": "F", "QTY": "-7", "RATE": "-0.5"}),
    (False, {"NAME": "Carol", "AMOUNT": "1000000.00", "BORN": "", "ACTIVE": "?", "QTY": "", "RATE": ""}),
    (False, {"NAME": "Dave", "AMOUNT": "0.00", "BORN": "20000229", "ACTIVE": "Y", "QTY": "999999", "RATE": "0"}),
    (False, {"NAME": "Zo\u00eb \u00c5ngstr\u00f6m", "AMOUNT": "2.5", "BORN": "20261220", "ACTIVE": "n",
             "QTY": "0", "RATE": "1234567.0001"}),
]


def engine_tables():
    wide = "".join(chr(ord("a") + i % 26) for i in range(300))
    return {
        "people": (PEOPLE_FIELDS, PEOPLE),
        "empty": (PEOPLE_FIELDS, []),
        "widechar": ([("ID", "N", 4, 0), ("TEXT", "C", 300, 0), ("TAIL", "C", 5, 0)],
                     [(False, {"ID": "1", "TEXT": wide, "TAIL": "end"}),
                      (True, {"ID": "2", "TEXT": "short", "TAIL": ""})]),
        "memo": ([("NAME", "C", 10, 0), ("NOTES", "M", 10, 0), ("PAID", "L", 1, 0)],
                 [(False, {"NAME": "one", "NOTES": "first memo", "PAID": "T"}),
                  (True, {"NAME": "two", "NOTES": "second memo\nwith two lines", "PAID": "F"}),
                  (False, {"NAME": "three", "NOTES": "", "PAID": "T"}),
                  # A memo that fills its block exactly: Perl XBase reads it only
                  # when another block follows, so it is not the file's last.
                  (False, {"NAME": "four", "NOTES": ("exactly-one-block." * 28)[:504], "PAID": "T"}),
                  (False, {"NAME": "five", "NOTES": "x" * 1500, "PAID": "F"})]),
    }


def escape(v):
    return v.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")


def make_with_engine(make, path, fields, records, pack=False, options=()):
    lines = ["\t".join("%s %s %d %d" % f for f in fields)]
    for deleted, values in records:
        lines.append("\t".join(["*" if deleted else " "] + [escape(values[f[0]]) for f in fields]))
    data = ("\n".join(lines) + "\n").encode("cp1252")
    out = subprocess.run([make, path] + (["--pack"] if pack else []) + list(options), input=data,
                         capture_output=True)
    if out.returncode != 0:
        raise RuntimeError("q5make failed: %s" % out.stderr.decode())


def check_structure(label, path):
    """The checks the lenient readers do not make."""
    with open(path, "rb") as f:
        data = f.read()
    count = int.from_bytes(data[4:8], "little")
    header_len = int.from_bytes(data[8:10], "little")
    record_len = int.from_bytes(data[10:12], "little")
    n = (header_len - 33) // 32
    widths = 1
    for i in range(n):
        d = data[32 + 32 * i: 64 + 32 * i]
        widths += d[16] + (256 * d[17] if d[11:12] == b"C" else 0)
    problems = []
    if header_len != 32 * n + 33 or data[header_len - 1] != 0x0D:
        problems.append("header length %d does not match its descriptors" % header_len)
    if widths != record_len:
        problems.append("record length %d, fields add up to %d" % (record_len, widths))
    if len(data) not in (header_len + count * record_len, header_len + count * record_len + 1):
        problems.append("file size %d for %d records" % (len(data), count))
    elif len(data) == header_len + count * record_len + 1 and data[-1] != 0x1A:
        problems.append("the byte after the records is not 0x1A")
    if data[29] != 0:
        problems.append("byte 29 is %d" % data[29])
    for i in range(count):
        if data[header_len + i * record_len] not in b" *":
            problems.append("record %d has deletion flag %r" % (i + 1, data[header_len + i * record_len]))
    dbt = path[:-4] + ".dbt"
    if os.path.exists(dbt):
        with open(dbt, "rb") as f:
            next_free = int.from_bytes(f.read(4), "little")
        offset = 1
        for i in range(n):
            d = data[32 + 32 * i: 64 + 32 * i]
            if d[11:12] in (b"M", b"G"):
                for r in range(count):
                    ptr = data[header_len + r * record_len + offset: header_len + r * record_len + offset + 10]
                    if ptr.strip() and int(ptr) >= next_free:
                        problems.append("record %d memo block %d at or past next free %d" % (r + 1, int(ptr), next_free))
            offset += d[16] + (256 * d[17] if d[11:12] == b"C" else 0)
    for p in problems:
        fail("structure of %s: %s" % (label, p))
    if not problems:
        print("ok   structure of %s" % label)


def case_engine_tables(args, work):
    readers = [("dbfread", "dbfread", read_dbfread), ("python3-dbf", "dbf", read_pydbf),
               ("Perl XBase", None, read_xbase)]
    tables = [(name, fields, records, False, ()) for name, (fields, records) in engine_tables().items()]
    # Packed tables: the deleted records gone, the memo of the others intact.
    tables += [("packed_" + name, fields, records, True, ())
               for name, (fields, records) in engine_tables().items() if name in ("people", "memo")]
    # The memo table written as a dBASE III memo table (0x83), which
    # python3-dbf reads too, packed and not.
    memo_fields, memo_records = engine_tables()["memo"]
    tables += [("memo3", memo_fields, memo_records, False, ("--memo3",)),
               ("packed_memo3", memo_fields, memo_records, True, ("--memo3",))]
    for name, fields, records, pack, options in tables:
        path = os.path.join(work, name + ".dbf")
        make_with_engine(args.make, path, fields, records, pack, options)
        memo3 = "--memo3" in options
        if pack:
            records = [(False, values) for deleted, values in records if not deleted]
        expected = normal_table(fields, records)
        has_memo = any(f[1] in "MG" for f in fields)
        check_structure(name, path)
        compare("engine reads back %s" % name, expected, normal_table(*read_engine(args.dump, path)))
        for label, module, reader in readers:
            if module and not installed(module):
                skip(label)
                continue
            if module is None and not installed(perl_module="XBase"):
                skip(label)
                continue
            if has_memo and module == "dbf" and not memo3:
                continue  # python3-dbf refuses dBASE IV memo tables (version 0x8B)
            if module == "dbf" and any(f[1] == "C" and f[2] > 255 for f in fields):
                continue  # python3-dbf knows no character field over 255 bytes
            try:
                got = normal_table(*reader(path))
            except Exception as e:  # a reader that cannot read our file is a failure
                fail("%s cannot read %s: %s" % (label, name, e))
                continue
            # dbfread reads dBASE IV memo blocks 8 bytes too far; Perl checks memos.
            compare("%s reads %s" % (label, name), expected, got, memo_ok=(module != "dbfread" or memo3))
    # The language byte: 0x03 marks Windows-1252, so that readers decode text
    # beyond ASCII without being told the code page; without it (0, the
    # default) they read ASCII.
    lang_fields = [("NAME", "C", 12, 0)]
    lang_records = [(False, {"NAME": "Jos\u00e9 \u00c7a"}), (False, {"NAME": "plain"})]
    for byte, decoded in ((0x03, True), (0, False)):
        path = os.path.join(work, "lang%d.dbf" % byte)
        make_with_engine(args.make, path, lang_fields, lang_records, options=("--language", str(byte)))
        with open(path, "rb") as f:
            if f.read(32)[29] != byte:
                fail("lang%d: the language byte is not %#x" % (byte, byte))
        if installed("dbfread"):
            import dbfread
            names = [r["NAME"] for r in dbfread.DBF(path, char_decode_errors="replace")]
            if (names == ["Jos\u00e9 \u00c7a", "plain"]) != decoded:
                fail("dbfread decodes lang%d as %r" % (byte, names))
        if installed("dbf") and decoded:
            import dbf
            table = dbf.Table(path)
            table.open(dbf.READ_ONLY)
            try:
                names = [rec[table.field_names[0]].rstrip() for rec in table]
            finally:
                table.close()
            if names != ["Jos\u00e9 \u00c7a", "plain"]:
                fail("python3-dbf decodes lang%d as %r" % (byte, names))


# ---------------------------------------------------------------- foreign writers

FOREIGN_FIELDS = [("NAME", "C", 20, 0), ("AMOUNT", "N", 10, 2), ("BORN", "D", 8, 0), ("ACTIVE", "L", 1, 0)]
FOREIGN = [
    (False, {"NAME": "Alice", "AMOUNT": "12.50", "BORN": "19900131", "ACTIVE": "T"}),
    (True, {"NAME": "Bob", "AMOUNT": "-3.25", "BORN": "19851201", "ACTIVE": "F"}),
    (False, {"NAME": "Carol", "AMOUNT": "1000000.00", "BORN": "", "ACTIVE": None}),
    (False, {"NAME": "Dave", "AMOUNT": "0.00", "BORN": "20000229", "ACTIVE": "T"}),
]


def write_pydbf(path, memo):
    import dbf
    layout = "name C(20); amount N(10,2); born D; active L" + ("; notes M" if memo else "")
    table = dbf.Table(path, layout, dbf_type="db3", codepage="cp1252")
    table.open(dbf.READ_WRITE)
    for i, (deleted, v) in enumerate(FOREIGN):
        born = datetime.date(int(v["BORN"][:4]), int(v["BORN"][4:6]), int(v["BORN"][6:])) if v["BORN"] else None
        active = None if v["ACTIVE"] is None else v["ACTIVE"] == "T"
        row = (v["NAME"], decimal.Decimal(v["AMOUNT"]), born, active)
        if memo:
            row += (memo_text(i),)
        table.append(row)
        if deleted:
            dbf.delete(table[-1])
    table.close()


def memo_text(i):
    return ["first memo", "second memo\nwith two lines", "", "x" * 600][i]


def write_xbase(path, memo):
    script = os.path.join(HERE, "tools", "xbase_write.pl")
    subprocess.run(["perl", script, path, "1" if memo else "0"], check=True)


def write_gdal(path):
    csv = path[:-4] + ".csv"
    with open(csv, "w") as f:
        f.write("NAME,AMOUNT,BORN\n")
        for deleted, v in FOREIGN:
            born = "%s-%s-%s" % (v["BORN"][:4], v["BORN"][4:6], v["BORN"][6:]) if v["BORN"] else ""
            f.write("%s,%s,%s\n" % (v["NAME"], v["AMOUNT"], born))
    with open(path[:-4] + ".csvt", "w") as f:
        f.write("String(20),Real(10.2),Date\n")
    subprocess.run(["ogr2ogr", "-f", "ESRI Shapefile", path, csv], check=True, capture_output=True)


def write_shapelib(path):
    base = path[:-4]
    subprocess.run(["dbfcreate", base, "-s", "NAME", "20", "-n", "AMOUNT", "10", "2"], check=True)
    for deleted, v in FOREIGN:
        subprocess.run(["dbfadd", base, v["NAME"], v["AMOUNT"]], check=True)


def case_foreign_tables(args, work):
    def expected(fields, memo):
        recs = []
        for i, (d, v) in enumerate(FOREIGN):
            values = {f[0]: v.get(f[0]) for f in fields}
            if memo:
                values["NOTES"] = memo_text(i)
            recs.append((d, values))
        return normal_table(fields + ([("NOTES", "M", 10, 0)] if memo else []), recs)

    writers = []
    if installed("dbf"):
        writers += [("python3-dbf", lambda p: write_pydbf(p, False), FOREIGN_FIELDS, False, False),
                    ("python3-dbf memo", lambda p: write_pydbf(p, True), FOREIGN_FIELDS, True, False)]
    else:
        skip("python3-dbf")
    if installed(perl_module="XBase"):
        writers += [("Perl XBase", lambda p: write_xbase(p, False), FOREIGN_FIELDS, False, False),
                    ("Perl XBase memo", lambda p: write_xbase(p, True), FOREIGN_FIELDS, True, False)]
    else:
        skip("Perl XBase")
    if installed(program="ogr2ogr"):
        writers.append(("GDAL", write_gdal, FOREIGN_FIELDS[:3], False, True))
    else:
        skip("GDAL (ogr2ogr)")
    if installed(program="dbfadd"):
        writers.append(("shapelib", write_shapelib, FOREIGN_FIELDS[:2], False, True))
    else:
        skip("shapelib (dbfadd)")
    for i, (label, writer, fields, memo, no_deletes) in enumerate(writers):
        path = os.path.join(work, "foreign%d.dbf" % i)
        writer(path)
        want = expected(fields, memo)
        if no_deletes:  # these writers cannot delete: their tables hold every record live
            want = (want[0], [(False, v) for d, v in want[1]])
        got = normal_table(*read_engine(args.dump, path))
        compare("engine reads %s" % label, want, got)


def case_fixtures(args, work):
    for tool in sorted(os.listdir(args.data)):
        folder = os.path.join(args.data, tool)
        for name in sorted(os.listdir(folder)):
            if not name.lower().endswith(".dbf"):
                continue
            with open(os.path.join(folder, name[:-4] + ".json")) as f:
                dump = json.load(f)
            fields = [(fd["name"], fd["type"], fd["length"], fd["decimals"]) for fd in dump["fields"]]
            records = [(r["deleted"], r["values"]) for r in dump["records"]]
            # Work on a copy: reading must not change the file, but a copy keeps the fixture safe.
            for extra in os.listdir(folder):
                if extra.lower().startswith(name[:-4].lower() + "."):
                    shutil.copy(os.path.join(folder, extra), work)
            got = normal_table(*read_engine(args.dump, os.path.join(work, name)))
            compare("engine reads %s/%s" % (tool, name), normal_table(fields, records), got)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=["engine-tables", "foreign-tables", "fixtures"])
    p.add_argument("--make", required=True)
    p.add_argument("--dump", required=True)
    p.add_argument("--data", required=True)
    args = p.parse_args()
    work = tempfile.mkdtemp(prefix="q5interop")
    try:
        {"engine-tables": case_engine_tables, "foreign-tables": case_foreign_tables,
         "fixtures": case_fixtures}[args.case](args, work)
    except Exception as e:
        fail("%s: %s: %s" % (args.case, type(e).__name__, e))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d failed" % len(failures))
        return 1
    if missing:
        print("skipped: not installed: %s" % ", ".join(missing))
        return SKIPPED
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
