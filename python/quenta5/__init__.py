"""quenta5: dBASE tables (DBF), memo files (DBT) and production indexes (MDX)
from Python, through the Quenta5 engine.

    import quenta5
    with quenta5.open("people.dbf", mode="r+") as people:
        rec = people.seek("NAME", "ALICE")
        if rec is not None:
            rec.update(AMOUNT=13.5)
        for rec in people.in_order("BORN"):
            print(rec["NAME"], rec["BORN"])

Record numbers start at 1, as in the file. Every engine failure raises a
quenta5.Error subclass carrying the engine's code and message text.
"""

import builtins
import codecs
import datetime
import decimal
import os
import weakref
from collections import namedtuple
from collections.abc import Mapping

from .errors import (  # noqa: F401  (re-exported)
    DataError, EngineMemoryError, Error, ExpressionError, FileError, IndexFileError, ParameterError,
    ReadOnlyError, RelationError, TagNotFound, UniqueError,
)
from . import _engine

__all__ = [
    "open", "create", "relation", "Table", "Record", "Relation", "Field", "Tag",
    "Error", "FileError", "DataError", "IndexFileError", "UniqueError", "TagNotFound",
    "ExpressionError", "RelationError", "EngineMemoryError", "ParameterError", "ReadOnlyError",
]

Field = namedtuple("Field", "name type length decimals")
Field.__doc__ = "One field of a table: name, type letter (C N F D L M G), length and decimals."
Tag = namedtuple("Tag", "name expr filter unique descending type")
Tag.__doc__ = ("One tag of the production index: name, key expression, filter expression or None, "
               "unique, descending, key type ('C', 'N' or 'D').")

_BATCH = 4096

# Language driver bytes (header byte 29) and the code pages they name.
_DRIVERS = {
    0x01: "cp437", 0x02: "cp850", 0x03: "cp1252", 0x04: "mac_roman", 0x08: "cp865", 0x09: "cp437",
    0x0A: "cp850", 0x0B: "cp437", 0x0D: "cp437", 0x0E: "cp850", 0x0F: "cp437", 0x10: "cp850",
    0x11: "cp437", 0x12: "cp850", 0x13: "cp932", 0x14: "cp850", 0x15: "cp437", 0x16: "cp850",
    0x17: "cp865", 0x18: "cp437", 0x19: "cp437", 0x1A: "cp850", 0x1B: "cp437", 0x1C: "cp863",
    0x1D: "cp850", 0x1F: "cp852", 0x22: "cp852", 0x23: "cp852", 0x24: "cp860", 0x25: "cp850",
    0x26: "cp866", 0x37: "cp850", 0x40: "cp852", 0x4D: "cp936", 0x4E: "cp949", 0x4F: "cp950",
    0x50: "cp874", 0x57: "cp1252", 0x58: "cp1252", 0x59: "cp1252", 0x64: "cp852", 0x65: "cp866",
    0x66: "cp865", 0x67: "cp861", 0x6A: "cp737", 0x6B: "cp857", 0x78: "cp950", 0x79: "cp949",
    0x7A: "cp936", 0x7B: "cp932", 0x7C: "cp874", 0x7D: "cp1255", 0x7E: "cp1256", 0x96: "mac_cyrillic",
    0x97: "mac_latin2", 0x98: "mac_greek", 0xC8: "cp1250", 0xC9: "cp1251", 0xCA: "cp1254",
    0xCB: "cp1253", 0xCC: "cp1257",
}
# The byte written for a code page when a table is created.
_DRIVER_OF = {}
for _byte, _name in sorted(_DRIVERS.items(), reverse=True):
    _DRIVER_OF[codecs.lookup(_name).name] = _byte
for _byte in (0x01, 0x02, 0x03, 0x04, 0x64, 0x65, 0x66, 0xC8, 0xC9):
    _DRIVER_OF[codecs.lookup(_DRIVERS[_byte]).name] = _byte
# A table whose header names no code page is read as Windows' Western page.
DEFAULT_ENCODING = "cp1252"


def _decoding_table(encoding):
    """The code point of every byte for a single-byte code page, else None."""
    for pair in (b"\x81\x40", b"\xc3\xa9", b"\xa4\xa1"):
        if len(pair.decode(encoding, "replace")) != 2:
            return None
    table = []
    for b in range(256):
        ch = bytes([b]).decode(encoding, "replace")
        if len(ch) != 1:
            return None
        table.append(ord(ch))
    return table


def _dbf_path(path):
    path = os.fspath(path)
    if not os.path.splitext(path)[1] and not os.path.exists(path) and os.path.exists(path + ".dbf"):
        return path + ".dbf"
    return path


def _read_driver(path):
    try:
        with builtins.open(path, "rb") as f:
            head = f.read(32)
    except OSError:
        return 0
    return head[29] if len(head) >= 32 else 0


class Record(Mapping):
    """One record: a read-only mapping of field name to value, taken when the
    record was read. ``recno`` is its number, ``deleted`` its deletion mark.
    ``update``, ``delete`` and ``recall`` change the record in the table (and
    this snapshot with it)."""

    __slots__ = ("_table", "recno", "deleted", "_values")

    def __init__(self, table, recno, deleted, values):
        self._table = table
        self.recno = recno
        self.deleted = deleted
        self._values = values

    def __getitem__(self, name):
        try:
            return self._values[self._table._index[name.upper()]]
        except (KeyError, AttributeError):
            raise KeyError(name) from None

    def __iter__(self):
        return iter(self._table._names)

    def __len__(self):
        return len(self._values)

    def __eq__(self, other):
        if isinstance(other, Record):
            return self._values == other._values and self._table._names == other._table._names
        return Mapping.__eq__(self, other)

    __hash__ = None

    def values_tuple(self):
        """The values in field order."""
        return self._values

    def __repr__(self):
        body = ", ".join(f"{n}={v!r}" for n, v in zip(self._table._names, self._values))
        mark = ", deleted" if self.deleted else ""
        return f"<Record {self.recno}{mark}: {body}>"

    def update(self, **values):
        """Assigns fields by name and writes the record (and its keys)."""
        self._table._update(self.recno, values)
        self._reload()

    def delete(self):
        """Marks the record deleted (pack removes it)."""
        self._table.delete(self.recno)
        self.deleted = True

    def recall(self):
        """Removes the deletion mark."""
        self._table.recall(self.recno)
        self.deleted = False

    def _reload(self):
        fresh = self._table[self.recno]
        self.deleted = fresh.deleted
        self._values = fresh._values


class Table:
    """An open table with its memo file and production index. A context
    manager: leaving the block closes it."""

    def __init__(self, engine_table, path, encoding, read_only, numbers):
        self._t = engine_table
        self.path = path
        self.encoding = encoding
        self.read_only = read_only
        self.numbers = numbers
        self._fields = [Field(*f) for f in engine_table.fields()]
        self._names = tuple(f.name for f in self._fields)
        self._index = {n: i for i, n in enumerate(self._names)}
        self._tag_types = {t[0]: t[5] for t in engine_table.tags()}
        self._relations = weakref.WeakSet()

    # ------------------------------------------------------------ basics --

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        """Writes what is pending and closes the table and its index (and
        frees the relations it takes part in)."""
        for rel in list(self._relations):
            rel.close()
        self._t.close()

    @property
    def closed(self):
        return not self._t.is_open

    def flush(self):
        """Writes the pending record, the header and the indexes to the files."""
        self._t.flush()

    @property
    def fields(self):
        """The fields, as Field tuples, in record order."""
        return list(self._fields)

    @property
    def field_names(self):
        return list(self._names)

    @property
    def tags(self):
        """The tags of the production index, as Tag tuples."""
        return [Tag(*t) for t in self._t.tags()]

    def __len__(self):
        """The record count (deleted records included)."""
        return self._t.reccount()

    def __repr__(self):
        state = "closed" if self.closed else ("read-only" if self.read_only else "read-write")
        return f"<quenta5.Table {self.path!r} {state}>"

    # ----------------------------------------------------------- reading --

    def _records(self, rows):
        return [Record(self, r, d, v) for r, d, v in rows]

    def __getitem__(self, recno):
        """The record with number ``recno`` (1 to len(table))."""
        if not isinstance(recno, int):
            raise TypeError("records are indexed by their number (an int from 1)")
        if recno < 1 or recno > len(self):
            raise IndexError(f"record {recno} is not in the table (1 to {len(self)})")
        return self._records(self._t.read_range(recno, 1))[0]

    def __iter__(self):
        """Every record in record order (deleted ones included: see Record.deleted)."""
        n = len(self)
        first = 1
        read, make = self._t.read_range, Record
        while first <= n:
            count = min(_BATCH, n - first + 1)
            for recno, deleted, values in read(first, count):
                yield make(self, recno, deleted, values)
            first += count

    def _by_recnos(self, recnos):
        read, make = self._t.read_recnos, Record
        for i in range(0, len(recnos), _BATCH):
            for recno, deleted, values in read(recnos[i:i + _BATCH]):
                yield make(self, recno, deleted, values)

    def in_order(self, tag):
        """The records in the order of ``tag`` (its filter applies)."""
        return self._by_recnos(self._t.tag_recnos(tag))

    def recnos(self, tag):
        """The record numbers in the order of ``tag``."""
        return self._t.tag_recnos(tag)

    def to_records(self, skip_deleted=False):
        """Every record as a tuple of values, in record order, in one call."""
        return self._t.to_tuples(skip_deleted)

    def to_pandas(self, skip_deleted=False):
        """A pandas DataFrame of the table, one column per field, indexed by
        record number. Needs pandas."""
        import pandas
        cols, recnos = self._t.columns(skip_deleted, True)
        frame = pandas.DataFrame(dict(zip(self._names, cols)), columns=list(self._names))
        frame.index = pandas.Index(recnos, name="recno")
        return frame

    def where(self, expr, tag=None):
        """The records for which the dBASE expression ``expr`` (logical) is
        true, in record order or in the order of ``tag``."""
        return self._by_recnos(self._t.where_recnos(expr, tag or ""))

    # ----------------------------------------------------------- seeking --

    def _tag_type(self, tag):
        kind = self._tag_types.get(tag.upper()[:10])
        if kind is None:
            # Let the engine report the missing tag.
            self._t.tag_recnos(tag)
            raise TagNotFound(-330, f"Tag Name not Found\n{tag}")
        return kind

    def _search(self, tag, value):
        kind = self._tag_type(tag)
        if kind == "C":
            if isinstance(value, str):
                return value.encode(self.encoding)
            if isinstance(value, (bytes, bytearray)):
                return bytes(value)
            raise TypeError(f"tag {tag} has character keys: seek a str")
        if kind == "D":
            if isinstance(value, datetime.datetime):
                value = value.date()
            if isinstance(value, datetime.date):
                value = f"{value.year:04d}{value.month:02d}{value.day:02d}"
            if isinstance(value, str) and len(value) == 8 and value.isdigit():
                return float(_engine.day_number(value))
            raise TypeError(f"tag {tag} has date keys: seek a datetime.date")
        if isinstance(value, bool) or not isinstance(value, (int, float, decimal.Decimal, str)):
            raise TypeError(f"tag {tag} has numeric keys: seek a number")
        return float(value)

    def seek(self, tag, value):
        """The first record (in tag order) whose key in ``tag`` equals
        ``value``, or None. Character keys compare over the whole key (the
        value is padded with blanks); use seek_all for a prefix."""
        row = self._t.seek(tag, self._search(tag, value))
        return None if row is None else Record(self, *row)

    def seek_all(self, tag, prefix):
        """Every record whose key in ``tag`` begins with ``prefix`` (character
        tags) or equals it (numeric and date tags), in tag order."""
        return self._by_recnos(self._t.seek_recnos(tag, self._search(tag, prefix)))

    # ----------------------------------------------------------- writing --

    def _writable(self):
        if self.read_only:
            raise ReadOnlyError(f"the table {self.path} is open read-only (mode 'r')")

    def _encode(self, values):
        out = {}
        for name, value in values.items():
            key = name.upper()
            if key not in self._index:
                raise KeyError(f"no field {name} in {self.path}")
            j = self._index[key]
            out[j] = self._encode_field(self._fields[j], value)
        return out

    def _encode_field(self, f, value):
        if value is None:
            return None
        t = f.type
        if t == "C":
            if isinstance(value, str):
                value = value.encode(self.encoding)
            elif not isinstance(value, (bytes, bytearray)):
                raise TypeError(f"field {f.name} holds text, not {type(value).__name__}")
            if len(value) > f.length:
                raise ValueError(f"{len(value)} bytes do not fit field {f.name} ({f.length})")
            return bytes(value)
        if t in ("N", "F"):
            if isinstance(value, bool) or not isinstance(value, (int, float, decimal.Decimal)):
                raise TypeError(f"field {f.name} holds numbers, not {type(value).__name__}")
            if isinstance(value, float) and value != value:
                return None
            text = format(value, f".{f.decimals}f") if f.decimals or not isinstance(value, int) \
                else str(value)
            if len(text) > f.length:
                raise ValueError(f"{value!r} does not fit field {f.name} (width {f.length}, "
                                 f"{f.decimals} decimals)")
            return text.rjust(f.length).encode("ascii")
        if t == "D":
            if isinstance(value, datetime.datetime):
                value = value.date()
            if isinstance(value, datetime.date):
                return f"{value.year:04d}{value.month:02d}{value.day:02d}".encode("ascii")
            if isinstance(value, str) and len(value) == 8 and value.isdigit():
                return value.encode("ascii")
            raise TypeError(f"field {f.name} holds dates, not {value!r}")
        if t == "L":
            if isinstance(value, bool):
                return b"T" if value else b"F"
            raise TypeError(f"field {f.name} holds True, False or None, not {value!r}")
        if t == "M":
            if isinstance(value, str):
                return value.encode(self.encoding)
            if isinstance(value, (bytes, bytearray)):
                return bytes(value)
            raise TypeError(f"field {f.name} holds text, not {type(value).__name__}")
        if isinstance(value, (bytes, bytearray)):
            return bytes(value)
        raise TypeError(f"field {f.name} (type {t}) holds bytes, not {type(value).__name__}")

    def append(self, values=None, **more):
        """Appends a record (the fields not given are blank) with its keys;
        returns it."""
        self._writable()
        values = dict(values or {}, **more)
        recno = self._t.append(self._encode(values))
        return self[recno]

    def _update(self, recno, values):
        self._writable()
        self._t.update(recno, self._encode(values))

    def update(self, recno, **values):
        """Assigns fields of record ``recno`` by name and writes it."""
        self._update(recno, values)

    def delete(self, recno):
        """Marks record ``recno`` deleted."""
        self._writable()
        self._t.set_deleted(recno, True)

    def recall(self, recno):
        """Removes the deletion mark of record ``recno``."""
        self._writable()
        self._t.set_deleted(recno, False)

    def pack(self):
        """Removes the deleted records and rebuilds every tag."""
        self._writable()
        self._t.pack()

    def reindex(self):
        """Rebuilds every tag of the production index from the records."""
        self._writable()
        self._t.reindex()

    def check(self):
        """Checks every tag against the records; raises IndexFileError when a
        tag does not match them. Returns True."""
        try:
            self._t.check()
        except ParameterError as e:
            # The check's finding (-950, "Unexpected Result"): the index is wrong.
            raise IndexFileError(e.code, "\n".join(e.lines)) from None
        return True


def open(path, mode="r", encoding=None, numbers="float", unique_errors=False, durable=False):  # noqa: A001
    """Opens a table (and its memo file and production index).

    mode: "r" read only, "r+" read and write.
    encoding: the code page of the text; None takes it from the table's
      language driver byte, or cp1252 when it names none.
    numbers: "float" (N and F fields as int when they have no decimals, else
      float) or "decimal" (decimal.Decimal).
    unique_errors: False (dBASE's way): a record whose key a unique tag
      already holds is stored, and the tag keeps the first record's key; True:
      such a record is refused with UniqueError.
    durable: False: writes wait in the block cache until the table is flushed
      or closed (or the cache needs the room); True: every change reaches the
      files, committed, before the call returns (slower).
    """
    if mode not in ("r", "r+"):
        raise ValueError('mode must be "r" or "r+"')
    if numbers not in ("float", "decimal"):
        raise ValueError('numbers must be "float" or "decimal"')
    path = _dbf_path(path)
    if encoding is None:
        encoding = _DRIVERS.get(_read_driver(path), DEFAULT_ENCODING)
    encoding = codecs.lookup(encoding).name
    table = _engine.open(path, mode == "r", encoding, _decoding_table(encoding), numbers == "decimal",
                         bool(unique_errors), bool(durable))
    return Table(table, path, encoding, mode == "r", numbers)


_DEFAULT_LEN = {"D": 8, "L": 1, "M": 10, "G": 10}


def create(path, fields, tags=(), encoding=None, numbers="float", unique_errors=False, durable=False):
    """Creates a table (replacing one of that name) and its production index,
    and opens it for reading and writing.

    fields: (name, type, length[, decimals]) tuples; D, L and M need no length.
    tags: dicts with "name", "expr", and optionally "filter", "unique" and
      "descending" (see open for what a unique tag does with a key it holds).
    encoding: the code page of the text; written into the header's language
      driver byte when it has one. None: cp1252, and the byte stays 0.
    """
    path = os.fspath(path)
    if not os.path.splitext(path)[1]:
        path += ".dbf"
    rows = []
    for f in fields:
        f = tuple(f)
        name, kind = f[0], f[1].upper()
        length = f[2] if len(f) > 2 else _DEFAULT_LEN.get(kind, 0)
        dec = f[3] if len(f) > 3 else 0
        rows.append((name, kind, int(length), int(dec)))
    tag_rows = []
    for t in tags:
        unknown = set(t) - {"name", "expr", "filter", "unique", "descending"}
        if unknown:
            raise ValueError(f"unknown tag settings: {', '.join(sorted(unknown))}")
        code = _engine.unique_keep if t.get("unique", False) else 0
        tag_rows.append((t["name"], t["expr"], t.get("filter"), code, bool(t.get("descending", False))))
    driver = 0
    if encoding is not None:
        encoding = codecs.lookup(encoding).name
        driver = _DRIVER_OF.get(encoding, 0)
    _engine.create(path, rows, tag_rows)
    if driver:
        with builtins.open(path, "r+b") as f:
            f.seek(29)
            f.write(bytes([driver]))
    return open(path, "r+", encoding=encoding, numbers=numbers, unique_errors=unique_errors, durable=durable)


class Relation:
    """A master table with slaves found by key expressions in their tags:
    iterating gives one tuple per record combination, a Record per table
    (master first, then the slaves in the order given), None for a slave
    without a matching record."""

    def __init__(self, master, slaves, query=None, sort=None, order=None):
        self.tables = [master]
        rows = []
        for s in slaves:
            s = tuple(s)
            slave, expr = s[0], s[1]
            tag = s[2] if len(s) > 2 else None
            kind = s[3] if len(s) > 3 else "exact"
            missing = s[4] if len(s) > 4 else "blank"
            parent = s[5] if len(s) > 5 else master
            types = {"exact": _engine.relate_exact, "scan": _engine.relate_scan,
                     "approx": _engine.relate_approx}
            actions = {"blank": _engine.relate_blank, "skip": _engine.relate_skip,
                       "stop": _engine.relate_terminate}
            if kind not in types:
                raise ValueError('a relation type is "exact", "scan" or "approx"')
            if missing not in actions:
                raise ValueError('a missing slave record is "blank", "skip" or "stop"')
            try:
                parent_i = next(i for i, t in enumerate(self.tables) if t is parent)
            except StopIteration:
                raise ValueError("a slave's master must be the master or an earlier slave") from None
            rows.append((slave._t, expr, tag, types[kind], actions[missing], parent_i))
            self.tables.append(slave)
        self._r = _engine.Relation(master._t, rows, query, sort, order)
        self._used = False
        for t in self.tables:
            t._relations.add(self)

    def __iter__(self):
        if self._used:
            raise RuntimeError("a relation is walked once; build another for a second walk")
        self._used = True
        return self._walk()

    def _walk(self):
        while True:
            batch = self._r.next(_BATCH)
            if not batch:
                break
            for combo in batch:
                yield tuple(None if c is None else Record(t, *c) for t, c in zip(self.tables, combo))
        self.close()

    def close(self):
        """Frees the relation (the tables stay open)."""
        self._r.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def relation(master, slaves, query=None, sort=None, order=None):
    """A relation over open tables.

    slaves: (slave, master_expr, tag, type[, missing[, master]]) tuples:
      master_expr is a dBASE expression over the master (its table), looked up
      in the slave's tag (None: it gives a record number); type "exact" (the
      first record with that key), "scan" (every record with that key) or
      "approx" (the first key not below it); missing "blank" (None for the
      slave), "skip" (the combination is left out) or "stop"; master another
      slave already listed, for a deeper tree (default: the master).
    query: a logical dBASE expression every combination must satisfy.
    sort: a dBASE expression giving the order of the combinations.
    order: a tag of the master to walk it in (default: record order).

    The walk moves the tables' record pointers: read and change the tables
    through other calls before or after it, not in the middle.
    """
    return Relation(master, slaves, query=query, sort=sort, order=order)
