// Index files Free Pascal's TDbf wrote (tests/interop/fixtures/tdbf, made by
// tests/interop/tools/write_mdx.pas with 60 records; tdbfbyte with language
// id 3): the zero block TDbf leaves after each tag header is no lost block,
// every tag walks, and an index whose header records a collation other than
// the engine's is read but not maintained until d4reindex rebuilds it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "d4all.h"
#include "i4int.h"
#include "q5capture.h"
#include "q5test.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t fixture_records = 60;
const char *const fixture_tags[] = {"UNAME", "AMTD", "QTY", "UCODE"};

fs::path tdbf_dir()
{
    return fs::path(__FILE__).parent_path().parent_path() / "interop" / "fixtures" / "tdbf";
}

void copy_fixture(const std::string &base)
{
    for (const char *ext : {".dbf", ".dbt", ".mdx"}) {
        const std::string name = base + ext;
        fs::copy_file(tdbf_dir() / name, fs::current_path() / name, fs::copy_options::overwrite_existing);
        fs::permissions(fs::current_path() / name, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::add);
    }
}

unsigned char language_byte(const std::string &mdx)
{
    return static_cast<unsigned char>(read_whole_file(mdx).at(I4LANGUAGE_OFFSET));
}

struct ForeignTest : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;
    DATA4 *d4 = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
    }
    void TearDown() override
    {
        e4set(&vesk, 0);
        if (d4 != nullptr) {
            d4changed(d4, 0);
            d4close(d4);
        }
        e4set(&vesk, 0);
        d4init_undo(&vesk);
    }
    void open(const std::string &base)
    {
        d4 = d4open(&vesk, (base + ".dbf").c_str());
        ASSERT_NE(d4, nullptr);
        ASSERT_NE(d4index(d4, base.c_str()), nullptr) << "production index not opened";
    }
    // d4check fails with `code` and a message holding `text`.
    void expect_finding(int16_t code, const std::string &text)
    {
        capture.messages().clear();
        EXPECT_NE(d4check(d4), 0);
        EXPECT_EQ(vesk.error_code, code);
        ASSERT_GE(capture.count(), 1u);
        EXPECT_NE(capture.last().text.find(text), std::string::npos) << capture.last().text;
        e4set(&vesk, 0);
    }
    // Every tag holds one entry for each record.
    void expect_every_tag_walks()
    {
        for (const char *name : fixture_tags) {
            SCOPED_TRACE(name);
            TAG4 *t = d4tag(d4, name);
            ASSERT_NE(t, nullptr);
            d4tag_select(d4, t);
            std::set<int32_t> seen;
            for (int16_t rc = d4top(d4); rc == 0 && !d4eof(d4); rc = d4skip(d4, 1))
                seen.insert(d4recno(d4));
            EXPECT_EQ(vesk.error_code, 0);
            EXPECT_EQ(seen.size(), static_cast<size_t>(fixture_records));
            EXPECT_EQ(*seen.begin(), 1);
            EXPECT_EQ(*seen.rbegin(), fixture_records);
        }
        d4tag_select(d4, nullptr);
    }
    // A change to the character key of record `rec` is refused, naming the
    // index and the tag; the record and the tags stay as they were.
    void expect_write_refused(const std::string &base, int32_t rec)
    {
        ASSERT_EQ(d4go(d4, rec), 0);
        const std::string before = f4str(d4field(d4, "NAME"));
        f4assign(d4field(d4, "NAME"), "Changed");
        capture.messages().clear();
        EXPECT_EQ(d4write(d4, rec), err4index_file);
        ASSERT_GE(capture.count(), 1u);
        const std::string &text = capture.last().text;
        EXPECT_NE(text.find("another collation"), std::string::npos) << text;
        EXPECT_NE(text.find(base + ".mdx"), std::string::npos) << text;
        EXPECT_NE(text.find("UNAME"), std::string::npos) << text;
        e4set(&vesk, 0);
        d4changed(d4, 0);
        ASSERT_EQ(d4go(d4, rec), 0);
        EXPECT_EQ(f4str(d4field(d4, "NAME")), before);
    }
};

// ------------------------------------------------------------ layout --

class TdbfFixture : public ForeignTest, public ::testing::WithParamInterface<const char *> {};

// The block accounting passes, and so does every tag but AMTD: TDbf keys a
// numeric field with decimals from a double cut to 16 digits (the field's
// -78.54000092 is keyed -78.54000091999999), which the check rightly calls
// out of date. A rebuild gives keys that pass (AnIndexInAnotherCollation...).
TEST_P(TdbfFixture, ChecksCleanApartFromTdbfsNumericKeysAndEveryTagWalks)
{
    copy_fixture(GetParam());
    open(GetParam());
    // d4check checks the blocks first, then the tags in order: UNAME passes,
    // AMTD is the first finding.
    expect_finding(err4result, "Tag is out of date:");
    EXPECT_NE(capture.last().text.find("AMTD"), std::string::npos) << capture.last().text;
    for (const char *name : {"UNAME", "QTY", "UCODE"}) {
        SCOPED_TRACE(name);
        capture.messages().clear();
        EXPECT_EQ(t4check(d4tag(d4, name)), 0);
        EXPECT_EQ(capture.count(), 0u);
        e4set(&vesk, 0);
    }
    expect_every_tag_walks();
    // Reading works: a seek in a character and in a numeric tag.
    d4tag_select(d4, d4tag(d4, "UCODE"));
    EXPECT_EQ(d4seek(d4, "C17"), 0);
    EXPECT_EQ(d4recno(d4), 17);
    d4tag_select(d4, d4tag(d4, "QTY"));
    EXPECT_EQ(d4seek_double(d4, 17 * 7 - 3500), 0);
    EXPECT_EQ(d4recno(d4), 17);
}

INSTANTIATE_TEST_SUITE_P(Tdbf, TdbfFixture, ::testing::Values("tdbf", "tdbfbyte"));

TEST_F(ForeignTest, OnlyAZeroBlockDirectlyAfterATagHeaderIsAccepted)
{
    copy_fixture("tdbf");
    // The block after the first tag header (chunk 4, two-chunk blocks).
    const std::string mdx = read_whole_file("tdbf.mdx");
    ASSERT_EQ(mdx.substr(6 * 512, 1024), std::string(1024, '\0'));

    // One byte set in it: a lost block.
    std::string patched = mdx;
    patched[6 * 512 + 700] = 1;
    write_whole_file("tdbf.mdx", patched);
    open("tdbf");
    expect_finding(err4result, "Lost Block in Index File");
    ASSERT_EQ(d4close(d4), 0);
    d4 = nullptr;

    // A zero block elsewhere (after the file's last block): lost as well.
    write_whole_file("tdbf.mdx", mdx + std::string(1024, '\0'));
    open("tdbf");
    expect_finding(err4result, "Lost Block in Index File");
}

// --------------------------------------------------------- collation --

TEST_F(ForeignTest, AnIndexInAnotherCollationIsRefusedUntilRebuilt)
{
    copy_fixture("tdbfbyte");
    ASSERT_EQ(language_byte("tdbfbyte.mdx"), 0x03);
    open("tdbfbyte");

    expect_write_refused("tdbfbyte", 5);
    // An append is refused before the record is written.
    ASSERT_EQ(d4append_start(d4, 0), 0);
    f4assign(d4field(d4, "NAME"), "New");
    f4assign(d4field(d4, "CODE"), "NEW");
    EXPECT_EQ(d4append(d4), err4index_file);
    e4set(&vesk, 0);
    EXPECT_EQ(d4reccount(d4), fixture_records);

    // A change that leaves every character key alone is made; the header
    // keeps its language byte.
    ASSERT_EQ(d4go(d4, 9), 0);
    f4assign_long(d4field(d4, "QTY"), 123456);
    ASSERT_EQ(d4write(d4, 9), 0);
    ASSERT_EQ(d4flush(d4), 0);
    EXPECT_EQ(language_byte("tdbfbyte.mdx"), 0x03);
    EXPECT_EQ(t4check(d4tag(d4, "QTY")), 0);
    EXPECT_EQ(t4check(d4tag(d4, "UNAME")), 0);
    expect_write_refused("tdbfbyte", 9);

    // Rebuilt in the engine's order, the index is maintained again, and
    // stays so after reopening.
    ASSERT_EQ(d4reindex(d4), 0);
    ASSERT_EQ(d4flush(d4), 0);
    EXPECT_EQ(language_byte("tdbfbyte.mdx"), 0x00);
    EXPECT_EQ(d4check(d4), 0);
    ASSERT_EQ(d4go(d4, 5), 0);
    f4assign(d4field(d4, "NAME"), "Changed");
    EXPECT_EQ(d4write(d4, 5), 0);
    ASSERT_EQ(d4append_start(d4, 0), 0);
    f4assign(d4field(d4, "NAME"), "New");
    f4assign(d4field(d4, "CODE"), "NEW");
    EXPECT_EQ(d4append(d4), 0);
    ASSERT_EQ(d4close(d4), 0);
    d4 = nullptr;
    open("tdbfbyte");
    EXPECT_EQ(d4check(d4), 0);
    ASSERT_EQ(d4go(d4, 6), 0);
    f4assign(d4field(d4, "NAME"), "Again");
    EXPECT_EQ(d4write(d4, 6), 0);
    EXPECT_EQ(d4check(d4), 0);
}

// The language byte decides: drivers known to order character keys another
// way are refused, none (0) and drivers of unknown order are maintained.
TEST_F(ForeignTest, TheLanguageByteDecides)
{
    struct Case {
        unsigned char language;
        bool refused;
    };
    const Case cases[] = {{0x00, false}, {0x1B, false}, {0x03, true}, {0x57, true}, {0x58, true}, {0x59, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.language));
        copy_fixture("tdbf");
        std::string mdx = read_whole_file("tdbf.mdx");
        mdx[I4LANGUAGE_OFFSET] = static_cast<char>(c.language);
        write_whole_file("tdbf.mdx", mdx);
        open("tdbf");
        if (c.refused) {
            expect_write_refused("tdbf", 3);
        } else {
            ASSERT_EQ(d4go(d4, 3), 0);
            f4assign(d4field(d4, "NAME"), "Changed");
            EXPECT_EQ(d4write(d4, 3), 0);
            EXPECT_EQ(t4check(d4tag(d4, "UNAME")), 0);
        }
        ASSERT_EQ(d4close(d4), 0);
        d4 = nullptr;
    }
}

}  // namespace
