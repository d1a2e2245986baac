"""Round trips with the independent dBASE tools: what the binding writes,
dbfread, python3-dbf and Perl's XBase read; what python3-dbf writes, the
binding reads; an index maintained from Python is checked by the engine and
walked by Perl's XBase::Index."""
import datetime
import decimal
import os
import random
import shutil
import subprocess

import pytest

import quenta5

TOOLS = os.environ.get("Q5_PERL_TOOLS", os.path.join(os.path.dirname(__file__), "..", "..", "tests",
                                                     "interop", "tools"))

FIELDS = [("NAME", "C", 20), ("AMOUNT", "N", 10, 2), ("QTY", "N", 6), ("BORN", "D"), ("ACTIVE", "L")]
ROWS = [
    dict(NAME="Zoë Müller", AMOUNT=12.5, QTY=3, BORN=datetime.date(1990, 1, 31), ACTIVE=True),
    dict(NAME="Bob", AMOUNT=-3.25, QTY=-7, BORN=datetime.date(1985, 12, 1), ACTIVE=False),
    dict(NAME="Carol", AMOUNT=1000000.0, QTY=0, BORN=None, ACTIVE=None),
    dict(NAME="", AMOUNT=None, QTY=None, BORN=datetime.date(2000, 2, 29), ACTIVE=True),
]
MEMOS = ["first memo", "second memo\nwith two lines", None, "x" * 1500]


def write_ours(path, memo):
    fields = FIELDS + ([("NOTES", "M")] if memo else [])
    with quenta5.create(path, fields, encoding="cp1252") as t:
        for i, row in enumerate(ROWS):
            values = dict(row, NOTES=MEMOS[i]) if memo else row
            t.append(values)
        t.delete(2)


def normal(value):
    if isinstance(value, str):
        return value.rstrip()
    if isinstance(value, decimal.Decimal):
        return float(value)
    if isinstance(value, bool) or value is None:
        return value
    if isinstance(value, (int, float)):
        return float(value)
    return value


def expected_rows(memo):
    out = []
    for i, row in enumerate(ROWS):
        r = {k: normal(v) for k, v in row.items()}
        if memo:
            r["NOTES"] = MEMOS[i]
        out.append(r)
    return out


@pytest.mark.parametrize("memo", [False, True])
def test_dbfread_reads_our_tables(workdir, memo):
    dbfread = pytest.importorskip("dbfread")
    write_ours("ours.dbf", memo)
    table = dbfread.DBF("ours.dbf", encoding="cp1252", char_decode_errors="strict")
    assert [f.name for f in table.fields] == [f[0] for f in FIELDS] + (["NOTES"] if memo else [])
    live = [dict(r) for r in table.records]
    dead = [dict(r) for r in table.deleted]
    expected = expected_rows(memo)
    got = live[:1] + dead + live[1:]
    assert len(live) == 3 and len(dead) == 1
    for want, have in zip(expected, got):
        for name, value in want.items():
            if name == "NOTES":
                continue  # dbfread reads dBASE IV memo blocks 8 bytes too far
            assert normal(have[name]) == value, name


def test_a_flushed_table_is_read_while_open(workdir):
    dbfread = pytest.importorskip("dbfread")
    with quenta5.create("open.dbf", FIELDS, encoding="cp1252") as t:
        for row in ROWS[:2]:
            t.append(row)
        t.flush()
        assert [r["NAME"] for r in dbfread.DBF("open.dbf", encoding="cp1252")] == ["Zoë Müller", "Bob"]
        t[2].update(NAME="Robert")
        t.append(ROWS[2])
        t.flush()
        assert [r["NAME"] for r in dbfread.DBF("open.dbf", encoding="cp1252")] == ["Zoë Müller", "Robert",
                                                                                "Carol"]


@pytest.mark.parametrize("memo", [False, True])
def test_perl_xbase_reads_our_tables(workdir, memo):
    if shutil.which("perl") is None or subprocess.run(["perl", "-MXBase", "-e", "1"],
                                                      capture_output=True).returncode != 0:
        pytest.skip("Perl XBase is not installed (libdbd-xbase-perl)")
    import json
    write_ours("ours.dbf", memo)
    out = subprocess.run(["perl", os.path.join(TOOLS, "xbase_dump.pl"), "ours.dbf"], capture_output=True,
                         check=True).stdout
    data = json.loads(out.decode("latin-1"))
    assert [r["deleted"] for r in data["records"]] == [False, True, False, False]
    for i, (want, rec) in enumerate(zip(expected_rows(memo), data["records"])):
        values = rec["values"]
        assert values["NAME"].encode("latin-1").decode("cp1252").rstrip() == want["NAME"]
        if memo:
            assert (values["NOTES"] or None) == MEMOS[i]


def test_python_dbf_reads_our_tables(workdir):
    dbf = pytest.importorskip("dbf")
    write_ours("ours.dbf", memo=False)   # python3-dbf refuses dBASE IV memo tables (0x8B)
    table = dbf.Table("ours.dbf", codepage="cp1252")
    table.open(dbf.READ_ONLY)
    try:
        got = [(dbf.is_deleted(r), {n.upper(): r[n] for n in table.field_names}) for r in table]
    finally:
        table.close()
    assert [d for d, _ in got] == [False, True, False, False]
    for want, (_, have) in zip(expected_rows(False), got):
        for name, value in want.items():
            h = have[name]
            if name == "ACTIVE" and h not in (True, False):
                h = None
            assert normal(h) == value, (name, have)


@pytest.mark.parametrize("memo", [False, True])
def test_we_read_python_dbf_tables(workdir, memo):
    dbf = pytest.importorskip("dbf")
    layout = "name C(20); amount N(10,2); born D; active L" + ("; notes M" if memo else "")
    table = dbf.Table("theirs.dbf", layout, dbf_type="db3", codepage="cp1252")
    table.open(dbf.READ_WRITE)
    rows = [("Zoë", decimal.Decimal("12.50"), datetime.date(1990, 1, 31), True),
            ("Bob", decimal.Decimal("-3.25"), None, False),
            ("Carol", decimal.Decimal("0"), datetime.date(2000, 2, 29), None)]
    for i, row in enumerate(rows):
        table.append(row + ((MEMOS[i] or "",) if memo else ()))
    dbf.delete(table[1])
    table.close()
    with quenta5.open("theirs.dbf") as t:
        assert t.encoding == "cp1252"
        assert [f.name for f in t.fields][:4] == ["NAME", "AMOUNT", "BORN", "ACTIVE"]
        got = list(t)
        assert [r.deleted for r in got] == [False, True, False]
        for rec, row in zip(got, rows):
            assert (rec["NAME"], rec["AMOUNT"], rec["BORN"], rec["ACTIVE"]) == \
                (row[0], float(row[1]), row[2], row[3])
        if memo:
            assert [r["NOTES"] or None for r in got] == MEMOS[:3]


def test_python_dbf_reads_what_we_changed_in_its_table(workdir):
    dbf = pytest.importorskip("dbf")
    table = dbf.Table("theirs.dbf", "name C(10); qty N(5,0)", dbf_type="db3", codepage="cp437")
    table.open(dbf.READ_WRITE)
    for name, qty in [("one", 1), ("two", 2), ("three", 3)]:
        table.append((name, qty))
    table.close()
    with quenta5.open("theirs.dbf", mode="r+") as t:
        assert t.encoding == "cp437"
        t.append(NAME="vier ü", QTY=4)
        t[1].update(QTY=10)
        t.delete(2)
        t.pack()
    table = dbf.Table("theirs.dbf")
    table.open(dbf.READ_ONLY)
    try:
        got = [(r["name"].rstrip(), r["qty"]) for r in table]
    finally:
        table.close()
    assert got == [("one", 10), ("three", 3), ("vier ü", 4)]


# ------------------------------------------------ an index kept from Python --

def perl_tags(mdx):
    if shutil.which("perl") is None or subprocess.run(["perl", "-MXBase::Index", "-e", "1"],
                                                      capture_output=True).returncode != 0:
        pytest.skip("Perl XBase::Index is not installed (libdbd-xbase-perl)")
    run = subprocess.run(["perl", os.path.join(TOOLS, "xbase_index_dump.pl"), mdx], capture_output=True,
                         text=True, encoding="latin-1")
    assert run.returncode == 0, run.stderr
    tags = {}
    current = None
    for line in run.stdout.splitlines():
        if line.startswith("TAG "):
            _, name, kind, desc, uniq = line.split()
            current = tags[name] = {"type": kind, "descending": desc == "1", "unique": uniq == "1",
                                    "keys": []}
        elif line.startswith(("BLOCK ", "END ")):
            continue
        elif current is not None:
            _, recno, decoded = line.split("\t")
            current["keys"].append((int(recno), decoded))
    return tags


def test_an_index_kept_from_python_is_sound(workdir):
    rnd = random.Random(11)
    tags = [{"name": "NAME", "expr": "UPPER(NAME)"},
            {"name": "QTY", "expr": "QTY"},
            {"name": "BORN", "expr": "BORN", "descending": True},
            {"name": "CODE", "expr": "CODE", "unique": True},
            {"name": "LIVE", "expr": "NAME", "filter": "QTY > 50"}]
    t = quenta5.create("kept", [("NAME", "C", 12), ("QTY", "N", 6), ("BORN", "D"), ("CODE", "C", 6)],
                       tags, encoding="cp1252")
    for i in range(3000):
        t.append(NAME=f"n{rnd.randrange(100000):05d}", QTY=rnd.randrange(-100, 100),
                 BORN=datetime.date(1950, 1, 1) + datetime.timedelta(days=rnd.randrange(25000)),
                 CODE=f"c{rnd.randrange(2000):05d}")
    for _ in range(500):
        recno = rnd.randrange(1, len(t) + 1)
        t.update(recno, NAME=f"u{rnd.randrange(100000):05d}", QTY=rnd.randrange(-100, 100))
    for _ in range(300):
        t.delete(rnd.randrange(1, len(t) + 1))
    t.check()
    t.pack()
    t.check()
    for _ in range(200):
        t.append(NAME=f"p{rnd.randrange(1000):03d}", QTY=rnd.randrange(100), CODE=f"d{rnd.randrange(99):03d}")
    t.check()
    ours = {tag.name: t.recnos(tag.name) for tag in t.tags}
    values = {r.recno: r for r in t}
    t.close()

    perl = perl_tags("kept.mdx")
    assert set(perl) == set(ours)
    for name, walk in ours.items():
        assert [recno for recno, _ in perl[name]["keys"]] == walk, name
    assert perl["BORN"]["descending"] and perl["CODE"]["unique"]
    # The keys Perl decodes are the field values.
    for recno, key in perl["NAME"]["keys"]:
        assert key == values[recno]["NAME"].upper()
    for recno, key in perl["QTY"]["keys"]:
        assert float(key) == values[recno]["QTY"]
    for recno, key in perl["BORN"]["keys"]:
        born = values[recno]["BORN"]
        assert key == ("blank" if born is None else born.strftime("%Y%m%d"))
    assert all(values[recno]["QTY"] > 50 for recno, _ in perl["LIVE"]["keys"])
    codes = [key for _, key in perl["CODE"]["keys"]]
    assert len(codes) == len(set(codes)) == len({r["CODE"] for r in values.values()})


def test_a_foreign_index_kept_from_python(workdir):
    # A table and production index another tool wrote, changed from Python.
    here = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "interop", "fixtures", "xbase64")
    names = [n for n in os.listdir(here) if n.lower().endswith(".mdx")]
    if not names:
        pytest.skip("no xbase64 fixture with an index")
    stem = os.path.splitext(names[0])[0]
    for n in os.listdir(here):
        if os.path.splitext(n)[0] == stem:
            shutil.copy(os.path.join(here, n), n)
    dbf_name = next(n for n in os.listdir(".") if n.lower() == stem.lower() + ".dbf")
    with quenta5.open(dbf_name, mode="r+") as t:
        t.check()
        before = len(t)
        first_c = next(f for f in t.fields if f.type == "C")
        t.append({first_c.name: "FROM PYTHON"})
        t[1].update(**{first_c.name: "CHANGED"})
        t.check()
        assert len(t) == before + 1
        ours = {tag.name: t.recnos(tag.name) for tag in t.tags}
    mdx = next(n for n in os.listdir(".") if n.lower().endswith(".mdx"))
    perl = perl_tags(mdx)
    for name, walk in ours.items():
        assert [recno for recno, _ in perl[name]["keys"]] == walk, name


# ---------------------------------------------- tables other tools wrote --

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "interop", "fixtures")


def fixture_tables():
    out = []
    if os.path.isdir(FIXTURES):
        for tool in sorted(os.listdir(FIXTURES)):
            for name in sorted(os.listdir(os.path.join(FIXTURES, tool))):
                if name.endswith(".json") and not name.endswith(".mdx.json"):
                    out.append(pytest.param(tool, name[:-5], id=f"{tool}-{name[:-5]}"))
    return out


@pytest.mark.parametrize("tool, stem", fixture_tables())
def test_we_read_tables_other_tools_wrote(workdir, tool, stem):
    import json
    folder = os.path.join(FIXTURES, tool)
    for name in os.listdir(folder):
        if os.path.splitext(name)[0] == stem and not name.endswith(".json"):
            shutil.copy(os.path.join(folder, name), name)
    with builtin_open(os.path.join(folder, stem + ".json"), encoding="utf-8") as f:
        dump = json.load(f)
    table_name = next(n for n in os.listdir(".") if n.lower() == stem.lower() + ".dbf")
    with quenta5.open(table_name, numbers="decimal") as t:
        assert [(f.name, f.type, f.length, f.decimals) for f in t.fields] == \
            [(f["name"], f["type"], f["length"], f["decimals"]) for f in dump["fields"]]
        got = list(t)
        assert len(got) == len(dump["records"])
        for rec, want in zip(got, dump["records"]):
            assert rec.recno == want["recno"] and rec.deleted == want["deleted"]
            for field in t.fields:
                assert same(field, rec[field.name], want["values"][field.name]), \
                    (rec.recno, field.name, rec[field.name], want["values"][field.name])


builtin_open = open


def same(field, ours, theirs):
    if field.type == "C":
        return ours == (theirs or "").rstrip()
    if field.type in "NF":
        if theirs in (None, "") or set(str(theirs)) == {"*"}:    # "*****": a null number
            return ours is None
        return ours == decimal.Decimal(str(theirs))
    if field.type == "D":
        if theirs in (None, "", "00000000"):
            return ours is None
        return ours == datetime.date.fromisoformat(theirs) if "-" in theirs else \
            ours == datetime.date(int(theirs[:4]), int(theirs[4:6]), int(theirs[6:]))
    if field.type == "L":
        return ours == theirs
    if field.type == "M":
        return (ours or None) == (theirs or None)
    return True
