// Data files: the format written by d4create, opening (with malformed headers
// refused), closing, names and aliases, and field lookup.
#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "d4all.h"
#include "d4data.h"
#include "f4platform.h"
#include "q5capture.h"
#include "q5test.h"

namespace {

// The entry with a null name ends the list, so no count is passed. The widths add up to a record
// of 43 bytes: 1 for the flag in front, then 20 + 3 + 8 + 1 + 10. The M field is what makes
// d4create write a memo file as well.
const FIELD4INFO people_fields[] = {
    {"NAME", 'C', 20, 0}, {"AGE", 'N', 3, 0}, {"BORN", 'D', 8, 0},
    {"PAID", 'L', 1, 0},  {"NOTE", 'M', 10, 0}, {nullptr, 0, 0, 0},
};
// No M field here, so a table made from this list needs no memo file. Its records are 1 + 10 + 3 =
// 14 bytes wide.
const FIELD4INFO plain_fields[] = {{"NAME", 'C', 10, 0}, {"AGE", 'N', 3, 0}, {nullptr, 0, 0, 0}};

// The cast through unsigned char keeps bytes from 0x80 up from turning negative where char is
// signed. at() throws on an index past the end, so a file that came out too short stops the test
// instead of reading stray memory.
unsigned byte_at(const std::string &s, size_t i) { return static_cast<unsigned char>(s.at(i)); }
// Low byte first: the bytes 44 and 1 give 44 + 256 = 300.
unsigned le16(const std::string &s, size_t i) { return byte_at(s, i) | byte_at(s, i + 1) << 8; }
uint32_t le32(const std::string &s, size_t i) { return le16(s, i) | uint32_t(le16(s, i + 2)) << 16; }

// Overwrites two bytes in place, low byte first, so i + 1 must lie within the string. Only the low
// 16 bits of v survive; a caller with a larger value masks it first to make that plain.
void put16(std::string &s, size_t i, unsigned v)
{
    s[i] = static_cast<char>(v & 0xff);
    s[i + 1] = static_cast<char>(v >> 8);
}

// A data file in the plain layout: the fields (name, type, byte 16, byte 17)
// and the records given.
struct RawField {
    const char *name;
    char type;
    // These go into the descriptor unchanged. For a C field b17 is the high byte of the width; for
    // the types listed in raw_table it is the number of decimals and adds nothing to the width.
    unsigned char b16, b17;
};
// Builds the bytes by hand, independently of d4create, so that the open tests can feed d4open
// headers d4create would not write. Nothing is checked: each record must already have the full
// width, its leading flag byte included.
std::string raw_table(const std::vector<RawField> &fields, const std::vector<std::string> &records = {})
{
    // Starts at 1 for the flag byte in front of each record, the blank in " hello".
    unsigned width = 1;
    for (const RawField &f : fields) {
        // Only upper-case letters are found here. A lower-case 'n' takes the other branch, which
        // gives the same width as long as b17 is 0.
        const bool fixed = std::strchr("NFLDMG", f.type) != nullptr;
        width += fixed ? f.b16 : f.b16 + 256u * f.b17;
    }
    std::string s(32, '\0');
    s[0] = 0x03;
    s[1] = 124;
    s[2] = 5;
    s[3] = 17;
    // Fills only the low half of the four-byte record count; bytes 6 and 7 stay zero.
    put16(s, 4, static_cast<unsigned>(records.size()));
    // 32 bytes of header, 32 for each descriptor and 1 for the terminator: two fields give 97,
    // which is also where the first record starts.
    put16(s, 8, static_cast<unsigned>(32 * (fields.size() + 1) + 1));
    // A sum above 65,535 is stored wrapped, which the test of wrapping widths relies on.
    put16(s, 10, width & 0xffff);
    for (const RawField &f : fields) {
        std::string d(32, '\0');
        // Copied without its end mark; the zeros already in d pad the name up to the type at byte
        // 11.
        std::memcpy(d.data(), f.name, std::strlen(f.name));
        d[11] = f.type;
        d[16] = static_cast<char>(f.b16);
        d[17] = static_cast<char>(f.b17);
        s += d;
    }
    // The terminator is the one extra byte counted in the header length; the records must follow
    // it directly.
    s += '\x0d';
    for (const std::string &r : records)
        s += r;
    s += '\x1a';
    return s;
}

// Each test gets its own directory, message capture and initialised vesk. The tests use relative
// file names, and some count the files in the current directory, so they depend on starting in an
// empty one. Members are destroyed in reverse order, after TearDown, so the directory goes last.
struct OpenTest : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
        // Failures are planned and calls counted outside the fixture, so both are reset before
        // each test and again after it.
        f4seam_reset();
    }
    void TearDown() override
    {
        // Comes before d4init_undo, so that a failure a test left planned cannot strike while
        // things are being shut down.
        f4seam_reset();
        e4set(&vesk, 0);
        d4init_undo(&vesk);
    }
    // Gives an empty text when no message was captured, so last() is not asked for a message that
    // does not exist.
    std::string last_text() const { return capture.count() != 0 ? capture.last().text : ""; }
};

// ------------------------------------------------------------ d4create --

TEST_F(OpenTest, CreateWritesHeaderDescriptorsAndMemoFile)
{
    DATA4 *d4 = d4create(&vesk, "people", people_fields, nullptr);
    ASSERT_NE(d4, nullptr);
    // 1 + 20 + 3 + 8 + 1 + 10: the flag byte counts as part of the record.
    EXPECT_EQ(d4record_width(d4), 43);
    EXPECT_EQ(d4num_fields(d4), 5);
    EXPECT_STREQ(d4alias(d4), "PEOPLE");
    EXPECT_EQ(d4reccount(d4), 0);
    ASSERT_EQ(d4close(d4), 0);

    const std::string s = read_whole_file("people.dbf");
    // 32 for the header, 5 * 32 for the descriptors, 1 for the terminator and 1 for the end mark;
    // the table has no records yet.
    ASSERT_EQ(s.size(), 194u);
    // The version byte depends on the memo field: 0x8B with one, 0x03 without, as the next test
    // shows.
    EXPECT_EQ(byte_at(s, 0), 0x8Bu);
    // Three raw bytes with no end mark, hence the explicit length where they become a string.
    char today[3];
    u4yymmdd(today);
    EXPECT_EQ(s.substr(1, 3), std::string(today, 3));
    EXPECT_EQ(le32(s, 4), 0u);
    // 32 + 5 * 32 + 1 = 193, the offset of the first record and, in this empty table, of the end
    // mark.
    EXPECT_EQ(le16(s, 8), 193u);
    EXPECT_EQ(le16(s, 10), 43u);
    EXPECT_EQ(s.substr(12, 20), std::string(20, '\0'));  // bytes 28 and 29 included
    const struct {
        const char *name;
        char type;
        unsigned len;
    } want[] = {{"NAME", 'C', 20}, {"AGE", 'N', 3}, {"BORN", 'D', 8}, {"PAID", 'L', 1}, {"NOTE", 'M', 10}};
    for (size_t j = 0; j < 5; j++) {
        // Descriptor j starts at 32 + 32 * j, so the last one, NOTE, fills bytes 160 to 191 and
        // the terminator follows at 192.
        const std::string d = s.substr(32 + 32 * j, 32);
        // The name takes 11 bytes padded with zeros. Comparing all of them also catches leftovers
        // behind a short name.
        std::string name(11, '\0');
        std::memcpy(name.data(), want[j].name, std::strlen(want[j].name));
        EXPECT_EQ(d.substr(0, 11), name);
        EXPECT_EQ(d[11], want[j].type);
        EXPECT_EQ(byte_at(d, 16), want[j].len);
        EXPECT_EQ(byte_at(d, 17), 0u);
        // Bytes 18 to 31 must be zero, so nothing uninitialised reaches the file.
        EXPECT_EQ(d.substr(18), std::string(14, '\0'));
    }
    EXPECT_EQ(byte_at(s, 192), 0x0Du);
    EXPECT_EQ(byte_at(s, 193), 0x1Au);
    // The memo file beside it takes the name's case.
    EXPECT_TRUE(file_exists("people.dbt"));
    EXPECT_FALSE(file_exists("people.DBT"));
}

TEST_F(OpenTest, CreateWithoutMemoWritesVersion3AndNoMemoFile)
{
    DATA4 *d4 = d4create(&vesk, "CUST", plain_fields, nullptr);
    ASSERT_NE(d4, nullptr);
    d4close(d4);
    // The added extension follows the case of the name: CUST gives CUST.DBF, where people gave
    // people.dbf.
    const std::string s = read_whole_file("CUST.DBF");
    ASSERT_GE(s.size(), 32u);
    EXPECT_EQ(byte_at(s, 0), 0x03u);
    EXPECT_FALSE(file_exists("CUST.DBT"));
}

TEST_F(OpenTest, LongCharacterFieldUsesTheDecimalsByte)
{
    const FIELD4INFO fields[] = {{"TEXT", 'C', 300, 0}, {"PRICE", 'N', 10, 2}, {nullptr, 0, 0, 0}};
    DATA4 *d4 = d4create(&vesk, "long", fields, nullptr);
    ASSERT_NE(d4, nullptr);
    d4close(d4);
    const std::string s = read_whole_file("long.dbf");
    // 300 = 1 * 256 + 44: the low byte sits in the length byte and the high byte in the one that
    // holds decimals for other types. PRICE, an N field, keeps its 2 decimals there.
    EXPECT_EQ(byte_at(s, 32 + 16), 44u);
    EXPECT_EQ(byte_at(s, 32 + 17), 1u);
    EXPECT_EQ(byte_at(s, 64 + 16), 10u);
    EXPECT_EQ(byte_at(s, 64 + 17), 2u);

    d4 = d4open(&vesk, "long");
    ASSERT_NE(d4, nullptr);
    FIELD4 *text = d4field(d4, "TEXT");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(f4len(text), 300);
    EXPECT_EQ(d4field(d4, "PRICE")->dec, 2);
    // The flag byte takes offset 0 and TEXT the next 300, so PRICE starts at 301. A width cut to
    // its low byte would put it at 45.
    EXPECT_EQ(d4field(d4, "PRICE")->offset, 301);
    d4close(d4);
}

TEST_F(OpenTest, CreateNeverChangesTheCallersDescriptions)
{
    // An array rather than a literal, so that a conversion done in place would show up as changed
    // text in the check below.
    char name[] = "amount";
    FIELD4INFO fields[] = {{name, 'n', 8, 2}, {"when", 'd', 0, 0}, {nullptr, 0, 0, 0}};
    DATA4 *d4 = d4create(&vesk, "sales", fields, nullptr);
    ASSERT_NE(d4, nullptr);
    EXPECT_STREQ(name, "amount");
    EXPECT_EQ(fields[0].type, 'n');
    EXPECT_EQ(fields[1].type, 'd');
    // Stored in upper case, typed by the upper-case letter.
    EXPECT_STREQ(f4name(d4field_j(d4, 1)), "AMOUNT");
    EXPECT_EQ(d4field_j(d4, 1)->type, 'N');
    // The description gave a length of 0 for the date; the table uses 8 all the same.
    EXPECT_EQ(f4len(d4field_j(d4, 2)), 8);
    d4close(d4);
}

TEST_F(OpenTest, CreateRefusesBadDescriptionsBeforeCreatingAnything)
{
    struct Case {
        FIELD4INFO field;
        int16_t code;
    } cases[] = {
        {{"N0", 'N', 0, 0}, err4parameter},          {{"N256", 'N', 256, 0}, err4parameter},
        {{"F256", 'F', 300, 2}, err4parameter},      {{"DEC", 'N', 10, 256}, err4parameter},
        {{"C0", 'C', 0, 0}, err4parameter},          {{"C65535", 'C', 65535, 0}, err4parameter},
        {{"ODD", 'X', 10, 0}, err4field_type},       {{"", 'C', 5, 0}, err4parameter},
        {{"   ", 'C', 5, 0}, err4parameter},         {{"ok", 'C', 5, 0}, err4parameter},
        {{"NDEC", 'N', 10, 12}, err4parameter},      {{"FDEC", 'F', 4, 4}, err4parameter},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("field '") + c.field.name + "'");
        // The good field in front shows that every entry is examined, not just the first. It also
        // makes the case named "ok" a duplicate, since names are compared in upper case.
        const FIELD4INFO fields[] = {{"OK", 'C', 5, 0}, c.field, {nullptr, 0, 0, 0}};
        EXPECT_EQ(d4create(&vesk, "bad", fields, nullptr), nullptr);
        EXPECT_EQ(e4code(&vesk), c.code);
        // An empty name is found in any text and a blank one in almost any, so searching the
        // message for them would prove nothing.
        if (c.field.name[0] != '\0' && c.field.name[0] != ' ') {
            EXPECT_NE(last_text().find(c.field.name), std::string::npos) << last_text();
        }
        EXPECT_FALSE(file_exists("bad.dbf"));
        // Cleared so that the code seen in the next round comes from that round alone.
        e4set(&vesk, 0);
    }
    // The widest legal widths are accepted, trailing blanks of a name dropped.
    const FIELD4INFO none[] = {{nullptr, 0, 0, 0}};
    // A list holding only the closing entry describes no fields and is refused as well.
    EXPECT_EQ(d4create(&vesk, "bad", none, nullptr), nullptr);
    EXPECT_EQ(e4code(&vesk), err4parameter);
    EXPECT_FALSE(file_exists("bad.dbf"));
    e4set(&vesk, 0);
    // Decimals must stay below the width: 254 of 255 is accepted here, while 4 of 4 was refused
    // above. The L field gives length 0 and is accepted, as the date was.
    const FIELD4INFO edge[] = {{"N255", 'N', 255, 254}, {"TEN_CHARS_", 'C', 1, 0}, {"PAD  ", 'L', 0, 0},
                               {nullptr, 0, 0, 0}};
    DATA4 *d4 = d4create(&vesk, "edge", edge, nullptr);
    ASSERT_NE(d4, nullptr);
    EXPECT_EQ(d4field(d4, "N255")->dec, 254);
    EXPECT_STREQ(f4name(d4field_j(d4, 3)), "PAD");
    d4close(d4);
}

// Names are written as their first 10 characters, trailing blanks removed,
// in upper case; two fields whose names are equal after that are refused.
TEST_F(OpenTest, CreateCutsNamesToTenCharactersAndRefusesNamesUsedTwice)
{
    struct Case {
        const char *first, *second;  // the two fields' names
        const char *written;         // the second as written; null: refused
    } cases[] = {
        {"A", "ABCDEFGHIJK", "ABCDEFGHIJ"},
        {"A", "abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJ"},
        {"A", "ABCDEFGHI K", "ABCDEFGHI"},
        {"A", "NAME      X", "NAME"},
        {"A", "TEN_CHARS_", "TEN_CHARS_"},
        {"CUSTOMERNUMBER", "CUSTOMERNAME", "CUSTOMERNA"},
        {"AMOUNT", "AMOUNT", nullptr},
        {"amount", "Amount", nullptr},
        {"AMOUNT", "AMOUNT  ", nullptr},
        {"CUSTOMERNAME", "CUSTOMERNAME_2", nullptr},
        {"customer_number", "CUSTOMER_NAME", nullptr},
        {"ABCDEFGHIJ", "abcdefghij   x", nullptr},
        {"\xe4hnlich", "\xc4HNLICH", nullptr},
    };
    // The cut comes before the trim. "ABCDEFGHI K" is cut to ten characters ending in a blank,
    // which is then dropped, leaving nine letters. CUSTOMERNUMBER and CUSTOMERNAME still differ in
    // the tenth letter, but customer_number and CUSTOMER_NAME both become CUSTOMER_N. Case
    // conversion reaches beyond ASCII: 0xE4 becomes 0xC4.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        const FIELD4INFO fields[] = {{c.first, 'C', 5, 0}, {c.second, 'N', 4, 1}, {nullptr, 0, 0, 0}};
        DATA4 *d4 = d4create(&vesk, "names", fields, nullptr);
        if (c.written == nullptr) {
            EXPECT_EQ(d4, nullptr);
            EXPECT_EQ(e4code(&vesk), err4parameter);
            EXPECT_NE(last_text().find("Field name used twice"), std::string::npos) << last_text();
            // The message quotes the name as the caller wrote it, neither cut nor converted.
            EXPECT_NE(last_text().find(c.second), std::string::npos) << last_text();
            EXPECT_FALSE(file_exists("names.dbf"));
            e4set(&vesk, 0);
            continue;
        }
        ASSERT_NE(d4, nullptr) << last_text();
        EXPECT_STREQ(f4name(d4field_j(d4, 2)), c.written);
        EXPECT_EQ(d4close(d4), 0);
        const std::string bytes = read_whole_file("names.dbf");
        // The second descriptor starts at 64. Its 11 name bytes must be zero after the name: NAME
        // is followed by seven zeros, with no trace of the X that was cut off.
        EXPECT_EQ(bytes.substr(64, 11), std::string(c.written) + std::string(11 - strlen(c.written), '\0'));
        // Opened again so that the name is looked up as read back from the file, not as the create
        // held it.
        d4 = d4open(&vesk, "names");
        ASSERT_NE(d4, nullptr);
        EXPECT_EQ(d4field_number(d4, c.written), 2);
        EXPECT_EQ(d4close(d4), 0);
        // Without this the next round's create would be refused because the file exists.
        std::filesystem::remove("names.dbf");
    }
}

TEST_F(OpenTest, CreateRefusesTooLongRecordsAndTooManyFields)
{
    // 1 + 65000 + 534 = 65535, one byte over the widest record accepted, 65,534.
    const FIELD4INFO wide[] = {{"A", 'C', 65000, 0}, {"B", 'C', 534, 0}, {nullptr, 0, 0, 0}};
    EXPECT_EQ(d4create(&vesk, "wide", wide, nullptr), nullptr);
    EXPECT_EQ(e4code(&vesk), err4record_length);
    e4set(&vesk, 0);

    // 2,047 one-byte fields are too many; 2,046 open (the field table is
    // larger than 64 KB).
    std::vector<std::string> names;
    for (int j = 0; j < 2047; j++)
        names.push_back("F" + std::to_string(j));
    // Filled only once names is complete: the entries point into its strings, and a vector that
    // still grows may move them.
    std::vector<FIELD4INFO> many;
    for (const std::string &n : names)
        many.push_back({n.c_str(), 'C', 1, 0});
    many.push_back({nullptr, 0, 0, 0});
    // The header length has 16 bits. 2,047 fields would need 32 * 2048 + 1 = 65,537 bytes, while
    // 2,046 need 65,505.
    EXPECT_EQ(d4create(&vesk, "many", many.data(), nullptr), nullptr);
    EXPECT_EQ(e4code(&vesk), err4create);
    EXPECT_NE(last_text().find("Too Many Fields"), std::string::npos);
    EXPECT_FALSE(file_exists("many.dbf"));
    e4set(&vesk, 0);

    // Takes out the last real field, F2046; the closing entry behind it must stay.
    many.erase(many.end() - 2);
    DATA4 *d4 = d4create(&vesk, "many", many.data(), nullptr);
    ASSERT_NE(d4, nullptr);
    d4close(d4);
    d4 = d4open(&vesk, "many");
    ASSERT_NE(d4, nullptr);
    EXPECT_EQ(d4num_fields(d4), 2046);
    EXPECT_EQ(d4record_width(d4), 2047);
    EXPECT_STREQ(f4name(d4field_j(d4, 2046)), "F2045");
    // With one-byte fields behind a one-byte flag, the offset of each field equals its number.
    EXPECT_EQ(d4field_j(d4, 2046)->offset, 2046);
    d4close(d4);
}

TEST_F(OpenTest, CreateUnderSafetyRefusesAnExistingFile)
{
    // The contents need not be a table: the refusal rests on the file being there, and its bytes
    // must come through untouched.
    write_whole_file("there.dbf", "keep");
    EXPECT_EQ(d4create(&vesk, "there", plain_fields, nullptr), nullptr);
    EXPECT_EQ(e4code(&vesk), err4create);
    EXPECT_EQ(read_whole_file("there.dbf"), "keep");
}

TEST_F(OpenTest, CreateWithTagsBuildsTheProductionIndex)
{
    const TAG4INFO tags[] = {{"AGE", "AGE", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    DATA4 *d4 = d4create(&vesk, "tagged", plain_fields, tags);
    ASSERT_NE(d4, nullptr);
    EXPECT_EQ(d4->has_mdx, 1);
    EXPECT_NE(d4tag(d4, "AGE"), nullptr);
    EXPECT_EQ(d4close(d4), 0);
    // Byte 28 flags the production index and must be set in the file itself, because d4open goes
    // by it. Byte 29 is a separate byte and stays 0.
    EXPECT_EQ(read_whole_file("tagged.dbf")[28], 1);
    EXPECT_EQ(read_whole_file("tagged.dbf")[29], 0);
    EXPECT_TRUE(file_exists("tagged.mdx"));
}

// Every write of d4create failing in turn: the data file is then absent, or
// (the memo file failed) it is refused at open; never silently wrong.
TEST_F(OpenTest, CreateWithFailedWritesLeavesNoTableThatOpensWrong)
{
    for (F4OP op : {F4OP_WRITE, F4OP_COMMIT, F4OP_CREATE}) {
        for (int nth = 1; nth <= 3; nth++) {
            SCOPED_TRACE("op " + std::to_string(op) + " #" + std::to_string(nth));
            // Leftovers of the round before must go first, or the create would be refused because
            // they exist and the planned failure would not be what was tested.
            std::filesystem::remove("people.dbf");
            std::filesystem::remove("people.dbt");
            f4seam_reset();
            f4seam_fail(op, nth, ENOSPC);
            DATA4 *d4 = d4create(&vesk, "people", people_fields, nullptr);
            const bool failed = d4 == nullptr;
            // When nth lies beyond the calls the create makes, nothing has failed, and the table
            // must then close normally.
            if (d4 != nullptr) {
                EXPECT_EQ(d4close(d4), 0);
            }
            f4seam_reset();
            e4set(&vesk, 0);
            // A missing file, like a refused open below, is acceptable only if the create reported
            // failure.
            if (!file_exists("people.dbf")) {
                EXPECT_TRUE(failed);
                continue;
            }
            d4 = d4open(&vesk, "people");
            if (d4 == nullptr) {
                EXPECT_TRUE(failed);
                EXPECT_LT(e4code(&vesk), 0);
                e4set(&vesk, 0);
                continue;
            }
            // A table that does open must be complete, whatever the create returned.
            EXPECT_EQ(d4record_width(d4), 43);
            EXPECT_EQ(d4reccount(d4), 0);
            EXPECT_EQ(d4num_fields(d4), 5);
            d4close(d4);
        }
    }
}

// Every platform call of a create with memo and tags failing in turn (once,
// or from then on): a create that fails leaves no file behind, so that the
// next attempt under safety succeeds.
TEST_F(OpenTest, CreateThatFailsPartWayRemovesEveryFileItMade)
{
    const TAG4INFO tags[] = {{"NAME", "NAME", nullptr, 0, 0}, {"AGE", "AGE", "AGE > 0", 0, 0},
                             {nullptr, nullptr, nullptr, 0, 0}};
    // Counts every entry in the directory whatever its name, so a stray temporary file is noticed
    // too.
    auto files_left = [] {
        return std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator());
    };
    f4seam_reset();
    DATA4 *d4 = d4create(&vesk, "people", people_fields, tags);
    ASSERT_NE(d4, nullptr);
    // Counts from one undisturbed create, taken before d4close so that the calls of closing are
    // not included. They set how far nth runs for each operation below.
    int32_t calls[F4OP_COUNT];
    for (int op = 0; op < F4OP_COUNT; op++)
        calls[op] = f4seam_count(static_cast<F4OP>(op));
    ASSERT_EQ(d4close(d4), 0);
    // Guards the test itself: with counts near zero the loops below would pass without trying
    // anything.
    ASSERT_GT(calls[F4OP_WRITE], 5);
    ASSERT_EQ(files_left(), 3);  // people.dbf, people.dbt, people.mdx
    for (const char *f : {"people.dbf", "people.dbt", "people.mdx"})
        std::filesystem::remove(f);

    int failures = 0;
    for (F4OP op : {F4OP_CREATE, F4OP_WRITE, F4OP_SIZE, F4OP_COMMIT, F4OP_CLOSE, F4OP_OPEN, F4OP_READ}) {
        // With true, later calls of the same operation fail too, including those made while the
        // create cleans up after itself.
        for (bool from_then_on : {false, true}) {
            for (int32_t nth = 1; nth <= calls[op]; nth++) {
                SCOPED_TRACE("op " + std::to_string(op) + " #" + std::to_string(nth) +
                             (from_then_on ? " and later" : ""));
                f4seam_reset();
                (from_then_on ? f4seam_fail_from : f4seam_fail)(op, nth, ENOSPC);
                d4 = d4create(&vesk, "people", people_fields, tags);
                // Reset before anything is examined, so that the second create below runs
                // undisturbed.
                f4seam_reset();
                if (d4 != nullptr) {
                    // Only a failed read may be met by reading again.
                    EXPECT_EQ(op, F4OP_READ);
                    EXPECT_EQ(d4close(d4), 0);
                } else {
                    failures++;
                    EXPECT_EQ(files_left(), 0);
                    e4set(&vesk, 0);
                }
                // A create that got past the failed read left three good files, which would make
                // the next create fail.
                if (d4 != nullptr) {
                    for (const char *f : {"people.dbf", "people.dbt", "people.mdx"})
                        std::filesystem::remove(f);
                }
                // The same create again with safety still on: it succeeds only if the failed one
                // left no file in its way. d4check then examines the new table.
                d4 = d4create(&vesk, "people", people_fields, tags);
                ASSERT_NE(d4, nullptr) << last_text();
                EXPECT_EQ(d4check(d4), 0);
                EXPECT_EQ(d4close(d4), 0);
                // remove returns true only if the file was there, so this also confirms that all
                // three were made.
                for (const char *f : {"people.dbf", "people.dbt", "people.mdx"})
                    EXPECT_TRUE(std::filesystem::remove(f)) << f;
                // Fatal, because a leftover file would make all later rounds fail for the wrong
                // reason.
                ASSERT_EQ(files_left(), 0);
            }
        }
    }
    // Write failures alone should give twice this number, once for each setting of from_then_on. A
    // far lower total would mean the planned failures did not take effect.
    EXPECT_GT(failures, calls[F4OP_WRITE]);
}

// A create never removes a file it did not make: under safety an existing
// memo or index file of the same name fails the create and stays as it was.
TEST_F(OpenTest, FailedCreateLeavesFilesItDidNotMake)
{
    const TAG4INFO tags[] = {{"NAME", "NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    for (const char *theirs : {"people.dbt", "people.mdx"}) {
        SCOPED_TRACE(theirs);
        write_whole_file(theirs, "keep");
        EXPECT_EQ(d4create(&vesk, "people", people_fields, tags), nullptr);
        EXPECT_EQ(e4code(&vesk), err4create);
        e4set(&vesk, 0);
        // The data file this create may already have made must be gone, while the file that stood
        // in its way stays.
        EXPECT_FALSE(file_exists("people.dbf"));
        EXPECT_EQ(read_whole_file(theirs), "keep");
        std::filesystem::remove(theirs);
        // With the old file removed, neither name may exist, which shows that the other of the two
        // was not left behind either.
        EXPECT_FALSE(file_exists("people.dbt"));
        EXPECT_FALSE(file_exists("people.mdx"));
    }
    // A tag that cannot be built refuses the create before the index file
    // exists; an old index file stays (safety off: nothing truncated it).
    vesk.safety = 0;
    // From here safety is off, so the refusal has to come from the tag, whose expression names a
    // field the table lacks.
    write_whole_file("people.mdx", "keep");
    const TAG4INFO bad[] = {{"BAD", "NOSUCHFIELD", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    EXPECT_EQ(d4create(&vesk, "people", people_fields, bad), nullptr);
    e4set(&vesk, 0);
    EXPECT_EQ(read_whole_file("people.mdx"), "keep");
    EXPECT_FALSE(file_exists("people.dbf"));
    EXPECT_FALSE(file_exists("people.dbt"));

    // Safety off, an old table replaced: once the create has truncated the
    // old files their contents are gone, and a create that then fails
    // removes what it wrote rather than leave a half-made table.
    std::filesystem::remove("people.mdx");
    write_whole_file("people.dbf", "old");
    write_whole_file("people.dbt", "old");
    f4seam_reset();
    // The second write fails, so by then at least one has succeeded. The index file was removed
    // beforehand, so any found at the end could only come from this create.
    f4seam_fail(F4OP_WRITE, 2, ENOSPC);
    EXPECT_EQ(d4create(&vesk, "people", people_fields, tags), nullptr);
    f4seam_reset();
    e4set(&vesk, 0);
    EXPECT_FALSE(file_exists("people.dbf"));
    EXPECT_FALSE(file_exists("people.dbt"));
    EXPECT_FALSE(file_exists("people.mdx"));
}

// ------------------------------------------------------- names, aliases --

TEST_F(OpenTest, NamesKeepTheirCaseAndTheirExtension)
{
    // The handle is not kept; d4close_all closes this table together with the other one.
    ASSERT_NE(d4create(&vesk, "cust", plain_fields, nullptr), nullptr);
    EXPECT_TRUE(file_exists("cust.dbf"));
    std::filesystem::create_directory("sub");
    DATA4 *other = d4create(&vesk, "sub/cust.xyz", plain_fields, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(file_exists("sub/cust.xyz"));
    // The alias leaves out both the directory and the extension, so two different files end up
    // with the same one.
    EXPECT_STREQ(d4alias(other), "CUST");
    d4close_all(&vesk);

    DATA4 *d4 = d4open(&vesk, "cust");
    ASSERT_NE(d4, nullptr);
    EXPECT_STREQ(d4alias(d4), "CUST");
    // The file was created with a forward slash; the backslash must lead to the same file.
    DATA4 *d4b = d4open(&vesk, "sub\\cust.xyz");
    ASSERT_NE(d4b, nullptr);
    EXPECT_STREQ(d4alias(d4b), "CUST");
    // Both carry the alias CUST: the first opened is found, in any case.
    EXPECT_EQ(d4data(&vesk, "cust"), d4);
    d4close(d4);
    EXPECT_EQ(d4data(&vesk, "Cust"), d4b);
    d4close(d4b);
    EXPECT_EQ(d4data(&vesk, "CUST"), nullptr);
}

TEST_F(OpenTest, AliasIsCutToTenCharactersAndLookupToEleven)
{
    // The table stays open because d4data finds only open tables; the handle is fetched through
    // its alias.
    ASSERT_NE(d4create(&vesk, "averylongtablename", plain_fields, nullptr), nullptr);
    DATA4 *d4 = d4data(&vesk, "averylongt");
    ASSERT_NE(d4, nullptr);
    EXPECT_STREQ(d4alias(d4), "AVERYLONGT");
    // Eleven characters are kept in a lookup but only ten in an alias, so a longer name fails to
    // match instead of passing for its first ten. The full table name is cut to averylongta and
    // misses for the same reason.
    EXPECT_EQ(d4data(&vesk, "averylongta"), nullptr);
    EXPECT_EQ(d4data(&vesk, "averylongtablename"), nullptr);

    // The caller's text (here read-only) is copied, then converted.
    d4alias_set(d4, "renamed_table_x");
    EXPECT_STREQ(d4alias(d4), "RENAMED_TA");
    d4alias_set(d4, "\xe4hnlich");
    EXPECT_STREQ(d4alias(d4), "\xc4HNLICH");
    EXPECT_EQ(d4data(&vesk, "\xe4hnlich"), d4);
    d4close(d4);
}

TEST_F(OpenTest, NamesThatDoNotFitArefusedNeverCut)
{
    // The name comes to PATH_MAX - 8 + 5 = PATH_MAX - 3 characters. With its end mark it still
    // fits in PATH_MAX; with .dbf added it is PATH_MAX + 1 long and does not.
    const std::string dirs = std::string(PATH_MAX - 8, 'd');
    const std::string name = dirs + "/cust";  // fits only without its extension
    EXPECT_EQ(d4create(&vesk, name.c_str(), plain_fields, nullptr), nullptr);
    EXPECT_EQ(e4code(&vesk), err4create);
    EXPECT_NE(last_text().find("File Name:"), std::string::npos);
    e4set(&vesk, 0);

    EXPECT_EQ(d4open(&vesk, name.c_str()), nullptr);
    EXPECT_EQ(e4code(&vesk), err4open);
    e4set(&vesk, 0);
    // Too long even before an extension is added.
    const std::string huge(PATH_MAX + 10, 'x');
    EXPECT_EQ(d4open(&vesk, huge.c_str()), nullptr);
    EXPECT_EQ(e4code(&vesk), err4open);
    e4set(&vesk, 0);
    // With open_error off, a name that does not fit is answered like a missing file, with
    // ret4no_open instead of an error.
    vesk.open_error = 0;
    EXPECT_EQ(d4open(&vesk, huge.c_str()), nullptr);
    EXPECT_EQ(e4code(&vesk), ret4no_open);
    EXPECT_EQ(vesk.data_list.n_link, 0);
}

// ----------------------------------------------------------- d4open --

TEST_F(OpenTest, OpenFailuresLeaveNothingOpen)
{
    vesk.open_error = 0;
    EXPECT_EQ(d4open(&vesk, "missing"), nullptr);
    EXPECT_EQ(e4code(&vesk), ret4no_open);
    // The code is not cleared first: ret4no_open does not stop the next open from being tried,
    // whereas err4open does, as the end of this test shows.
    vesk.open_error = 1;
    EXPECT_EQ(d4open(&vesk, "missing"), nullptr);
    EXPECT_EQ(e4code(&vesk), err4open);
    // With an error in force nothing is tried.
    ASSERT_NE(capture.count(), 0u);
    const size_t shown = capture.count();
    // A well-formed table, so that only the error in force can explain the null result and the
    // unchanged message count.
    write_whole_file("ok.dbf", raw_table({{"A", 'C', 1, 0}}));
    EXPECT_EQ(d4open(&vesk, "ok"), nullptr);
    EXPECT_EQ(capture.count(), shown);
    EXPECT_EQ(vesk.data_list.n_link, 0);
}

TEST_F(OpenTest, HeaderLongerThanItsDescriptorsEndsAtTheTerminator)
{
    std::string s = raw_table({{"ONE", 'C', 5, 0}}, {" hello"});
    // Header length 96: one descriptor, the terminator at 64, padding to 96.
    s.insert(65, 31, '\0');
    // The length alone would allow two descriptors, (96 - 32) / 32; the terminator at 64 says
    // there is one.
    put16(s, 8, 96);
    write_whole_file("pad.dbf", s);
    DATA4 *d4 = d4open(&vesk, "pad");
    ASSERT_NE(d4, nullptr);
    EXPECT_EQ(d4num_fields(d4), 1);
    EXPECT_EQ(d4reccount(d4), 1);
    // Reading the record shows that the data is taken from byte 96, the header length, and not
    // from 65, right behind the terminator.
    ASSERT_EQ(d4go(d4, 1), 0);
    EXPECT_EQ(std::string(d4record(d4), 6), " hello");
    d4close(d4);
}

TEST_F(OpenTest, ForeignHeadersOpen)
{
    // Lower-case names, a language byte at 29, a date in 2030 (byte 130) and
    // the version of a dBASE III table with memo.
    std::string s = raw_table({{"name", 'C', 4, 0}, {"qty", 'n', 5, 0}}, {" abcd   12"});
    // The version claims a memo, yet there is no M field and no memo file, and the table must
    // still open. The cast is needed because 0x83 does not fit a signed char.
    s[0] = static_cast<char>(0x83);
    s[1] = static_cast<char>(130);
    s[29] = 0x57;
    write_whole_file("gdal.dbf", s);
    DATA4 *d4 = d4open(&vesk, "gdal");
    ASSERT_NE(d4, nullptr);
    // The language byte right behind the flag must not be taken for it, as reading the two as one
    // 16-bit number would do.
    EXPECT_EQ(d4->has_mdx, 0);
    EXPECT_EQ(d4->version, 0x83);
    EXPECT_EQ(d4->yy, 130);
    FIELD4 *name = d4field(d4, "NAME");
    ASSERT_NE(name, nullptr);
    // The name keeps the case it has in the file while lookup ignores case; the type letter is
    // converted to upper case.
    EXPECT_STREQ(f4name(name), "name");
    EXPECT_EQ(d4field(d4, "Qty"), d4field_j(d4, 2));
    EXPECT_EQ(d4field_j(d4, 2)->type, 'N');
    d4close(d4);

    // Byte 28 flags a production index: without its index file the table
    // is refused; with auto_open off it opens without.
    s[28] = 1;
    write_whole_file("gdal.dbf", s);
    EXPECT_EQ(d4open(&vesk, "gdal"), nullptr);
    EXPECT_EQ(e4code(&vesk), err4open);
    // The data file had to be opened to read the flag, so the refusal must also take the table off
    // the list again.
    EXPECT_EQ(vesk.data_list.n_link, 0);
    e4set(&vesk, 0);
    vesk.auto_open = 0;
    d4 = d4open(&vesk, "gdal");
    ASSERT_NE(d4, nullptr);
    EXPECT_EQ(d4->has_mdx, 1);
    d4close(d4);
}

TEST_F(OpenTest, MemoTableWithoutItsMemoFileIsRefused)
{
    // The version byte here is 0x03, which claims no memo; the M field alone makes the memo file
    // necessary.
    write_whole_file("nomemo.dbf", raw_table({{"NOTE", 'M', 10, 0}}));
    EXPECT_EQ(d4open(&vesk, "nomemo"), nullptr);
    EXPECT_EQ(e4code(&vesk), err4open);
    EXPECT_EQ(vesk.data_list.n_link, 0);
}

// Malformed headers, each a small crafted file: refused as "not a data
// file" with the file's name, nothing left open.
TEST_F(OpenTest, MalformedHeadersAreRefused)
{
    // The record length is 1 + 10 + 3 = 14 and the header length 97, so the whole file has 112
    // bytes. The cases below change these figures.
    const std::string base = raw_table({{"NAME", 'C', 10, 0}, {"AGE", 'N', 3, 0}}, {" Smith      42"});
    struct Case {
        const char *what;
        // Alters a fresh copy of base. The cases that change the second field also correct the
        // record length, so that only the field is wrong: a date of 6 gives 1 + 10 + 6 = 17. The
        // negative count sets the top bit of byte 7, the highest byte of the four-byte count.
        std::function<void(std::string &)> change;
    } cases[] = {
        {"shorter than a header", [](std::string &s) { s.resize(20); }},
        {"header length 32", [](std::string &s) { put16(s, 8, 32); }},
        {"header length 0", [](std::string &s) { put16(s, 8, 0); }},
        {"descriptor cut by the header length", [](std::string &s) { put16(s, 8, 32 + 32 + 20); }},
        {"header length past the end of the file", [](std::string &s) { put16(s, 8, 4000); }},
        {"record length one short", [](std::string &s) { put16(s, 10, 14 - 1); }},
        {"record length one long", [](std::string &s) { put16(s, 10, 14 + 1); }},
        {"negative record count", [](std::string &s) { s[7] = static_cast<char>(0x80); }},
        {"date field of 6", [](std::string &s) { s[64 + 11] = 'D'; s[64 + 16] = 6; put16(s, 10, 17); }},
        {"date field of 10", [](std::string &s) { s[64 + 11] = 'D'; s[64 + 16] = 10; put16(s, 10, 21); }},
        {"logical field of 2", [](std::string &s) { s[64 + 11] = 'L'; s[64 + 16] = 2; put16(s, 10, 13); }},
        {"memo field of 4", [](std::string &s) { s[64 + 11] = 'M'; s[64 + 16] = 4; put16(s, 10, 15); }},
        {"field of width 0", [](std::string &s) { s[64 + 16] = 0; put16(s, 10, 11); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string s = base;
        c.change(s);
        write_whole_file("bad.dbf", s);
        EXPECT_EQ(d4open(&vesk, "bad.dbf"), nullptr);
        EXPECT_EQ(e4code(&vesk), err4not_data);
        EXPECT_NE(last_text().find("bad.dbf"), std::string::npos) << last_text();
        EXPECT_EQ(vesk.data_list.n_link, 0);
        e4set(&vesk, 0);
    }
}

// Field widths that add up past 65,535 and wrap to the header's record length
// in 16 bits: refused, never used with offsets beyond the buffer.
TEST_F(OpenTest, WidthsThatWrapSixteenBitsAreRefused)
{
    std::vector<RawField> fields;
    static const char *names[] = {"A", "B", "C"};
    for (const char *n : names)
        fields.push_back({n, 'C', 0xff, 0xff});  // 65,535 each
    std::string s = raw_table(fields);
    // 1 + 3 * 65535 = 196606, which leaves 65534 in 16 bits. That is a legal record length, so
    // only a sum kept in more than 16 bits reveals the mismatch.
    put16(s, 10, (1u + 3u * 65535u) & 0xffff);
    write_whole_file("wrap.dbf", s);
    EXPECT_EQ(d4open(&vesk, "wrap"), nullptr);
    EXPECT_EQ(e4code(&vesk), err4not_data);

    // The widest record, 65,534 bytes, opens; one byte more does not.
    e4set(&vesk, 0);
    // 253 + 256 * 255 = 65533 for the field, plus the flag byte. Raising the low byte to 0xfe
    // below gives 65535.
    write_whole_file("widest.dbf", raw_table({{"W", 'C', 0xfd, 0xff}}));
    DATA4 *d4 = d4open(&vesk, "widest");
    ASSERT_NE(d4, nullptr);
    EXPECT_EQ(d4record_width(d4), 65534);
    d4close(d4);
    write_whole_file("widest.dbf", raw_table({{"W", 'C', 0xfe, 0xff}}));
    EXPECT_EQ(d4open(&vesk, "widest"), nullptr);
    EXPECT_EQ(e4code(&vesk), err4not_data);
}

// A read failing while the header is read: reported, nothing left open.
TEST_F(OpenTest, ReadFailureDuringOpenIsReported)
{
    write_whole_file("ok.dbf", raw_table({{"A", 'C', 1, 0}}));
    // Both rounds must fail, so opening even this small table takes at least two reads, and each
    // one has to be checked.
    for (int nth = 1; nth <= 2; nth++) {
        f4seam_reset();
        f4seam_fail(F4OP_READ, nth, EIO);
        EXPECT_EQ(d4open(&vesk, "ok"), nullptr);
        EXPECT_EQ(e4code(&vesk), err4read);
        EXPECT_EQ(vesk.data_list.n_link, 0);
        e4set(&vesk, 0);
    }
}

// ------------------------------------------------------- field lookup --

TEST_F(OpenTest, FieldLookup)
{
    DATA4 *d4 = d4create(&vesk, "people", people_fields, nullptr);
    ASSERT_NE(d4, nullptr);
    // Trailing blanks and case are ignored in a lookup; a leading blank is not, as the refusal of
    // " NAME" shows.
    EXPECT_EQ(d4field_number(d4, "name  "), 1);
    EXPECT_EQ(d4field_number(d4, "Note"), 5);
    EXPECT_EQ(d4field(d4, "age"), d4field_j(d4, 2));
    EXPECT_EQ(f4data(d4field(d4, "age")), d4);

    EXPECT_EQ(d4field_number(d4, " NAME"), -1);
    EXPECT_EQ(e4code(&vesk), err4field_name);
    EXPECT_NE(last_text().find(" NAME"), std::string::npos);
    EXPECT_NE(last_text().find("\nTable:\npeople.dbf\n"), std::string::npos) << last_text();
    e4set(&vesk, 0);
    // With this off, a name that is not found gives only a null result: no message is shown and no
    // code is set. The null name and the one of 300 characters are treated the same way.
    vesk.field_name_error = 0;
    const size_t shown = capture.count();
    EXPECT_EQ(d4field(d4, "NAMEX"), nullptr);
    EXPECT_EQ(d4field(d4, nullptr), nullptr);
    EXPECT_EQ(d4field(d4, std::string(300, 'N').c_str()), nullptr);
    EXPECT_EQ(capture.count(), shown);
    EXPECT_EQ(e4code(&vesk), 0);

    // Fields are numbered from 1 to 5 here, so 0 is out of range just like 6 and -1.
    EXPECT_EQ(d4field_j(d4, 0), nullptr);
    EXPECT_EQ(d4field_j(d4, 6), nullptr);
    EXPECT_EQ(d4field_j(d4, -1), nullptr);

    FIELD4INFO *info = d4field_info(d4);
    ASSERT_NE(info, nullptr);
    // Compares addresses, not text: the list points at the names held by the open table, so it is
    // used and freed before d4close.
    EXPECT_EQ(info[0].name, f4name(d4field_j(d4, 1)));
    EXPECT_EQ(info[1].type, 'N');
    EXPECT_EQ(info[1].len, 3);
    EXPECT_EQ(info[4].type, 'M');
    // The list ends with a null name, in the form d4create takes.
    EXPECT_EQ(info[5].name, nullptr);
    u4free(info);
    d4close(d4);
}

// ---------------------------------------------------- d4close, nulls --

TEST_F(OpenTest, CloseKeepsTheCodeItWasGiven)
{
    DATA4 *d4 = d4create(&vesk, "cust", plain_fields, nullptr);
    ASSERT_NE(d4, nullptr);
    // An error already in force must not keep the table open: it still leaves the list, and
    // d4close returns that code instead of 0.
    e4set(&vesk, err4read);
    EXPECT_EQ(d4close(d4), err4read);
    EXPECT_EQ(e4code(&vesk), err4read);
    EXPECT_EQ(vesk.data_list.n_link, 0);
}

TEST_F(OpenTest, NullArgumentsGiveTheFailureValue)
{
    // Functions returning a number answer -1 and those returning a pointer answer null.
    // d4alias_set is called without a check, since it only has to return.
    EXPECT_EQ(d4close(nullptr), -1);
    EXPECT_EQ(d4open(nullptr, "x"), nullptr);
    EXPECT_EQ(d4open(&vesk, nullptr), nullptr);
    EXPECT_EQ(d4create(nullptr, "x", plain_fields, nullptr), nullptr);
    EXPECT_EQ(d4create(&vesk, nullptr, plain_fields, nullptr), nullptr);
    EXPECT_EQ(d4create(&vesk, "x", nullptr, nullptr), nullptr);
    EXPECT_EQ(d4alias(nullptr), nullptr);
    d4alias_set(nullptr, "x");
    EXPECT_EQ(d4field(nullptr, "x"), nullptr);
    EXPECT_EQ(d4field_j(nullptr, 1), nullptr);
    EXPECT_EQ(d4field_number(nullptr, "x"), -1);
    EXPECT_EQ(d4field_info(nullptr), nullptr);
    EXPECT_EQ(d4num_fields(nullptr), -1);
    EXPECT_EQ(d4record_width(nullptr), -1);
    EXPECT_EQ(d4data(nullptr, "x"), nullptr);
    EXPECT_EQ(d4data(&vesk, nullptr), nullptr);
    EXPECT_EQ(d4lock(nullptr, 1), -1);
    EXPECT_EQ(d4lock_test(nullptr, 1), -1);
    EXPECT_EQ(d4unlock_files(nullptr), -1);
    EXPECT_EQ(i4lock(nullptr), -1);
}

TEST_F(OpenTest, LocksAreGrantedAndHeld)
{
    DATA4 *d4 = d4create(&vesk, "cust", plain_fields, nullptr);
    ASSERT_NE(d4, nullptr);
    // Clears the counts left by the create, so that the zeros checked at the end concern the lock
    // calls alone.
    f4seam_reset();
    const int32_t recs[] = {1, 5, 99};
    // The table is empty, so record 1000 does not exist; the lock is granted regardless.
    EXPECT_EQ(d4lock(d4, 1000), 0);
    EXPECT_EQ(d4lock_all(d4), 0);
    EXPECT_EQ(d4lock_append(d4), 0);
    EXPECT_EQ(d4lock_file(d4), 0);
    EXPECT_EQ(d4lock_group(d4, recs, 3), 0);
    EXPECT_EQ(d4lock_index(d4), 0);
    // The lock calls answer 0 for success, but the test calls answer 1 for held, so the two
    // results must not be mixed up.
    EXPECT_EQ(d4lock_test(d4, 7), 1);
    EXPECT_EQ(d4lock_test_append(d4), 1);
    EXPECT_EQ(d4lock_test_file(d4), 1);
    EXPECT_EQ(d4lock_test_index(d4), 1);
    EXPECT_EQ(d4unlock(d4), 0);
    EXPECT_EQ(d4unlock_append(d4), 0);
    EXPECT_EQ(d4unlock_data(d4), 0);
    EXPECT_EQ(d4unlock_file(d4), 0);
    EXPECT_EQ(d4unlock_index(d4), 0);
    EXPECT_EQ(d4unlock_records(d4), 0);
    EXPECT_EQ(d4unlock_files(&vesk), 0);
    // Even with an error in force, and without touching the file.
    e4set(&vesk, err4read);
    EXPECT_EQ(d4lock(d4, 1), 0);
    // Still 1 after the unlock calls above: the answer does not depend on what was locked or
    // released before.
    EXPECT_EQ(d4lock_test_file(d4), 1);
    e4set(&vesk, 0);
    // Checked before d4close, whose own file calls would otherwise be counted.
    for (int op = 0; op < F4OP_COUNT; op++)
        EXPECT_EQ(f4seam_count(static_cast<F4OP>(op)), 0);
    d4close(d4);
}

}  // namespace
