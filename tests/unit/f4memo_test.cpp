// Memo fields and memo files: texts kept in the DBT beside the table, in the
// dBASE IV layout for tables the engine creates and in both layouts for
// tables other tools wrote; damaged pointers, lengths and headers refused.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "f4platform.h"
#include "m4memo.h"
#include "q5capture.h"
#include "q5test.h"

namespace fs = std::filesystem;

namespace {

// Goes through unsigned char because a negative char would spread its sign: a byte FF would fill
// all the higher bits. Building the value by shifts makes it independent of the machine's byte
// order.
uint32_t le32(const std::string &b, size_t at)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// The inverse of le32. It overwrites four bytes that must exist already, as the string does not
// grow.
void put_le32(std::string &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = static_cast<char>(v >> (8 * i));
}

// The folder of memo tables other tools wrote, beside this source file.
fs::path fixture_dir() { return fs::path(__FILE__).parent_path().parent_path() / "data" / "memo"; }

// Copies the table and its memo file under their own names into the current directory, so that
// tests can change them without touching the originals.
void copy_fixture(const std::string &tool, const std::string &base, const std::string &dbf_ext,
                  const std::string &dbt_ext)
{
    for (const std::string &ext : {dbf_ext, dbt_ext}) {
        const fs::path to = base + ext;
        fs::copy_file(fixture_dir() / tool / (base + ext), to, fs::copy_options::overwrite_existing);
        // The copy can take over the mode of a read-only original, and the tests need to write to
        // it.
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
    }
}

// The list ends at the null name. NOTES and PIC are both kept in the memo file, each through ten
// characters in the record.
const FIELD4INFO k_fields[] = {
    {"NAME", 'C', 10, 0},
    {"NOTES", 'M', 10, 0},
    {"PIC", 'G', 10, 0},
    {nullptr, 0, 0, 0},
};

// Holds one open table and its field pointers. bind() looks the fields up after create() and
// open(); once close() has run they are stale, so a test must open again before it uses them.
class MemoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
    }
    // Closes the table a test left open, including one that stopped at a failed assertion, before
    // the engine's state is undone.
    void TearDown() override
    {
        if (d4 != nullptr)
            d4close(d4);
        d4init_undo(&vesk);
    }
    // Takes the table name without an extension, whereas open() is given the full file name.
    void create(const char *name = "cust")
    {
        d4 = d4create(&vesk, name, k_fields, nullptr);
        ASSERT_NE(d4, nullptr);
        bind();
    }
    void open(const char *name = "cust.dbf")
    {
        d4 = d4open(&vesk, name);
        ASSERT_NE(d4, nullptr) << "error " << vesk.error_code;
        bind();
    }
    void close()
    {
        ASSERT_EQ(d4close(d4), 0);
        // Keeps TearDown from closing the same table twice.
        d4 = nullptr;
    }
    void bind()
    {
        notes = d4field(d4, "NOTES");
        name = d4field(d4, "NAME");
        pic = nullptr;  // only in the tables made here
        // Goes through the fields one by one because tables from other tools may have no PIC; the
        // pointer then stays null.
        for (int16_t j = 1; j <= d4num_fields(d4); j++)
            if (strcmp(f4name(d4field_j(d4, j)), "PIC") == 0)
                pic = d4field_j(d4, j);
    }
    // Appends a record whose memo is `text`.
    void append(const std::string &text, const char *who = "x")
    {
        ASSERT_EQ(d4append_start(d4, 0), 0);
        f4assign(name, who);
        // The text is already in the memo file when this returns; d4append then stores the record
        // that points to it. The length is passed along, so the text may hold zero bytes.
        ASSERT_EQ(f4memo_assign_n(notes, text.data(), static_cast<uint32_t>(text.size())), 0);
        ASSERT_EQ(d4append(d4), 0);
    }
    // Takes exactly f4memo_len bytes, so zero bytes inside a memo are compared too. The check is
    // an EXPECT because a fatal assertion cannot be used in a function that returns a value.
    std::string memo(FIELD4 *f)
    {
        const char *s = f4memo_str(f);
        EXPECT_NE(s, nullptr);
        const uint32_t n = f4memo_len(f);
        return s != nullptr ? std::string(s, n) : std::string();
    }
    // Gives the field's ten characters as they stand in the record, which hold the memo's block
    // number or blanks.
    std::string pointer(FIELD4 *f) { return std::string(f4ptr(f), f4len(f)); }

    TempDir dir;
    VESK4 vesk{};
    DATA4 *d4 = nullptr;
    FIELD4 *notes = nullptr, *pic = nullptr, *name = nullptr;
};

// Steps of 7 visit all 26 letters before repeating, so a shifted or misplaced piece of text shows
// up. With seed 0 it starts "aho"; another seed starts at another letter.
std::string text_of(size_t n, unsigned seed)
{
    std::string s(n, ' ');
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
    return s;
}

// ----------------------------------------------------------- creation --

TEST_F(MemoTest, CreatedMemoFileIsItsHeader)
{
    // The header stores the base name in capitals, padded with zeros or cut to eight bytes, while
    // the file itself keeps the full name. The case of the extension follows that of the table's
    // name.
    struct { const char *table; const char *dbt; const char *stored; } cases[] = {
        {"cust", "cust.dbt", "CUST\0\0\0\0"},
        {"CUST2", "CUST2.DBT", "CUST2\0\0\0"},
        {"longtablename", "longtablename.dbt", "LONGTABL"},
    };
    for (auto &c : cases) {
        DATA4 *t = d4create(&vesk, c.table, k_fields, nullptr);
        ASSERT_NE(t, nullptr) << c.table;
        EXPECT_EQ(t->version, 0x8B);
        ASSERT_EQ(d4close(t), 0);
        const std::string b = read_whole_file(c.dbt);
        ASSERT_EQ(b.size(), 24u) << c.dbt;
        // Block 0 is the header, so the first free block is 1.
        EXPECT_EQ(le32(b, 0), 1u);
        EXPECT_EQ(le32(b, 4), 0u);
        EXPECT_EQ(b.substr(8, 8), std::string(c.stored, 8));
        EXPECT_EQ(b.substr(16, 2), std::string("\0\0", 2));
        EXPECT_EQ(b.substr(18, 2), std::string("\x02\x01", 2));
        EXPECT_EQ(b.substr(20, 2), std::string("\x00\x02", 2)) << "512";
        EXPECT_EQ(b.substr(22, 2), std::string("\0\0", 2));
    }
}

// The header has a fixed 24 bytes whatever the block size setting says.
TEST_F(MemoTest, BlockSizeIsOnlyAValueInTheHeader)
{
    // Has to be set before the table is created, since the block size is written into the new
    // header.
    vesk.mem_size_memo = 32;
    create();
    EXPECT_EQ(read_whole_file("cust.dbt").size(), 24u);
    const std::string text = text_of(100, 3);
    append(text);
    close();
    const std::string b = read_whole_file("cust.dbt");
    EXPECT_EQ(static_cast<unsigned char>(b[20]), 32);
    // 8 + 100 bytes in 32-byte blocks: blocks 1 to 4, the file padded.
    EXPECT_EQ(b.size(), 5u * 32);
    EXPECT_EQ(le32(b, 0), 5u);
    open();
    ASSERT_EQ(d4go(d4, 1), 0);
    EXPECT_EQ(memo(notes), text);

    MEMO4FILE m{};
    MessageCapture capture;
    vesk.mem_size_memo = 16;
    // The setting is refused before a file is made, so no empty memo file is left behind.
    EXPECT_EQ(memo4file_create(&m, &vesk, nullptr, "small.dbt"), err4parameter);
    EXPECT_FALSE(file_exists("small.dbt"));
    EXPECT_EQ(capture.count(), 1u);
    e4set(&vesk, 0);
}

// --------------------------------------------------------- round trips --

TEST_F(MemoTest, RoundTripsOfEveryLength)
{
    // 504 fills one 512-byte block exactly with its 8-byte block header.
    const size_t lengths[] = {1, 10, 11, 503, 504, 505, 1024, 1500, 5000, 100 * 1024, 0, 7};
    create();
    for (size_t i = 0; i < std::size(lengths); i++) {
        const std::string text = text_of(lengths[i], static_cast<unsigned>(i));
        append(text);
        EXPECT_EQ(f4memo_len(notes), lengths[i]);
        EXPECT_EQ(memo(notes), text) << "right after the assignment, length " << lengths[i];
        if (lengths[i] == 0) {
            // An empty memo takes no block, and the field goes back to blanks.
            EXPECT_EQ(pointer(notes), std::string(10, ' '));
        }
    }
    close();

    const std::string b = read_whole_file("cust.dbt");
    EXPECT_EQ(b.size() % 512, 0u) << "dBASE IV blocks are written whole";
    // Block numbers start at 0, so a file of n whole blocks has n as its next free one.
    EXPECT_EQ(le32(b, 0), b.size() / 512) << "the next free block follows the last memo";

    open();
    uint32_t previous_block = 0;
    for (size_t i = 0; i < std::size(lengths); i++) {
        ASSERT_EQ(d4go(d4, static_cast<int32_t>(i + 1)), 0);
        const std::string text = text_of(lengths[i], static_cast<unsigned>(i));
        EXPECT_EQ(memo(notes), text) << "after reopening, length " << lengths[i];
        EXPECT_EQ(memo(pic), "") << "no memo in the G field";
        if (lengths[i] == 0)
            continue;
        // Right-justified digits; the block holds FF FF 08 00 and the length.
        const std::string p = pointer(notes);
        const uint32_t block = static_cast<uint32_t>(std::stoul(p));
        EXPECT_EQ(p, std::string(10 - std::to_string(block).size(), ' ') + std::to_string(block));
        // New texts go to the end of the file, so later records get higher numbers. The empty memo
        // was skipped above, as it has no number to compare.
        EXPECT_GT(block, previous_block);
        previous_block = block;
        const size_t at = size_t{block} * 512;
        EXPECT_EQ(b.substr(at, 4), std::string("\xFF\xFF\x08\x00", 4));
        // The stored length counts the 8-byte block header: a text of one character gives 9, and
        // 504 gives the full 512.
        EXPECT_EQ(le32(b, at + 4), lengths[i] + 8);
        EXPECT_EQ(b.substr(at + 8, lengths[i]), text);
    }
    // Moving between records reloads each record's own text.
    for (int r : {2, 9, 2, 1, 11, 11, 10}) {
        // The order goes back and forth, and visits record 11, whose memo is empty, twice. Text
        // kept from the record before would be seen there.
        ASSERT_EQ(d4go(d4, r), 0);
        EXPECT_EQ(memo(notes), text_of(lengths[r - 1], static_cast<unsigned>(r - 1))) << r;
    }
}

TEST_F(MemoTest, TextsWithAnyBytesAndGeneralFields)
{
    create();
    // The pair 1A 1A ends a text in the dBASE III layout. Here it must come back as data, like the
    // zero byte, because the dBASE IV layout stores the length.
    const std::string binary("a\0b\x1A\x1A\xFFz", 7);
    ASSERT_EQ(d4append_start(d4, 0), 0);
    ASSERT_EQ(f4memo_assign_n(notes, binary.data(), 7), 0);
    ASSERT_EQ(f4memo_assign(pic, "picture data"), 0);
    ASSERT_EQ(d4append(d4), 0);
    close();
    open();
    ASSERT_EQ(d4go(d4, 1), 0);
    EXPECT_EQ(memo(notes), binary);
    EXPECT_EQ(memo(pic), "picture data");
    EXPECT_STREQ(f4memo_ptr(pic), "picture data");
}

// A memo is read once and kept while neither the record nor the field's
// block number changes.
TEST_F(MemoTest, ReadOnlyWhenRecordOrPointerChanged)
{
    create();
    append("first");
    append("second");
    ASSERT_EQ(d4go(d4, 1), 0);
    EXPECT_EQ(memo(notes), "first");
    // The counters are cleared after the first load, so a read counted below could come only from
    // asking again.
    f4seam_reset();
    EXPECT_EQ(memo(notes), "first");
    EXPECT_STREQ(f4memo_ptr(notes), "first");
    EXPECT_EQ(f4seam_count(F4OP_READ), 0);
    // Another record's pointer copied in by hand is noticed.
    ASSERT_EQ(d4go(d4, 2), 0);
    const std::string second = pointer(notes);
    ASSERT_EQ(d4go(d4, 1), 0);
    EXPECT_EQ(memo(notes), "first");
    // The record number stays the same here, so the changed digits are the one sign that the kept
    // text is out of date.
    memcpy(f4assign_ptr(notes), second.data(), 10);
    EXPECT_EQ(memo(notes), "second");
}

// ---------------------------------------------- writing never overwrites --

TEST_F(MemoTest, NewTextGoesToNewBlocksAndADroppedChangeKeepsTheOld)
{
    create();
    append("old text");
    ASSERT_EQ(d4go(d4, 1), 0);
    const std::string old_pointer = pointer(notes);
    const std::string before = read_whole_file("cust.dbt");

    ASSERT_EQ(f4memo_assign(notes, "new text"), 0);
    EXPECT_TRUE(d4->record_changed);
    EXPECT_NE(pointer(notes), old_pointer);
    const std::string after = read_whole_file("cust.dbt");
    // The first four bytes are left out because the next free block in the header has to move.
    EXPECT_EQ(after.substr(4, before.size() - 4), before.substr(4)) << "old blocks untouched";
    EXPECT_GT(after.size(), before.size());

    // The change is given up: the record as stored still finds its memo.
    d4changed(d4, 0);
    // With the changed flag cleared, this reads the stored record again and does not write the
    // pending one. The new block stays in the file with nothing pointing to it.
    ASSERT_EQ(d4go(d4, 1), 0);
    EXPECT_EQ(pointer(notes), old_pointer);
    EXPECT_EQ(memo(notes), "old text");

    // Kept this time.
    ASSERT_EQ(f4memo_assign(notes, "kept text"), 0);
    // This time the flag is still set, so going to the record first writes it with its new block
    // number.
    ASSERT_EQ(d4go(d4, 1), 0);
    close();
    open();
    ASSERT_EQ(d4go(d4, 1), 0);
    EXPECT_EQ(memo(notes), "kept text");
}

TEST_F(MemoTest, SetLenCutsOrExtendsWithBlanks)
{
    create();
    append("hello world");
    ASSERT_EQ(d4go(d4, 1), 0);
    f4seam_reset();
    // "hello world" has 11 characters, so the length is already right.
    EXPECT_EQ(f4memo_set_len(notes, 11), 0);
    EXPECT_EQ(f4seam_count(F4OP_WRITE), 0) << "an unchanged length writes nothing";
    EXPECT_EQ(f4memo_set_len(notes, 5), 0);
    EXPECT_EQ(memo(notes), "hello");
    EXPECT_EQ(f4memo_set_len(notes, 8), 0);
    EXPECT_EQ(memo(notes), "hello   ");
    ASSERT_EQ(d4go(d4, 1), 0);
    close();
    open();
    ASSERT_EQ(d4go(d4, 1), 0);
    EXPECT_EQ(memo(notes), "hello   ");
    EXPECT_EQ(f4memo_set_len(notes, 0), 0);
    EXPECT_EQ(pointer(notes), std::string(10, ' '));
    EXPECT_EQ(f4memo_len(notes), 0u);
    // The memo was just emptied, so extending starts from nothing and gives three blanks.
    EXPECT_EQ(f4memo_set_len(notes, 3), 0);
    EXPECT_EQ(memo(notes), "   ");
}

// The text handed in may be the field's own memo text.
TEST_F(MemoTest, AssignFromTheFieldsOwnText)
{
    create();
    append("hello world");
    ASSERT_EQ(d4go(d4, 1), 0);
    // The source lies in the buffer that keeps the field's memo, so the text must be taken from
    // there before the buffer is reused or released.
    ASSERT_EQ(f4memo_assign(notes, f4memo_str(notes) + 6), 0);
    EXPECT_EQ(memo(notes), "world");
    const std::string big = text_of(3000, 1);
    ASSERT_EQ(f4memo_assign(notes, big.c_str()), 0);
    // Source and result overlap in all but one byte, and the text spans several blocks.
    ASSERT_EQ(f4memo_assign_n(notes, f4memo_str(notes) + 1, 2999), 0);
    EXPECT_EQ(memo(notes), big.substr(1));
}

// The plain field calls on a memo field: text goes to the memo file (and
// survives a reopen), a number is refused and leaves the record alone.
TEST_F(MemoTest, FieldAssignmentsOnAMemoFieldUseTheMemoFile)
{
    MessageCapture capture;
    create();
    const std::string long_text = text_of(700, 3);
    ASSERT_EQ(d4append_start(d4, 0), 0);
    // 700 characters could not fit the ten of the field, so what goes into the record has to be a
    // block number.
    f4assign(notes, long_text.c_str());
    f4assign_n(pic, "binary\0bytes", 12);
    ASSERT_EQ(vesk.error_code, 0);
    ASSERT_EQ(d4append(d4), 0);
    ASSERT_EQ(d4append_start(d4, 0), 0);
    f4assign_char(notes, 'Z');
    ASSERT_EQ(d4append(d4), 0);

    ASSERT_EQ(d4go(d4, 1), 0);
    const std::string before = pointer(notes);
    // Digits written into the field would read as a block number and lead to some other text, so
    // numbers are refused. The code is cleared after each refusal so that the next call is judged
    // by itself.
    f4assign_long(notes, 42);
    EXPECT_EQ(vesk.error_code, err4parameter);
    e4set(&vesk, 0);
    f4assign_double(notes, 4.5);
    EXPECT_EQ(vesk.error_code, err4parameter);
    e4set(&vesk, 0);
    f4assign_int(pic, 7);
    EXPECT_EQ(vesk.error_code, err4parameter);
    e4set(&vesk, 0);
    EXPECT_EQ(pointer(notes), before);
    close();

    open();
    ASSERT_EQ(d4go(d4, 1), 0);
    EXPECT_EQ(memo(notes), long_text);
    EXPECT_EQ(memo(pic), std::string("binary\0bytes", 12));
    ASSERT_EQ(d4go(d4, 2), 0);
    EXPECT_EQ(memo(notes), "Z");
}

TEST_F(MemoTest, CopyLengthAndRawPointer)
{
    create();
    append("0123456789ABC");
    ASSERT_EQ(d4go(d4, 1), 0);
    // As with f4ncpy, the size includes the terminator: 5 copies four characters, and 14 is the
    // first size that takes all 13.
    struct { uint32_t buf; uint32_t copied; const char *text; } cases[] = {
        {1, 0, ""}, {5, 4, "0123"}, {14, 13, "0123456789ABC"}, {100, 13, "0123456789ABC"},
    };
    for (auto &c : cases) {
        char buf[128];
        memset(buf, '?', sizeof buf);
        EXPECT_EQ(f4memo_ncpy(notes, buf, c.buf), c.copied);
        EXPECT_STREQ(buf, c.text);
        // The array is larger than the biggest size tried, so the byte just past each stated size
        // exists and can be checked.
        EXPECT_EQ(buf[c.buf], '?');
    }
    EXPECT_EQ(f4memo_ncpy(notes, nullptr, 5), 0u);
    // f4str and f4ptr keep meaning the field's ten characters.
    EXPECT_STREQ(f4str(notes), "         1");
    EXPECT_EQ(f4len(notes), 10u);
    EXPECT_EQ(f4memo_flush(notes), 0);
    f4memo_free(notes);
    // Freeing drops the text held in memory; the block number in the record stays, which is why
    // the next call can read it again.
    EXPECT_EQ(notes->memo->buf, nullptr);
    EXPECT_EQ(memo(notes), "0123456789ABC") << "read again after f4memo_free";
    // On a field of another type the memo calls use the field's bytes.
    EXPECT_EQ(f4memo_assign(name, "longer than ten"), 0);
    EXPECT_STREQ(f4memo_str(name), "longer tha");
    EXPECT_EQ(f4memo_len(name), 10u);
    EXPECT_EQ(f4memo_set_len(name, 3), 0);
}

TEST_F(MemoTest, NullsAndErrorsInForce)
{
    create();
    append("text");
    char buf[8] = "abc";
    EXPECT_EQ(f4memo_str(nullptr), nullptr);
    EXPECT_EQ(f4memo_ptr(nullptr), nullptr);
    EXPECT_EQ(f4memo_len(nullptr), 0u);
    EXPECT_EQ(f4memo_ncpy(nullptr, buf, 8), 0u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(f4memo_assign(nullptr, "x"), -1);
    EXPECT_EQ(f4memo_assign_n(nullptr, "x", 1), -1);
    // Null text is an error and does not count as an empty memo, so the memo in place is kept.
    EXPECT_EQ(f4memo_assign(notes, nullptr), -1);
    EXPECT_EQ(f4memo_assign_n(notes, nullptr, 3), -1);
    EXPECT_EQ(f4memo_set_len(nullptr, 3), -1);
    EXPECT_EQ(f4memo_flush(nullptr), -1);
    f4memo_free(nullptr);

    const std::string ptr = pointer(notes);
    vesk.error_code = err4read;
    EXPECT_EQ(f4memo_assign(notes, "other"), -1);
    EXPECT_EQ(f4memo_assign_n(notes, "other", 5), -1);
    EXPECT_EQ(f4memo_set_len(notes, 1), -1);
    EXPECT_EQ(pointer(notes), ptr);
    // Once the error is gone the old text reads as before, which shows that the refused calls left
    // the memo alone.
    vesk.error_code = 0;
    EXPECT_EQ(memo(notes), "text");
}

// A failed write leaves the field and the record as they were.
TEST_F(MemoTest, FailedWritesChangeNothing)
{
    create();
    append("original");
    ASSERT_EQ(d4go(d4, 1), 0);
    const std::string ptr = pointer(notes);
    for (int nth : {1, 2}) {  // the block, then the header's next free block
        MessageCapture capture;
        f4seam_reset();
        // Makes the nth write from here fail as on a full disk.
        f4seam_fail(F4OP_WRITE, nth, ENOSPC);
        EXPECT_LT(f4memo_assign(notes, "replacement"), 0) << nth;
        EXPECT_EQ(pointer(notes), ptr);
        // The flag must stay clear, or the next move to another record would write this one.
        EXPECT_FALSE(d4->record_changed);
        EXPECT_EQ(vesk.error_code, err4write);
        EXPECT_GE(capture.count(), 1u);
        // The seam is reset and the error cleared first, so the read that follows runs under
        // normal conditions.
        f4seam_reset();
        e4set(&vesk, 0);
        EXPECT_EQ(memo(notes), "original");
    }
    ASSERT_EQ(f4memo_assign(notes, "replacement"), 0);
    EXPECT_EQ(memo(notes), "replacement");
}

// The memo file's offsets are 32-bit: a memo that would take it past
// 2 GB is refused before anything is written.
TEST_F(MemoTest, RefusesToGrowPast2GB)
{
    create();
    close();
    fs::resize_file("cust.dbt", INT32_MAX - 5000);  // sparse
    open();
    ASSERT_EQ(d4append_start(d4, 0), 0);
    // The header still names block 1 as free, but new text goes after the end of the file, where a
    // little under 5,000 bytes remain. One block of 512 fits there.
    ASSERT_EQ(f4memo_assign(notes, "fits"), 0);
    EXPECT_EQ(memo(notes), "fits");
    const uintmax_t size = fs::file_size("cust.dbt");
    EXPECT_LE(size, uintmax_t{INT32_MAX});
    MessageCapture capture;
    const std::string big = text_of(10000, 2);
    const std::string ptr = pointer(notes);
    // 10,000 characters do not fit in what is left. File size, block number and text are checked
    // afterwards, so a partial write would show.
    EXPECT_EQ(f4memo_assign(notes, big.c_str()), err4write);
    EXPECT_EQ(fs::file_size("cust.dbt"), size);
    EXPECT_EQ(pointer(notes), ptr);
    e4set(&vesk, 0);
    EXPECT_EQ(memo(notes), "fits");
    // Gives up the record begun with d4append_start before TearDown closes the table.
    d4changed(d4, 0);
}

// -------------------------------------------------- foreign memo files --

struct Foreign {
    // The extensions are kept apart from the base name because the tools differ in upper and lower
    // case. The flag at the end picks which layout the added memo is checked against.
    const char *tool;
    const char *base;
    const char *dbf_ext;
    const char *dbt_ext;
    uint32_t block_size;
    bool iv;
};

// GoogleTest finds this by the argument's namespace and prints the tool's name in place of the raw
// bytes of the struct.
void PrintTo(const Foreign &f, std::ostream *os) { *os << f.tool; }

// Joins the table fixture with the parameter, so each tool's files run through the same test in a
// new directory.
class ForeignMemo : public MemoTest, public ::testing::WithParamInterface<Foreign> {};

TEST_P(ForeignMemo, ReadsTheirMemosAndAppendsInTheirLayout)
{
    const Foreign &p = GetParam();
    copy_fixture(p.tool, p.base, p.dbf_ext, p.dbt_ext);
    const std::string dbf = std::string(p.base) + p.dbf_ext;
    const std::string dbt = std::string(p.base) + p.dbt_ext;
    vesk.auto_open = 0;  // the index file, if the header names one, is not wanted here
    open(dbf.c_str());
    // The size must come from the memo file itself: one of the tools uses blocks of 1,024 bytes,
    // not 512.
    EXPECT_EQ(static_cast<MEMO4STATE *>(d4->fields_memo)->block_size, p.block_size);
    const std::string expected[] = {"first memo", "second memo\nwith two lines", "", std::string(600, 'x')};
    for (int r = 1; r <= 4; r++) {
        ASSERT_EQ(d4go(d4, r), 0);
        EXPECT_EQ(memo(notes), expected[r - 1]) << p.tool << " record " << r;
    }
    // A new memo for record 3, written after what the file holds.
    const std::string before = read_whole_file(dbt);
    ASSERT_EQ(d4go(d4, 3), 0);
    ASSERT_EQ(f4memo_assign(notes, "added by the engine"), 0);
    // Moving to another record writes record 3 with its new block number.
    ASSERT_EQ(d4go(d4, 1), 0);
    close();
    const std::string after = read_whole_file(dbt);
    // Rounds up to the first whole block after the old end: 1,025 bytes with blocks of 512 give
    // (1025 + 511) / 512 = 3.
    const uint32_t block = static_cast<uint32_t>((before.size() + p.block_size - 1) / p.block_size);
    const size_t at = size_t{block} * p.block_size;
    EXPECT_EQ(after.substr(4, before.size() - 4), before.substr(4));
    if (p.iv) {
        // Hex 1B is 27, the 19 characters of the text and the 8 bytes of the block header.
        EXPECT_EQ(after.substr(at, 8), std::string("\xFF\xFF\x08\x00\x1B\x00\x00\x00", 8));
        EXPECT_EQ(after.size(), at + p.block_size);
    } else {
        // Unlike a dBASE IV block, this one is not padded, and the file ends right after the end
        // marks.
        EXPECT_EQ(after.substr(at), std::string("added by the engine\x1A\x1A"));
    }
    // The text takes a single block in both layouts.
    EXPECT_EQ(le32(after, 0), block + 1);
    open(dbf.c_str());
    for (int r = 1; r <= 4; r++) {
        ASSERT_EQ(d4go(d4, r), 0);
        EXPECT_EQ(memo(notes), r == 3 ? std::string("added by the engine") : expected[r - 1]) << r;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ForeignMemo,
    ::testing::Values(Foreign{"perl-xbase", "people", ".dbf", ".dbt", 512, false},
                      Foreign{"python-dbf", "people", ".dbf", ".dbt", 512, false},
                      Foreign{"xbase64", "PEOPLE4M", ".DBF", ".DBT", 1024, true}),
    [](const auto &info) {
        // GoogleTest accepts letters, digits and underscores in these names, so "perl-xbase"
        // becomes "perl_xbase".
        std::string n = info.param.tool;
        for (char &c : n)
            if (c == '-')
                c = '_';
        return n;
    });

// A dBASE III text that runs to the end of the file without its 1A 1A.
TEST_F(MemoTest, DbaseIIITextEndingAtEndOfFile)
{
    copy_fixture("perl-xbase", "people", ".dbf", ".dbt");
    std::string b = read_whole_file("people.dbt");
    // Makes sure the file ends with the marks before they are cut off; otherwise the test would
    // remove text. Record 4 owns the last memo.
    ASSERT_EQ(b.substr(b.size() - 2), "\x1A\x1A");
    write_whole_file("people.dbt", b.substr(0, b.size() - 2));
    open("people.dbf");
    ASSERT_EQ(d4go(d4, 4), 0);
    EXPECT_EQ(memo(notes), std::string(600, 'x'));
}

// ------------------------------------------------------ damaged files --

TEST_F(MemoTest, DamagedPointersAreRefused)
{
    create();
    append("good");
    close();
    std::string b = read_whole_file("cust.dbt");
    ASSERT_EQ(b.size(), 1024u);
    // Block 1 starts at byte 512 and its length lies 4 bytes in. The zeros added below become
    // block 2.
    put_le32(b, 512 + 4, 4);  // a length below the block header's own 8 bytes
    write_whole_file("cust.dbt", b + std::string(512, '\0'));
    // Block 2: a block header whose length runs past the end of the file.
    b = read_whole_file("cust.dbt");
    // The length written is hex 1000, or 4,096, in a file of 1,536 bytes. That size also makes
    // block 3 the first one past the end.
    b.replace(1024, 8, std::string("\xFF\xFF\x08\x00\x00\x10\x00\x00", 8));
    write_whole_file("cust.dbt", b);
    open();
    ASSERT_EQ(d4go(d4, 1), 0);

    const char *cases[] = {
        "  12ab    ",  // not a number
        "      1 2 ",  // blank inside the digits
        "9999999999",  // beyond 32 bits
        "      9999",  // beyond the end of the file
        "         3",  // just past the end
        "         1",  // length 4
        "         2",  // length past the end of the file
        "-        1",  // sign
    };
    for (const char *c : cases) {
        MessageCapture capture;
        // The bytes go in without any check, as a damaged record would hold them, and the new
        // digits force the memo to be looked up again.
        memcpy(f4assign_ptr(notes), c, 10);
        const char *s = f4memo_str(notes);
        ASSERT_NE(s, nullptr) << c;
        // A refused memo reads as an empty string, not null, so callers can use the result without
        // testing it first.
        EXPECT_STREQ(s, "") << c;
        EXPECT_EQ(vesk.error_code, err4read) << c;
        ASSERT_EQ(capture.count(), 1u) << c;
        EXPECT_NE(capture.last().text.find("File Name:"), std::string::npos);
        EXPECT_NE(capture.last().text.find("cust.dbt"), std::string::npos);
        // The error is cleared before each further call, so that every one of them meets the
        // damaged pointer itself.
        e4set(&vesk, 0);
        EXPECT_EQ(f4memo_len(notes), 0u);
        e4set(&vesk, 0);
        char buf[4] = "abc";
        EXPECT_EQ(f4memo_ncpy(notes, buf, 4), 0u);
        // The destination is emptied even on failure, unlike with a null field, where it is left
        // alone.
        EXPECT_STREQ(buf, "");
        e4set(&vesk, 0);
    }
    // Blank, zeros and "0" all mean no memo.
    for (const char *c : {"          ", "0000000000", "         0", "0         "}) {
        memcpy(f4assign_ptr(notes), c, 10);
        EXPECT_EQ(memo(notes), "") << c;
        EXPECT_EQ(vesk.error_code, 0) << c;
    }
    // Keeps the pointers copied in by hand from being stored when the table is closed.
    d4changed(d4, 0);
}

TEST_F(MemoTest, DamagedHeadersRefuseTheOpen)
{
    create();
    append("x");
    close();
    const std::string good = read_whole_file("cust.dbt");
    // Each lambda spoils its own copy of the intact file. Sizes 16 and 31 lie below the smallest
    // block allowed, 32, and block 7FFFFFFF times 512 is far beyond a 32-bit offset.
    struct { const char *what; std::string bytes; } cases[] = {
        {"block size 16", [&] { std::string b = good; b[20] = 16; b[21] = 0; return b; }()},
        {"block size 31", [&] { std::string b = good; b[20] = 31; b[21] = 0; return b; }()},
        {"header of 2 bytes", good.substr(0, 2)},
        {"empty file", std::string()},
        {"next block past 2 GB", [&] { std::string b = good; put_le32(b, 0, 0x7FFFFFFF); return b; }()},
    };
    for (auto &c : cases) {
        write_whole_file("cust.dbt", c.bytes);
        MessageCapture capture;
        DATA4 *t = d4open(&vesk, "cust.dbf");
        EXPECT_EQ(t, nullptr) << c.what;
        EXPECT_EQ(vesk.error_code, err4not_data) << c.what;
        ASSERT_GE(capture.count(), 1u);
        // The first message is the one that must name the memo file; d4open may add others after
        // it.
        EXPECT_NE(capture.messages()[0].text.find("cust.dbt"), std::string::npos) << c.what;
        if (t != nullptr)
            d4close(t);
        e4set(&vesk, 0);
    }
    // A block size of 0 means 512.
    std::string b = good;
    b[20] = b[21] = 0;
    write_whole_file("cust.dbt", b);
    open();
    ASSERT_EQ(d4go(d4, 1), 0);
    EXPECT_EQ(memo(notes), "x");
}

TEST_F(MemoTest, MissingMemoFileFailsTheOpen)
{
    create();
    close();
    fs::remove("cust.dbt");
    MessageCapture capture;
    EXPECT_EQ(d4open(&vesk, "cust.dbf"), nullptr);
    EXPECT_EQ(vesk.error_code, err4open);
    ASSERT_GE(capture.count(), 1u);
    // The table itself is present, so the message has to say that its memo file is what could not
    // be opened.
    EXPECT_NE(capture.messages()[0].text.find("cust.dbt"), std::string::npos);
    e4set(&vesk, 0);

    // Found whatever the case of its name.
    create("case");
    close();
    // Where file names are case-sensitive, the lower-case name the table leads to no longer
    // exists, and the search has to find this one.
    fs::rename("case.dbt", "CASE.DBT");
    open("case.dbf");
    EXPECT_TRUE(file4open_test(&d4->memo_file.file));
}

// -------------------------------------------- by hand, without a table --

TEST_F(MemoTest, FormatFollowsTheVersionByte)
{
    // Of these bytes 03 and 83 give the dBASE III layout and the others dBASE IV. 03 is the byte
    // of a table without memos, and it still gets an answer.
    struct { uint8_t version; int16_t format; } cases[] = {
        {0x03, MEMO4_FORMAT_III}, {0x83, MEMO4_FORMAT_III}, {0x8B, MEMO4_FORMAT_IV},
        {0x7B, MEMO4_FORMAT_IV},  {0xCB, MEMO4_FORMAT_IV},  {0x04, MEMO4_FORMAT_IV},
        {0x8C, MEMO4_FORMAT_IV},
    };
    for (auto &c : cases)
        EXPECT_EQ(memo4format_of(c.version), c.format) << int{c.version};
}


// ------------------------------------------------ creation settings --

// The settings choose the memo layout and the language byte a new table is
// written with; the defaults write a dBASE IV memo table and no language.
TEST_F(MemoTest, SettingsChooseTheMemoLayoutAndTheLanguageByte)
{
    struct Case {
        const char *name;
        int16_t dbase3;
        int16_t language;
        unsigned char version;
        size_t memo_header;  // bytes of the memo file before the first text
    };
    const Case cases[] = {
        {"deflt", 0, 0, 0x8B, 24},
        {"iii", 1, 0x03, 0x83, 512},
        {"iv", 0, 0x57, 0x8B, 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first row leaves the settings as d4init made them, so it tests the real defaults and
        // not zeros stored by the test.
        if (c.dbase3 != 0 || c.language != 0) {
            vesk.create_memo_dbase3 = c.dbase3;
            vesk.create_language = c.language;
        }
        create(c.name);
        const std::string long_text = text_of(700, 3);
        append("first");
        append(long_text, "y");
        close();
        const std::string dbf = read_whole_file(std::string(c.name) + ".dbf");
        EXPECT_EQ(static_cast<unsigned char>(dbf[0]), c.version);
        EXPECT_EQ(static_cast<unsigned char>(dbf[28]), 0);  // no production index
        EXPECT_EQ(static_cast<unsigned char>(dbf[29]), c.language);
        const std::string dbt = read_whole_file(std::string(c.name) + ".dbt");
        if (c.dbase3 != 0) {
            // dBASE III: texts in 512-byte blocks from block 1, ended by 1A 1A.
            ASSERT_GE(dbt.size(), 512u + 5 + 2);
            EXPECT_EQ(dbt[16], 0x03);
            EXPECT_EQ(dbt.substr(512, 7), std::string("first\x1A\x1A"));
            // 700 characters and the two end marks make 702 bytes, which need two blocks; with the
            // header and the block of "first" that makes four.
            EXPECT_EQ(le32(dbt, 0), 4u);  // header, "first", two blocks of 700 characters
        } else {
            ASSERT_GE(dbt.size(), 512u + 8);
            EXPECT_EQ(dbt.substr(512, 4), std::string("\xFF\xFF\x08\x00", 4));
        }
        // Reading depends on the version byte in the table, so both layouts open through the same
        // call.
        open((std::string(c.name) + ".dbf").c_str());
        ASSERT_EQ(d4go(d4, 1), 0);
        EXPECT_EQ(memo(notes), "first");
        ASSERT_EQ(d4go(d4, 2), 0);
        EXPECT_EQ(memo(notes), long_text);
        close();
        // The settings belong to the shared VESK4, so they are put back before the next table is
        // created.
        vesk.create_memo_dbase3 = 0;
        vesk.create_language = 0;
    }
}

}  // namespace
