// The same rows in the engine and in SQLite: a relation walk gives the
// combinations of SQLite's LEFT JOIN in the master's tag order — exact
// look-ups on a slave of unique keys, scans of a slave with repeated keys,
// with and without a query. Within one master record a scan follows the
// slave tag's order, which for equal keys depends on how the tag was built;
// the combinations of one master record are therefore compared as a set.
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <random>
#include <stdio.h>

#include "relate_fixture.h"

namespace {

struct Data {
    // master: KEY (some repeated, some blank), NAME; slave: MKEY, VAL.
    std::vector<RelateFixture::Row> master, exact, scan;
};

Data make_data(uint32_t seed)
{
    std::mt19937 rng(seed);
    Data d;
    const int masters = 40 + int(rng() % 40);
    for (int i = 0; i < masters; ++i) {
        // Keys from 1: a blank key reads as 0, which no slave holds (SQLite's
        // NULL matches nothing either).
        const int key = 1 + int(rng() % 60);
        const bool blank = rng() % 10 == 0;
        char name[8];
        snprintf(name, sizeof name, "m%03u", unsigned(rng() % 1000));
        d.master.push_back({{blank ? "" : std::to_string(key), name}, false});
    }
    // Unique keys, some masters' keys missing.
    std::vector<int> keys(60);
    for (int i = 0; i < 60; ++i)
        keys[size_t(i)] = i + 1;
    std::shuffle(keys.begin(), keys.end(), rng);
    for (int i = 0; i < 45; ++i)
        d.exact.push_back({{std::to_string(keys[size_t(i)]), std::to_string(rng() % 500)}, false});
    // Repeated keys.
    for (int i = 0; i < 150; ++i)
        d.scan.push_back({{std::to_string(1 + rng() % 70), std::to_string(rng() % 500)}, false});
    return d;
}

const std::vector<FIELD4INFO> master_fields = {{"KEY", 'N', 4, 0}, {"NAME", 'C', 8, 0}};
const std::vector<FIELD4INFO> slave_fields = {{"MKEY", 'N', 4, 0}, {"VAL", 'N', 4, 0}};

struct Lite {
    sqlite3 *db = nullptr;
    Lite() { sqlite3_open(":memory:", &db); }
    ~Lite() { sqlite3_close(db); }
    void exec(const std::string &sql) { ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
    // Record numbers are rowids; a blank field is NULL (it matches nothing).
    void load(const char *table, const std::vector<RelateFixture::Row> &rows)
    {
        exec(std::string("CREATE TABLE ") + table + "(rec INTEGER PRIMARY KEY, k INTEGER, v TEXT)");
        int rec = 0;
        for (const auto &r : rows) {
            ++rec;
            exec(std::string("INSERT INTO ") + table + " VALUES(" + std::to_string(rec) + "," +
                 (r.values[0].empty() ? "NULL" : r.values[0]) + ",'" + r.values[1] + "')");
        }
    }
    // (master rec, slave rec or 0) in master NAME order, then master record
    // number (the tag's order for a fresh build).
    std::vector<std::pair<int32_t, int32_t>> rows(const std::string &sql)
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        sqlite3_stmt *st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        while (st != nullptr && sqlite3_step(st) == SQLITE_ROW)
            out.emplace_back(sqlite3_column_int(st, 0), sqlite3_column_int(st, 1));
        sqlite3_finalize(st);
        return out;
    }
};

// Groups (master, slave) pairs by runs of one master record, each run's
// slaves sorted: the order of master records must agree exactly.
std::vector<std::pair<int32_t, std::vector<int32_t>>> grouped(const std::vector<std::pair<int32_t, int32_t>> &rows)
{
    std::vector<std::pair<int32_t, std::vector<int32_t>>> out;
    for (const auto &[m, s] : rows) {
        if (out.empty() || out.back().first != m)
            out.push_back({m, {}});
        out.back().second.push_back(s);
    }
    for (auto &g : out)
        std::sort(g.second.begin(), g.second.end());
    return out;
}

struct RelateSqliteTest : RelateFixture {};

TEST_F(RelateSqliteTest, WalksEqualALeftJoinInTheMastersOrder)
{
    vesk.safety = 0;  // each seed makes the tables anew
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Data data = make_data(seed);
        // The master's NAME tag is built over the loaded rows, so equal names
        // are in record-number order.
        DATA4 *m = make("m", master_fields, {}, data.master);
        DATA4 *ex = make("ex", slave_fields, {{"MKEY", "MKEY", nullptr, 0, 0}}, data.exact);
        DATA4 *sc = make("sc", slave_fields, {{"MKEY", "MKEY", nullptr, 0, 0}}, data.scan);
        ASSERT_NE(m, nullptr);
        ASSERT_NE(ex, nullptr);
        ASSERT_NE(sc, nullptr);
        const TAG4INFO name_tag[] = {{"NAME", "NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
        ASSERT_NE(i4create(m, nullptr, name_tag), nullptr);

        Lite lite;
        lite.load("m", data.master);
        lite.load("ex", data.exact);
        lite.load("sc", data.scan);

        struct Case {
            const char *what;
            DATA4 *slave;
            int16_t type;
            const char *query;
            std::string sql;
        } cases[] = {
            {"exact", ex, relate4exact, nullptr,
             "SELECT m.rec, COALESCE(ex.rec, 0) FROM m LEFT JOIN ex ON ex.k = m.k ORDER BY m.v, m.rec"},
            {"scan", sc, relate4scan, nullptr,
             "SELECT m.rec, COALESCE(sc.rec, 0) FROM m LEFT JOIN sc ON sc.k = m.k ORDER BY m.v, m.rec"},
            {"scan with a query", sc, relate4scan, "SC->VAL > 250",
             "SELECT m.rec, sc.rec FROM m LEFT JOIN sc ON sc.k = m.k WHERE CAST(sc.v AS INTEGER) > 250 "
             "ORDER BY m.v, m.rec"},
            {"exact with a query on the master", ex, relate4exact, "M->KEY < 30",
             "SELECT m.rec, COALESCE(ex.rec, 0) FROM m LEFT JOIN ex ON ex.k = m.k WHERE m.k < 30 OR m.k IS NULL "
             "ORDER BY m.v, m.rec"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            d4tag_select(m, d4tag(m, "NAME"));
            RELATE4 *root = relate4init(m);
            ASSERT_NE(root, nullptr);
            RELATE4 *slave = relate4create_slave(root, c.slave, "KEY", d4tag(c.slave, "MKEY"));
            ASSERT_NE(slave, nullptr);
            relate4type(slave, c.type);
            if (c.query != nullptr) {
                ASSERT_EQ(relate4query_set(root, c.query), 0);
            }
            std::vector<std::pair<int32_t, int32_t>> got;
            for (const Combo &k : walk(root, {m, c.slave}, false))
                got.emplace_back(k[0], k[1]);
            EXPECT_EQ(grouped(got), grouped(lite.rows(c.sql)));
            relate4free(root, 0);
            e4set(&vesk, 0);
        }
        d4close_all(&vesk);
    }
}

}  // namespace
