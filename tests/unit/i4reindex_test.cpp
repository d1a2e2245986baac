// Rebuilding index files: the tree shapes the bottom-up build gives at the
// edges (empty, one full leaf, one key more, a root whose last child is a
// leaf, deep trees), trees read back by the engine and from the raw bytes;
// rebuilds after the table changed; a unique refusal (ret4unique or
// err4unique) that leaves the file refused until a rebuild completes and
// what d4reindex does with the other indexes; the pending edit; and failed
// writes, reads, size changes and commits at every stage, after which the
// file opens sound or is refused, never wrong.
#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "d4all.h"
#include "f4platform.h"
#include "i4int.h"
#include "q5capture.h"
#include "q5test.h"

namespace fs = std::filesystem;

namespace {

const FIELD4INFO fields[] = {{"NAME", 'C', 10, 0}, {"LONGKEY", 'C', 100, 0}, {"AMOUNT", 'N', 6, 0}, {nullptr, 0, 0, 0}};

unsigned byte_at(const std::string &s, size_t i) { return static_cast<unsigned char>(s.at(i)); }
uint32_t le16(const std::string &s, size_t i) { return byte_at(s, i) | byte_at(s, i + 1) << 8; }
uint32_t le32(const std::string &s, size_t i) { return le16(s, i) | le16(s, i + 2) << 16; }

using Keys = std::vector<std::pair<std::string, int32_t>>;

Keys walk(TAG4 *t4)
{
    Keys out;
    if (t4top(t4) != 0)
        return {{"walk failed", -1}};
    while (!t4eof(t4)) {
        out.push_back({std::string(t4key(t4), static_cast<size_t>(t4->header.key_len)), t4recno(t4)});
        if (t4skip(t4, 1) != 1)
            break;
    }
    return out;
}

// A tag's tree read from the file's bytes: its keys in order, the depth of
// every leaf, and whether every block but the last of its level is full.
struct Tree {
    Keys keys;
    std::set<int> leaf_depths;
    std::vector<std::vector<int>> level_counts;  // by depth: n_keys of each block, left to right
    bool branch_keys_right = true;               // a branch key is the highest key below it
    bool last_child_is_leaf_below_branches = false;
};

std::string read_tree(const std::string &f, uint32_t block, int key_len, int group, int depth, Tree &t)
{
    const size_t at = 512 * static_cast<size_t>(block);
    const int n = static_cast<int>(le16(f, at));
    if (static_cast<int>(t.level_counts.size()) <= depth)
        t.level_counts.resize(static_cast<size_t>(depth) + 1);
    t.level_counts[static_cast<size_t>(depth)].push_back(n);
    const bool leaf = le32(f, at + 8 + static_cast<size_t>(n * group)) == 0;
    std::string last;
    if (leaf) {
        t.leaf_depths.insert(depth);
        for (int i = 0; i < n; i++) {
            const size_t e = at + 8 + static_cast<size_t>(i * group);
            last = f.substr(e + 4, static_cast<size_t>(key_len));
            t.keys.push_back({last, static_cast<int32_t>(le32(f, e))});
        }
        return last;
    }
    bool children_branch = false;
    for (int i = 0; i <= n; i++) {
        const size_t e = at + 8 + static_cast<size_t>(i * group);
        const uint32_t child = le32(f, e);
        const size_t cat = 512 * static_cast<size_t>(child);
        const bool child_leaf = le32(f, cat + 8 + le16(f, cat) * static_cast<size_t>(group)) == 0;
        if (i < n && !child_leaf)
            children_branch = true;
        if (i == n && child_leaf && children_branch)
            t.last_child_is_leaf_below_branches = true;
        last = read_tree(f, child, key_len, group, depth + 1, t);
        if (i < n && f.substr(e + 4, static_cast<size_t>(key_len)) != last)
            t.branch_keys_right = false;
    }
    return last;
}

Tree tree_of(const std::string &f, const TAG4 *t4)
{
    Tree t;
    const size_t h = static_cast<size_t>(t4->header_offset);
    read_tree(f, le32(f, h), static_cast<int>(le16(f, h + 12)), static_cast<int>(le16(f, h + 18)), 0, t);
    return t;
}

std::string long_key(int i)
{
    char text[16];
    snprintf(text, sizeof text, "K%07d", (i * 7919) % 100003);
    std::string k = text;
    k.resize(100, ' ');
    return k;
}

Keys sorted(Keys k)
{
    std::stable_sort(k.begin(), k.end(), [](const auto &a, const auto &b) {
        return u4memcmp(a.first.data(), b.first.data(), static_cast<uint16_t>(a.first.size())) < 0;
    });
    return k;
}

// Descending order: keys reversed, equal keys still by record number.
Keys descending(Keys k)
{
    std::stable_sort(k.begin(), k.end(), [](const auto &a, const auto &b) {
        return u4memcmp(a.first.data(), b.first.data(), static_cast<uint16_t>(a.first.size())) > 0;
    });
    return k;
}

struct I4Reindex : ::testing::Test {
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
    void append(const std::string &name, const std::string &longkey, int amount)
    {
        ASSERT_EQ(d4append_start(d4, 0), 0);
        d4blank(d4);
        f4assign(d4field(d4, "NAME"), name.c_str());
        f4assign(d4field(d4, "LONGKEY"), longkey.c_str());
        f4assign_long(d4field(d4, "AMOUNT"), amount);
        ASSERT_EQ(d4append(d4), 0);
    }
    // T.DBF with n records and no index yet.
    void make(int n)
    {
        d4 = d4create(&vesk, "T", fields, nullptr);
        ASSERT_NE(d4, nullptr);
        for (int i = 1; i <= n; i++)
            append("N" + std::to_string(i % 13), long_key(i), i);
    }
    // The table's records, each tag's expected keys from them.
    Keys expected_long()
    {
        Keys k;
        for (int32_t r = 1; r <= d4reccount(d4); r++) {
            EXPECT_EQ(d4go(d4, r), 0);
            k.push_back({std::string(f4ptr(d4field(d4, "LONGKEY")), 100), r});
        }
        return sorted(k);
    }
    Keys expected_name()
    {
        Keys k;
        for (int32_t r = 1; r <= d4reccount(d4); r++) {
            EXPECT_EQ(d4go(d4, r), 0);
            k.push_back({std::string(f4ptr(d4field(d4, "NAME")), 10), r});
        }
        return sorted(k);
    }
    INDEX4 *production() { return static_cast<INDEX4 *>(l4first(&d4->indexes)); }
    TAG4 *tag(const char *name) { return i4tag(production(), name); }
    void reopen(int16_t auto_open = 1)
    {
        ASSERT_EQ(d4close(d4), 0);
        vesk.auto_open = auto_open;
        d4 = d4open(&vesk, "T");
        vesk.auto_open = 1;
        ASSERT_NE(d4, nullptr);
    }
};

const TAG4INFO long_tag[] = {{"LONG", "LONGKEY", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};

// ------------------------------------------------------------ shapes --

TEST_F(I4Reindex, TreeShapesAtTheEdges)
{
    // 100-byte keys in 1024-byte blocks: 9 keys a block.
    struct {
        int records;
        std::vector<std::vector<int>> levels;  // n_keys of the blocks at each depth
        std::set<int> leaf_depths;
        bool last_child_leaf;
    } cases[] = {
        {0, {{0}}, {0}, false},
        {1, {{1}}, {0}, false},
        {9, {{9}}, {0}, false},
        {10, {{1}, {9, 1}}, {1}, false},
        {90, {{9}, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9}}, {1}, false},
        // 10 full leaves fill the root branch; the 91st key starts a leaf
        // that becomes the last child of a new root directly.
        {91, {{1}, {9, 1}, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9}}, {1, 2}, true},
        {100, {{1}, {9, 1}, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 1}}, {2}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.records);
        vesk.safety = 0;
        make(c.records);
        ASSERT_NE(i4create(d4, nullptr, long_tag), nullptr);
        TAG4 *t4 = tag("LONG");
        ASSERT_EQ(t4->header.keys_max, 9);
        const Keys want = expected_long();
        const std::string f = read_whole_file("T.MDX");
        const Tree t = tree_of(f, t4);
        EXPECT_EQ(t.keys, want);
        EXPECT_EQ(t.level_counts, c.levels);
        EXPECT_EQ(t.leaf_depths, c.leaf_depths);
        EXPECT_EQ(t.last_child_is_leaf_below_branches, c.last_child_leaf);
        EXPECT_TRUE(t.branch_keys_right);
        // The root is the block written last; the file ends after it.
        EXPECT_EQ(512 * (le32(f, static_cast<size_t>(t4->header_offset)) + 2), f.size());
        EXPECT_EQ(512 * le32(f, 32), f.size());
        reopen();
        EXPECT_EQ(walk(tag("LONG")), want);
        ASSERT_EQ(d4close(d4), 0);
        d4 = nullptr;
    }
}

TEST_F(I4Reindex, DeepTreesAndEveryBlockSize)
{
    make(3000);
    const Keys want = expected_long();
    for (uint16_t block : {1024, 1536, 2048, 8192, 16384}) {
        SCOPED_TRACE(block);
        vesk.mem_size_block = block;
        const std::string name = "B" + std::to_string(block);
        INDEX4 *i4 = i4create(d4, name.c_str(), long_tag);
        ASSERT_NE(i4, nullptr);
        ASSERT_EQ(i4close(i4), 0);
        i4 = i4open(d4, name.c_str());
        ASSERT_NE(i4, nullptr);
        TAG4 *t4 = i4tag(i4, "LONG");
        const Tree t = tree_of(read_whole_file(name + ".MDX"), t4);
        EXPECT_EQ(t.keys, want);
        EXPECT_EQ(walk(t4), want);
        if (block == 1024) {
            EXPECT_EQ(t.level_counts.size(), 4u);
        }
        // Every level but the root: all blocks full except the last one.
        for (size_t level = 1; level < t.level_counts.size(); level++) {
            const auto &counts = t.level_counts[level];
            for (size_t b = 0; b + 1 < counts.size(); b++)
                EXPECT_EQ(counts[b], t4->header.keys_max) << "level " << level << " block " << b;
        }
        // Backwards too.
        ASSERT_EQ(t4bottom(t4), 0);
        Keys back;
        while (back.size() < want.size()) {
            back.push_back({std::string(t4key(t4), 100), t4recno(t4)});
            if (t4skip(t4, -1) != -1)
                break;
        }
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, want);
        ASSERT_EQ(i4close(i4), 0);
    }
}

// ------------------------------------------------- rebuilding data --

TEST_F(I4Reindex, RebuildAfterTheTableChanged)
{
    make(500);
    const TAG4INFO tags[] = {{"LONG", "LONGKEY", nullptr, 0, 0}, {"NAME", "NAME", nullptr, 0, 0},
                             {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_NE(i4create(d4, nullptr, tags), nullptr);
    // Changes made while the index is not open.
    reopen(0);
    for (int i = 1; i <= 300; i++)
        append("M" + std::to_string(i % 7), long_key(1000 + i), i);
    for (int32_t r = 1; r <= 500; r += 3) {
        ASSERT_EQ(d4go(d4, r), 0);
        f4assign(d4field(d4, "NAME"), ("X" + std::to_string(r)).c_str());
    }
    reopen();
    ASSERT_EQ(tag("LONG")->header.version, 1);
    EXPECT_NE(walk(tag("LONG")), expected_long());
    ASSERT_EQ(d4reindex(d4), 0);
    EXPECT_EQ(tag("LONG")->header.version, 2);
    const Keys want_long = expected_long(), want_name = expected_name();
    EXPECT_EQ(walk(tag("LONG")), want_long);
    EXPECT_EQ(walk(tag("NAME")), want_name);
    reopen();
    EXPECT_EQ(walk(tag("LONG")), want_long);
    EXPECT_EQ(walk(tag("NAME")), want_name);
    const std::string f = read_whole_file("T.MDX");
    EXPECT_EQ(byte_at(f, static_cast<size_t>(tag("NAME")->header_offset) + 20), 2u);
    EXPECT_EQ(le32(f, 36), 0u);  // no free list
    EXPECT_EQ(512 * le32(f, 32), f.size());
}

TEST_F(I4Reindex, ThePendingEditIsWrittenAndTheTableLeftUnpositioned)
{
    make(50);
    const TAG4INFO tags[] = {{"NAME", "NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_NE(i4create(d4, nullptr, tags), nullptr);
    ASSERT_EQ(d4go(d4, 7), 0);
    f4assign(d4field(d4, "NAME"), "AAAFIRST");
    using rebuild_fn = int16_t (*)(DATA4 *);
    const rebuild_fn rebuilds[] = {d4reindex,
                                   [](DATA4 *d) -> int16_t { return i4reindex(static_cast<INDEX4 *>(l4first(&d->indexes))); }};
    for (rebuild_fn rebuild : rebuilds) {
        ASSERT_EQ(rebuild(d4), 0);
        EXPECT_EQ(d4recno(d4), -1);
        EXPECT_EQ(d4->record_changed, 0);
        EXPECT_EQ(std::string(d4record(d4), d4->record_width), std::string(d4->record_width, ' '));
        const Keys k = walk(tag("NAME"));
        ASSERT_FALSE(k.empty());
        EXPECT_EQ(k.front(), std::make_pair(std::string("AAAFIRST  "), int32_t(7)));
        ASSERT_EQ(d4go(d4, 8), 0);
        f4assign(d4field(d4, "NAME"), "AAASECOND");
    }
    reopen();
    EXPECT_EQ(walk(tag("NAME")), expected_name());
    ASSERT_EQ(d4go(d4, 8), 0);
    EXPECT_EQ(std::string(f4ptr(d4field(d4, "NAME")), 9), "AAASECOND");
}

// --------------------------------------------------- unique refusals --

TEST_F(I4Reindex, AUniqueRefusalLeavesTheFileRefusedUntilARebuild)
{
    for (int16_t how : {int16_t(ret4unique), int16_t(err4unique)}) {
        SCOPED_TRACE(how);
        vesk.safety = 0;
        make(40);  // names N0 ... N12 repeat; amounts 1 ... 40 are unique
        const TAG4INFO tags[] = {{"AMT", "AMOUNT", nullptr, how, 0}, {nullptr, nullptr, nullptr, 0, 0}};
        ASSERT_NE(i4create(d4, nullptr, tags), nullptr);
        const TAG4INFO other[] = {{"NAME", "NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
        ASSERT_NE(i4create(d4, "OTHER", other), nullptr);
        // A duplicate amount arrives while the indexes are not open. An
        // opened tag takes its unique behaviour from the settings.
        vesk.default_unique_error = how;
        reopen(0);
        append("DUP", long_key(99), 17);
        reopen();
        INDEX4 *second = i4open(d4, "OTHER");
        ASSERT_NE(second, nullptr);
        const uint8_t other_version = i4tag(second, "NAME")->header.version;

        EXPECT_EQ(d4reindex(d4), how);
        if (how == err4unique)
            EXPECT_EQ(vesk.error_code, err4unique);
        else
            EXPECT_EQ(vesk.error_code, 0);
        e4set(&vesk, 0);
        // The file is refused on disk and the index in memory.
        EXPECT_EQ(le32(read_whole_file("T.MDX"), 32), 0u);
        EXPECT_NE(t4top(tag("AMT")), 0);
        EXPECT_EQ(vesk.error_code, err4index_file);
        e4set(&vesk, 0);
        // Opened again, the file's rebuild meets the same duplicate: the
        // index opens refusing its tags, and says so.
        fs::copy_file("T.MDX", "COPY.MDX", fs::copy_options::overwrite_existing);
        capture.messages().clear();
        INDEX4 *copy = i4open(d4, "COPY");
        ASSERT_NE(copy, nullptr);
        EXPECT_GE(capture.count(), 1u);
        e4set(&vesk, 0);
        EXPECT_NE(t4top(i4tag(copy, "AMT")), 0);
        EXPECT_EQ(vesk.error_code, err4index_file);
        e4set(&vesk, 0);
        ASSERT_EQ(i4close(copy), 0);
        // After ret4unique the next index was rebuilt; an error ends the work.
        EXPECT_EQ(i4tag(second, "NAME")->header.version, how == ret4unique ? other_version + 1 : other_version);
        // Closing writes no header over the mark.
        ASSERT_EQ(i4close(production()), 0);
        EXPECT_EQ(le32(read_whole_file("T.MDX"), 32), 0u);
        ASSERT_EQ(i4close(second), 0);
        ASSERT_EQ(d4close(d4), 0);
        vesk.auto_open = 1;
        d4 = d4open(&vesk, "T");
        ASSERT_NE(d4, nullptr);
        e4set(&vesk, 0);
        EXPECT_NE(t4top(tag("AMT")), 0);  // refused until a rebuild completes
        EXPECT_EQ(vesk.error_code, err4index_file);
        e4set(&vesk, 0);
        ASSERT_EQ(d4close(d4), 0);
        vesk.auto_open = 0;
        d4 = d4open(&vesk, "T");
        vesk.auto_open = 1;
        ASSERT_NE(d4, nullptr);
        INDEX4 *again = i4open(d4, nullptr);
        ASSERT_NE(again, nullptr);
        e4set(&vesk, 0);
        EXPECT_NE(t4top(i4tag(again, "AMT")), 0);
        e4set(&vesk, 0);
        ASSERT_EQ(d4close(d4), 0);
        d4 = nullptr;
    }
}

TEST_F(I4Reindex, ARefusedIndexIsRepairedByTheNextRebuild)
{
    make(40);
    const TAG4INFO tags[] = {{"AMT", "AMOUNT", nullptr, ret4unique, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_NE(i4create(d4, nullptr, tags), nullptr);
    ASSERT_EQ(d4go(d4, 40), 0);
    f4assign_long(d4field(d4, "AMOUNT"), 3);
    // The pending edit duplicates amount 3: written to the file, refused by the rebuild.
    EXPECT_EQ(d4reindex(d4), ret4unique);
    EXPECT_EQ(d4->record_changed, 0);
    EXPECT_EQ(le32(read_whole_file("T.MDX"), 32), 0u);
    ASSERT_EQ(d4go(d4, 40), 0);
    f4assign_long(d4field(d4, "AMOUNT"), 41);
    ASSERT_EQ(d4reindex(d4), 0);
    Keys amounts = walk(tag("AMT"));
    ASSERT_EQ(amounts.size(), 40u);
    EXPECT_EQ(amounts.back().second, 40);
    reopen();
    EXPECT_EQ(walk(tag("AMT")), amounts);
}

// ------------------------------------------------------------ failures --

TEST_F(I4Reindex, FailuresAtEveryStageLeaveASoundOrARefusedFile)
{
    make(600);
    const TAG4INFO tags[] = {{"LONG", "LONGKEY", nullptr, 0, 0}, {"NAME", "NAME", nullptr, 0, 1},
                             {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_NE(i4create(d4, nullptr, tags), nullptr);
    const Keys want_long = expected_long();
    const Keys want_name = descending(expected_name());
    ASSERT_EQ(d4close(d4), 0);
    const std::string table = read_whole_file("T.DBF"), index = read_whole_file("T.MDX");
    int failures = 0, refused = 0;
    for (F4OP op : {F4OP_WRITE, F4OP_READ, F4OP_SIZE, F4OP_COMMIT}) {
        bool succeeded = false;
        for (int n = 1; n < 300 && !succeeded; n++) {
            SCOPED_TRACE(std::to_string(op) + " #" + std::to_string(n));
            write_whole_file("T.DBF", table);
            write_whole_file("T.MDX", index);
            d4 = d4open(&vesk, "T");
            ASSERT_NE(d4, nullptr);
            f4seam_reset();
            f4seam_fail(op, n, EIO);
            const int16_t rc = d4reindex(d4);
            f4seam_reset();
            succeeded = rc == 0;
            if (!succeeded) {
                failures++;
                EXPECT_LT(rc, 0);
                EXPECT_LT(vesk.error_code, 0);
                e4set(&vesk, 0);
            }
            // What is on disk now opens sound, or marked as unfinished and
            // is rebuilt as it opens.
            fs::copy_file("T.MDX", "COPY.MDX", fs::copy_options::overwrite_existing);
            if (le32(read_whole_file("COPY.MDX"), 32) == 0) {
                EXPECT_FALSE(succeeded);
                refused++;
            }
            INDEX4 *copy = i4open(d4, "COPY");
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(walk(i4tag(copy, "LONG")), want_long);
            EXPECT_EQ(walk(i4tag(copy, "NAME")), want_name);
            ASSERT_EQ(i4close(copy), 0);
            // A rebuild in the same session makes it sound again.
            if (!succeeded) {
                ASSERT_EQ(d4reindex(d4), 0);
            }
            EXPECT_EQ(walk(tag("LONG")), want_long);
            ASSERT_EQ(d4close(d4), 0);
            d4 = d4open(&vesk, "T");
            ASSERT_NE(d4, nullptr);
            EXPECT_EQ(walk(tag("LONG")), want_long);
            ASSERT_EQ(d4close(d4), 0);
            d4 = nullptr;
        }
        EXPECT_TRUE(succeeded);
    }
    EXPECT_GT(failures, 10);
    EXPECT_GT(refused, 5);
}

TEST_F(I4Reindex, FieldMarkersThatCannotBeWrittenLeaveTheIndexSound)
{
    make(30);
    const TAG4INFO tags[] = {{"NAME", "NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_NE(i4create(d4, nullptr, tags), nullptr);
    const Keys want = expected_name();
    // The writes of a rebuild: the mark, the blocks, the tag table and
    // headers, the header, then the field marker in the table.
    f4seam_reset();
    ASSERT_EQ(d4reindex(d4), 0);
    const int32_t writes = f4seam_count(F4OP_WRITE);
    F4SEAM_CALL last;
    ASSERT_EQ(f4seam_log_at(f4seam_log_size() - 1, &last), 0);
    EXPECT_EQ(last.op, F4OP_COMMIT);
    ASSERT_EQ(f4seam_log_at(f4seam_log_size() - 2, &last), 0);
    EXPECT_EQ(last.hand, d4->file.hand);
    EXPECT_EQ(last.pos, 32 * 1 + 31);
    f4seam_reset();
    f4seam_fail(F4OP_WRITE, writes, EROFS);
    EXPECT_EQ(d4reindex(d4), -1);
    f4seam_reset();
    e4set(&vesk, 0);
    EXPECT_EQ(walk(tag("NAME")), want);
    reopen();
    EXPECT_EQ(walk(tag("NAME")), want);
}

TEST_F(I4Reindex, WithTheBlockCacheRunning)
{
    vesk.optimize = 1;
    vesk.optimize_write = 1;
    ASSERT_EQ(d4opt_start(&vesk), 0);
    make(800);
    const TAG4INFO tags[] = {{"LONG", "LONGKEY", nullptr, 0, 0}, {"NAME", "NAME", nullptr, 0, 0},
                             {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_NE(i4create(d4, nullptr, tags), nullptr);
    EXPECT_TRUE(vesk.has_opt && vesk.opt.num_buffers != 0);
    for (int32_t r = 2; r <= 800; r += 5) {
        ASSERT_EQ(d4go(d4, r), 0);
        f4assign(d4field(d4, "NAME"), ("C" + std::to_string(r)).c_str());
    }
    ASSERT_EQ(d4reindex(d4), 0);
    EXPECT_TRUE(vesk.has_opt && vesk.opt.num_buffers != 0);
    const Keys want = expected_name();
    EXPECT_EQ(walk(tag("NAME")), want);
    EXPECT_EQ(walk(tag("LONG")), expected_long());
    ASSERT_EQ(d4close(d4), 0);
    d4opt_suspend(&vesk);
    d4 = d4open(&vesk, "T");
    ASSERT_NE(d4, nullptr);
    EXPECT_EQ(walk(tag("NAME")), want);
}

TEST_F(I4Reindex, NullsAndPendingErrors)
{
    make(3);
    EXPECT_EQ(d4reindex(nullptr), -1);
    EXPECT_EQ(i4reindex(nullptr), -1);
    e4set(&vesk, -1);
    EXPECT_EQ(d4reindex(d4), -1);
    e4set(&vesk, 0);
    // No index: nothing to rebuild.
    EXPECT_EQ(d4reindex(d4), 0);
}

}  // namespace
