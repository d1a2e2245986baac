// Removing keys: the only key of a tag, a block's highest key (separators
// above follow), blocks emptied and freed (the free chain intact on disk,
// across close and reopen, and reused by later additions), roots collapsing
// onto their single child, entries that are not there, record writes that
// move keys, the append whose record cannot be written, and writes failing
// during a removal.
#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "d4all.h"
#include "d4dataint.h"
#include "f4platform.h"
#include "i4int.h"
#include "q5capture.h"
#include "q5mdxread.h"
#include "q5test.h"
#include "u4le.h"

namespace {


constexpr int name_len = 100;  // 9 keys to a 1024-byte block
const FIELD4INFO fields[] = {{"NAME", 'C', name_len, 0}, {"NUM", 'N', 6, 0}, {nullptr, 0, 0, 0}};
const TAG4INFO name_tag[] = {{"NAME", "NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};

std::string pad(const std::string &s) { return s + std::string(name_len - s.size(), ' '); }

struct RemoveTest : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;
    DATA4 *d4 = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
        f4seam_reset();
    }
    void TearDown() override
    {
        f4seam_reset();
        e4set(&vesk, 0);
        d4init_undo(&vesk);
    }
    void make(const TAG4INFO *tags = name_tag)
    {
        d4 = d4create(&vesk, "T", fields, nullptr);
        ASSERT_NE(d4, nullptr);
        ASSERT_NE(i4create(d4, nullptr, tags), nullptr);
    }
    void reopen()
    {
        ASSERT_EQ(d4close(d4), 0);
        d4 = d4open(&vesk, "T");
        ASSERT_NE(d4, nullptr);
    }
    TAG4 *tag(const char *name = "NAME") { return d4tag(d4, name); }
    int16_t append(const std::string &name, int num = 1)
    {
        d4append_start(d4, 0);
        f4assign(d4field(d4, "NAME"), name.c_str());
        f4assign_long(d4field(d4, "NUM"), num);
        return d4append(d4);
    }
    Entries walk(TAG4 *t)
    {
        Entries e;
        if (t4top(t) != 0 || t4eof(t))
            return e;
        do {
            e.push_back({std::string(t4key(t), static_cast<size_t>(t->header.key_len)), t4recno(t)});
        } while (t4skip(t, 1) == 1);
        return e;
    }
    int16_t remove(const std::string &name, int32_t rec) { return t4remove(tag(), pad(name).c_str(), rec); }
    // Keys K0..K9 in two leaves, K0..K4 and K5..K9: K5 comes last, so the
    // full root leaf splits into halves (a key after all others would leave
    // the left leaf full). key_rec(i) is Ki's record.
    void append_two_leaves()
    {
        for (int i : {0, 1, 2, 3, 4, 6, 7, 8, 9, 5})
            ASSERT_EQ(append("K" + std::to_string(i)), 0);
    }
    static int32_t key_rec(int i) { return i < 5 ? i + 1 : (i == 5 ? 10 : i); }
    std::string mdx() { return read_whole_file("T.MDX"); }
};

TEST_F(RemoveTest, TheOnlyKeyLeavesAnEmptyRootLeafAndAFilteredTagSaysSoAtOnce)
{
    const TAG4INFO tags[] = {{"POS", "NAME", "NUM > 0", 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    make(tags);
    ASSERT_EQ(append("ONLY"), 0);
    ASSERT_EQ(d4flush(d4), 0);
    TAG4 *t = tag("POS");
    const size_t has_keys = static_cast<size_t>(t->header_offset) + I4TAG_HAS_KEYS;
    ASSERT_EQ(mdx()[has_keys], 1);
    ASSERT_EQ(t4remove(t, pad("ONLY").c_str(), 1), 0);
    EXPECT_EQ(mdx()[has_keys], 0);  // written at once
    ASSERT_EQ(t4top(t), 0);
    EXPECT_EQ(u4le16_get(t4block(t)->image), 0u);
    EXPECT_EQ(t4eof(t), 1);
    ASSERT_EQ(d4flush(d4), 0);
    const DiskIndex disk = read_index("T.MDX", false);
    ASSERT_EQ(disk.error, "");
    EXPECT_EQ(disk.tags[0].depth, 1);
    EXPECT_TRUE(disk.tags[0].entries.empty());
    EXPECT_EQ(mdx()[has_keys], 0);
    // The record back in: the tag holds a key again.
    ASSERT_EQ(t4add_calc(t, 1), 0);
    ASSERT_EQ(d4flush(d4), 0);
    EXPECT_EQ(mdx()[has_keys], 1);
    EXPECT_EQ(d4check(d4), 0);
}

TEST_F(RemoveTest, EntriesThatAreNotThereChangeNothing)
{
    make();
    for (int i = 0; i < 30; i++)
        ASSERT_EQ(append("E" + std::to_string(i % 10)), 0);
    ASSERT_EQ(d4flush(d4), 0);
    const std::string before = mdx();
    const Entries entries = walk(tag());
    EXPECT_EQ(remove("E3", 5), ret4entry);  // the key, another record
    EXPECT_EQ(remove("NONE", 4), ret4entry);
    EXPECT_EQ(t4remove_calc(tag(), 31), ret4entry);
    ASSERT_EQ(d4flush(d4), 0);
    EXPECT_EQ(mdx(), before);
    EXPECT_EQ(walk(tag()), entries);
    EXPECT_EQ(t4remove(nullptr, "x", 1), -1);
    EXPECT_EQ(t4remove_current(nullptr), -1);
    EXPECT_EQ(t4remove_calc(nullptr, 1), -1);
    // Without a current entry there is nothing to remove.
    t4free_all(tag());
    EXPECT_EQ(t4remove_current(tag()), err4info);
    e4set(&vesk, 0);
}

TEST_F(RemoveTest, ABlocksHighestKeyMovesItsSeparator)
{
    make();
    append_two_leaves();
    ASSERT_EQ(remove("K4", key_rec(4)), 0);
    ASSERT_EQ(d4flush(d4), 0);
    const std::string f = mdx();
    const DiskIndex disk = Reader(f, false).read();
    ASSERT_EQ(disk.error, "");  // the separator is the left leaf's highest again
    const size_t root = static_cast<size_t>(disk.tags[0].root) * 512;
    EXPECT_EQ(f.substr(root + 12, name_len), pad("K3"));
}

TEST_F(RemoveTest, ARootLeftWithOneChildGivesWayToIt)
{
    make();
    append_two_leaves();
    ASSERT_EQ(d4flush(d4), 0);
    TAG4 *t = tag();
    const size_t header = static_cast<size_t>(t->header_offset);
    const std::string f = mdx();
    const uint32_t root = le(f, header, 4);
    const uint32_t left = le(f, root * 512 + 8, 4), right = le(f, root * 512 + 8 + 104, 4);
    const int32_t head = t->index->header.free_list;
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(remove("K" + std::to_string(i), key_rec(i)), 0);
    // The root pointer was written at once; the emptied leaf and the old
    // root head the free chain.
    EXPECT_EQ(le(mdx(), header, 4), right);
    EXPECT_EQ(t->index->header.free_list, static_cast<int32_t>(root));
    EXPECT_EQ(le(mdx(), root * 512 + 4, 4), left);
    EXPECT_EQ(le(mdx(), left * 512 + 4, 4), static_cast<uint32_t>(head));
    ASSERT_EQ(d4flush(d4), 0);
    const DiskIndex disk = read_index("T.MDX", false);
    ASSERT_EQ(disk.error, "");
    EXPECT_EQ(disk.tags[0].depth, 1);
    EXPECT_EQ(disk.tags[0].root, static_cast<int32_t>(right));
    EXPECT_EQ(disk.free_chain, (std::vector<int32_t>{static_cast<int32_t>(root), static_cast<int32_t>(left)}));
}

// Every key out in random order from a deep tree, read back from the file
// as it goes; then every freed block is on the chain, which survives close
// and reopen and feeds the next additions.
TEST_F(RemoveTest, RandomRemovalsFreeEveryBlockAndTheChainIsReused)
{
    const TAG4INFO tags[] = {{"NAME", "NAME", nullptr, 0, 0}, {"NUM", "NUM", nullptr, 0, 1}, {nullptr, nullptr, nullptr, 0, 0}};
    make(tags);
    std::mt19937 rng(17);
    Entries model;
    for (int32_t r = 1; r <= 800; r++) {
        const std::string name = "R" + std::to_string(rng() % 300);
        ASSERT_EQ(append(name, static_cast<int>(rng() % 1000)), 0);
        model.push_back({pad(name), r});
    }
    ASSERT_EQ(d4flush(d4), 0);
    DiskIndex disk = read_index("T.MDX", false);
    ASSERT_EQ(disk.error, "");
    const int32_t eof = disk.eof;
    ASSERT_GE(disk.tags[0].depth, 4);
    const Entries num_tag = disk.tags[1].entries;

    std::shuffle(model.begin(), model.end(), rng);
    size_t freed = 0;
    for (size_t i = 0; i < model.size(); i++) {
        ASSERT_EQ(t4remove(tag(), model[i].first.c_str(), model[i].second), 0) << i;
        if (i % 40 != 39 && i + 1 != model.size())
            continue;
        ASSERT_EQ(d4flush(d4), 0);
        disk = read_index("T.MDX", false);
        ASSERT_EQ(disk.error, "") << "after " << i + 1;
        EXPECT_EQ(disk.eof, eof);
        EXPECT_GE(disk.free_chain.size(), freed);
        freed = disk.free_chain.size();
        Entries left(model.begin() + static_cast<long>(i) + 1, model.end());
        std::set<std::pair<std::string, int32_t>> want(left.begin(), left.end());
        std::set<std::pair<std::string, int32_t>> have(disk.tags[0].entries.begin(), disk.tags[0].entries.end());
        ASSERT_EQ(have, want) << "after " << i + 1;
        EXPECT_EQ(disk.tags[1].entries, num_tag);
    }
    EXPECT_EQ(disk.tags[0].depth, 1);  // the root collapsed on the way
    EXPECT_TRUE(disk.tags[0].entries.empty());
    reopen();
    disk = read_index("T.MDX", false);
    ASSERT_EQ(disk.error, "");
    EXPECT_EQ(disk.free_chain.size(), freed);
    // Additions take the freed blocks before the file grows.
    for (int32_t r = 1; r <= 200; r++)
        ASSERT_EQ(t4add_calc(tag(), r), 0);
    ASSERT_EQ(d4flush(d4), 0);
    disk = read_index("T.MDX", false);
    ASSERT_EQ(disk.error, "");
    EXPECT_EQ(disk.eof, eof);
    EXPECT_LT(disk.free_chain.size(), freed);
    EXPECT_EQ(disk.tags[0].entries.size(), 200u);
}

TEST_F(RemoveTest, RecordWritesMoveKeysAndChecksPass)
{
    const TAG4INFO tags[] = {{"NAME", "NAME", nullptr, 0, 0},
                             {"NUM", "NUM", nullptr, 0, 1},
                             {"SOME", "NAME", "NUM < 500", 0, 0},
                             {nullptr, nullptr, nullptr, 0, 0}};
    make(tags);
    std::mt19937 rng(23);
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(append("W" + std::to_string(rng() % 100), static_cast<int>(rng() % 1000)), 0);
    for (int i = 0; i < 600; i++) {
        ASSERT_EQ(d4go(d4, static_cast<int32_t>(1 + rng() % 300)), 0);
        if (rng() % 2)
            f4assign(d4field(d4, "NAME"), ("W" + std::to_string(rng() % 100)).c_str());
        if (rng() % 2)
            f4assign_long(d4field(d4, "NUM"), static_cast<int32_t>(rng() % 1000));
    }
    ASSERT_EQ(d4flush(d4), 0);
    EXPECT_EQ(d4check(d4), 0);
    EXPECT_EQ(read_index("T.MDX", false).error, "");
    reopen();
    EXPECT_EQ(d4check(d4), 0);
    EXPECT_EQ(capture.count(), 0u);
}

TEST_F(RemoveTest, AnAppendWhoseRecordCannotBeWrittenTakesItsKeysOut)
{
    const TAG4INFO tags[] = {{"NAME", "NAME", nullptr, 0, 0}, {"NUM", "NUM", nullptr, 0, 1}, {nullptr, nullptr, nullptr, 0, 0}};
    make(tags);
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(append("A" + std::to_string(i), i), 0);
    const Entries names = walk(tag("NAME")), nums = walk(tag("NUM"));
    f4seam_reset();
    f4seam_fail(F4OP_WRITE, 1, ENOSPC);  // the record: no split, no other write first
    EXPECT_LT(append("NEW", 77), 0);
    f4seam_reset();
    e4set(&vesk, 0);
    EXPECT_EQ(d4recno(d4), 0);
    EXPECT_EQ(walk(tag("NAME")), names);
    EXPECT_EQ(walk(tag("NUM")), nums);
    ASSERT_EQ(append("NEXT", 8), 0);
    EXPECT_EQ(d4reccount(d4), 6);
    EXPECT_EQ(d4check(d4), 0);
}

// A write that fails while a removal frees blocks: the index is refused from
// then on, in memory and in the file.
TEST_F(RemoveTest, AWriteFailingDuringARemovalBreaksTheIndex)
{
    make();
    append_two_leaves();
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(remove("K" + std::to_string(i), key_rec(i)), 0);
    f4seam_reset();
    // Write 1 marks the file as changing; write 2 is the free-list link of
    // the emptied leaf.
    f4seam_fail(F4OP_WRITE, 2, EIO);
    EXPECT_EQ(remove("K4", key_rec(4)), -1);
    f4seam_reset();
    e4set(&vesk, 0);
    EXPECT_NE(t4top(tag()), 0);
    EXPECT_EQ(vesk.error_code, err4index_file);
    e4set(&vesk, 0);
    d4close(d4);
    e4set(&vesk, 0);
    // The file stayed marked: the next open rebuilds it from the table.
    EXPECT_EQ(read_whole_file("T.MDX").substr(32, 4), std::string(4, '\0'));
    d4 = d4open(&vesk, "T");
    ASSERT_NE(d4, nullptr);
    EXPECT_EQ(d4check(d4), 0);
}

}  // namespace
