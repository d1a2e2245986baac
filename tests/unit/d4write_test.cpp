// Writing, appending and flushing: where the bytes go, the header's date and
// count, record numbers a write refuses, pending edits across failures, and
// the table's state after a write fails at any point.
#include <gtest/gtest.h>

#include <errno.h>

#include <cstring>
#include <string>

#include "d4all.h"
#include "f4platform.h"
#include "q5capture.h"
#include "q5test.h"

namespace {

const FIELD4INFO fields[] = {{"NUM", 'N', 5, 0}, {"NAME", 'C', 10, 0}, {nullptr, 0, 0, 0}};
constexpr size_t header_len = 97;
constexpr size_t width = 16;

unsigned byte_at(const std::string &s, size_t i) { return static_cast<unsigned char>(s.at(i)); }
uint32_t le32(const std::string &s, size_t i)
{
    return byte_at(s, i) | byte_at(s, i + 1) << 8 | byte_at(s, i + 2) << 16 | uint32_t(byte_at(s, i + 3)) << 24;
}
std::string record_text(int i)
{
    std::string num = std::to_string(i);
    std::string name = "rec" + num;
    return " " + std::string(5 - num.size(), ' ') + num + name + std::string(10 - name.size(), ' ');
}

struct WriteTest : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;
    DATA4 *d4 = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
        f4seam_reset();
        d4 = d4create(&vesk, "ten", fields, nullptr);
        ASSERT_NE(d4, nullptr);
        for (int i = 1; i <= 10; i++)
            ASSERT_EQ(append(i), 0);
    }
    void TearDown() override
    {
        f4seam_reset();
        e4set(&vesk, 0);
        d4init_undo(&vesk);
    }
    int16_t append(int i)
    {
        const int16_t rc = d4append_start(d4, 0);
        if (rc != 0)
            return rc;
        f4assign_long(d4field(d4, "NUM"), i);
        f4assign(d4field(d4, "NAME"), ("rec" + std::to_string(i)).c_str());
        return d4append(d4);
    }
    void reopen()
    {
        ASSERT_EQ(d4close(d4), 0);
        d4 = d4open(&vesk, "ten");
        ASSERT_NE(d4, nullptr);
    }
    std::string stored(int rec) const
    {
        return read_whole_file("ten.dbf").substr(header_len + (rec - 1) * width, width);
    }
};

TEST_F(WriteTest, AppendWritesTheRecordTheEndMarkAndTheHeader)
{
    ASSERT_EQ(append(11), 0);
    EXPECT_EQ(d4recno(d4), 11);
    EXPECT_EQ(d4reccount(d4), 11);
    EXPECT_EQ(d4changed(d4, -1), 0);
    const std::string s = read_whole_file("ten.dbf");
    ASSERT_EQ(s.size(), header_len + 11 * width + 1);
    EXPECT_EQ(s.substr(header_len + 10 * width, width), record_text(11));
    EXPECT_EQ(byte_at(s, s.size() - 1), 0x1Au);
    EXPECT_EQ(le32(s, 4), 11u);
    char today[3];
    u4yymmdd(today);
    EXPECT_EQ(s.substr(1, 3), std::string(today, 3));
    EXPECT_EQ(d4->file_changed, 0);
    EXPECT_EQ(d4->count_dirty, 0);
    EXPECT_EQ(d4->record[width], '\0');  // the end mark is not left in the buffer
}

TEST_F(WriteTest, AppendStartKeepsTheBufferAndAppendBlankClearsIt)
{
    ASSERT_EQ(d4go(d4, 4), 0);
    ASSERT_EQ(d4append_start(d4, 0), 0);
    EXPECT_EQ(d4recno(d4), 0);
    ASSERT_EQ(d4append(d4), 0);
    EXPECT_EQ(stored(11), record_text(4));
    ASSERT_EQ(d4append_blank(d4), 0);
    EXPECT_EQ(stored(12), std::string(width, ' '));
    EXPECT_EQ(d4recno(d4), 12);
}

TEST_F(WriteTest, WriteReplacesOneRecordAndLeavesTheHeaderDateToClose)
{
    reopen();
    ASSERT_EQ(d4go(d4, 5), 0);
    f4assign(d4field(d4, "NAME"), "five");
    std::string before = read_whole_file("ten.dbf");
    f4seam_reset();
    ASSERT_EQ(d4write(d4, 5), 0);
    EXPECT_EQ(d4changed(d4, -1), 0);
    EXPECT_EQ(d4->file_changed, 1);
    EXPECT_EQ(f4seam_count(F4OP_WRITE), 1);
    std::string after = read_whole_file("ten.dbf");
    EXPECT_EQ(after.substr(header_len + 4 * width, width), "     5five      ");
    before.replace(header_len + 4 * width, width, after.substr(header_len + 4 * width, width));
    EXPECT_EQ(after, before);

    // Close writes the date (only): four bytes at offset 0.
    f4seam_reset();
    ASSERT_EQ(d4close(d4), 0);
    d4 = nullptr;
    bool date_written = false;
    for (int32_t i = 0; i < f4seam_log_size(); i++) {
        F4SEAM_CALL c;
        f4seam_log_at(i, &c);
        if (c.op == F4OP_WRITE) {
            EXPECT_EQ(c.pos, 0);
            EXPECT_EQ(c.len, 4);
            date_written = true;
        }
    }
    EXPECT_TRUE(date_written);
}

TEST_F(WriteTest, UpdateHeaderWritesWhatItIsAsked)
{
    struct {
        int16_t date, count;
        int64_t pos, len;
    } cases[] = {{1, 1, 0, 10}, {1, 0, 0, 4}, {0, 1, 4, 6}};
    for (const auto &c : cases) {
        f4seam_reset();
        ASSERT_EQ(d4update_header(d4, c.date, c.count), 0);
        ASSERT_EQ(f4seam_count(F4OP_WRITE), 1);
        F4SEAM_CALL call;
        for (int32_t i = 0; f4seam_log_at(i, &call) == 0; i++)
            if (call.op == F4OP_WRITE)
                break;
        EXPECT_EQ(call.pos, c.pos);
        EXPECT_EQ(call.len, c.len);
    }
    f4seam_reset();
    EXPECT_EQ(d4update_header(d4, 0, 0), 0);
    EXPECT_EQ(f4seam_count(F4OP_WRITE), 0);
}

// Writes refuse a record number below 1, beyond the last record, or at a
// position past the 32-bit offsets; nothing in the file changes.
TEST_F(WriteTest, WritesRefuseRecordNumbersWithoutARecord)
{
    ASSERT_EQ(d4go(d4, 2), 0);
    f4assign(d4field(d4, "NAME"), "stray");
    const std::string before = read_whole_file("ten.dbf");
    for (int32_t rec : {-1, 0, 11, 12, 1 + (1 << 28), INT32_MAX, INT32_MIN}) {
        SCOPED_TRACE(rec);
        f4seam_reset();
        EXPECT_EQ(d4write(d4, rec), -1);
        EXPECT_EQ(e4code(&vesk), err4parameter);
        EXPECT_NE(capture.last().text.find("Record number"), std::string::npos);
        e4set(&vesk, 0);
        EXPECT_EQ(d4write_data(d4, rec), -1);
        EXPECT_EQ(e4code(&vesk), err4parameter);
        e4set(&vesk, 0);
        EXPECT_EQ(d4write_keys(d4, rec), -1);
        EXPECT_EQ(e4code(&vesk), err4parameter);
        e4set(&vesk, 0);
        EXPECT_EQ(f4seam_count(F4OP_WRITE), 0);
        EXPECT_EQ(d4changed(d4, -1), 1);
    }
    EXPECT_EQ(read_whole_file("ten.dbf"), before);
    d4changed(d4, 0);
}

// Records added by d4append_data change the count without writing it: close
// (and flush) write it, so that no record is lost on reopening.
TEST_F(WriteTest, CountChangedWithoutTheHeaderIsWrittenAtClose)
{
    for (int i = 11; i <= 13; i++) {
        f4assign_long(d4field(d4, "NUM"), i);
        f4assign(d4field(d4, "NAME"), ("rec" + std::to_string(i)).c_str());
        ASSERT_EQ(d4append_data(d4), 0);
    }
    EXPECT_EQ(d4->count_dirty, 1);
    EXPECT_EQ(le32(read_whole_file("ten.dbf"), 4), 10u);
    reopen();
    EXPECT_EQ(d4reccount(d4), 13);
    ASSERT_EQ(d4go(d4, 13), 0);
    EXPECT_EQ(std::string(d4record(d4), width), record_text(13));

    d4blank(d4);
    ASSERT_EQ(d4append_data(d4), 0);
    ASSERT_EQ(d4flush(d4), 0);
    EXPECT_EQ(le32(read_whole_file("ten.dbf"), 4), 14u);
    EXPECT_EQ(d4->count_dirty, 0);
}

// A failed write keeps the edit pending: once the error is cleared the next
// movement writes it.
TEST_F(WriteTest, FailedWriteKeepsTheEditPending)
{
    ASSERT_EQ(d4go(d4, 3), 0);
    f4assign(d4field(d4, "NAME"), "three");
    f4seam_reset();
    f4seam_fail(F4OP_WRITE, 1, ENOSPC);
    EXPECT_EQ(d4go(d4, 4), -1);
    EXPECT_EQ(e4code(&vesk), err4write);
    EXPECT_EQ(d4recno(d4), 3);
    EXPECT_EQ(d4changed(d4, -1), 1);
    e4set(&vesk, 0);
    ASSERT_EQ(d4go(d4, 4), 0);
    EXPECT_EQ(stored(3), "     3three     ");

    // Likewise when the commit after the write fails.
    f4assign(d4field(d4, "NAME"), "four");
    f4seam_fail(F4OP_COMMIT, 1, EIO);
    EXPECT_LT(d4flush(d4), 0);
    EXPECT_EQ(d4changed(d4, -1), 1);
    e4set(&vesk, 0);
    ASSERT_EQ(d4flush(d4), 0);
    EXPECT_EQ(d4changed(d4, -1), 0);
    EXPECT_EQ(stored(4), "     4four      ");
}

// Appends with one platform write or commit failing in turn: after the error
// is cleared and the table closed, it reopens with a count that covers only
// records written in full, each reading back as appended.
TEST_F(WriteTest, FailedAppendsLeaveASoundTable)
{
    d4close(d4);
    d4 = nullptr;
    const std::string ten = read_whole_file("ten.dbf");
    for (F4OP op : {F4OP_WRITE, F4OP_COMMIT}) {
        for (int nth = 1; nth <= 6; nth++) {
            SCOPED_TRACE("op " + std::to_string(op) + " #" + std::to_string(nth));
            write_whole_file("ten.dbf", ten);
            d4 = d4open(&vesk, "ten");
            ASSERT_NE(d4, nullptr);
            f4seam_reset();
            f4seam_fail(op, nth, ENOSPC);
            int appended = 10;
            for (int i = 11; i <= 13 && append(i) == 0; i++)
                appended = i;
            f4seam_reset();
            e4set(&vesk, 0);
            d4close(d4);
            e4set(&vesk, 0);

            d4 = d4open(&vesk, "ten");
            ASSERT_NE(d4, nullptr);
            const int32_t count = d4reccount(d4);
            EXPECT_EQ(count, appended);  // a failed append never counts later
            for (int32_t rec = 1; rec <= count; rec++) {
                ASSERT_EQ(d4go(d4, rec), 0);
                EXPECT_EQ(std::string(d4record(d4), width), record_text(rec));
            }
            EXPECT_GE(read_whole_file("ten.dbf").size(), header_len + count * width);
            d4close(d4);
            d4 = nullptr;
        }
    }
}

TEST_F(WriteTest, ReadOnlyTablesRefuseWrites)
{
    d4close(d4);
    vesk.read_only = 1;
    d4 = d4open(&vesk, "ten");
    ASSERT_NE(d4, nullptr);
    const std::string before = read_whole_file("ten.dbf");
    ASSERT_EQ(d4go(d4, 1), 0);
    f4assign(d4field(d4, "NAME"), "nope");
    EXPECT_EQ(d4write(d4, 1), -1);
    EXPECT_EQ(e4code(&vesk), err4parameter);
    e4set(&vesk, 0);
    EXPECT_LT(d4append(d4), 0);
    EXPECT_EQ(e4code(&vesk), err4parameter);
    e4set(&vesk, 0);
    d4changed(d4, 0);
    EXPECT_EQ(d4close(d4), 0);
    d4 = nullptr;
    EXPECT_EQ(read_whole_file("ten.dbf"), before);
}

TEST_F(WriteTest, ChangedFlag)
{
    ASSERT_EQ(d4go(d4, 1), 0);
    EXPECT_EQ(d4changed(d4, -1), 0);
    EXPECT_EQ(d4changed(d4, 5), 0);
    EXPECT_EQ(d4changed(d4, -1), 1);
    EXPECT_EQ(d4changed(d4, 0), 1);
    EXPECT_EQ(d4changed(d4, -1), 0);
}

TEST_F(WriteTest, FlushFilesFlushesEveryTable)
{
    DATA4 *other = d4create(&vesk, "other", fields, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(d4append_blank(other), 0);
    ASSERT_EQ(d4go(d4, 1), 0);
    f4assign(d4field(d4, "NAME"), "one");
    f4assign(d4field(other, "NAME"), "other");
    EXPECT_EQ(d4flush_files(&vesk), 0);
    EXPECT_EQ(stored(1), "     1one       ");
    EXPECT_EQ(d4changed(other, -1), 0);
    EXPECT_EQ(read_whole_file("other.dbf").substr(header_len, width), "      other     ");
}

// A record a unique tag refused: with the error message in force it is not
// offered again at close, but other tables' edits are still written; a
// refused record that is lost with the close is reported as ret4unique.
TEST_F(WriteTest, CloseAfterAUniqueRefusal)
{
    DATA4 *other = d4create(&vesk, "other", fields, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(d4append_blank(other), 0);
    f4assign(d4field(other, "NAME"), "kept");

    ASSERT_EQ(d4go(d4, 1), 0);
    f4assign(d4field(d4, "NAME"), "refused");
    d4->unique_refused = 1;  // as d4write leaves it after the refusal
    e4set(&vesk, err4unique);
    EXPECT_EQ(d4close(d4), err4unique);
    d4 = nullptr;
    EXPECT_EQ(stored(1), record_text(1));
    EXPECT_EQ(d4close(other), err4unique);
    EXPECT_EQ(read_whole_file("other.dbf").substr(header_len, width), "      kept      ");
    e4set(&vesk, 0);

    // An append left refused (still being built) is lost with the close.
    d4 = d4open(&vesk, "ten");
    ASSERT_NE(d4, nullptr);
    ASSERT_EQ(d4append_start(d4, 0), 0);
    d4->unique_refused = 1;
    EXPECT_EQ(d4close(d4), ret4unique);
    e4set(&vesk, 0);

    // Given up explicitly, nothing is reported.
    d4 = d4open(&vesk, "ten");
    ASSERT_NE(d4, nullptr);
    EXPECT_EQ(d4reccount(d4), 10);
    ASSERT_EQ(d4append_start(d4, 0), 0);
    d4->unique_refused = 1;
    d4changed(d4, 0);
    EXPECT_EQ(d4close(d4), 0);
    d4 = nullptr;
}

TEST_F(WriteTest, NothingIsWrittenWhileAnErrorIsInForce)
{
    ASSERT_EQ(d4go(d4, 1), 0);
    f4assign(d4field(d4, "NAME"), "x");
    const std::string before = read_whole_file("ten.dbf");
    e4set(&vesk, err4read);
    EXPECT_EQ(d4write(d4, 1), -1);
    EXPECT_EQ(d4append(d4), -1);
    EXPECT_EQ(d4append_start(d4, 0), -1);
    EXPECT_EQ(d4update_record(d4, 0), -1);
    EXPECT_EQ(d4update_header(d4, 1, 1), -1);
    EXPECT_EQ(read_whole_file("ten.dbf"), before);
    e4set(&vesk, 0);
    d4changed(d4, 0);
}

TEST_F(WriteTest, NullTablesGiveTheFailureValue)
{
    EXPECT_EQ(d4write(nullptr, 1), -1);
    EXPECT_EQ(d4write_data(nullptr, 1), -1);
    EXPECT_EQ(d4write_keys(nullptr, 1), -1);
    EXPECT_EQ(d4update_record(nullptr, 0), -1);
    EXPECT_EQ(d4update(nullptr), -1);
    EXPECT_EQ(d4flush_data(nullptr), -1);
    EXPECT_EQ(d4flush(nullptr), -1);
    EXPECT_EQ(d4flush_files(nullptr), -1);
    EXPECT_EQ(d4changed(nullptr, 1), -1);
    EXPECT_EQ(d4append_start(nullptr, 0), -1);
    EXPECT_EQ(d4append(nullptr), -1);
    EXPECT_EQ(d4append_blank(nullptr), -1);
    EXPECT_EQ(d4append_data(nullptr), -1);
    EXPECT_EQ(d4update_header(nullptr, 1, 1), -1);
}

TEST_F(WriteTest, CommitModeDecidesWhenWritesReachTheDisk)
{
    // No block cache: every write goes straight to the file.
    struct Case {
        int16_t mode;
        bool commits_per_append;
        bool commits_at_flush;
    };
    const Case cases[] = {{commit4write, true, true}, {commit4flush, false, true}, {commit4never, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        vesk.commit_mode = c.mode;
        f4seam_reset();
        for (int i = 0; i < 5; i++)
            ASSERT_EQ(append(11 + i), 0);
        const int32_t after_appends = f4seam_count(F4OP_COMMIT);
        if (c.commits_per_append)
            EXPECT_GE(after_appends, 5);
        else
            EXPECT_EQ(after_appends, 0);
        ASSERT_EQ(d4flush(d4), 0);
        EXPECT_EQ(f4seam_count(F4OP_COMMIT) > after_appends, c.commits_at_flush);
        // What was written is in the file either way.
        reopen();
        EXPECT_EQ(d4reccount(d4), 15);
        EXPECT_EQ(stored(15), record_text(15));
        // The pack's new table is committed before it takes the table's
        // name, whatever the mode.
        ASSERT_EQ(d4zap(d4, 11, 15), 0);
        EXPECT_EQ(d4reccount(d4), 10);
        f4seam_reset();
        ASSERT_EQ(d4pack(d4), 0);
        EXPECT_GE(f4seam_count(F4OP_COMMIT), 1);
    }
}

}  // namespace
