// The query optimizer changes no answer: seeded random queries over a root
// with tags of every kind (usable ones and unique, descending, filtered and
// trimming ones the optimizer must leave alone) and an exact slave. For
// each query the walk with the optimizer, the walk with it switched off
// (during the walk and from the start) and a brute-force evaluation of the
// query on every combination of the walk without a query give the same
// combinations in the same order, forwards and backwards, in record order
// and in tag order; with a slave that gives a blank record or drops the
// combination when it has no match.
//
// Q5_QUERY_SEED=<n> runs one more seed, Q5_QUERY_SEEDS=<n> that many more
// from it; a failure names its seed and query.
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "relate_fixture.h"

namespace {

const char *const names[] = {"SMITH", "SMITHERS", "SM", "\304BLE", "BROWN", "brown", "", "ZED",
                             "AB", "CD", "CDX", "B", "\xC4", "smith"};
const char *const text_constants[] = {"S", "SM", "SMITH", "SMITHERS", "SMITHERSX", "\xC4", "B", "CD", "AB",
                                      "brown", "Z", "SMITH   ", "A", "K0", "K03", "K1"};
const char *const number_constants[] = {"5",  "30",  "30.5", "-1", "0",   "99.5",
                                        "10", "12",  "50",   "3",  "0.3", "1.1", "0.30000000000000004"};
const char *const date_constants[] = {"CTOD('')", "STOD('20200105')", "CTOD('01/10/20')", "DATE()"};
const char *const ops[] = {"=", "#", "<>", "<", "<=", ">", ">="};

struct Operand {
    const char *text;
    char type;  // C, N or D
};
const Operand operands[] = {{"NAME", 'C'},     {"UPPER(NAME)", 'C'}, {"AGE", 'N'},        {"CODE", 'N'},
                            {"DUE", 'D'},      {"MKEY", 'C'},        {"S->SVAL", 'N'},    {"CODE*2", 'N'},
                            {"AGE*2", 'N'},    {"TRIM(NAME)", 'C'},  {"S->SKEY", 'C'},    {"DTOS(DUE)", 'C'},
                            {"AGE*3", 'N'}};

struct QueryTest : RelateFixture {
    std::mt19937 rng;
    int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }

    std::string constant(char type)
    {
        if (type == 'C')
            return std::string("'") + text_constants[pick(sizeof text_constants / sizeof *text_constants)] + "'";
        if (type == 'N')
            return number_constants[pick(sizeof number_constants / sizeof *number_constants)];
        return date_constants[pick(sizeof date_constants / sizeof *date_constants)];
    }

    std::string comparison()
    {
        const Operand &o = operands[pick(sizeof operands / sizeof *operands)];
        std::string c = o.text == std::string("DTOS(DUE)") ? "'202001'" : constant(o.type);
        if (o.text == std::string("AGE*3"))
            c = pick(2) ? "0.9" : "2.1";  // 0.3*3 and 0.7*3 are not exactly these
        const char *op = ops[pick(7)];
        if (pick(10) < 3)
            return c + " " + op + " " + o.text;
        return std::string(o.text) + " " + op + " " + c;
    }

    std::string query(int depth)
    {
        const int k = depth <= 0 ? 0 : pick(10);
        if (k < 4)
            return comparison();
        if (k < 6)
            return query(depth - 1) + " .AND. " + query(depth - 1);
        if (k < 8)
            return "(" + query(depth - 1) + " .OR. " + query(depth - 1) + ")";
        if (k < 9)
            return ".NOT. (" + query(depth - 1) + ")";
        return "(" + query(depth - 1) + " .AND. " + query(depth - 1) + " .AND. " + query(depth - 1) + ")";
    }

    std::string number(int tenths)
    {
        if (tenths < 0)
            return std::string();
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    }

    // The combinations of the walk without a query for which the query is
    // true, by evaluating it on each.
    int16_t action = relate4blank;  // the slave's error action

    std::vector<Combo> brute_force(DATA4 *m, DATA4 *s, const std::string &q, bool backward, bool *ok)
    {
        std::vector<Combo> out;
        EXPR4 *e = expr4parse(m, q.c_str());
        *ok = e != nullptr;
        if (e == nullptr) {
            e4set(&vesk, 0);
            return out;
        }
        RELATE4 *root = relate4init(m);
        relate4error_action(relate4create_slave(root, s, "MKEY", d4tag(s, "SKEY")), action);
        relate4skip_enable(root, 1);
        int16_t rc = backward ? relate4bottom(root) : relate4top(root);
        while (rc == 0) {
            const int16_t t = expr4true(e);
            if (t < 0) {
                *ok = false;
                break;
            }
            if (t)
                out.push_back(combo({m, s}));
            rc = relate4skip(root, backward ? -1 : 1);
        }
        relate4free(root, 0);
        expr4free(e);
        return out;
    }

    void run_seed(uint32_t seed, int queries)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        rng.seed(seed);
        // A master whose key the slave lacks: a blank slave record, or no
        // combination.
        action = seed % 2 == 0 ? relate4blank : relate4skip_rec;
        std::vector<Row> mrows, srows;
        const int n = 1000 + pick(1000);
        for (int i = 0; i < n; ++i) {
            const int age = pick(8) == 0 ? -1 : pick(1000);
            const int code = pick(8) == 0 ? -1 : pick(25);
            std::string due;
            if (pick(5) != 0)
                due = "202001" + std::string(pick(2) ? "0" : "1") + std::to_string(pick(10));
            char key[4];
            snprintf(key, sizeof key, "K%02d", pick(12));
            mrows.push_back({{names[pick(sizeof names / sizeof *names)], number(age),
                              code < 0 ? std::string() : std::to_string(code), due, key},
                             pick(10) == 0});
        }
        for (int i = 0; i < 9; ++i) {
            char key[4];
            snprintf(key, sizeof key, "K%02d", i);
            srows.push_back({{key, std::to_string(pick(40))}, false});
        }
        const std::string mname = "M" + std::to_string(seed % 100000) + ".DBF";
        const std::string sname = "S.DBF";
        DATA4 *m = make(mname.c_str(),
                        {{"NAME", 'C', 8, 0}, {"AGE", 'N', 5, 1}, {"CODE", 'N', 4, 0}, {"DUE", 'D', 8, 0},
                         {"MKEY", 'C', 3, 0}},
                        {{"UKEY", "MKEY", nullptr, ret4unique_continue, 0},
                         {"DCODE", "CODE*2", nullptr, 0, ret4descending},
                         {"FAGE", "AGE*2", "AGE > 10", 0, 0},
                         {"TNAME", "TRIM(NAME)", nullptr, 0, 0},
                         {"NAME", "NAME", nullptr, 0, 0},
                         {"UNAME", "UPPER(NAME)", nullptr, 0, 0},
                         {"AGE", "AGE", nullptr, 0, 0},
                         {"CODE", "CODE", nullptr, 0, 0},
                         {"DUE", "DUE", nullptr, 0, 0},
                         {"SDUE", "DTOS(DUE)", nullptr, 0, 0},
                         {"AGE3", "AGE*3", nullptr, 0, 0}},
                        mrows);
        DATA4 *s = d4data(&vesk, "S");
        if (s == nullptr)
            s = make(sname.c_str(), {{"SKEY", 'C', 3, 0}, {"SVAL", 'N', 3, 0}}, {{"SKEY", "SKEY", nullptr, 0, 0}},
                     srows);
        ASSERT_TRUE(m != nullptr && s != nullptr);
        int with_bitmap = 0;
        for (int qi = 0; qi < queries; ++qi) {
            const std::string q = query(3);
            SCOPED_TRACE("query " + q);
            for (int order = 0; order < 2; ++order) {
                d4tag_select(m, order ? d4tag(m, "NAME") : nullptr);
                bool ok = false;
                const std::vector<Combo> expect = brute_force(m, s, q, false, &ok);
                if (!ok)
                    continue;  // not a valid query for this table
                std::vector<Combo> back = brute_force(m, s, q, true, &ok);
                std::reverse(back.begin(), back.end());
                ASSERT_EQ(back, expect) << "the brute force differs by direction";

                vesk.bitmap_disable = 0;
                RELATE4 *root = relate4init(m);
                ASSERT_NE(root, nullptr);
                RELATE4 *slave = relate4create_slave(root, s, "MKEY", d4tag(s, "SKEY"));
                ASSERT_NE(slave, nullptr);
                relate4error_action(slave, action);
                ASSERT_EQ(relate4query_set(root, q.c_str()), 0);
                ASSERT_EQ(relate4skip_enable(root, 1), 0);
                int16_t last = 0;
                EXPECT_EQ(walk(root, {m, s}, false, &last), expect) << "optimizer on";
                EXPECT_EQ(last, ret4eof);
                with_bitmap += root->set.flags != nullptr ? 1 : 0;
                std::vector<Combo> bw = walk(root, {m, s}, true, &last);
                std::reverse(bw.begin(), bw.end());
                EXPECT_EQ(bw, expect) << "optimizer on, backwards";
                // Switched off during the walk: the array built stays unused.
                vesk.bitmap_disable = 1;
                EXPECT_EQ(walk(root, {m, s}, false, &last), expect) << "switched off after the start";
                relate4changed(root);
                EXPECT_EQ(walk(root, {m, s}, false, &last), expect) << "switched off from the start";
                EXPECT_EQ(root->set.flags, nullptr);
                // And on again halfway through a walk.
                std::vector<Combo> half;
                int16_t rc = relate4top(root);
                for (size_t i = 0; rc == 0; ++i) {
                    half.push_back(combo({m, s}));
                    if (i == expect.size() / 2)
                        vesk.bitmap_disable = 0;
                    rc = relate4skip(root, 1);
                }
                EXPECT_EQ(half, expect) << "switched on during the walk";
                vesk.bitmap_disable = 0;
                // Sorted: the same combinations in the same order either way.
                if (qi % 4 == 0) {
                    ASSERT_EQ(relate4sort_set(root, "STR(CODE,4)+NAME"), 0);
                    const std::vector<Combo> sorted = walk(root, {m, s}, false);
                    EXPECT_EQ(sorted.size(), expect.size());
                    vesk.bitmap_disable = 1;
                    relate4changed(root);
                    EXPECT_EQ(walk(root, {m, s}, false), sorted) << "sorted";
                    vesk.bitmap_disable = 0;
                }
                relate4free(root, 0);
                ASSERT_EQ(vesk.error_code, 0);
            }
        }
        // The queries exercised the bit arrays, not only the evaluation.
        EXPECT_GT(with_bitmap, queries / 4);
        d4close(m);
    }
};

TEST_F(QueryTest, OptimizedWalksMatchTheBruteForceForFixedSeeds)
{
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u})
        run_seed(seed, 20);
}

TEST_F(QueryTest, SeedsFromTheEnvironment)
{
    const char *one = getenv("Q5_QUERY_SEED");
    if (one == nullptr)
        GTEST_SKIP() << "Q5_QUERY_SEED not set";
    const char *many = getenv("Q5_QUERY_SEEDS");
    const uint32_t first = static_cast<uint32_t>(strtoul(one, nullptr, 10));
    const uint32_t count = many != nullptr ? static_cast<uint32_t>(strtoul(many, nullptr, 10)) : 1;
    for (uint32_t k = 0; k < count; ++k)
        run_seed(first + k, 20);
}

}  // namespace
