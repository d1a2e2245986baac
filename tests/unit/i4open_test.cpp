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

fs::path xbase64_dir()
{
    return fs::path(__FILE__).parent_path().parent_path() / "interop" / "fixtures" / "xbase64";
}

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
            const size_t at = line.find(" type=");
            t.type = line[at + 6];
            tags.push_back(t);
        } else if (line.rfind("  ", 0) == 0 && !tags.empty() && line.find('\t') != std::string::npos) {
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
    const double v = std::stod(text);
    if (std::fabs(v) < 0.1 && v != 0.0)
        return false;
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9')
            digits += c;
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    while (!digits.empty() && digits.front() == '0')
        digits.erase(digits.begin());
    return digits.size() > 1;
}

struct IndexTest : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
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

TEST_P(Xbase64Fixture, EveryTagReadsInOrderWithItsKeysAndRecords)
{
    const std::string base = GetParam();
    for (const char *ext : {".DBF", ".MDX", ".DBT"}) {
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
        for (;; i++) {
            ASSERT_LT(i, want.rows.size()) << want.name;
            const auto &[text, rec] = want.rows[i];
            ASSERT_EQ(t4recno(t4), rec) << want.name << " row " << i;
            const char *key = t4key(t4);
            ASSERT_NE(key, nullptr);
            if (want.type == 'C') {
                std::string k(key, static_cast<size_t>(t4->header.key_len));
                while (!k.empty() && k.back() == ' ')
                    k.pop_back();
                EXPECT_EQ(k, text) << want.name << " row " << i;
            } else if (want.type == 'D') {
                const double d = u4le_double_get(key);
                if (text.rfind("jd:", 0) == 0) {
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
        for (size_t j = want.rows.size(); j-- > 0;) {
            ASSERT_EQ(t4recno(t4), want.rows[j].second) << want.name << " row " << j;
            if (j > 0)
                ASSERT_EQ(t4skip(t4, -1), -1);
        }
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
    for (const auto &[text, rec] : dump[0].rows) {
        const std::string key = q5mdx::key_c(text, 20);
        ASSERT_EQ(t4seek(t4, key.data(), 20), 0) << text;
        ASSERT_EQ(t4recno(t4), rec);
        ASSERT_EQ(t4go(t4, key.data(), rec), 0);
    }
    const std::string none = q5mdx::key_c("N00042314", 20);
    EXPECT_EQ(t4seek(t4, none.data(), 20), ret4after);
    EXPECT_EQ(t4recno(t4), dump[0].rows[1].second);
    EXPECT_EQ(d4close(d4), 0);
}

}  // namespace
