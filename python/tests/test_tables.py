"""Tables from Python: open, create, read, iterate, types, seek, append,
update, delete, pack, reindex, check, where, errors as exceptions."""
import datetime
import decimal
import os
import subprocess
import sys
import threading

import pytest

import quenta5
from conftest import PEOPLE, PEOPLE_FIELDS, PEOPLE_TAGS


def names(records):
    return [r["NAME"] for r in records]


# ------------------------------------------------------------ structure --

def test_create_describes_fields_and_tags(people):
    assert people.fields == [
        quenta5.Field("NAME", "C", 20, 0), quenta5.Field("CITY", "C", 12, 0),
        quenta5.Field("AMOUNT", "N", 10, 2), quenta5.Field("QTY", "N", 5, 0),
        quenta5.Field("BORN", "D", 8, 0), quenta5.Field("ACTIVE", "L", 1, 0),
        quenta5.Field("NOTES", "M", 10, 0)]
    tags = {t.name: t for t in people.tags}
    assert set(tags) == {"NAME", "CITY", "QTY", "BORN", "LIVE"}
    assert tags["NAME"].expr == "UPPER(NAME)" and tags["NAME"].type == "C"
    assert tags["BORN"].descending and tags["BORN"].type == "D"
    assert tags["QTY"].type == "N" and not tags["QTY"].unique
    assert tags["LIVE"].filter == ".NOT. DELETED()"
    assert all(t.filter is None for n, t in tags.items() if n != "LIVE")


def test_reopen_reads_what_was_written(people):
    path = people.path
    people.close()
    assert people.closed
    with quenta5.open(path) as table:
        assert len(table) == len(PEOPLE)
        assert table.read_only
        for rec, row in zip(table, PEOPLE):
            for name in table.field_names:
                assert rec[name] == row.get(name), (rec.recno, name)
    assert table.closed


def test_open_finds_the_dbf_extension(people):
    people.close()
    with quenta5.open(os.path.join(os.path.dirname(people.path), "people")) as table:
        assert len(table) == len(PEOPLE)


# --------------------------------------------------------------- values --

@pytest.mark.parametrize("field, value, expected", [
    (("V", "C", 10), "abc", "abc"),
    (("V", "C", 10), "  lead", "  lead"),          # leading blanks stay, trailing go
    (("V", "C", 10), "", ""),
    (("V", "C", 10), None, ""),
    (("V", "N", 8), 42, 42),
    (("V", "N", 8), -42, -42),
    (("V", "N", 8), None, None),
    (("V", "N", 8, 2), 3.25, 3.25),
    (("V", "N", 8, 2), decimal.Decimal("-1.50"), -1.5),
    (("V", "N", 8, 2), 7, 7.0),
    (("V", "F", 12, 4), 2.5, 2.5),
    (("V", "N", 18), 123456789012345678, 123456789012345678),
    (("V", "D"), datetime.date(2024, 2, 29), datetime.date(2024, 2, 29)),
    (("V", "D"), datetime.datetime(1999, 12, 31, 23, 59), datetime.date(1999, 12, 31)),
    (("V", "D"), "20000101", datetime.date(2000, 1, 1)),
    (("V", "D"), None, None),
    (("V", "L"), True, True),
    (("V", "L"), False, False),
    (("V", "L"), None, None),
    (("V", "M"), "a memo\nof two lines", "a memo\nof two lines"),
    (("V", "M"), "y" * 70000, "y" * 70000),
    (("V", "M"), None, None),
])
def test_value_round_trip(workdir, field, value, expected):
    with quenta5.create("values", [field]) as table:
        table.append(V=value)
        assert table[1]["V"] == expected
        assert type(table[1]["V"]) is type(expected)
    with quenta5.open("values.dbf") as table:
        assert table[1]["V"] == expected


@pytest.mark.parametrize("field, value, error", [
    (("V", "C", 3), "abcd", ValueError),
    (("V", "N", 4), 12345, ValueError),
    (("V", "N", 6, 2), 1234.5, ValueError),
    (("V", "N", 6), "12", TypeError),
    (("V", "N", 6), True, TypeError),
    (("V", "D"), "1.1.2000", TypeError),
    (("V", "L"), 1, TypeError),
    (("V", "C", 5), "€", UnicodeEncodeError),  # no euro sign in cp437
])
def test_values_that_do_not_fit_are_refused(workdir, field, value, error):
    with quenta5.create("refuse", [field], encoding="cp437") as table:
        with pytest.raises(error):
            table.append(V=value)
        assert len(table) == 0


def test_decimal_numbers(people):
    people.close()
    with quenta5.open(people.path, numbers="decimal") as table:
        assert table[1]["AMOUNT"] == decimal.Decimal("12.50")
        assert isinstance(table[1]["QTY"], decimal.Decimal)
        assert table[4]["AMOUNT"] is None


def test_numbers_other_writers_leave(workdir):
    # Bytes as other writers leave them: overflow stars, a plus sign, blanks.
    with quenta5.create("nums", [("N", "N", 6, 1)]) as table:
        for _ in range(4):
            table.append(N=1)
    with open("nums.dbf", "r+b") as f:
        head = f.read(12)
        start = int.from_bytes(head[8:10], "little")
        for i, text in enumerate([b"******", b"  +2.5", b"      ", b"  -0.5"]):
            f.seek(start + i * 7 + 1)
            f.write(text)
    with quenta5.open("nums.dbf") as table:
        assert [r["N"] for r in table] == [None, 2.5, None, -0.5]


@pytest.mark.parametrize("encoding, driver", [("cp850", 0x02), ("cp1252", 0x03), ("cp1251", 0xC9),
                                              ("cp437", 0x01)])
def test_encoding_is_written_and_read(workdir, encoding, driver):
    text = {"cp850": "Zürich ÆØÅ", "cp1252": "café €", "cp1251": "Привет", "cp437": "Grüße"}[encoding]
    with quenta5.create("enc", [("T", "C", 20), ("M", "M")], encoding=encoding) as table:
        table.append(T=text, M=text * 3)
    with open("enc.dbf", "rb") as f:
        assert f.read(32)[29] == driver
    with quenta5.open("enc.dbf") as table:
        assert table.encoding == encoding
        assert table[1]["T"] == text and table[1]["M"] == text * 3
    with quenta5.open("enc.dbf", encoding="latin-1") as table:
        assert table[1]["T"] == text.encode(encoding).decode("latin-1")


def test_multibyte_encoding(workdir):
    with quenta5.create("utf", [("T", "C", 20)], encoding="utf-8") as table:
        table.append(T="日本語")
    with quenta5.open("utf.dbf", encoding="utf-8") as table:
        assert table[1]["T"] == "日本語"


# -------------------------------------------------------------- reading --

def test_len_iteration_and_indexing(people):
    assert len(people) == 5
    recs = list(people)
    assert [r.recno for r in recs] == [1, 2, 3, 4, 5]
    assert names(recs) == [p["NAME"] for p in PEOPLE]
    assert people[3]["notes"] == "x" * 3000          # names are case-blind
    assert dict(people[4]) == {"NAME": "Dave", "CITY": "Basel", "AMOUNT": None, "QTY": 8,
                               "BORN": None, "ACTIVE": None, "NOTES": None}
    assert list(people[1]) == people.field_names
    with pytest.raises(IndexError):
        people[0]
    with pytest.raises(IndexError):
        people[6]
    with pytest.raises(KeyError):
        people[1]["NOPE"]


def test_to_records(people):
    rows = people.to_records()
    assert len(rows) == 5 and all(isinstance(r, tuple) for r in rows)
    assert rows[0] == ("Alice", "Bern", 12.5, 3, datetime.date(1990, 1, 31), True, "likes tea")
    people.delete(2)
    assert [r[0] for r in people.to_records(skip_deleted=True)] == ["Alice", "Carol", "Dave", "alfred"]


def test_many_records_in_batches(workdir):
    with quenta5.create("many", [("N", "N", 7), ("T", "C", 8)], tags=[{"name": "T", "expr": "T"}]) as t:
        for i in range(1, 10001):
            t.append(N=i, T=f"k{10000 - i:06d}")
        assert [r["N"] for r in t] == list(range(1, 10001))
        assert [row[0] for row in t.to_records()] == list(range(1, 10001))
        assert [r["N"] for r in t.in_order("T")] == list(range(10000, 0, -1))
        t.check()


# ------------------------------------------------------- tags and seeks --

def test_in_order(people):
    assert names(people.in_order("NAME")) == ["alfred", "Alice", "bob", "Carol", "Dave"]
    assert names(people.in_order("CITY")) == ["Dave", "Alice", "Carol", "alfred", "bob"]
    # Descending dates: the key of a blank date sorts after every date.
    assert names(people.in_order("BORN")) == ["Dave", "Carol", "Alice", "bob", "alfred"]
    qty = people.recnos("QTY")
    assert qty[0] == 5 and sorted(qty[1:3]) == [1, 3] and qty[3:] == [2, 4]


def test_filtered_tag_leaves_out_deleted_records(people):
    people[2].delete()
    assert names(people.in_order("LIVE")) == ["Alice", "Carol", "Dave", "alfred"]
    people[2].recall()
    assert names(people.in_order("LIVE")) == ["Alice", "Carol", "Dave", "alfred", "bob"]


@pytest.mark.parametrize("tag, value, expected", [
    ("NAME", "ALICE", "Alice"),
    ("NAME", "AL", None),                  # seek compares the whole key
    ("NAME", "ZED", None),
    ("NAME", "", None),
    ("CITY", "Bern        Carol", "Carol"),
    ("QTY", 8, "Dave"),
    ("QTY", decimal.Decimal("5"), "bob"),
    ("QTY", 4, None),
    ("BORN", datetime.date(1970, 1, 1), "alfred"),
    ("BORN", datetime.date(1970, 1, 2), None),
])
def test_seek(people, tag, value, expected):
    rec = people.seek(tag, value)
    assert (rec["NAME"] if rec is not None else None) == expected


def test_seek_gives_the_first_of_equal_keys(people):
    first = people.recnos("QTY")[1]
    assert people.seek("QTY", 3).recno == first


@pytest.mark.parametrize("tag, prefix, expected", [
    ("NAME", "AL", ["alfred", "Alice"]),
    ("NAME", "A", ["alfred", "Alice"]),
    ("NAME", "ALICE", ["Alice"]),
    ("NAME", "Q", []),
    ("CITY", "Bern", ["Alice", "Carol"]),
    ("CITY", "Zurich", ["alfred", "bob"]),
    ("QTY", 2, []),
    ("BORN", datetime.date(1985, 5, 5), ["bob"]),
])
def test_seek_all(people, tag, prefix, expected):
    assert names(people.seek_all(tag, prefix)) == expected


def test_seek_all_gives_equal_keys_in_tag_order(people):
    order = people.recnos("QTY")
    assert [r.recno for r in people.seek_all("QTY", 3)] == order[1:3]
    assert sorted(order[1:3]) == [1, 3]


def test_seek_with_a_wrong_key_type(people):
    with pytest.raises(TypeError):
        people.seek("NAME", 3)
    with pytest.raises(TypeError):
        people.seek("BORN", "yesterday")
    with pytest.raises(quenta5.TagNotFound) as info:
        people.seek("NOTAG", "x")
    assert info.value.code == -330


# -------------------------------------------------------------- writing --

def test_append_update_and_keys(people):
    rec = people.append({"NAME": "Eve"}, QTY=2, CITY="Aarau")
    assert rec.recno == 6 and rec["QTY"] == 2 and rec["AMOUNT"] is None
    assert people.seek("NAME", "EVE").recno == 6
    rec.update(NAME="Zoe", QTY=9)
    assert rec["NAME"] == "Zoe" and people[6]["QTY"] == 9
    assert people.seek("NAME", "EVE") is None
    assert people.seek("NAME", "ZOE").recno == 6
    assert names(people.in_order("QTY"))[-1] == "Zoe"
    people.update(1, AMOUNT=None, NOTES="changed")
    assert people[1]["AMOUNT"] is None and people[1]["NOTES"] == "changed"
    people.check()
    with pytest.raises(KeyError):
        people.append(NOPE=1)


def test_delete_recall_pack(people):
    people[2].delete()
    people.delete(4)
    assert [r.deleted for r in people] == [False, True, False, True, False]
    people[4].recall()
    assert not people[4].deleted
    people.check()
    people.pack()
    assert len(people) == 4
    assert names(people) == ["Alice", "Carol", "Dave", "alfred"]
    assert names(people.in_order("NAME")) == ["alfred", "Alice", "Carol", "Dave"]
    assert people[2]["NOTES"] == "x" * 3000
    people.check()


def test_reindex_and_check_find_a_stale_index(people):
    people.close()
    # A record changed behind the index's back: its NAME key is stale.
    with open(people.path, "r+b") as f:
        head = f.read(12)
        start, width = int.from_bytes(head[8:10], "little"), int.from_bytes(head[10:12], "little")
        f.seek(start + 1)
        f.write(b"Mallory".ljust(20))
    assert width > 20
    with quenta5.open(people.path, mode="r+") as table:
        with pytest.raises(quenta5.IndexFileError) as info:
            table.check()
        assert info.value.code < 0 and info.value.text
        table.reindex()
        table.check()
        assert table.seek("NAME", "MALLORY").recno == 1


@pytest.mark.parametrize("refused", [False, True])
def test_unique_tags(workdir, refused):
    with quenta5.create("uniq", [("K", "C", 5)], tags=[{"name": "K", "expr": "K", "unique": True}],
                        unique_errors=refused) as t:
        assert t.tags[0].unique
        t.append(K="a")
        if refused:
            with pytest.raises(quenta5.UniqueError) as info:
                t.append(K="a")
            assert info.value.code == -340
            assert len(t) == 1
            t.append(K="b")
            with pytest.raises(quenta5.UniqueError):
                t.update(2, K="a")
            assert t[2]["K"] == "b"
        else:
            t.append(K="a")                  # stored, its key kept once
            assert len(t) == 2
            assert t.recnos("K") == [1]
        t.check()
    # The choice is the opener's.
    with quenta5.open("uniq.dbf", mode="r+", unique_errors=True) as t:
        with pytest.raises(quenta5.UniqueError):
            t.append(K="a")
    with quenta5.open("uniq.dbf", mode="r+") as t:
        n = len(t)
        t.append(K="a")
        assert len(t) == n + 1


def test_read_only_tables_refuse_changes(people):
    people.close()
    with quenta5.open(people.path) as table:
        for change in (lambda: table.append(NAME="x"), lambda: table[1].update(NAME="y"),
                       lambda: table.delete(1), table.pack, table.reindex):
            with pytest.raises(quenta5.ReadOnlyError):
                change()
        table.check()
    with quenta5.open(people.path) as table:
        assert names(table) == [p["NAME"] for p in PEOPLE]


# ---------------------------------------------------------------- where --

@pytest.mark.parametrize("expr, tag, expected", [
    ("QTY = 3", None, ["Alice", "Carol"]),
    ("QTY > 2 .AND. CITY = 'Bern'", None, ["Alice", "Carol"]),
    ("'A' $ UPPER(NAME)", "NAME", ["alfred", "Alice", "Carol", "Dave"]),
    ("BORN < CTOD('01/01/80')", None, ["Dave", "alfred"]),      # a blank date is the earliest
    ("ACTIVE", None, ["Alice", "Carol"]),
    (".NOT. DELETED()", "BORN", ["Dave", "Carol", "Alice", "bob", "alfred"]),
    ("QTY > 100", None, []),
])
def test_where(people, expr, tag, expected):
    assert names(people.where(expr, tag=tag)) == expected


# --------------------------------------------------------------- errors --

@pytest.mark.parametrize("expr, code", [("QTY >", -490), ("NOFIELD = 1", -210), ("QTY = 'a'", -460),
                                        ("SUBSTR(NAME, 1", -400), ("NAME", -950)])
def test_expression_errors(people, expr, code):
    with pytest.raises(quenta5.Error) as info:
        list(people.where(expr))
    assert info.value.code == code
    assert info.value.text
    # The error is cleared: the table goes on working.
    assert len(list(people.where("QTY = 3"))) == 2


def test_file_errors(workdir):
    with pytest.raises(quenta5.FileError) as info:
        quenta5.open("missing.dbf")
    assert info.value.code == -60
    assert "missing.dbf" in str(info.value) and info.value.lines[0] == "Opening File"
    with open("junk.dbf", "wb") as f:
        f.write(b"this is not a table at all" * 10)
    with pytest.raises(quenta5.Error) as info:
        quenta5.open("junk.dbf")
    assert info.value.code < 0
    with pytest.raises(quenta5.DataError) as info:
        quenta5.create("bad", [("X", "Q", 5)])
    assert info.value.code == -220
    with pytest.raises(quenta5.ExpressionError):
        quenta5.create("badtag", [("X", "C", 5)], tags=[{"name": "T", "expr": "X +"}])


def test_closed_table(people):
    people.close()
    people.close()                     # closing twice is harmless
    with pytest.raises(quenta5.Error):
        len(people)


def test_errors_are_subclasses():
    for cls in (quenta5.FileError, quenta5.DataError, quenta5.IndexFileError, quenta5.UniqueError,
                quenta5.TagNotFound, quenta5.ExpressionError, quenta5.RelationError,
                quenta5.EngineMemoryError, quenta5.ParameterError, quenta5.ReadOnlyError):
        assert issubclass(cls, quenta5.Error)
    assert issubclass(quenta5.UniqueError, quenta5.IndexFileError)


def test_nothing_is_written_to_standard_error(workdir):
    # Every failure above, in a fresh interpreter: the messages end up in the
    # exceptions, none on standard error.
    script = """
import quenta5
def expect(f):
    try:
        f()
    except quenta5.Error as e:
        assert e.code < 0 and e.text, e
    else:
        raise SystemExit("no error")
expect(lambda: quenta5.open("missing.dbf"))
t = quenta5.create("s", [("K", "C", 4)], tags=[{"name": "K", "expr": "K", "unique": True}],
                   unique_errors=True)
t.append(K="a")
expect(lambda: t.append(K="a"))
expect(lambda: list(t.where("K +")))
expect(lambda: t.seek("NOPE", "a"))
expect(lambda: quenta5.create("b", [("X", "Q", 1)]))
t.close()
print("done")
"""
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(quenta5.__file__))))
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=workdir,
                         env=env)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "done"
    assert run.stderr == ""


# -------------------------------------------------------------- threads --

def test_threads_share_the_engine(workdir):
    # Two threads walk two tables at once (the engine calls are serialised,
    # the interpreter lock is released around the walks).
    tables = []
    for name in ("ta", "tb"):
        t = quenta5.create(name, [("N", "N", 8)], tags=[{"name": "N", "expr": "N", "descending": True}])
        for i in range(3000):
            t.append(N=i)
        tables.append(t)
    results = {}

    def walk(t):
        got = []
        for _ in range(5):
            got.append([r[0] for r in t.to_records()] == list(range(3000)))
            got.append([r["N"] for r in t.in_order("N")] == list(range(2999, -1, -1)))
        results[t.path] = got

    threads = [threading.Thread(target=walk, args=(t,)) for t in tables]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert all(all(v) for v in results.values()) and len(results) == 2
    for t in tables:
        t.pack()
        t.check()
        t.close()


def test_context_manager_closes_on_error(workdir):
    with pytest.raises(RuntimeError):
        with quenta5.create("ctx", PEOPLE_FIELDS, PEOPLE_TAGS) as t:
            t.append(NAME="x")
            raise RuntimeError
    assert t.closed
    with quenta5.open("ctx.dbf") as t:
        assert len(t) == 1


def test_tables_left_open_are_written_at_exit(workdir):
    # Writes wait in the block cache; an interpreter that ends without
    # closing its tables still leaves them on disk, keys included.
    script = """
import quenta5
t = quenta5.create("left", [("K", "C", 8), ("N", "N", 6)], tags=[{"name": "K", "expr": "K"}])
for i in range(2000):
    t.append(K=f"k{i:05d}", N=i)
t[7].update(N=-7)
kept = t          # never closed
"""
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(quenta5.__file__))))
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=workdir, env=env)
    assert run.returncode == 0 and run.stderr == "", run.stderr
    with quenta5.open("left.dbf") as t:
        assert len(t) == 2000 and t[7]["N"] == -7
        assert t.seek("K", "k01999").recno == 2000
        t.check()


@pytest.mark.parametrize("durable", [False, True])
def test_durable_tables_keep_every_write(workdir, durable):
    # A process that ends at once (no close, no exit handlers): a durable
    # table has every change on disk; a buffered one may have lost them.
    script = f"""
import os, quenta5
t = quenta5.create("d", [("K", "C", 8)], tags=[{{"name": "K", "expr": "K"}}])
t.close()
t = quenta5.open("d.dbf", mode="r+", durable={durable})
for i in range(300):
    t.append(K=f"k{{i:05d}}")
t[5].update(K="changed")
os._exit(0)
"""
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(quenta5.__file__))))
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=workdir, env=env)
    assert run.returncode == 0 and run.stderr == "", run.stderr
    with quenta5.open("d.dbf", mode="r+") as t:
        if durable:
            assert len(t) == 300 and t[5]["K"] == "changed"
            assert t.seek("K", "changed").recno == 5
        t.check()          # either way the index opens repaired and matches the records
