// Indexes another writer made (the xbase64 fixtures): keys that hold a value
// in other bytes than the engine writes compare as that value, the check
// calls such untouched files up to date, and changing, appending and
// deleting records keeps every tag at one entry a record, also when an
// entry is not where its record's key says.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "d4all.h"
#include "i4int.h"
#include "q5capture.h"
#include "q5test.h"
#include "u4le.h"

namespace fs = std::filesystem;

namespace {

// The blank date key the xbase64 writer uses: 000000f3ffff1342.
const unsigned char k_peer_blank[8] = {0x00, 0x00, 0x00, 0xf3, 0xff, 0xff, 0x13, 0x42};

// Copies the fixture's table, index and memo files (those there are) into
// the current directory, writable.
void copy_xbase64(const std::string &base)
{
    const fs::path from = fs::path(__FILE__).parent_path().parent_path() / "interop" / "fixtures" / "xbase64";
    for (const char *ext : {".DBF", ".MDX", ".DBT"}) {
        const fs::path file = from / (base + ext);
        if (!fs::exists(file))
            continue;
        const fs::path to = fs::current_path() / (base + ext);
        fs::copy_file(file, to, fs::copy_options::overwrite_existing);
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    }
}

struct ForeignKeys : ::testing::TestWithParam<const char *> {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;
    DATA4 *d4 = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
        copy_xbase64(GetParam());
        d4 = d4open(&vesk, (std::string(GetParam()) + ".DBF").c_str());
        ASSERT_NE(d4, nullptr);
        ASSERT_EQ(d4->indexes.n_link, 1);
    }
    void TearDown() override
    {
        if (d4 != nullptr) {
            EXPECT_EQ(d4close(d4), 0);
        }
        e4set(&vesk, 0);
        d4init_undo(&vesk);
    }
    TAG4 *tag(const char *name) { return i4tag(static_cast<INDEX4 *>(l4first(&d4->indexes)), name); }

    // The records whose BORN is blank.
    std::vector<int32_t> blank_born()
    {
        std::vector<int32_t> out;
        FIELD4 *born = d4field(d4, "BORN");
        for (int32_t r = 1; r <= d4reccount(d4); r++) {
            EXPECT_EQ(d4go(d4, r), 0);
            if (std::string(f4ptr(born), 8) == "        ")
                out.push_back(r);
        }
        return out;
    }
    void assign(int32_t rec, const char *field, const char *value)
    {
        ASSERT_EQ(d4go(d4, rec), 0);
        f4assign(d4field(d4, field), value);
        ASSERT_EQ(d4flush(d4), 0) << field << " of record " << rec;
    }
    // Every tag holds each record once; the check passes without a report.
    void expect_sound()
    {
        const int32_t n = d4reccount(d4);
        for (TAG4 *t4 = d4tag_next(d4, nullptr); t4 != nullptr; t4 = d4tag_next(d4, t4)) {
            std::vector<int> seen(static_cast<size_t>(n) + 1, 0);
            ASSERT_EQ(t4top(t4), 0);
            while (!t4eof(t4)) {
                const int32_t r = t4recno(t4);
                ASSERT_TRUE(r >= 1 && r <= n) << t4alias(t4);
                seen[static_cast<size_t>(r)]++;
                if (t4skip(t4, 1) != 1)
                    break;
            }
            for (int32_t r = 1; r <= n; r++)
                EXPECT_EQ(seen[static_cast<size_t>(r)], 1) << t4alias(t4) << " record " << r;
        }
        EXPECT_EQ(d4check(d4), 0);
        EXPECT_EQ(capture.count(), 0u) << (capture.count() ? capture.last().text : "");
    }
};

TEST(ForeignKeyCompare, AnotherWritersBlankDateIsTheBlankDate)
{
    const double peer = u4le_double_get(k_peer_blank);
    struct Case {
        double a, b;
        int want;
    };
    const Case cases[] = {
        {peer, I4BLANK_DATE_FIELD, 0},
        {DATE4DAY_MAX + 1.0, I4BLANK_DATE_FIELD, 0},
        {1.0E200, I4BLANK_DATE_FIELD, 0},
        {static_cast<double>(DATE4DAY_MAX), I4BLANK_DATE_FIELD, -1},
        {static_cast<double>(DATE4DAY_MAX), peer, -1},
        {peer, I4BLANK_DATE_CALC, -1},
        {peer, 2451545.0, 1},
    };
    for (const Case &c : cases) {
        unsigned char a[8], b[8];
        u4le_double_put(a, c.a);
        u4le_double_put(b, c.b);
        const int asc = t4cmp_doub(a, b, 8), desc = t4desc_cmp_doub(a, b, 8);
        EXPECT_EQ((asc > 0) - (asc < 0), c.want) << c.a << " vs " << c.b;
        EXPECT_EQ((desc > 0) - (desc < 0), -c.want) << c.a << " vs " << c.b;
    }
}

TEST_P(ForeignKeys, UntouchedFilesPassTheCheck)
{
    // The fixture keys its blank date in its own bytes.
    if (GetParam() != std::string("BIG03")) {
        const std::vector<int32_t> blanks = blank_born();
        ASSERT_EQ(blanks.size(), 1u);
        TAG4 *born = tag("BORN");
        ASSERT_NE(born, nullptr);
        ASSERT_EQ(t4bottom(born), 0);
        EXPECT_EQ(t4recno(born), blanks[0]);
        EXPECT_EQ(std::string(t4key(born), 8), std::string(reinterpret_cast<const char *>(k_peer_blank), 8));
    }
    expect_sound();
}

// A blank date changed to a date: the old key the engine computes (its own
// blank) finds the writer's entry and removes it.
TEST_P(ForeignKeys, ChangedBlankDatesLeaveNoStaleKey)
{
    for (int32_t r : blank_born())
        assign(r, "BORN", "20010203");
    expect_sound();
}

TEST_P(ForeignKeys, ChangesAppendsAndDeletionsKeepOneEntryARecord)
{
    const int32_t n = d4reccount(d4);
    for (int32_t r : blank_born())
        assign(r, "BORN", "19991231");
    // Dates made blank, zeros and names changed, on some records.
    for (int32_t r = 1; r <= n; r += n > 100 ? 97 : 3) {
        assign(r, "BORN", "");
        assign(r, "AMOUNT", "0.00");
        assign(r, "NAME", ("Changed" + std::to_string(r)).c_str());
    }
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(d4append_start(d4, 0), 0);
        d4blank(d4);
        f4assign(d4field(d4, "NAME"), ("Appended" + std::to_string(i)).c_str());
        if (i == 1)
            f4assign(d4field(d4, "BORN"), "20200229");
        ASSERT_EQ(d4append(d4), 0);
    }
    ASSERT_EQ(d4go(d4, 2), 0);
    d4delete(d4);
    ASSERT_EQ(d4flush(d4), 0);
    expect_sound();
    // And once more after reopening.
    ASSERT_EQ(d4close(d4), 0);
    d4 = d4open(&vesk, (std::string(GetParam()) + ".DBF").c_str());
    ASSERT_NE(d4, nullptr);
    expect_sound();
}

// The table's record changed behind the index (another tool that does not
// keep the index): the key computed from the stored record leads nowhere,
// and the record's entry is found by its number instead of staying behind.
TEST_P(ForeignKeys, AnEntryNotWhereItsKeySaysIsRemovedByItsRecordNumber)
{
    ASSERT_EQ(d4close(d4), 0);
    d4 = nullptr;
    const std::string dbf_name = std::string(GetParam()) + ".DBF";
    std::string dbf = read_whole_file(dbf_name);
    const uint16_t header_len = u4le16_get(dbf.data() + 8);
    // Record 1's NAME (the first field, after the deletion mark).
    dbf.replace(header_len + 1, 6, "ZZZZZZ");
    write_whole_file(dbf_name, dbf);
    d4 = d4open(&vesk, dbf_name.c_str());
    ASSERT_NE(d4, nullptr);
    assign(1, "NAME", "Renamed");
    expect_sound();
}

INSTANTIATE_TEST_SUITE_P(Xbase64, ForeignKeys, ::testing::Values("PEOPLE03", "PEOPLE4M", "PEOPLE83", "BIG03"));

}  // namespace
