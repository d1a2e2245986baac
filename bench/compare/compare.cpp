// Runs the same workloads on Quenta5 and on SQLite, on the same generated
// data, and prints both times, their ratio and each engine's peak memory.
//
//   compare [--records N] [--cache-mb MB] [--block BYTES] [--dir DIR]
//
// Both engines get the same memory budget for cached pages (default 64 MB):
// Quenta5's block cache (mem_start_max) and SQLite's page cache (cache_size).
// Quenta5 uses 2,048-byte blocks (mem_size_block, default here 2048: the
// cache's block and the index files' block size), as an application sizing
// the engine for tables of a million records would; --block 1024 gives the
// engine's default.
//
// Workloads (N records of a 20-character name, a 10.2 amount, a date, a
// logical and a 6-digit quantity):
//   W1 append every record, no index      W4 full walk in name order, every field read
//   W2 the same with three indexes        W5 build the three indexes over the table
//   W3 N random exact seeks by name       W6 delete every tenth record and pack
// Quenta5 runs with the block cache started and write buffering on, flushed
// and closed at the end of each workload; SQLite uses prepared statements and
// one transaction per workload. Each engine runs in its own child process so
// that its peak resident memory can be told apart.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

uint32_t cache_bytes = 64u << 20;
uint16_t block_bytes = 2048;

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
        vesk.mem_start_max = cache_bytes;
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
        std::string pragma = "PRAGMA cache_size = -" + std::to_string(cache_bytes >> 10);
        exec(pragma.c_str());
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

// ------------------------------------------------------------------ driver

struct Result {
    double seconds[6];
    long peak_kb;
    bool ok;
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
        r.ok = fn(r.seconds);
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

}  // namespace

int main(int argc, char **argv)
{
    int32_t n = 1000000;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--records") && i + 1 < argc)
            n = int32_t(atol(argv[++i]));
        else if (!strcmp(argv[i], "--cache-mb") && i + 1 < argc)
            cache_bytes = uint32_t(atol(argv[++i])) << 20;
        else if (!strcmp(argv[i], "--block") && i + 1 < argc)
            block_bytes = uint16_t(atol(argv[++i]));
        else if (!strcmp(argv[i], "--dir") && i + 1 < argc)
            dir = argv[++i];
        else {
            fprintf(stderr, "usage: compare [--records N] [--cache-mb MB] [--block BYTES] [--dir DIR]\n");
            return 2;
        }
    }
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
    std::vector<int32_t> order(static_cast<size_t>(n));
    std::mt19937 rng(7);
    for (auto &i : order)
        i = int32_t(rng() % uint32_t(n));

    Result q5 = in_child([&](double *t) {
        Q5 q(dir);
        double sum = 0;
        auto t0 = Clock::now();
        if (!q5_append(q, rows, false, "w1.dbf")) return false;
        t[0] = seconds_since(t0);
        t0 = Clock::now();
        if (!q5_append(q, rows, true, "w2.dbf")) return false;
        t[1] = seconds_since(t0);
        t0 = Clock::now();
        if (!q5_seek(q, rows, order)) return false;
        t[2] = seconds_since(t0);
        t0 = Clock::now();
        if (!q5_walk(q, &sum)) return false;
        t[3] = seconds_since(t0);
        t0 = Clock::now();
        if (!q5_reindex(q)) return false;
        t[4] = seconds_since(t0);
        t0 = Clock::now();
        if (!q5_pack(q)) return false;
        t[5] = seconds_since(t0);
        return true;
    });
    Result lite = in_child([&](double *t) {
        std::string p1 = dir + "/w1.sqlite", p2 = dir + "/w2.sqlite";
        double sum = 0;
        auto t0 = Clock::now();
        if (!lite_append(p1, rows, false)) return false;
        t[0] = seconds_since(t0);
        t0 = Clock::now();
        if (!lite_append(p2, rows, true)) return false;
        t[1] = seconds_since(t0);
        t0 = Clock::now();
        if (!lite_seek(p2, rows, order)) return false;
        t[2] = seconds_since(t0);
        t0 = Clock::now();
        if (!lite_walk(p2, &sum)) return false;
        t[3] = seconds_since(t0);
        t0 = Clock::now();
        if (!lite_reindex(p1)) return false;
        t[4] = seconds_since(t0);
        t0 = Clock::now();
        if (!lite_pack(p2)) return false;
        t[5] = seconds_since(t0);
        return true;
    });
    if (own_dir) {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", dir.c_str());
    }

    static const char *names[6] = {"W1 append, no index", "W2 append, three indexes", "W3 random exact seeks",
                                   "W4 walk in name order", "W5 build three indexes", "W6 delete 1/10 and pack"};
    printf("%d records\n", n);
    printf("%-28s %12s %12s %10s\n", "workload", "quenta5 s", "sqlite s", "sqlite/q5");
    for (int w = 0; w < 6; ++w)
        printf("%-28s %12.3f %12.3f %10.2f\n", names[w], q5.seconds[w], lite.seconds[w],
               q5.seconds[w] > 0 ? lite.seconds[w] / q5.seconds[w] : 0.0);
    printf("%-28s %12ld %12ld\n", "peak memory (KiB)", q5.peak_kb, lite.peak_kb);
    if (!q5.ok || !lite.ok) {
        fprintf(stderr, "a workload failed (quenta5 %s, sqlite %s)\n", q5.ok ? "ok" : "FAILED", lite.ok ? "ok" : "FAILED");
        return 1;
    }
    return 0;
}
