// An append that fails at any platform write or commit: the table keeps the
// records that were reported appended, exactly once, and a retry of the
// failed append adds exactly one record.
#include <gtest/gtest.h>

#include <errno.h>

#include <string>

#include "d4all.h"
#include "f4platform.h"
#include "q5capture.h"
#include "q5test.h"

namespace {

const FIELD4INFO fields[] = {{"NUM", 'N', 5, 0}, {"NAME", 'C', 10, 0}, {nullptr, 0, 0, 0}};

struct AppendFailTest : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
        f4seam_reset();
    }
    void TearDown() override
    {
        f4seam_reset();
        e4set(&vesk, 0);
        d4init_undo(&vesk);
    }
    static int16_t append(DATA4 *d4, int i)
    {
        const int16_t rc = d4append_start(d4, 0);
        if (rc != 0)
            return rc;
        f4assign_long(d4field(d4, "NUM"), i);
        f4assign(d4field(d4, "NAME"), ("rec" + std::to_string(i)).c_str());
        return d4append(d4);
    }
    // The table holds records 1..count numbered in order, once each.
    void expect_records(DATA4 *d4, int32_t count)
    {
        ASSERT_EQ(d4reccount(d4), count);
        for (int32_t rec = 1; rec <= count; rec++) {
            ASSERT_EQ(d4go(d4, rec), 0);
            EXPECT_EQ(f4long(d4field(d4, "NUM")), rec);
        }
    }
};

// The header write is the last step of an append; its failure used to leave
// the record counted in memory, so that closing the table wrote the count and
// the "failed" record appeared.
TEST_F(AppendFailTest, AFailedHeaderWriteOrCommitLeavesNoRecord)
{
    DATA4 *d4 = d4create(&vesk, "t", fields, nullptr);
    ASSERT_NE(d4, nullptr);
    for (int i = 1; i <= 3; i++)
        ASSERT_EQ(append(d4, i), 0);
    for (F4OP op : {F4OP_WRITE, F4OP_COMMIT}) {
        SCOPED_TRACE("op " + std::to_string(op));
        // Find the header write of the next append: the last write it makes.
        f4seam_reset();
        const int32_t before = d4reccount(d4);
        ASSERT_EQ(append(d4, before + 1), 0);
        const int32_t last = f4seam_count(op);
        ASSERT_GT(last, 0);

        f4seam_reset();
        f4seam_fail(op, last, EIO);
        EXPECT_LT(append(d4, before + 2), 0);
        f4seam_reset();
        e4set(&vesk, 0);
        EXPECT_EQ(d4reccount(d4), before + 1);
        ASSERT_EQ(d4close(d4), 0);
        d4 = d4open(&vesk, "t");
        ASSERT_NE(d4, nullptr);
        expect_records(d4, before + 1);
        ASSERT_EQ(append(d4, before + 2), 0);  // the retry
        expect_records(d4, before + 2);
    }
    d4close(d4);
}

}  // namespace
