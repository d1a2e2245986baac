"""Tables into pandas data frames (Debian's python3-pandas)."""
import datetime

import pytest

pandas = pytest.importorskip("pandas")

from conftest import PEOPLE  # noqa: E402


def test_to_pandas(people):
    frame = people.to_pandas()
    assert list(frame.columns) == people.field_names
    assert list(frame.index) == [1, 2, 3, 4, 5] and frame.index.name == "recno"
    assert list(frame["NAME"]) == [p["NAME"] for p in PEOPLE]
    assert frame["AMOUNT"].dtype == "float64"
    assert frame.loc[1, "AMOUNT"] == 12.5 and pandas.isna(frame.loc[4, "AMOUNT"])
    assert frame["QTY"].dtype == "int64" and frame["QTY"].sum() == 20
    assert frame.loc[3, "BORN"] == datetime.date(2001, 12, 24)
    assert frame.loc[3, "NOTES"] == "x" * 3000
    assert frame.loc[1, "ACTIVE"] is True or frame.loc[1, "ACTIVE"] == True  # noqa: E712


def test_to_pandas_leaves_out_deleted_records(people):
    people.delete(2)
    people.delete(5)
    frame = people.to_pandas(skip_deleted=True)
    assert list(frame.index) == [1, 3, 4]
    assert list(frame["NAME"]) == ["Alice", "Carol", "Dave"]
    assert len(people.to_pandas()) == 5


def test_empty_table(workdir):
    import quenta5
    with quenta5.create("empty", [("A", "C", 3), ("B", "N", 4)]) as t:
        frame = t.to_pandas()
        assert list(frame.columns) == ["A", "B"] and len(frame) == 0
