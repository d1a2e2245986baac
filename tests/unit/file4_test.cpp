// File handles: opening, creating, sharing, names, transfers, lengths,
// commits, closing, temporary files and replacement, with the failure paths
// driven through the platform seam.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "d4all.h"
#include "f4platform.h"
#include "o4opt.h"
#include "q5capture.h"
#include "q5test.h"

namespace {

// The pattern must match the whole file name and is case-sensitive. Directory order is not
// specified, so the result is only fit for comparison with an empty list or a list of one name, as
// the replacement test does.
std::vector<std::string> temp_files()
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator("."))
        if (std::regex_match(e.path().filename().string(), std::regex("TEMP[0-9]{4}\\.TMP")))
            names.push_back(e.path().filename().string());
    return names;
}

// The handles start zero-filled, which file4close accepts as not open, so teardown can close both
// whether or not a test used them. The directory is declared first and is therefore destroyed
// last, after the capture and the VESK4.
struct FileTest : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;
    FILE4 f{};
    FILE4 g{};

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
        // Call counts and planned failures belong to the process, not to a fixture object, so
        // whatever an earlier test left behind has to go before this one counts anything.
        f4seam_reset();
    }
    void TearDown() override
    {
        // The order matters: a failure still planned would hit the closes, and an error still in
        // force would make them return -1. Both handles refer to vesk, so they are closed before
        // it is undone.
        f4seam_reset();
        e4set(&vesk, 0);
        file4close(&f);
        file4close(&g);
        d4init_undo(&vesk);
    }
    // An empty capture gives an empty string, so a missing message shows up as a failed comparison
    // and last() is not called with nothing to return.
    std::string last_text() const { return capture.count() != 0 ? capture.last().text : ""; }

    // Opens `name` into `file` with the given settings, the others unchanged.
    int16_t open_as(FILE4 &file, const char *name, int16_t exclusive, int16_t read_only = 0)
    {
        // file4open takes its sharing and access mode from the VESK4 at the moment of the call.
        // Changing the switches just around it lets one VESK4 hold f and g in different modes at
        // once.
        const int16_t e = vesk.exclusive, r = vesk.read_only;
        vesk.exclusive = exclusive;
        vesk.read_only = read_only;
        const int16_t rc = file4open(&file, &vesk, name, 0);
        vesk.exclusive = e;
        vesk.read_only = r;
        return rc;
    }
    std::string read_back(FILE4 &file, int32_t pos, uint16_t len)
    {
        // file4read returns the number of bytes it got, and the string is cut to that. A short
        // read gives a shorter string; a failed read gives an empty one, just like a read at the
        // end of the file, so failures need a separate check of the error code.
        std::string s(len, '\0');
        s.resize(file4read(&file, pos, s.data(), len));
        return s;
    }
};

TEST_F(FileTest, CreateWriteReadLengthAndClose)
{
    ASSERT_EQ(file4create(&f, &vesk, "t.dat", 1), 0);
    EXPECT_EQ(file4open_test(&f), 1);
    EXPECT_EQ(f.file_created, 1);
    EXPECT_EQ(f.do_alloc_free, 1);
    EXPECT_STREQ(f.name, "t.dat");

    const std::string hundred(100, 'x');
    ASSERT_EQ(file4write(&f, 0, hundred.data(), 100), 0);
    // The first write ends at 100 and this one starts at 110, leaving a gap of 10 bytes and a
    // length of 110 + 4 = 114. A read of 100 bytes from 74 therefore gets 114 - 74 = 40.
    ASSERT_EQ(file4write(&f, 110, "tail", 4), 0);
    EXPECT_EQ(file4len(&f), 114);
    EXPECT_EQ(read_back(f, 100, 14), std::string(10, '\0') + "tail");  // the gap reads as zeros
    EXPECT_EQ(read_back(f, 74, 100).size(), 40u);                    // 40 bytes before the end
    EXPECT_EQ(read_back(f, 114, 10), "");
    EXPECT_EQ(read_back(f, 500, 10), "");

    // Every write not kept in the cache is committed before it returns.
    f4seam_reset();
    ASSERT_EQ(file4write(&f, 0, "ab", 2), 0);
    EXPECT_EQ(f4seam_count(F4OP_WRITE), 1);
    EXPECT_EQ(f4seam_count(F4OP_COMMIT), 1);

    // Growth is zero-filled; shrinking cuts.
    ASSERT_EQ(file4len_set(&f, 200), 0);
    EXPECT_EQ(file4len(&f), 200);
    EXPECT_EQ(read_back(f, 190, 10), std::string(10, '\0'));
    // The write of "ab" replaced the first two of the hundred x's, so the three bytes that survive
    // the cut are "abx", and a request for 10 bytes returns just those.
    ASSERT_EQ(file4len_set(&f, 3), 0);
    EXPECT_EQ(read_back(f, 0, 10), "abx");

    EXPECT_EQ(file4flush(&f), 0);
    EXPECT_EQ(file4refresh(&f), 0);
    EXPECT_EQ(file4lock(&f, 0, 10), 0);
    EXPECT_EQ(file4unlock(&f, 0, 10), 0);
    EXPECT_EQ(file4close(&f), 0);
    EXPECT_EQ(file4open_test(&f), 0);
    EXPECT_EQ(f.hand, -1);
    EXPECT_EQ(file4close(&f), 0);  // closing a closed handle reports nothing
    EXPECT_EQ(capture.count(), 0u);
    EXPECT_EQ(read_whole_file("t.dat"), "abx");
}

TEST_F(FileTest, FailureReportsAndResults)
{
    // The three read-only refusals share this start, an error number and its standard text; each
    // row adds the one line that tells them apart.
    const std::string param = std::string("Error #: -930\n") + e4text(err4parameter) + "\n";
    // A row keeps the returned value apart from the code left in the VESK4 because they often
    // differ: a failed read returns 0 bytes and a failed length query -1, while the code names the
    // error. The result is 32 bits wide so that lengths and byte counts fit beside the 16-bit
    // codes.
    struct Row {
        const char *what;
        std::function<int32_t()> act;
        int32_t result;
        int16_t code;
        std::string text;
    };
    // The lambdas hold references to the fixture and run only in the loop below, after f has been
    // opened on a fresh file. Building the table performs no file operation.
    const Row rows[] = {
        {"open missing", [&] { return file4open(&g, &vesk, "missing.dat", 0); }, err4open, err4open,
         "Error #:  -60\nOpening File\nFile Name:\nmissing.dat\nNo such file or directory\n"},
        {"create existing under safety", [&] { return file4create(&g, &vesk, "t.dat", 0); }, err4create,
         err4create,
         "Error #:  -20\nCreating File\nFile Name:\nt.dat\n"
         "The file exists already; the safety switch refuses to replace it\n"},
        {"create in a missing folder", [&] { return file4create(&g, &vesk, "no/x.dat", 0); }, err4create,
         err4create, "Error #:  -20\nCreating File\nFile Name:\nno/x.dat\nNo such file or directory\n"},
        {"read fails",
         [&] {
             // The number picks which call fails, counted from the last reset: 1 is the next read.
             // Later reads would go through again, unlike with f4seam_fail_from.
             f4seam_fail(F4OP_READ, 1, EIO);
             char b[10];
             return file4read(&f, 0, b, 10);
         },
         0, err4read, "Error #:  -70\nReading File\nFile Name:\nt.dat\n"},
        {"read at a negative position",
         [&] {
             char b[10];
             return file4read(&f, -5, b, 10);
         },
         0, err4read, "Error #:  -70\nReading File\nFile Name:\nt.dat\n"},
        {"read_all short",
         [&] {
             // Only 40 of the 100 bytes lie beyond position 60. file4read would return that short
             // count without complaint; file4read_all treats anything less than the full length as
             // a read error.
             char b[100];
             return file4read_all(&f, 60, b, 100);
         },
         err4read, err4read, "Error #:  -70\nReading File\nFile Name:\nt.dat\n"},
        {"write fails",
         [&] {
             f4seam_fail(F4OP_WRITE, 1, ENOSPC);
             return file4write(&f, 0, "x", 1);
         },
         err4write, err4write, "Error #: -120\nWriting to File\nt.dat\n"},
        {"write beyond the 32-bit offsets", [&] { return file4write(&f, INT32_MAX - 1, "xyz", 3); }, err4write,
         err4write, "Error #: -120\nWriting to File\nt.dat\n"},
        {"commit after a write fails",
         [&] {
             // The failure is planned for the commit, yet the result and the message are those of
             // a write, because an uncached write covers both steps and succeeds only if both do.
             f4seam_fail(F4OP_COMMIT, 1, EIO);
             return file4write(&f, 0, "x", 1);
         },
         err4write, err4write, "Error #: -120\nWriting to File\nt.dat\n"},
        {"length query fails",
         [&] {
             // The failure result is -1 because 0 is a valid length, that of an empty file.
             f4seam_fail(F4OP_LENGTH, 1, EIO);
             return file4len(&f);
         },
         -1, err4length, "Error #:  -30\nDetermining File Length\nt.dat\n"},
        {"size change fails",
         [&] {
             f4seam_fail(F4OP_SIZE, 1, EFBIG);
             return file4len_set(&f, 10);
         },
         -1, err4length_set, "Error #:  -40\nSetting File Length\nFile Name:\nt.dat\n"},
        {"negative size", [&] { return file4len_set(&f, -1); }, -1, err4length_set,
         "Error #:  -40\nSetting File Length\nFile Name:\nt.dat\n"},
        {"close fails",
         [&] {
             // 99 is a value no call here is expected to return. It makes the row fail if the
             // handle is still open, so one comparison checks both the return code and the closed
             // state.
             f4seam_fail(F4OP_CLOSE, 1, EIO);
             const int16_t rc = file4close(&f);
             return file4open_test(&f) == 0 ? rc : 99;  // closed all the same
         },
         -1, err4close, "Error #:  -10\nClosing File\nt.dat\n"},
        {"write to a read-only file",
         [&] {
             // f already holds the same file as a shared writer. This second open succeeds only
             // because a read-only handle may sit beside one writer; a writable one would be
             // refused.
             open_as(g, "t.dat", 0, 1);
             return file4write(&g, 0, "x", 1);
         },
         err4parameter, err4parameter, param + "Attempt to write to a read-only file\n"},
        {"length change of a read-only file",
         [&] {
             open_as(g, "t.dat", 0, 1);
             return file4len_set(&g, 0);
         },
         err4parameter, err4parameter, param + "Attempt to change file length of a read-only file\n"},
        {"replace with a read-only file",
         [&] {
             open_as(g, "t.dat", 0, 1);
             return file4replace(&f, &g);
         },
         err4parameter, err4parameter, param + "Attempt to replace to a read-only file\n"},
        {"100 temporary names taken",
         [&] {
             // EEXIST means the name is taken, so file4temp tries another one. With each create
             // failing from the first on, the count shows that it gives up after 100 attempts.
             f4seam_fail_from(F4OP_CREATE, 1, EEXIST);
             char name[13];
             const int16_t rc = file4temp(&g, &vesk, name, 1);
             return f4seam_count(F4OP_CREATE) == 100 ? rc : 99;
         },
         err4create, err4create, "Error #:  -20\nCreating File\nTemporary Working File\n"},
        {"temporary file where nothing can be created",
         [&] {
             // Only the first create is made to fail, so a second attempt would succeed and raise
             // the count to 2, which turns the result into 99. Unlike a taken name, a refused
             // permission is not cured by another name.
             f4seam_fail(F4OP_CREATE, 1, EACCES);
             char name[13];
             const int16_t rc = file4temp(&g, &vesk, name, 1);
             return f4seam_count(F4OP_CREATE) == 1 ? rc : 99;  // no pointless retries
         },
         err4create, err4create, "Error #:  -20\nCreating File\nTemporary Working File\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets a new file of 100 bytes, since an earlier row may have changed it; the
        // failed commit, for one, comes after a write. The capture and the seam are cleared after
        // the open, so messages, call counts and planned failures are counted from the row's own
        // action.
        write_whole_file("t.dat", std::string(100, 'a'));
        ASSERT_EQ(open_as(f, "t.dat", 0), 0);
        capture.messages().clear();
        f4seam_reset();

        EXPECT_EQ(row.act(), row.result);
        EXPECT_EQ(vesk.error_code, row.code);
        // Exactly one message is expected, so a failure deep inside a call must not be reported a
        // second time by the function around it.
        ASSERT_EQ(capture.count(), 1u);
        EXPECT_EQ(capture.last().title, "VESK ERROR");
        EXPECT_EQ(last_text(), row.text);

        // Failures planned with f4seam_fail_from last until this reset, and the error must be
        // cleared as well, or the closes and the next row's open would be affected.
        f4seam_reset();
        e4set(&vesk, 0);
        file4close(&f);
        file4close(&g);
        EXPECT_EQ(read_whole_file("t.dat").size(), 100u);  // no failure touched the contents
    }
}

TEST_F(FileTest, QuietFailuresLeavePositiveCodes)
{
    // With open_error off, a refused open gives a positive code and no message. Unlike a negative
    // error code, which stops later calls, it does not block the next open, which succeeds and
    // clears it. create_error does the same for creation.
    vesk.open_error = 0;
    EXPECT_EQ(file4open(&f, &vesk, "missing.dat", 0), ret4no_open);
    EXPECT_EQ(vesk.error_code, ret4no_open);
    write_whole_file("here.dat", "data");
    EXPECT_EQ(file4open(&f, &vesk, "here.dat", 0), 0);
    EXPECT_EQ(vesk.error_code, 0);  // cleared by the next open
    file4close(&f);

    vesk.create_error = 0;
    EXPECT_EQ(file4create(&f, &vesk, "here.dat", 0), ret4no_create);
    EXPECT_EQ(vesk.error_code, ret4no_create);
    EXPECT_EQ(read_whole_file("here.dat"), "data");  // safety: left alone
    EXPECT_EQ(capture.count(), 0u);

    vesk.safety = 0;
    ASSERT_EQ(file4create(&f, &vesk, "here.dat", 0), 0);
    EXPECT_EQ(vesk.error_code, 0);
    EXPECT_EQ(file4len(&f), 0);  // without safety an existing file is truncated
}

TEST_F(FileTest, NothingIsDoneWhileAnErrorIsInForce)
{
    write_whole_file("t.dat", "contents");
    ASSERT_EQ(open_as(f, "t.dat", 0), 0);
    // The error is set after f is open, because an open would itself be refused now. The counts
    // are reset next so that the open is not among the calls checked below.
    e4set(&vesk, err4memory);
    f4seam_reset();
    char b[8];
    char name[13];
    FILE4 marked;
    // Filling the handle with a non-zero pattern makes any stored field visible, even one set to
    // zero. It is not a usable handle and must never be passed to file4close.
    memset(&marked, 0x5a, sizeof marked);
    FILE4 untouched = marked;
    EXPECT_EQ(file4open(&marked, &vesk, "t.dat", 0), -1);
    EXPECT_EQ(memcmp(&marked, &untouched, sizeof marked), 0);  // left untouched
    EXPECT_EQ(file4create(&g, &vesk, "new.dat", 0), -1);
    // This result is a byte count, so a refused read gives 0, where file4read_all, which reports
    // success or failure, gives -1.
    EXPECT_EQ(file4read(&f, 0, b, 8), 0);
    EXPECT_EQ(file4read_all(&f, 0, b, 8), -1);
    EXPECT_EQ(file4write(&f, 0, "x", 1), -1);
    EXPECT_EQ(file4len_set(&f, 0), -1);
    EXPECT_EQ(file4temp(&g, &vesk, name, 1), -1);
    EXPECT_EQ(file4replace(&f, &g), -1);
    // Counts cannot be negative, so a sum of zero proves that none of these five operations took
    // place. Closing is left out because a close is still carried out while an error is in force.
    EXPECT_EQ(f4seam_count(F4OP_READ) + f4seam_count(F4OP_WRITE) + f4seam_count(F4OP_SIZE) +
                  f4seam_count(F4OP_CREATE) + f4seam_count(F4OP_OPEN),
              0);
    EXPECT_FALSE(file_exists("new.dat"));
    EXPECT_EQ(file4close(&f), -1);  // still closes
    EXPECT_EQ(file4open_test(&f), 0);
    EXPECT_EQ(vesk.error_code, err4memory);
    EXPECT_EQ(capture.count(), 0u);
}

TEST_F(FileTest, NullArgumentsAreRefused)
{
    char b[4];
    // The calls run while the list is being built, and only their results are kept, so the loop
    // afterwards just compares. file4open_test and file4read are checked apart because they answer
    // 0, for not open and for no bytes, instead of -1.
    const std::vector<std::pair<const char *, int32_t>> calls = {
        {"open", file4open(nullptr, &vesk, "x", 0)},       {"open vesk", file4open(&f, nullptr, "x", 0)},
        {"open name", file4open(&f, &vesk, nullptr, 0)},   {"create", file4create(nullptr, &vesk, "x", 0)},
        {"create name", file4create(&f, &vesk, nullptr, 0)}, {"close", file4close(nullptr)},
        {"read_all", file4read_all(nullptr, 0, b, 4)},     {"read_error", file4read_error(nullptr)},
        {"write", file4write(nullptr, 0, b, 4)},           {"len", file4len(nullptr)},
        {"len_set", file4len_set(nullptr, 0)},             {"flush", file4flush(nullptr)},
        {"low_flush", file4low_flush(nullptr, 1)},         {"refresh", file4refresh(nullptr)},
        {"lock", file4lock(nullptr, 0, 1)},                {"unlock", file4unlock(nullptr, 0, 1)},
        {"temp", file4temp(nullptr, &vesk, nullptr, 1)},   {"temp vesk", file4temp(&f, nullptr, nullptr, 1)},
        {"replace", file4replace(nullptr, &f)},            {"replace from", file4replace(&f, nullptr)},
        {"suspend", d4opt_suspend(nullptr)},               {"u4remove", u4remove(nullptr)},
        {"u4rename", u4rename(nullptr, "x")},              {"u4rename to", u4rename("x", nullptr)},
    };
    for (const auto &[what, rc] : calls)
        EXPECT_EQ(rc, -1) << what;
    EXPECT_EQ(file4open_test(nullptr), 0);
    EXPECT_EQ(file4read(nullptr, 0, b, 4), 0);
    EXPECT_EQ(capture.count(), 0u);
    EXPECT_EQ(d4opt_suspend(&vesk), 0);
}

TEST_F(FileTest, SharingFollowsTheExclusiveSwitch)
{
    write_whole_file("t.dat", "shared");
    // Refused opens then return ret4no_open and show no message, so the table can treat refusal as
    // an ordinary result.
    vesk.open_error = 0;
    // The pairs are the settings for f and then for g, both on the same file and in the same
    // process. One exclusive handle on either side is enough for a refusal, even when both are
    // read-only, as in the last case; without one, only two writers clash.
    struct Case {
        int16_t first, second;
        int16_t first_read_only, second_read_only;
        int16_t result;
    } cases[] = {
        {1, 1, 0, 0, ret4no_open}, {1, 0, 0, 0, ret4no_open}, {0, 1, 0, 0, ret4no_open},
        // Shared handles: readers beside one writer, never two writers.
        {0, 0, 0, 0, ret4no_open}, {0, 0, 0, 1, 0}, {0, 0, 1, 0, 0}, {0, 0, 1, 1, 0},
        {1, 0, 1, 1, ret4no_open},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << "/" << c.first_read_only << " then " << c.second << "/"
                                        << c.second_read_only);
        ASSERT_EQ(open_as(f, "t.dat", c.first, c.first_read_only), 0);
        EXPECT_EQ(f.is_exclusive, c.first);
        EXPECT_EQ(open_as(g, "t.dat", c.second, c.second_read_only), c.result);
        file4close(&g);
        file4close(&f);
        e4set(&vesk, 0);
    }
    // Creating over a file another handle holds fails before truncating it.
    ASSERT_EQ(open_as(f, "t.dat", 1), 0);
    // Safety is off, so only the exclusive hold stands between the file and truncation. The code
    // is err4create, not ret4no_create, because create_error is still on; open_error has no say in
    // creation.
    vesk.safety = 0;
    EXPECT_EQ(file4create(&g, &vesk, "t.dat", 0), err4create);
    EXPECT_EQ(read_whole_file("t.dat"), "shared");
}

TEST_F(FileTest, ReadOnlyOnlyWhenTheSwitchIsExactlyOne)
{
    write_whole_file("t.dat", "abc");
    ASSERT_EQ(open_as(f, "t.dat", 0, 1), 0);
    EXPECT_EQ(f.is_read_only, 1);
    EXPECT_EQ(read_back(f, 0, 3), "abc");
    file4close(&f);
    // Any value but 1 leaves the file writable, so a 2 in the switch is not a kind of read-only;
    // the write below proves it on disk.
    ASSERT_EQ(open_as(f, "t.dat", 0, 2), 0);
    EXPECT_EQ(f.is_read_only, 0);
    EXPECT_EQ(file4write(&f, 0, "X", 1), 0);
    EXPECT_EQ(read_whole_file("t.dat"), "Xbc");
}

TEST_F(FileTest, NamesAreConvertedAndFoundIgnoringCase)
{
    std::filesystem::create_directory("sub");
    write_whole_file("CUST.DBF", "upper");
    write_whole_file("sub/Data.Dbf", "mixed");
    // The contents tell which file was really opened. Backslashes serve as separators and a
    // leading drive letter is dropped, so "C:sub/data.dbf" reaches sub/Data.Dbf.
    struct Case {
        const char *open_name;
        const char *contents;
    } cases[] = {
        {"CUST.DBF", "upper"},         {"cust.dbf", "upper"},    {"Cust.Dbf", "upper"},
        {"sub\\DATA.DBF", "mixed"},     {"C:sub/data.dbf", "mixed"}, {"c:sub\\Data.Dbf", "mixed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.open_name);
        ASSERT_EQ(file4open(&f, &vesk, c.open_name, 0), 0);
        EXPECT_EQ(read_back(f, 0, 10), c.contents);
        EXPECT_STREQ(f.name, c.open_name);  // the caller's name, unchanged
        file4close(&f);
    }
    // With two candidates, an exact match wins, else the first in byte order.
    write_whole_file("cust.dbf", "lower");
    ASSERT_EQ(file4open(&f, &vesk, "cust.dbf", 0), 0);
    EXPECT_EQ(read_back(f, 0, 10), "lower");
    file4close(&f);
    // Neither file matches exactly. Upper case 'C' (0x43) sorts before lower case 'c' (0x63), so
    // CUST.DBF comes first and is chosen whatever order the directory lists them in.
    ASSERT_EQ(file4open(&f, &vesk, "Cust.dbf", 0), 0);
    EXPECT_EQ(read_back(f, 0, 10), "upper");
    file4close(&f);

    // Creation uses the exact name.
    ASSERT_EQ(file4create(&f, &vesk, "sub\\New.Dat", 0), 0);
    file4close(&f);
    EXPECT_TRUE(file_exists("sub/New.Dat"));
    EXPECT_FALSE(file_exists("sub/NEW.DAT"));

    // A name too long for the path buffer is refused, never cut short.
    const std::string long_name = "sub/" + std::string(U4PATH_MAX, 'n');
    EXPECT_EQ(file4create(&f, &vesk, long_name.c_str(), 0), err4create);
    // Without this the open below would return -1 for the error in force and would never get as
    // far as judging the name.
    e4set(&vesk, 0);
    EXPECT_EQ(file4open(&f, &vesk, long_name.c_str(), 0), err4open);
    // The two entries are Data.Dbf and New.Dat. A third would mean that the long name had been
    // shortened and created.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("sub"), std::filesystem::directory_iterator()), 2);
}

TEST_F(FileTest, RemoveAndRenameByName)
{
    write_whole_file("GONE.TXT", "1");
    write_whole_file("src.txt", "new");
    write_whole_file("T.TXT", "old");
    write_whole_file("case.txt", "c");
    EXPECT_EQ(u4remove("gone.txt"), 0);  // found ignoring case
    EXPECT_FALSE(file_exists("GONE.TXT"));
    EXPECT_EQ(u4remove("gone.txt"), -1);
    EXPECT_EQ(u4rename("missing", "x"), -1);
    // The target name finds T.TXT, so the new contents land under that spelling and no second file
    // differing only in case appears.
    EXPECT_EQ(u4rename("src.txt", "t.txt"), 0);  // replaces the file the name finds
    EXPECT_EQ(read_whole_file("T.TXT"), "new");
    EXPECT_FALSE(file_exists("t.txt"));
    // Ignoring case, the target name finds the source file itself. Using the found spelling, as in
    // the rename above, would leave the name unchanged, so here the requested spelling has to be
    // used.
    EXPECT_EQ(u4rename("case.txt", "CASE.TXT"), 0);  // a change of case only
    EXPECT_TRUE(file_exists("CASE.TXT"));
    EXPECT_FALSE(file_exists("case.txt"));
}

TEST_F(FileTest, TemporaryFiles)
{
    // A temporary name has 4 + 4 + 4 = 12 characters, and the thirteenth byte holds the
    // terminator.
    char first[13], second[13];
    ASSERT_EQ(file4temp(&f, &vesk, first, 1), 0);
    ASSERT_EQ(file4temp(&g, &vesk, second, 0), 0);
    EXPECT_TRUE(std::regex_match(first, std::regex("TEMP[0-9]{4}\\.TMP")));
    EXPECT_STRNE(first, second);  // made within one second, still different
    // This compares pointers, not text: the handle uses the caller's buffer as its name, so the
    // buffer must live until the handle is closed.
    EXPECT_EQ(f.name, first);
    EXPECT_EQ(f.is_temp, 1);
    EXPECT_EQ(g.is_temp, 0);
    EXPECT_EQ(f.is_exclusive, 1);
    EXPECT_EQ(vesk.exclusive, 0);  // switches restored
    EXPECT_EQ(vesk.create_error, 1);
    EXPECT_EQ(vesk.safety, 1);
    vesk.open_error = 0;
    FILE4 other{};
    EXPECT_EQ(open_as(other, first, 0), ret4no_open);  // held exclusively
    e4set(&vesk, 0);

    ASSERT_EQ(file4write(&f, 0, "spool", 5), 0);
    EXPECT_EQ(file4close(&f), 0);
    EXPECT_FALSE(file_exists(first));  // removed at close
    EXPECT_EQ(file4close(&g), 0);
    EXPECT_TRUE(file_exists(second));  // kept without auto_remove

    // Without a buffer the name is a private copy.
    ASSERT_EQ(file4temp(&f, &vesk, nullptr, 1), 0);
    ASSERT_NE(f.name, nullptr);
    EXPECT_EQ(f.do_alloc_free, 1);
    // The name is copied while the handle is open, because the handle owns its own copy and the
    // pointer must not be relied on after the close.
    const std::string name = f.name;
    EXPECT_TRUE(file_exists(name));
    EXPECT_EQ(file4close(&f), 0);
    EXPECT_FALSE(file_exists(name));
}

TEST_F(FileTest, TemporaryFilesNeverTouchExistingNames)
{
    // Plant every name the next few seconds could pick: files, a symlink to a
    // victim elsewhere, and a dangling symlink.
    std::filesystem::create_directory("elsewhere");
    write_whole_file("elsewhere/victim", "precious");
    // Temporary names start from the clock, the seconds modulo 10000. The planted numbers wrap in
    // the same way: from 9998 they run 9998, 9999, 0000, 0001, 0002, 0003.
    const long now = static_cast<long>(time(nullptr) % 10000);
    std::set<std::string> planted;
    for (long i = 0; i < 6; ++i) {
        char name[16];
        snprintf(name, sizeof name, "TEMP%04ld.TMP", (now + i) % 10000);
        planted.insert(name);
        // A create that followed links would overwrite the victim through the first link and bring
        // not-there into being through the second. Both outcomes are checked below.
        if (i == 1)
            std::filesystem::create_symlink("elsewhere/victim", name);
        else if (i == 2)
            std::filesystem::create_symlink("elsewhere/not-there", name);
        else
            write_whole_file(name, "theirs");
    }
    vesk.safety = 0;  // temporary files are exclusive whatever safety says
    char name[13];
    ASSERT_EQ(file4temp(&f, &vesk, name, 1), 0);
    EXPECT_EQ(planted.count(name), 0u);
    // More than one create shows that file4temp really ran into a planted name and moved on; a
    // single create would mean the test had missed the case it is for.
    EXPECT_GT(f4seam_count(F4OP_CREATE), 1);
    ASSERT_EQ(file4write(&f, 0, "mine", 4), 0);
    ASSERT_EQ(file4close(&f), 0);
    EXPECT_EQ(vesk.safety, 0);

    EXPECT_EQ(read_whole_file("elsewhere/victim"), "precious");
    EXPECT_FALSE(file_exists("elsewhere/not-there"));
    for (const std::string &p : planted) {
        // The two links are skipped because their targets are checked above, and one of them leads
        // to a file that must not exist.
        if (!std::filesystem::is_symlink(p)) {
            EXPECT_EQ(read_whole_file(p), "theirs") << p;
        }
    }
    EXPECT_EQ(capture.count(), 0u);
}

TEST_F(FileTest, ReplaceMovesTheNewFileIntoPlace)
{
    // The rename count shows the path taken. EXDEV on the first rename leads to a copy that is
    // then renamed, making 2. Any other refusal ends at 1, and so does a copy that cannot be
    // written, since its rename is never reached.
    struct Case {
        const char *what;
        std::function<void()> plan;
        int16_t result;
        int32_t renames;
        const char *keep_after;
    } cases[] = {
        {"same file system", [] {}, 0, 1, "new data"},
        {"across file systems", [] { f4seam_fail(F4OP_RENAME, 1, EXDEV); }, 0, 2, "new data"},
        {"rename refused", [] { f4seam_fail(F4OP_RENAME, 1, EACCES); }, err4rename, 1, "original"},
        {"copy cannot take the name", [] { f4seam_fail_from(F4OP_RENAME, 1, EXDEV); }, err4rename, 2,
         "original"},
        {"copy cannot be written",
         [] {
             f4seam_fail(F4OP_RENAME, 1, EXDEV);
             f4seam_fail(F4OP_WRITE, 1, ENOSPC);
         },
         err4rename, 1, "original"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_whole_file("keep.dat", "original");
        ASSERT_EQ(file4open(&f, &vesk, "KEEP.DAT", 1), 0);  // found ignoring case
        char name[13];
        ASSERT_EQ(file4temp(&g, &vesk, name, 1), 0);
        ASSERT_EQ(file4write(&g, 0, "new data", 8), 0);
        const std::string temp_name = name;
        capture.messages().clear();
        // The reset drops the counts from the setup above and would also drop planned failures, so
        // the plan has to come after it.
        f4seam_reset();
        c.plan();

        EXPECT_EQ(file4replace(&f, &g), c.result);
        EXPECT_EQ(f4seam_count(F4OP_RENAME), c.renames);
        // The rename count has to be read before this reset clears it, and the planned failures
        // have to be gone before the reads and closes below.
        f4seam_reset();
        if (c.result != 0) {
            ASSERT_EQ(capture.count(), 1u);
            EXPECT_EQ(last_text(), "Error #:  -90\nRenaming File\nFile Name:\n" + temp_name + "\nKEEP.DAT\n");
            e4set(&vesk, 0);
        }
        EXPECT_EQ(read_whole_file("keep.dat"), c.keep_after);
        EXPECT_FALSE(file_exists("KEEP.DAT"));
        ASSERT_EQ(file4open_test(&f), 1);  // keep is open again under its name
        EXPECT_EQ(read_back(f, 0, 20), c.keep_after);
        EXPECT_EQ(f.do_alloc_free, 1);
        // The file moved into place came from a temporary handle, but keep must not take over that
        // mark, or closing it would delete the data just installed.
        EXPECT_EQ(f.is_temp, 0);
        if (c.result == 0) {
            EXPECT_EQ(file4open_test(&g), 0);
            EXPECT_EQ(capture.count(), 0u);
            EXPECT_TRUE(temp_files().empty());
        } else {
            ASSERT_EQ(file4open_test(&g), 1);  // the new file is still there, still temporary
            EXPECT_EQ(read_back(g, 0, 20), "new data");
            EXPECT_EQ(temp_files(), std::vector<std::string>{temp_name});  // no copy left behind
            EXPECT_EQ(file4close(&g), 0);
            EXPECT_TRUE(temp_files().empty());
        }
        file4close(&f);
        e4set(&vesk, 0);
    }
}

// A temporary file that lives only in the block cache: no descriptor, and no
// platform call may be made for it until one of its writes must reach the disk.
struct CacheOnlyTest : FileTest {
    // It has to be a writable buffer of 13 bytes, because creating the disk file stores the real
    // temporary name here.
    char name[13] = "unused";
    LIST4 files{};
    FILE4 neighbour{};

    void make_cache_only(FILE4 &file)
    {
        // With hand at -1, the handle counts as open only through its other fields. The values of
        // hash_init and type serve as marks that the tests look for again after a creation. The
        // neighbour goes on the list first, so damage to the file's links shows from both sides.
        memset(&file, 0, sizeof file);
        file.vesk = &vesk;
        file.hand = -1;
        file.is_temp = 1;
        file.is_exclusive = 1;
        file.name = name;
        file.hash_init = 7;
        file.len = -1;
        file.type = 3;
        file.write_buffer = 1;
        file.buffer_writes = 1;
        l4add(&files, &neighbour.link);
        l4add(&files, &file.link);
    }
    int32_t platform_calls() const
    {
        int32_t n = 0;
        for (int op = 0; op < F4OP_COUNT; ++op)
            n += f4seam_count(static_cast<F4OP>(op));
        return n;
    }
};

TEST_F(CacheOnlyTest, NothingReachesThePlatform)
{
    make_cache_only(f);
    char b[16];
    EXPECT_EQ(file4open_test(&f), 1);
    EXPECT_EQ(file4len(&f), 0);
    EXPECT_EQ(file4read(&f, 0, b, 16), 0);
    EXPECT_EQ(file4len_set(&f, 100), 0);
    EXPECT_EQ(file4flush(&f), 0);
    EXPECT_EQ(file4low_flush(&f, 1), 0);
    FILE4SEQ_READ r;
    ASSERT_EQ(file4seq_read_init(&r, &f, 0, b, 16), 0);
    EXPECT_EQ(file4seq_read(&r, b, 16), 0);
    // The test itself put the handle on the list, so it takes it off before closing; the same
    // holds for the other cache-only tests.
    l4remove(&files, &f.link);
    EXPECT_EQ(file4close(&f), 0);
    EXPECT_EQ(platform_calls(), 0);
    EXPECT_EQ(vesk.error_code, 0);
    EXPECT_EQ(capture.count(), 0u);
}

TEST_F(CacheOnlyTest, FirstWriteMakesADiskFileAndKeepsTheCacheFields)
{
    make_cache_only(f);
    // This one call creates the file, writes and commits, once each. The name buffer, "unused"
    // until now, then holds the name that the new file has on disk.
    ASSERT_EQ(file4write(&f, 0, "spilled", 7), 0);
    EXPECT_EQ(f4seam_count(F4OP_CREATE), 1);
    EXPECT_EQ(f4seam_count(F4OP_WRITE), 1);
    EXPECT_EQ(f4seam_count(F4OP_COMMIT), 1);
    EXPECT_EQ(f.file_created, 1);
    EXPECT_EQ(f.is_temp, 1);
    EXPECT_GE(f.hand, 0);
    EXPECT_TRUE(std::regex_match(name, std::regex("TEMP[0-9]{4}\\.TMP")));
    EXPECT_EQ(read_whole_file(name), "spilled");
    // Its place on the cache's lists survived the creation.
    EXPECT_EQ(f.type, 3);
    EXPECT_EQ(f.hash_init, 7);
    EXPECT_EQ(f.write_buffer, 1);
    EXPECT_EQ(l4first(&files), &neighbour.link);
    EXPECT_EQ(l4next(&files, &neighbour.link), &f.link);
    EXPECT_EQ(l4next(&files, &f.link), nullptr);
    EXPECT_EQ(vesk.opt.force_current, 0);
    l4remove(&files, &f.link);
    const std::string disk = name;
    EXPECT_EQ(file4close(&f), 0);
    EXPECT_FALSE(file_exists(disk));
}

TEST_F(CacheOnlyTest, FailedCreationLeavesTheFileAsItWas)
{
    make_cache_only(f);
    // The creation takes place inside the write, so the write returns the creation's error rather
    // than err4write. The handle must stay as it was, still open and cache-only, with its list
    // links intact.
    f4seam_fail(F4OP_CREATE, 1, EACCES);
    EXPECT_EQ(file4write(&f, 0, "lost?", 5), err4create);
    EXPECT_EQ(f.hand, -1);
    EXPECT_EQ(f.file_created, 0);
    EXPECT_EQ(f.is_temp, 1);
    EXPECT_EQ(f.name, name);
    EXPECT_EQ(f.type, 3);
    EXPECT_EQ(f.hash_init, 7);
    EXPECT_EQ(file4open_test(&f), 1);
    EXPECT_EQ(l4next(&files, &neighbour.link), &f.link);
    EXPECT_EQ(vesk.error_code, err4create);
    EXPECT_EQ(last_text(), "Error #:  -20\nCreating File\nTemporary Working File\n");
    // The close returns 0 only once the error has been cleared; otherwise it would report -1 even
    // though it closes the handle.
    e4set(&vesk, 0);
    l4remove(&files, &f.link);
    EXPECT_EQ(file4close(&f), 0);
}

TEST_F(FileTest, ZeroFilledHandleIsNotOpen)
{
    // Its handle field is 0, standard input: nothing may touch it.
    FILE4 zero{};
    // The value of hand alone does not decide: 0 is a valid descriptor but this handle is closed,
    // while a cache-only file with -1 is open. The fixture's own f and g rely on this at teardown.
    EXPECT_EQ(file4open_test(&zero), 0);
    EXPECT_EQ(file4close(&zero), 0);
    EXPECT_EQ(f4seam_count(F4OP_CLOSE), 0);
}

}  // namespace
