// Sequential streams: window sizes and alignment (checked through the
// platform seam's call log), unbuffered fallbacks, end of file and failures.
#include <gtest/gtest.h>

#include <errno.h>

#include <string>
#include <utility>
#include <vector>

#include "d4all.h"
#include "f4platform.h"
#include "q5capture.h"
#include "q5test.h"

namespace {

// Runs the sequential reader and writer over a small file and compares the platform calls they
// make with exact lists of positions and lengths. The fixture owns the library state, the file and
// the message capture; its helpers make s.dat and then clear the seam's log, so the lists hold the
// stream's calls and not those of the opening. A typical test sets up the file, initialises a
// stream, moves data in pieces, flushes if it writes, then checks the log and the bytes. Errors
// stay in force in vesk, so a test that provokes one clears it with e4set before it expects a
// stream to work again.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    // The step of 7 runs through the 26 letters, and i / 251 shifts the sequence by one every 251
    // bytes, so data taken from a wrong offset is likely to differ. Byte 251 is (1757 + 1) % 26 =
    // 16, 'q', where the plain sequence would give 'p'.
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// (position, length) of every logged call of a kind.
std::vector<std::pair<int64_t, int64_t>> calls(F4OP op)
{
    std::vector<std::pair<int64_t, int64_t>> out;
    F4SEAM_CALL c;
    // A nonzero return marks the end of the log. Entries keep their logged order, so comparing the
    // result also checks the order of the calls.
    for (int32_t i = 0; f4seam_log_at(i, &c) == 0; ++i)
        if (c.op == op)
            out.emplace_back(c.pos, c.len);
    return out;
}

struct SeqTest : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;
    FILE4 f{};

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
        // The looping tests create s.dat again over the file of the previous case, and do so with
        // this setting at 0.
        vesk.safety = 0;
        f4seam_reset();
    }
    void TearDown() override
    {
        // Reset the seam and clear the error before closing, so that neither a failure set up by
        // the test nor an error it left in force carries into the cleanup. The close also runs
        // after tests that have already closed f.
        f4seam_reset();
        e4set(&vesk, 0);
        file4close(&f);
        d4init_undo(&vesk);
    }
    void open_with(const std::string &contents)
    {
        write_whole_file("s.dat", contents);
        ASSERT_EQ(file4open(&f, &vesk, "s.dat", 0), 0);
        f4seam_reset();
    }
    void create_empty()
    {
        ASSERT_EQ(file4create(&f, &vesk, "s.dat", 0), 0);
        f4seam_reset();
    }
};

TEST_F(SeqTest, ReaderWindowsAreAlignedToKilobytes)
{
    // The first read is cut short so that it ends on a 1024-byte boundary. From 19000, which is
    // 568 past 18432, a 2048-byte buffer leaves 2048 - 568 = 1480 bytes, ending at 20480. A
    // 5000-byte buffer is used as 4096, the whole kilobytes in it.
    const std::string data = pattern(20000);
    struct Case {
        int32_t start;
        uint16_t buffer_len;
        uint16_t piece;
        std::vector<std::pair<int64_t, int64_t>> reads;
    } cases[] = {
        // The end of the file is met twice: once inside the last piece, once
        // by the read that returns nothing.
        {100, 4096, 700,
         {{100, 3996}, {4096, 4096}, {8192, 4096}, {12288, 4096}, {16384, 4096}, {20000, 4096}, {20000, 4096}}},
        {0, 5000, 4096,
         {{0, 4096}, {4096, 4096}, {8192, 4096}, {12288, 4096}, {16384, 4096}, {20000, 4096}, {20000, 4096}}},
        {19000, 2048, 10000, {{19000, 1480}, {20000, 2048}, {20000, 2048}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        open_with(data);
        std::vector<char> buffer(c.buffer_len);
        FILE4SEQ_READ r;
        ASSERT_EQ(file4seq_read_init(&r, &f, c.start, buffer.data(), c.buffer_len), 0);
        std::string got, piece(c.piece, '\0');
        while (uint16_t n = file4seq_read(&r, piece.data(), c.piece))
            got.append(piece, 0, n);
        // The bytes must be the same whatever the piece size, including pieces larger than the
        // window, such as 10000 over 2048.
        EXPECT_EQ(got, data.substr(c.start));
        EXPECT_EQ(calls(F4OP_READ), c.reads);
        file4close(&f);
    }
}

TEST_F(SeqTest, ShortOrMissingBufferReadsUnbuffered)
{
    const std::string data = pattern(3000);
    struct Case {
        void *buffer;
        uint16_t len;
    };
    char small[1000];
    // Three ways to get no buffer: fewer than 1024 bytes, a length of 0, and a null pointer with a
    // usable length.
    const Case cases[] = {{small, sizeof small}, {small, 0}, {nullptr, 4096}};
    for (const Case &c : cases) {
        open_with(data);
        FILE4SEQ_READ r;
        ASSERT_EQ(file4seq_read_init(&r, &f, 100, c.buffer, c.len), 0);
        // A null buffer in the stream is the mark of unbuffered mode.
        EXPECT_EQ(r.buffer, nullptr);
        char piece[600];
        std::string got;
        while (uint16_t n = file4seq_read(&r, piece, sizeof piece))
            got.append(piece, n);
        EXPECT_EQ(got, data.substr(100));  // data still flows, read as asked
        // The read at 2500 asks for 600 and gets the last 500, which ends that piece at once. So
        // the end is met by one empty read at 3000, not by two as in the buffered cases.
        const std::vector<std::pair<int64_t, int64_t>> want = {
            {100, 600}, {700, 600}, {1300, 600}, {1900, 600}, {2500, 600}, {3000, 600}};
        EXPECT_EQ(calls(F4OP_READ), want);
        file4close(&f);
    }
}

TEST_F(SeqTest, EndOfFile)
{
    open_with("0123456789");
    char buffer[1024];
    char piece[10];
    FILE4SEQ_READ r;
    ASSERT_EQ(file4seq_read_init(&r, &f, 6, buffer, sizeof buffer), 0);
    EXPECT_EQ(file4seq_read(&r, piece, 10), 4);
    EXPECT_EQ(std::string(piece, 4), "6789");
    // Reaching the end is not an error for file4seq_read: it gives the 4 bytes left, then 0, and
    // no message.
    EXPECT_EQ(file4seq_read(&r, piece, 10), 0);
    EXPECT_EQ(capture.count(), 0u);

    ASSERT_EQ(file4seq_read_init(&r, &f, 6, buffer, sizeof buffer), 0);
    // file4seq_read_all treats the same 4 bytes out of 10 as a failure and reports it, so the
    // error must be cleared before the stream is used again.
    EXPECT_EQ(file4seq_read_all(&r, piece, 10), err4read);
    EXPECT_EQ(capture.last().text, "Error #:  -70\nReading File\nFile Name:\ns.dat\n");
    e4set(&vesk, 0);
    ASSERT_EQ(file4seq_read_init(&r, &f, 0, buffer, sizeof buffer), 0);
    EXPECT_EQ(file4seq_read_all(&r, piece, 10), 0);
    EXPECT_EQ(std::string(piece, 10), "0123456789");
    EXPECT_EQ(file4seq_read(&r, piece, 0), 0);
}

TEST_F(SeqTest, WriterWindowsAndFinalFlush)
{
    // Piece size must not change the writes: 10000 bytes from 0 fill four windows of 2048, and
    // 10000 - 8192 = 1808 wait for the flush. From 100 the first write is 1948 bytes, to end at
    // 2048, and 10100 - 8192 = 1908 are left.
    const std::string data = pattern(10000);
    struct Case {
        int32_t start;
        uint16_t piece;
        std::vector<std::pair<int64_t, int64_t>> before_flush, after_flush;
    } cases[] = {
        {0, 10000, {{0, 2048}, {2048, 2048}, {4096, 2048}, {6144, 2048}}, {{8192, 1808}}},
        {0, 100, {{0, 2048}, {2048, 2048}, {4096, 2048}, {6144, 2048}}, {{8192, 1808}}},
        {0, 3000, {{0, 2048}, {2048, 2048}, {4096, 2048}, {6144, 2048}}, {{8192, 1808}}},
        {100, 10000, {{100, 1948}, {2048, 2048}, {4096, 2048}, {6144, 2048}}, {{8192, 1908}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "/" << c.piece);
        create_empty();
        char buffer[2048];
        FILE4SEQ_WRITE w;
        ASSERT_EQ(file4seq_write_init(&w, &f, c.start, buffer, sizeof buffer), 0);
        for (size_t at = 0; at < data.size(); at += c.piece) {
            const size_t n = std::min<size_t>(c.piece, data.size() - at);
            ASSERT_EQ(file4seq_write(&w, data.data() + at, static_cast<uint16_t>(n)), 0);
        }
        EXPECT_EQ(calls(F4OP_WRITE), c.before_flush);
        // Clearing the log here separates the writes made by the flush from those made while the
        // windows filled.
        f4seam_reset();
        ASSERT_EQ(file4seq_write_flush(&w), 0);
        EXPECT_EQ(calls(F4OP_WRITE), c.after_flush);
        ASSERT_EQ(file4seq_write_flush(&w), 0);  // nothing left: no write
        EXPECT_EQ(calls(F4OP_WRITE), c.after_flush);
        // The bytes skipped before the start position read back as zeros.
        EXPECT_EQ(read_whole_file("s.dat"), std::string(static_cast<size_t>(c.start), '\0') + data);
        file4close(&f);
    }
}

TEST_F(SeqTest, ShortOrMissingBufferWritesUnbuffered)
{
    const std::string data = pattern(3000);
    char small[1000];
    struct Case {
        void *buffer;
        uint16_t len;
        int32_t start;
    } cases[] = {{small, sizeof small, 0}, {small, sizeof small, 100}, {nullptr, 4096, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        create_empty();
        FILE4SEQ_WRITE w;
        ASSERT_EQ(file4seq_write_init(&w, &f, c.start, c.buffer, c.len), 0);
        EXPECT_EQ(w.buffer, nullptr);
        for (size_t at = 0; at < data.size(); at += 1500)
            ASSERT_EQ(file4seq_write(&w, data.data() + at, 1500), 0);
        // Both pieces went straight to the file, so the flush adds no write to the list below.
        ASSERT_EQ(file4seq_write_flush(&w), 0);
        const std::vector<std::pair<int64_t, int64_t>> want = {{c.start, 1500}, {c.start + 1500, 1500}};
        EXPECT_EQ(calls(F4OP_WRITE), want);
        EXPECT_EQ(f4seam_count(F4OP_COMMIT), 1 + 2);  // at the start, then after each file4write
        EXPECT_EQ(read_whole_file("s.dat"), std::string(static_cast<size_t>(c.start), '\0') + data);
        file4close(&f);
    }
}

TEST_F(SeqTest, RepeatWritesBlocksOf512)
{
    create_empty();
    FILE4SEQ_WRITE w;
    ASSERT_EQ(file4seq_write_init(&w, &f, 0, nullptr, 0), 0);
    ASSERT_EQ(file4seq_write_repeat(&w, 1300, ' '), 0);
    // Without a buffer the repeat goes out in blocks of 512: 1300 = 512 + 512 + 276.
    const std::vector<std::pair<int64_t, int64_t>> want = {{0, 512}, {512, 512}, {1024, 276}};
    EXPECT_EQ(calls(F4OP_WRITE), want);
    f4seam_reset();
    // A zero or negative count succeeds and writes nothing.
    EXPECT_EQ(file4seq_write_repeat(&w, 0, 'x'), 0);
    EXPECT_EQ(file4seq_write_repeat(&w, -5, 'x'), 0);
    EXPECT_EQ(f4seam_count(F4OP_WRITE), 0);

    char buffer[4096];
    // The second writer starts at 1300, where the first one ended, so the file must come out as
    // one run of 6300 bytes without a gap.
    ASSERT_EQ(file4seq_write_init(&w, &f, 1300, buffer, sizeof buffer), 0);
    ASSERT_EQ(file4seq_write_repeat(&w, 5000, '*'), 0);
    ASSERT_EQ(file4seq_write_flush(&w), 0);
    EXPECT_EQ(read_whole_file("s.dat"), std::string(1300, ' ') + std::string(5000, '*'));
}

TEST_F(SeqTest, FailuresAreReported)
{
    struct Case {
        const char *what;
        F4OP op;
        int16_t code;
        const char *text;
    } cases[] = {
        {"read", F4OP_READ, err4read, "Error #:  -70\nReading File\nFile Name:\ns.dat\n"},
        {"write", F4OP_WRITE, err4write, "Error #: -120\nWriting to File\ns.dat\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open_with(pattern(5000));
        capture.messages().clear();
        // The piece is larger than the window, so file4seq_write has to write to the file itself
        // and meets the failure there. A piece of a few bytes would stay in the buffer until the
        // flush.
        char buffer[2048], piece[3000] = {};
        f4seam_fail(c.op, 1, EIO);
        if (c.op == F4OP_READ) {
            FILE4SEQ_READ r;
            ASSERT_EQ(file4seq_read_init(&r, &f, 0, buffer, sizeof buffer), 0);
            // A failed read returns 0, just as the end of the file does; a caller tells them apart
            // by vesk.error_code.
            EXPECT_EQ(file4seq_read(&r, piece, 100), 0);
        } else {
            FILE4SEQ_WRITE w;
            ASSERT_EQ(file4seq_write_init(&w, &f, 0, buffer, sizeof buffer), 0);
            EXPECT_EQ(file4seq_write(&w, piece, sizeof piece), -1);  // the first window's flush
        }
        EXPECT_EQ(vesk.error_code, c.code);
        ASSERT_EQ(capture.count(), 1u);
        EXPECT_EQ(capture.last().text, c.text);
        e4set(&vesk, 0);
        file4close(&f);
    }
    // A failed final flush.
    create_empty();
    char buffer[1024];
    FILE4SEQ_WRITE w;
    ASSERT_EQ(file4seq_write_init(&w, &f, 0, buffer, sizeof buffer), 0);
    // The three bytes stay in the buffer, so this write succeeds and the failure set up next
    // appears only in the flush, which returns err4write and not -1.
    ASSERT_EQ(file4seq_write(&w, "abc", 3), 0);
    f4seam_fail(F4OP_WRITE, 1, ENOSPC);
    EXPECT_EQ(file4seq_write_flush(&w), err4write);
}

TEST_F(SeqTest, NothingIsDoneWhileAnErrorIsInForce)
{
    open_with("abcdef");
    char buffer[1024], piece[4];
    FILE4SEQ_READ r;
    FILE4SEQ_WRITE w;
    ASSERT_EQ(file4seq_read_init(&r, &f, 0, buffer, sizeof buffer), 0);
    e4set(&vesk, err4memory);
    EXPECT_EQ(file4seq_read(&r, piece, 4), 0);
    EXPECT_EQ(file4seq_read_all(&r, piece, 4), -1);
    // The writer is set up and given two buffered bytes with no error in force, so the later flush
    // has something it could write.
    e4set(&vesk, 0);
    ASSERT_EQ(file4seq_write_init(&w, &f, 0, buffer, sizeof buffer), 0);
    ASSERT_EQ(file4seq_write(&w, "xy", 2), 0);
    e4set(&vesk, err4memory);
    EXPECT_EQ(file4seq_write(&w, "z", 1), -1);
    EXPECT_EQ(file4seq_write_flush(&w), -1);
    EXPECT_EQ(file4seq_write_repeat(&w, 10, 'q'), -1);
    // The buffered "xy" must not reach the file either: the refused flush makes no platform call.
    EXPECT_EQ(f4seam_count(F4OP_READ) + f4seam_count(F4OP_WRITE), 0);
    EXPECT_EQ(capture.count(), 0u);
}

TEST_F(SeqTest, NullArgumentsAreRefused)
{
    char b[4];
    // Zeroed streams have no file, which is a separate case from a null stream pointer.
    FILE4SEQ_READ r{};
    FILE4SEQ_WRITE w{};
    EXPECT_EQ(file4seq_read_init(nullptr, &f, 0, b, 4), -1);
    EXPECT_EQ(file4seq_read_init(&r, nullptr, 0, b, 4), -1);
    // file4seq_read returns a byte count, so its refusal is 0 where the other calls give -1.
    EXPECT_EQ(file4seq_read(nullptr, b, 4), 0);
    EXPECT_EQ(file4seq_read(&r, b, 4), 0);  // no file
    EXPECT_EQ(file4seq_read_all(nullptr, b, 4), -1);
    EXPECT_EQ(file4seq_write_init(nullptr, &f, 0, b, 4), -1);
    EXPECT_EQ(file4seq_write_init(&w, nullptr, 0, b, 4), -1);
    EXPECT_EQ(file4seq_write(nullptr, b, 4), -1);
    EXPECT_EQ(file4seq_write(&w, b, 4), -1);
    EXPECT_EQ(file4seq_write_flush(nullptr), -1);
    EXPECT_EQ(file4seq_write_repeat(nullptr, 3, 'x'), -1);
    // With a real file behind the streams, the null data pointer is the one thing left to refuse.
    create_empty();
    ASSERT_EQ(file4seq_write_init(&w, &f, 0, nullptr, 0), 0);
    EXPECT_EQ(file4seq_write(&w, nullptr, 4), -1);
    ASSERT_EQ(file4seq_read_init(&r, &f, 0, nullptr, 0), 0);
    EXPECT_EQ(file4seq_read(&r, nullptr, 4), 0);
    EXPECT_EQ(capture.count(), 0u);
}

}  // namespace
