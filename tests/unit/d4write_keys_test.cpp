// A record whose keys moved but whose data could not be written: the tags
// follow what the file holds, so a retry or a dropped change finds them
// consistent with the table.
#include <gtest/gtest.h>

#include <errno.h>

#include "d4all.h"
#include "f4platform.h"
#include "q5capture.h"
#include "q5test.h"

namespace {

const FIELD4INFO fields[] = {{"ID", 'N', 4, 0}, {"NAME", 'C', 8, 0}, {nullptr, 0, 0, 0}};
const TAG4INFO tags[] = {{"NAME", "NAME", nullptr, 0, 0}, {"ID", "ID", nullptr, 0, 1},
                         {nullptr, nullptr, nullptr, 0, 0}};
// A record write first marks the index as changing (one write, one commit),
// then writes the record: the record's write or commit is the second.
constexpr int32_t data_call = 2;

struct WriteKeysTest : ::testing::TestWithParam<F4OP> {
    TempDir dir;
    VESK4 vesk;
    MessageCapture capture;
    DATA4 *d4 = nullptr;

    void SetUp() override
    {
        f4seam_reset();
        d4init(&vesk);
        d4 = d4create(&vesk, "t", fields, tags);
        ASSERT_NE(d4, nullptr);
        const char *names[] = {"delta", "alpha", "echo", "bravo", "charlie"};
        for (int i = 0; i < 5; ++i) {
            d4append_start(d4, 0);
            f4assign_long(d4field_j(d4, 1), i + 1);
            f4assign(d4field_j(d4, 2), names[i]);
            ASSERT_EQ(d4append(d4), 0);
        }
        ASSERT_EQ(d4flush(d4), 0);
    }
    void TearDown() override
    {
        e4set(&vesk, 0);
        d4close_all(&vesk);
        d4init_undo(&vesk);
        f4seam_reset();
    }
    // The record numbers in NAME order.
    std::string name_order()
    {
        std::string out;
        d4tag_select(d4, d4tag(d4, "NAME"));
        for (int16_t rc = d4top(d4); rc == 0; rc = d4skip(d4, 1))
            out += char('0' + d4recno(d4));
        return out;
    }
};

TEST_P(WriteKeysTest, TagsFollowTheFileAfterAFailedWrite)
{
    ASSERT_EQ(d4go(d4, 3), 0);
    f4assign(d4field(d4, "NAME"), "aaron");
    f4assign_long(d4field(d4, "ID"), 99);
    f4seam_fail(GetParam(), data_call, EIO);
    EXPECT_LT(d4write(d4, 3), 0);
    EXPECT_LT(vesk.error_code, 0);
    EXPECT_EQ(d4changed(d4, -1), 1);  // still pending
    e4set(&vesk, 0);
    f4seam_reset();

    // The retry writes the record and its keys once.
    ASSERT_EQ(d4write(d4, 3), 0);
    EXPECT_EQ(d4check(d4), 0);
    EXPECT_EQ(name_order(), "32451");
    ASSERT_EQ(d4close(d4), 0);
    d4 = d4open(&vesk, "t");
    ASSERT_NE(d4, nullptr);
    EXPECT_EQ(d4check(d4), 0);
}

TEST_P(WriteKeysTest, ADroppedChangeLeavesTheOldKeys)
{
    ASSERT_EQ(d4go(d4, 1), 0);
    f4assign(d4field(d4, "NAME"), "zulu");
    f4seam_fail(GetParam(), data_call, ENOSPC);
    EXPECT_LT(d4go(d4, 2), 0);
    e4set(&vesk, 0);
    f4seam_reset();
    d4changed(d4, 0);
    ASSERT_EQ(d4go(d4, 2), 0);
    EXPECT_EQ(d4check(d4), 0);
    // Where only the commit failed the record did reach the file, and the
    // tags say so; where the write failed the old key is back.
    EXPECT_EQ(name_order(), GetParam() == F4OP_COMMIT ? "24531" : "24513");
}

INSTANTIATE_TEST_SUITE_P(Failures, WriteKeysTest, ::testing::Values(F4OP_WRITE, F4OP_COMMIT),
                         [](const auto &info) { return info.param == F4OP_WRITE ? "Write" : "Commit"; });

}  // namespace
