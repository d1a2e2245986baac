// Tag navigation over hand-built trees of several levels: top, bottom,
// every skip count, seeks, finding entries among equal keys, fractional
// positions, descending and empty tags, and failed reads on the way.
#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "d4all.h"
#include "f4platform.h"
#include "i4int.h"
#include "q5capture.h"
#include "q5mdx.h"
#include "q5test.h"

namespace {

const FIELD4INFO fields[] = {{"NAME", 'C', 10, 0}, {nullptr, 0, 0, 0}};

std::string name_of(int i)
{
    char buf[16];
    snprintf(buf, sizeof buf, "K%03d", i);
    return buf;
}

struct NavTest : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;
    DATA4 *d4 = nullptr;
    TAG4 *t4 = nullptr;
    std::vector<q5mdx::Entry> order;  // the tag's entries in order

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
        f4seam_reset();
        DATA4 *t = d4create(&vesk, "T.DBF", fields, nullptr);
        ASSERT_NE(t, nullptr);
        for (int i = 1; i <= 60; i++) {
            ASSERT_EQ(d4append_start(t, 0), 0);
            f4assign(d4field(t, "NAME"), "X");
            ASSERT_EQ(d4append(t), 0);
        }
        ASSERT_EQ(d4close(t), 0);
        std::string dbf = read_whole_file("T.DBF");
        dbf[28] = 1;
        write_whole_file("T.DBF", dbf);
    }
    void TearDown() override
    {
        if (d4 != nullptr)
            d4close(d4);
        e4set(&vesk, 0);
        d4init_undo(&vesk);
    }
    // Keys K001.. with `dups` equal copies of K010, records 1..n in key
    // order; leaves of per_leaf keys and branches of per_branch keys.
    void build(int n, int per_leaf, int per_branch, int dups = 1, bool descending = false)
    {
        order.clear();
        int rec = 1;
        for (int i = 1; rec <= n; i++)
            for (int d = 0; d < (i == 10 ? dups : 1) && rec <= n; d++)
                order.push_back({q5mdx::key_c(name_of(i), 10), rec++});
        if (descending)
            std::reverse(order.begin(), order.end());
        q5mdx::File f(2);
        q5mdx::Tag tag("NAME", "NAME", 'C', 10);
        tag.descending = descending;
        f.add_tag(tag);
        f.tags[0].root = f.tree(0, order, per_leaf, per_branch);
        write_whole_file("T.MDX", f.finish());
        d4 = d4open(&vesk, "T.DBF");
        ASSERT_NE(d4, nullptr);
        t4 = i4tag(static_cast<INDEX4 *>(l4first(&d4->indexes)), "NAME");
        ASSERT_NE(t4, nullptr);
    }
    int32_t at() { return t4recno(t4); }
};

TEST_F(NavTest, WalksEveryShapeBothWays)
{
    struct Shape {
        int n, per_leaf, per_branch;
    };
    for (const Shape s : {Shape{1, 4, 3}, Shape{4, 4, 3}, Shape{5, 4, 3}, Shape{40, 3, 2}, Shape{57, 4, 3}, Shape{60, 1, 3}}) {
        SCOPED_TRACE(std::to_string(s.n) + "/" + std::to_string(s.per_leaf) + "/" + std::to_string(s.per_branch));
        build(s.n, s.per_leaf, s.per_branch);
        ASSERT_EQ(t4top(t4), 0);
        for (int i = 0; i < s.n; i++) {
            ASSERT_EQ(at(), order[static_cast<size_t>(i)].num);
            ASSERT_EQ(t4skip(t4, 1), i + 1 < s.n ? 1 : 0);
        }
        EXPECT_EQ(at(), order.back().num);
        ASSERT_EQ(t4bottom(t4), 0);
        for (int i = s.n - 1; i >= 0; i--) {
            ASSERT_EQ(at(), order[static_cast<size_t>(i)].num);
            ASSERT_EQ(t4skip(t4, -1), i > 0 ? -1 : 0);
        }
        // Every skip count from every position.
        for (int from = 0; from < s.n; from += 3)
            for (int by = -s.n - 2; by <= s.n + 2; by += 5) {
                ASSERT_EQ(t4top(t4), 0);
                ASSERT_EQ(t4skip(t4, from), from);
                const int to = std::max(0, std::min(s.n - 1, from + by));
                ASSERT_EQ(t4skip(t4, by), to - from) << from << " by " << by;
                ASSERT_EQ(at(), order[static_cast<size_t>(to)].num);
            }
        d4close(d4);
        d4 = nullptr;
    }
}

TEST_F(NavTest, SeekAndGoOverEqualKeys)
{
    build(40, 3, 2, 7);  // seven entries of K010 spread over three leaves
    for (const q5mdx::Entry &e : order) {
        ASSERT_EQ(t4seek(t4, e.key.data(), 10), 0);
        ASSERT_EQ(t4go(t4, e.key.data(), e.num), 0);
        ASSERT_EQ(at(), e.num);
    }
    const std::string k10 = q5mdx::key_c("K010", 10);
    ASSERT_EQ(t4seek(t4, k10.data(), 10), 0);
    EXPECT_EQ(at(), 10);  // the first of the equal keys
    EXPECT_EQ(t4go(t4, k10.data(), 3), 1);   // a record with another key
    EXPECT_EQ(t4go(t4, k10.data(), 99), 1);
    const std::string none = q5mdx::key_c("K0095", 10);
    EXPECT_EQ(t4go(t4, none.data(), 1), ret4after);
    // Prefix seeks, and seeks past every key.
    ASSERT_EQ(t4seek(t4, "K01", 3), 0);
    EXPECT_EQ(at(), 10);
    EXPECT_EQ(t4seek(t4, "Z", 1), ret4after);
    EXPECT_EQ(t4eof(t4), 1);
    EXPECT_EQ(t4recno(t4), 0);
    EXPECT_EQ(t4key(t4), nullptr);
    EXPECT_EQ(t4seek(t4, "A", 1), ret4after);
    EXPECT_EQ(at(), 1);
    // A length beyond the key is cut to the key's.
    const std::string longer = k10 + "XYZ";
    EXPECT_EQ(t4seek(t4, longer.data(), 13), 0);
}

TEST_F(NavTest, RecordsAheadInTheSameLeaf)
{
    // Leaves of 9 keys: K001..K009, then K010 seven times (records 10..16),
    // K011 and K012 (records 17 and 18).
    build(40, 9, 3, 7);
    const std::string k10 = q5mdx::key_c("K010", 10);
    ASSERT_EQ(t4seek(t4, k10.data(), 10), 0);
    ASSERT_EQ(at(), 10);  // the first entry of its leaf
    for (int16_t ahead = 1; ahead <= 6; ahead++)
        EXPECT_EQ(t4recno_ahead(t4, ahead, k10.data(), 10), 10 + ahead) << ahead;
    EXPECT_EQ(t4recno_ahead(t4, 7, k10.data(), 10), 0);  // K011
    EXPECT_EQ(t4recno_ahead(t4, 7, "K01", 3), 17);       // a prefix matches it
    EXPECT_EQ(t4recno_ahead(t4, 8, nullptr, 0), 18);     // any key
    EXPECT_EQ(t4recno_ahead(t4, 9, nullptr, 0), 0);      // past the leaf
    EXPECT_EQ(t4recno_ahead(t4, 1, "K010", 11), 0);      // longer than the key
    EXPECT_EQ(t4recno_ahead(t4, -1, nullptr, 0), 0);
    EXPECT_EQ(at(), 10);  // nothing moved
    // The last entry of a leaf has nothing ahead in it.
    ASSERT_EQ(t4seek(t4, "K009", 4), 0);
    EXPECT_EQ(t4recno_ahead(t4, 0, "K009", 4), 9);
    EXPECT_EQ(t4recno_ahead(t4, 1, nullptr, 0), 0);
    EXPECT_EQ(t4recno_ahead(nullptr, 1, nullptr, 0), 0);
}

TEST_F(NavTest, SeeksInKeyOrderStayInTheLeaf)
{
    build(40, 9, 3);  // leaves of K001..K009, K010..K018, ...
    ASSERT_EQ(t4seek(t4, "K001", 4), 0);
    f4seam_reset();
    for (int i = 2; i <= 9; i++) {
        ASSERT_EQ(t4seek(t4, name_of(i).c_str(), 4), 0);
        EXPECT_EQ(at(), i);
    }
    EXPECT_EQ(f4seam_count(F4OP_READ), 0);  // no block read again
    // A key between two in the leaf, and one below its first key.
    EXPECT_EQ(t4seek(t4, "K0055", 5), ret4after);
    EXPECT_EQ(at(), 6);
    EXPECT_EQ(t4seek(t4, "K001", 4), 0);
    EXPECT_EQ(at(), 1);
    // Past the last key of a leaf that is not the last: a descent finds the
    // next leaf's first key.
    ASSERT_EQ(t4seek(t4, "K009", 4), 0);
    EXPECT_EQ(t4seek(t4, "K0095", 5), ret4after);
    EXPECT_EQ(at(), 10);
    // Past every key, from the tag's last leaf: its end.
    ASSERT_EQ(t4seek(t4, name_of(40).c_str(), 4), 0);
    EXPECT_EQ(t4seek(t4, "Z", 1), ret4after);
    EXPECT_EQ(t4eof(t4), 1);
    EXPECT_EQ(t4seek(t4, name_of(39).c_str(), 4), 0);
    EXPECT_EQ(at(), 39);
}

TEST_F(NavTest, DescendingTagWalksInReverse)
{
    build(20, 3, 2, 1, true);
    ASSERT_EQ(t4top(t4), 0);
    EXPECT_EQ(at(), 20);
    ASSERT_EQ(t4seek(t4, "K01", 3), 0);
    EXPECT_EQ(at(), 19);  // K019 is the first key beginning with K01 here
    const std::string k5 = q5mdx::key_c("K005", 10);
    ASSERT_EQ(t4go(t4, k5.data(), 5), 0);
    EXPECT_EQ(t4skip(t4, 1), 1);
    EXPECT_EQ(at(), 4);
}

TEST_F(NavTest, EmptyAndOneKeyTags)
{
    build(0, 3, 2);
    EXPECT_EQ(t4top(t4), 0);
    EXPECT_EQ(t4eof(t4), 1);
    EXPECT_EQ(t4bottom(t4), 0);
    EXPECT_EQ(t4eof(t4), 1);
    EXPECT_EQ(t4skip(t4, 1), 0);
    EXPECT_EQ(t4skip(t4, -1), 0);
    EXPECT_EQ(t4seek(t4, "K", 1), ret4after);
    EXPECT_EQ(t4position_set(t4, 0.5), 0);
    EXPECT_EQ(t4position(t4), 0.0);
    d4close(d4);
    d4 = nullptr;
    build(1, 3, 2);
    EXPECT_EQ(t4bottom(t4), 0);
    EXPECT_EQ(at(), 1);
    EXPECT_EQ(t4position(t4), 0.5);
    EXPECT_EQ(t4skip(t4, 1), 0);
    EXPECT_EQ(at(), 1);
}

TEST_F(NavTest, FractionalPositions)
{
    build(40, 3, 2);
    ASSERT_EQ(t4position_set(t4, 0.0), 0);
    EXPECT_EQ(at(), 1);
    ASSERT_EQ(t4position_set(t4, 1.0), 0);
    EXPECT_EQ(at(), 40);
    double last = -1.0;
    ASSERT_EQ(t4top(t4), 0);
    for (int i = 0; i < 40; i++) {
        const double pos = t4position(t4);
        EXPECT_GT(pos, last);
        EXPECT_LT(pos, 1.0);
        double pos2 = -1.0;
        EXPECT_EQ(t4position2(t4, &pos2), 0);
        EXPECT_EQ(pos2, pos);
        // Setting the reported position lands on the same key.
        const int32_t rec = at();
        ASSERT_EQ(t4position_set(t4, pos), 0);
        EXPECT_EQ(at(), rec);
        last = pos;
        t4skip(t4, 1);
    }
}

TEST_F(NavTest, FailedReadsFailTheMoveAndLeaveNoWrongBlock)
{
    build(57, 4, 3);
    ASSERT_EQ(t4top(t4), 0);
    // Release the cached blocks so that the next moves read.
    ASSERT_EQ(t4free_all(t4), 0);
    EXPECT_EQ(t4block(t4), nullptr);
    for (int n = 1; n <= 4; n++) {
        SCOPED_TRACE(n);
        f4seam_reset();
        f4seam_fail(F4OP_READ, n, EIO);
        const int32_t r = t4skip(t4, 30);
        if (r == -30) {
            EXPECT_LT(vesk.error_code, 0);
            e4set(&vesk, 0);
        }
        f4seam_reset();
        for (void *p = l4first(&t4->saved); p != nullptr; p = l4next(&t4->saved, p))
            EXPECT_FALSE(static_cast<B4BLOCK *>(p)->changed);
        ASSERT_EQ(t4free_all(t4), 0);
        ASSERT_EQ(t4top(t4), 0);
        ASSERT_EQ(t4skip(t4, 30), 30);
        EXPECT_EQ(at(), order[30].num);
        ASSERT_EQ(t4free_all(t4), 0);
    }
    // While an error is pending nothing moves.
    e4set(&vesk, -1);
    EXPECT_EQ(t4top(t4), -1);
    EXPECT_EQ(t4skip(t4, 3), -3);
    EXPECT_EQ(t4seek(t4, "K", 1), -1);
    EXPECT_EQ(t4position(t4), -1.0);
    e4set(&vesk, 0);
}

TEST_F(NavTest, ChangedBlocksReachTheFile)
{
    build(12, 4, 3);
    ASSERT_EQ(t4top(t4), 0);
    B4BLOCK *b = t4block(t4);
    memcpy(b4key_key(b, 0), "K000      ", 10);
    b->changed = 1;
    ASSERT_EQ(t4skip(t4, 6), 6);  // into another leaf: the changed one is a spare
    ASSERT_EQ(i4update(t4->index), 0);
    EXPECT_EQ(t4->header.root, -1);  // read again at the next descent
    d4close(d4);
    d4 = nullptr;
    d4 = d4open(&vesk, "T.DBF");
    ASSERT_NE(d4, nullptr);
    t4 = i4tag(static_cast<INDEX4 *>(l4first(&d4->indexes)), "NAME");
    ASSERT_EQ(t4seek(t4, "K000", 4), 0);
    EXPECT_EQ(at(), 1);
}

TEST_F(NavTest, NullArguments)
{
    EXPECT_EQ(t4top(nullptr), -1);
    EXPECT_EQ(t4bottom(nullptr), -1);
    EXPECT_EQ(t4skip(nullptr, 2), -2);
    EXPECT_EQ(t4seek(nullptr, "A", 1), -1);
    EXPECT_EQ(t4go(nullptr, "A", 1), -1);
    EXPECT_EQ(t4recno(nullptr), -2);
    EXPECT_EQ(t4down(nullptr), -1);
    EXPECT_EQ(t4free_all(nullptr), -1);
    EXPECT_EQ(t4update(nullptr), -1);
    EXPECT_EQ(t4position(nullptr), -1.0);
    EXPECT_EQ(b4alloc(nullptr, 4), nullptr);
    EXPECT_EQ(b4flush(nullptr), -1);
    EXPECT_EQ(i4read_block(nullptr, 4, nullptr, nullptr), -1);
}

}  // namespace
