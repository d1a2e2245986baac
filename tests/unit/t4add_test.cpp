// Adding keys: the root leaf's first split, splits at every level of deep
// trees (checked on disk by a reader of its own after every batch), equal
// keys going before those present, unique tags in every refusal mode with
// every tag left exactly as before, filtered tags and their has-keys byte,
// and write failures injected at every write around splits (the index is
// then refused at reopen or sound, never silently wrong).
#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "d4all.h"
#include "f4platform.h"
#include "i4int.h"
#include "q5capture.h"
#include "q5mdxread.h"
#include "q5test.h"
#include "u4le.h"

namespace {

namespace fs = std::filesystem;


// Name keys of 100 characters: blocks of 1024 bytes hold 9 of them, so that
// trees grow deep with few records.
constexpr int name_len = 100;
const FIELD4INFO fields[] = {{"NAME", 'C', name_len, 0}, {"NUM", 'N', 6, 0}, {nullptr, 0, 0, 0}};

std::string pad(const std::string &s) { return s + std::string(name_len - s.size(), ' '); }

struct AddTest : ::testing::Test {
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
    void make(const TAG4INFO *tags)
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
    TAG4 *tag(const char *name) { return d4tag(d4, name); }
    int16_t append(const std::string &name, int num)
    {
        d4append_start(d4, 0);
        f4assign(d4field(d4, "NAME"), name.c_str());
        f4assign_long(d4field(d4, "NUM"), num);
        return d4append(d4);
    }
    // The tag walked in order through the engine.
    Entries walk(TAG4 *t)
    {
        Entries e;
        if (t4top(t) != 0)
            return e;
        if (t4eof(t))
            return e;
        do {
            e.push_back({std::string(t4key(t), static_cast<size_t>(t->header.key_len)), t4recno(t)});
        } while (t4skip(t, 1) == 1);
        return e;
    }
    Entries walk_all()
    {
        Entries all;
        for (TAG4 *t = d4tag_next(d4, nullptr); t != nullptr; t = d4tag_next(d4, t)) {
            Entries e = walk(t);
            all.push_back({"--", 0});
            all.insert(all.end(), e.begin(), e.end());
        }
        return all;
    }
};

const TAG4INFO name_tag[] = {{"NAME", "NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};

TEST_F(AddTest, TheRootLeafSplitsIntoTwoHalves)
{
    make(name_tag);
    TAG4 *t = tag("NAME");
    ASSERT_EQ(t->header.keys_max, 9);
    for (int i : {0, 1, 2, 3, 5, 6, 7, 8, 9})
        ASSERT_EQ(append("K" + std::to_string(i), i), 0);
    ASSERT_EQ(d4flush(d4), 0);
    DiskIndex before = read_index("T.MDX");
    ASSERT_EQ(before.error, "");
    EXPECT_EQ(before.tags[0].depth, 1);
    const int32_t old_root = before.tags[0].root;

    ASSERT_EQ(append("K4", 4), 0);  // keys_max + 1 keys, the last inside
    ASSERT_EQ(d4flush(d4), 0);
    const std::string mdx = read_whole_file("T.MDX");
    DiskIndex after = Reader(mdx).read();
    ASSERT_EQ(after.error, "");
    ASSERT_EQ(after.tags[0].depth, 2);
    const int32_t root = after.tags[0].root;
    EXPECT_NE(root, old_root);
    const size_t r = static_cast<size_t>(root) * 512;
    EXPECT_EQ(le(mdx, r, 2), 1u);  // one key, two children
    const uint32_t left = le(mdx, r + 8, 4), right = le(mdx, r + 8 + 104, 4);
    EXPECT_EQ(right, static_cast<uint32_t>(old_root));  // the right part stays in place
    EXPECT_EQ(le(mdx, left * 512, 2), 6u);              // (keys_max + 1) / 2 and the new key
    EXPECT_EQ(le(mdx, right * 512, 2), 4u);             // the rest
    EXPECT_EQ(mdx.substr(r + 12, name_len), pad("K5"));  // the left part's highest key
    EXPECT_EQ(after.tags[0].entries[4], std::make_pair(pad("K4"), int32_t(10)));
    EXPECT_EQ(d4check(d4), 0);
}

TEST_F(AddTest, KeysAppendedInOrderLeaveFullBlocks)
{
    // A key after every other one splits a full block at its end: the left
    // part keeps all its keys, the right one starts with the new key.
    make(name_tag);
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(append("K" + std::to_string(i), i), 0);
    ASSERT_EQ(d4flush(d4), 0);
    std::string mdx = read_whole_file("T.MDX");
    DiskIndex after = Reader(mdx).read();
    ASSERT_EQ(after.error, "");
    ASSERT_EQ(after.tags[0].depth, 2);
    const size_t r = static_cast<size_t>(after.tags[0].root) * 512;
    const uint32_t left = le(mdx, r + 8, 4), right = le(mdx, r + 8 + 104, 4);
    EXPECT_EQ(le(mdx, left * 512, 2), 9u);
    EXPECT_EQ(le(mdx, right * 512, 2), 1u);
    EXPECT_EQ(mdx.substr(r + 12, name_len), pad("K8"));
    // Many more in order: every leaf but the last is full, branches too,
    // and the tree reads back whole.
    for (int i = 10; i < 400; i++) {
        char name[8];
        snprintf(name, sizeof name, "L%03d", i);  // after every K
        ASSERT_EQ(append(name, i), 0);
    }
    ASSERT_EQ(d4flush(d4), 0);
    mdx = read_whole_file("T.MDX");
    after = Reader(mdx).read();
    ASSERT_EQ(after.error, "");
    ASSERT_EQ(after.tags[0].entries.size(), 400u);
    // 400 keys in leaves of 9: 45 leaves when full (a half split would
    // need about 80), and a few branches above them.
    const size_t blocks = (mdx.size() / 512 - 4) / 2;
    EXPECT_LE(blocks, 45u + 8u);
    EXPECT_EQ(d4check(d4), 0);
}

// Random keys into a character tag and a descending numeric tag until the
// trees are five levels deep; the file is read back after every batch.
TEST_F(AddTest, SplitsAtEveryLevelKeepTheTreeSound)
{
    const TAG4INFO tags[] = {{"NAME", "NAME", nullptr, 0, 0}, {"NUM", "NUM", nullptr, 0, 1}, {nullptr, nullptr, nullptr, 0, 0}};
    make(tags);
    std::mt19937 rng(5);
    std::vector<std::pair<std::string, int32_t>> model;  // (name, record), insertion order
    std::set<int> depths;
    int32_t last_eof = 0;
    for (int batch = 0; batch < 40; batch++) {
        for (int i = 0; i < 50; i++) {
            const std::string name = "N" + std::to_string(rng() % 700);  // equal keys too
            const int32_t rec = static_cast<int32_t>(model.size()) + 1;
            ASSERT_EQ(append(name, static_cast<int>(rng() % 100000)), 0);
            model.push_back({pad(name), rec});
        }
        ASSERT_EQ(d4flush(d4), 0);
        DiskIndex disk = read_index("T.MDX");
        ASSERT_EQ(disk.error, "") << "batch " << batch;
        EXPECT_GE(disk.eof, last_eof);
        last_eof = disk.eof;
        depths.insert(disk.tags[0].depth);
        // The character tag: key order, equal keys newest first.
        std::vector<std::pair<std::string, int32_t>> want = model;
        std::stable_sort(want.begin(), want.end(), [](const auto &a, const auto &b) {
            const int c = u4memcmp(a.first.data(), b.first.data(), name_len);
            return c < 0 || (c == 0 && a.second > b.second);
        });
        ASSERT_EQ(disk.tags[0].entries, want) << "batch " << batch;
        ASSERT_EQ(disk.tags[1].entries.size(), model.size());
    }
    // Every depth from the first batch's to the last was seen: the root
    // split at each level.
    EXPECT_GE(*depths.rbegin(), 4);
    EXPECT_EQ(static_cast<int>(depths.size()), *depths.rbegin() - *depths.begin() + 1);
    EXPECT_EQ(d4check(d4), 0);
    reopen();
    EXPECT_EQ(d4check(d4), 0);
    EXPECT_EQ(capture.count(), 0u);
}

TEST_F(AddTest, EqualKeysGoBeforeThoseAlreadyPresent)
{
    make(name_tag);
    for (int i = 1; i <= 25; i++)  // across several leaves
        ASSERT_EQ(append(i == 13 ? "B" : "SAME", i), 0);
    TAG4 *t = tag("NAME");
    const Entries e = walk(t);
    ASSERT_EQ(e.size(), 25u);
    EXPECT_EQ(e[0].first, pad("B"));
    for (int k = 1; k < 25; k++) {
        const int32_t rec = 26 - k - (26 - k <= 13 ? 1 : 0);
        EXPECT_EQ(e[static_cast<size_t>(k)].second, rec) << k;
    }
    const std::string same = pad("SAME");
    for (int32_t rec = 1; rec <= 25; rec++)
        if (rec != 13) {
            EXPECT_EQ(t4go(t, same.c_str(), rec), 0) << rec;
        }
    EXPECT_EQ(t4go(t, same.c_str(), 13), 1);
    EXPECT_EQ(d4check(d4), 0);
}

TEST_F(AddTest, DirectAddsAndSplit)
{
    make(name_tag);
    TAG4 *t = tag("NAME");
    const std::string k = pad("X");
    EXPECT_EQ(t4add(t, k.c_str(), 0), err4parameter);  // no record 0
    e4set(&vesk, 0);
    for (int32_t r = 1; r <= 9; r++)
        ASSERT_EQ(t4add(t, k.c_str(), r), 0);
    ASSERT_EQ(t4top(t), 0);
    B4BLOCK *leaf = t4block(t);
    ASSERT_EQ(u4le16_get(leaf->image), 9u);
    leaf->key_on = 7;
    const int32_t eof = t->index->header.eof;
    B4BLOCK *left = t4split(t, leaf);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->file_block, eof);
    EXPECT_EQ(u4le16_get(left->image), 5u);
    EXPECT_EQ(u4le16_get(leaf->image), 4u);
    EXPECT_EQ(left->key_on, 7);
    EXPECT_EQ(leaf->key_on, 2);
    EXPECT_EQ(left->changed, 1);
    EXPECT_EQ(b4leaf(left), 1);
    EXPECT_EQ(b4leaf(leaf), 1);
    EXPECT_EQ(b4recno(leaf, 0), 4);  // records 9 .. 1: the fifth goes right first
    b4free(left);
    // Nothing of this reaches the file.
    leaf->changed = 0;
    t4free_all(t);
    EXPECT_EQ(t4split(nullptr, leaf), nullptr);
    EXPECT_EQ(t4add(nullptr, k.c_str(), 1), -1);
    EXPECT_EQ(t4add(t, nullptr, 1), -1);
    EXPECT_EQ(t4add_calc(nullptr, 1), -1);
}

// ---------------------------------------------------------- unique tags --

struct UniqueCase {
    int16_t unique_error;
    int16_t write_result;
};

TEST_F(AddTest, UniqueTagsInEveryModeLeaveEveryTagAsItWas)
{
    // Three tags on NAME: the unique one last, so that the others would have
    // changed before it refuses.
    for (const UniqueCase c : {UniqueCase{ret4unique, ret4unique}, UniqueCase{err4unique, err4unique},
                               UniqueCase{ret4unique_continue, 0}, UniqueCase{1, 0}, UniqueCase{0, 0}}) {
        SCOPED_TRACE(c.unique_error);
        const TAG4INFO tags[] = {{"NAME", "NAME", nullptr, 0, 0},
                                 {"NUM", "NUM", nullptr, 0, 1},
                                 {"UNAME", "NAME", nullptr, ret4unique_continue, 0},
                                 {nullptr, nullptr, nullptr, 0, 0}};
        make(tags);
        for (int i = 1; i <= 60; i++)
            ASSERT_EQ(append("N" + std::to_string(i % 30), i), 0);  // 31..60 left out of UNAME
        tag("UNAME")->unique_error = c.unique_error;
        ASSERT_EQ(d4flush(d4), 0);
        const Entries tags_before = walk_all();
        const std::string mdx_before = read_whole_file("T.MDX");
        const std::string dbf_before = read_whole_file("T.DBF");
        capture.messages().clear();

        // A write whose new key another record holds.
        ASSERT_EQ(d4go(d4, 5), 0);
        f4assign(d4field(d4, "NAME"), "N7");
        f4assign_long(d4field(d4, "NUM"), 9999);
        EXPECT_EQ(d4write(d4, 5), c.write_result);
        if (c.write_result != 0) {
            EXPECT_EQ(vesk.error_code, c.write_result == err4unique ? err4unique : 0);
            EXPECT_EQ(capture.count(), c.write_result == err4unique ? 1u : 0u);
            if (capture.count() > 0) {
                EXPECT_NE(capture.last().text.find("Unique Key Error"), std::string::npos);
            }
            e4set(&vesk, 0);
            EXPECT_EQ(d4changed(d4, -1), 1);  // still pending
            EXPECT_EQ(walk_all(), tags_before);
            EXPECT_NE(d4flush(d4), 0);  // the pending write is refused again
            e4set(&vesk, 0);
            EXPECT_EQ(read_whole_file("T.MDX"), mdx_before);  // not a byte changed
            EXPECT_EQ(read_whole_file("T.DBF"), dbf_before);
            d4changed(d4, 0);

            // An append refused the same way.
            EXPECT_EQ(append("N3", 1), c.write_result);
            e4set(&vesk, 0);
            EXPECT_EQ(d4recno(d4), 0);
            EXPECT_EQ(d4reccount(d4), 60);
            EXPECT_EQ(walk_all(), tags_before);
        } else {
            // Any value but the two refusals drops the duplicate.
            ASSERT_EQ(d4flush(d4), 0);
            const Entries u = walk(tag("UNAME"));
            EXPECT_EQ(u.size(), 29u);  // record 5 left out now
            for (const auto &e : u)
                EXPECT_NE(e.second, 5);
            ASSERT_EQ(append("N3", 1), 0);
            EXPECT_EQ(walk(tag("UNAME")).size(), 29u);
            EXPECT_EQ(walk(tag("NAME")).size(), 61u);
        }
        e4set(&vesk, 0);
        EXPECT_EQ(d4check(d4), 0);
        ASSERT_EQ(d4close(d4), 0);
        fs::remove("T.DBF");
        fs::remove("T.MDX");
    }
}

TEST_F(AddTest, AUniqueKeyRewrittenToItselfIsNotADuplicate)
{
    const TAG4INFO tags[] = {{"UNAME", "NAME", nullptr, ret4unique, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    make(tags);
    ASSERT_EQ(append("A", 1), 0);
    ASSERT_EQ(append("B", 2), 0);
    ASSERT_EQ(d4go(d4, 1), 0);
    f4assign_long(d4field(d4, "NUM"), 5);  // the key stays
    EXPECT_EQ(d4write(d4, 1), 0);
    f4assign(d4field(d4, "NAME"), "C");
    EXPECT_EQ(d4write(d4, 1), 0);
    f4assign(d4field(d4, "NAME"), "B");
    EXPECT_EQ(d4write(d4, 1), ret4unique);
    d4changed(d4, 0);
    const Entries e = walk(tag("UNAME"));
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0], std::make_pair(pad("B"), int32_t(2)));
    EXPECT_EQ(e[1], std::make_pair(pad("C"), int32_t(1)));
    EXPECT_EQ(d4check(d4), 0);
}

// --------------------------------------------------------------- filters --

TEST_F(AddTest, FilteredTagsHoldThePassingRecordsAndMarkThatTheyHoldKeys)
{
    // "#" gives -1 for true: any nonzero logical value passes.
    const TAG4INFO tags[] = {{"ODD", "NAME", "NUM # 3", 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    make(tags);
    TAG4 *t = tag("ODD");
    ASSERT_EQ(append("THREE", 3), 0);
    EXPECT_EQ(walk(t).size(), 0u);
    ASSERT_EQ(d4flush(d4), 0);
    const size_t has_keys = static_cast<size_t>(t->header_offset) + I4TAG_HAS_KEYS;
    EXPECT_EQ(read_whole_file("T.MDX")[has_keys], 0);
    ASSERT_EQ(append("FOUR", 4), 0);
    ASSERT_EQ(append("THREE", 3), 0);
    ASSERT_EQ(append("FIVE", 5), 0);
    const Entries e = walk(t);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].second, 4);
    EXPECT_EQ(e[1].second, 2);
    ASSERT_EQ(d4flush(d4), 0);
    EXPECT_EQ(read_whole_file("T.MDX")[has_keys], 1);
    EXPECT_EQ(d4check(d4), 0);
    // The rebuild agrees about membership.
    ASSERT_EQ(d4reindex(d4), 0);
    EXPECT_EQ(walk(tag("ODD")).size(), 2u);
    // A record that stops passing leaves the tag; one that starts, enters.
    ASSERT_EQ(d4go(d4, 2), 0);
    f4assign_long(d4field(d4, "NUM"), 3);
    ASSERT_EQ(d4go(d4, 1), 0);
    f4assign_long(d4field(d4, "NUM"), 6);
    ASSERT_EQ(d4go(d4, 3), 0);
    const Entries after = walk(tag("ODD"));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].second, 4);
    EXPECT_EQ(after[1].second, 1);
    EXPECT_EQ(d4check(d4), 0);
}

// ------------------------------------------------------ failed writes --

// Forty appends into a three-level tree split blocks at several levels. Each
// write of the run (and of the close that follows) fails in turn: the index
// is then found marked as changing when the table is opened again and
// rebuilt, or it is sound; either way it agrees with the table.
TEST_F(AddTest, AWriteFailingAroundSplitsNeverLeavesASilentlyWrongIndex)
{
    make(name_tag);
    std::mt19937 rng(3);
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(append("P" + std::to_string(rng() % 1000), i), 0);
    ASSERT_EQ(d4close(d4), 0);
    const std::string dbf = read_whole_file("T.DBF"), mdx = read_whole_file("T.MDX");
    ASSERT_GE(read_index("T.MDX").tags[0].depth, 3);

    auto run = [&](int fail_at) {
        write_whole_file("T.DBF", dbf);
        write_whole_file("T.MDX", mdx);
        d4 = d4open(&vesk, "T");
        if (d4 == nullptr)
            return -1;
        f4seam_reset();
        if (fail_at > 0)
            f4seam_fail(F4OP_WRITE, fail_at, EIO);
        std::mt19937 keys(9);
        for (int i = 0; i < 40 && vesk.error_code == 0; i++)
            append("Q" + std::to_string(keys() % 1000), i);
        e4set(&vesk, 0);
        d4close(d4);
        e4set(&vesk, 0);
        const int writes = static_cast<int>(f4seam_count(F4OP_WRITE));
        f4seam_reset();
        return writes;
    };
    const int writes = run(0);
    ASSERT_GT(writes, 60);
    int refused = 0, sound = 0;
    for (int k = 1; k <= writes; k++) {
        SCOPED_TRACE("write " + std::to_string(k));
        run(k);
        capture.messages().clear();
        if (read_whole_file("T.MDX").substr(32, 4) == std::string(4, '\0'))
            refused++;
        d4 = d4open(&vesk, "T");
        ASSERT_NE(d4, nullptr);
        EXPECT_EQ(capture.count(), 0u);
        EXPECT_EQ(read_index("T.MDX").error, "");
        EXPECT_EQ(d4check(d4), 0);
        EXPECT_EQ(walk(tag("NAME")).size(), static_cast<size_t>(d4reccount(d4)));
        e4set(&vesk, 0);
        d4close(d4);
        sound++;
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(sound, 0);
}

TEST_F(AddTest, AFailedReservationLeavesTheTagAsItWas)
{
    make(name_tag);
    for (int i = 0; i < 9; i++)
        ASSERT_EQ(append("R" + std::to_string(i), i), 0);
    ASSERT_EQ(d4flush(d4), 0);
    const Entries before = walk(tag("NAME"));
    TAG4 *t = tag("NAME");
    INDEX4 *i4 = t->index;
    const int32_t eof = i4->header.eof;
    // The blocks cannot be had: the free chain names the root block, whose
    // link cannot be read.
    const int32_t root = t4root_get(t);
    i4->header.free_list = root;
    const std::string k = pad("R9");
    ASSERT_EQ(t4seek(t, k.c_str(), name_len), ret4after);  // the path is in memory
    f4seam_reset();
    f4seam_fail(F4OP_READ, 1, EIO);
    EXPECT_LT(t4add(t, k.c_str(), 10), 0);
    EXPECT_EQ(f4seam_count(F4OP_WRITE), 0);
    f4seam_reset();
    e4set(&vesk, 0);
    EXPECT_EQ(i4->broken, 0);
    EXPECT_EQ(i4->header.eof, eof);
    EXPECT_EQ(i4->header.free_list, root);
    i4->header.free_list = 0;
    EXPECT_EQ(walk(tag("NAME")), before);
    EXPECT_EQ(d4check(d4), 0);
}

}  // namespace
