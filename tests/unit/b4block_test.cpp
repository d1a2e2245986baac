// B-tree blocks: binary search, moving inside a block, insertion and
// removal, and the checks made on every block read, each fault a small
// crafted block.
#include <gtest/gtest.h>

#include <errno.h>

#include <cstring>
#include <string>
#include <vector>

#include "d4all.h"
#include "f4platform.h"
#include "i4int.h"
#include "q5capture.h"
#include "q5mdx.h"
#include "q5test.h"

namespace {

// Tests index blocks one at a time and then the descent through them, against a real table and an
// index file built from hand-made images. The fixture creates a four-record table and a builder f;
// a test puts its blocks into f and sets the tag's root, and open() then writes T.MDX and opens
// the table. Blocks from block() stay in memory and go straight to the b4 functions, while
// i4read_block and the t4 functions read what open() wrote. An error code stays in vesk until
// e4set clears it, so tests clear it between expected failures.
const FIELD4INFO fields[] = {{"NAME", 'C', 10, 0}, {nullptr, 0, 0, 0}};

// The directory is the first member and so is destroyed last, after TearDown has closed the table
// inside it. The plain names T.DBF and T.MDX work because dir has changed the current directory.
struct BlockTest : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;
    DATA4 *d4 = nullptr;
    TAG4 *t4 = nullptr;
    q5mdx::File f{2};
    std::vector<int32_t> extra;  // blocks built by the test

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
        f4seam_reset();
        DATA4 *t = d4create(&vesk, "T.DBF", fields, nullptr);
        ASSERT_NE(t, nullptr);
        for (int i = 1; i <= 4; i++) {
            ASSERT_EQ(d4append_start(t, 0), 0);
            f4assign(d4field(t, "NAME"), std::to_string(i * 10).c_str());
            ASSERT_EQ(d4append(t), 0);
        }
        ASSERT_EQ(d4close(t), 0);
        std::string dbf = read_whole_file("T.DBF");
        // Byte 28 of a dBASE table header is the flag for a production index. It is set by hand
        // because the table was created without tags, and open() expects d4open to find T.MDX by
        // itself.
        dbf[28] = 1;
        write_whole_file("T.DBF", dbf);
        f.add_tag({"NAME", "NAME", 'C', 10});
    }
    void TearDown() override
    {
        if (d4 != nullptr)
            d4close(d4);
        e4set(&vesk, 0);
        d4init_undo(&vesk);
    }
    // Record numbers follow the order of the texts, starting at 1, so position i of a leaf built
    // from them holds record i + 1.
    static std::vector<q5mdx::Entry> keys(std::initializer_list<const char *> texts)
    {
        std::vector<q5mdx::Entry> e;
        int32_t rec = 1;
        for (const char *t : texts)
            e.push_back({q5mdx::key_c(t, 10), rec++});
        return e;
    }
    // Blocks must be in f before this call, since finish() gives the bytes that go to disk; later
    // only the in-memory header can be changed.
    void open()
    {
        write_whole_file("T.MDX", f.finish());
        d4 = d4open(&vesk, "T.DBF");
        ASSERT_NE(d4, nullptr);
        t4 = i4tag(static_cast<INDEX4 *>(l4first(&d4->indexes)), "NAME");
        ASSERT_NE(t4, nullptr);
    }
    // A block of the tag filled from an image.
    B4BLOCK *block(const std::string &image, int32_t file_block = -1)
    {
        // The default number -1 marks a block that has no place in the file. The test owns the
        // result and releases it with b4free.
        B4BLOCK *b = b4alloc(t4, file_block);
        memcpy(b->image, image.data(), image.size());
        return b;
    }
};

TEST_F(BlockTest, SeekLandsOnTheFirstEqualKey)
{
    f.tags[0].root = f.leaf(0, keys({"10", "20", "20", "30"}));
    open();
    B4BLOCK *b = block(f.image(0, keys({"10", "20", "20", "30"})));
    struct Case {
        const char *key;
        int16_t result;
        int16_t key_on;
    };
    // On a miss key_on is where the key would go: 25 gives 3, before 30; 40 gives 4, one past the
    // last key; 05 gives 0. The duplicate 20 must give 1, not 2.
    for (const Case &c : {Case{"20", 0, 1}, Case{"25", ret4after, 3}, Case{"40", ret4after, 4}, Case{"05", ret4after, 0},
                          Case{"10", 0, 0}, Case{"30", 0, 3}}) {
        const std::string k = q5mdx::key_c(c.key, 10);
        EXPECT_EQ(b4seek(b, k.data(), 10), c.result) << c.key;
        EXPECT_EQ(b->key_on, c.key_on) << c.key;
    }
    EXPECT_EQ(b4seek(b, "3", 1), 0);  // a prefix
    EXPECT_EQ(b->key_on, 3);
    B4BLOCK *empty = block(f.image(0, {}));
    EXPECT_EQ(b4seek(empty, "1", 1), ret4after);
    EXPECT_EQ(empty->key_on, 0);
    EXPECT_EQ(b4leaf(b), 1);
    EXPECT_EQ(b4lastpos(b), 3);
    EXPECT_EQ(b4recno(b, 2), 3);
    b4free(b);
    b4free(empty);
}

TEST_F(BlockTest, SkipStaysInsideTheBlock)
{
    f.tags[0].root = f.leaf(0, keys({"10", "20", "30"}));
    open();
    B4BLOCK *leaf = block(f.image(0, keys({"10", "20", "30"})));
    // A branch has one child more than it has keys. With keys 10 and 20 and last child 10, its
    // last position is 2, where a leaf of two keys would end at 1.
    B4BLOCK *branch = block(f.image(0, {{q5mdx::key_c("10", 10), 6}, {q5mdx::key_c("20", 10), 8}}, 10));
    EXPECT_EQ(b4leaf(branch), 0);
    EXPECT_EQ(b4lastpos(branch), 2);
    struct Case {
        B4BLOCK *b;
        int16_t from;
        int32_t n, moved;
        int16_t to;
    };
    // The columns are block, start, requested step, step really made and final position. From 0 in
    // the three-key leaf a skip of 5 moves 2 and stops on the last key.
    const Case cases[] = {
        {leaf, 0, 1, 1, 1},   {leaf, 0, 5, 2, 2},    {leaf, 2, 1, 0, 2},     {leaf, 2, -1, -1, 1},
        {leaf, 1, -5, -1, 0}, {leaf, 0, -1, 0, 0},   {branch, 0, 5, 2, 2},   {branch, 1, 1, 1, 2},
        {branch, 2, -2, -2, 0}, {leaf, 1, 0, 0, 1},
    };
    for (const Case &c : cases) {
        c.b->key_on = c.from;
        EXPECT_EQ(b4skip(c.b, c.n), c.moved) << c.from << " by " << c.n;
        EXPECT_EQ(c.b->key_on, c.to);
    }
    b4go_eof(leaf);
    EXPECT_EQ(leaf->key_on, 3);
    b4free(leaf);
    b4free(branch);
}

TEST_F(BlockTest, InsertAndRemoveKeepTheEndMarker)
{
    f.tags[0].root = f.leaf(0, keys({"10", "30"}));
    open();
    B4BLOCK *b = block(f.image(0, keys({"10", "30"})));
    b->key_on = 1;
    // The new key goes in at key_on and pushes the rest up: records 1, 2 become 1, 7, 2.
    ASSERT_EQ(b4insert(b, q5mdx::key_c("20", 10).data(), 7), 0);
    EXPECT_TRUE(b->changed);
    EXPECT_EQ(b4recno(b, 1), 7);
    EXPECT_EQ(std::string(b4key_key(b, 1), 10), q5mdx::key_c("20", 10));
    EXPECT_EQ(b4recno(b, 2), 2);
    EXPECT_EQ(b4leaf(b), 1);
    // Removing position 0 leaves records 7 and 2. The slot after the last key must be zeroed,
    // because a number left there would be taken for a last child and turn the leaf into a branch.
    b->key_on = 0;
    b4remove(b);
    EXPECT_EQ(b4lastpos(b), 1);
    EXPECT_EQ(b4recno(b, 0), 7);
    EXPECT_EQ(b4recno(b, 2), 0);
    const std::string zeros(10, '\0');
    EXPECT_EQ(std::string(b4key_key(b, 2), 10), zeros);
    // A full block refuses another key.
    B4BLOCK *full = block(f.image(0, std::vector<q5mdx::Entry>(static_cast<size_t>(t4->insert_max),
                                                             {q5mdx::key_c("A", 10), 1})));
    EXPECT_EQ(b4insert(full, "B         ", 2), err4index_file);
    e4set(&vesk, 0);
    b4free(b);
    b4free(full);
}

TEST_F(BlockTest, EveryReadBlockIsChecked)
{
    const int32_t good_leaf = f.leaf(0, keys({"10", "20"}));
    f.tags[0].root = f.branch(0, {{q5mdx::key_c("10", 10), good_leaf}}, good_leaf);
    struct Case {
        const char *what;
        std::string image;
    };
    std::vector<Case> cases;
    auto spoil = [&](const char *what, std::string img) { cases.push_back({what, std::move(img)}); };
    std::string img = f.image(0, keys({"10"}));
    // The first two bytes hold the key count, and 0xFFFF reads as -1 in a signed 16-bit field.
    q5mdx::put16(img, 0, 0xFFFF);
    spoil("negative n_keys", img);
    img = f.image(0, keys({"10"}));
    q5mdx::put16(img, 0, static_cast<uint16_t>(f.keys_max_of(f.tags[0]) + 1));
    spoil("n_keys above keys_max", img);
    img = f.image(0, {});
    // Offset 8 holds the number of the first entry. With no keys, a nonzero number there makes the
    // block a branch with only a last child.
    q5mdx::put32(img, 8, static_cast<uint32_t>(good_leaf));
    spoil("branch without keys", img);
    spoil("leaf record 0", f.image(0, {{q5mdx::key_c("10", 10), 0}, {q5mdx::key_c("20", 10), 1}}));
    img = f.image(0, {{q5mdx::key_c("10", 10), -5}});
    spoil("leaf record negative", img);
    std::vector<int32_t> at;
    for (const Case &c : cases)
        at.push_back(f.raw_block(c.image));
    // Branches whose first child number is bad: the descent that would take
    // it stops (the last child is good, so only the first one fails).
    std::vector<Case> bad_child;
    bad_child.push_back({"child unaligned", f.image(0, {{q5mdx::key_c("10", 10), good_leaf + 1}}, good_leaf)});
    bad_child.push_back({"child below 4", f.image(0, {{q5mdx::key_c("10", 10), 2}}, good_leaf)});
    bad_child.push_back({"child past eof", f.image(0, {{q5mdx::key_c("10", 10), 1000}}, good_leaf)});
    std::vector<int32_t> bad_at;
    for (const Case &c : bad_child)
        bad_at.push_back(f.raw_block(c.image));
    // The block needs its own number inside its image, so an empty block is reserved first and
    // filled afterwards. Numbers count units of 512 bytes and a block takes 1024, hence the factor
    // and the length.
    const int32_t self = f.raw_block(std::string());
    f.bytes.replace(static_cast<size_t>(self) * 512, 1024, f.image(0, {{q5mdx::key_c("10", 10), self}}, good_leaf));
    // The image is already in place, so only the label is added; bad_child and bad_at must stay
    // parallel for the loop below.
    bad_child.push_back({"child is the block itself", std::string()});
    bad_at.push_back(self);
    open();
    INDEX4 *i4 = t4->index;
    B4BLOCK *b = b4alloc(t4, -1);
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].what);
        capture.messages().clear();
        // No parent is passed, so the block is judged on its own contents. A rejected block must
        // keep file number -1, or it could later pass for a valid copy of that block.
        EXPECT_EQ(i4read_block(&i4->file, at[i], nullptr, b), -1);
        EXPECT_EQ(vesk.error_code, err4index_file);
        ASSERT_GE(capture.count(), 1u);
        EXPECT_NE(capture.last().text.find("Corrupt index file"), std::string::npos);
        EXPECT_NE(capture.last().text.find("NAME"), std::string::npos);
        EXPECT_EQ(b->file_block, -1);
        e4set(&vesk, 0);
    }
    for (size_t i = 0; i < bad_child.size(); i++) {
        SCOPED_TRACE(bad_child[i].what);
        capture.messages().clear();
        // Only the header in memory is redirected, which makes t4top start at the bad branch and
        // take its first child.
        t4->header.root = bad_at[i];
        EXPECT_EQ(t4top(t4), -1);
        EXPECT_EQ(vesk.error_code, err4index_file);
        ASSERT_GE(capture.count(), 1u);
        EXPECT_NE(capture.last().text.find("NAME"), std::string::npos);
        e4set(&vesk, 0);
    }
    t4->header.root = f.tags[0].root;
    // A number past the end, an unaligned number, no number.
    for (int32_t n : {i4->header.eof, good_leaf + 1, 0}) {
        EXPECT_EQ(i4read_block(&i4->file, n, nullptr, b), -1) << n;
        EXPECT_EQ(vesk.error_code, err4index_file);
        e4set(&vesk, 0);
    }
    // A block the file is too short for: eof says more than there is.
    i4->header.eof += 2;
    // Two units are one block, so the old eof is now a permitted number at which the file has no
    // bytes.
    EXPECT_EQ(i4read_block(&i4->file, i4->header.eof - 2, nullptr, b), -1);
    EXPECT_EQ(vesk.error_code, err4index_file);
    e4set(&vesk, 0);
    i4->header.eof -= 2;
    // With verification off the contents are still checked.
    vesk.do_index_verify = 0;
    EXPECT_EQ(i4read_block(&i4->file, at[0], nullptr, b), -1);
    e4set(&vesk, 0);
    // A failed platform read.
    f4seam_reset();
    // A read error from the platform must be reported as err4read and not as a corrupt index;
    // after the reset the same block reads normally.
    f4seam_fail(F4OP_READ, 1, EIO);
    EXPECT_EQ(i4read_block(&i4->file, good_leaf, nullptr, b), -1);
    EXPECT_EQ(vesk.error_code, err4read);
    e4set(&vesk, 0);
    f4seam_reset();
    EXPECT_EQ(i4read_block(&i4->file, good_leaf, nullptr, b), 0);
    EXPECT_EQ(b->file_block, good_leaf);
    b4free(b);
}

TEST_F(BlockTest, ABlockThatDoesNotFitItsParentIsOutOfDate)
{
    const int32_t left = f.leaf(0, keys({"10", "20"}));
    const int32_t right = f.leaf(0, keys({"30", "40"}));
    // The separator says 15, the leaf's highest key is 20.
    f.tags[0].root = f.branch(0, {{q5mdx::key_c("15", 10), left}}, right);
    open();
    ASSERT_EQ(t4up_to_root(t4), 0);
    // The result 2 means out of date and is not yet an error; t4top below turns the same mismatch
    // into err4index_file.
    EXPECT_EQ(t4down(t4), 2);
    // F5: the failed block leaves the path and keeps no identity.
    EXPECT_EQ(t4depth(t4), 1);
    B4BLOCK *spare = static_cast<B4BLOCK *>(l4last(&t4->saved));
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(spare->file_block, -1);
    EXPECT_EQ(spare->changed, 0);
    EXPECT_EQ(t4top(t4), -1);
    EXPECT_EQ(vesk.error_code, err4index_file);
    e4set(&vesk, 0);
    // The last child only has to be not greater than the last separator.
    ASSERT_EQ(t4up_to_root(t4), 0);
    // This selects the last child, the right leaf. Its keys 30 and 40 lie above the separator 15,
    // so the descent succeeds.
    b4go_eof(t4block(t4));
    EXPECT_EQ(t4down(t4), 0);
    // Without verification nothing is out of date.
    vesk.do_index_verify = 0;
    EXPECT_EQ(t4top(t4), 0);
    EXPECT_EQ(t4recno(t4), 1);
}

TEST_F(BlockTest, ACyclicTreeStopsAtTheDepthLimit)
{
    // Two branches that point at each other.
    const int32_t a = f.raw_block(std::string());
    const int32_t b = f.raw_block(std::string());
    f.bytes.replace(static_cast<size_t>(a) * 512, 1024, f.image(0, {{q5mdx::key_c("10", 10), b}}, b));
    f.bytes.replace(static_cast<size_t>(b) * 512, 1024, f.image(0, {{q5mdx::key_c("10", 10), a}}, a));
    f.tags[0].root = a;
    open();
    // With the comparison against the parent's separators off, the depth limit has to end the
    // endless walk from a to b and back.
    vesk.do_index_verify = 0;
    EXPECT_EQ(t4top(t4), -1);
    EXPECT_EQ(vesk.error_code, err4index_file);
    EXPECT_LE(t4depth(t4), I4DEPTH_MAX);
}

}  // namespace
