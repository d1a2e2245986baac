"""Relations from Python: record combinations of a master and its slaves,
checked against joins computed in Python from the same tables."""
import random

import pytest

import quenta5


@pytest.fixture
def shop(workdir):
    rnd = random.Random(5)
    cust = quenta5.create("cust", [("ID", "N", 5), ("NAME", "C", 10), ("REGION", "C", 2)],
                          tags=[{"name": "ID", "expr": "ID"}, {"name": "NAME", "expr": "NAME"}])
    orders = quenta5.create("orders", [("CUST", "N", 5), ("ITEM", "C", 4), ("QTY", "N", 4)],
                            tags=[{"name": "CUST", "expr": "CUST"}, {"name": "ITEM", "expr": "ITEM"}])
    items = quenta5.create("items", [("CODE", "C", 4), ("PRICE", "N", 8, 2)],
                           tags=[{"name": "CODE", "expr": "CODE"}])
    for i in range(1, 41):
        cust.append(ID=i, NAME=f"c{rnd.randrange(1000):03d}", REGION=rnd.choice(["N", "S", "E"]))
    codes = [f"I{i:03d}" for i in range(30)]
    for code in codes[:25]:               # five codes have no item
        items.append(CODE=code, PRICE=rnd.randrange(100, 10000) / 100)
    for _ in range(150):
        orders.append(CUST=rnd.randrange(1, 46), ITEM=rnd.choice(codes), QTY=rnd.randrange(1, 20))
    yield cust, orders, items
    for t in (cust, orders, items):
        t.close()


def key_order(table, tag, field):
    """{key: [recno, ...]} in the tag's order."""
    out = {}
    for recno in table.recnos(tag):
        out.setdefault(table[recno][field], []).append(recno)
    return out


def recnos(combos):
    return [tuple(None if r is None else r.recno for r in combo) for combo in combos]


@pytest.mark.parametrize("missing", ["blank", "skip"])
def test_scan_slave(shop, missing):
    cust, orders, _ = shop
    by_cust = key_order(orders, "CUST", "CUST")
    expected = []
    for c in cust:
        found = by_cust.get(c["ID"], [])
        expected += [(c.recno, o) for o in found]
        if not found and missing == "blank":
            expected.append((c.recno, None))
    got = list(quenta5.relation(cust, [(orders, "ID", "CUST", "scan", missing)]))
    assert recnos(got) == expected
    for c, o in got:
        assert o is None or o["CUST"] == c["ID"]


def test_exact_slave_and_a_deeper_level(shop):
    cust, orders, items = shop
    first_cust = {k: v[0] for k, v in key_order(cust, "ID", "ID").items()}
    first_item = {k: v[0] for k, v in key_order(items, "CODE", "CODE").items()}
    expected = [(o.recno, first_cust.get(o["CUST"]), first_item.get(o["ITEM"])) for o in orders]
    got = list(quenta5.relation(orders, [(cust, "CUST", "ID", "exact"), (items, "ITEM", "CODE", "exact")]))
    assert recnos(got) == expected
    assert any(c is None for _, c, _ in got) and any(i is None for _, _, i in got)


def test_three_levels(shop):
    cust, orders, items = shop
    by_cust = key_order(orders, "CUST", "CUST")
    first_item = {k: v[0] for k, v in key_order(items, "CODE", "CODE").items()}
    expected = []
    for c in cust:
        for o in by_cust.get(c["ID"], []):
            item = first_item.get(orders[o]["ITEM"])
            if item is not None:
                expected.append((c.recno, o, item))
    rel = quenta5.relation(cust, [(orders, "ID", "CUST", "scan", "skip"),
                                  (items, "ITEM", "CODE", "exact", "skip", orders)])
    assert recnos(rel) == expected


def test_approximate_slave(shop):
    _, orders, items = shop
    codes = sorted((r["CODE"], r.recno) for r in items)
    expected = []
    for o in orders:
        after = [recno for code, recno in codes if code >= o["ITEM"]]
        expected.append((o.recno, after[0] if after else None))
    got = quenta5.relation(orders, [(items, "ITEM", "CODE", "approx")])
    assert recnos(got) == expected


def test_query_sort_and_order(shop):
    cust, orders, _ = shop
    rel = quenta5.relation(orders, [(cust, "CUST", "ID", "exact", "skip")],
                           query="QTY > 10 .AND. CUST->REGION = 'N'", sort="ITEM + STR(QTY, 4)")
    got = [(o["ITEM"], o["QTY"], c["REGION"]) for o, c in rel]
    first_cust = {k: cust[v[0]] for k, v in key_order(cust, "ID", "ID").items()}
    expected = sorted((o["ITEM"], o["QTY"], first_cust[o["CUST"]]["REGION"]) for o in orders
                      if o["QTY"] > 10 and o["CUST"] in first_cust and first_cust[o["CUST"]]["REGION"] == "N")
    assert got == expected and got
    in_name_order = [c.recno for (c,) in quenta5.relation(cust, [], order="NAME")]
    assert in_name_order == cust.recnos("NAME")
    in_record_order = [c.recno for (c,) in quenta5.relation(cust, [])]
    assert in_record_order == list(range(1, len(cust) + 1))


def test_stop_at_a_missing_slave(shop):
    # The walk delivers the combinations before the first order without a
    # customer, then stops with the engine's error.
    cust, orders, _ = shop
    ids = key_order(cust, "ID", "ID")
    expected = []
    for o in orders:
        if o["CUST"] not in ids:
            break
        expected.append(o.recno)
    assert len(expected) < len(orders)
    got = []
    with pytest.raises(quenta5.RelationError) as info:
        for o, c in quenta5.relation(orders, [(cust, "CUST", "ID", "exact", "stop")]):
            got.append(o.recno)
    assert info.value.code == -710
    assert got == expected


def test_relation_errors(shop):
    cust, orders, _ = shop
    with pytest.raises(quenta5.TagNotFound):
        quenta5.relation(cust, [(orders, "ID", "NOTAG", "scan")])
    with pytest.raises(quenta5.ExpressionError):
        quenta5.relation(cust, [(orders, "ID +", "CUST", "scan")])
    with pytest.raises(quenta5.Error) as info:
        quenta5.relation(cust, [(orders, "NAME", "CUST", "scan")])   # a character key for a numeric tag
    assert info.value.code == -720
    with pytest.raises(quenta5.Error):
        list(quenta5.relation(cust, [(orders, "ID", "CUST")], query="NAME"))   # not logical
    with pytest.raises(ValueError):
        quenta5.relation(cust, [(orders, "ID", "CUST", "sideways")])
    # After the failures the tables still work.
    assert len(list(quenta5.relation(cust, [(orders, "ID", "CUST", "scan")]))) >= len(cust)


def test_a_relation_is_walked_once(shop):
    cust, orders, _ = shop
    rel = quenta5.relation(cust, [(orders, "ID", "CUST", "exact")])
    assert len(list(rel)) == len(cust)
    with pytest.raises(RuntimeError):
        list(rel)


def test_closing_a_table_frees_its_relations(shop):
    cust, orders, _ = shop
    rel = quenta5.relation(cust, [(orders, "ID", "CUST", "scan")])
    orders.close()
    with pytest.raises(quenta5.Error):
        list(rel)                     # freed with the table, not walking a closed one
    assert len(list(quenta5.relation(cust, []))) == 40
