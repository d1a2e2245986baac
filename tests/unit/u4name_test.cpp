// File-name pieces: extensions keep the name's case, '/' and '\' both
// separate directories, results that do not fit are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "d4all.h"

namespace {

// Runs u4name_ext in place on a copy of each row's name. The rows vary the extension's own case
// and its leading dot, and neither affects the result: "mdx" becomes ".MDX" after "X1", and ".dbf"
// becomes ".DBF" after "CUST".
TEST(NameExt, Table)
{
    // `len` is the whole room, terminator included, and it is the finished name that must fit.
    // "cust.t" needs only 7 bytes, yet replacing its extension gives "cust.dbf", 8 characters plus
    // terminator, so 9 succeeds and 8 is refused. With `replace` 0 an extension already there
    // stays.
    struct { const char *name; int16_t len; const char *ext; int16_t replace; const char *expected; int16_t rc; } cases[] = {
        {"data\\cust", 20, "DBF", 0, "data\\cust.dbf", 0},
        {"DATA\\CUST", 20, "DBF", 0, "DATA\\CUST.DBF", 0},
        {"Cust", 20, "DBF", 0, "Cust.dbf", 0},
        {"data/X1", 20, "mdx", 0, "data/X1.MDX", 0},   // only the last component's letters count
        {"DATA/x", 20, "MDX", 0, "DATA/x.mdx", 0},
        {"123", 20, "DBF", 0, "123.dbf", 0},            // no letter: lower case
        {"cust.txt", 20, "DBF", 0, "cust.txt", 0},
        {"cust.txt", 20, "DBF", 1, "cust.dbf", 0},
        {"CUST.txt", 20, ".dbf", 1, "CUST.DBF", 0},
        {"c:\\my.dir\\cust", 30, "DBF", 0, "c:\\my.dir\\cust.dbf", 0},
        {"./cust", 20, "dbf", 0, "./cust.dbf", 0},
        {"my.dir/cust", 20, "DBF", 0, "my.dir/cust.dbf", 0},
        {"C:CUST", 20, "DBF", 0, "C:CUST.DBF", 0},
        {"cust", 20, "DBFX", 0, "cust.dbf", 0},          // at most three characters
        {"cust", 20, "", 0, "cust.", 0},
        {"cust", 9, "DBF", 0, "cust.dbf", 0},            // exactly fits with its terminator
        {"cust", 8, "DBF", 0, "cust", -1},               // refused, left as it was
        {"cust.t", 9, "DBF", 1, "cust.dbf", 0},
        {"cust.t", 8, "DBF", 1, "cust.t", -1},
    };
    for (auto &c : cases) {
        char buf[64];
        // The copy is unbounded, so a new row's name must stay below 64 characters.
        std::strcpy(buf, c.name);
        EXPECT_EQ(u4name_ext(buf, c.len, c.ext, c.replace), c.rc) << c.name;
        EXPECT_STREQ(buf, c.expected) << c.name;
    }
}

// The extended name would need 255 + 4 + 1 = 260 bytes, two more than the 258 stated.
TEST(NameExt, LongNameIsRefusedNotCut)
{
    // A 255-character name in the 258-byte buffer a table open uses: the
    // extension does not fit, so nothing is written at all.
    char buf[258 + 8];
    // The marker fills the 8 spare bytes too, so a write beyond the stated length lands inside the
    // array and shows up in the loop below.
    std::memset(buf, '@', sizeof buf);
    std::memset(buf, 'n', 255);
    buf[255] = '\0';
    EXPECT_EQ(u4name_ext(buf, 258, "DBF", 0), -1);
    // Still 255, so no dot has replaced the terminator.
    EXPECT_EQ(std::strlen(buf), 255u);
    for (size_t i = 256; i < sizeof buf; i++)
        ASSERT_EQ(buf[i], '@') << i;

    // No terminator lies within the stated 4 bytes, so the search for the name's end has to stop
    // at the length.
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(u4name_ext(unterminated, 4, "DBF", 0), -1);
    EXPECT_EQ(std::string(unterminated, 4), "abcd");
    EXPECT_EQ(u4name_ext(nullptr, 20, "DBF", 0), -1);
    char name[20] = "cust";
    EXPECT_EQ(u4name_ext(name, 20, nullptr, 0), -1);
    EXPECT_EQ(u4name_ext(name, 0, "DBF", 0), -1);
    EXPECT_STREQ(name, "cust");
}

TEST(NamePiece, Table)
{
    // `path` and `ext` work independently: one keeps drive and directories, the other the
    // extension. Only the last dot of the last component starts an extension, so "my.dir" is left
    // whole.
    struct { const char *from; int16_t path, ext; const char *expected; } cases[] = {
        {"C:\\DIR\\FILE.DBF", 0, 0, "FILE"},
        {"C:\\DIR\\FILE.DBF", 1, 0, "C:\\DIR\\FILE"},
        {"C:\\DIR\\FILE.DBF", 0, 1, "FILE.DBF"},
        {"C:\\DIR\\FILE.DBF", 1, 1, "C:\\DIR\\FILE.DBF"},
        {"data/my.dir/cust", 0, 0, "cust"},
        {"data/my.dir/cust", 1, 0, "data/my.dir/cust"},
        {"./cust.dbf", 0, 0, "cust"},
        {"C:FILE.DBF", 0, 1, "FILE.DBF"},
        {"Mixed/Case.Dbf", 0, 1, "Case.Dbf"},            // the case is kept
        {"cust.tar.gz", 0, 0, "cust.tar"},
        {"dir/", 0, 1, ""},
        {"", 1, 1, ""},
    };
    for (auto &c : cases) {
        char result[64];
        // With the filler in place, rows expecting "" pass only if a terminator is really written.
        std::memset(result, '#', sizeof result);
        EXPECT_EQ(u4name_piece(result, sizeof result, c.from, c.path, c.ext), 0) << c.from;
        EXPECT_STREQ(result, c.expected) << c.from << ' ' << c.path << c.ext;
    }
}

TEST(NamePiece, TooSmallGivesEmptyResult)
{
    char result[16];
    // "FILE.DBF" takes 8 characters plus terminator, so 9 is the smallest size that works.
    EXPECT_EQ(u4name_piece(result, 9, "C:\\DIR\\FILE.DBF", 0, 1), 0);
    EXPECT_STREQ(result, "FILE.DBF");
    std::memset(result, '#', sizeof result);
    EXPECT_EQ(u4name_piece(result, 8, "C:\\DIR\\FILE.DBF", 0, 1), -1);
    EXPECT_STREQ(result, "");
    // The refusal wrote only the terminator; a partial copy would have left 'I' here.
    EXPECT_EQ(result[1], '#');
    EXPECT_EQ(u4name_piece(result, sizeof result, nullptr, 1, 1), -1);
    EXPECT_STREQ(result, "");
    EXPECT_EQ(u4name_piece(nullptr, 10, "x", 1, 1), -1);
    EXPECT_EQ(u4name_piece(result, 0, "x", 1, 1), -1);
}

TEST(NamePath, Table)
{
    // On success `rc` is the length of the path, closing separator or colon included. "C:\DIR\" is
    // 7 characters, so it needs a room of 8; with 7 the result is emptied and -1 returned.
    struct { const char *from; int16_t len; const char *expected; int16_t rc; } cases[] = {
        {"C:\\DIR\\FILE.DBF", 20, "C:\\DIR\\", 7}, {"FILE.DBF", 20, "", 0},
        {"C:FILE", 20, "C:", 2},                   {"/abs/x", 20, "/abs/", 5},
        {"a.b/c.d", 20, "a.b/", 4},                {"d\\e/f", 20, "d\\e/", 4},
        {"C:\\DIR\\FILE.DBF", 8, "C:\\DIR\\", 7},  {"C:\\DIR\\FILE.DBF", 7, "", -1},
    };
    for (auto &c : cases) {
        char result[32];
        std::memset(result, '#', sizeof result);
        EXPECT_EQ(u4name_path(result, c.len, c.from), c.rc) << c.from;
        EXPECT_STREQ(result, c.expected) << c.from;
    }
    char result[4];
    EXPECT_EQ(u4name_path(result, sizeof result, nullptr), -1);
    EXPECT_EQ(u4name_path(nullptr, 4, "a/b"), -1);
}

TEST(NameRetExt, Table)
{
    // Here `len` counts characters alone, since no terminator is added: "DBF" fits in 3. `rc` is
    // the number copied.
    struct { const char *from; int16_t len; const char *expected; int16_t rc; } cases[] = {
        {"C:\\DIR\\FILE.DBF", 3, "DBF", 3}, {"file", 3, "", 0},     {"a.tar.gz", 3, "gz", 2},
        {"my.dir/cust", 3, "", 0},          {"x.", 3, "", 0},       {"Cust.Mdx", 10, "Mdx", 3},
        {"x.dbfx", 3, "", -1},              // longer than the room: refused, not cut
    };
    for (auto &c : cases) {
        char result[16];
        std::memset(result, '#', sizeof result);
        EXPECT_EQ(u4name_ret_ext(result, c.len, c.from), c.rc) << c.from;
        // Exactly this many bytes are compared because the result has no end mark. For refused or
        // missing extensions it is 0, so the next check proves the first byte untouched.
        const size_t n = std::strlen(c.expected);
        EXPECT_EQ(std::string(result, n), c.expected) << c.from;
        EXPECT_EQ(result[n], '#') << "not terminated: " << c.from;
    }
    char result[4];
    EXPECT_EQ(u4name_ret_ext(result, 4, nullptr), -1);
    EXPECT_EQ(u4name_ret_ext(nullptr, 4, "a.b"), -1);
}

TEST(NameMake, Table)
{
    // Separators are added only where missing, and follow the style of the directory: "home/user"
    // gets slashes. A directory gains a leading separator even without a drive. "C:\DATA\X.DBF" is
    // 13 characters, hence 14 with its terminator.
    struct { const char *drive, *dir, *file; int16_t len; const char *expected; } cases[] = {
        {"C:", "DATA", "X.DBF", 40, "C:\\DATA\\X.DBF"},
        {"C:", "DATA", "\\X.DBF", 40, "C:\\X.DBF"},       // a rooted file ignores the directory
        {"C:", "\\DATA\\", "X.DBF", 40, "C:\\DATA\\X.DBF"},
        {"", "home/user", "x.dbf", 40, "/home/user/x.dbf"},
        {"", "", "x.dbf", 40, "x.dbf"},
        {"C", "DATA", "X", 40, "\\DATA\\X"},             // a drive is exactly two characters
        {"C:", "", "X", 40, "C:\\X"},
        {nullptr, nullptr, "x", 40, "x"},
        {"C:", "DATA", "X.DBF", 14, "C:\\DATA\\X.DBF"},   // exactly fits
        {"C:", "DATA", "X.DBF", 13, ""},                 // refused, not cut
        {"C:", "DATA", nullptr, 40, ""},
    };
    for (auto &c : cases) {
        char buf[48];
        std::memset(buf, '#', sizeof buf);
        // No return value is checked, so refusal is seen only as an empty buffer.
        u4name_make(buf, c.len, c.drive, c.dir, c.file);
        EXPECT_STREQ(buf, c.expected) << (c.file ? c.file : "(null)") << ' ' << c.len;
        // `len` must stay below 48 in new rows, or this reads outside the array.
        EXPECT_EQ(buf[c.len], '#') << "wrote past the buffer";
    }
    // Passes simply by returning from a null result.
    u4name_make(nullptr, 10, "C:", "D", "x");
}

}  // namespace
