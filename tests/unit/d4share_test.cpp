// Sharing a table between processes: one writer at a time, readers beside
// it. Each handle's locks belong to its own open file, so two settings
// objects of one process meet the same rules as two processes; the writers'
// test also uses a real second process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "d4all.h"
#include "q5capture.h"
#include "q5test.h"

namespace {

const FIELD4INFO fields[] = {{"ID", 'N', 6, 0}, {"NAME", 'C', 12, 0}, {nullptr, 0, 0, 0}};
const TAG4INFO tags[] = {{"ID", "ID", nullptr, 0, 0}, {"NAME", "UPPER(NAME)", nullptr, 0, 0},
                         {nullptr, nullptr, nullptr, 0, 0}};

int16_t append(DATA4 *d4, int id)
{
    if (d4append_start(d4, 0) != 0)
        return -1;
    d4blank(d4);
    f4assign_long(d4field(d4, "ID"), id);
    f4assign(d4field(d4, "NAME"), ("name" + std::to_string(id)).c_str());
    return d4append(d4);
}

struct ShareTest : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 writer_vesk, reader_vesk;
    DATA4 *writer = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&writer_vesk);
        d4init(&reader_vesk);
        writer = d4create(&writer_vesk, "t", fields, tags);
        ASSERT_NE(writer, nullptr);
        for (int i = 1; i <= 10; i++)
            ASSERT_EQ(append(writer, i), 0);
    }
    void TearDown() override
    {
        e4set(&reader_vesk, 0);
        e4set(&writer_vesk, 0);
        d4init_undo(&reader_vesk);
        d4init_undo(&writer_vesk);
    }
};

TEST_F(ShareTest, ASecondWriterIsRefusedAndSaysTheTableIsInUse)
{
    // Another settings object of this process.
    VESK4 other;
    d4init(&other);
    EXPECT_EQ(d4open(&other, "t"), nullptr);
    EXPECT_EQ(e4code(&other), err4open);
    EXPECT_NE(capture.last().text.find("In use by another process"), std::string::npos) << capture.last().text;
    e4set(&other, 0);
    d4init_undo(&other);

    // Another process, trying to append.
    const pid_t pid = fork();
    if (pid == 0) {
        e4hook_message([](const char *, const char *, uint16_t) -> int16_t { return 1; });
        VESK4 v;
        d4init(&v);
        DATA4 *d4 = d4open(&v, "t");
        _exit(d4 == nullptr && e4code(&v) == err4open ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Once the writer has gone, the next one may come.
    ASSERT_EQ(d4close(writer), 0);
    VESK4 next;
    d4init(&next);
    DATA4 *d4 = d4open(&next, "t");
    ASSERT_NE(d4, nullptr);
    EXPECT_EQ(append(d4, 11), 0);
    EXPECT_EQ(d4check(d4), 0);
    d4close(d4);
    d4init_undo(&next);
}

TEST_F(ShareTest, AReaderFollowsTheWriterThroughRefresh)
{
    reader_vesk.read_only = 1;
    DATA4 *reader = d4open(&reader_vesk, "t");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(d4reccount(reader), 10);

    for (int i = 11; i <= 400; i++)
        ASSERT_EQ(append(writer, i), 0);
    // Moving past the known end reads the count again...
    EXPECT_EQ(d4go(reader, 400), 0);
    EXPECT_EQ(d4reccount(reader), 400);
    // ...and d4refresh reads the indexes again: every new key is found.
    ASSERT_EQ(d4refresh(reader), 0);
    d4tag_select(reader, d4tag(reader, "ID"));
    for (int i = 1; i <= 400; i += 7) {
        ASSERT_EQ(d4seek_double(reader, i), 0) << i;
        EXPECT_EQ(f4long(d4field(reader, "ID")), i);
    }
    EXPECT_EQ(d4check(reader), 0);

    // A change of a record the reader holds: d4refresh_record shows it.
    ASSERT_EQ(d4go(writer, 5), 0);
    f4assign(d4field(writer, "NAME"), "changed");
    ASSERT_EQ(d4flush(writer), 0);
    ASSERT_EQ(d4go(reader, 5), 0);
    ASSERT_EQ(d4refresh_record(reader), 0);
    EXPECT_EQ(std::string(f4str(d4field(reader, "NAME"))), "changed     ");
    ASSERT_EQ(d4refresh(reader), 0);
    d4tag_select(reader, d4tag(reader, "NAME"));
    EXPECT_EQ(d4seek(reader, "CHANGED"), 0);
    EXPECT_EQ(d4recno(reader), 5);
    EXPECT_EQ(d4check(reader), 0);

    // After the writer has closed, the reader sees a sound file.
    ASSERT_EQ(d4close(writer), 0);
    ASSERT_EQ(d4refresh(reader), 0);
    EXPECT_EQ(d4check(reader), 0);
    d4close(reader);
}

// Without d4refresh too: every seek, top, bottom and skip of a reader first
// looks whether the writer changed the index (its header and the tags'
// change counters) and reads it again if so.
struct ReaderCacheTest : ShareTest, ::testing::WithParamInterface<bool> {};

TEST_P(ReaderCacheTest, AReaderNoticesTheWritersChangesAsItWalks)
{
    reader_vesk.read_only = 1;
    if (GetParam()) {  // the reader's own block cache holds what it read
        reader_vesk.optimize = 1;
        ASSERT_EQ(d4opt_start(&reader_vesk), 0);
    }
    DATA4 *reader = d4open(&reader_vesk, "t");
    ASSERT_NE(reader, nullptr);
    d4tag_select(reader, d4tag(reader, "NAME"));
    ASSERT_EQ(d4top(reader), 0);
    for (int round = 0; round < 5; round++) {
        for (int i = 0; i < 80; i++)
            ASSERT_EQ(append(writer, 11 + round * 80 + i), 0);
        ASSERT_EQ(d4go(writer, 3 + round), 0);
        f4assign(d4field(writer, "NAME"), ("moved" + std::to_string(round)).c_str());
        ASSERT_EQ(d4flush(writer), 0);
        const int expected = 10 + (round + 1) * 80;
        // A walk in NAME order meets every record once, in order.
        int seen = 0;
        std::string last;
        for (int16_t rc = d4top(reader); rc == 0; rc = d4skip(reader, 1)) {
            const std::string name = f4str(d4field(reader, "NAME"));
            std::string upper = name;
            for (char &c : upper)
                c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            EXPECT_LE(last, upper);
            last = upper;
            seen++;
        }
        EXPECT_EQ(reader_vesk.error_code, 0);
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(d4seek(reader, ("MOVED" + std::to_string(round)).c_str()), 0);
        EXPECT_EQ(d4recno(reader), 3 + round);
    }
    EXPECT_EQ(d4check(reader), 0);
    d4close(reader);
}

INSTANTIATE_TEST_SUITE_P(Reader, ReaderCacheTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Cached" : "Uncached"; });

// With write buffering the writer's index stays marked as changing until
// it flushes: a reader's refresh waits for it, then says the index is being
// changed (never that it is corrupt); after the flush all is visible.
TEST_F(ShareTest, AReaderWaitsForABufferedWritersFlush)
{
    ASSERT_EQ(d4close(writer), 0);
    writer_vesk.optimize = 1;
    writer_vesk.optimize_write = 1;
    ASSERT_EQ(d4opt_start(&writer_vesk), 0);
    writer = d4open(&writer_vesk, "t");
    ASSERT_NE(writer, nullptr);
    reader_vesk.read_only = 1;
    DATA4 *reader = d4open(&reader_vesk, "t");
    ASSERT_NE(reader, nullptr);

    for (int i = 11; i <= 60; i++)
        ASSERT_EQ(append(writer, i), 0);
    capture.messages().clear();
    EXPECT_LT(d4refresh(reader), 0);
    EXPECT_EQ(e4code(&reader_vesk), err4lock);
    ASSERT_GE(capture.count(), 1u);
    EXPECT_NE(capture.last().text.find("being changed by another process"), std::string::npos);
    e4set(&reader_vesk, 0);

    ASSERT_EQ(d4flush(writer), 0);
    ASSERT_EQ(d4refresh(reader), 0);
    EXPECT_EQ(d4reccount(reader), 60);
    EXPECT_EQ(d4check(reader), 0);
    d4close(reader);
    d4close(writer);
}

}  // namespace
