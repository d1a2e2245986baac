#!/usr/bin/python3
"""A tour of the quenta5 Python package: a table with a memo field and a
production index, written, read, searched, changed, packed and checked, then
a master/detail relation.

    PYTHONPATH=build/release/python examples/python_tour.py [FOLDER]

The files go into FOLDER (default: a temporary folder, removed at the end).
"""
import datetime
import importlib.util
import os
import shutil
import sys
import tempfile

import quenta5


def main(folder):
    os.chdir(folder)

    print("== a table, its memo file and its production index")
    people = quenta5.create(
        "people",
        fields=[("NAME", "C", 20), ("CITY", "C", 12), ("AMOUNT", "N", 10, 2), ("BORN", "D"),
                ("ACTIVE", "L"), ("NOTES", "M")],
        tags=[{"name": "NAME", "expr": "UPPER(NAME)"},
              {"name": "CITY", "expr": "CITY + UPPER(NAME)"},
              {"name": "BORN", "expr": "BORN", "filter": ".NOT. DELETED()", "descending": True}],
        encoding="cp1252")
    rows = [("Alice", "Bern", 12.5, datetime.date(1990, 1, 31), True, "likes tea"),
            ("bob", "Zürich", -3.25, datetime.date(1985, 12, 1), False, None),
            ("Carol", "Bern", 1000, datetime.date(2001, 12, 24), True, "memo text\nof any length"),
            ("Dave", "Basel", None, None, None, None)]
    for name, city, amount, born, active, notes in rows:
        people.append(NAME=name, CITY=city, AMOUNT=amount, BORN=born, ACTIVE=active, NOTES=notes)
    print(len(people), "records;", ", ".join(f"{f.name} {f.type}({f.length})" for f in people.fields))
    for tag in people.tags:
        print(f"tag {tag.name}: {tag.expr}" + (f" for {tag.filter}" if tag.filter else "")
              + (" descending" if tag.descending else ""))

    print("\n== reading")
    print(people[1])
    for rec in people.in_order("NAME"):
        print(f"  {rec['NAME']:<8} {rec['CITY']:<8} {rec['AMOUNT']!s:>8} {rec['BORN']}")
    print("tuples:", people.to_records()[:2])

    print("\n== seeking through tags")
    print("seek NAME 'CAROL':", people.seek("NAME", "CAROL")["CITY"])
    print("seek NAME 'NOBODY':", people.seek("NAME", "NOBODY"))
    print("all of Bern:", [r["NAME"] for r in people.seek_all("CITY", "Bern")])
    print("born 1985-12-01:", people.seek("BORN", datetime.date(1985, 12, 1))["NAME"])
    print("where AMOUNT > 0:", [r["NAME"] for r in people.where("AMOUNT > 0", tag="NAME")])

    print("\n== changing, deleting, packing, checking")
    people.seek("NAME", "BOB").update(AMOUNT=7.75, NOTES="paid")
    people[4].delete()
    print("deleted:", [r["NAME"] for r in people if r.deleted])
    print("BORN tag (leaves out deleted records):", [r["NAME"] for r in people.in_order("BORN")])
    people.pack()
    print("after pack:", len(people), "records;", "check:", people.check())

    print("\n== errors are exceptions with the engine's code and text")
    try:
        list(people.where("AMOUNT >"))
    except quenta5.ExpressionError as e:
        print(f"{type(e).__name__} {e.code}: {e.text}")
    try:
        quenta5.open("missing.dbf")
    except quenta5.FileError as e:
        print(f"{type(e).__name__} {e.code}: {e.text}")

    print("\n== a relation: every order with its customer")
    orders = quenta5.create("orders", [("CUST", "C", 20), ("ITEM", "C", 10), ("QTY", "N", 4)],
                            tags=[{"name": "CUST", "expr": "UPPER(CUST)"}])
    for cust, item, qty in [("alice", "apple", 3), ("Carol", "pear", 1), ("alice", "fig", 12), ("Eve", "kiwi", 2)]:
        orders.append(CUST=cust, ITEM=item, QTY=qty)
    walk = quenta5.relation(people, [(orders, "UPPER(NAME)", "CUST", "scan")], order="NAME")
    for person, order in walk:
        print(f"  {person['NAME']:<6}", f"{order['ITEM']} x{order['QTY']}" if order else "(no orders)")
    walk = quenta5.relation(orders, [(people, "UPPER(CUST)", "NAME", "exact", "skip")], query="QTY > 2",
                            sort="ITEM")
    print("  orders over 2 with a known customer, by item:",
          [(o["ITEM"], p["CITY"]) for o, p in walk])

    if importlib.util.find_spec("pandas") is not None:
        print("\n== pandas")
        print(people.to_pandas()[["NAME", "CITY", "AMOUNT"]])

    orders.close()
    people.close()
    return 0


if __name__ == "__main__":
    if len(sys.argv) > 1:
        sys.exit(main(sys.argv[1]))
    scratch = tempfile.mkdtemp(prefix="quenta5-tour-")
    try:
        sys.exit(main(scratch))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
