// The relation walk against a nested-loop model. A master M with a scan
// slave S (on a character tag) that has an exact slave E of its own (on a
// numeric tag), and a record-number slave R of M; random rows with equal,
// missing and blank keys and deleted records, random error actions (blank or
// skip). Every walk -- forwards and backwards, in record and in tag order,
// with and without a query, unsorted and sorted by a key over M or over S --
// gives the combinations the model computes, and the backward walk is the
// forward walk reversed.
//
// Q5_MODEL_SEED=<n> runs one more seed; a failure names its seed.
#include <stdlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "relate_fixture.h"

namespace {

struct MRow {
    std::string mkey, mname;
    int mrec;  // 0 for a blank field
};
struct SRow {
    std::string skey, sname;
    int scode, sval;  // scode 0: blank
};
struct ERow {
    int ecode;
};

struct Schema {
    std::vector<MRow> m;
    std::vector<SRow> s;
    std::vector<ERow> e;
    int r_count = 0;
    int16_t s_action = relate4blank, e_action = relate4blank, r_action = relate4blank;
};

const char *keys[] = {"AA ", "AB ", "B  ", "   ", "ZZ "};  // ZZ: never in S
const char *names[] = {"AL", "BO", "CY", "DE", "  "};

std::string num(int v) { return v == 0 ? std::string() : std::to_string(v); }

// Character comparison as the engine collates.
int collate(const std::string &a, const std::string &b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int x = v4map[static_cast<unsigned char>(a[i])], y = v4map[static_cast<unsigned char>(b[i])];
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::string pad(std::string s, size_t n)
{
    s.resize(n, ' ');
    return s;
}

struct Combo4 {
    int m, s, e, r;
};

// The model: master records in walk order, each times its S matches, each
// with its first E match; R by record number. The tags were built by
// appending, and a key equal to keys already in a tag goes before them:
// equal keys stand in descending record order. A failed look-up gives a blank record (0) or drops the
// combination, as the node's error action says.
std::vector<Combo4> model(const Schema &sc, bool tag_order, bool query)
{
    std::vector<int> masters;
    for (size_t i = sc.m.size(); i > 0; --i)
        masters.push_back(static_cast<int>(i));
    if (!tag_order)
        std::reverse(masters.begin(), masters.end());
    else
        std::stable_sort(masters.begin(), masters.end(), [&](int a, int b) {
            return collate(pad(sc.m[a - 1].mname, 2), pad(sc.m[b - 1].mname, 2)) < 0;
        });
    std::vector<Combo4> out;
    for (int mi : masters) {
        const MRow &m = sc.m[mi - 1];
        int r = 0;
        if (m.mrec >= 1 && m.mrec <= sc.r_count)
            r = m.mrec;
        else if (sc.r_action == relate4skip_rec)
            continue;
        std::vector<int> ss;
        for (size_t j = sc.s.size(); j > 0; --j)
            if (pad(sc.s[j - 1].skey, 3) == pad(m.mkey, 3))
                ss.push_back(static_cast<int>(j));
        if (ss.empty()) {
            if (sc.s_action == relate4skip_rec)
                continue;
            ss.push_back(0);
        }
        for (int si : ss) {
            int e = 0;
            const int code = si == 0 ? 0 : sc.s[si - 1].scode;
            for (size_t k = sc.e.size(); k > 0 && code != 0; --k)
                if (sc.e[k - 1].ecode == code) {
                    e = static_cast<int>(k);
                    break;
                }
            if (e == 0 && sc.e_action == relate4skip_rec)
                continue;
            if (query) {
                // MNAME < "C" .OR. S->SVAL > 40 (a blank record's SVAL is 0)
                const int sval = si == 0 ? 0 : sc.s[si - 1].sval;
                if (!(collate(pad(m.mname, 2), "C ") < 0 || sval > 40))
                    continue;
            }
            out.push_back({mi, si, e, r});
        }
    }
    return out;
}

struct RelateModel : RelateFixture {
    Schema random_schema(uint32_t seed)
    {
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
        Schema sc;
        const int nm = 1 + pick(14), ns = pick(16), ne = pick(8);
        sc.r_count = pick(6);
        for (int i = 0; i < nm; ++i) {
            int mrec = pick(sc.r_count + 4) - 1;  // -1 to beyond the count
            sc.m.push_back({keys[pick(5)], names[pick(5)], mrec});
        }
        for (int i = 0; i < ns; ++i)
            sc.s.push_back({keys[pick(4)], names[pick(5)], pick(ne + 3), pick(80)});
        for (int i = 0; i < ne; ++i)
            sc.e.push_back({1 + pick(ne + 1)});
        const int16_t actions[] = {relate4blank, relate4skip_rec};
        sc.s_action = actions[pick(2)];
        sc.e_action = actions[pick(2)];
        sc.r_action = actions[pick(2)];
        return sc;
    }

    void run_seed(uint32_t seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Schema sc = random_schema(seed);
        std::mt19937 rng(seed ^ 0x5bd1e995u);
        auto deleted = [&]() { return rng() % 4 == 0; };

        std::vector<Row> mrows, srows, erows, rrows;
        for (const MRow &m : sc.m)
            mrows.push_back({{m.mkey, m.mname, m.mrec == 0 ? std::string() : std::to_string(m.mrec)}, deleted()});
        for (const SRow &s : sc.s)
            srows.push_back({{s.skey, s.sname, num(s.scode), std::to_string(s.sval)}, deleted()});
        for (const ERow &e : sc.e)
            erows.push_back({{std::to_string(e.ecode)}, deleted()});
        for (int i = 0; i < sc.r_count; ++i)
            rrows.push_back({{std::to_string(i + 1)}, deleted()});

        DATA4 *m = make("M.DBF", {{"MKEY", 'C', 3, 0}, {"MNAME", 'C', 2, 0}, {"MREC", 'N', 4, 0}},
                        {{"MNAME", "MNAME", nullptr, 0, 0}}, mrows);
        DATA4 *s = make("S.DBF", {{"SKEY", 'C', 3, 0}, {"SNAME", 'C', 2, 0}, {"SCODE", 'N', 3, 0}, {"SVAL", 'N', 3, 0}},
                        {{"SKEY", "SKEY", nullptr, 0, 0}}, srows);
        DATA4 *e = make("E.DBF", {{"ECODE", 'N', 5, 2}}, {{"ECODE", "ECODE", nullptr, 0, 0}}, erows);
        DATA4 *r = make("R.DBF", {{"RNUM", 'N', 3, 0}}, {}, rrows);
        ASSERT_TRUE(m && s && e && r);
        std::vector<DATA4 *> tables = {m, s, e, r};

        for (int variant = 0; variant < 10; ++variant) {
            const bool tag_order = variant % 2 == 1;
            const bool query = (variant / 2) % 2 == 1;
            const int sort = variant >= 4 ? (variant >= 7 ? 2 : 1) : 0;  // 1: by M, 2: by S
            SCOPED_TRACE("tag order " + std::to_string(tag_order) + ", query " + std::to_string(query) +
                         ", sort " + std::to_string(sort));
            d4tag_select(m, tag_order ? d4tag(m, "MNAME") : nullptr);
            RELATE4 *root = relate4init(m);
            ASSERT_NE(root, nullptr);
            RELATE4 *rs = relate4create_slave(root, s, "MKEY", d4tag(s, "SKEY"));
            RELATE4 *re = relate4create_slave(rs, e, "SCODE", d4tag(e, "ECODE"));
            RELATE4 *rr = relate4create_slave(root, r, "MREC", nullptr);
            ASSERT_TRUE(rs && re && rr);
            relate4type(rs, relate4scan);
            relate4error_action(rs, sc.s_action);
            relate4error_action(re, sc.e_action);
            relate4error_action(rr, sc.r_action);
            if (query) {
                ASSERT_EQ(relate4query_set(root, "MNAME < \"C\" .OR. S->SVAL > 40"), 0);
            }
            if (sort == 1) {
                ASSERT_EQ(relate4sort_set(root, "MNAME"), 0);
            }
            if (sort == 2) {
                ASSERT_EQ(relate4sort_set(root, "S->SNAME"), 0);
            }

            std::vector<Combo4> want = model(sc, tag_order, query);
            if (sort != 0)
                std::stable_sort(want.begin(), want.end(), [&](const Combo4 &a, const Combo4 &b) {
                    auto key = [&](const Combo4 &c) {
                        if (sort == 1)
                            return pad(sc.m[c.m - 1].mname, 2);
                        return c.s == 0 ? std::string("  ") : pad(sc.s[c.s - 1].sname, 2);
                    };
                    return collate(key(a), key(b)) < 0;
                });
            std::vector<Combo> expect;
            for (const Combo4 &c : want)
                expect.push_back({c.m, c.s, c.e, c.r});

            if (variant == 9) {
                // Forwards with backward skipping on, then back from the end.
                ASSERT_EQ(relate4skip_enable(root, 1), 0);
            }
            int16_t end = 0;
            std::vector<Combo> fwd = walk(root, tables, false, &end);
            EXPECT_EQ(end, ret4eof);
            EXPECT_EQ(fwd, expect);
            EXPECT_EQ(relate4eof(root), 1);
            if (variant == 9) {
                std::vector<Combo> back;
                int16_t rc;
                while ((rc = relate4skip(root, -1)) == 0)
                    back.push_back(combo(tables));
                EXPECT_EQ(rc, ret4bof);
                std::reverse(back.begin(), back.end());
                EXPECT_EQ(back, expect);
            }
            std::vector<Combo> back = walk(root, tables, true, &end);
            EXPECT_TRUE(end == ret4bof || (expect.empty() && end == ret4eof)) << end;
            std::reverse(back.begin(), back.end());
            EXPECT_EQ(back, expect);
            // Forwards again after the backward walk (backward skipping on).
            EXPECT_EQ(walk(root, tables, false), expect);
            EXPECT_EQ(e4code(&vesk), 0);
            EXPECT_EQ(relate4free(root, 0), 0);
        }
        EXPECT_EQ(capture.count(), 0u);
        d4close_all(&vesk);
        for (const char *f : {"M.DBF", "M.MDX", "S.DBF", "S.MDX", "E.DBF", "E.MDX", "R.DBF"})
            remove(f);
    }
};

TEST_F(RelateModel, FixedSeeds)
{
    for (uint32_t seed : {1u, 2u, 3u, 7u, 11u, 42u, 99u, 1234u, 5150u, 65537u})
        run_seed(seed);
}

TEST_F(RelateModel, SeedFromTheEnvironment)
{
    const char *s = getenv("Q5_MODEL_SEED");
    if (s == nullptr)
        GTEST_SKIP() << "Q5_MODEL_SEED not set";
    run_seed(static_cast<uint32_t>(strtoul(s, nullptr, 10)));
}

}  // namespace
