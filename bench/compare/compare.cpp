// Runs the same workloads on Quenta5 and on SQLite, on the same generated
// data, and prints both times, their ratio and each engine's peak memory.
//
//   compare [--records N] [--cache-mb MB|default] [--block BYTES] [--dir DIR] [--only 1,2,...] [--runs N]
//
// Both engines get the same memory budget for cached pages (default 64 MB):
// Quenta5's block cache (mem_start_max) and SQLite's page cache (cache_size);
// --cache-mb default leaves each engine its own default budget. Quenta5 uses
// its default block size (mem_size_block: the cache's block and the index
// files' block size) unless --block gives another, e.g. 2048 as an
// application sizing the engine for tables of a million records might.
//
// Workloads (N records of a 20-character name, a 10.2 amount, a date, a
// logical and a 6-digit quantity):
//   W1 append every record, no index      W4 full walk in name order, every field read
//   W2 the same with three indexes        W5 build the three indexes over the table
//   W3 N random exact seeks by name       W6 delete every tenth record and pack
//   W7 a relation walked completely: a master of N/10 records in name order,
//      each with its records of a scan slave of 3N/10 records (found through
//      the slave's key tag), against SQLite's LEFT JOIN ... ORDER BY through
//      its indexes; the tables are built and opened before the clock starts,
//      and the walk runs three times (the first walk and the best reported)
//   W8 a query selecting about 1 % of a table of N records (NAME, AMOUNT, QTY;
//      tags AMOUNT and QTY), walked through a relation with the optimizer and
//      with it switched off (bitmap_disable), against SQLite's SELECT with its
//      indexes: Q1 a range of one tag (AMOUNT >= 0 .AND. AMOUNT < 10000), Q2
//      two tags (AMOUNT >= 0 .AND. AMOUNT < 100000 .AND. QTY < 100000); the
//      table is built and opened before the clock starts, and each walk's
//      best time of three counts; records read are those d4go read from
//      the table
// --only runs the listed workloads (and those they build on) and reports them.
// Each workload runs in a child process of its own for each engine, so that
// peak memory is reported per workload.
// --runs repeats both engines' children in turn and reports the median of
// each time (the machine's noise is larger than many changes). W1 and W4 are
// also given as record bytes a second next to a memcpy of the same bytes and
// a plain write() of a file of that size.
// Quenta5 runs with the block cache started and write buffering on, flushed
// and closed at the end of each workload; SQLite uses prepared statements and
// one transaction per workload. Each engine runs in its own child process so
// that its peak resident memory can be told apart.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "d4all.h"

namespace {

struct Row {
    char name[21];
    double amount;
    char born[9];
    bool active;
    int32_t qty;
};

std::vector<Row> make_rows(int32_t n)
{
    std::mt19937_64 rng(20261220);
    std::vector<Row> rows(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        Row &r = rows[size_t(i)];
        // Unique names in random order: a random prefix and the row number.
        snprintf(r.name, sizeof r.name, "%c%c%c%c-%015d", 'A' + int(rng() % 26), 'a' + int(rng() % 26),
                 'a' + int(rng() % 26), 'a' + int(rng() % 26), i);
        r.amount = double(int64_t(rng() % 100000000) - 50000000) / 100.0;
        int year = 1950 + int(rng() % 70), month = 1 + int(rng() % 12), day = 1 + int(rng() % 28);
        snprintf(r.born, sizeof r.born, "%04d%02d%02d", year, month, day);
        r.active = rng() % 2 == 0;
        r.qty = int32_t(rng() % 1000000);
    }
    return rows;
}

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ------------------------------------------------------------------ Quenta5

const FIELD4INFO q5_fields[] = {
    {"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8, 0},
    {"ACTIVE", 'L', 1, 0}, {"QTY", 'N', 6, 0}, {nullptr, 0, 0, 0},
};
const TAG4INFO q5_tags[] = {
    {"NAME", "NAME", nullptr, 0, 0}, {"AMOUNT", "AMOUNT", nullptr, 0, 0},
    {"BORN", "BORN", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0},
};

uint32_t cache_bytes = 64u << 20;  // 0: each engine's default budget
uint16_t block_bytes = 0;          // 0: the engine's default block size

struct Q5 {
    VESK4 vesk;
    std::string dir;
    Q5(const std::string &d) : dir(d)
    {
        d4init(&vesk);
        vesk.safety = 0;
        vesk.optimize = 1;
        vesk.optimize_write = 1;
        // A cache sized as an application would size it for its tables (the
        // default start is under 1 MB): 64 MB, as much as SQLite may use here.
        if (cache_bytes != 0)
            vesk.mem_start_max = cache_bytes;
        if (block_bytes != 0)
            vesk.mem_size_block = block_bytes;
        d4opt_start(&vesk);
    }
    ~Q5()
    {
        d4close_all(&vesk);
        d4init_undo(&vesk);
    }
    std::string path(const char *name) const { return dir + "/" + name; }
};

bool q5_fail(Q5 &q, const char *what)
{
    fprintf(stderr, "quenta5: %s failed (error %d)\n", what, q.vesk.error_code);
    return false;
}

bool q5_append(Q5 &q, const std::vector<Row> &rows, bool with_tags, const char *name)
{
    DATA4 *d4 = d4create(&q.vesk, q.path(name).c_str(), q5_fields, with_tags ? q5_tags : nullptr);
    if (d4 == nullptr)
        return q5_fail(q, "create");
    d4optimize(d4, 1);
    d4optimize_write(d4, 1);
    FIELD4 *f_name = d4field_j(d4, 1), *f_amount = d4field_j(d4, 2), *f_born = d4field_j(d4, 3);
    FIELD4 *f_active = d4field_j(d4, 4), *f_qty = d4field_j(d4, 5);
    for (const Row &r : rows) {
        d4append_start(d4, 0);
        f4assign(f_name, r.name);
        f4assign_double(f_amount, r.amount);
        f4assign(f_born, r.born);
        f4assign_char(f_active, r.active ? 'T' : 'F');
        f4assign_long(f_qty, r.qty);
        if (d4append(d4) != 0)
            return q5_fail(q, "append");
    }
    return d4close(d4) == 0 || q5_fail(q, "close");
}

DATA4 *q5_open(Q5 &q, const char *name)
{
    DATA4 *d4 = d4open(&q.vesk, q.path(name).c_str());
    if (d4 != nullptr) {
        d4optimize(d4, 1);
        d4optimize_write(d4, 1);
    }
    return d4;
}

bool q5_seek(Q5 &q, const std::vector<Row> &rows, const std::vector<int32_t> &order)
{
    DATA4 *d4 = q5_open(q, "w2.dbf");
    if (d4 == nullptr)
        return q5_fail(q, "open");
    d4tag_select(d4, d4tag(d4, "NAME"));
    for (int32_t i : order)
        if (d4seek(d4, rows[size_t(i)].name) != 0)
            return q5_fail(q, "seek");
    return d4close(d4) == 0;
}

bool q5_walk(Q5 &q, double *checksum)
{
    DATA4 *d4 = q5_open(q, "w2.dbf");
    if (d4 == nullptr)
        return q5_fail(q, "open");
    d4tag_select(d4, d4tag(d4, "NAME"));
    FIELD4 *f_name = d4field_j(d4, 1), *f_amount = d4field_j(d4, 2), *f_born = d4field_j(d4, 3);
    FIELD4 *f_active = d4field_j(d4, 4), *f_qty = d4field_j(d4, 5);
    double sum = 0;
    for (int16_t rc = d4top(d4); rc == 0; rc = d4skip(d4, 1)) {
        sum += f4double(f_amount) + double(f4long(f_born)) + f4true(f_active) + double(f4long(f_qty));
        sum += double(static_cast<unsigned char>(f4ptr(f_name)[0]));
    }
    *checksum = sum;
    return d4close(d4) == 0;
}

bool q5_reindex(Q5 &q)
{
    DATA4 *d4 = q5_open(q, "w1.dbf");
    if (d4 == nullptr)
        return q5_fail(q, "open");
    if (i4create(d4, nullptr, q5_tags) == nullptr)
        return q5_fail(q, "index creation");
    return d4close(d4) == 0;
}

bool q5_pack(Q5 &q)
{
    DATA4 *d4 = q5_open(q, "w2.dbf");
    if (d4 == nullptr)
        return q5_fail(q, "open");
    for (int32_t rec = 10; rec <= d4reccount(d4); rec += 10) {
        d4go(d4, rec);
        d4delete(d4);
    }
    if (d4pack(d4) != 0)
        return q5_fail(q, "pack");
    return d4close(d4) == 0;
}

// W7: a master (KEY, NAME; tag NAME) and a detail table (MKEY, VAL; tag
// MKEY) of three records per master record on average, some masters with
// none; the walk reads the master's name and the detail's value.
struct Link {
    int32_t masters = 0, details = 0;
    std::vector<int32_t> detail_key;  // the master KEY of each detail record
};

Link make_link(int32_t n)
{
    Link l;
    l.masters = n / 10 > 0 ? n / 10 : 1;
    l.details = 3 * l.masters;
    std::mt19937 rng(42);
    l.detail_key.resize(size_t(l.details));
    for (int32_t &k : l.detail_key)
        k = int32_t(rng() % uint32_t(l.masters));
    return l;
}

const FIELD4INFO q5_master_fields[] = {{"KEY", 'N', 7, 0}, {"NAME", 'C', 20, 0}, {nullptr, 0, 0, 0}};
const TAG4INFO q5_master_tags[] = {{"NAME", "NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
const FIELD4INFO q5_detail_fields[] = {{"MKEY", 'N', 7, 0}, {"VAL", 'N', 10, 2}, {nullptr, 0, 0, 0}};
const TAG4INFO q5_detail_tags[] = {{"MKEY", "MKEY", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};

bool q5_link_build(Q5 &q, const std::vector<Row> &rows, const Link &l)
{
    DATA4 *m = d4create(&q.vesk, q.path("w7m.dbf").c_str(), q5_master_fields, q5_master_tags);
    DATA4 *d = d4create(&q.vesk, q.path("w7d.dbf").c_str(), q5_detail_fields, q5_detail_tags);
    if (m == nullptr || d == nullptr)
        return q5_fail(q, "W7 create");
    FIELD4 *key = d4field(m, "KEY"), *name = d4field(m, "NAME");
    for (int32_t i = 0; i < l.masters; ++i) {
        d4append_start(m, 0);
        f4assign_long(key, i);
        f4assign(name, rows[size_t(i)].name);
        if (d4append(m) != 0)
            return q5_fail(q, "W7 append");
    }
    FIELD4 *mkey = d4field(d, "MKEY"), *val = d4field(d, "VAL");
    for (int32_t i = 0; i < l.details; ++i) {
        d4append_start(d, 0);
        f4assign_long(mkey, l.detail_key[size_t(i)]);
        f4assign_double(val, double(i % 10000) / 100.0);
        if (d4append(d) != 0)
            return q5_fail(q, "W7 append");
    }
    return d4close(m) == 0 && d4close(d) == 0;
}

bool q5_link_walk(Q5 &q, DATA4 *m, DATA4 *d, int64_t *combinations, double *checksum)
{
    d4tag_select(m, d4tag(m, "NAME"));
    RELATE4 *root = relate4init(m);
    RELATE4 *slave = relate4create_slave(root, d, "KEY", d4tag(d, "MKEY"));
    if (root == nullptr || slave == nullptr)
        return q5_fail(q, "W7 relation");
    relate4type(slave, relate4scan);
    FIELD4 *name = d4field(m, "NAME"), *val = d4field(d, "VAL");
    int64_t n = 0;
    double sum = 0;
    int16_t rc = relate4top(root);
    for (; rc == 0; rc = relate4skip(root, 1)) {
        sum += double(f4ptr(name)[0]) + f4double(val);
        ++n;
    }
    relate4free(root, 0);
    *combinations = n;
    *checksum += sum;
    return rc == 3;
}

// W8: the queries, in both engines' words.
const char *const q5_queries[2] = {"AMOUNT >= 0 .AND. AMOUNT < 10000",
                                   "AMOUNT >= 0 .AND. AMOUNT < 100000 .AND. QTY < 100000"};
const char *const lite_queries[2] = {
    "SELECT name, amount FROM t WHERE amount >= 0 AND amount < 10000",
    "SELECT name, amount FROM t WHERE amount >= 0 AND amount < 100000 AND qty < 100000"};

const FIELD4INFO q5_query_fields[] = {
    {"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 10, 2}, {"QTY", 'N', 6, 0}, {nullptr, 0, 0, 0}};
const TAG4INFO q5_query_tags[] = {
    {"AMOUNT", "AMOUNT", nullptr, 0, 0}, {"QTY", "QTY", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};

bool q5_query_build(Q5 &q, const std::vector<Row> &rows)
{
    DATA4 *d4 = d4create(&q.vesk, q.path("w8.dbf").c_str(), q5_query_fields, q5_query_tags);
    if (d4 == nullptr)
        return q5_fail(q, "W8 create");
    FIELD4 *name = d4field(d4, "NAME"), *amount = d4field(d4, "AMOUNT"), *qty = d4field(d4, "QTY");
    for (const Row &r : rows) {
        d4append_start(d4, 0);
        f4assign(name, r.name);
        f4assign_double(amount, r.amount);
        f4assign_long(qty, r.qty);
        if (d4append(d4) != 0)
            return q5_fail(q, "W8 append");
    }
    return d4close(d4) == 0;
}

// One walk of the query over the open table: rows delivered and records read
// from the table.
bool q5_query_walk(Q5 &q, DATA4 *d4, int which, bool optimized, int64_t *delivered, int64_t *read, double *checksum)
{
    q.vesk.bitmap_disable = optimized ? 0 : 1;
    RELATE4 *root = relate4init(d4);
    if (root == nullptr || relate4query_set(root, q5_queries[which]) != 0)
        return q5_fail(q, "W8 relation");
    FIELD4 *name = d4field(d4, "NAME"), *amount = d4field(d4, "AMOUNT");
    const uint32_t before = d4->records_read;
    int64_t n = 0;
    double sum = 0;
    int16_t rc = relate4top(root);
    for (; rc == 0; rc = relate4skip(root, 1)) {
        sum += double(f4ptr(name)[0]) + f4double(amount);
        ++n;
    }
    *read = int64_t(d4->records_read - before);
    relate4free(root, 0);
    q.vesk.bitmap_disable = 0;
    *delivered = n;
    *checksum += sum;
    return rc == 3;
}

// ------------------------------------------------------------------- SQLite

struct Lite {
    sqlite3 *db = nullptr;
    explicit Lite(const std::string &path)
    {
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
            db = nullptr;
            return;
        }
        // The same memory budget as Quenta5's block cache.
        if (cache_bytes != 0) {
            std::string pragma = "PRAGMA cache_size = -" + std::to_string(cache_bytes >> 10);
            exec(pragma.c_str());
        }
    }
    ~Lite() { sqlite3_close(db); }
    bool exec(const char *sql)
    {
        char *err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            fprintf(stderr, "sqlite: %s: %s\n", sql, err ? err : "?");
            sqlite3_free(err);
            return false;
        }
        return true;
    }
};

bool lite_append(const std::string &path, const std::vector<Row> &rows, bool with_index)
{
    remove(path.c_str());  // a new table each run
    Lite l(path);
    if (l.db == nullptr)
        return false;
    if (!l.exec("CREATE TABLE t(name TEXT, amount REAL, born TEXT, active INTEGER, qty INTEGER)"))
        return false;
    if (with_index && !(l.exec("CREATE INDEX t_name ON t(name)") && l.exec("CREATE INDEX t_amount ON t(amount)") &&
                        l.exec("CREATE INDEX t_born ON t(born)")))
        return false;
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(l.db, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &st, nullptr);
    l.exec("BEGIN");
    for (const Row &r : rows) {
        sqlite3_bind_text(st, 1, r.name, -1, SQLITE_STATIC);
        sqlite3_bind_double(st, 2, r.amount);
        sqlite3_bind_text(st, 3, r.born, 8, SQLITE_STATIC);
        sqlite3_bind_int(st, 4, r.active);
        sqlite3_bind_int(st, 5, r.qty);
        if (sqlite3_step(st) != SQLITE_DONE)
            return false;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return l.exec("COMMIT");
}

bool lite_seek(const std::string &path, const std::vector<Row> &rows, const std::vector<int32_t> &order)
{
    Lite l(path);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(l.db, "SELECT rowid, amount FROM t WHERE name = ?", -1, &st, nullptr);
    l.exec("BEGIN");
    for (int32_t i : order) {
        sqlite3_bind_text(st, 1, rows[size_t(i)].name, -1, SQLITE_STATIC);
        if (sqlite3_step(st) != SQLITE_ROW)
            return false;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return l.exec("COMMIT");
}

bool lite_walk(const std::string &path, double *checksum)
{
    Lite l(path);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(l.db, "SELECT name, amount, born, active, qty FROM t ORDER BY name", -1, &st, nullptr);
    l.exec("BEGIN");
    double sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        sum += sqlite3_column_double(st, 1) + double(date4long(reinterpret_cast<const char *>(sqlite3_column_text(st, 2))));
        sum += sqlite3_column_int(st, 3) + double(sqlite3_column_int(st, 4));
        sum += double(sqlite3_column_text(st, 0)[0]);
    }
    sqlite3_finalize(st);
    *checksum = sum;
    return l.exec("COMMIT");
}

bool lite_reindex(const std::string &path)
{
    Lite l(path);
    return l.exec("BEGIN") && l.exec("CREATE INDEX t_name ON t(name)") && l.exec("CREATE INDEX t_amount ON t(amount)") &&
           l.exec("CREATE INDEX t_born ON t(born)") && l.exec("COMMIT");
}

bool lite_pack(const std::string &path)
{
    Lite l(path);
    return l.exec("BEGIN") && l.exec("DELETE FROM t WHERE rowid % 10 = 0") && l.exec("COMMIT") && l.exec("VACUUM");
}

bool lite_link_build(const std::string &path, const std::vector<Row> &rows, const Link &l)
{
    remove(path.c_str());  // new tables each run
    Lite db(path);
    if (db.db == nullptr || !db.exec("CREATE TABLE m(key INTEGER, name TEXT)") ||
        !db.exec("CREATE TABLE s(mkey INTEGER, val REAL)") || !db.exec("BEGIN"))
        return false;
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db.db, "INSERT INTO m VALUES(?,?)", -1, &st, nullptr);
    for (int32_t i = 0; i < l.masters; ++i) {
        sqlite3_bind_int(st, 1, i);
        sqlite3_bind_text(st, 2, rows[size_t(i)].name, -1, SQLITE_STATIC);
        if (sqlite3_step(st) != SQLITE_DONE)
            return false;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db.db, "INSERT INTO s VALUES(?,?)", -1, &st, nullptr);
    for (int32_t i = 0; i < l.details; ++i) {
        sqlite3_bind_int(st, 1, l.detail_key[size_t(i)]);
        sqlite3_bind_double(st, 2, double(i % 10000) / 100.0);
        if (sqlite3_step(st) != SQLITE_DONE)
            return false;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return db.exec("CREATE INDEX m_name ON m(name)") && db.exec("CREATE INDEX s_mkey ON s(mkey)") &&
           db.exec("COMMIT");
}

bool lite_link_walk(Lite &db, int64_t *combinations, double *checksum)
{
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db.db,
                           "SELECT m.name, s.val FROM m LEFT JOIN s ON s.mkey = m.key ORDER BY m.name",
                           -1, &st, nullptr) != SQLITE_OK)
        return false;
    db.exec("BEGIN");
    int64_t n = 0;
    double sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        sum += double(sqlite3_column_text(st, 0)[0]) + sqlite3_column_double(st, 1);
        ++n;
    }
    sqlite3_finalize(st);
    *combinations = n;
    *checksum += sum;
    return db.exec("COMMIT");
}

bool lite_query_build(const std::string &path, const std::vector<Row> &rows)
{
    remove(path.c_str());
    Lite db(path);
    if (db.db == nullptr || !db.exec("CREATE TABLE t (name TEXT, amount REAL, qty INTEGER)") || !db.exec("BEGIN"))
        return false;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db.db, "INSERT INTO t VALUES (?, ?, ?)", -1, &st, nullptr) != SQLITE_OK)
        return false;
    for (const Row &r : rows) {
        sqlite3_bind_text(st, 1, r.name, -1, SQLITE_STATIC);
        sqlite3_bind_double(st, 2, r.amount);
        sqlite3_bind_int(st, 3, r.qty);
        if (sqlite3_step(st) != SQLITE_DONE)
            return false;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return db.exec("CREATE INDEX t_amount ON t(amount)") && db.exec("CREATE INDEX t_qty ON t(qty)") &&
           db.exec("COMMIT") && db.exec("ANALYZE");
}

bool lite_query_walk(Lite &db, int which, int64_t *delivered, double *checksum)
{
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db.db, lite_queries[which], -1, &st, nullptr) != SQLITE_OK)
        return false;
    db.exec("BEGIN");
    int64_t n = 0;
    double sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        sum += double(sqlite3_column_text(st, 0)[0]) + sqlite3_column_double(st, 1);
        ++n;
    }
    sqlite3_finalize(st);
    *delivered = n;
    *checksum += sum;
    return db.exec("COMMIT");
}

// ------------------------------------------------------------------ driver

constexpr int k_workloads = 7;

struct Result {
    double seconds[k_workloads];
    long peak_kb_of[k_workloads + 1];  // each workload's child's peak
    int64_t walked;  // W7: combinations delivered
    double first_walk;  // W7: the first of the three walks (seconds[6]: the best)
    long peak_kb;
    bool ok;
    // W8: Q1 and Q2, each optimized [0] and not [1] (SQLite: [0] only).
    double query_seconds[2][2];
    int64_t query_rows[2][2];
    int64_t query_read[2][2];
};

// Runs fn in a child process; the child writes its times through a pipe.
template <class Fn> Result in_child(Fn fn)
{
    Result result{};
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Result r{};
        r.ok = fn(r);
        ssize_t w = write(fds[1], &r, sizeof r);
        _exit(w == ssize_t(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    ssize_t got = read(fds[0], &result, sizeof result);
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (got != ssize_t(sizeof result) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result.ok = false;
    result.peak_kb = usage.ru_maxrss;
    return result;
}

// Runs fn once, timed; fn's result.
template <class F> bool timed(double *seconds, F fn)
{
    const auto t0 = Clock::now();
    const bool ok = fn();
    *seconds = seconds_since(t0);
    return ok;
}

// Runs fn three times: the first time (when asked) and the best.
template <class F> bool three_times(double *first, double *best, F fn)
{
    for (int run = 0; run < 3; ++run) {
        double secs = 0;
        if (!timed(&secs, fn))
            return false;
        if (run == 0 && first != nullptr)
            *first = secs;
        if (run == 0 || secs < *best)
            *best = secs;
    }
    return true;
}

// Takes workload w's results from the child that ran it alone.
void merge_workload(Result &all, const Result &part, int w)
{
    if (w < k_workloads)
        all.seconds[w] = part.seconds[w];
    if (w == 6) {
        all.walked = part.walked;
        all.first_walk = part.first_walk;
    }
    if (w == 7)
        for (int q = 0; q < 2; ++q)
            for (int o = 0; o < 2; ++o) {
                all.query_seconds[q][o] = part.query_seconds[q][o];
                all.query_rows[q][o] = part.query_rows[q][o];
                all.query_read[q][o] = part.query_read[q][o];
            }
    all.peak_kb_of[w] = part.peak_kb;
    all.peak_kb = std::max(all.peak_kb, part.peak_kb);
    all.ok = all.ok && part.ok;
}

// The median of each time over the runs (peak memory: the largest).
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

Result median_of(const std::vector<Result> &all)
{
    Result r = all.front();
    auto each = [&all](auto get) {
        std::vector<double> v;
        for (const Result &x : all)
            v.push_back(get(x));
        return median(v);
    };
    for (int w = 0; w < k_workloads; ++w)
        r.seconds[w] = each([w](const Result &x) { return x.seconds[w]; });
    r.first_walk = each([](const Result &x) { return x.first_walk; });
    for (int q = 0; q < 2; ++q)
        for (int o = 0; o < 2; ++o)
            r.query_seconds[q][o] = each([q, o](const Result &x) { return x.query_seconds[q][o]; });
    for (const Result &x : all) {
        r.peak_kb = std::max(r.peak_kb, x.peak_kb);
        for (int w = 0; w <= k_workloads; ++w)
            r.peak_kb_of[w] = std::max(r.peak_kb_of[w], x.peak_kb_of[w]);
        r.ok = r.ok && x.ok;
    }
    return r;
}

// The bytes of a record (the deletion flag and the five fields).
constexpr double k_record_bytes = 1 + 20 + 10 + 8 + 1 + 6;

// What the machine itself does with the records' bytes: copied in memory,
// and written to a file of the same size (best of three each).
struct Physical {
    double memcpy_seconds = 0;
    double write_seconds = 0;
};

Physical physical_reference(const std::string &dir, int32_t n, bool wanted)
{
    Physical p;
    if (!wanted)
        return p;
    const size_t bytes = static_cast<size_t>(double(n) * k_record_bytes);
    std::vector<char> from(bytes, 'x'), to(bytes);
    for (int run = 0; run < 3; ++run) {
        auto t0 = Clock::now();
        memcpy(to.data(), from.data(), bytes);
        const double secs = seconds_since(t0);
        if (run == 0 || secs < p.memcpy_seconds)
            p.memcpy_seconds = secs;
    }
    volatile char sink = to[bytes / 2];
    (void)sink;
    const std::string path = dir + "/physical.dat";
    for (int run = 0; run < 3; ++run) {
        auto t0 = Clock::now();
        const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        if (fd < 0)
            return p;
        size_t done = 0;
        while (done < bytes) {
            const ssize_t w = write(fd, from.data() + done, std::min<size_t>(bytes - done, 1 << 20));
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
        close(fd);
        const double secs = seconds_since(t0);
        if (run == 0 || secs < p.write_seconds)
            p.write_seconds = secs;
    }
    remove(path.c_str());
    return p;
}

}  // namespace

int main(int argc, char **argv)
{
    int32_t n = 1000000;
    int runs = 1;
    std::string dir;
    bool want[k_workloads + 1] = {};
    bool any = false;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--records") && i + 1 < argc)
            n = int32_t(atol(argv[++i]));
        else if (!strcmp(argv[i], "--cache-mb") && i + 1 < argc) {
            ++i;
            cache_bytes = !strcmp(argv[i], "default") ? 0 : uint32_t(atol(argv[i])) << 20;
        }
        else if (!strcmp(argv[i], "--block") && i + 1 < argc)
            block_bytes = uint16_t(atol(argv[++i]));
        else if (!strcmp(argv[i], "--dir") && i + 1 < argc)
            dir = argv[++i];
        else if (!strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = atoi(argv[++i]) < 1 ? 1 : atoi(argv[i]);
        else if (!strcmp(argv[i], "--only") && i + 1 < argc) {
            for (const char *p = argv[++i]; *p != '\0'; ++p) {
                if ((*p == 'W' || *p == 'w') && p[1] != '\0')
                    ++p;
                const int w = atoi(p);
                if (w >= 1 && w <= k_workloads + 1) {
                    want[w - 1] = true;
                    any = true;
                }
                while (p[1] != '\0' && p[1] != ',')
                    ++p;
                if (p[1] == ',')
                    ++p;
            }
        } else {
            fprintf(stderr, "usage: compare [--records N] [--cache-mb MB|default] [--block BYTES] [--dir DIR] "
                            "[--only 1,2,...] [--runs N]\n");
            return 2;
        }
    }
    if (!any)
        for (bool &w : want)
            w = true;
    // What each workload builds on: W5 rebuilds W1's table; W3, W4 and W6
    // use W2's.
    const bool run_w1 = want[0] || want[4];
    const bool run_w2 = want[1] || want[2] || want[3] || want[5];
    if (n < 10)
        n = 10;
    bool own_dir = dir.empty();
    if (own_dir) {
        char tmpl[] = "/tmp/q5compare.XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return 1;
        dir = tmpl;
    }
    std::vector<Row> rows = make_rows(n);
    const Link link = make_link(n);
    std::vector<int32_t> order(static_cast<size_t>(n));
    std::mt19937 rng(7);
    for (auto &i : order)
        i = int32_t(rng() % uint32_t(n));

    std::vector<Result> q5_runs, lite_runs;
    for (int run = 0; run < runs; ++run) {
        // Each workload in children of its own, so that each engine's peak
        // memory is known per workload; what one workload builds on (the
        // tables of W1 and W2) is in the files an earlier child left.
        Result q5_all{}, lite_all{};
        q5_all.ok = lite_all.ok = true;
        for (int only = 0; only <= k_workloads; ++only) {
            const bool needed = only == 0 ? run_w1 : only == 1 ? run_w2 : want[only];
            if (!needed)
                continue;
            Result q5 = in_child([&](Result &r) {
                double *t = r.seconds;
                Q5 q(dir);
                double sum = 0;
                switch (only) {
                case 0: return timed(&t[0], [&] { return q5_append(q, rows, false, "w1.dbf"); });
                case 1: return timed(&t[1], [&] { return q5_append(q, rows, true, "w2.dbf"); });
                case 2: return timed(&t[2], [&] { return q5_seek(q, rows, order); });
                case 3: return timed(&t[3], [&] { return q5_walk(q, &sum); });
                case 4: return timed(&t[4], [&] { return q5_reindex(q); });
                case 5: return timed(&t[5], [&] { return q5_pack(q); });
                case 6: {
                    // The tables are open before the clock starts.
                    if (!q5_link_build(q, rows, link)) return false;
                    DATA4 *m = d4open(&q.vesk, q.path("w7m.dbf").c_str());
                    DATA4 *d = d4open(&q.vesk, q.path("w7d.dbf").c_str());
                    if (m == nullptr || d == nullptr) return q5_fail(q, "W7 open");
                    if (!three_times(&r.first_walk, &t[6], [&] { return q5_link_walk(q, m, d, &r.walked, &sum); }))
                        return false;
                    return d4close(m) == 0 && d4close(d) == 0;
                }
                default: {
                    // The table is open before the clock starts.
                    if (!q5_query_build(q, rows)) return false;
                    DATA4 *d4 = q5_open(q, "w8.dbf");
                    if (d4 == nullptr) return q5_fail(q, "W8 open");
                    for (int which = 0; which < 2; ++which)
                        for (int off = 0; off < 2; ++off)
                            if (!three_times(nullptr, &r.query_seconds[which][off], [&] {
                                    return q5_query_walk(q, d4, which, off == 0, &r.query_rows[which][off],
                                                         &r.query_read[which][off], &sum);
                                }))
                                return false;
                    return d4close(d4) == 0;
                }
                }
            });
            Result lite = in_child([&](Result &r) {
                double *t = r.seconds;
                std::string p1 = dir + "/w1.sqlite", p2 = dir + "/w2.sqlite";
                double sum = 0;
                switch (only) {
                case 0: return timed(&t[0], [&] { return lite_append(p1, rows, false); });
                case 1: return timed(&t[1], [&] { return lite_append(p2, rows, true); });
                case 2: return timed(&t[2], [&] { return lite_seek(p2, rows, order); });
                case 3: return timed(&t[3], [&] { return lite_walk(p2, &sum); });
                case 4: return timed(&t[4], [&] { return lite_reindex(p1); });
                case 5: return timed(&t[5], [&] { return lite_pack(p2); });
                case 6: {
                    const std::string p3 = dir + "/w7.sqlite";
                    if (!lite_link_build(p3, rows, link)) return false;
                    Lite db(p3);
                    return three_times(&r.first_walk, &t[6], [&] { return lite_link_walk(db, &r.walked, &sum); });
                }
                default: {
                    const std::string p8 = dir + "/w8.sqlite";
                    if (!lite_query_build(p8, rows)) return false;
                    Lite db(p8);
                    for (int which = 0; which < 2; ++which)
                        if (!three_times(nullptr, &r.query_seconds[which][0],
                                         [&] { return lite_query_walk(db, which, &r.query_rows[which][0], &sum); }))
                            return false;
                    return true;
                }
                }
            });
            merge_workload(q5_all, q5, only);
            merge_workload(lite_all, lite, only);
        }
        q5_runs.push_back(q5_all);
        lite_runs.push_back(lite_all);
    }
    const Result q5 = median_of(q5_runs);
    const Result lite = median_of(lite_runs);
    const Physical phys = physical_reference(dir, n, want[0] || want[3]);
    if (own_dir) {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", dir.c_str());
    }

    static const char *names[k_workloads] = {"W1 append, no index",   "W2 append, three indexes",
                                             "W3 random exact seeks", "W4 walk in name order",
                                             "W5 build three indexes", "W6 delete 1/10 and pack",
                                             "W7 relation walk"};
    VESK4 defaults;
    d4init(&defaults);
    const unsigned block = block_bytes != 0 ? block_bytes : defaults.mem_size_block;
    d4init_undo(&defaults);
    std::string budget = cache_bytes != 0 ? std::to_string(cache_bytes >> 20) + " MB cache each"
                                          : "each engine's default cache";
    printf("%d records, %u-byte blocks, %s", n, block, budget.c_str());
    if (runs > 1)
        printf(", medians of %d interleaved runs", runs);
    printf("\n");
    printf("%-28s %12s %12s %10s %12s %12s\n", "workload", "quenta5 s", "sqlite s", "sqlite/q5", "q5 peak KiB",
           "sqlite KiB");
    for (int w = 0; w < k_workloads; ++w)
        if (want[w])
            printf("%-28s %12.3f %12.3f %10.2f %12ld %12ld\n", names[w], q5.seconds[w], lite.seconds[w],
                   q5.seconds[w] > 0 ? lite.seconds[w] / q5.seconds[w] : 0.0, q5.peak_kb_of[w], lite.peak_kb_of[w]);
    if (want[7])
        printf("%-28s %12s %12s %10s %12ld %12ld\n", "W8 query (below)", "", "", "", q5.peak_kb_of[7],
               lite.peak_kb_of[7]);
    printf("%-28s %12ld %12ld\n", "peak memory (KiB)", q5.peak_kb, lite.peak_kb);
    if (phys.memcpy_seconds > 0) {
        const double bytes = double(n) * k_record_bytes;
        auto mbs = [bytes](double secs) { return secs > 0 ? bytes / secs / 1e6 : 0.0; };
        printf("record bytes (MB/s)            quenta5       sqlite       memcpy  write()\n");
        if (want[0])
            printf("  W1 append                 %10.0f %12.0f %12.0f %8.0f\n", mbs(q5.seconds[0]),
                   mbs(lite.seconds[0]), mbs(phys.memcpy_seconds), mbs(phys.write_seconds));
        if (want[3])
            printf("  W4 walk in name order     %10.0f %12.0f %12.0f %8s\n", mbs(q5.seconds[3]),
                   mbs(lite.seconds[3]), mbs(phys.memcpy_seconds), "-");
    }
    if (want[6]) {
        printf("%-28s %12.3f %12.3f %10.2f\n", "W7 first walk", q5.first_walk, lite.first_walk,
               q5.first_walk > 0 ? lite.first_walk / q5.first_walk : 0.0);
        printf("W7: %d master records, %d detail records, %lld combinations (best of three walks, rows/s: quenta5 "
               "%.0f, sqlite %.0f)\n",
               link.masters, link.details, static_cast<long long>(q5.walked),
               q5.seconds[6] > 0 ? double(q5.walked) / q5.seconds[6] : 0.0,
               lite.seconds[6] > 0 ? double(lite.walked) / lite.seconds[6] : 0.0);
    }
    if (want[7]) {
        auto rate = [](int64_t rows_, double s) { return s > 0 ? double(rows_) / s : 0.0; };
        printf("W8 query over %d records     %10s %10s %12s %12s\n", n, "rows", "read", "seconds", "rows/s");
        for (int which = 0; which < 2; ++which) {
            const char *label = which == 0 ? "Q1 one tag" : "Q2 two tags";
            printf("  %-11s quenta5 optimizer %10lld %10lld %12.4f %12.0f\n", label,
                   static_cast<long long>(q5.query_rows[which][0]), static_cast<long long>(q5.query_read[which][0]),
                   q5.query_seconds[which][0], rate(q5.query_rows[which][0], q5.query_seconds[which][0]));
            printf("  %-11s quenta5 switched off %7lld %10lld %12.4f %12.0f\n", label,
                   static_cast<long long>(q5.query_rows[which][1]), static_cast<long long>(q5.query_read[which][1]),
                   q5.query_seconds[which][1], rate(q5.query_rows[which][1], q5.query_seconds[which][1]));
            printf("  %-11s sqlite with index  %9lld %10s %12.4f %12.0f\n", label,
                   static_cast<long long>(lite.query_rows[which][0]), "-", lite.query_seconds[which][0],
                   rate(lite.query_rows[which][0], lite.query_seconds[which][0]));
            if (q5.ok && lite.ok &&
                (q5.query_rows[which][0] != lite.query_rows[which][0] ||
                 q5.query_rows[which][1] != lite.query_rows[which][0])) {
                fprintf(stderr, "W8: the engines delivered different row counts\n");
                return 1;
            }
        }
    }
    if (want[6] && q5.ok && lite.ok && q5.walked != lite.walked) {
        fprintf(stderr, "W7: the engines delivered %lld and %lld combinations\n", static_cast<long long>(q5.walked),
                static_cast<long long>(lite.walked));
        return 1;
    }
    if (!q5.ok || !lite.ok) {
        fprintf(stderr, "a workload failed (quenta5 %s, sqlite %s)\n", q5.ok ? "ok" : "FAILED", lite.ok ? "ok" : "FAILED");
        return 1;
    }
    return 0;
}
