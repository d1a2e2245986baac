// Records by number: positioning, the end-of-file and beginning-of-file
// states, record numbers that have no record, the stored image, the
// deletion flag and the record count.
#include <gtest/gtest.h>

#include <errno.h>

#include <cstring>
#include <string>

#include "d4all.h"
#include "f4platform.h"
#include "q5capture.h"
#include "q5test.h"

namespace {

const FIELD4INFO ten_fields[] = {{"NUM", 'N', 5, 0}, {"NAME", 'C', 10, 0}, {nullptr, 0, 0, 0}};

struct GoTest : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;
    DATA4 *d4 = nullptr;
    FIELD4 *num = nullptr;
    FIELD4 *name = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
        f4seam_reset();
        d4 = d4create(&vesk, "ten", ten_fields, nullptr);
        ASSERT_NE(d4, nullptr);
        bind();
        for (int i = 1; i <= 10; i++) {
            ASSERT_EQ(d4append_start(d4, 0), 0);
            f4assign_long(num, i);
            f4assign(name, ("rec" + std::to_string(i)).c_str());
            ASSERT_EQ(d4append(d4), 0);
        }
    }
    void TearDown() override
    {
        f4seam_reset();
        e4set(&vesk, 0);
        d4init_undo(&vesk);
    }
    void bind()
    {
        num = d4field(d4, "NUM");
        name = d4field(d4, "NAME");
    }
    void reopen()
    {
        ASSERT_EQ(d4close(d4), 0);
        d4 = d4open(&vesk, "ten");
        ASSERT_NE(d4, nullptr);
        bind();
    }
    bool buffer_blank() const { return std::string(d4->record, d4->record_width) == std::string(16, ' '); }
};

TEST_F(GoTest, GoReadsTheRecordAndItsStoredImage)
{
    ASSERT_EQ(d4go(d4, 10), 0);
    EXPECT_EQ(f4long(num), 10);
    EXPECT_EQ(d4recno(d4), 10);
    EXPECT_EQ(d4eof(d4), 0);
    EXPECT_EQ(d4bof(d4), 0);
    EXPECT_EQ(d4->rec_num_old, 10);
    EXPECT_EQ(std::memcmp(d4->record, d4->record_old, d4->record_width), 0);
    EXPECT_NE(vesk.mode & 0x01, 0);
    ASSERT_EQ(d4go(d4, 3), 0);
    EXPECT_STREQ(f4str(name), "rec3      ");
}

TEST_F(GoTest, PastTheLastRecordIsAMissingRecord)
{
    ASSERT_EQ(d4go(d4, 4), 0);
    vesk.go_error = 0;
    EXPECT_EQ(d4go(d4, 11), ret4entry);
    EXPECT_EQ(d4recno(d4), -1);
    EXPECT_TRUE(buffer_blank());
    EXPECT_EQ(e4code(&vesk), 0);

    vesk.go_error = 1;
    EXPECT_EQ(d4go(d4, 11), err4read);
    EXPECT_EQ(e4code(&vesk), err4read);
    EXPECT_NE(capture.last().text.find("ten.dbf"), std::string::npos);
    EXPECT_EQ(d4recno(d4), -1);
}

// Record numbers below 1, and those whose position lies beyond the 32-bit
// offsets (including one that wraps 32 bits onto record 1), read nothing.
TEST_F(GoTest, RecordNumbersWithoutAPositionReadNothing)
{
    vesk.go_error = 0;
    // Width 16: record 1 + 2^28 lies 2^32 bytes after record 1.
    const int32_t wraps = 1 + (1 << 28);
    for (int32_t rec : {0, -1, INT32_MIN, wraps, INT32_MAX}) {
        SCOPED_TRACE(rec);
        ASSERT_EQ(d4go(d4, 2), 0);
        f4seam_reset();
        EXPECT_EQ(d4go(d4, rec), ret4entry);
        EXPECT_EQ(f4seam_count(F4OP_READ), 0);
        EXPECT_EQ(d4recno(d4), -1);
        EXPECT_TRUE(buffer_blank());
        char buf[16];
        EXPECT_EQ(d4read(d4, rec, buf), ret4entry);
        EXPECT_EQ(d4record_position(d4, rec), 0u);
    }
    EXPECT_EQ(d4record_position(d4, 1), d4->header_len);
    EXPECT_EQ(d4record_position(d4, 11), d4->header_len + 160u);
}

TEST_F(GoTest, EndOfFileSetsBothFlagsOnlyWhenEmpty)
{
    // An empty table: at the end and at the beginning.
    DATA4 *empty = d4create(&vesk, "empty", ten_fields, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(d4go_eof(empty), ret4eof);
    EXPECT_EQ(d4recno(empty), 1);
    EXPECT_EQ(d4eof(empty), 1);
    EXPECT_EQ(d4bof(empty), 1);
    // Once it has a record, a later end-of-file leaves beginning-of-file.
    ASSERT_EQ(d4append_blank(empty), 0);
    EXPECT_EQ(d4go_eof(empty), ret4eof);
    EXPECT_EQ(d4recno(empty), 2);
    EXPECT_EQ(d4bof(empty), 0);
    d4close(empty);

    ASSERT_EQ(d4go(d4, 5), 0);
    EXPECT_EQ(d4go_eof(d4), ret4eof);
    EXPECT_EQ(d4recno(d4), 11);
    EXPECT_EQ(d4eof(d4), 1);
    EXPECT_EQ(d4bof(d4), 0);
    EXPECT_TRUE(buffer_blank());
    EXPECT_EQ(std::string(d4->record_old + 6, 10), "rec5      ");  // the image is left alone

    // A change made at the end is dropped, not written anywhere.
    f4assign(name, "ghost");
    const std::string before = read_whole_file("ten.dbf");
    ASSERT_EQ(d4go(d4, 1), 0);
    EXPECT_EQ(read_whole_file("ten.dbf"), before);
    EXPECT_EQ(d4reccount(d4), 10);
}

TEST_F(GoTest, MovingWritesThePendingChangeFirst)
{
    ASSERT_EQ(d4go(d4, 2), 0);
    f4assign(name, "changed");
    EXPECT_EQ(d4changed(d4, -1), 1);
    ASSERT_EQ(d4go(d4, 7), 0);
    EXPECT_EQ(d4changed(d4, -1), 0);
    reopen();
    ASSERT_EQ(d4go(d4, 2), 0);
    EXPECT_STREQ(f4str(name), "changed   ");
}

TEST_F(GoTest, ReadOldFollowsTheFileNotTheBuffer)
{
    ASSERT_EQ(d4go(d4, 4), 0);
    f4assign(name, "pending");
    d4->rec_num_old = -1;
    ASSERT_EQ(d4read_old(d4, 4), 0);
    EXPECT_EQ(std::string(d4->record_old + 6, 10), "rec4      ");
    f4seam_reset();
    ASSERT_EQ(d4read_old(d4, 4), 0);  // already there: no read
    EXPECT_EQ(f4seam_count(F4OP_READ), 0);
    ASSERT_EQ(d4read_old(d4, 0), 0);
    EXPECT_EQ(d4->rec_num_old, 0);
    EXPECT_EQ(std::string(d4->record_old, 16), std::string(16, ' '));
    ASSERT_EQ(d4read_old(d4, 50), 0);  // not in the file: blank
    EXPECT_EQ(d4->rec_num_old, 50);
    EXPECT_EQ(std::string(d4->record_old, 16), std::string(16, ' '));
    d4changed(d4, 0);
}

TEST_F(GoTest, RecordCountIsReadOnceAndCheckedAgainstTheFile)
{
    reopen();
    f4seam_reset();
    EXPECT_EQ(d4reccount(d4), 10);
    EXPECT_EQ(d4reccount(d4), 10);
    EXPECT_EQ(f4seam_count(F4OP_READ), 1);
    d4close(d4);
    d4 = nullptr;

    // A header that claims more records than the file holds: the missing
    // ones read as records that do not exist.
    std::string s = read_whole_file("ten.dbf");
    s[4] = 100;
    write_whole_file("ten.dbf", s);
    d4 = d4open(&vesk, "ten");
    ASSERT_NE(d4, nullptr);
    bind();
    EXPECT_EQ(d4reccount(d4), 100);
    vesk.go_error = 0;
    EXPECT_EQ(d4go(d4, 10), 0);
    EXPECT_EQ(d4go(d4, 11), ret4entry);
    EXPECT_EQ(d4go(d4, 100), ret4entry);
    EXPECT_EQ(d4go_eof(d4), ret4eof);
    EXPECT_EQ(d4recno(d4), 101);

    // A count that turns negative on disk after the open is refused when read.
    d4close(d4);
    s[4] = 10;
    write_whole_file("ten.dbf", s);
    d4 = d4open(&vesk, "ten");
    ASSERT_NE(d4, nullptr);
    s[7] = static_cast<char>(0xff);
    write_whole_file("ten.dbf", s);
    EXPECT_EQ(d4reccount(d4), -1);
    EXPECT_EQ(e4code(&vesk), err4not_data);
    e4set(&vesk, 0);
}

TEST_F(GoTest, ReadFailureIsReported)
{
    reopen();
    f4seam_reset();
    f4seam_fail(F4OP_READ, 1, EIO);
    EXPECT_EQ(d4go(d4, 3), -1);
    EXPECT_EQ(e4code(&vesk), err4read);
    EXPECT_EQ(d4recno(d4), -1);
    EXPECT_TRUE(buffer_blank());
    // While the error is in force nothing moves.
    EXPECT_EQ(d4go(d4, 4), -1);
    e4set(&vesk, 0);
    EXPECT_EQ(d4go(d4, 4), 0);
    EXPECT_EQ(f4long(num), 4);
}

TEST_F(GoTest, DeletionFlag)
{
    ASSERT_EQ(d4go(d4, 1), 0);
    EXPECT_EQ(d4deleted(d4), 0);
    d4recall(d4);
    EXPECT_EQ(d4changed(d4, -1), 0);
    d4delete(d4);
    EXPECT_EQ(d4deleted(d4), 1);
    EXPECT_EQ(d4changed(d4, -1), 1);
    d4changed(d4, 0);
    d4delete(d4);  // already deleted: nothing changes
    EXPECT_EQ(d4changed(d4, -1), 0);

    d4->record[0] = '#';  // any byte but a blank counts as deleted
    EXPECT_EQ(d4deleted(d4), 1);
    d4recall(d4);
    EXPECT_EQ(d4->record[0], ' ');
    EXPECT_EQ(d4changed(d4, -1), 1);

    d4blank(d4);
    EXPECT_TRUE(buffer_blank());
    EXPECT_EQ(d4changed(d4, -1), 1);
    d4changed(d4, 0);
    EXPECT_EQ(d4free_blocks(d4), 0);
    EXPECT_EQ(d4refresh(d4), 0);
    EXPECT_EQ(d4refresh_record(d4), 0);
}

TEST_F(GoTest, NullTablesGiveTheFailureValue)
{
    char buf[4];
    EXPECT_EQ(d4go(nullptr, 1), -1);
    EXPECT_EQ(d4go_data(nullptr, 1), -1);
    EXPECT_EQ(d4go_eof(nullptr), -1);
    EXPECT_EQ(d4read(nullptr, 1, buf), -1);
    EXPECT_EQ(d4read(d4, 1, nullptr), -1);
    EXPECT_EQ(d4read_old(nullptr, 1), -1);
    EXPECT_EQ(d4record_position(nullptr, 1), 0u);
    EXPECT_EQ(d4reccount(nullptr), -1);
    EXPECT_EQ(d4recno(nullptr), -1);
    EXPECT_EQ(d4record(nullptr), nullptr);
    EXPECT_EQ(d4bof(nullptr), -1);
    EXPECT_EQ(d4eof(nullptr), -1);
    EXPECT_EQ(d4deleted(nullptr), -1);
    d4delete(nullptr);
    d4recall(nullptr);
    d4blank(nullptr);
    EXPECT_EQ(d4free_blocks(nullptr), -1);
    EXPECT_EQ(d4refresh(nullptr), -1);
}

}  // namespace
