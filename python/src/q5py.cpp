// quenta5._engine: the Python binding over the engine's C interface.
//
// One settings object serves the whole interpreter. Every engine call runs
// under one mutex (the engine is single-threaded); the long ones (pack,
// reindex, walks over many records) release the interpreter lock first. The
// engine's messages go through the message hook into a buffer, and an error
// code left in the settings object becomes a quenta5.Error raised by the
// call that caused it, so nothing is written to standard error.
//
// Records are converted here, straight from the record buffer: one call per
// record (or per batch of records) builds the tuple of Python values.
#include <pybind11/pybind11.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <datetime.h>

#include <charconv>
#include <limits>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "d4all.h"

namespace py = pybind11;

namespace {

VESK4 *g_vesk = nullptr;
// Held around every engine call. Recursive: a table whose Python object is
// collected while another call holds it closes in the same thread.
std::recursive_mutex g_engine;
std::string g_message;       // messages of the call under way

int16_t collect_message(const char *, const char *text, uint16_t)
{
    if (!g_message.empty())
        g_message += '\n';
    g_message += text != nullptr ? text : "";
    return 1;
}

// An engine failure on its way to Python (translated by the module).
struct engine_error {
    int code;
    std::string text;
};

// Takes the code and the messages of a failure and clears both.
[[noreturn]] void raise_pending(const char *what)
{
    int code = g_vesk->error_code;
    std::string text = g_message;
    g_message.clear();
    e4set(g_vesk, 0);
    if (code >= 0)
        code = -1;
    if (text.empty())
        text = std::string(what) + " failed";
    throw engine_error{code, text};
}

// Raises when the call left an error code (or failed without one when
// `failed` says so).
void check(const char *what, bool failed = false)
{
    if (g_vesk->error_code < 0 || failed)
        raise_pending(what);
    g_message.clear();
}

using engine_lock = std::lock_guard<std::recursive_mutex>;

// --------------------------------------------------------------- values --

struct field_desc {
    FIELD4 *field;
    std::string name;
    char type;
    uint16_t offset;
    uint16_t len;
    int16_t dec;
    bool memo;
};

PyObject *decimal_type = nullptr;  // decimal.Decimal, looked up once

class Table;

// How one table's bytes become Python values.
struct decoder {
    std::string encoding;
    bool single_byte = false;       // `table` maps every byte
    bool ascii_compatible = true;   // bytes below 0x80 are ASCII
    Py_UCS4 table[256] = {};
    bool decimals = false;          // N and F as decimal.Decimal

    PyObject *text(const char *p, size_t n) const
    {
        bool ascii = true;
        for (size_t i = 0; i < n; ++i)
            if (static_cast<unsigned char>(p[i]) >= 0x80) {
                ascii = false;
                break;
            }
        if (ascii && ascii_compatible) {
            PyObject *s = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
            if (s != nullptr)
                memcpy(PyUnicode_DATA(s), p, n);
            return s;
        }
        if (single_byte) {
            std::vector<Py_UCS4> cps(n);
            for (size_t i = 0; i < n; ++i)
                cps[i] = table[static_cast<unsigned char>(p[i])];
            return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, cps.data(), static_cast<Py_ssize_t>(n));
        }
        return PyUnicode_Decode(p, static_cast<Py_ssize_t>(n), encoding.c_str(), "strict");
    }

    static PyObject *none()
    {
        Py_INCREF(Py_None);
        return Py_None;
    }

    PyObject *number(const field_desc &f, const char *p) const
    {
        size_t a = 0, b = f.len;
        while (a < b && p[a] == ' ')
            ++a;
        while (b > a && (p[b - 1] == ' ' || p[b - 1] == '\0'))
            --b;
        if (a == b)
            return none();
        const char *s = p + a;
        const size_t n = b - a;
        if (decimals) {
            PyObject *str = PyUnicode_FromStringAndSize(s, static_cast<Py_ssize_t>(n));
            if (str == nullptr)
                return nullptr;
            PyObject *v = PyObject_CallOneArg(decimal_type, str);
            Py_DECREF(str);
            if (v == nullptr) {  // not a number ("*****")
                PyErr_Clear();
                return none();
            }
            return v;
        }
        if (f.dec == 0 && memchr(s, '.', n) == nullptr && n < 19) {
            long long v = 0;
            const char *q = s;
            if (*q == '+')
                ++q;
            auto [end, ec] = std::from_chars(q, s + n, v);
            if (ec == std::errc() && end == s + n)
                return PyLong_FromLongLong(v);
        }
        double d = 0;
        const char *q = s;
        if (*q == '+')
            ++q;
        auto [end, ec] = std::from_chars(q, s + n, d);
        if (ec != std::errc() || end != s + n)
            return none();
        if (f.dec == 0 && n < 19 && d == static_cast<double>(static_cast<long long>(d)))
            return PyLong_FromLongLong(static_cast<long long>(d));
        return PyFloat_FromDouble(d);
    }

    static PyObject *date(const char *p)
    {
        int v[8];
        for (int i = 0; i < 8; ++i) {
            if (p[i] < '0' || p[i] > '9')
                return none();
            v[i] = p[i] - '0';
        }
        const int y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
        const int m = v[4] * 10 + v[5];
        const int d = v[6] * 10 + v[7];
        static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        if (y < 1 || m < 1 || m > 12 || d < 1 || d > mdays[m - 1])
            return none();
        if (m == 2 && d == 29 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
            return none();
        return PyDate_FromDate(y, m, d);
    }

    static PyObject *logical(char c)
    {
        switch (c) {
        case 'T': case 't': case 'Y': case 'y':
            Py_RETURN_TRUE;
        case 'F': case 'f': case 'N': case 'n':
            Py_RETURN_FALSE;
        default:
            return none();
        }
    }

    // The value of field f in record buffer rec; memo text from `memo`
    // (null: the field is blank).
    PyObject *value(const field_desc &f, const char *rec, const std::string *memo) const
    {
        const char *p = rec + f.offset;
        switch (f.type) {
        case 'C': {
            size_t n = f.len;
            while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0'))
                --n;
            return text(p, n);
        }
        case 'N':
        case 'F':
            return number(f, p);
        case 'D':
            return date(p);
        case 'L':
            return logical(p[0]);
        case 'M':
            if (memo == nullptr)
                return none();
            return text(memo->data(), memo->size());
        default:
            if (f.memo) {
                if (memo == nullptr)
                    return none();
                return PyBytes_FromStringAndSize(memo->data(), static_cast<Py_ssize_t>(memo->size()));
            }
            return PyBytes_FromStringAndSize(p, f.len);
        }
    }
};

bool blank(const char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != '\0')
            return false;
    return true;
}

// One record copied out of the engine: its bytes and its memo texts.
struct record_copy {
    int32_t recno;
    size_t at;                        // offset in the batch's bytes
    std::vector<std::unique_ptr<std::string>> memos;  // per memo field, null when blank
};

// --------------------------------------------------------------- tables --

class Table;
std::vector<Table *> g_tables;  // every Table object alive

class Table {
public:
    DATA4 *d = nullptr;
    std::vector<field_desc> fields;
    std::vector<size_t> memo_fields;  // indexes into fields
    decoder dec;
    bool read_only = false;

    Table()
    {
        g_tables.push_back(this);
    }
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;

    ~Table()
    {
        for (size_t i = 0; i < g_tables.size(); ++i)
            if (g_tables[i] == this) {
                g_tables.erase(g_tables.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        if (d != nullptr) {
            engine_lock lock(g_engine);
            d4close(d);
            d = nullptr;
            e4set(g_vesk, 0);
            g_message.clear();
        }
    }

    DATA4 *data() const
    {
        if (d == nullptr)
            throw engine_error{err4parameter, "Unexpected Parameter: the table is closed"};
        return d;
    }

    void describe()
    {
        fields.clear();
        memo_fields.clear();
        const int16_t n = d4num_fields(d);
        for (int16_t j = 1; j <= n; ++j) {
            FIELD4 *f = d4field_j(d, j);
            field_desc fd{f, f4name(f), static_cast<char>(f4type(f)), f->offset, f4len(f), f4decimals(f),
                          f->memo != nullptr || f4type(f) == 'M' || f4type(f) == 'G' || f4type(f) == 'B'};
            fields.push_back(fd);
            if (fd.memo)
                memo_fields.push_back(fields.size() - 1);
        }
    }

    void set_decoder(const std::string &encoding, py::object table, bool decimals)
    {
        dec.encoding = encoding;
        dec.decimals = decimals;
        dec.single_byte = !table.is_none();
        dec.ascii_compatible = true;
        if (dec.single_byte) {
            auto cps = table.cast<std::vector<uint32_t>>();
            if (cps.size() != 256)
                throw std::invalid_argument("the decoding table needs 256 entries");
            for (int i = 0; i < 256; ++i) {
                dec.table[i] = cps[static_cast<size_t>(i)];
                if (i < 128 && cps[static_cast<size_t>(i)] != static_cast<uint32_t>(i))
                    dec.ascii_compatible = false;
            }
        }
    }

    void close()
    {
        if (d == nullptr)
            return;
        engine_lock lock(g_engine);
        const int16_t rc = d4close(d);
        d = nullptr;
        check("d4close", rc < 0);
    }

    int32_t reccount()
    {
        engine_lock lock(g_engine);
        const int32_t n = d4reccount(data());
        check("d4reccount", n < 0);
        return n;
    }

    // Copies the current record and its memos (engine lock held).
    void copy_current(std::vector<char> &bytes, std::vector<record_copy> &out)
    {
        const char *rec = d4record(d);
        record_copy rc{d4recno(d), bytes.size(), {}};
        bytes.insert(bytes.end(), rec, rec + d->record_width);
        for (size_t i : memo_fields) {
            const field_desc &f = fields[i];
            if (blank(rec + f.offset, f.len)) {
                rc.memos.emplace_back();
                continue;
            }
            const uint32_t n = f4memo_len(f.field);
            const char *p = f4memo_ptr(f.field);
            check("f4memo_ptr");
            rc.memos.emplace_back(std::make_unique<std::string>(p != nullptr ? p : "", p != nullptr ? n : 0));
        }
        out.push_back(std::move(rc));
    }

    // Copies the records `recnos` (engine lock held, no interpreter lock).
    void copy_records(const int32_t *recnos, size_t n, std::vector<char> &bytes, std::vector<record_copy> &out)
    {
        for (size_t i = 0; i < n; ++i) {
            const int16_t rc = d4go(d, recnos[i]);
            if (rc != 0)
                check("d4go", true);
            copy_current(bytes, out);
        }
    }

    // Record-number order from `first`, up to `count` records, without the
    // interpreter lock: no memo fields means plain reads into the batch.
    void copy_range(int32_t first, int32_t count, std::vector<char> &bytes, std::vector<record_copy> &out)
    {
        if (memo_fields.empty()) {
            const size_t w = d->record_width;
            bytes.resize(static_cast<size_t>(count) * w);
            for (int32_t i = 0; i < count; ++i) {
                if (d4read(d, first + i, bytes.data() + static_cast<size_t>(i) * w) != 0)
                    check("d4read", true);
                out.push_back(record_copy{first + i, static_cast<size_t>(i) * w, {}});
            }
            return;
        }
        for (int32_t i = 0; i < count; ++i) {
            if (d4go(d, first + i) != 0)
                check("d4go", true);
            copy_current(bytes, out);
        }
    }

    PyObject *values(const char *rec, const record_copy &rc) const
    {
        PyObject *t = PyTuple_New(static_cast<Py_ssize_t>(fields.size()));
        if (t == nullptr)
            throw py::error_already_set();
        size_t m = 0;
        for (size_t i = 0; i < fields.size(); ++i) {
            const field_desc &f = fields[i];
            const std::string *memo = f.memo ? next_memo(rc, m) : nullptr;
            PyObject *v = dec.value(f, rec, memo);
            if (v == nullptr) {
                Py_DECREF(t);
                throw py::error_already_set();
            }
            PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(i), v);
        }
        return t;
    }

    // (recno, deleted, values) for each copied record.
    py::list rows(const std::vector<char> &bytes, const std::vector<record_copy> &recs) const
    {
        py::list out(recs.size());
        for (size_t i = 0; i < recs.size(); ++i) {
            const char *rec = bytes.data() + recs[i].at;
            py::tuple values = py::reinterpret_steal<py::tuple>(this->values(rec, recs[i]));
            out[i] = py::make_tuple(recs[i].recno, rec[0] == '*', values);
        }
        return out;
    }

    py::list read_range(int32_t first, int32_t count)
    {
        std::vector<char> bytes;
        std::vector<record_copy> recs;
        {
            py::gil_scoped_release release;
            engine_lock lock(g_engine);
            data();
            copy_range(first, count, bytes, recs);
        }
        return rows(bytes, recs);
    }

    py::list read_recnos(const std::vector<int32_t> &recnos)
    {
        std::vector<char> bytes;
        std::vector<record_copy> recs;
        {
            py::gil_scoped_release release;
            engine_lock lock(g_engine);
            data();
            copy_records(recnos.data(), recnos.size(), bytes, recs);
        }
        return rows(bytes, recs);
    }

    // Calls fn(rec, rc) for every record in record order (deleted ones left
    // out when asked), read in batches without the interpreter lock.
    template <typename F>
    void each_record(bool skip_deleted, F &&fn)
    {
        const int32_t n = reccount();
        const int32_t batch = 16384;
        std::vector<char> bytes;
        std::vector<record_copy> recs;
        for (int32_t first = 1; first <= n; first += batch) {
            const int32_t count = n - first + 1 < batch ? n - first + 1 : batch;
            bytes.clear();
            recs.clear();
            {
                py::gil_scoped_release release;
                engine_lock lock(g_engine);
                data();
                copy_range(first, count, bytes, recs);
            }
            for (const record_copy &rc : recs) {
                const char *rec = bytes.data() + rc.at;
                if (!(skip_deleted && rec[0] == '*'))
                    fn(rec, rc);
            }
        }
    }

    // The memo text of a copied record for the next memo field (`m` counts
    // the memo fields passed), or null when it was not copied.
    static const std::string *next_memo(const record_copy &rc, size_t &m)
    {
        const std::string *memo = rc.memos.empty() ? nullptr : rc.memos[m].get();
        ++m;
        return memo;
    }

    // Every record as a tuple of values, in record order (deleted ones left
    // out when asked), in batches read without the interpreter lock.
    py::list to_tuples(bool skip_deleted)
    {
        py::list out;
        each_record(skip_deleted, [&](const char *rec, const record_copy &rc) {
            PyObject *t = values(rec, rc);
            const int err = PyList_Append(out.ptr(), t);
            Py_DECREF(t);
            if (err != 0)
                throw py::error_already_set();
        });
        return out;
    }

    // A numeric field's value as a double: false for a blank (or unreadable) one.
    static bool number_value(const field_desc &f, const char *rec, double &out)
    {
        const char *p = rec + f.offset;
        size_t a = 0, b = f.len;
        while (a < b && p[a] == ' ')
            ++a;
        while (b > a && (p[b - 1] == ' ' || p[b - 1] == '\0'))
            --b;
        if (a < b && p[a] == '+')
            ++a;
        if (a == b)
            return false;
        auto [end, ec] = std::from_chars(p + a, p + b, out);
        return ec == std::errc() && end == p + b;
    }

    // One column per field (for data frames), and the record numbers. With
    // `arrays`, N and F fields come as NumPy arrays: int64 when every value
    // is a whole number of a field without decimals, else float64 with NaN
    // for blanks; the other fields (and every field in decimal mode) as lists.
    py::tuple columns(bool skip_deleted, bool arrays)
    {
        if (arrays && !dec.decimals)
            return array_columns(skip_deleted);
        return list_columns(skip_deleted);
    }

    py::tuple array_columns(bool skip_deleted)
    {
        const int32_t n = reccount();
        const size_t nf = fields.size();
        std::vector<py::list> lists(nf);
        std::vector<std::vector<double>> nums(nf);
        std::vector<bool> numeric(nf), whole(nf);
        for (size_t i = 0; i < nf; ++i) {
            numeric[i] = fields[i].type == 'N' || fields[i].type == 'F';
            whole[i] = numeric[i] && fields[i].dec == 0;
            if (numeric[i])
                nums[i].reserve(static_cast<size_t>(n));
        }
        std::vector<int32_t> recnos;
        recnos.reserve(static_cast<size_t>(n));
        const double nan = std::numeric_limits<double>::quiet_NaN();
        each_record(skip_deleted, [&](const char *rec, const record_copy &rc) {
            size_t m = 0;
            for (size_t i = 0; i < nf; ++i) {
                const field_desc &f = fields[i];
                if (numeric[i]) {
                    double v;
                    if (!number_value(f, rec, v)) {
                        v = nan;
                        whole[i] = false;
                    } else if (whole[i] && (v != static_cast<double>(static_cast<int64_t>(v)) ||
                                            v > 9e15 || v < -9e15)) {
                        whole[i] = false;
                    }
                    nums[i].push_back(v);
                    continue;
                }
                const std::string *memo = f.memo ? next_memo(rc, m) : nullptr;
                PyObject *v = dec.value(f, rec, memo);
                if (v == nullptr || PyList_Append(lists[i].ptr(), v) != 0) {
                    Py_XDECREF(v);
                    throw py::error_already_set();
                }
                Py_DECREF(v);
            }
            recnos.push_back(rc.recno);
        });
        py::list out;
        for (size_t i = 0; i < nf; ++i) {
            if (!numeric[i]) {
                out.append(lists[i]);
            } else if (whole[i]) {
                py::array_t<int64_t> a(static_cast<py::ssize_t>(nums[i].size()));
                int64_t *p = a.mutable_data();
                for (size_t k = 0; k < nums[i].size(); ++k)
                    p[k] = static_cast<int64_t>(nums[i][k]);
                out.append(a);
            } else {
                py::array_t<double> a(static_cast<py::ssize_t>(nums[i].size()));
                if (!nums[i].empty())
                    memcpy(a.mutable_data(), nums[i].data(), nums[i].size() * sizeof(double));
                out.append(a);
            }
        }
        py::array_t<int32_t> r(static_cast<py::ssize_t>(recnos.size()));
        if (!recnos.empty())
            memcpy(r.mutable_data(), recnos.data(), recnos.size() * sizeof(int32_t));
        return py::make_tuple(out, r);
    }

    py::tuple list_columns(bool skip_deleted)
    {
        std::vector<py::list> cols(fields.size());
        py::list recnos;
        each_record(skip_deleted, [&](const char *rec, const record_copy &rc) {
            size_t m = 0;
            for (size_t i = 0; i < fields.size(); ++i) {
                const field_desc &f = fields[i];
                const std::string *memo = f.memo ? next_memo(rc, m) : nullptr;
                PyObject *v = dec.value(f, rec, memo);
                if (v == nullptr || PyList_Append(cols[i].ptr(), v) != 0) {
                    Py_XDECREF(v);
                    throw py::error_already_set();
                }
                Py_DECREF(v);
            }
            recnos.append(rc.recno);
        });
        py::list out;
        for (auto &c : cols)
            out.append(c);
        return py::make_tuple(out, recnos);
    }

    py::list field_info() const
    {
        py::list out;
        for (const field_desc &f : fields)
            out.append(py::make_tuple(f.name, std::string(1, f.type), f.len, f.dec));
        return out;
    }

    TAG4 *tag(const std::string &name)
    {
        TAG4 *t = d4tag(data(), name.c_str());
        check("d4tag", t == nullptr);
        return t;
    }

    py::list tag_info()
    {
        struct tag_row {
            std::string name, expr, filter;
            bool has_filter, unique, descending;
            char type;
        };
        std::vector<tag_row> rows;
        {
            engine_lock lock(g_engine);
            for (TAG4 *t = d4tag_next(data(), nullptr); t != nullptr; t = d4tag_next(d, t)) {
                const char *filter = t->filter != nullptr ? expr4source(t->filter) : nullptr;
                rows.push_back(tag_row{t4alias(t), expr4source(t->expr), filter != nullptr ? filter : "",
                                       filter != nullptr, t4unique(t) != 0, t4is_descending(t) != 0,
                                       static_cast<char>(t4type(t))});
            }
            check("d4tag_next");
        }
        py::list out;
        for (const tag_row &r : rows)
            out.append(py::make_tuple(r.name, r.expr, r.has_filter ? py::object(py::str(r.filter)) : py::object(py::none()),
                                      r.unique, r.descending, std::string(1, r.type)));
        return out;
    }

    // Record numbers in the order of tag `name`.
    std::vector<int32_t> tag_recnos(const std::string &name)
    {
        std::vector<int32_t> out;
        py::gil_scoped_release release;
        engine_lock lock(g_engine);
        TAG4 *t = tag(name);
        walk_tag(t, nullptr, 0, out);
        return out;
    }

    // From the table's current tag position on (after a seek or d4top), the
    // record numbers while the key's first len bytes equal `key` (len 0:
    // every key to the end).
    void walk_tag(TAG4 *t, const char *key, int16_t len, std::vector<int32_t> &out, bool from_top = true)
    {
        if (from_top) {
            d4tag_select(d, t);
            const int16_t rc = d4top(d);
            d4tag_select(d, nullptr);
            if (rc == ret4eof) {
                check("d4top");
                return;
            }
            check("d4top", rc != 0);
        }
        for (;;) {
            if (len > 0 && t->cmp(t4key(t), key, static_cast<uint16_t>(len)) != 0)
                break;
            out.push_back(t4recno(t));
            if (t4skip(t, 1) != 1)
                break;
        }
        check("t4skip");
    }

    // Positions the tag on the first key for `value`: 0 found, else not.
    // For a character tag the search text is `value` (prefix or, padded by
    // the caller, whole key); numeric and date tags take a double.
    int16_t seek_on(TAG4 *t, const py::object &value)
    {
        d4tag_select(d, t);
        int16_t rc;
        if (py::isinstance<py::bytes>(value)) {
            std::string s = value.cast<std::string>();
            rc = d4seek(d, s.c_str());
        } else {
            rc = d4seek_double(d, value.cast<double>());
        }
        d4tag_select(d, nullptr);
        check("d4seek", rc < 0);
        return rc;
    }

    // The record number whose key equals `value` exactly, or 0.
    int32_t seek_locked(const std::string &name, const py::object &value)
    {
        TAG4 *t = tag(name);
        if (py::isinstance<py::bytes>(value)) {
            std::string s = value.cast<std::string>();
            if (s.size() > static_cast<size_t>(t->header.key_len))
                return 0;
            s.resize(static_cast<size_t>(t->header.key_len), ' ');
            if (memchr(s.data(), '\0', s.size()) != nullptr)
                return 0;
        }
        if (seek_on(t, value) != 0)
            return 0;
        // The engine's seek on a character tag may stop at a key that only
        // begins with the text; the whole key must be equal.
        if (py::isinstance<py::bytes>(value)) {
            std::string s = value.cast<std::string>();
            s.resize(static_cast<size_t>(t->header.key_len), ' ');
            if (t->cmp(t4key(t), s.data(), static_cast<uint16_t>(s.size())) != 0)
                return 0;
        }
        return d4recno(d);
    }

    // The record whose key equals `value` exactly, as (recno, deleted,
    // values), or None.
    py::object seek_row(const std::string &name, const py::object &value)
    {
        std::vector<char> bytes;
        std::vector<record_copy> recs;
        {
            engine_lock lock(g_engine);
            if (seek_locked(name, value) == 0)
                return py::none();
            copy_current(bytes, recs);
        }
        return rows(bytes, recs)[0];
    }

    // The record numbers of every key that begins with `value` (character
    // tags) or equals it (numeric and date tags), in tag order.
    std::vector<int32_t> seek_recnos(const std::string &name, const py::object &value)
    {
        engine_lock lock(g_engine);
        TAG4 *t = tag(name);
        std::vector<int32_t> out;
        if (seek_on(t, value) != 0)
            return out;
        std::string key;
        if (py::isinstance<py::bytes>(value))
            key = value.cast<std::string>();
        else
            key.assign(t4key(t), static_cast<size_t>(t->header.key_len));
        if (key.empty()) {
            walk_tag(t, nullptr, 0, out, false);
            return out;
        }
        walk_tag(t, key.data(), static_cast<int16_t>(key.size()), out, false);
        return out;
    }

    // The record numbers for which the logical expression is true, in record
    // order or in the order of tag `tag_name` (empty: record order).
    std::vector<int32_t> where_recnos(const std::string &source, const std::string &tag_name)
    {
        std::vector<int32_t> order;
        if (!tag_name.empty())
            order = tag_recnos(tag_name);
        std::vector<int32_t> out;
        py::gil_scoped_release release;
        engine_lock lock(g_engine);
        EXPR4 *e = expr4parse(data(), source.c_str());
        check("expr4parse", e == nullptr);
        struct freer {
            EXPR4 *e;
            ~freer() { expr4free(e); }
        } guard{e};
        if (expr4type(e) != r4log)
            throw engine_error{err4result, "Unexpected Result: the expression is not logical: " + source};
        const int32_t n = tag_name.empty() ? d4reccount(d) : static_cast<int32_t>(order.size());
        check("d4reccount", n < 0);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t rec = tag_name.empty() ? i + 1 : order[static_cast<size_t>(i)];
            if (d4go(d, rec) != 0)
                check("d4go", true);
            const int16_t v = expr4true(e);
            if (v < 0)
                check("expr4true", true);
            if (v > 0)
                out.push_back(rec);
        }
        return out;
    }

    // Assigns the fields of the buffer: {field index: bytes or None}.
    void assign(const py::dict &values)
    {
        for (auto item : values) {
            const size_t j = item.first.cast<size_t>();
            if (j >= fields.size())
                throw std::out_of_range("field index");
            FIELD4 *f = fields[j].field;
            if (item.second.is_none()) {
                if (fields[j].memo)
                    f4memo_assign_n(f, "", 0);
                else
                    f4blank(f);
            } else {
                std::string s = item.second.cast<std::string>();
                if (fields[j].memo)
                    f4memo_assign_n(f, s.data(), static_cast<uint32_t>(s.size()));
                else
                    f4assign_n(f, s.data(), static_cast<uint16_t>(s.size() < 65535 ? s.size() : 65535));
            }
            check("f4assign");
        }
    }

    // A unique tag refused the pending record: the change is given up (the
    // buffer no longer offers it for writing) and reported.
    [[noreturn]] void give_up_refused(const char *what)
    {
        std::string text = g_message.empty() ? std::string("Unique Key Error") : g_message;
        g_message.clear();
        d4changed(d, 0);
        e4set(g_vesk, 0);
        throw engine_error{err4unique, text + "\n" + what};
    }

    // Appends a record with `values` (the other fields blank): its number.
    int32_t append(const py::dict &values)
    {
        engine_lock lock(g_engine);
        data();
        int16_t rc = d4append_start(d, 0);
        check("d4append_start", rc != 0);
        d4blank(d);
        try {
            assign(values);
        } catch (...) {
            d4go_eof(d);
            e4set(g_vesk, 0);
            throw;
        }
        rc = d4append(d);
        if (rc == ret4unique || d->unique_refused)
            give_up_refused("the record was not appended");
        check("d4append", rc != 0);
        return d4recno(d);
    }

    void update(int32_t rec, const py::dict &values)
    {
        engine_lock lock(g_engine);
        data();
        check("d4go", d4go(d, rec) != 0);
        assign(values);
        const int16_t rc = d4update_record(d, 1);
        if (rc == ret4unique || d->unique_refused)
            give_up_refused("the record was not changed");
        check("d4update_record", rc != 0);
    }

    void set_deleted(int32_t rec, bool deleted)
    {
        engine_lock lock(g_engine);
        data();
        check("d4go", d4go(d, rec) != 0);
        if (deleted)
            d4delete(d);
        else
            d4recall(d);
        check("d4update_record", d4update_record(d, 1) != 0);
    }

    void flush()
    {
        engine_lock lock(g_engine);
        check("d4flush", d4flush(data()) != 0);
    }

    void pack()
    {
        py::gil_scoped_release release;
        engine_lock lock(g_engine);
        check("d4pack", d4pack(data()) != 0);
    }

    void reindex()
    {
        py::gil_scoped_release release;
        engine_lock lock(g_engine);
        check("d4reindex", d4reindex(data()) != 0);
    }

    void check_indexes()
    {
        py::gil_scoped_release release;
        engine_lock lock(g_engine);
        check("d4check", d4check(data()) != 0);
    }

    std::string alias()
    {
        return d4alias(data());
    }
};

int16_t flag(bool on)
{
    return on ? 1 : 0;
}

// At the interpreter's exit: every table still open is closed, so that what
// the block cache holds of it reaches the files.
void close_everything()
{
    engine_lock lock(g_engine);
    for (Table *t : g_tables)
        if (t->d != nullptr) {
            d4close(t->d);
            t->d = nullptr;
        }
    d4close_all(g_vesk);
    d4opt_suspend(g_vesk);
    e4set(g_vesk, 0);
    g_message.clear();
}

std::unique_ptr<Table> finish_open(DATA4 *d, const std::string &encoding, py::object table, bool decimals,
                                   bool read_only)
{
    auto t = std::make_unique<Table>();
    t->d = d;
    t->read_only = read_only;
    t->describe();
    t->set_decoder(encoding, std::move(table), decimals);
    return t;
}

std::unique_ptr<Table> open_table(const std::string &path, bool read_only, const std::string &encoding,
                                  py::object table, bool decimals, bool unique_errors, bool durable)
{
    DATA4 *d;
    {
        engine_lock lock(g_engine);
        const int16_t was = g_vesk->read_only;
        const int16_t was_unique = g_vesk->default_unique_error;
        g_vesk->read_only = flag(read_only);
        // What a unique tag of this table does with a key it holds already.
        g_vesk->default_unique_error = unique_errors ? err4unique : ret4unique_continue;
        d = d4open(g_vesk, path.c_str());
        g_vesk->read_only = was;
        g_vesk->default_unique_error = was_unique;
        if (d != nullptr && g_vesk->error_code < 0) {
            // Opened, but with a failure (of its index, say): reported, and
            // the table is not left open behind the exception.
            const int16_t code = g_vesk->error_code;
            e4set(g_vesk, 0);
            d4close(d);
            e4set(g_vesk, code);
        }
        check("d4open", d == nullptr);
        // Durable: every write goes through to the files (and is committed)
        // before the call returns, instead of waiting in the block cache.
        if (durable && d4optimize_write(d, 0) != 0) {
            e4set(g_vesk, 0);
            d4close(d);
            throw engine_error{err4opt, "Optimization Error: write buffering cannot be turned off\n" + path};
        }
    }
    return finish_open(d, encoding, std::move(table), decimals, read_only);
}

// fields: [(name, type, len, dec)]; tags: [(name, expr, filter or None,
// unique code, descending)].
void create_table(const std::string &path, const std::vector<std::tuple<std::string, std::string, int, int>> &fields,
                  const std::vector<std::tuple<std::string, std::string, py::object, int, bool>> &tags)
{
    std::vector<FIELD4INFO> fi;
    for (const auto &[name, type, len, dec] : fields)
        fi.push_back(FIELD4INFO{name.c_str(), type.empty() ? '\0' : type[0], static_cast<uint16_t>(len),
                                static_cast<uint16_t>(dec)});
    fi.push_back(FIELD4INFO{nullptr, 0, 0, 0});
    std::vector<std::string> filters;
    filters.reserve(tags.size());
    std::vector<TAG4INFO> ti;
    for (const auto &[name, expr, filter, unique, descending] : tags) {
        filters.push_back(filter.is_none() ? std::string() : filter.cast<std::string>());
        ti.push_back(TAG4INFO{name.c_str(), expr.c_str(), filter.is_none() ? nullptr : filters.back().c_str(),
                              static_cast<int16_t>(unique), static_cast<uint16_t>(descending ? ret4descending : 0)});
    }
    ti.push_back(TAG4INFO{nullptr, nullptr, nullptr, 0, 0});
    engine_lock lock(g_engine);
    const int16_t was = g_vesk->safety;
    g_vesk->safety = 0;  // an existing table of that name is replaced
    DATA4 *d = d4create(g_vesk, path.c_str(), fi.data(), tags.empty() ? nullptr : ti.data());
    g_vesk->safety = was;
    check("d4create", d == nullptr);
    check("d4close", d4close(d) != 0);
}

// -------------------------------------------------------------- relations --

class Relation {
public:
    RELATE4 *root = nullptr;
    std::vector<Table *> tables;  // master first, then the slaves as given
    py::list keep;                // the Table objects, kept alive
    bool started = false;
    bool done = false;
    std::optional<engine_error> pending;  // raised by the next call

    ~Relation()
    {
        free_();
    }

    void free_()
    {
        if (root != nullptr) {
            engine_lock lock(g_engine);
            relate4free(root, 0);
            root = nullptr;
            e4set(g_vesk, 0);
            g_message.clear();
        }
    }

    // slaves: [(table, master expression, tag or None, type code, missing
    // action, index of its master in the tables so far)].
    TAG4 *order = nullptr;        // the master's walk: this tag, or record order

    Relation(py::object master, py::list slaves, py::object query, py::object sort, py::object order_tag)
    {
        Table *m = master.cast<Table *>();
        keep.append(master);
        tables.push_back(m);
        engine_lock lock(g_engine);
        root = relate4init(m->data());
        check("relate4init", root == nullptr);
        try {
            build(m, slaves, query, sort, order_tag);
        } catch (...) {
            relate4free(root, 0);
            root = nullptr;
            e4set(g_vesk, 0);
            throw;
        }
    }

    void build(Table *m, py::list slaves, py::object query, py::object sort, py::object order_tag)
    {
        if (!order_tag.is_none())
            order = m->tag(order_tag.cast<std::string>());
        std::vector<RELATE4 *> nodes{root};
        for (auto item : slaves) {
            py::tuple s = item.cast<py::tuple>();
            py::object slave_obj = s[0];
            Table *slave = slave_obj.cast<Table *>();
            const std::string expr = s[1].cast<std::string>();
            TAG4 *tag = nullptr;
            if (!s[2].is_none())
                tag = slave->tag(s[2].cast<std::string>());
            const size_t parent = s[5].cast<size_t>();
            if (parent >= nodes.size())
                throw std::out_of_range("the master of a slave must come before it");
            RELATE4 *r = relate4create_slave(nodes[parent], slave->data(), expr.c_str(), tag);
            check("relate4create_slave", r == nullptr);
            relate4type(r, s[3].cast<int16_t>());
            relate4error_action(r, s[4].cast<int16_t>());
            nodes.push_back(r);
            tables.push_back(slave);
            keep.append(slave_obj);
        }
        if (!query.is_none())
            check("relate4query_set", relate4query_set(root, query.cast<std::string>().c_str()) != 0);
        if (!sort.is_none())
            check("relate4sort_set", relate4sort_set(root, sort.cast<std::string>().c_str()) != 0);
    }

    // Up to n further combinations: tuples of (recno, values) or None per table.
    py::list next(int32_t n)
    {
        py::list out;
        if (pending) {
            engine_error e = *pending;
            pending.reset();
            throw e;
        }
        if (done || n <= 0)
            return out;
        struct combo {
            std::vector<char> bytes;
            std::vector<record_copy> recs;
            std::vector<bool> present;
        };
        std::vector<combo> got;
        {
            py::gil_scoped_release release;
            engine_lock lock(g_engine);
            if (root == nullptr)
                throw engine_error{err4parameter, "Unexpected Parameter: the relation is closed"};
            for (int32_t i = 0; i < n; ++i) try {
                // The walk starts in the order selected for the master.
                if (!started)
                    d4tag_select(tables[0]->d, order);
                const int16_t rc = started ? relate4skip(root, 1) : relate4top(root);
                started = true;
                if (rc == ret4eof || rc == ret4terminate) {
                    check("relate4skip");
                    done = true;
                    break;
                }
                check("relate4skip", rc != 0);
                combo c;
                for (Table *t : tables) {
                    DATA4 *d = t->d;
                    const int32_t rec = d4recno(d);
                    const bool here = !d4eof(d) && rec >= 1 && rec <= d4reccount(d);
                    c.present.push_back(here);
                    if (here)
                        t->copy_current(c.bytes, c.recs);
                    else
                        c.recs.push_back(record_copy{0, 0, {}});
                }
                got.push_back(std::move(c));
            } catch (const engine_error &e) {
                // The combinations before the failure are delivered first.
                done = true;
                if (got.empty())
                    throw;
                pending = e;
                break;
            }
        }
        for (const combo &c : got) {
            py::tuple row(tables.size());
            for (size_t k = 0; k < tables.size(); ++k) {
                if (!c.present[k]) {
                    row[k] = py::none();
                    continue;
                }
                const record_copy &rc = c.recs[k];
                const char *rec = c.bytes.data() + rc.at;
                py::tuple values = py::reinterpret_steal<py::tuple>(tables[k]->values(rec, rc));
                row[k] = py::make_tuple(rc.recno, rec[0] == '*', values);
            }
            out.append(row);
        }
        return out;
    }
};

}  // namespace

PYBIND11_MODULE(_engine, m)
{
    m.doc() = "The engine's tables, indexes and relations (used by the quenta5 package).";
    PyDateTime_IMPORT;
    decimal_type = py::object(py::module_::import("decimal").attr("Decimal")).release().ptr();

    g_vesk = new VESK4;
    d4init(g_vesk);
    e4hook_message(collect_message);
    // The block cache, with room for the working set of large tables and
    // their indexes. Writes are buffered in it: they reach the files when a
    // table is flushed or closed (and when blocks are evicted).
    g_vesk->mem_start_max = 64u * 1024u * 1024u;
    d4opt_start(g_vesk);
    e4set(g_vesk, 0);
    g_message.clear();

    py::module_::import("atexit").attr("register")(py::cpp_function(&close_everything));

    py::object make_error = py::module_::import("quenta5.errors").attr("_from_engine");
    static py::object *error_factory = new py::object(make_error);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const engine_error &e) {
            py::object exc = (*error_factory)(e.code, e.text);
            PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc.ptr())), exc.ptr());
        }
    });

    m.attr("relate_exact") = relate4exact;
    m.attr("relate_scan") = relate4scan;
    m.attr("relate_approx") = relate4approx;
    m.attr("relate_blank") = relate4blank;
    m.attr("relate_skip") = relate4skip_rec;
    m.attr("relate_terminate") = relate4terminate;
    m.attr("unique_error") = err4unique;
    m.attr("unique_keep") = ret4unique_continue;

    m.def("open", &open_table, py::arg("path"), py::arg("read_only"), py::arg("encoding"), py::arg("table"),
          py::arg("decimals"), py::arg("unique_errors"), py::arg("durable"));
    m.def("create", &create_table, py::arg("path"), py::arg("fields"), py::arg("tags"));
    m.def("day_number", [](const std::string &text) {
        if (text.size() != 8)
            throw std::invalid_argument("a date is 8 digits, CCYYMMDD");
        return date4long(text.c_str());
    }, py::arg("text"), "The day number of a CCYYMMDD date (as the engine counts days).");
    m.def("message", &e4text, py::arg("code"), "The engine's fixed message text of an error code.");

    py::class_<Table>(m, "Table")
        .def("close", &Table::close)
        .def("reccount", &Table::reccount)
        .def("fields", &Table::field_info)
        .def("tags", &Table::tag_info)
        .def("read_range", &Table::read_range)
        .def("read_recnos", &Table::read_recnos)
        .def("to_tuples", &Table::to_tuples)
        .def("columns", &Table::columns)
        .def("tag_recnos", &Table::tag_recnos)
        .def("seek", &Table::seek_row)
        .def("seek_recnos", &Table::seek_recnos)
        .def("where_recnos", &Table::where_recnos)
        .def("append", &Table::append)
        .def("update", &Table::update)
        .def("set_deleted", &Table::set_deleted)
        .def("flush", &Table::flush)
        .def("pack", &Table::pack)
        .def("reindex", &Table::reindex)
        .def("check", &Table::check_indexes)
        .def("alias", &Table::alias)
        .def_property_readonly("is_open", [](const Table &t) { return t.d != nullptr; });

    py::class_<Relation>(m, "Relation")
        .def(py::init<py::object, py::list, py::object, py::object, py::object>())
        .def("next", &Relation::next)
        .def("close", &Relation::free_);
}
