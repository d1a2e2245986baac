// Moving in tag order and in record order: top, bottom and skips by any
// count across leaves of multi-level trees, the end and beginning states and
// their flags, records the selected tag leaves out (filtered, unique), empty
// tags and tables, positions as fractions both ways, skipping after the
// current record was written, the selection after its index is closed, and
// leaf record numbers the table cannot hold.
//
// The indexes are built by hand over a ten-record table: multi-level trees of
// three keys a leaf, equal keys by ascending record number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "d4all.h"
#include "i4int.h"
#include "q5capture.h"
#include "q5mdx.h"
#include "q5navtable.h"
#include "q5test.h"

namespace {

using SkipTest = NavTableTest;

using Recs = std::vector<int32_t>;

// Every record of each order, as the tags above hold them.
struct Order {
    const char *tag;  // null: record-number order
    Recs recs;
};
const Order orders[] = {
    {"NAME", {5, 9, 3, 10, 2, 6, 8, 1, 4, 7}},
    {"DNAME", {7, 4, 1, 8, 2, 6, 10, 3, 9, 5}},
    {"AMT", {3, 8, 1, 5, 10, 6, 9, 4, 2, 7}},
    {"BORN", {6, 10, 2, 1, 5, 9, 8, 3, 7, 4}},
    {"FBORN", {6, 10, 1, 5, 9, 8, 3}},
    {"UNAME", {5, 9, 3, 10, 2, 8, 1, 4, 7}},
    {"NONE", {}},
    {nullptr, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
};

struct Walk : SkipTest {
    void select(const char *name) { d4tag_select(d4, name != nullptr ? tag(name) : nullptr); }
    // Flags and record after the end.
    void expect_at_end(int16_t bof)
    {
        EXPECT_EQ(d4eof(d4), 1);
        EXPECT_EQ(d4bof(d4), bof);
        EXPECT_EQ(d4recno(d4), n_rows + 1);
        EXPECT_TRUE(buffer_blank());
    }
};

TEST_F(Walk, EveryOrderWalksForwardsAndBackwardsWithItsEndStates)
{
    for (const Order &o : orders) {
        SCOPED_TRACE(o.tag != nullptr ? o.tag : "record order");
        select(o.tag);
        if (o.recs.empty()) {
            ASSERT_EQ(d4go(d4, 3), 0);
            EXPECT_EQ(d4top(d4), ret4eof);
            expect_at_end(1);
            ASSERT_EQ(d4go(d4, 3), 0);
            EXPECT_EQ(d4bottom(d4), ret4eof);
            expect_at_end(1);
            EXPECT_EQ(d4skip(d4, -1), ret4bof);
            expect_at_end(1);
            continue;
        }
        Recs fwd;
        int16_t rc = d4top(d4);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(d4bof(d4), 0);
        for (int guard = 0; rc == 0 && guard < 20; guard++) {
            fwd.push_back(d4recno(d4));
            EXPECT_EQ(d4eof(d4), 0);
            rc = d4skip(d4, 1);
        }
        EXPECT_EQ(rc, ret4eof);
        EXPECT_EQ(fwd, o.recs);
        expect_at_end(0);
        EXPECT_EQ(d4skip(d4, 1), ret4eof);  // stays after the end
        expect_at_end(0);

        // From the end, one step back is the last record.
        Recs back;
        rc = d4skip(d4, -1);
        ASSERT_EQ(rc, 0);
        for (int guard = 0; rc == 0 && guard < 20; guard++) {
            back.push_back(d4recno(d4));
            rc = d4skip(d4, -1);
        }
        EXPECT_EQ(rc, ret4bof);
        // The first record stays loaded, with bof_flag set.
        EXPECT_EQ(d4recno(d4), o.recs.front());
        EXPECT_EQ(d4bof(d4), 1);
        EXPECT_EQ(d4eof(d4), 0);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, o.recs);
        // The next forward step leaves the beginning state.
        ASSERT_EQ(d4skip(d4, 1), 0);
        EXPECT_EQ(d4bof(d4), 0);
        EXPECT_EQ(d4recno(d4), o.recs[1]);

        ASSERT_EQ(d4bottom(d4), 0);
        EXPECT_EQ(d4recno(d4), o.recs.back());
        EXPECT_EQ(d4eof(d4), 0);
        EXPECT_EQ(d4bof(d4), 0);
    }
    EXPECT_EQ(e4code(&vesk), 0);
    EXPECT_EQ(capture.count(), 0u);
}

// Skips by counts from a record loaded by number (the tag stands elsewhere)
// and from the same record reached in tag order.
TEST_F(Walk, SkipsByCountsLandWhereTheOrderSays)
{
    struct Case {
        const char *tag;
        int32_t from;
        int32_t n;
        int16_t result;
        int32_t rec;     // loaded afterwards (ignored after the end)
        int16_t bof;
    } cases[] = {
        {"NAME", 5, 4, 0, 2, 0},        {"NAME", 5, 9, 0, 7, 0},       {"NAME", 5, 10, ret4eof, 0, 0},
        {"NAME", 5, 1000, ret4eof, 0, 0}, {"NAME", 7, -9, 0, 5, 0},   {"NAME", 7, -10, ret4bof, 5, 1},
        {"NAME", 7, -1000, ret4bof, 5, 1}, {"NAME", 3, 0, 0, 3, 0},   {"NAME", 10, -2, 0, 9, 0},
        {"NAME", 2, 1, 0, 6, 0},        {"NAME", 6, -1, 0, 2, 0},      {"DNAME", 7, 5, 0, 6, 0},
        {"DNAME", 5, -3, 0, 10, 0},     {"AMT", 1, 3, 0, 6, 0},        {"AMT", 7, -9, 0, 3, 0},
        {"BORN", 4, -9, 0, 6, 0},       {"BORN", 1, 1, 0, 5, 0},       {"BORN", 5, -1, 0, 1, 0},
        // Record order.
        {nullptr, 9, 3, ret4eof, 0, 0}, {nullptr, 5, -20, ret4bof, 1, 1}, {nullptr, 5, 5, 0, 10, 0},
        {nullptr, 5, 6, ret4eof, 0, 0}, {nullptr, 10, -9, 0, 1, 0},   {nullptr, 10, -10, ret4bof, 1, 1},
        {nullptr, 4, 0, 0, 4, 0},
    };
    for (const auto &c : cases) {
        for (int by_tag = 0; by_tag < 2; by_tag++) {
            SCOPED_TRACE(std::string(c.tag != nullptr ? c.tag : "record order") + " from " +
                         std::to_string(c.from) + " by " + std::to_string(c.n) + (by_tag ? " (walked)" : ""));
            select(c.tag);
            if (by_tag) {
                ASSERT_EQ(d4top(d4), 0);
                for (int guard = 0; d4recno(d4) != c.from && guard < 20; guard++)
                    ASSERT_EQ(d4skip(d4, 1), 0);
            } else {
                ASSERT_EQ(d4top(d4), 0);
                ASSERT_EQ(d4go(d4, c.from), 0);
            }
            ASSERT_EQ(d4recno(d4), c.from);
            EXPECT_EQ(d4skip(d4, c.n), c.result);
            if (c.result == ret4eof) {
                expect_at_end(0);
            } else {
                EXPECT_EQ(d4recno(d4), c.rec);
                EXPECT_EQ(d4bof(d4), c.bof);
                EXPECT_EQ(d4eof(d4), 0);
            }
        }
    }
    EXPECT_EQ(e4code(&vesk), 0);
}

// A current record the selected tag leaves out is moved from the place its
// key would have: forwards the entry after that place is the first step.
// Past the last key the skip ends after the end without bof_flag, which only
// an empty tag sets.
TEST_F(Walk, RecordsTheTagLeavesOutMoveFromTheirKeysPlace)
{
    struct Case {
        const char *tag;
        int32_t from;
        int32_t n;
        int16_t result;
        int32_t rec;
        int16_t bof;
    } cases[] = {
        // FBORN leaves out 2 (19851231), 4 (blank date, last) and 7 (20231130).
        {"FBORN", 2, 1, 0, 1, 0},          {"FBORN", 2, 2, 0, 5, 0},      {"FBORN", 2, -1, 0, 10, 0},
        {"FBORN", 2, -2, 0, 6, 0},         {"FBORN", 2, -3, ret4bof, 6, 1},
        {"FBORN", 7, 1, ret4eof, 0, 0},    {"FBORN", 7, 5, ret4eof, 0, 0}, {"FBORN", 7, -1, 0, 3, 0},
        {"FBORN", 7, -2, 0, 8, 0},         {"FBORN", 4, 1, ret4eof, 0, 0}, {"FBORN", 4, -7, 0, 6, 0},
        {"FBORN", 4, -8, ret4bof, 6, 1},
        // UNAME leaves out the second JONES (6): it stands on the first.
        {"UNAME", 6, 1, 0, 2, 0},          {"UNAME", 6, 2, 0, 8, 0},      {"UNAME", 6, -1, 0, 10, 0},
        // An empty tag: after the end with bof_flag, either way.
        {"NONE", 3, 1, ret4eof, 0, 1},     {"NONE", 3, -1, ret4eof, 0, 1}, {"NONE", 3, 0, 0, 3, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " from " + std::to_string(c.from) + " by " + std::to_string(c.n));
        select(c.tag);
        ASSERT_EQ(d4go(d4, c.from), 0);
        EXPECT_EQ(d4skip(d4, c.n), c.result);
        if (c.result == ret4eof) {
            expect_at_end(c.bof);
        } else {
            EXPECT_EQ(d4recno(d4), c.rec);
            EXPECT_EQ(d4bof(d4), c.bof);
        }
    }
    EXPECT_EQ(e4code(&vesk), 0);
}

// Back past the first record from after the end: on record 1 at the
// beginning, no longer at the end.
TEST_F(Walk, BackPastTheBeginningFromTheEndLeavesTheEnd)
{
    for (const char *t : {static_cast<const char *>(nullptr), "NAME"}) {
        SCOPED_TRACE(t != nullptr ? t : "record order");
        select(t);
        ASSERT_EQ(d4go_eof(d4), ret4eof);
        EXPECT_EQ(d4skip(d4, -20), ret4bof);
        EXPECT_EQ(d4recno(d4), t != nullptr ? 5 : 1);
        EXPECT_EQ(d4bof(d4), 1);
        EXPECT_EQ(d4eof(d4), 0);
        EXPECT_LT(d4position(d4), t != nullptr ? 1.0 : 0.0 + 1e-12);
        ASSERT_EQ(d4skip(d4, 1), 0);
        EXPECT_EQ(d4recno(d4), t != nullptr ? 9 : 2);
    }
}

TEST_F(Walk, AnEmptyTableEndsBothWaysInEitherOrder)
{
    DATA4 *empty = d4create(&vesk, "empty", fields, nullptr);
    ASSERT_NE(empty, nullptr);
    q5mdx::File f(2);
    add_tag(f, {"NAME", "NAME", 'C', false, false, nullptr, [](int) { return false; }});
    write_whole_file("empty.mdx", f.finish());
    INDEX4 *i4 = i4open(empty, nullptr);
    ASSERT_NE(i4, nullptr);
    for (TAG4 *t : {static_cast<TAG4 *>(nullptr), i4tag(i4, "NAME")}) {
        SCOPED_TRACE(t != nullptr ? "tag order" : "record order");
        d4tag_select(empty, t);
        for (int16_t (*end)(DATA4 *) : {d4top, d4bottom}) {
            EXPECT_EQ(end(empty), ret4eof);
            EXPECT_EQ(d4eof(empty), 1);
            EXPECT_EQ(d4bof(empty), 1);
            EXPECT_EQ(d4recno(empty), 1);
        }
        EXPECT_EQ(d4skip(empty, 1), ret4eof);
        EXPECT_EQ(d4bof(empty), 1);
        EXPECT_EQ(d4skip(empty, -1), ret4bof);
        EXPECT_EQ(d4bof(empty), 1);
        EXPECT_EQ(d4eof(empty), 1);
        EXPECT_EQ(d4position(empty), 1.1);
        EXPECT_EQ(d4position_set(empty, 0.5), ret4eof);
    }
    EXPECT_EQ(e4code(&vesk), 0);
}

TEST_F(Walk, SkipWithoutACurrentRecordIsRefused)
{
    for (int16_t report : {1, 0}) {
        SCOPED_TRACE(report);
        e4set(&vesk, 0);
        capture.messages().clear();
        vesk.skip_error = report;
        vesk.go_error = 0;
        for (const char *t : {"NAME", static_cast<const char *>(nullptr)}) {
            e4set(&vesk, 0);
            select(t);
            ASSERT_EQ(d4go(d4, 0), ret4entry);
            ASSERT_EQ(d4recno(d4), -1);
            EXPECT_EQ(d4skip(d4, 1), -1);
            EXPECT_EQ(e4code(&vesk), report ? err4info : 0);
        }
        if (report) {
            ASSERT_GE(capture.count(), 1u);
            EXPECT_NE(capture.last().text.find("Skip must be made from valid record number"), std::string::npos);
        } else {
            EXPECT_EQ(capture.count(), 0u);
        }
    }
}

// ------------------------------------------------------------ positions --

TEST_F(Walk, PositionsInRecordOrderRunFromZeroToOne)
{
    select(nullptr);
    struct Case {
        int32_t rec;
        double pos;
    } cases[] = {{1, 0.0}, {10, 1.0}, {4, 3.0 / 9.0}, {6, 5.0 / 9.0}};
    for (const auto &c : cases) {
        ASSERT_EQ(d4go(d4, c.rec), 0);
        EXPECT_DOUBLE_EQ(d4position(d4), c.pos) << c.rec;
        double got = -5.0;
        EXPECT_EQ(d4position2(d4, &got), 0);
        EXPECT_DOUBLE_EQ(got, c.pos);
    }
    ASSERT_EQ(d4go_eof(d4), ret4eof);
    EXPECT_EQ(d4position(d4), 1.1);

    struct Set {
        double pos;
        int16_t result;
        int32_t rec;
    } sets[] = {{0.5, 0, 6}, {0.0, 0, 1}, {-3.0, 0, 1}, {1.0, 0, 10}, {0.01, 0, 1},
                {0.06, 0, 2}, {0.999, 0, 10}, {1.0001, ret4eof, 11}};
    for (const auto &s : sets) {
        EXPECT_EQ(d4position_set(d4, s.pos), s.result) << s.pos;
        EXPECT_EQ(d4recno(d4), s.rec) << s.pos;
    }
    // One record: record - 1.
    DATA4 *one = d4create(&vesk, "one", fields, nullptr);
    ASSERT_NE(one, nullptr);
    ASSERT_EQ(d4append_blank(one), 0);
    ASSERT_EQ(d4go(one, 1), 0);
    EXPECT_EQ(d4position(one), 0.0);
    EXPECT_EQ(d4position_set(one, 0.7), 0);
    EXPECT_EQ(d4recno(one), 1);

    EXPECT_EQ(d4position_set(d4, NAN), err4parameter);
    EXPECT_EQ(e4code(&vesk), err4parameter);
    e4set(&vesk, 0);
    EXPECT_EQ(d4position2(d4, nullptr), -1);
    EXPECT_EQ(d4position(nullptr), -1.0);
}

// In tag order a position is the centre of the key's share: setting the
// position read on a record comes back to that record.
TEST_F(Walk, PositionsInTagOrderComeBackToTheirRecord)
{
    for (const char *name : {"NAME", "DNAME", "BORN", "FBORN"}) {
        SCOPED_TRACE(name);
        select(name);
        std::vector<std::pair<int32_t, double>> seen;
        int16_t rc = d4top(d4);
        while (rc == 0) {
            const double p = d4position(d4);
            EXPECT_GT(p, 0.0);
            EXPECT_LT(p, 1.0);
            if (!seen.empty()) {
                EXPECT_GT(p, seen.back().second);
            }
            seen.push_back({d4recno(d4), p});
            rc = d4skip(d4, 1);
        }
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(d4position(d4), 1.1);
        for (const auto &[rec, p] : seen) {
            EXPECT_EQ(d4position_set(d4, p), 0);
            EXPECT_EQ(d4recno(d4), rec) << p;
            // Loaded by number, the record's key gives the same position
            // (the first of equal keys is the one found).
            ASSERT_EQ(d4go(d4, 1), 0);
            ASSERT_EQ(d4go(d4, rec), 0);
            if (rec != 6 || std::string(name) != "NAME") {
                EXPECT_DOUBLE_EQ(d4position(d4), p) << rec;
            }
        }
        EXPECT_EQ(d4position_set(d4, 0.0), 0);
        EXPECT_EQ(d4recno(d4), seen.front().first);
        EXPECT_EQ(d4position_set(d4, 1.0), 0);
        EXPECT_EQ(d4recno(d4), seen.back().first);
        EXPECT_EQ(d4position_set(d4, 1.5), ret4eof);
        EXPECT_EQ(d4eof(d4), 1);
    }
    // A record left out of the tag reads the position of the entry after it.
    select("FBORN");
    ASSERT_EQ(d4go(d4, 1), 0);
    const double of_1 = d4position(d4);
    ASSERT_EQ(d4go(d4, 2), 0);
    EXPECT_DOUBLE_EQ(d4position(d4), of_1);
    select("NONE");
    EXPECT_EQ(d4position_set(d4, 0.5), ret4eof);
    EXPECT_EQ(e4code(&vesk), 0);
}

// ------------------------------------------------- selection and closing --

// Closing the index that holds the selected tag leaves record-number order,
// never the order of another index's tag.
TEST_F(Walk, ClosingTheSelectedIndexSelectsRecordOrder)
{
    INDEX4 *more = open_more("more", {{"M1", "BORN", 'D', false, false, nullptr, {}}});
    ASSERT_NE(more, nullptr);
    select("NAME");
    d4tag_select(d4, i4tag(more, "M1"));
    EXPECT_EQ(people->tags.selected, nullptr);
    ASSERT_EQ(d4top(d4), 0);
    EXPECT_EQ(d4recno(d4), 6);
    ASSERT_EQ(i4close(more), 0);
    EXPECT_EQ(d4tag_selected(d4), nullptr);
    ASSERT_EQ(d4top(d4), 0);
    EXPECT_EQ(d4recno(d4), 1);
    ASSERT_EQ(d4skip(d4, 1), 0);
    EXPECT_EQ(d4recno(d4), 2);
    EXPECT_STREQ(t4alias(d4tag_default(d4)), "NAME");

    // A selected index without a selected tag is record order too.
    d4->indexes.selected = people;
    people->tags.selected = nullptr;
    EXPECT_EQ(d4tag_selected(d4), nullptr);
    ASSERT_EQ(d4bottom(d4), 0);
    EXPECT_EQ(d4recno(d4), 10);
}

// A leaf record number beyond the table is a corrupt index on every path.
TEST_F(Walk, LeafRecordNumbersBeyondTheTableAreACorruptIndex)
{
    q5mdx::File f(2);
    f.is_production = 0;
    q5mdx::Tag t;
    t.name = "BAD";
    t.expr = "NAME";
    const int i = f.add_tag(t);
    f.tags[0].root = f.tree(i, {{q5mdx::key_c("A", 10), 99}, {q5mdx::key_c("B", 10), 5},
                                {q5mdx::key_c("C", 10), 12}}, 3, 2);
    write_whole_file("bad.mdx", f.finish());
    INDEX4 *bad = i4open(d4, "bad");
    ASSERT_NE(bad, nullptr);
    d4tag_select(d4, i4tag(bad, "BAD"));
    struct Case {
        const char *what;
        std::function<int16_t()> call;
    } cases[] = {
        {"top", [&] { return d4top(d4); }},
        {"bottom", [&] { return d4bottom(d4); }},
        {"skip", [&] { return d4skip(d4, 2); }},
        {"skip back", [&] { return d4skip(d4, -1); }},
        {"position", [&] { return d4position_set(d4, 0.1); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        e4set(&vesk, 0);
        ASSERT_EQ(d4go(d4, 5), 0);
        EXPECT_EQ(c.call(), err4index_file);
        EXPECT_EQ(e4code(&vesk), err4index_file);
        EXPECT_NE(capture.last().text.find("BAD"), std::string::npos);
        EXPECT_EQ(d4recno(d4), 5);
    }
    e4set(&vesk, 0);
}

// While an error is in force nothing moves.
TEST_F(Walk, APendingErrorStopsEveryMovement)
{
    for (const char *t : {"NAME", static_cast<const char *>(nullptr)}) {
        select(t);
        ASSERT_EQ(d4go(d4, 4), 0);
        e4set(&vesk, -120);
        EXPECT_EQ(d4top(d4), -1);
        EXPECT_EQ(d4bottom(d4), -1);
        EXPECT_EQ(d4skip(d4, 1), -1);
        EXPECT_EQ(d4skip(d4, -1), -1);
        EXPECT_EQ(d4position(d4), -1.0);
        double p = 7.0;
        EXPECT_EQ(d4position2(d4, &p), -1);
        EXPECT_EQ(d4position_set(d4, 0.5), -1);
        EXPECT_EQ(d4seek(d4, "A"), -1);
        e4set(&vesk, 0);
        EXPECT_EQ(d4recno(d4), 4);
    }
    EXPECT_EQ(d4top(nullptr), -1);
    EXPECT_EQ(d4bottom(nullptr), -1);
    EXPECT_EQ(d4skip(nullptr, 1), -1);
    EXPECT_EQ(d4position_set(nullptr, 0.5), -1);
}
}  // namespace

namespace {

// ---------------------------------------------------- skips after writes --

// A table whose production index is kept by the engine: names A to J in
// records 1 to 10, a unique tag that refuses duplicates.
struct WrittenTest : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;
    DATA4 *d4 = nullptr;
    FIELD4 *name = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
        const TAG4INFO info[] = {{"NAME", "NAME", nullptr, 0, 0},
                                 {"UNAME", "NAME", nullptr, ret4unique, 0},
                                 {nullptr, nullptr, nullptr, 0, 0}};
        d4 = d4create(&vesk, "kept", fields, info);
        ASSERT_NE(d4, nullptr);
        name = d4field(d4, "NAME");
        for (char c = 'A'; c <= 'J'; c++) {
            ASSERT_EQ(d4append_start(d4, 0), 0);
            const char text[2] = {c, '\0'};
            f4assign(name, text);
            ASSERT_EQ(d4append(d4), 0);
        }
        d4tag_select(d4, d4tag(d4, "NAME"));
    }
    void TearDown() override
    {
        e4set(&vesk, 0);
        d4init_undo(&vesk);
    }
    std::string now() const
    {
        std::string s(d4->record + 1, 10);
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
};

// The skip continues from the record's new place, whether the change is
// written by the skip itself or was written before it.
TEST_F(WrittenTest, SkipAfterAKeyChangeMovesFromTheNewPlace)
{
    struct Case {
        const char *from;
        const char *to;
        bool write_first;
        int32_t n;
        int16_t result;
        const char *lands;  // null: after the end
    } cases[] = {
        {"C", "ZZ", false, 1, ret4eof, nullptr}, {"C", "ZZ", true, 1, ret4eof, nullptr},
        {"C", "ZZ", false, -1, 0, "J"},          {"D", "A0", false, 1, 0, "B"},
        {"D", "A0", true, -1, 0, "A"},           {"E", "A0", false, 2, 0, "C"},
        {"F", "0", false, -1, ret4bof, "0"},     {"F", "0", true, 1, 0, "A"},
        {"B", "H1", false, 0, 0, "H1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to + (c.write_first ? " (written)" : "") + " by " +
                     std::to_string(c.n));
        ASSERT_EQ(d4seek(d4, c.from), 0);
        const int32_t rec = d4recno(d4);
        f4assign(name, c.to);
        if (c.write_first) {
            ASSERT_EQ(d4write(d4, rec), 0);
        }
        EXPECT_EQ(d4skip(d4, c.n), c.result);
        if (c.lands == nullptr) {
            EXPECT_EQ(d4eof(d4), 1);
        } else {
            EXPECT_EQ(now(), c.lands);
        }
        // Put the name back for the next case.
        ASSERT_EQ(d4go(d4, rec), 0);
        f4assign(name, c.from);
        ASSERT_EQ(d4flush(d4), 0);
    }
    ASSERT_EQ(d4check(d4), 0);
    EXPECT_EQ(e4code(&vesk), 0);
}

// A write the unique tag refuses stops the skip with the refusal; the
// record stays changed where it was.
TEST_F(WrittenTest, ARefusedWriteStopsTheSkip)
{
    ASSERT_EQ(d4seek(d4, "C"), 0);
    f4assign(name, "E");
    EXPECT_EQ(d4skip(d4, 1), ret4unique);
    EXPECT_EQ(e4code(&vesk), 0);
    EXPECT_EQ(d4recno(d4), 3);
    EXPECT_EQ(d4changed(d4, -1), 1);
    EXPECT_EQ(now(), "E");
    // Corrected, the skip goes on from the corrected key.
    f4assign(name, "EE");
    EXPECT_EQ(d4skip(d4, 1), 0);
    EXPECT_EQ(now(), "F");
    ASSERT_EQ(d4check(d4), 0);
}

}  // namespace
