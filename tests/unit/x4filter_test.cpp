// Filtered walks (x4...): an application's routine keeps or rejects each
// record the table reaches, in record order and in character, numeric
// (descending) and date tag order; walks forwards and backwards, skips by
// counts over rejected records, the ends when nothing passes, answers other
// than keep and reject, x4go on a rejected record, and seeks whose matching
// records are rejected, with the exact-match test decided as d4seek decides
// it (keys compared by the tag's comparison).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "d4all.h"
#include "i4int.h"
#include "q5capture.h"
#include "q5mdx.h"
#include "q5navtable.h"
#include "q5test.h"

namespace {

// The routine: rejects the records in `out`, answers `stop_code` for record
// `stop_at`, keeps the rest (and the blank record at the end). Every record
// it is asked about is noted.
struct Judge {
    DATA4 *d4 = nullptr;
    std::set<int32_t> out;
    int32_t stop_at = 0;
    int16_t stop_code = 0;
    std::vector<int32_t> asked;
};

int16_t judge(void *p)
{
    Judge *j = static_cast<Judge *>(p);
    const int32_t rec = j->d4->rec_num;
    j->asked.push_back(rec);
    if (rec == j->stop_at)
        return j->stop_code;
    return j->out.count(rec) ? ret4filter_out : ret4filter_keep;
}

struct FilterTest : NavTableTest {
    Judge j;
    X4FILTER x;

    void SetUp() override
    {
        NavTableTest::SetUp();
        j.d4 = d4;
        x4init_work(&x, d4, judge, &j);
    }
    void select(const char *tag_name) { d4tag_select(d4, tag_name != nullptr ? tag(tag_name) : nullptr); }
    // The records of the selected order, walked without a filter.
    std::vector<int32_t> order()
    {
        std::vector<int32_t> recs;
        for (int16_t rc = d4top(d4); rc == ret4success; rc = d4skip(d4, 1))
            recs.push_back(d4->rec_num);
        return recs;
    }
};

const char *const orders[] = {nullptr, "NAME", "AMT", "BORN"};

TEST_F(FilterTest, WalksKeepOnlyPassingRecordsInEveryOrderBothWays)
{
    struct Pred {
        const char *what;
        bool (*rejects)(int32_t rec, size_t pos, size_t count);
    } preds[] = {
        {"keep all", [](int32_t, size_t, size_t) { return false; }},
        {"odd records out", [](int32_t rec, size_t, size_t) { return rec % 2 == 1; }},
        {"all but the last out", [](int32_t, size_t pos, size_t n) { return pos + 1 < n; }},
        {"all but the first out", [](int32_t, size_t pos, size_t) { return pos > 0; }},
        {"all out", [](int32_t, size_t, size_t) { return true; }},
    };
    for (const char *o : orders) {
        for (const Pred &p : preds) {
            SCOPED_TRACE(std::string(o != nullptr ? o : "record order") + ", " + p.what);
            select(o);
            const std::vector<int32_t> all = order();
            ASSERT_EQ(all.size(), size_t(n_rows));
            j.out.clear();
            std::vector<int32_t> want;
            for (size_t i = 0; i < all.size(); i++)
                if (p.rejects(all[i], i, all.size()))
                    j.out.insert(all[i]);
                else
                    want.push_back(all[i]);

            std::vector<int32_t> fwd, back;
            int16_t rc = x4top(&x);
            for (; rc == ret4success; rc = x4skip(&x, 1))
                fwd.push_back(d4->rec_num);
            EXPECT_EQ(rc, ret4eof);
            EXPECT_EQ(d4->eof_flag, 1);
            EXPECT_EQ(d4->bof_flag, want.empty() ? 1 : 0);
            EXPECT_TRUE(buffer_blank());
            EXPECT_EQ(j.asked.back(), n_rows + 1);  // asked once about the blank record
            EXPECT_EQ(fwd, want);

            rc = x4bottom(&x);
            for (; rc == ret4success; rc = x4skip(&x, -1))
                back.push_back(d4->rec_num);
            std::reverse(back.begin(), back.end());
            EXPECT_EQ(back, want);
            if (want.empty()) {
                EXPECT_EQ(rc, ret4eof);
                EXPECT_EQ(d4->eof_flag, 1);
            } else {
                // Back past the first passing record: it stays loaded.
                EXPECT_EQ(rc, ret4bof);
                EXPECT_EQ(d4->rec_num, want.front());
                EXPECT_EQ(d4->eof_flag, 0);
            }
            EXPECT_EQ(d4->bof_flag, 1);
        }
    }
}

TEST_F(FilterTest, SkipsCountPassingRecordsOnly)
{
    for (const char *o : orders) {
        SCOPED_TRACE(o != nullptr ? o : "record order");
        select(o);
        const std::vector<int32_t> all = order();
        // Every second record of the order is rejected.
        j.out.clear();
        for (size_t i = 1; i < all.size(); i += 2)
            j.out.insert(all[i]);

        ASSERT_EQ(x4top(&x), ret4success);
        EXPECT_EQ(d4->rec_num, all[0]);
        j.asked.clear();
        EXPECT_EQ(x4skip(&x, 2), ret4success);
        EXPECT_EQ(d4->rec_num, all[4]);
        EXPECT_EQ(j.asked, (std::vector<int32_t>{all[1], all[2], all[3], all[4]}));  // over four records
        EXPECT_EQ(x4skip(&x, 2), ret4success);
        EXPECT_EQ(d4->rec_num, all[8]);
        EXPECT_EQ(x4skip(&x, 2), ret4eof);
        EXPECT_EQ(d4->eof_flag, 1);
        EXPECT_EQ(d4->bof_flag, 0);
        // From the end, the last passing record is the first step back.
        EXPECT_EQ(x4skip(&x, -2), ret4success);
        EXPECT_EQ(d4->rec_num, all[6]);
        EXPECT_EQ(x4skip(&x, 0), ret4success);
        EXPECT_EQ(d4->rec_num, all[6]);
        EXPECT_EQ(x4skip(&x, -5), ret4bof);
        EXPECT_EQ(d4->rec_num, all[0]);

        // The first passing record is the third of the order: back from it
        // stays on it.
        j.out = {all[0], all[1]};
        ASSERT_EQ(x4top(&x), ret4success);
        EXPECT_EQ(d4->rec_num, all[2]);
        EXPECT_EQ(x4skip(&x, -1), ret4bof);
        EXPECT_EQ(d4->rec_num, all[2]);
        EXPECT_EQ(d4->bof_flag, 1);
        EXPECT_EQ(name_now(), rows[all[2] - 1].name);
        EXPECT_EQ(x4skip(&x, 1), ret4success);
        EXPECT_EQ(d4->rec_num, all[3]);
        EXPECT_EQ(d4->bof_flag, 0);
    }
}

TEST_F(FilterTest, AnotherAnswerStopsTheWalkAndIsReturned)
{
    struct Case {
        int16_t code;
        size_t at;  // position in NAME order of the record that answers it
    } cases[] = {{ret4terminate, 0}, {ret4terminate, 3}, {-77, 5}, {ret4success, 2}, {ret4after, 9}};
    select("NAME");
    const std::vector<int32_t> all = order();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " at " + std::to_string(c.at));
        j.out = {all[1]};
        j.stop_at = all[c.at];
        j.stop_code = c.code;
        ASSERT_EQ(d4top(d4), ret4success);
        int16_t rc = c.at == 0 ? x4top(&x) : x4skip(&x, 20);
        EXPECT_EQ(rc, c.code);
        EXPECT_EQ(d4->rec_num, all[c.at]);
        rc = x4go(&x, all[c.at]);
        EXPECT_EQ(rc, c.code);
        j.stop_at = 0;
    }
    // Backwards alike.
    j.out.clear();
    j.stop_at = all[4];
    j.stop_code = ret4terminate;
    ASSERT_EQ(d4bottom(d4), ret4success);
    EXPECT_EQ(x4skip(&x, -9), ret4terminate);
    EXPECT_EQ(d4->rec_num, all[4]);
    EXPECT_EQ(x4bottom(&x), ret4success);
    j.out = {all[9], all[8], all[7], all[6], all[5]};
    EXPECT_EQ(x4bottom(&x), ret4terminate);
    EXPECT_EQ(d4->rec_num, all[4]);
    // At the end the routine is asked about the blank record.
    j.stop_at = n_rows + 1;
    EXPECT_EQ(x4filter_go_eof(&x), ret4terminate);
    EXPECT_TRUE(buffer_blank());
}

TEST_F(FilterTest, GoLoadsTheRecordAndSaysWhetherItPasses)
{
    j.out = {3};
    EXPECT_EQ(x4go(&x, 3), ret4entry);
    EXPECT_EQ(d4->rec_num, 3);
    EXPECT_EQ(name_now(), "BROWN");
    EXPECT_EQ(x4go(&x, 4), ret4success);
    EXPECT_EQ(name_now(), "SMYTHE");
    // A record that does not exist: d4go's answer; the routine is not asked.
    vesk.go_error = 0;
    j.asked.clear();
    EXPECT_EQ(x4go(&x, n_rows + 5), d4go(d4, n_rows + 5));
    EXPECT_TRUE(j.asked.empty());
}

TEST_F(FilterTest, SeeksLandOnTheFirstPassingRecordAtOrAfterTheKey)
{
    const double y1990 = static_cast<double>(date4long("19900105"));
    struct Case {
        const char *tag;
        const char *text;  // null: x4seek_double with `value`
        double value;
        std::set<int32_t> out;
        int16_t rc;
        int32_t rec;  // 0: after the end
    } cases[] = {
        // Character: prefixes compare over the text's length.
        {"NAME", "JONES", 0, {2}, ret4success, 6},
        {"NAME", "JONES", 0, {2, 6}, ret4after, 8},
        {"NAME", "JON", 0, {2}, ret4success, 6},
        {"NAME", "SM", 0, {8}, ret4success, 1},
        {"NAME", "SMITH", 0, {1}, ret4after, 4},
        {"NAME", "B", 0, {9, 3}, ret4after, 10},
        {"NAME", "BA", 0, {}, ret4success, 9},
        {"NAME", "SMYTHE", 0, {4, 7}, ret4eof, 0},
        {"NAME", "ZZZ", 0, {}, ret4eof, 0},
        // Numeric, descending.
        {"AMT", "12.5", 0, {1}, ret4success, 5},
        {"AMT", "12.50", 0, {1, 5}, ret4after, 10},
        {"AMT", "12.51", 0, {}, ret4after, 1},
        {"AMT", "0", 0, {4}, ret4after, 2},
        {"AMT", "-40", 0, {7}, ret4eof, 0},
        {"AMT", nullptr, 12.5, {1}, ret4success, 5},
        {"AMT", nullptr, 12.5, {1, 5}, ret4after, 10},
        {"AMT", nullptr, 12.5000000000001, {}, ret4after, 1},
        // Date.
        {"BORN", "19900105", 0, {1}, ret4success, 5},
        {"BORN", "19900105", 0, {1, 5}, ret4after, 9},
        {"BORN", "20231130", 0, {7}, ret4after, 4},
        {"BORN", "", 0, {}, ret4after, 6},
        {"BORN", nullptr, y1990, {1}, ret4success, 5},
        {"BORN", nullptr, y1990, {1, 5}, ret4after, 9},
        // No tag selected: the seek takes the first tag, the walk goes on in
        // record order.
        {nullptr, "JONES", 0, {2}, ret4after, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tag != nullptr ? c.tag : "-") + " " +
                     (c.text != nullptr ? c.text : std::to_string(c.value)));
        select(c.tag);
        j.out = c.out;
        const int16_t rc = c.text != nullptr ? x4seek(&x, c.text) : x4seek_double(&x, c.value);
        EXPECT_EQ(rc, c.rc);
        if (c.rec == 0) {
            EXPECT_EQ(d4->eof_flag, 1);
        } else {
            EXPECT_EQ(d4->rec_num, c.rec);
        }
        if (c.out.empty()) {  // nothing rejected: what d4seek says
            const int16_t plain = c.text != nullptr ? d4seek(d4, c.text) : d4seek_double(d4, c.value);
            EXPECT_EQ(rc, plain);
        }
    }
    // A failed seek is returned as it is.
    select("NAME");
    EXPECT_LT(x4seek_double(&x, 1.0), 0);
    e4set(&vesk, 0);
}

TEST_F(FilterTest, TestingWithoutARoutineIsReported)
{
    X4FILTER bare;
    x4init_work(&bare, d4, nullptr, nullptr);
    ASSERT_EQ(d4go(d4, 1), 0);
    EXPECT_EQ(x4filter_test(&bare), err4info);
    EXPECT_EQ(e4code(&vesk), err4info);
    ASSERT_GE(capture.count(), 1u);
    EXPECT_NE(capture.last().text.find("x4filter_test()"), std::string::npos);
    // The error stays in force: skips fail at once.
    j.asked.clear();
    EXPECT_EQ(x4skip(&x, 1), -1);
    EXPECT_TRUE(j.asked.empty());
    e4set(&vesk, 0);
    EXPECT_EQ(x4top(&bare), err4info);
}

// ------------------------------------------------- the exact-match test --
//
// Four records whose keys sit close together: two zeros, a number smaller
// than the 1.0E-13 that doubles are compared within, a date, and blank dates.
// The index is made by hand, and its date tag keys record 1 (a blank date)
// as day 0, so that a seek of the empty text matches it exactly and the walk
// moves on from there to the records keyed after it.
struct ExactTest : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;
    DATA4 *d4 = nullptr;
    Judge j;
    X4FILTER x;

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
        const FIELD4INFO info[] = {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 18, 16}, {"BORN", 'D', 8, 0}, {nullptr, 0, 0, 0}};
        d4 = d4create(&vesk, "close", info, nullptr);
        ASSERT_NE(d4, nullptr);
        struct R {
            const char *name, *amount, *born;
            double born_key;
        } recs[] = {
            {"ZERO", "0", "", 0.0},
            {"TINY", "0.00000000000001", "19900105", static_cast<double>(date4long("19900105"))},
            {"BLANK", "5", "", 1.0E100},
            {"NIL", "-0.000", "19900106", static_cast<double>(date4long("19900106"))},
        };
        std::vector<q5mdx::Entry> amounts, dates;
        int32_t rec = 0;
        for (const R &r : recs) {
            ASSERT_EQ(d4append_start(d4, 0), 0);
            f4assign(d4field(d4, "NAME"), r.name);
            f4assign_double(d4field(d4, "AMOUNT"), std::stod(r.amount));
            f4assign(d4field(d4, "BORN"), r.born[0] != '\0' ? r.born : "        ");
            ASSERT_EQ(d4append(d4), 0);
            rec++;
            amounts.push_back({q5mdx::key_n(r.amount), rec});
            dates.push_back({q5mdx::key_d(r.born_key), rec});
        }
        auto by = [](const q5mdx::Entry &a, const q5mdx::Entry &b, T4CMP_FUNC cmp, uint16_t len) {
            const int16_t c = cmp(a.key.data(), b.key.data(), len);
            return c < 0 || (c == 0 && a.num < b.num);
        };
        std::sort(amounts.begin(), amounts.end(), [&](auto &a, auto &b) { return by(a, b, c4bcd_cmp, 12); });
        std::sort(dates.begin(), dates.end(), [&](auto &a, auto &b) { return by(a, b, t4cmp_doub, 8); });
        q5mdx::File f(2);
        const int amt = f.add_tag({"AMT", "AMOUNT", 'N', 12});
        const int born = f.add_tag({"BORN", "BORN", 'D', 8});
        f.tags[size_t(amt)].root = f.tree(amt, amounts, 3, 2);
        f.tags[size_t(amt)].has_keys = 1;
        f.tags[size_t(born)].root = f.tree(born, dates, 3, 2);
        f.tags[size_t(born)].has_keys = 1;
        write_whole_file("close.mdx", f.finish());
        ASSERT_NE(i4open(d4, nullptr), nullptr);
        j.d4 = d4;
        x4init_work(&x, d4, judge, &j);
    }
    void TearDown() override
    {
        e4set(&vesk, 0);
        d4init_undo(&vesk);
    }
};

TEST_F(ExactTest, AMatchIsWhatTheTagsComparisonSaysItIs)
{
    struct Case {
        const char *tag;
        const char *text;  // null: x4seek_double with `value`
        double value;
        std::set<int32_t> out;
        int16_t rc;
        int32_t rec;
    } cases[] = {
        // Zeros written in any way are one value.
        {"AMT", "0.00", 0, {1}, ret4success, 4},
        {"AMT", "-0", 0, {1}, ret4success, 4},
        {"AMT", ".000", 0, {}, ret4success, 1},
        // 1.0E-14 is not zero: its key differs, as d4seek_double sees it.
        {"AMT", nullptr, 0.0, {1, 4}, ret4after, 2},
        {"AMT", nullptr, 0.0, {1}, ret4success, 4},
        {"AMT", "0", 0, {1, 4}, ret4after, 2},
        {"AMT", nullptr, 1.0E-14, {}, ret4success, 2},
        // The empty text seeks day 0; a blank date is keyed after every date.
        {"BORN", "", 0, {1, 2, 4}, ret4after, 3},
        {"BORN", nullptr, 0.0, {1, 2, 4}, ret4after, 3},
        {"BORN", "19900105", 0, {2}, ret4after, 4},
    };
    // The empty text matches record 1's key exactly, so the cases below
    // reach the exact-match test.
    d4tag_select(d4, d4tag(d4, "BORN"));
    ASSERT_EQ(d4seek(d4, ""), ret4success);
    ASSERT_EQ(d4->rec_num, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + (c.text != nullptr ? c.text : std::to_string(c.value)));
        d4tag_select(d4, d4tag(d4, c.tag));
        j.out = c.out;
        const int16_t rc = c.text != nullptr ? x4seek(&x, c.text) : x4seek_double(&x, c.value);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(d4->rec_num, c.rec);
    }
    EXPECT_EQ(e4code(&vesk), 0);
}

}  // namespace
