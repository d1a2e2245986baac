"""Fixtures of the quenta5 package's tests: a fresh directory per test
(removed afterwards) and a small people table with its production index."""
import datetime
import os
import shutil
import tempfile

import pytest

import quenta5


@pytest.fixture
def workdir():
    path = tempfile.mkdtemp(prefix="q5py-")
    cwd = os.getcwd()
    os.chdir(path)
    try:
        yield path
    finally:
        os.chdir(cwd)
        shutil.rmtree(path, ignore_errors=True)


PEOPLE_FIELDS = [("NAME", "C", 20), ("CITY", "C", 12), ("AMOUNT", "N", 10, 2), ("QTY", "N", 5),
                 ("BORN", "D"), ("ACTIVE", "L"), ("NOTES", "M")]
PEOPLE_TAGS = [
    {"name": "NAME", "expr": "UPPER(NAME)"},
    {"name": "CITY", "expr": "CITY + NAME"},
    {"name": "QTY", "expr": "QTY"},
    {"name": "BORN", "expr": "BORN", "descending": True},
    {"name": "LIVE", "expr": "NAME", "filter": ".NOT. DELETED()"},
]
PEOPLE = [
    dict(NAME="Alice", CITY="Bern", AMOUNT=12.5, QTY=3, BORN=datetime.date(1990, 1, 31), ACTIVE=True,
         NOTES="likes tea"),
    dict(NAME="bob", CITY="Zurich", AMOUNT=-7.25, QTY=5, BORN=datetime.date(1985, 5, 5), ACTIVE=False),
    dict(NAME="Carol", CITY="Bern", AMOUNT=0, QTY=3, BORN=datetime.date(2001, 12, 24), ACTIVE=True,
         NOTES="x" * 3000),
    dict(NAME="Dave", CITY="Basel", QTY=8),
    dict(NAME="alfred", CITY="Zurich", AMOUNT=100, QTY=1, BORN=datetime.date(1970, 1, 1), ACTIVE=False),
]


@pytest.fixture
def people(workdir):
    table = quenta5.create(os.path.join(workdir, "people.dbf"), PEOPLE_FIELDS, PEOPLE_TAGS)
    for row in PEOPLE:
        table.append(row)
    yield table
    table.close()
