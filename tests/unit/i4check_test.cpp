// The index check against sound indexes and crafted faults (keys out of
// date, out of order, missing, extra or repeated, entries of records a
// filter leaves out, wrong separators, a stale key over an empty table, a
// free chain that loops or leaves the file, lost blocks), and the dump.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "d4all.h"
#include "i4int.h"
#include "q5capture.h"
#include "q5test.h"
#include "u4le.h"

namespace {

constexpr int name_len = 100;  // 9 keys to a 1024-byte block
const FIELD4INFO fields[] = {{"NAME", 'C', name_len, 0}, {"NUM", 'N', 6, 0}, {nullptr, 0, 0, 0}};
const TAG4INFO tags[] = {{"NAME", "NAME", nullptr, 0, 0},
                         {"NUM", "NUM", nullptr, 0, 1},
                         {"BIG", "NAME", "NUM > 2", 0, 0},
                         {nullptr, nullptr, nullptr, 0, 0}};

std::string pad(const std::string &s) { return s + std::string(name_len - s.size(), ' '); }

uint32_t le32(const std::string &s, size_t at)
{
    return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8 |
           static_cast<unsigned char>(s[at + 2]) << 16 | uint32_t(static_cast<unsigned char>(s[at + 3])) << 24;
}

// Writes bytes into a file in place (the engine may have it open).
void patch(const std::string &name, size_t at, const std::string &bytes)
{
    const int fd = open(name.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size()));
    close(fd);
}
std::string le32_bytes(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
        s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

struct CheckTest : ::testing::Test {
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
        d4init_undo(&vesk);
    }
    void make(int n)
    {
        d4 = d4create(&vesk, "T", fields, nullptr);
        ASSERT_NE(d4, nullptr);
        ASSERT_NE(i4create(d4, nullptr, tags), nullptr);
        for (int i = 1; i <= n; i++) {
            d4append_start(d4, 0);
            f4assign(d4field(d4, "NAME"), ("K" + std::to_string(i)).c_str());
            f4assign_long(d4field(d4, "NUM"), i);
            ASSERT_EQ(d4append(d4), 0);
        }
        ASSERT_EQ(d4flush(d4), 0);
    }
    void reopen()
    {
        ASSERT_EQ(d4close(d4), 0);
        d4 = d4open(&vesk, "T");
        ASSERT_NE(d4, nullptr);
    }
    TAG4 *tag(const char *name = "NAME") { return d4tag(d4, name); }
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
};

TEST_F(CheckTest, ASoundIndexPasses)
{
    make(200);
    capture.messages().clear();
    EXPECT_EQ(d4check(d4), 0);
    reopen();
    EXPECT_EQ(d4check(d4), 0);
    EXPECT_EQ(capture.count(), 0u);
    EXPECT_EQ(d4check(nullptr), -1);
    EXPECT_EQ(i4check(nullptr), -1);
    EXPECT_EQ(t4check(nullptr), -1);
}

TEST_F(CheckTest, AKeyChangedBehindTheIndexIsOutOfDate)
{
    make(20);
    ASSERT_EQ(d4go(d4, 7), 0);
    f4assign(d4field(d4, "NAME"), "CHANGED");
    ASSERT_EQ(d4write_data(d4, 7), 0);
    expect_finding(err4result, "Tag is out of date:");
    EXPECT_NE(capture.last().text.find("NAME"), std::string::npos);
}

TEST_F(CheckTest, KeysOutOfOrderInALeaf)
{
    make(5);
    // Entries 0 and 1 of the root leaf swapped, record numbers with them.
    const std::string mdx = read_whole_file("T.MDX");
    const size_t root = static_cast<size_t>(le32(mdx, static_cast<size_t>(tag()->header_offset))) * 512;
    const std::string e0 = mdx.substr(root + 8, 104), e1 = mdx.substr(root + 8 + 104, 104);
    ASSERT_EQ(d4close(d4), 0);
    patch("T.MDX", root + 8, e1 + e0);
    d4 = d4open(&vesk, "T");
    ASSERT_NE(d4, nullptr);
    expect_finding(err4result, "The tag is out of order:");
}

TEST_F(CheckTest, MissingExtraAndRepeatedEntries)
{
    make(30);
    TAG4 *t = tag();
    ASSERT_EQ(t4remove(t, pad("K12").c_str(), 12), 0);
    expect_finding(err4info, "Record is missing.");
    ASSERT_EQ(t4add(t, pad("K12").c_str(), 12), 0);
    ASSERT_EQ(d4check(d4), 0);

    ASSERT_EQ(t4add(t, pad("K13").c_str(), 13), 0);
    expect_finding(err4info, "Repeated Record Number in tag:");
    ASSERT_EQ(t4remove(t, pad("K13").c_str(), 13), 0);
    ASSERT_EQ(d4check(d4), 0);

    // A record number beyond the table is named as such, not as a failed read.
    ASSERT_EQ(t4add(t, pad("K99").c_str(), 31), 0);
    expect_finding(err4info, "Incorrect Record Number in tag:");
}

TEST_F(CheckTest, FilteredTagsHoldExactlyTheRecordsThatPass)
{
    make(10);
    EXPECT_EQ(d4check(d4), 0);
    TAG4 *t = tag("BIG");
    ASSERT_EQ(t4add(t, pad("K1").c_str(), 1), 0);  // NUM 1 does not pass
    expect_finding(err4info, "Record should not be in the tag:");
    ASSERT_EQ(t4remove(t, pad("K1").c_str(), 1), 0);
    ASSERT_EQ(t4remove(t, pad("K5").c_str(), 5), 0);  // NUM 5 passes
    expect_finding(err4info, "Record is missing.");
}

TEST_F(CheckTest, AUniqueTagMayLeaveDuplicatesOut)
{
    const TAG4INFO unique[] = {{"U", "NUM", nullptr, ret4unique_continue, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    d4 = d4create(&vesk, "T", fields, nullptr);
    ASSERT_NE(d4, nullptr);
    ASSERT_NE(i4create(d4, nullptr, unique), nullptr);
    for (int i = 1; i <= 6; i++) {
        d4append_start(d4, 0);
        f4assign_long(d4field(d4, "NUM"), i % 3);
        ASSERT_EQ(d4append(d4), 0);
    }
    EXPECT_EQ(d4check(d4), 0);
    // The holder of a key moves away: its duplicate stays without an entry.
    ASSERT_EQ(d4go(d4, 1), 0);
    f4assign_long(d4field(d4, "NUM"), 9);
    ASSERT_EQ(d4go(d4, 2), 0);
    EXPECT_EQ(d4check(d4), 0);
    EXPECT_EQ(capture.count(), 0u);
}

TEST_F(CheckTest, AStaleKeyOverAnEmptyTableIsFound)
{
    make(0);
    EXPECT_EQ(d4check(d4), 0);
    ASSERT_EQ(t4add(tag(), pad("GHOST").c_str(), 1), 0);
    expect_finding(err4info, "Database is empty.");
}

TEST_F(CheckTest, ASeparatorThatIsNotTheChildsHighestKey)
{
    make(10);  // the name tag: a root over two leaves
    const std::string mdx = read_whole_file("T.MDX");
    const size_t root = static_cast<size_t>(le32(mdx, static_cast<size_t>(tag()->header_offset))) * 512;
    ASSERT_EQ(u4le16_get(reinterpret_cast<const unsigned char *>(mdx.data()) + root), 1u);
    ASSERT_EQ(mdx.substr(root + 12, name_len), pad("K5"));  // K1 K10 K2 .. K5 | K6 .. K9
    ASSERT_EQ(d4close(d4), 0);
    patch("T.MDX", root + 12, pad("K55"));  // still in order, but not the left leaf's highest key
    d4 = d4open(&vesk, "T");
    ASSERT_NE(d4, nullptr);
    // Reading the leaf against its parent finds it out of date ...
    capture.messages().clear();
    EXPECT_NE(d4check(d4), 0);
    EXPECT_EQ(vesk.error_code, err4index_file);
    e4set(&vesk, 0);
    // ... and without that comparison the branch pass finds it.
    vesk.do_index_verify = 0;
    t4free_all(tag());
    expect_finding(err4info, "Tag is corrupted");
}

TEST_F(CheckTest, FreeChainFaultsAndLostBlocks)
{
    make(20);
    // Records leaving the filtered tag free its emptied blocks.
    for (int32_t r = 3; r <= 14; r++) {
        ASSERT_EQ(d4go(d4, r), 0);
        f4assign_long(d4field(d4, "NUM"), 0);
    }
    ASSERT_EQ(d4flush(d4), 0);
    TAG4 *t = tag("BIG");
    INDEX4 *i4 = t->index;
    const int32_t head = i4->header.free_list;
    ASSERT_NE(head, 0);
    const size_t link = static_cast<size_t>(head) * 512 + 4;
    const uint32_t next = le32(read_whole_file("T.MDX"), link);
    EXPECT_EQ(d4check(d4), 0);

    // A chain that loops back.
    patch("T.MDX", link, le32_bytes(static_cast<uint32_t>(head)));
    expect_finding(err4index_file, "Corrupted Free Block Chain in Index File");
    // Links outside the file's blocks: below the first block, not on a block
    // boundary, past the end. Each is the chain's fault, not a flag's.
    for (uint32_t bad : {2u, static_cast<uint32_t>(head + 1), static_cast<uint32_t>(i4->header.eof + 100)}) {
        SCOPED_TRACE(bad);
        patch("T.MDX", link, le32_bytes(bad));
        expect_finding(err4index_file, "Corrupted Free Block Chain in Index File");
    }
    patch("T.MDX", link, le32_bytes(next));
    EXPECT_EQ(d4check(d4), 0);

    // A chain that forgets its blocks leaves them lost.
    i4->header.free_list = 0;
    i4->changed = 1;
    expect_finding(err4result, "Lost Block in Index File");
}

TEST_F(CheckTest, TheDumpListsBranchesOrEveryBlock)
{
    make(10);
    TAG4 *t = tag();
    const std::string out = dir / "dump.txt";
    for (int16_t all : {int16_t(0), int16_t(1)}) {
        const int fd = open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(t4dump(t, fd, all), 0);
        close(fd);
        const std::string text = read_whole_file(out);
        EXPECT_EQ(text.substr(0, 4), "\r\n\r\n");
        EXPECT_NE(text.find("Branch B4BLOCK #: "), std::string::npos);
        EXPECT_NE(text.find("   Level 0\r\n\r\nFILE4 B4BLOCK      Key\r\n"), std::string::npos);
        const size_t leaves = [&] {
            size_t n = 0;
            for (size_t at = text.find("Leaf B4BLOCK #: "); at != std::string::npos; at = text.find("Leaf B4BLOCK #: ", at + 1))
                n++;
            return n;
        }();
        if (all) {
            EXPECT_EQ(leaves, 2u);
            EXPECT_NE(text.find("   Level 1\r\n\r\nRecord Number   Key\r\n"), std::string::npos);
            EXPECT_NE(text.find("\r\n         7      K7" + std::string(43, ' ')), std::string::npos);
        } else {
            EXPECT_EQ(leaves, 0u);
            EXPECT_NE(text.find("      K5"), std::string::npos);  // the separator
        }
        EXPECT_EQ(t4block(t), nullptr);  // no position afterwards
    }
    EXPECT_EQ(t4dump(t, 0, 1), -1);  // never descriptor 0
    e4set(&vesk, 0);
    EXPECT_EQ(t4dump(nullptr, 1, 1), -1);
}

}  // namespace
