#!/usr/bin/python3
"""The quenta5 Python package against the pure-Python dBASE readers.

    PYTHONPATH=build/release/python bench/python_bench.py [--records N] [--seeks N] [--dir DIR]

On one table of N records (default 1,000,000; six fields: C 20, C 12,
N 10.2, N 6, D, L; a tag on the name, written once by the binding):
  read     every record into Python tuples: quenta5 to_records(), iteration
           over quenta5 Records, dbfread (records as tuples), python3-dbf
  pandas   a DataFrame: quenta5 to_pandas(), pandas over dbfread's records
  seek     looking up --seeks random names (default 100,000): quenta5 seek()
           through the tag, against a dict built from dbfread's records
           (the build and the lookups timed apart)
Each timing is the best of --repeat runs (default 3; the readers over
200,000 records run once). The readers that are not installed are left out.
"""
import argparse
import datetime
import os
import random
import shutil
import sys
import tempfile
import time


def best(fn, repeat):
    times = []
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def row_values(i, rnd):
    return dict(NAME=f"N{i * 7919 % 10000019:08d}", CITY=rnd.choice(["Bern", "Basel", "Zürich", "Genève"]),
                AMOUNT=rnd.randrange(-10**8, 10**8) / 100, QTY=rnd.randrange(100000),
                BORN=datetime.date(1950, 1, 1) + datetime.timedelta(days=rnd.randrange(25000)),
                ACTIVE=rnd.random() < 0.5)


def make_table(quenta5, path, n):
    rnd = random.Random(1)
    fields = [("NAME", "C", 20), ("CITY", "C", 12), ("AMOUNT", "N", 10, 2), ("QTY", "N", 6), ("BORN", "D"),
              ("ACTIVE", "L")]
    start = time.perf_counter()
    with quenta5.create(path, fields, tags=[{"name": "NAME", "expr": "NAME"}], encoding="cp1252") as t:
        for i in range(n):
            t.append(row_values(i, rnd))
    return time.perf_counter() - start


def line(label, seconds, n, base=None):
    rate = n / seconds if seconds > 0 else float("inf")
    ratio = f"{rate / base:6.1f}x" if base else "       "
    print(f"  {label:<42} {seconds:9.3f} s {rate:14,.0f} /s {ratio}")
    return rate


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--records", type=int, default=1_000_000)
    p.add_argument("--seeks", type=int, default=100_000)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--dir", default=None, help="where the table is written (default: a temporary folder)")
    args = p.parse_args()

    import quenta5
    try:
        import dbfread
    except ImportError:
        dbfread = None
    try:
        import dbf
    except ImportError:
        dbf = None
    try:
        import pandas
    except ImportError:
        pandas = None

    work = tempfile.mkdtemp(prefix="q5pybench-", dir=args.dir)
    path = os.path.join(work, "bench.dbf")
    n = args.records
    slow_repeat = 1 if n > 200_000 else args.repeat
    try:
        made = make_table(quenta5, path, n)
        print(f"{n:,} records, {os.path.getsize(path):,} bytes; written by quenta5 append() in {made:.2f} s "
              f"({n / made:,.0f} records/s, with the tag's keys)")

        print("read: every record into Python values")
        with quenta5.open(path) as t:
            secs, rows = best(t.to_records, args.repeat)
            q_rate = line("quenta5 to_records() (tuples)", secs, n)
            assert len(rows) == n
            secs, _ = best(lambda: sum(1 for _ in t), args.repeat)
            line("quenta5 iteration (Record objects)", secs, n)
        dbfread_rate = None
        if dbfread is not None:
            def read_dbfread():
                return list(dbfread.DBF(path, encoding="cp1252", recfactory=lambda items: tuple(v for _, v in items)))
            secs, drows = best(read_dbfread, slow_repeat)
            dbfread_rate = line("dbfread (tuples)", secs, n)
            assert len(drows) == n and drows[0] == rows[0], (drows[0], rows[0])
            del drows
        if dbf is not None:
            def read_dbf():
                table = dbf.Table(path, codepage="cp1252")
                table.open(dbf.READ_ONLY)
                try:
                    return [tuple(r) for r in table]
                finally:
                    table.close()
            secs, _ = best(read_dbf, slow_repeat)
            line("python3-dbf (tuples)", secs, n)
        if dbfread_rate:
            print(f"  quenta5 to_records() reads {q_rate / dbfread_rate:.1f}x dbfread's records per second")
        del rows

        if pandas is not None:
            print("pandas: a DataFrame of the table")
            with quenta5.open(path) as t:
                secs, frame = best(t.to_pandas, args.repeat)
                q_rate = line("quenta5 to_pandas()", secs, n)
                assert len(frame) == n
            if dbfread is not None:
                secs, frame2 = best(lambda: pandas.DataFrame(iter(dbfread.DBF(path, encoding="cp1252"))),
                                    slow_repeat)
                d_rate = line("pandas.DataFrame(dbfread.DBF(...))", secs, n)
                assert len(frame2) == n
                print(f"  quenta5 to_pandas() is {q_rate / d_rate:.1f}x faster")
                del frame2
            del frame

        print(f"seek: {args.seeks:,} random names")
        rnd = random.Random(2)
        keys = [f"N{rnd.randrange(n) * 7919 % 10000019:08d}" for _ in range(args.seeks)]
        with quenta5.open(path) as t:
            def seek_all():
                return sum(1 for k in keys if t.seek("NAME", k) is not None)
            secs, found = best(seek_all, args.repeat)
            assert found == args.seeks
            line("quenta5 seek() through the tag (a Record)", secs, args.seeks)
        if dbfread is not None:
            def build():
                return {r["NAME"]: r for r in dbfread.DBF(path, encoding="cp1252")}
            secs, index = best(build, slow_repeat)
            line("dbfread: building a dict of the records", secs, n)
            secs, found = best(lambda: sum(1 for k in keys if index.get(k) is not None), args.repeat)
            assert found == args.seeks
            line("dbfread: dict lookups", secs, args.seeks)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
