#!/usr/bin/env python3
"""End-to-end tests of the q5 command-line tool.

  q5_test.py CASE --q5 PATH [--fixtures DIR]

CASE is one of:
  commands   every command on tables the test makes: output, exit status,
             JSON and CSV parsed, import/export round trips, SQLite read back,
             and bad input that must fail with status 1 and change no file
  foreign    tables other tools wrote (GDAL, python3-dbf, Perl XBase):
             info, dump compared with dbfread's records, seek and check
  readers    tables q5 creates (dBASE III and IV memo tables, the language
             byte) read by python3-dbf and dbfread
  postgres   the SQL export loaded into a throw-away PostgreSQL server

Exits 77 (skipped) when a tool the case needs is not installed.
"""
import argparse
import csv
import datetime
import hashlib
import io
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

SKIP = 77
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(q5, *args, cwd, stdin=None):
    p = subprocess.run([q5, "--quiet", *args], cwd=cwd, capture_output=True, text=True, input=stdin)
    return p.returncode, p.stdout, p.stderr


def ok(q5, *args, cwd):
    rc, out, err = run(q5, *args, cwd=cwd)
    check(rc == 0, f"q5 {' '.join(args)}: status {rc}, {err.strip()}")
    return out


def files_digest(folder):
    h = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                h[name] = hashlib.sha256(f.read()).hexdigest()
    return h


def csv_rows(text):
    return list(csv.reader(io.StringIO(text, newline="")))


PEOPLE_CSV = (
    "name,amount,born,paid,notes,code\r\n"
    "Alice,12.50,1990-01-31,T,first memo,0042\r\n"
    "\"Bob, Jr.\",3.25,,F,\"two\nlines\",0100\r\n"
    "José,100.00,2001-12-01,,ça va,0007\r\n"
    "Zoë,-7.75,1969-07-20,T,,9999\r\n"
)


def case_commands(q5, tmp):
    # help and version
    rc, out, _ = run(q5, "--version", cwd=tmp)
    check(rc == 0 and out.startswith("q5 "), "q5 --version")
    for cmd in ["info", "dump", "seek", "eval", "check", "reindex", "pack", "zap", "create", "index", "import",
                "export"]:
        rc, out, _ = run(q5, cmd, "--help", cwd=tmp)
        check(rc == 0 and "Usage" in out, f"q5 {cmd} --help")
    rc, _, err = run(q5, cwd=tmp)
    check(rc == 2, "q5 without a command is a usage error (2)")
    rc, _, err = run(q5, "dump", cwd=tmp)
    check(rc == 2, "q5 dump without a table is a usage error (2)")
    rc, _, err = run(q5, "create", "t", "--field", "X:Q:3", cwd=tmp)
    check(rc == 2 and "type" in err, "an unknown field type is a usage error")

    # import: types inferred from the data
    with open(os.path.join(tmp, "people.csv"), "w", encoding="utf-8", newline="") as f:
        f.write(PEOPLE_CSV)
    ok(q5, "import", "people.csv", "people", "--tag", "NAME:UPPER(NAME)", "--tag", "BORN:BORN:descending",
       "--tag", "AMOUNT:AMOUNT", cwd=tmp)
    info = json.loads(ok(q5, "info", "people", "--json", cwd=tmp))
    fields = {f["name"]: (f["type"], f["width"], f["decimals"]) for f in info["fields"]}
    check(fields == {"NAME": ("C", 8, 0), "AMOUNT": ("N", 6, 2), "BORN": ("D", 8, 0), "PAID": ("L", 1, 0),
                     "NOTES": ("C", 10, 0), "CODE": ("C", 4, 0)}, f"inferred fields {fields}")
    check(info["records"] == 4 and info["version"] == 0x03 and info["language"] == 0x03, f"info header {info}")
    tags = {t["name"]: t for t in info["index"]["tags"]}
    check(set(tags) == {"NAME", "BORN", "AMOUNT"}, f"tags {tags.keys()}")
    check(tags["BORN"]["descending"] and tags["NAME"]["key"] == "UPPER(NAME)" and tags["NAME"]["keys"] == 4,
          f"tag details {tags}")
    text_info = ok(q5, "info", "people", cwd=tmp)
    check("version    0x03" in text_info and "UPPER(NAME)" in text_info, "info as text")

    # CSV back is the CSV that went in (the header in the table's upper case)
    out = ok(q5, "dump", "people", "--format", "csv", cwd=tmp)
    want = csv_rows(PEOPLE_CSV)
    got = csv_rows(out)
    check([h.upper() for h in want[0]] == got[0] and want[1:] == got[1:], f"import then dump: {got}")
    ok(q5, "export", "people", "back.csv", cwd=tmp)
    with open(os.path.join(tmp, "back.csv"), encoding="utf-8", newline="") as f:
        check(csv_rows(f.read()) == got, "export TABLE CSV equals dump --format csv")

    # JSON and JSON lines
    records = json.loads(ok(q5, "dump", "people", "--format", "json", cwd=tmp))
    check(records[0] == {"NAME": "Alice", "AMOUNT": 12.5, "BORN": "1990-01-31", "PAID": True,
                         "NOTES": "first memo", "CODE": "0042"}, f"json record {records[0]}")
    check(records[2]["PAID"] is None and records[1]["BORN"] is None, "blank logical and date are null")
    lines = ok(q5, "dump", "people", "--format", "jsonl", "--fields", "NAME,AMOUNT", cwd=tmp).splitlines()
    check([json.loads(x) for x in lines] == [{"NAME": r["NAME"], "AMOUNT": r["AMOUNT"]} for r in records],
          "jsonl with --fields")

    # tag order, --where, --limit
    order = [r["NAME"] for r in json.loads(ok(q5, "dump", "people", "--tag", "NAME", "--format", "json", cwd=tmp))]
    check(order == ["Alice", "Bob, Jr.", "José", "Zoë"], f"NAME order {order}")
    order = [r["NAME"] for r in json.loads(ok(q5, "dump", "people", "--tag", "AMOUNT", "--format", "json",
                                              cwd=tmp))]
    check(order == ["Zoë", "Bob, Jr.", "Alice", "José"], f"AMOUNT order {order}")
    sel = json.loads(ok(q5, "dump", "people", "--where", "AMOUNT > 5 .AND. PAID", "--format", "json", cwd=tmp))
    check([r["NAME"] for r in sel] == ["Alice"], f"--where {sel}")
    sel = json.loads(ok(q5, "dump", "people", "--limit", "2", "--format", "json", cwd=tmp))
    check(len(sel) == 2, "--limit")
    table = ok(q5, "dump", "people", cwd=tmp)
    check("(4 records)" in table and "Zoë" in table, "table format")

    # seek: text prefix, number, date; a key that finds nothing is status 1
    out = ok(q5, "seek", "people", "NAME", "JO", "--format", "csv", cwd=tmp)
    check([r[0] for r in csv_rows(out)[1:]] == ["José"], f"seek text {out}")
    out = ok(q5, "seek", "people", "AMOUNT", "3.25", "--format", "jsonl", cwd=tmp)
    check([json.loads(x)["NAME"] for x in out.splitlines()] == ["Bob, Jr."], f"seek number {out}")
    out = ok(q5, "seek", "people", "BORN", "1969-07-20", "--format", "jsonl", cwd=tmp)
    check([json.loads(x)["NAME"] for x in out.splitlines()] == ["Zoë"], f"seek date {out}")
    rc, out, err = run(q5, "seek", "people", "NAME", "NOBODY", cwd=tmp)
    check(rc == 1 and "NOBODY" in err, "seek of a key that is not there")

    # eval
    out = ok(q5, "eval", "people", "AMOUNT * 2", cwd=tmp).splitlines()
    check(out[0].startswith("# AMOUNT * 2: N") and out[1:] == ["1\t25", "2\t6.5", "3\t200", "4\t-15.5"],
          f"eval {out}")
    out = ok(q5, "eval", "people", "UPPER(NAME)", cwd=tmp).splitlines()
    check(out[0].startswith("# UPPER(NAME): C") and out[3] == "3\tJOSÉ", f"eval text {out}")
    out = ok(q5, "eval", "people", "DTOS(BORN + 1)", "--limit", "1", cwd=tmp).splitlines()
    check(out[1] == "1\t19900201", f"eval date {out}")

    # check, deletes, pack, reindex, index, zap
    out = ok(q5, "check", "people", cwd=tmp)
    check("sound" in out, "check of a sound table")
    ok(q5, "index", "people", "--tag", "CODE:CODE:unique", cwd=tmp)
    info = json.loads(ok(q5, "info", "people", "--json", cwd=tmp))
    tags = {t["name"]: t for t in info["index"]["tags"]}
    check(set(tags) == {"NAME", "BORN", "AMOUNT", "CODE"} and tags["CODE"]["unique"] and tags["BORN"]["descending"],
          f"index adds a tag: {tags}")
    rc, _, err = run(q5, "index", "people", "--tag", "CODE:NAME", cwd=tmp)
    check(rc == 1 and "CODE" in err, "index refuses a tag name in use")
    ok(q5, "reindex", "people", cwd=tmp)
    ok(q5, "check", "people", cwd=tmp)
    # mark record 2 deleted by hand (the deletion flag is the record's first byte)
    path = os.path.join(tmp, "people.dbf")
    with open(path, "r+b") as f:
        head = f.read(12)
        header_len = int.from_bytes(head[8:10], "little")
        width = int.from_bytes(head[10:12], "little")
        f.seek(header_len + width)
        f.write(b"*")
    names = [r["NAME"] for r in json.loads(ok(q5, "dump", "people", "--format", "json", cwd=tmp))]
    check(names == ["Alice", "José", "Zoë"], f"deleted records left out: {names}")
    dele = json.loads(ok(q5, "dump", "people", "--only-deleted", "--format", "json", cwd=tmp))
    check([(r["NAME"], r["_deleted"]) for r in dele] == [("Bob, Jr.", True)], f"--only-deleted {dele}")
    alld = json.loads(ok(q5, "dump", "people", "--deleted", "--format", "json", cwd=tmp))
    check(len(alld) == 4, "--deleted")
    ok(q5, "pack", "people", cwd=tmp)
    info = json.loads(ok(q5, "info", "people", "--json", cwd=tmp))
    check(info["records"] == 3 and all(t["keys"] == 3 for t in info["index"]["tags"]), f"pack {info}")
    ok(q5, "check", "people", cwd=tmp)

    # SQLite: typed columns and indexes, read back
    ok(q5, "export", "people", "--sqlite", "people.db", cwd=tmp)
    db = sqlite3.connect(os.path.join(tmp, "people.db"))
    rows = db.execute('SELECT name, amount, born, paid, notes, code FROM people ORDER BY name').fetchall()
    check(rows == [("Alice", 12.5, "1990-01-31", 1, "first memo", "0042"),
                   ("José", 100.0, "2001-12-01", None, "ça va", "0007"),
                   ("Zoë", -7.75, "1969-07-20", 1, "", "9999")], f"sqlite rows {rows}")
    ix = sorted(r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'index'"))
    check(ix == ["people_amount", "people_born", "people_code", "people_name"], f"sqlite indexes {ix}")
    plan = " ".join(str(r) for r in db.execute("EXPLAIN QUERY PLAN SELECT * FROM people WHERE upper(name) = 'ZOË'"))
    check("people_name" in plan, f"the NAME index serves upper(name): {plan}")
    db.close()
    # The SQL statements load into SQLite too
    ok(q5, "export", "people", "--format", "sql", "people.sql", "--deleted", cwd=tmp)
    db = sqlite3.connect(":memory:")
    with open(os.path.join(tmp, "people.sql"), encoding="utf-8") as f:
        db.executescript(f.read())
    rows = db.execute('SELECT name, amount, born, paid, "_deleted" FROM people ORDER BY amount').fetchall()
    check(rows == [("Zoë", -7.75, "1969-07-20", 1, 0), ("Alice", 12.5, "1990-01-31", 1, 0),
                   ("José", 100, "2001-12-01", None, 0)], f"sql into sqlite {rows}")
    db.close()

    # create with every type; memo text through import
    ok(q5, "create", "made", "--field", "NAME:C:300", "--field", "N:N:5", "--field", "M:M", "--tag", "N:N",
       cwd=tmp)
    info = json.loads(ok(q5, "info", "made", "--json", cwd=tmp))
    check(info["version"] == 0x8B and info["memo"]["format"] == "dBASE IV" and info["index"]["tags"][0]["name"] == "N",
          f"create {info}")
    check(info.get("wide_character_fields") == ["NAME"], "info names character fields wider than 255")
    check("descriptor byte 17" in ok(q5, "info", "made", cwd=tmp), "info explains the wide field")

    # zap
    rc, _, err = run(q5, "zap", "people", cwd=tmp)
    check(rc == 2 and "--yes" in err, "zap without --yes is refused")
    ok(q5, "zap", "people", "--yes", cwd=tmp)
    check(json.loads(ok(q5, "info", "people", "--json", cwd=tmp))["records"] == 0, "zap")

    # bad input: status 1, a message naming the file and the reason, no file changed
    ok(q5, "import", "people.csv", "bad", cwd=tmp)
    with open(os.path.join(tmp, "notatable.dbf"), "wb") as f:
        f.write(b"this is not a table at all, only text\n")
    os.mkdir(os.path.join(tmp, "adir.dbf"))
    before = files_digest(tmp)
    bad = [
        (["dump", "missing.dbf"], ["missing.dbf", "No such file or directory"]),
        (["info", "notatable.dbf"], ["notatable.dbf", "not a Data File"]),
        (["dump", "adir.dbf"], ["adir.dbf", "directory"]),
        (["dump", "bad", "--where", "AMOUNT >"], ["bad", "AMOUNT >"]),
        (["dump", "bad", "--where", "NAME"], ["logical"]),
        (["eval", "bad", "NOSUCH + 1"], ["bad", "NOSUCH"]),
        (["dump", "bad", "--tag", "NOSUCH"], ["bad", "NOSUCH"]),
        (["seek", "people", "NOSUCH", "x"], ["people", "NOSUCH", "NAME"]),
        (["dump", "bad", "--fields", "NAME,NOSUCH"], ["bad", "NOSUCH"]),
        (["import", "missing.csv", "new"], ["missing.csv", "No such file"]),
        (["import", "people.csv", "bad"], ["bad.dbf", "exists", "safety"]),
        (["create", "bad", "--field", "A:C:2"], ["bad.dbf", "exists"]),
        (["check", "missing"], ["missing.dbf"]),
        (["pack", "notatable.dbf"], ["notatable.dbf"]),
        (["index", "people", "--tag", "BAD:NOSUCH + 1"], ["people", "NOSUCH"]),
        (["index", "people", "--tag", "BAD:NAME:NOSUCH > 1"], ["people", "NOSUCH"]),
        (["create", "newt", "--field", "A:C:2", "--tag", "T:NOSUCH"], ["newt", "Tag expression"]),
    ]
    for args, words in bad:
        rc, out, err = run(q5, *args, cwd=tmp)
        check(rc == 1, f"q5 {' '.join(args)}: status {rc} (want 1)")
        for w in words:
            check(w in err, f"q5 {' '.join(args)}: the message names {w!r}: {err!r}")
    check(files_digest(tmp) == before, "bad input changed no file")
    # an import whose value does not fit its schema leaves no table behind
    rc, _, err = run(q5, "import", "people.csv", "narrow", "--schema",
                     "NAME:C:3,AMOUNT:N:6:2,BORN:D,PAID:L,NOTES:M,CODE:C:4", cwd=tmp)
    check(rc == 1 and "NAME" in err, f"import into a narrow schema fails: {err}")
    check(not any(n.startswith("narrow.") for n in os.listdir(tmp)), "a failed import leaves no table")
    # with a schema that fits
    ok(q5, "import", "people.csv", "wide", "--schema", "NAME:C:30,AMOUNT:N:8:2,BORN:D,PAID:L,NOTES:M,CODE:C:4",
       cwd=tmp)
    got = csv_rows(ok(q5, "dump", "wide", "--format", "csv", cwd=tmp))
    check(got[1:] == csv_rows(PEOPLE_CSV)[1:], f"import with a schema, memo text back: {got}")


def fixture_tables(fixtures):
    return [(tool, os.path.join(fixtures, tool, name))
            for tool in ("gdal", "python-dbf", "perl-xbase")
            for name in sorted(os.listdir(os.path.join(fixtures, tool))) if name.endswith(".dbf")]


def normal(value):
    """A dbfread value as q5 writes it in CSV."""
    if value is None:
        return ""
    if value is True:
        return "T"
    if value is False:
        return "F"
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, bytes):
        return value.decode("latin-1")
    return str(value)


def case_foreign(q5, tmp, fixtures):
    try:
        import dbfread
    except ImportError:
        print("SKIP dbfread is not installed")
        sys.exit(SKIP)
    for tool, path in fixture_tables(fixtures):
        base = os.path.basename(path)
        work = os.path.join(tmp, tool)
        os.makedirs(work, exist_ok=True)
        for name in os.listdir(os.path.dirname(path)):
            if name.split(".")[0] == base.split(".")[0]:
                shutil.copy(os.path.join(os.path.dirname(path), name), work)
        before = files_digest(work)
        info = json.loads(ok(q5, "info", base, "--json", cwd=work))
        reader = dbfread.DBF(os.path.join(work, base), load=True)
        check(info["records"] == len(reader.records) + len(reader.deleted), f"{tool}/{base}: record count")
        check([f["name"] for f in info["fields"]] == reader.field_names, f"{tool}/{base}: field names")
        got = csv_rows(ok(q5, "dump", base, "--format", "csv", cwd=work))
        check(got[0] == reader.field_names, f"{tool}/{base}: CSV header")
        want = []
        for rec in reader.records:
            row = []
            for f in reader.fields:
                v = rec[f.name]
                if f.type in "NF" and isinstance(v, float):
                    v = round(v, f.decimal_count)
                row.append(normal(v))
            want.append(row)

        def same(a, b, ftype):
            if ftype in "NF" and a and set(a) == {"*"}:
                return b == ""  # a number that did not fit its width, which dbfread reads as none
            if ftype in "NF" and a and b:
                try:
                    return abs(float(a) - float(b)) < 1e-9
                except ValueError:
                    return False
            return a == b

        ftypes = [f.type for f in reader.fields]
        rows_ok = len(got) - 1 == len(want) and all(
            all(same(a, b, t) for a, b, t in zip(g, w, ftypes)) for g, w in zip(got[1:], want))
        check(rows_ok, f"{tool}/{base}: CSV equals dbfread's records\n q5: {got[1:3]}\n dbfread: {want[:2]}")
        records = json.loads(ok(q5, "dump", base, "--format", "json", cwd=work))
        check(len(records) == len(want), f"{tool}/{base}: JSON records")
        # a dump and an info change no file
        check(files_digest(work) == before, f"{tool}/{base}: reading changed no file")
        first = reader.field_names[0]
        value = got[1][0] if len(got) > 1 else ""
        out = ok(q5, "eval", base, first, "--limit", "1", cwd=work).splitlines()
        check(len(out) == 2 and out[1].split("\t")[1] == value, f"{tool}/{base}: eval {out}")
    # a table with an index another tool wrote: check and seek
    work = os.path.join(tmp, "tdbf")
    shutil.copytree(os.path.join(fixtures, "tdbf"), work)
    info = json.loads(ok(q5, "info", "tdbf.dbf", "--json", cwd=work))
    check("index" in info and info["index"]["tags"], f"tdbf: tags {info}")
    # TDbf leaves its descending numeric tag AMTD in an order the check calls
    # out of date; a rebuild makes the index sound.
    rc, out, err = run(q5, "check", "tdbf.dbf", cwd=work)
    check(rc == 1 and "AMTD       NOT SOUND" in out and "UNAME      ok" in out and "reindex" in err,
          f"tdbf: check {rc} {out} {err}")
    ok(q5, "reindex", "tdbf.dbf", cwd=work)
    rc, out, err = run(q5, "check", "tdbf.dbf", cwd=work)
    check(rc == 0 and "sound" in out, f"tdbf: check after reindex {rc} {out} {err}")
    tag = info["index"]["tags"][0]
    order = json.loads(ok(q5, "dump", "tdbf.dbf", "--tag", tag["name"], "--format", "json", cwd=work))
    check(len(order) > 0, "tdbf: tag order")


def case_readers(q5, tmp, listmig):
    try:
        import dbfread
        import dbf
    except ImportError:
        print("SKIP dbfread or python3-dbf is not installed")
        sys.exit(SKIP)
    with open(os.path.join(tmp, "people.csv"), "w", encoding="utf-8", newline="") as f:
        f.write(PEOPLE_CSV)
    schema = "NAME:C:20,AMOUNT:N:8:2,BORN:D,PAID:L,NOTES:M,CODE:C:4"
    for memo, version in (("dbase3", 0x83), ("dbase4", 0x8B)):
        ok(q5, "import", "people.csv", f"m{memo}", "--schema", schema, "--memo-format", memo, cwd=tmp)
        path = os.path.join(tmp, f"m{memo}.dbf")
        with open(path, "rb") as f:
            head = f.read(32)
        check(head[0] == version and head[29] == 0x03, f"{memo}: version {head[0]:#x}, language {head[29]:#x}")
        # dbfread decodes by the language byte (0x03: cp1252)
        recs = list(dbfread.DBF(path))
        check([r["NAME"] for r in recs] == ["Alice", "Bob, Jr.", "José", "Zoë"], f"{memo}: dbfread names")
        # dbfread reads a dBASE IV memo's length as that of the text alone and
        # so takes the 8 bytes after it too (zeros here).
        check([(r["NOTES"] or "").rstrip("\0") for r in recs][:3] == ["first memo", "two\nlines", "ça va"],
              f"{memo}: dbfread memo text {[r['NOTES'] for r in recs]}")
        # python3-dbf opens only dBASE III memo tables
        if memo == "dbase3":
            t = dbf.Table(path)
            t.open(dbf.READ_ONLY)
            names = [r.name.strip() for r in t]
            notes = [r.notes for r in t]
            t.close()
            check(names == ["Alice", "Bob, Jr.", "José", "Zoë"], f"python3-dbf names {names}")
            check(notes[:3] == ["first memo", "two\nlines", "ça va"], f"python3-dbf memo text {notes}")
    # listmig reads dBASE III memo tables and names dBASE IV ones
    if listmig:
        r = subprocess.run([listmig, "mdbase3.dbf"], cwd=tmp, capture_output=True, text=True,
                           encoding="latin-1")
        check(r.returncode == 0 and os.path.exists(os.path.join(tmp, "mdbase3.tgd")),
              f"listmig converts the dBASE III memo table: {r.stdout}")
        r = subprocess.run([listmig, "mdbase4.dbf"], cwd=tmp, capture_output=True, text=True,
                           encoding="latin-1")
        check(r.returncode == 1 and "is a dBASE IV table" in r.stdout, f"listmig on dBASE IV: {r.stdout}")
    # --language 0 writes no language byte
    ok(q5, "create", "nolang", "--field", "A:C:3", "--language", "0", cwd=tmp)
    with open(os.path.join(tmp, "nolang.dbf"), "rb") as f:
        check(f.read(32)[29] == 0, "--language 0")
    # a cp437 table (language byte 1) dumped as UTF-8
    ok(q5, "create", "dos", "--field", "A:C:3", "--language", "1", cwd=tmp)
    with open(os.path.join(tmp, "dos.csv"), "w", encoding="utf-8") as f:
        f.write("A\nÄÖÜ\n")
    ok(q5, "import", "dos.csv", "dos2", "--language", "0x01", cwd=tmp)
    recs = list(dbfread.DBF(os.path.join(tmp, "dos2.dbf")))
    check([r["A"] for r in recs] == ["ÄÖÜ"], f"cp437 through dbfread: {recs}")
    out = csv_rows(ok(q5, "dump", "dos2", "--format", "csv", cwd=tmp))
    check(out[1] == ["ÄÖÜ"], f"cp437 dump {out}")
    out = csv_rows(ok(q5, "dump", "dos2", "--format", "csv", "--encoding", "cp1252", cwd=tmp))
    check(out[1] != ["ÄÖÜ"], "--encoding overrides the language byte")


def find_pg_bin():
    root = "/usr/lib/postgresql"
    if not os.path.isdir(root):
        return None
    for version in sorted(os.listdir(root), reverse=True):
        b = os.path.join(root, version, "bin")
        if all(os.path.exists(os.path.join(b, x)) for x in ("initdb", "pg_ctl", "psql")):
            return b
    return None


def case_postgres(q5, tmp):
    pg = find_pg_bin()
    if pg is None:
        print("SKIP the PostgreSQL server binaries (Debian's postgresql package) are not installed")
        sys.exit(SKIP)
    # initdb refuses to run as root: then the cluster runs as the postgres user.
    prefix = []
    if os.geteuid() == 0:
        import pwd
        try:
            pw = pwd.getpwnam("postgres")
        except KeyError:
            print("SKIP running as root and there is no postgres user to run the server")
            sys.exit(SKIP)
        prefix = ["runuser", "-u", "postgres", "--"]
        os.chmod(tmp, 0o755)
    data = os.path.join(tmp, "pgdata")
    sock = os.path.join(tmp, "sock")
    os.mkdir(sock)
    os.mkdir(data, 0o700)
    if prefix:
        os.chown(sock, pw.pw_uid, pw.pw_gid)
        os.chown(data, pw.pw_uid, pw.pw_gid)

    def pgrun(*args):
        return subprocess.run(prefix + list(args), capture_output=True, text=True)

    r = pgrun(os.path.join(pg, "initdb"), "-D", data, "-A", "trust", "-U", "q5", "-E", "UTF8", "--no-locale")
    if r.returncode != 0:
        check(False, f"initdb: {r.stderr}")
        return
    r = pgrun(os.path.join(pg, "pg_ctl"), "-D", data, "-w", "-l", os.path.join(sock, "log"), "-o",
              f"-k {sock} -c listen_addresses='' -p 54329", "start")
    if r.returncode != 0:
        check(False, f"pg_ctl start: {r.stderr} {r.stdout}")
        return
    try:
        with open(os.path.join(tmp, "people.csv"), "w", encoding="utf-8", newline="") as f:
            f.write(PEOPLE_CSV)
        ok(q5, "import", "people.csv", "people", "--tag", "NAME:UPPER(NAME)", "--tag", "BORN:BORN", cwd=tmp)
        ok(q5, "export", "people", "--format", "sql", "people.sql", cwd=tmp)
        os.chmod(os.path.join(tmp, "people.sql"), 0o644)
        psql = [os.path.join(pg, "psql"), "-h", sock, "-p", "54329", "-U", "q5", "-d", "postgres",
                "-v", "ON_ERROR_STOP=1", "-X", "-q"]
        r = pgrun(*psql, "-f", os.path.join(tmp, "people.sql"))
        check(r.returncode == 0, f"psql load: {r.stderr}")
        r = pgrun(*psql, "-A", "-t", "-F", "|", "-c",
                  "SELECT name, amount, born, paid, replace(notes, chr(10), '~'), code FROM people ORDER BY amount")
        rows = [line.split("|") for line in r.stdout.splitlines()]
        check(rows == [["Zoë", "-7.75", "1969-07-20", "t", "", "9999"],
                       ["Bob, Jr.", "3.25", "", "f", "two~lines", "0100"],
                       ["Alice", "12.50", "1990-01-31", "t", "first memo", "0042"],
                       ["José", "100.00", "2001-12-01", "", "ça va", "0007"]],
              f"rows in PostgreSQL: {rows} {r.stderr}")
        r = pgrun(*psql, "-A", "-t", "-c", "SELECT indexname FROM pg_indexes WHERE tablename = 'people' ORDER BY 1")
        check(r.stdout.split() == ["people_born", "people_name"], f"indexes in PostgreSQL: {r.stdout} {r.stderr}")
    finally:
        pgrun(os.path.join(pg, "pg_ctl"), "-D", data, "-m", "immediate", "stop")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("case", choices=["commands", "foreign", "readers", "postgres"])
    ap.add_argument("--q5", required=True)
    ap.add_argument("--fixtures")
    ap.add_argument("--listmig")
    a = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="q5tool.")
    try:
        if a.case == "commands":
            case_commands(a.q5, tmp)
        elif a.case == "foreign":
            case_foreign(a.q5, tmp, a.fixtures)
        elif a.case == "readers":
            case_readers(a.q5, tmp, a.listmig)
        else:
            case_postgres(a.q5, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
