// Packing and zapping: the records kept, the file's bytes afterwards, the
// tags rebuilt, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d4all.h"
#include "f4platform.h"
#include "q5capture.h"
#include "q5test.h"

namespace {

const FIELD4INFO fields[] = {{"ID", 'N', 4, 0}, {"NAME", 'C', 6, 0}, {nullptr, 0, 0, 0}};

struct PackTest : ::testing::Test {
    TempDir dir;
    VESK4 vesk;
    MessageCapture capture;
    DATA4 *d4 = nullptr;

    void SetUp() override
    {
        f4seam_reset();
        d4init(&vesk);
    }
    void TearDown() override
    {
        e4set(&vesk, 0);
        d4close_all(&vesk);
        d4init_undo(&vesk);
        f4seam_reset();
    }
    // A table of n records with IDs 1..n; `deleted` lists records to delete.
    void make(int n, std::vector<int> deleted = {}, const TAG4INFO *tags = nullptr)
    {
        d4 = d4create(&vesk, "t", fields, tags);
        ASSERT_NE(d4, nullptr);
        for (int i = 1; i <= n; ++i) {
            d4append_start(d4, 0);
            f4assign_long(d4field_j(d4, 1), i);
            f4assign(d4field_j(d4, 2), ("n" + std::to_string(i % 3)).c_str());
            ASSERT_EQ(d4append(d4), 0);
        }
        for (int rec : deleted) {
            ASSERT_EQ(d4go(d4, rec), 0);
            d4delete(d4);
        }
        ASSERT_EQ(d4flush(d4), 0);
    }
    std::vector<int> ids()
    {
        std::vector<int> out;
        for (int32_t rec = 1; rec <= d4reccount(d4); ++rec) {
            EXPECT_EQ(d4go(d4, rec), 0);
            out.push_back(int(f4long(d4field_j(d4, 1))));
        }
        return out;
    }
    // The file ends just after its records with 0x1A, and the header counts them.
    void expect_file_holds(int n)
    {
        std::string bytes = read_whole_file("t.dbf");
        const size_t header = 32 * 3 + 1, width = 11;
        ASSERT_EQ(bytes.size(), header + n * width + 1);
        EXPECT_EQ(bytes.back(), '\x1a');
        EXPECT_EQ(static_cast<unsigned char>(bytes[4]) | static_cast<unsigned char>(bytes[5]) << 8, n);
    }
};

TEST_F(PackTest, PackKeepsLiveRecordsInOrder)
{
    make(5, {2, 4});
    ASSERT_EQ(d4pack(d4), 0);
    EXPECT_EQ(d4recno(d4), -1);
    EXPECT_EQ(d4reccount(d4), 3);
    EXPECT_EQ(ids(), (std::vector<int>{1, 3, 5}));
    ASSERT_EQ(d4close(d4), 0);
    expect_file_holds(3);
    d4 = d4open(&vesk, "t");
    ASSERT_NE(d4, nullptr);
    EXPECT_EQ(ids(), (std::vector<int>{1, 3, 5}));
}

TEST_F(PackTest, PackingEverythingLeavesAnEmptyTableAtBothEnds)
{
    make(3, {1, 2, 3});
    ASSERT_EQ(d4pack(d4), 0);
    EXPECT_EQ(d4reccount(d4), 0);
    EXPECT_EQ(d4bof(d4), 1);
    EXPECT_EQ(d4eof(d4), 1);
    ASSERT_EQ(d4close(d4), 0);
    expect_file_holds(0);
}

TEST_F(PackTest, ZapRanges)
{
    struct Case {
        int32_t r1, r2;
        std::vector<int> left;
    } cases[] = {
        {3, 5, {1, 2, 6, 7, 8, 9, 10}},
        {0, 2, {3, 4, 5, 6, 7, 8, 9, 10}},
        {-1, 3, {4, 5, 6, 7, 8, 9, 10}},  // a start below 1 counts as 1
        {8, 100, {1, 2, 3, 4, 5, 6, 7}},
        {11, 20, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {5, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {1, 10, {}},
    };
    for (const Case &c : cases) {
        make(10);
        ASSERT_EQ(d4zap(d4, c.r1, c.r2), 0) << c.r1 << ".." << c.r2;
        EXPECT_EQ(ids(), c.left) << c.r1 << ".." << c.r2;
        ASSERT_EQ(d4close(d4), 0);
        expect_file_holds(int(c.left.size()));
        u4remove("t.dbf");
        u4remove("t.mdx");
    }
}

TEST_F(PackTest, TagsAreRebuiltFromTheRecordsLeft)
{
    const TAG4INFO tags[] = {{"ID", "ID", nullptr, 0, 0}, {"NAME", "NAME+STR(ID,4)", nullptr, 0, 1},
                             {nullptr, nullptr, nullptr, 0, 0}};
    make(200, {}, tags);
    for (int32_t rec = 3; rec <= 200; rec += 3) {
        ASSERT_EQ(d4go(d4, rec), 0);
        d4delete(d4);
    }
    ASSERT_EQ(d4pack(d4), 0);
    EXPECT_EQ(d4reccount(d4), 134);
    EXPECT_EQ(d4check(d4), 0);
    d4tag_select(d4, d4tag(d4, "ID"));
    EXPECT_EQ(d4seek(d4, "   3"), ret4after);  // deleted records are gone from the tag
    EXPECT_EQ(f4long(d4field_j(d4, 1)), 4);
    EXPECT_EQ(d4recno(d4), 3);
    ASSERT_EQ(d4zap(d4, 1, 100), 0);
    EXPECT_EQ(d4check(d4), 0);
    EXPECT_EQ(d4reccount(d4), 34);
}

TEST_F(PackTest, AUniqueTagThatMeetsADuplicateIsReported)
{
    // Duplicates let in while the tag dropped them, then a rebuild that refuses them.
    const TAG4INFO tags[] = {{"NAME", "NAME", nullptr, ret4unique_continue, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    make(6, {1}, tags);
    TAG4 *tag = d4tag(d4, "NAME");
    ASSERT_NE(tag, nullptr);
    tag->unique_error = ret4unique;
    EXPECT_EQ(d4pack(d4), ret4unique);
    EXPECT_EQ(d4reccount(d4), 5);  // the records are packed all the same
}

TEST_F(PackTest, SmallOrOddCopyBuffersStillCopyEveryRecord)
{
    for (uint16_t size : {uint16_t(0), uint16_t(100), uint16_t(1023), uint16_t(1500), uint16_t(5000)}) {
        vesk.mem_size_buffer = size;
        make(300, {1, 150, 300});
        ASSERT_EQ(d4pack(d4), 0) << size;
        std::vector<int> want;
        for (int i = 2; i < 300; ++i)
            if (i != 150)
                want.push_back(i);
        EXPECT_EQ(ids(), want) << size;
        ASSERT_EQ(d4close(d4), 0);
        expect_file_holds(297);
        u4remove("t.dbf");
    }
}

TEST_F(PackTest, RefusalsChangeNothing)
{
    make(4, {2});
    ASSERT_EQ(d4close(d4), 0);
    const std::string before = read_whole_file("t.dbf");
    vesk.read_only = 1;
    d4 = d4open(&vesk, "t");
    ASSERT_NE(d4, nullptr);
    EXPECT_EQ(d4pack(d4), err4parameter);
    e4set(&vesk, 0);
    ASSERT_EQ(d4close(d4), 0);
    EXPECT_EQ(read_whole_file("t.dbf"), before);

    EXPECT_EQ(d4pack(nullptr), -1);
    EXPECT_EQ(d4zap(nullptr, 1, 2), -1);
    vesk.read_only = 0;
    d4 = d4open(&vesk, "t");
    e4set(&vesk, err4read);
    EXPECT_EQ(d4pack(d4), -1);
    EXPECT_EQ(d4zap_data(d4, 1, 1), -1);
    e4set(&vesk, 0);
    EXPECT_EQ(read_whole_file("t.dbf"), before);
}

TEST_F(PackTest, AFailedCopyIsReported)
{
    make(50, {10, 20});
    f4seam_fail(F4OP_WRITE, 1, 5 /* EIO */);
    EXPECT_LT(d4pack(d4), 0);
    EXPECT_LT(vesk.error_code, 0);
}

}  // namespace
