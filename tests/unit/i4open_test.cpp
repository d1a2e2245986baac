// Opening and closing index files: files written by another tool read in
// order, every malformed header refused with -310 and nothing left open, the
// tag accessors, the header written back at close, the free list and its
// checks, and failed reads.
#include <gtest/gtest.h>

#include <errno.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "d4all.h"
#include "f4platform.h"
#include "i4int.h"
#include "q5capture.h"
#include "q5mdx.h"
#include "q5test.h"
#include "u4le.h"

namespace fs = std::filesystem;

namespace {

// The path starts from this source file's own location: two parent steps lead from tests/unit/ to
// tests/, so the fixtures are found whatever the current directory is. The source tree must still
// be in place at run time.
fs::path xbase64_dir()
{
    return fs::path(__FILE__).parent_path().parent_path() / "interop" / "fixtures" / "xbase64";
}

// Tests open the copy for writing, so the owner's read and write bits are added: copy_file carries
// the source's permissions over, and a read-only fixture would give a read-only copy. A missing
// fixture throws, so callers test for optional files first.
void copy_fixture(const std::string &name)
{
    fs::copy_file(xbase64_dir() / name, fs::current_path() / name, fs::copy_options::overwrite_existing);
    fs::permissions(fs::current_path() / name, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add);
}

// One tag of a .mdx.txt dump: its name, type and (key text, record) rows.
struct DumpTag {
    std::string name;
    char type = 0;
    std::vector<std::pair<std::string, int32_t>> rows;
};

// Works line by line: a line starting with "TAG " opens a new tag, a line indented by two blanks
// and holding a tab adds a row to the tag opened last, and everything else is skipped. Rows before
// the first tag are dropped. A dump that cannot be opened gives an empty list.
std::vector<DumpTag> read_dump(const fs::path &p)
{
    std::vector<DumpTag> tags;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("TAG ", 0) == 0) {
            DumpTag t;
            std::istringstream ls(line.substr(4));
            ls >> t.name;
            // The type is the single character right after " type=", which is six characters long.
            // Every tag line must carry that text, as the result of the search is used directly.
            const size_t at = line.find(" type=");
            t.type = line[at + 6];
            tags.push_back(t);
        } else if (line.rfind("  ", 0) == 0 && !tags.empty() && line.find('\t') != std::string::npos) {
            // The key text runs from column 2 to the first tab, and the number after the tab is
            // the record: two blanks, "Smith", a tab and "12" give {"Smith", 12}. Blanks inside
            // the key are kept.
            const size_t tab = line.find('\t');
            tags.back().rows.push_back({line.substr(2, tab - 2), std::stoi(line.substr(tab + 1))});
        }
    }
    return tags;
}

// The xbase64 writer's numeric keys below 0.1 and of a single digit carry an
// uninitialised nibble; their bytes are not compared.
bool numeric_key_sound(const std::string &text)
{
    // Decides by value first and then by the count of significant digits. 12.50 leaves "125" and
    // is compared; 100.00 leaves "1" and is not; 0.05 is turned away by its size. Zero passes the
    // size test but leaves no digits, so it is not compared either.
    const double v = std::stod(text);
    if (std::fabs(v) < 0.1 && v != 0.0)
        return false;
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9')
            digits += c;
    // Zeros at either end say nothing about how many digits the key stores, so both ends are cut
    // before counting. Zeros between other digits stay: 10.5 counts as three.
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    while (!digits.empty() && digits.front() == '0')
        digits.erase(digits.begin());
    return digits.size() > 1;
}

// Base of the test classes below: each test gets its own directory, message capture and engine
// state. d4init in SetUp is paired with d4init_undo in TearDown, so a test must close its tables
// itself before it ends.
struct IndexTest : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
        // The failure seam takes no engine handle, so its state does not belong to this test's
        // vesk. Resetting it here keeps a failure armed by an earlier test that stopped half way
        // from hitting this one.
        f4seam_reset();
    }
    void TearDown() override
    {
        e4set(&vesk, 0);
        d4init_undo(&vesk);
    }
};

// ------------------------------------------------- files by another tool --

class Xbase64Fixture : public IndexTest, public ::testing::WithParamInterface<const char *> {};

// Compares each tag with the text dump beside the fixture, first forwards with key and record,
// then backwards by record alone. The dump sets the expected order, so a difference in collation
// shows up as a wrong record at some row.
TEST_P(Xbase64Fixture, EveryTagReadsInOrderWithItsKeysAndRecords)
{
    const std::string base = GetParam();
    for (const char *ext : {".DBF", ".MDX", ".DBT"}) {
        // Not every fixture has all three files, so absent ones are passed over here instead of
        // making the copy throw.
        if (fs::exists(xbase64_dir() / (base + ext)))
            copy_fixture(base + ext);
    }
    const std::vector<DumpTag> dump = read_dump(xbase64_dir() / (base + ".mdx.txt"));
    ASSERT_EQ(dump.size(), 3u);

    DATA4 *d4 = d4open(&vesk, (base + ".DBF").c_str());
    ASSERT_NE(d4, nullptr);
    ASSERT_EQ(d4->indexes.n_link, 1);
    INDEX4 *i4 = static_cast<INDEX4 *>(l4first(&d4->indexes));
    ASSERT_EQ(i4->tags.n_link, 3);

    for (const DumpTag &want : dump) {
        TAG4 *t4 = i4tag(i4, want.name.c_str());
        ASSERT_NE(t4, nullptr) << want.name;
        EXPECT_EQ(t4type(t4), want.type);
        ASSERT_EQ(t4top(t4), 0);
        size_t i = 0;
        // The loop ends when t4skip cannot move one entry on. The break leaves i on the last row
        // read, so i + 1 is the number of entries. The ASSERT_LT catches a tag with more entries
        // than the dump before the row is read out of range, and the check after the loop catches
        // one with fewer.
        for (;; i++) {
            ASSERT_LT(i, want.rows.size()) << want.name;
            const auto &[text, rec] = want.rows[i];
            ASSERT_EQ(t4recno(t4), rec) << want.name << " row " << i;
            const char *key = t4key(t4);
            ASSERT_NE(key, nullptr);
            if (want.type == 'C') {
                // The key is taken by its length, not as a terminated string. The blanks that fill
                // it up to key_len are cut off to match the text in the dump.
                std::string k(key, static_cast<size_t>(t4->header.key_len));
                while (!k.empty() && k.back() == ' ')
                    k.pop_back();
                EXPECT_EQ(k, text) << want.name << " row " << i;
            } else if (want.type == 'D') {
                const double d = u4le_double_get(key);
                if (text.rfind("jd:", 0) == 0) {
                    // Day numbers of real dates are in the millions (1 January 2000 is 2451545),
                    // so a value above 1.0E9 cannot be a calendar date.
                    EXPECT_GT(d, 1.0E9);  // the writer's blank date sorts last
                } else {
                    EXPECT_EQ(d, static_cast<double>(date4long(text.c_str()))) << text;
                }
            } else if (numeric_key_sound(text)) {
                EXPECT_EQ(c4bcd_cmp(key, q5mdx::key_n(text).data(), 12), 0) << text;
            }
            if (t4skip(t4, 1) != 1)
                break;
        }
        EXPECT_EQ(i + 1, want.rows.size()) << want.name;

        // Backwards from the bottom gives the same records in reverse.
        ASSERT_EQ(t4bottom(t4), 0);
        // The decrement sits in the condition so that the unsigned j runs from the last row down
        // to 0 without wrapping. A step back is asked for only while a row is left before the
        // current one.
        for (size_t j = want.rows.size(); j-- > 0;) {
            ASSERT_EQ(t4recno(t4), want.rows[j].second) << want.name << " row " << j;
            if (j > 0) {
                ASSERT_EQ(t4skip(t4, -1), -1);
            }
        }
        // The position is now the first entry, so a step back moves by 0 entries instead of -1.
        EXPECT_EQ(t4skip(t4, -1), 0);
    }
    EXPECT_EQ(capture.count(), 0u);
    EXPECT_EQ(d4close(d4), 0);
}

INSTANTIATE_TEST_SUITE_P(Xbase64, Xbase64Fixture, ::testing::Values("PEOPLE03", "PEOPLE4M", "PEOPLE83", "BIG03"));

TEST_F(IndexTest, SeekFindsEveryCharacterKeyOfTheBigFixture)
{
    copy_fixture("BIG03.DBF");
    copy_fixture("BIG03.MDX");
    const std::vector<DumpTag> dump = read_dump(xbase64_dir() / "BIG03.mdx.txt");
    DATA4 *d4 = d4open(&vesk, "BIG03.DBF");
    ASSERT_NE(d4, nullptr);
    TAG4 *t4 = i4tag(static_cast<INDEX4 *>(l4first(&d4->indexes)), "NAME");
    ASSERT_NE(t4, nullptr);
    // For each row the seek must land on exactly that record, so this relies on the fixture's
    // names being unique. t4go is then given both key and record and must find the same entry. The
    // rows come from the dump's first tag, which has to be NAME.
    for (const auto &[text, rec] : dump[0].rows) {
        const std::string key = q5mdx::key_c(text, 20);
        ASSERT_EQ(t4seek(t4, key.data(), 20), 0) << text;
        ASSERT_EQ(t4recno(t4), rec);
        ASSERT_EQ(t4go(t4, key.data(), rec), 0);
    }
    // This key is not in the tag and sorts between the first and second rows. The seek therefore
    // reports ret4after and stops on the next larger key, row 1.
    const std::string none = q5mdx::key_c("N00042314", 20);
    EXPECT_EQ(t4seek(t4, none.data(), 20), ret4after);
    EXPECT_EQ(t4recno(t4), dump[0].rows[1].second);
    EXPECT_EQ(d4close(d4), 0);
}

}  // namespace

namespace {

// A table T.DBF flagged with a production index, and index files built by
// hand beside it.
const FIELD4INFO table_fields[] = {
    {"NAME", 'C', 10, 0}, {"NUM", 'N', 8, 2}, {"BORN", 'D', 8, 0}, {nullptr, 0, 0, 0}};

// Prepares a closed table of five records, with NAME K1 to K5, NUM 1.5 to 7.5 in steps of 1.5 and
// one shared BORN date. Tests then write a T.MDX of their own beside it, whose keys have to agree
// with these values.
struct MdxTest : IndexTest {
    void SetUp() override
    {
        IndexTest::SetUp();
        DATA4 *d4 = d4create(&vesk, "T.DBF", table_fields, nullptr);
        ASSERT_NE(d4, nullptr);
        for (int i = 1; i <= 5; i++) {
            ASSERT_EQ(d4append_start(d4, 0), 0);
            f4assign(d4field(d4, "NAME"), ("K" + std::to_string(i)).c_str());
            f4assign_double(d4field(d4, "NUM"), i * 1.5);
            f4assign(d4field(d4, "BORN"), "20240101");
            ASSERT_EQ(d4append(d4), 0);
        }
        ASSERT_EQ(d4close(d4), 0);
        flag_production(1);
    }
    static void flag_production(int on)
    {
        // Byte 28 of a DBF header is the production index flag; with it set, d4open looks for
        // T.MDX. The file is read and written back whole, so the table has to be closed at this
        // point.
        std::string dbf = read_whole_file("T.DBF");
        dbf[28] = static_cast<char>(on);
        write_whole_file("T.DBF", dbf);
    }
    // A sound file: tags NAME (C 10), NUM (N) and BORN (D), one leaf each.
    static q5mdx::File sound(int chunks = 2)
    {
        // The block size is given in chunks of 512 bytes, so the default makes blocks of 1024.
        // Tags are addressed by the order in which they are added: 0 is NAME, 1 is NUM, 2 is BORN.
        // Tests that spoil a field rely on this order.
        q5mdx::File f(chunks);
        f.add_tag({"NAME", "NAME", 'C', 10});
        f.add_tag({"NUM", "NUM", 'N', 12});
        f.add_tag({"BORN", "BORN", 'D', 8});
        std::vector<q5mdx::Entry> names, nums, dates;
        for (int i = 1; i <= 5; i++) {
            // Entries are added in ascending key order, as a leaf has to hold them. The BORN keys
            // are all equal and are ordered by record number alone.
            names.push_back({q5mdx::key_c("K" + std::to_string(i), 10), i});
            nums.push_back({q5mdx::key_n(std::to_string(i * 1.5)), i});
            dates.push_back({q5mdx::key_d(static_cast<double>(date4long("20240101"))), i});
        }
        // Each tag is a single leaf, so the block number that leaf() returns is also the root.
        f.tags[0].root = f.leaf(0, names);
        f.tags[1].root = f.leaf(1, nums);
        f.tags[2].root = f.leaf(2, dates);
        return f;
    }
    // Opens T.DBF; with the index refused, null with error_code `code`.
    void expect_refused(const std::string &mdx, int16_t code, const char *what)
    {
        SCOPED_TRACE(what);
        write_whole_file("T.MDX", mdx);
        e4set(&vesk, 0);
        // Earlier messages are dropped so that the count below proves this open reported
        // something.
        capture.messages().clear();
        DATA4 *d4 = d4open(&vesk, "T.DBF");
        EXPECT_EQ(d4, nullptr);
        EXPECT_EQ(vesk.error_code, code);
        ASSERT_GE(capture.count(), 1u);
        // The table must not stay in the engine's list when its production index is refused: the
        // whole open fails, not just the index part.
        EXPECT_EQ(vesk.data_list.n_link, 0);
        if (d4 != nullptr)
            d4close(d4);
        e4set(&vesk, 0);
    }
};

// An eof of 0 is the mark of a change that never ended (a process killed
// mid-write): the table opens and the index is rebuilt from its tag
// definitions, or, when it may not be (read-only, auto_repair 0), reported
// and refused until d4reindex.
TEST_F(MdxTest, AnIndexLeftMidChangeIsRebuiltAtOpenOrReported)
{
    q5mdx::File marked = sound();
    marked.eof = 0;
    const std::string image = marked.finish();
    struct Case {
        const char *what;
        int16_t auto_repair, read_only;
        bool rebuilt;
    } cases[] = {{"repaired", 1, 0, true}, {"switched off", 0, 0, false}, {"read-only", 1, 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_whole_file("T.MDX", image);
        capture.messages().clear();
        // The settings are changed on the vesk all cases share, so they are put back to 1 and 0
        // after the close; otherwise the next case would start from this one's values.
        vesk.auto_repair = c.auto_repair;
        vesk.read_only = c.read_only;
        DATA4 *d4 = d4open(&vesk, "T.DBF");
        ASSERT_NE(d4, nullptr);
        EXPECT_EQ(vesk.error_code, 0);
        ASSERT_EQ(d4->indexes.n_link, 1);
        d4tag_select(d4, d4tag(d4, "NAME"));
        if (c.rebuilt) {
            EXPECT_EQ(capture.count(), 0u);
            EXPECT_EQ(d4check(d4), 0);
            EXPECT_EQ(d4seek(d4, "K3"), 0);
            EXPECT_EQ(d4recno(d4), 3);
        } else {
            // The table itself opens with no error code set, and the one message names d4reindex
            // as the remedy. Only using the tag fails, with err4index_file.
            ASSERT_EQ(capture.count(), 1u);
            EXPECT_NE(capture.last().text.find("d4reindex"), std::string::npos) << capture.last().text;
            EXPECT_LT(d4seek(d4, "K3"), 0);
            EXPECT_EQ(vesk.error_code, err4index_file);
            e4set(&vesk, 0);
            // A read-only index cannot be rebuilt, so that case ends with the refusal. The file
            // also keeps its mark, which is why the eof check after the close leaves this case
            // out.
            if (!c.read_only) {
                ASSERT_EQ(d4reindex(d4), 0);
                EXPECT_EQ(d4check(d4), 0);
                EXPECT_EQ(d4seek(d4, "K3"), 0);
            }
        }
        ASSERT_EQ(d4close(d4), 0);
        vesk.read_only = 0;
        vesk.auto_repair = 1;
        if (!c.read_only) {
            const std::string after = read_whole_file("T.MDX");
            EXPECT_NE(after.substr(32, 4), std::string(4, '\0')) << "the true eof is back";
        }
        e4set(&vesk, 0);
    }
}

TEST_F(MdxTest, SoundFileOpensWithItsTags)
{
    write_whole_file("T.MDX", sound().finish());
    DATA4 *d4 = d4open(&vesk, "T.DBF");
    ASSERT_NE(d4, nullptr);
    INDEX4 *i4 = static_cast<INDEX4 *>(l4first(&d4->indexes));
    ASSERT_NE(i4, nullptr);
    // An index is found by name with or without its extension and in either case; a name that is
    // not open gives null.
    EXPECT_EQ(d4index(d4, "T"), i4);
    EXPECT_EQ(d4index(d4, "t.mdx"), i4);
    EXPECT_EQ(d4index(d4, "OTHER"), nullptr);
    TAG4 *name = i4tag(i4, "name");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(t4alias(name), "NAME");
    EXPECT_EQ(t4type(name), 'C');
    EXPECT_EQ(t4type(i4tag(i4, "NUM")), 'N');
    EXPECT_EQ(t4type(i4tag(i4, "BORN")), 'D');
    EXPECT_EQ(t4is_descending(name), 0);
    EXPECT_EQ(t4unique(name), 0);
    // A key of 10 bytes and a record number of 4 make 14, rounded up to an entry of 16 bytes. The
    // 1012 bytes left in the block hold 63 whole entries. The malformed case with keys_max 64 is
    // one above this limit.
    EXPECT_EQ(name->insert_max, (1024 - 12) / 16);
    EXPECT_EQ(t4key(name), nullptr);  // no position yet

    // A name longer than ten characters is compared on its first ten.
    EXPECT_EQ(i4tag(i4, "BORNXXXXXXXXX"), nullptr);
    // The first ten characters, BORNXXXXXX, still differ from BORN, so nothing matches and the
    // miss is an error. With tag_name_error 0 the same kind of miss returns null without a
    // message.
    EXPECT_EQ(vesk.error_code, err4tag_name);
    e4set(&vesk, 0);
    vesk.tag_name_error = 0;
    capture.messages().clear();
    EXPECT_EQ(i4tag(i4, "NONE"), nullptr);
    EXPECT_EQ(capture.count(), 0u);
    EXPECT_EQ(i4tag(nullptr, "NAME"), nullptr);
    EXPECT_EQ(i4tag(i4, nullptr), nullptr);

    // The array lists the tags in file order and ends with an entry whose name is null. The caller
    // owns it and frees it with u4free.
    TAG4INFO *info = i4tag_info(i4);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info[0].name, "NAME");
    EXPECT_STREQ(info[1].expression, "NUM");
    EXPECT_EQ(info[2].filter, nullptr);
    EXPECT_EQ(info[3].name, nullptr);
    u4free(info);
    EXPECT_EQ(d4close(d4), 0);
}

TEST_F(MdxTest, MalformedHeadersAreRefused)
{
    struct Case {
        const char *what;
        void (*spoil)(q5mdx::File &);
        int16_t code;
    };
    // Where one spoiled field would also upset a different check, its partner is set to fit, so
    // that the intended check does the refusing. With 33 chunks, block_rw is 33 * 512; with the
    // expression NUM, key_len is 12, leaving only the type wrong. An eof of 4194304 chunks of 512
    // bytes is exactly 2 GiB, and num_tags 0xFFFF is -1 as a signed 16-bit number.
    const Case cases[] = {
        {"block_chunks 0", [](q5mdx::File &f) { f.block_chunks_field = 0; }, err4index_file},
        {"block_chunks 33", [](q5mdx::File &f) { f.block_chunks_field = 33; f.block_rw_field = 33 * 512; }, err4index_file},
        {"block_rw not chunks x 512", [](q5mdx::File &f) { f.block_rw_field = 1000; }, err4index_file},
        {"num_tags 48", [](q5mdx::File &f) { f.num_tags = 48; }, err4index_file},
        {"num_tags negative", [](q5mdx::File &f) { f.num_tags = 0xFFFF; }, err4index_file},
        {"eof past 2 GiB", [](q5mdx::File &f) { f.eof = 4194304; }, err4index_file},
        {"header_pos 0", [](q5mdx::File &f) { f.tags[1].header_pos = 0; }, err4index_file},
        {"header_pos at eof", [](q5mdx::File &f) { f.tags[1].header_pos = f.eof = 16; }, err4index_file},
        {"key_len 0", [](q5mdx::File &f) { f.tags[0].key_len = 0; f.tags[0].group_len = 8; }, err4index_file},
        {"key_len 101", [](q5mdx::File &f) { f.tags[0].key_len = 101; }, err4index_file},
        {"numeric key_len 10", [](q5mdx::File &f) { f.tags[1].key_len = 10; }, err4index_file},
        {"date key_len 12", [](q5mdx::File &f) { f.tags[2].key_len = 12; }, err4index_file},
        {"group_len not rounded", [](q5mdx::File &f) { f.tags[0].group_len = 14; }, err4index_file},
        {"keys_max 2", [](q5mdx::File &f) { f.tags[0].keys_max = 2; }, err4index_file},
        {"keys_max beyond the block", [](q5mdx::File &f) { f.tags[0].keys_max = 64; }, err4index_file},
        {"key_len not the expression's", [](q5mdx::File &f) { f.tags[0].key_len = 9; }, err4index_file},
        {"key type not the expression's", [](q5mdx::File &f) { f.tags[0].expr = "NUM"; f.tags[0].key_len = 12; }, err4index_file},
        {"unknown key type", [](q5mdx::File &f) { f.tags[0].type = 'X'; }, err4info},
        {"filter not logical", [](q5mdx::File &f) { f.tags[0].filter = "NAME"; }, err4index_file},
    };
    for (const Case &c : cases) {
        // Each case spoils a fresh sound file, so changes do not add up from one case to the next.
        q5mdx::File f = sound();
        c.spoil(f);
        expect_refused(f.finish(), c.code, c.what);
    }
    // Files cut short: inside the header, inside the tag table, inside a tag
    // header.
    const std::string whole = sound().finish();
    for (size_t len : {size_t(0), size_t(20), size_t(47), size_t(600), size_t(2048 + 100)})
        expect_refused(whole.substr(0, len), err4index_file, ("cut at " + std::to_string(len)).c_str());
}

TEST_F(MdxTest, AFailedExplicitOpenLeavesNothingBehind)
{
    // With the flag off, d4open does not look for a production index, so the table is open and
    // usable before the bad index is tried. A refused i4open must then leave the table open with
    // no index linked, and the same name must open once the file is sound.
    flag_production(0);
    q5mdx::File f = sound();
    f.num_tags = 60;
    write_whole_file("X.MDX", f.finish());
    DATA4 *d4 = d4open(&vesk, "T.DBF");
    ASSERT_NE(d4, nullptr);
    EXPECT_EQ(i4open(d4, "X"), nullptr);
    EXPECT_EQ(vesk.error_code, err4index_file);
    EXPECT_EQ(d4->indexes.n_link, 0);
    e4set(&vesk, 0);
    write_whole_file("X.MDX", sound().finish());
    INDEX4 *i4 = i4open(d4, "X");
    ASSERT_NE(i4, nullptr);
    EXPECT_EQ(d4->indexes.n_link, 1);
    EXPECT_EQ(i4close(i4), 0);
    EXPECT_EQ(d4->indexes.n_link, 0);
    EXPECT_EQ(i4open(nullptr, "X"), nullptr);
    EXPECT_EQ(i4close(nullptr), -1);
    EXPECT_EQ(d4close(d4), 0);
}

TEST_F(MdxTest, AnotherWritersTagCountAndLanguageByteOpen)
{
    std::string mdx = sound().finish();
    mdx[30] = 0;
    mdx[31] = 0x58;
    write_whole_file("T.MDX", mdx);
    DATA4 *d4 = d4open(&vesk, "T.DBF");
    ASSERT_NE(d4, nullptr);
    EXPECT_EQ(static_cast<INDEX4 *>(l4first(&d4->indexes))->tags.n_link, 3);
    EXPECT_EQ(d4close(d4), 0);
}

TEST_F(MdxTest, SmallBlocksReadNoFilterFromTheNextBlock)
{
    // With 512-byte blocks, byte 762 of a tag header lies in the next block.
    q5mdx::File f = sound(1);
    // The header claims a filter, so nothing but the block size keeps the reader from taking one.
    // Offset 762 lies 250 bytes into the following 512-byte block, which belongs to something
    // else.
    f.tags[0].has_filter = 1;
    std::string mdx = f.finish();
    const size_t next = static_cast<size_t>(f.tags[0].header_pos) * 512 + 762;
    mdx.replace(next, 4, "NAME");  // text a filter reader would take
    write_whole_file("T.MDX", mdx);
    DATA4 *d4 = d4open(&vesk, "T.DBF");
    ASSERT_NE(d4, nullptr);
    TAG4 *t4 = i4tag(static_cast<INDEX4 *>(l4first(&d4->indexes)), "NAME");
    ASSERT_NE(t4, nullptr);
    EXPECT_EQ(t4->filter, nullptr);
    EXPECT_EQ(d4close(d4), 0);
}

TEST_F(MdxTest, FilterIsReadFromALargeBlock)
{
    q5mdx::File f = sound();
    f.tags[0].filter = "NUM > 3";
    f.tags[0].has_keys = 1;
    write_whole_file("T.MDX", f.finish());
    DATA4 *d4 = d4open(&vesk, "T.DBF");
    ASSERT_NE(d4, nullptr);
    TAG4 *t4 = i4tag(static_cast<INDEX4 *>(l4first(&d4->indexes)), "NAME");
    ASSERT_NE(t4->filter, nullptr);
    EXPECT_STREQ(expr4source(t4->filter), "NUM > 3");
    EXPECT_EQ(t4->has_keys, 1);
    // The filter is evaluated on the current record, hence the d4go before each check. Record 1
    // has NUM 1.5 and fails "NUM > 3"; record 3 has 4.5 and passes.
    ASSERT_EQ(d4go(d4, 1), 0);
    EXPECT_EQ(t4filter_passes(t4), 0);
    ASSERT_EQ(d4go(d4, 3), 0);
    EXPECT_EQ(t4filter_passes(t4), 1);
    EXPECT_EQ(t4filter_passes(i4tag(t4->index, "NUM")), 1);  // no filter
    EXPECT_EQ(d4close(d4), 0);
}

TEST_F(MdxTest, NotAProductionIndexIsClosedAgain)
{
    q5mdx::File f = sound();
    // An index that does not call itself a production index is no error: the table opens without
    // it. Switching auto_open off has the same result even with a sound file.
    f.is_production = 0;
    write_whole_file("T.MDX", f.finish());
    DATA4 *d4 = d4open(&vesk, "T.DBF");
    ASSERT_NE(d4, nullptr);
    EXPECT_EQ(d4->indexes.n_link, 0);
    EXPECT_EQ(d4close(d4), 0);
    vesk.auto_open = 0;
    write_whole_file("T.MDX", sound().finish());
    d4 = d4open(&vesk, "T.DBF");
    ASSERT_NE(d4, nullptr);
    EXPECT_EQ(d4->indexes.n_link, 0);
    EXPECT_EQ(d4close(d4), 0);
}

TEST_F(MdxTest, HeaderAndTagBytesReachTheFileAtClose)
{
    write_whole_file("T.MDX", sound().finish());
    DATA4 *d4 = d4open(&vesk, "T.DBF");
    ASSERT_NE(d4, nullptr);
    INDEX4 *i4 = static_cast<INDEX4 *>(l4first(&d4->indexes));
    // With no free block, i4extend hands out the block at the old eof and moves eof on by one
    // block, two chunks here.
    const int32_t eof = i4->header.eof;
    EXPECT_EQ(i4extend(i4), eof);
    EXPECT_EQ(i4->header.eof, eof + 2);
    TAG4 *t4 = i4tag(i4, "NAME");
    // The flag is set by hand because nothing else in this test changes the tag; it makes the
    // close write the tag header. That write raises the version byte by one, wrapping from 255 to
    // 0, so the old value is saved first.
    t4->changed = 1;
    t4->has_keys = 1;
    const uint8_t version = t4->header.version;
    EXPECT_EQ(d4close(d4), 0);

    const std::string mdx = read_whole_file("T.MDX");
    EXPECT_EQ(static_cast<int32_t>(q5mdx::get32(mdx, 32)), eof + 2);
    const size_t h = static_cast<size_t>(t4->header_offset);  // the tag is freed; its offset was 4 * 512
    EXPECT_EQ(h, 2048u);
    EXPECT_EQ(static_cast<uint8_t>(mdx[h + 20]), static_cast<uint8_t>(version + 1));
    EXPECT_EQ(mdx[h + 246], 1);
}

TEST_F(MdxTest, FreeBlocksAreReusedAndABadChainIsDropped)
{
    write_whole_file("T.MDX", sound().finish());
    DATA4 *d4 = d4open(&vesk, "T.DBF");
    ASSERT_NE(d4, nullptr);
    INDEX4 *i4 = static_cast<INDEX4 *>(l4first(&d4->indexes));
    // The free list works as a stack. After a and then b are given back, b is the head and comes
    // out first, then a; with the list empty, the next block comes from the end, at b + 2.
    const int32_t a = i4extend(i4);
    const int32_t b = i4extend(i4);
    EXPECT_EQ(b, a + 2);
    EXPECT_EQ(i4shrink(i4, a), 0);
    EXPECT_EQ(i4shrink(i4, b), 0);
    EXPECT_EQ(i4->header.free_list, b);
    EXPECT_EQ(i4extend(i4), b);
    EXPECT_EQ(i4extend(i4), a);
    EXPECT_EQ(i4extend(i4), b + 2);
    // Blocks that cannot be free are refused: the header, a tag header, an
    // unaligned number, past the end.
    for (int32_t bad : {0, 3, 4, 5, i4->header.eof}) {
        EXPECT_EQ(i4shrink(i4, bad), err4index_file) << bad;
        e4set(&vesk, 0);
    }
    EXPECT_EQ(d4close(d4), 0);

    // Chains that point at the header, a tag header, an unaligned block, past
    // the end, or loop, are dropped at open: blocks come from the end.
    struct Chain {
        const char *what;
        int32_t head;
        int32_t link;  // written at the head block (-1: none)
    };
    q5mdx::File base = sound();
    // Two blocks that lie inside the file and belong to no tag, so a chain through them is wrong
    // only because it loops.
    const int32_t spare = base.raw_block(std::string());
    const int32_t spare2 = base.raw_block(std::string());
    const Chain chains[] = {{"header", 1, -1},        {"tag header", 4, -1}, {"unaligned", spare + 1, -1},
                            {"past the end", 100, -1}, {"self loop", spare, spare},
                            {"two-block loop", spare, spare2}};
    for (const Chain &c : chains) {
        SCOPED_TRACE(c.what);
        q5mdx::File f = base;
        f.free_list = c.head;
        std::string mdx = f.finish();
        if (c.link >= 0) {
            // A free block holds the number of the next one at byte 4. For the two-block loop the
            // second block is pointed back at the head; a self loop needs just the one write.
            q5mdx::put32(mdx, static_cast<size_t>(c.head) * 512 + 4, static_cast<uint32_t>(c.link));
            if (c.link != c.head)
                q5mdx::put32(mdx, static_cast<size_t>(c.link) * 512 + 4, static_cast<uint32_t>(c.head));
        }
        write_whole_file("T.MDX", mdx);
        d4 = d4open(&vesk, "T.DBF");
        ASSERT_NE(d4, nullptr);
        i4 = static_cast<INDEX4 *>(l4first(&d4->indexes));
        const int32_t eof = i4->header.eof;
        // A chain that was kept would hand out its head here. Getting the old eof shows that the
        // list was dropped while the index still opened.
        EXPECT_EQ(i4extend(i4), eof);
        EXPECT_EQ(d4close(d4), 0);
    }
}

TEST_F(MdxTest, GrowingPastTwoGibibytesIsRefused)
{
    q5mdx::File f = sound();
    // Leaves room for exactly one more block of two chunks. The first extend ends right at the
    // limit; the second is refused and must leave eof as it was.
    f.eof = I4CHUNK_LIMIT - 2;
    write_whole_file("T.MDX", f.finish());
    DATA4 *d4 = d4open(&vesk, "T.DBF");
    ASSERT_NE(d4, nullptr);
    INDEX4 *i4 = static_cast<INDEX4 *>(l4first(&d4->indexes));
    EXPECT_EQ(i4extend(i4), I4CHUNK_LIMIT - 2);
    EXPECT_EQ(i4extend(i4), err4write);
    EXPECT_EQ(i4->header.eof, I4CHUNK_LIMIT);
    e4set(&vesk, 0);
    i4->changed = 0;  // leave the file as it was
    EXPECT_EQ(d4close(d4), 0);
}

TEST_F(MdxTest, ReadFailuresDuringOpenLeaveNothingOpen)
{
    write_whole_file("T.MDX", sound().finish());
    // Count the reads a sound open makes, then fail each one in turn.
    f4seam_reset();
    DATA4 *d4 = d4open(&vesk, "T.DBF");
    ASSERT_NE(d4, nullptr);
    // Read before the close, so that only the reads of the open are counted. Each later round
    // resets the seam and fails read n, which covers every point where the open can break off.
    const int32_t reads = f4seam_count(F4OP_READ);
    EXPECT_EQ(d4close(d4), 0);
    for (int32_t n = 1; n <= reads; n++) {
        SCOPED_TRACE(n);
        f4seam_reset();
        f4seam_fail(F4OP_READ, n, EIO);
        d4 = d4open(&vesk, "T.DBF");
        EXPECT_EQ(d4, nullptr);
        EXPECT_LT(vesk.error_code, 0);
        EXPECT_EQ(vesk.data_list.n_link, 0);
        e4set(&vesk, 0);
    }
    f4seam_reset();
}

TEST_F(MdxTest, TheHeaderIsWrittenAtCloseEvenWhenTheTableUpdateFails)
{
    write_whole_file("T.MDX", sound().finish());
    DATA4 *d4 = d4open(&vesk, "T.DBF");
    ASSERT_NE(d4, nullptr);
    INDEX4 *i4 = static_cast<INDEX4 *>(l4first(&d4->indexes));
    const int32_t eof = i4->header.eof;
    EXPECT_EQ(i4extend(i4), eof);
    // A pending record whose write fails.
    ASSERT_EQ(d4go(d4, 1), 0);
    // The change is marked pending by hand, so closing the index has a record to write first. The
    // first write fails and later ones succeed, so i4close returns an error while the new eof must
    // still reach the header.
    f4assign(d4field(d4, "BORN"), "20250101");
    d4->record_changed = 1;
    f4seam_reset();
    f4seam_fail(F4OP_WRITE, 1, ENOSPC);
    EXPECT_LT(i4close(i4), 0);
    f4seam_reset();
    e4set(&vesk, 0);
    // Drops the pending change so that d4close does not try to write the record again.
    d4->record_changed = 0;
    EXPECT_EQ(static_cast<int32_t>(q5mdx::get32(read_whole_file("T.MDX"), 32)), eof + 2);
    EXPECT_EQ(d4close(d4), 0);
}

}  // namespace
