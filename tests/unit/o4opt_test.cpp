// The block cache: starting and its sizes, reads and buffered writes, write
// collection, read-ahead, shortening and growing, write-back on suspend and
// close whatever the error code says, cache-held temporary files, the
// robbing order, re-entrancy, and tables using the cache.
#include <gtest/gtest.h>

#include <errno.h>

#include <cstring>
#include <string>
#include <vector>

#include "d4all.h"
#include "f4platform.h"
#include "o4opt.h"
#include "q5capture.h"
#include "q5test.h"

namespace {

// Tests the block cache through the file layer, through its own functions and through whole
// tables. CacheTest gives each test a fresh directory, an initialised VESK4 and two files;
// start_small() and open_file() then set up a cache of 16 blocks whose contents can be worked out
// by hand. The usual course is to prepare a state, call f4seam_reset(), run one operation and
// count the platform calls it made, while read_whole_file() shows what has really reached the
// disk. Settings such as the sizes and optimize_write are given before the cache starts and the
// files join.
std::string pattern(size_t n, char seed)
{
    std::string s(n, '\0');
    // The period of 23 does not divide the block sizes, so neighbouring blocks differ: with
    // 1,024-byte blocks the second one starts 12 steps further on (1,024 % 23 = 12). A block
    // served from the wrong position is noticed.
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(seed + static_cast<char>(i % 23));
    return s;
}

// Files `a` and `b` start zeroed and belong to the fixture, which closes both after each test.
// Tests that open just one of them, or close one themselves, rely on file4close() accepting a file
// that is not open.
struct CacheTest : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;
    FILE4 a{};
    FILE4 b{};

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
        vesk.safety = 0;
        f4seam_reset();
    }
    // The order matters. Planned failures and the error code are cleared first, so that they do
    // not disturb the closing, and the files are closed before d4init_undo() takes the VESK4 down.
    void TearDown() override
    {
        f4seam_reset();
        e4set(&vesk, 0);
        file4close(&a);
        file4close(&b);
        d4init_undo(&vesk);
    }
    // A small cache: 4 buffers of 4 blocks of 1,024 bytes.
    void start_small()
    {
        vesk.mem_size_block = 1024;
        vesk.mem_size_buffer = 4096;
        // Two buffers' worth of the bound is not used for blocks, so six times the buffer size
        // gives four buffers and 16 blocks.
        vesk.mem_start_max = 6 * 4096;
        ASSERT_EQ(d4opt_start(&vesk), 0);
        ASSERT_EQ(vesk.opt.num_blocks, 16u);
    }
    // Creates `name` with `bytes` and opens it into `f`, joined as `type`.
    void open_file(FILE4 &f, const char *name, const std::string &bytes, int16_t type = 1)
    {
        // The bytes are put on the disk before the file is opened, so the cache holds none of them
        // yet and the first read has to fetch them.
        write_whole_file(name, bytes);
        ASSERT_EQ(file4open(&f, &vesk, name, 1), 0);
        ASSERT_EQ(file4optimize(&f, 1, type), 0);
    }
    // The string is cut to the number of bytes really read, so a read across the end compares as a
    // shorter string and one past the end as an empty one.
    std::string read(FILE4 &f, int32_t pos, uint16_t len)
    {
        std::string s(len, '\0');
        s.resize(file4read(&f, pos, s.data(), len));
        return s;
    }
};

// ------------------------------------------------------------- starting --

TEST_F(CacheTest, DefaultsGiveFiftyEightBuffersAndAThousandListHashTable)
{
    ASSERT_EQ(d4opt_start(&vesk), 0);
    EXPECT_EQ(vesk.opt.num_buffers, 58);
    // 58 buffers of 16 blocks each make 928 blocks. The hash table has 1,024 lists, the next power
    // of two, so its mask is 1,023.
    EXPECT_EQ(vesk.opt.num_blocks, 928u);
    EXPECT_EQ(vesk.opt.mask, 1023u);
    EXPECT_EQ(vesk.opt.max_blocks, 16);
    EXPECT_EQ(vesk.opt.block_power, 10);
    EXPECT_NE(vesk.has_opt, 0);
    EXPECT_EQ(vesk.mode, 0x80);
    // The last place in this order gives up its blocks first, as OtherFilesAreRobbedFirst shows.
    EXPECT_EQ(vesk.opt.prio[0], &vesk.opt.dbf_lru);
    EXPECT_EQ(vesk.opt.prio[1], &vesk.opt.index_lru);
    EXPECT_EQ(vesk.opt.prio[2], &vesk.opt.other_lru);
    // No block has been used yet: each buffer's blocks join the free list
    // when the cache first needs them.
    EXPECT_EQ(vesk.opt.avail.n_link, 0);
    EXPECT_EQ(vesk.opt.fresh_next, 0u);
    // A second start changes nothing.
    EXPECT_EQ(d4opt_start(&vesk), 0);
    EXPECT_EQ(vesk.opt.num_buffers, 58);
    EXPECT_EQ(d4opt_suspend(&vesk), 0);
    // A suspended cache is recognised by its zero buffer count, and the same settings may start it
    // again.
    EXPECT_EQ(vesk.opt.num_buffers, 0);
    EXPECT_EQ(vesk.has_opt, 0);
}

TEST_F(CacheTest, ATightBoundShrinksTheBuffers)
{
    // Buffers of 16 KB would leave room for just two after the two that are set aside. Shrunk to
    // 10 blocks, four buffers fit: 6 * 10,240 = 61,440. With 11 blocks it would be 67,584, beyond
    // the bound.
    vesk.mem_start_max = 65536;
    ASSERT_EQ(d4opt_start(&vesk), 0);
    EXPECT_EQ(vesk.opt.buffer_size, 10240u);
    EXPECT_EQ(vesk.opt.num_buffers, 4);
    EXPECT_EQ(vesk.opt.num_blocks, 40u);
}

TEST_F(CacheTest, ABlockLargerThanTheBufferOrNoSizeRefusesToStart)
{
    vesk.mem_size_block = 8192;
    vesk.mem_size_buffer = 4096;
    EXPECT_EQ(d4opt_start(&vesk), -1);
    vesk.mem_size_block = 0;
    EXPECT_EQ(d4opt_start(&vesk), -1);
    // A refused start must leave nothing half built: no flag and no buffers.
    EXPECT_EQ(vesk.has_opt, 0);
    EXPECT_EQ(vesk.opt.num_buffers, 0);
    // The sizes are valid again here, so the refusal below comes from the error code alone.
    vesk.mem_size_block = 1024;
    vesk.error_code = err4memory;
    EXPECT_EQ(d4opt_start(&vesk), -1);
}

// A bound below two buffers is negative room, not four billion buffers.
TEST_F(CacheTest, ABoundBelowTwoBuffersShrinksOrFailsCleanly)
{
    // Six buffers of 3,072 bytes take 18,432 of the 20,000; with 4,096 they would need 24,576. The
    // count must be worked out without an unsigned subtraction running below zero.
    vesk.mem_start_max = 20000;
    ASSERT_EQ(d4opt_start(&vesk), 0);
    EXPECT_EQ(vesk.opt.buffer_size, 3072u);
    EXPECT_EQ(vesk.opt.num_buffers, 4);
    EXPECT_LE((vesk.opt.num_buffers + 2) * vesk.opt.buffer_size, 20000u);
    ASSERT_EQ(d4opt_suspend(&vesk), 0);
    // Even buffers of a single 1,024-byte block would need 6 * 1,024 = 6,144 bytes, so no size
    // fits and the start is refused.
    vesk.mem_start_max = 4096;
    EXPECT_EQ(d4opt_start(&vesk), -1);
    EXPECT_EQ(vesk.has_opt, 0);
    EXPECT_EQ(vesk.opt.num_buffers, 0);
    EXPECT_EQ(vesk.opt.blocks, nullptr);
}

TEST_F(CacheTest, ABoundBeyond32767BlocksIsUsedInFull)
{
    // 40 MB of 512-byte blocks: about 80,000 blocks, every one on a list
    // once each buffer has joined the free list.
    vesk.mem_start_max = 40u << 20;
    vesk.mem_size_block = 512;
    ASSERT_EQ(d4opt_start(&vesk), 0);
    // 40 MB divided by 512 is 81,920 blocks, less those of the two reserved buffers. That is more
    // than twice what a signed 16-bit count could hold.
    EXPECT_GT(vesk.opt.num_blocks, 32767u * 2);
    EXPECT_EQ(vesk.opt.fresh_next, 0u);
    // Each call moves blocks that were never used onto the free list and returns zero once none
    // are left. Afterwards the list must count every block.
    while (opt4fresh_blocks(&vesk.opt) != 0) {
    }
    EXPECT_EQ(static_cast<uint32_t>(vesk.opt.avail.n_link), vesk.opt.num_blocks);
    EXPECT_LE(static_cast<uint64_t>(vesk.opt.num_buffers + 2) * vesk.opt.buffer_size, 40ull << 20);
    // One more buffer would reach or pass the bound, so less than a buffer's worth of it can
    // remain unused.
    EXPECT_GE(static_cast<uint64_t>(vesk.opt.num_buffers + 3) * vesk.opt.buffer_size, 40ull << 20);
}

// The block table outgrows 65,535 bytes with 512-byte blocks.
TEST_F(CacheTest, SmallBlocksNeedTablesBeyondTheAllocationCap)
{
    vesk.mem_size_block = 512;
    ASSERT_EQ(d4opt_start(&vesk), 0);
    // The buffers keep their size of 16 KB and now hold 32 blocks each, 1,856 in all. The table
    // passes 65,535 bytes as soon as an entry takes 36.
    EXPECT_EQ(vesk.opt.num_blocks, 58u * 32u);
    EXPECT_GT(vesk.opt.num_blocks * sizeof(OPT4BLOCK), 65535u);
}

// ----------------------------------------------------- reads and writes --

TEST_F(CacheTest, ReadsAreServedFromTheCacheOnceRead)
{
    start_small();
    const std::string content = pattern(5000, 'a');
    open_file(a, "a.dat", content);
    EXPECT_EQ(a.do_buffer, 1);
    // Bytes 100 to 3,099 touch blocks 0 to 3, and whole blocks are cached, not just the bytes
    // asked for.
    EXPECT_EQ(read(a, 100, 3000), content.substr(100, 3000));
    f4seam_reset();
    // Bytes 1,500 to 3,499 lie in blocks 1 to 3, so no platform read may be needed.
    EXPECT_EQ(read(a, 1500, 2000), content.substr(1500, 2000));
    EXPECT_EQ(f4seam_count(F4OP_READ), 0);
    // Past the end: the bytes that exist.
    EXPECT_EQ(read(a, 4900, 500), content.substr(4900));
    EXPECT_EQ(read(a, 6000, 10), "");
}

TEST_F(CacheTest, BufferedWritesReachThePlatformOnlyOnFlushInMergedRuns)
{
    ASSERT_EQ(d4opt_start(&vesk), 0);
    open_file(a, "a.dat", "");
    EXPECT_EQ(a.buffer_writes, 1);
    f4seam_reset();
    // Twenty consecutive blocks, written record by record.
    const std::string content = pattern(20 * 1024, 'k');
    // The records of 100 bytes do not line up with the blocks, so many of them span two; the last
    // one has 80 bytes.
    for (size_t pos = 0; pos < content.size(); pos += 100) {
        const size_t n = std::min<size_t>(100, content.size() - pos);
        ASSERT_EQ(file4write(&a, static_cast<int32_t>(pos), content.data() + pos, static_cast<uint16_t>(n)), 0);
    }
    EXPECT_EQ(f4seam_count(F4OP_WRITE), 0);
    // The length comes from the cache's view of the file, as the disk still holds an empty one.
    EXPECT_EQ(file4len(&a), 20 * 1024);
    EXPECT_EQ(read_whole_file("a.dat"), "");
    ASSERT_EQ(file4flush(&a), 0);
    // Sixteen blocks, then four: one platform write per collection.
    ASSERT_EQ(f4seam_count(F4OP_WRITE), 2);
    F4SEAM_CALL c;
    std::vector<int64_t> lens;
    for (int32_t i = 0; f4seam_log_at(i, &c) == 0; ++i)
        if (c.op == F4OP_WRITE)
            lens.push_back(c.len);
    EXPECT_EQ(lens, (std::vector<int64_t>{16384, 4096}));
    EXPECT_EQ(read_whole_file("a.dat"), content);
    EXPECT_GE(f4seam_count(F4OP_COMMIT), 1);
}

TEST_F(CacheTest, ABufferedWriteInTheMiddleKeepsTheLength)
{
    start_small();
    open_file(a, "a.dat", pattern(3000, 'a'));
    // Just 6 bytes of block 0 are written, so the others must be brought in from the disk first;
    // otherwise the flush would overwrite them.
    ASSERT_EQ(file4write(&a, 1000, "middle", 6), 0);
    EXPECT_EQ(file4len(&a), 3000);
    ASSERT_EQ(file4flush(&a), 0);
    std::string expect = pattern(3000, 'a');
    expect.replace(1000, 6, "middle");
    EXPECT_EQ(read_whole_file("a.dat"), expect);
}

TEST_F(CacheTest, AWrittenThroughWriteIsOnTheDiskAndInTheCache)
{
    // Set before the file joins, which takes it over: buffer_writes is then 0 and writes go
    // through to the platform.
    vesk.optimize_write = 0;
    start_small();
    open_file(a, "a.dat", pattern(3000, 'a'));
    EXPECT_EQ(a.buffer_writes, 0);
    EXPECT_EQ(read(a, 0, 3000), pattern(3000, 'a'));
    f4seam_reset();
    // The write runs from 2,990 to 3,005 and so lengthens the file by six bytes. It must make
    // exactly one platform write.
    ASSERT_EQ(file4write(&a, 2990, "0123456789abcdef", 16), 0);
    EXPECT_EQ(f4seam_count(F4OP_WRITE), 1);
    EXPECT_EQ(read_whole_file("a.dat").substr(2990), "0123456789abcdef");
    f4seam_reset();
    // Ten old bytes and sixteen new ones come back without a platform read, so the cached last
    // block has grown along with the file.
    EXPECT_EQ(read(a, 2980, 40), pattern(3000, 'a').substr(2980, 10) + "0123456789abcdef");
    EXPECT_EQ(f4seam_count(F4OP_READ), 0);
}

TEST_F(CacheTest, AFailedWrittenThroughWriteLeavesNoNewBytesInTheCache)
{
    vesk.optimize_write = 0;
    start_small();
    open_file(a, "a.dat", pattern(3000, 'a'));
    EXPECT_EQ(read(a, 0, 3000), pattern(3000, 'a'));
    // Makes the next platform write fail as if the disk were full. The cached block may take the
    // new bytes only after the platform has accepted them.
    f4seam_fail(F4OP_WRITE, 1, ENOSPC);
    EXPECT_EQ(file4write(&a, 100, "lost", 4), err4write);
    e4set(&vesk, 0);
    EXPECT_EQ(read(a, 0, 3000), pattern(3000, 'a'));
}

// A written-through extension past a short last block: the block grows
// with zeros where the gap is, the read does not stop at the old end.
TEST_F(CacheTest, GrowingPastAShortLastBlockReadsTheGapAsZeros)
{
    vesk.optimize_write = 0;
    start_small();
    open_file(a, "a.dat", "short");
    EXPECT_EQ(read(a, 0, 5), "short");
    // The write lands in block 2, while block 0 is cached with a length of 5. Block 0 has to grow
    // to its full 1,024 bytes, or the read would stop at the old end. The read then gives 5 +
    // 2,995 + 3 = 3,003 bytes.
    ASSERT_EQ(file4write(&a, 3000, "far", 3), 0);
    std::string expect = "short" + std::string(2995, '\0') + "far";
    EXPECT_EQ(read(a, 0, 4000), expect);
    EXPECT_EQ(read_whole_file("a.dat"), expect);
}

TEST_F(CacheTest, AReadOrBufferedWriteLargerThanTheCacheIsRefused)
{
    start_small();
    open_file(a, "a.dat", "");
    std::string big(20000, 'x');
    // 20,000 bytes need more than the 16 blocks there are. The cache itself answers -1, the file
    // layer turns that into err4write, and a read simply returns no bytes.
    EXPECT_EQ(opt4file_write(&a, 0, 20000, big.data(), 1), -1);
    EXPECT_EQ(file4write(&a, 0, big.data(), 20000), err4write);
    e4set(&vesk, 0);
    EXPECT_EQ(opt4file_read(&a, 0, big.data(), 20000), 0);
}

// -1 stays distinguishable from 65,535 bytes accepted.
TEST_F(CacheTest, SixtyFiveThousandBytesAcceptedIsNotMinusOne)
{
    ASSERT_EQ(d4opt_start(&vesk), 0);
    open_file(a, "a.dat", "");
    std::string big = pattern(65535, 'q');
    // In 16 bits the count 65,535 and -1 are the same pattern, so the result has to be wider than
    // the length parameter.
    EXPECT_EQ(opt4file_write(&a, 0, 65535, big.data(), 1), 65535);
    EXPECT_EQ(read(a, 0, 65535), big);
    ASSERT_EQ(file4flush(&a), 0);
    EXPECT_EQ(read_whole_file("a.dat"), big);
}

// ------------------------------------------------------ write collection --

// The collection's write goes straight to the file without touching the
// file's cache flags (saving and restoring both, never setting them).
TEST_F(CacheTest, WritingTheCollectionLeavesTheFileFlagsAsTheyWere)
{
    start_small();
    open_file(a, "a.dat", "");
    ASSERT_EQ(file4write(&a, 0, "abc", 3), 0);
    OPT4BLOCK *blk = opt4file_return_block(&a, 0, opt4file_hash(&a, 0));
    ASSERT_NE(blk, nullptr);
    // Moves the changed block into the collection; the platform file is not written until the
    // collection itself is.
    ASSERT_EQ(opt4block_flush(blk, 1), 0);
    EXPECT_EQ(vesk.opt.write_file, &a);
    // Both flags are cleared by hand to see that the write below leaves them at 0. They are set
    // again afterwards, so that the file is once more treated as cached when it is closed.
    a.do_buffer = 0;
    a.buffer_writes = 0;
    ASSERT_EQ(opt4flush_write_buffer(&vesk.opt), 0);
    EXPECT_EQ(a.do_buffer, 0);
    EXPECT_EQ(a.buffer_writes, 0);
    EXPECT_EQ(vesk.opt.write_block_count, 0);
    a.do_buffer = 1;
    a.buffer_writes = 1;
    EXPECT_EQ(read_whole_file("a.dat"), "abc");
}

// Evicted dirty blocks wait in the collection; a read-ahead window over
// them must not cache their older disk contents.
TEST_F(CacheTest, ReadAheadWritesCollectedBlocksOfTheWindowFirst)
{
    start_small();
    const std::string old_bytes(8192, 'o');
    open_file(a, "a.dat", old_bytes, 1);
    open_file(b, "b.dat", "", 1);
    const std::string fresh = pattern(4096, 'N');
    ASSERT_EQ(file4write(&a, 0, fresh.data(), 4096), 0);
    // B's blocks take the whole cache: A's four dirty blocks are evicted
    // into the collection, which is not written yet.
    const std::string filler(16 * 1024, 'b');
    ASSERT_EQ(file4write(&b, 0, filler.data(), static_cast<uint16_t>(filler.size())), 0);
    // After this check A's new bytes are in no block; the collection holds the only copy, and the
    // disk still has the old ones.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(opt4file_return_block(&a, i * 1024, opt4file_hash(&a, i * 1024)), nullptr);
    EXPECT_EQ(vesk.opt.write_file, &a);
    EXPECT_EQ(vesk.opt.write_block_count, 4);
    EXPECT_EQ(read_whole_file("a.dat"), old_bytes);
    vesk.opt.is_skip = 1;  // data files are read ahead
    // A window read from the disk ahead of the collection would bring back the old 'o' bytes and
    // keep them in the cache.
    EXPECT_EQ(read(a, 0, 4096), fresh);
    EXPECT_EQ(read(a, 4096, 4096), old_bytes.substr(4096));
    ASSERT_EQ(file4flush(&a), 0);
    EXPECT_EQ(read_whole_file("a.dat"), fresh + old_bytes.substr(4096));
}

TEST_F(CacheTest, ReadAheadReadsAWholeWindowInOnePlatformRead)
{
    start_small();
    const std::string content = pattern(4 * 4096, 'r');
    open_file(a, "a.dat", content, 1);
    vesk.opt.is_skip = 1;
    f4seam_reset();
    for (int32_t pos = 0; pos < 8192; pos += 512)
        ASSERT_EQ(read(a, pos, 512), content.substr(static_cast<size_t>(pos), 512));
    // The window is one buffer, four blocks or 4,096 bytes. Sixteen reads of 512 bytes therefore
    // cost two platform reads.
    EXPECT_EQ(f4seam_count(F4OP_READ), 2);
    // Index files are not read ahead for is_skip 1.
    open_file(b, "b.dat", content, 2);
    f4seam_reset();
    EXPECT_EQ(read(b, 0, 512), content.substr(0, 512));
    // The two reads fall into blocks 0 and 1. A window would have covered both with one platform
    // read; without read-ahead there are two.
    EXPECT_EQ(read(b, 1024, 512), content.substr(1024, 512));
    EXPECT_EQ(f4seam_count(F4OP_READ), 2);
}

TEST_F(CacheTest, ReadingBackwardsReadsTheWindowEndingAtTheBlock)
{
    start_small();
    const std::string content = pattern(4 * 4096, 'r');
    open_file(a, "a.dat", content, 1);
    // Read-ahead is still off here, so just block 8 is cached. Its presence makes the read of
    // block 7 below count as reading backwards.
    ASSERT_EQ(read(a, 8192, 10), content.substr(8192, 10));  // block 8 cached
    vesk.opt.is_skip = 1;
    f4seam_reset();
    ASSERT_EQ(read(a, 7168, 10), content.substr(7168, 10));
    ASSERT_EQ(f4seam_count(F4OP_READ), 1);
    F4SEAM_CALL c;
    ASSERT_EQ(f4seam_log_at(0, &c), 0);
    // The window ends at block 7 and takes in the three before it, so it starts at 4,096.
    EXPECT_EQ(c.pos, 7168 - 3 * 1024);
    EXPECT_EQ(read(a, 4096, 3072), content.substr(4096, 3072));
    EXPECT_EQ(f4seam_count(F4OP_READ), 1);
}

// ------------------------------------------------- shortening, growing --

TEST_F(CacheTest, ShorteningDropsCachedAndCollectedBytesPastTheNewEnd)
{
    start_small();
    open_file(a, "a.dat", "");
    const std::string content = pattern(6000, 'z');
    ASSERT_EQ(file4write(&a, 0, content.data(), 6000), 0);
    // Some of it waits in the collection.
    for (int32_t pos : {1024, 2048, 3072, 4096}) {
        OPT4BLOCK *blk = opt4file_return_block(&a, pos, opt4file_hash(&a, pos));
        ASSERT_NE(blk, nullptr);
        ASSERT_EQ(opt4block_flush(blk, 1), 0);
    }
    EXPECT_EQ(vesk.opt.write_block_count, 4);
    ASSERT_EQ(file4len_set(&a, 1500), 0);
    EXPECT_EQ(file4len(&a), 1500);
    EXPECT_EQ(read(a, 1400, 500), content.substr(1400, 100));
    EXPECT_EQ(read(a, 2000, 100), "");
    // The block holding the new end keeps only its bytes before it.
    OPT4BLOCK *end = opt4file_return_block(&a, 1024, opt4file_hash(&a, 1024));
    ASSERT_NE(end, nullptr);
    // 1,500 - 1,024 = 476 bytes of this block remain, and what follows them must be zero in case
    // the file grows again.
    EXPECT_EQ(end->len, 476);
    EXPECT_EQ(static_cast<char *>(end->data)[476], '\0');
    ASSERT_EQ(file4flush(&a), 0);
    // Neither the flush nor the close may write the dropped bytes, which would make the file
    // longer again.
    EXPECT_EQ(read_whole_file("a.dat"), content.substr(0, 1500));
    ASSERT_EQ(file4close(&a), 0);
    EXPECT_EQ(read_whole_file("a.dat"), content.substr(0, 1500));
}

// Shortening cuts the platform file at once even while writes are
// buffered: a later gap reads as zeros, not as the dropped bytes.
TEST_F(CacheTest, AGapAfterShorteningReadsAsZeros)
{
    start_small();
    const std::string content(8000, 'd');
    open_file(a, "a.dat", content);
    ASSERT_EQ(file4len_set(&a, 1000), 0);
    ASSERT_EQ(file4write(&a, 6000, "end", 3), 0);
    // The first 1,000 bytes, 5,000 zeros and the 3 new ones make 6,003, which is where the read
    // ends.
    EXPECT_EQ(read(a, 0, 8000), content.substr(0, 1000) + std::string(5000, '\0') + "end");
    ASSERT_EQ(file4flush(&a), 0);
    EXPECT_EQ(read_whole_file("a.dat"), content.substr(0, 1000) + std::string(5000, '\0') + "end");
}

TEST_F(CacheTest, ShorteningAWrittenThroughFileDropsItsBlocks)
{
    vesk.optimize_write = 0;
    start_small();
    const std::string content = pattern(5000, 'w');
    open_file(a, "a.dat", content);
    EXPECT_EQ(read(a, 0, 5000), content);
    // A file whose writes go through keeps -1 here in place of a length; a buffered file holds its
    // real length in this field, because the platform's may be out of date.
    EXPECT_EQ(a.len, -1);
    ASSERT_EQ(file4len_set(&a, 2000), 0);
    EXPECT_EQ(a.len, -1);
    EXPECT_EQ(read(a, 0, 5000), content.substr(0, 2000));
    // Block 1 was cut to 976 bytes and must grow with zeros when the length rises to 3,000.
    ASSERT_EQ(file4len_set(&a, 3000), 0);
    EXPECT_EQ(read(a, 0, 5000), content.substr(0, 2000) + std::string(1000, '\0'));
    // Appends written through after the shortening survive the flush.
    ASSERT_EQ(file4write(&a, 3000, "tail", 4), 0);
    ASSERT_EQ(file4flush(&a), 0);
    EXPECT_EQ(read_whole_file("a.dat"), content.substr(0, 2000) + std::string(1000, '\0') + "tail");
}

TEST_F(CacheTest, ALogicalExtensionReadsAsZerosAndReachesThePlatformOnFlush)
{
    start_small();
    open_file(a, "a.dat", "abc");
    EXPECT_EQ(read(a, 0, 3), "abc");
    f4seam_reset();
    ASSERT_EQ(file4len_set(&a, 2500), 0);
    // With buffered writes a longer length is merely noted. The platform file keeps its 3 bytes
    // until the flush.
    EXPECT_EQ(f4seam_count(F4OP_SIZE), 0);
    EXPECT_EQ(file4len(&a), 2500);
    EXPECT_EQ(read(a, 0, 3000), "abc" + std::string(2497, '\0'));
    ASSERT_EQ(file4flush(&a), 0);
    EXPECT_EQ(read_whole_file("a.dat"), "abc" + std::string(2497, '\0'));
}

// --------------------------------------------- a block for a new owner --

TEST_F(CacheTest, ABlockTakenForANewOwnerNeverShowsAnotherFilesBytes)
{
    start_small();
    open_file(a, "a.dat", std::string(16 * 1024, 'A'));
    // Fills all 16 blocks with 'A', so that the second file has to take its blocks from the first.
    // Bytes left over from the old owner would show up as letters among the expected zeros.
    EXPECT_EQ(read(a, 0, 16384), std::string(16 * 1024, 'A'));
    open_file(b, "b.dat", "", 3);
    // A write after a gap, and one after a logical extension.
    ASSERT_EQ(file4write(&b, 100, "xy", 2), 0);
    ASSERT_EQ(file4len_set(&b, 3000), 0);
    // Position 2,100 is in block 2, which the longer length already covers but which has not been
    // written. Its other bytes must read as zeros.
    ASSERT_EQ(file4write(&b, 2100, "zz", 2), 0);
    std::string expect(3000, '\0');
    expect.replace(100, 2, "xy");
    expect.replace(2100, 2, "zz");
    EXPECT_EQ(read(b, 0, 3000), expect);
    ASSERT_EQ(file4flush(&b), 0);
    EXPECT_EQ(read_whole_file("b.dat"), expect);
}

// ------------------------------------------------------------ suspending --

TEST_F(CacheTest, SuspendingWritesEveryFileBackAndRestartingUsesTheCacheAgain)
{
    start_small();
    open_file(a, "a.dat", "");
    open_file(b, "b.dat", "", 2);
    ASSERT_EQ(file4write(&a, 0, "first", 5), 0);
    ASSERT_EQ(file4write(&b, 0, "second", 6), 0);
    EXPECT_EQ(read_whole_file("a.dat"), "");
    ASSERT_EQ(d4opt_suspend(&vesk), 0);
    EXPECT_EQ(read_whole_file("a.dat"), "first");
    EXPECT_EQ(read_whole_file("b.dat"), "second");
    EXPECT_EQ(a.do_buffer, 0);
    // The files stay on this list while the cache is stopped, which is how the restart knows which
    // ones to take in again.
    EXPECT_EQ(vesk.opt.opt_files.n_link, 2);
    f4seam_reset();
    EXPECT_EQ(read(a, 0, 5), "first");
    // Without the cache, a read that was free before costs a platform read.
    EXPECT_EQ(f4seam_count(F4OP_READ), 1);
    ASSERT_EQ(d4opt_start(&vesk), 0);
    EXPECT_EQ(a.do_buffer, 1);
    EXPECT_EQ(b.do_buffer, 1);
    f4seam_reset();
    ASSERT_EQ(file4write(&a, 5, "+", 1), 0);
    EXPECT_EQ(f4seam_count(F4OP_WRITE), 0);
}

TEST_F(CacheTest, SuspendingTriesEveryFileAndReportsAnyFailure)
{
    start_small();
    open_file(a, "a.dat", "");
    open_file(b, "b.dat", "");
    ASSERT_EQ(file4write(&a, 0, "aaaa", 4), 0);
    ASSERT_EQ(file4write(&b, 0, "bbbb", 4), 0);
    f4seam_fail(F4OP_WRITE, 1, ENOSPC);  // the first file's write-back
    // The failure is reported after the remaining files have been tried, and the cache is taken
    // down in spite of it.
    EXPECT_EQ(d4opt_suspend(&vesk), err4opt_remove);
    EXPECT_EQ(vesk.error_code, err4opt_remove);
    EXPECT_EQ(vesk.has_opt, 0);
    EXPECT_EQ(vesk.opt.num_buffers, 0);
    // The other file was still written.
    const bool a_ok = read_whole_file("a.dat") == "aaaa";
    const bool b_ok = read_whole_file("b.dat") == "bbbb";
    // Exactly one file was written. Which of them comes first is not laid down here, so either
    // result is accepted.
    EXPECT_TRUE(a_ok != b_ok);
}

TEST_F(CacheTest, SuspendingWritesBackWhileAnErrorIsInForceAndKeepsIt)
{
    start_small();
    open_file(a, "a.dat", "");
    open_file(b, "b.dat", "");
    ASSERT_EQ(file4write(&a, 0, "aaaa", 4), 0);
    ASSERT_EQ(file4write(&b, 0, "bbbb", 4), 0);
    // Many calls refuse to work while an error code is set, but write-back must not, or buffered
    // data would be lost. The earlier error must also still be there afterwards.
    vesk.error_code = err4memory;
    EXPECT_EQ(d4opt_suspend(&vesk), 0);
    EXPECT_EQ(vesk.error_code, err4memory);
    EXPECT_EQ(read_whole_file("a.dat"), "aaaa");
    EXPECT_EQ(read_whole_file("b.dat"), "bbbb");
}

TEST_F(CacheTest, ClosingAndUndoingWriteBackWhileAnErrorIsInForce)
{
    start_small();
    open_file(a, "a.dat", "");
    open_file(b, "b.dat", "");
    ASSERT_EQ(file4write(&a, 0, "closed", 6), 0);
    ASSERT_EQ(file4write(&b, 0, "undone", 6), 0);
    vesk.error_code = err4memory;
    file4close(&a);
    EXPECT_EQ(read_whole_file("a.dat"), "closed");
    EXPECT_EQ(vesk.error_code, err4memory);
    // File `b` is still open and its bytes are held in the cache alone, so undoing has to write
    // them back.
    d4init_undo(&vesk);
    EXPECT_EQ(read_whole_file("b.dat"), "undone");
    e4set(&vesk, 0);
    file4close(&b);
    // TearDown() uses the VESK4 once more and needs it initialised.
    d4init(&vesk);
}

// A failed collection write is kept for another attempt; a file that
// leaves the cache takes its collected bytes with it.
TEST_F(CacheTest, AFileLeavingTheCacheDiscardsItsFailedCollection)
{
    start_small();
    open_file(a, "a.dat", "");
    ASSERT_EQ(file4write(&a, 0, "abc", 3), 0);
    OPT4BLOCK *blk = opt4file_return_block(&a, 0, opt4file_hash(&a, 0));
    ASSERT_NE(blk, nullptr);
    ASSERT_EQ(opt4block_flush(blk, 1), 0);
    f4seam_fail(F4OP_WRITE, 1, EIO);
    EXPECT_LT(opt4flush_write_buffer(&vesk.opt), 0);
    // After a failed write the collection still belongs to the file, so a later attempt can write
    // it.
    EXPECT_EQ(vesk.opt.write_file, &a);
    e4set(&vesk, 0);
    f4seam_fail(F4OP_WRITE, 1, EIO);
    // The second failure happens while the file leaves the cache. The error is reported, but the
    // collection must be given up, as it would otherwise point at a file that is no longer in the
    // cache.
    EXPECT_NE(file4optimize(&a, 0, 0), 0);
    EXPECT_EQ(vesk.opt.write_file, nullptr);
    EXPECT_EQ(vesk.opt.write_block_count, 0);
    // The same holds for the blocks: one that still named the file could be written back or found
    // long after the file is gone.
    for (uint32_t i = 0; i < vesk.opt.num_blocks; ++i)
        EXPECT_NE(vesk.opt.blocks[i].file, &a);
    e4set(&vesk, 0);
}

TEST_F(CacheTest, ASuccessfulRetryOfTheCollectionWritesIt)
{
    start_small();
    open_file(a, "a.dat", "");
    ASSERT_EQ(file4write(&a, 0, "abc", 3), 0);
    OPT4BLOCK *blk = opt4file_return_block(&a, 0, opt4file_hash(&a, 0));
    ASSERT_EQ(opt4block_flush(blk, 1), 0);
    f4seam_fail(F4OP_WRITE, 1, ENOSPC);
    EXPECT_LT(file4flush(&a), 0);
    // The failed flush wrote nothing, so the text that appears after the second one comes from the
    // collection that was kept.
    EXPECT_EQ(read_whole_file("a.dat"), "");
    e4set(&vesk, 0);
    EXPECT_EQ(file4flush(&a), 0);
    EXPECT_EQ(read_whole_file("a.dat"), "abc");
}

// ---------------------------------------------------------- re-entrancy --

TEST_F(CacheTest, SuspendingFromInsideACacheOperationDoesNothing)
{
    start_small();
    open_file(a, "a.dat", "");
    ASSERT_EQ(file4write(&a, 0, "abc", 3), 0);
    {
        // Marks a cache operation as under way until the end of the scope. Suspending would free
        // the blocks that such an operation is working on, so it returns 0 and leaves everything
        // in place.
        opt4busy_scope busy;
        EXPECT_EQ(d4opt_suspend(&vesk), 0);
        EXPECT_EQ(vesk.opt.num_buffers, 4);
        EXPECT_NE(vesk.has_opt, 0);
        // What u4alloc_free does when an allocation fails.
        EXPECT_EQ(d4opt_start(&vesk), 0);
    }
    // Leaving the scope must clear the mark, or the cache could no longer be suspended.
    EXPECT_EQ(opt4busy(), 0);
    EXPECT_EQ(read(a, 0, 3), "abc");
}

// ------------------------------------------------------- write buffering --

TEST_F(CacheTest, SwitchingBufferingOffFlushesAndLengthChangesReachThePlatform)
{
    start_small();
    open_file(a, "a.dat", "");
    ASSERT_EQ(file4write(&a, 0, "buffered", 8), 0);
    // While writes are buffered the length is kept in the file; it goes back to -1 below once they
    // are not.
    EXPECT_EQ(a.len, 8);
    ASSERT_EQ(file4optimize_write(&a, 0), 0);
    EXPECT_EQ(read_whole_file("a.dat"), "buffered");
    // buffer_writes tells what is in force and write_buffer what was asked for.
    // file4optimize_write() changes both.
    EXPECT_EQ(a.buffer_writes, 0);
    EXPECT_EQ(a.write_buffer, 0);
    EXPECT_EQ(a.len, -1);
    f4seam_reset();
    ASSERT_EQ(file4len_set(&a, 4), 0);
    // With buffering off, a length change must reach the platform at once rather than wait for a
    // flush.
    EXPECT_EQ(f4seam_count(F4OP_SIZE), 1);
    EXPECT_EQ(read_whole_file("a.dat"), "buff");
    ASSERT_EQ(file4write(&a, 4, "!", 1), 0);
    EXPECT_EQ(read_whole_file("a.dat"), "buff!");
    // Other values change nothing.
    EXPECT_EQ(file4optimize_write(&a, 7), 0);
    EXPECT_EQ(a.write_buffer, 0);
    ASSERT_EQ(file4optimize_write(&a, 1), 0);
    EXPECT_EQ(a.buffer_writes, 1);
    // The length is taken up again from the platform file, which now holds the five bytes of
    // "buff!".
    EXPECT_EQ(a.len, 5);
}

TEST_F(CacheTest, SetWriteOptSwitchesOnlyFilesThatAskedForBuffering)
{
    start_small();
    open_file(a, "a.dat", "");
    ASSERT_EQ(file4set_write_opt(&a, 0), 0);
    EXPECT_EQ(a.buffer_writes, 0);
    EXPECT_EQ(a.len, -1);
    f4seam_reset();
    ASSERT_EQ(file4write(&a, 0, "now", 3), 0);
    EXPECT_EQ(f4seam_count(F4OP_WRITE), 1);
    ASSERT_EQ(file4set_write_opt(&a, 1), 0);
    EXPECT_EQ(a.buffer_writes, 1);
    // The request survived being switched off and on, as file4set_write_opt() does not alter it.
    EXPECT_EQ(a.write_buffer, -1);
    ASSERT_EQ(file4optimize_write(&a, 0), 0);
    // Here the file itself asked for no buffering, so switching it on has no effect.
    ASSERT_EQ(file4set_write_opt(&a, 1), 0);
    EXPECT_EQ(a.buffer_writes, 0);
}

// ---------------------------------------------------------- robbing order --

TEST_F(CacheTest, ThePriorityUpdateFollowsTheAccessPattern)
{
    start_small();
    OPT4 &o = vesk.opt;
    // Each row gives the mode bits and the result expected from them: the first two places of the
    // order, the read-ahead setting and the check count. Bits 0x02 and 0x04 give is_skip 1 and 2,
    // and together 3. In 0x0A the bit 0x08 outweighs 0x02: no read-ahead, and the index list
    // first.
    struct Row {
        uint8_t mode;
        LIST4 *p0, *p1;
        char skip;
        uint8_t count;
    } rows[] = {
        {0x01, &o.dbf_lru, &o.index_lru, 0, 0}, {0x02, &o.dbf_lru, &o.index_lru, 1, 0},
        {0x04, &o.dbf_lru, &o.index_lru, 2, 0}, {0x06, &o.dbf_lru, &o.index_lru, 3, 0},
        {0x0A, &o.index_lru, &o.dbf_lru, 0, 0}, {0x10, &o.dbf_lru, &o.index_lru, 0, 0},
        {0x28, &o.dbf_lru, &o.index_lru, 0, 0}, {0x40, &o.index_lru, &o.dbf_lru, 0, 5},
        {0x81, &o.index_lru, &o.dbf_lru, 0, 5},
    };
    for (const Row &r : rows) {
        // Puts a wrong list in the last place, so that the test sees the update set it back.
        o.prio[2] = &o.dbf_lru;
        vesk.mode = r.mode;
        ASSERT_EQ(d4update_prio(&vesk), 0);
        EXPECT_EQ(o.prio[0], r.p0) << int(r.mode);
        EXPECT_EQ(o.prio[1], r.p1) << int(r.mode);
        EXPECT_EQ(o.prio[2], &o.other_lru);
        EXPECT_EQ(o.is_skip, r.skip) << int(r.mode);
        EXPECT_EQ(o.check_count, r.count) << int(r.mode);
        // The bits are used up and start from zero for the next period, while old_mode remembers
        // them for comparison.
        EXPECT_EQ(vesk.mode, 0);
        EXPECT_EQ(o.old_mode, r.mode);
    }
    // The same bits again change nothing.
    o.check_count = 7;
    vesk.mode = 0x81;
    ASSERT_EQ(d4update_prio(&vesk), 0);
    EXPECT_EQ(o.check_count, 7);
}

TEST_F(CacheTest, SetPriorityTakesDigitsAndIgnoresTheRest)
{
    start_small();
    OPT4 &o = vesk.opt;
    // The digits stand for the lists: 1 for dbf_lru, 2 for index_lru and 3 for other_lru.
    ASSERT_EQ(opt4set_priority(&o, "321"), 0);
    EXPECT_EQ(o.prio[0], &o.other_lru);
    EXPECT_EQ(o.prio[1], &o.index_lru);
    EXPECT_EQ(o.prio[2], &o.dbf_lru);
    // Neither character names a list, so the order set before stays in force.
    ASSERT_EQ(opt4set_priority(&o, "9x"), 0);
    EXPECT_EQ(o.prio[0], &o.other_lru);
    EXPECT_EQ(o.prio[1], &o.index_lru);
    EXPECT_EQ(opt4set_priority(nullptr, "123"), -1);
    EXPECT_EQ(opt4set_priority(&o, nullptr), -1);
}

// A robbing order naming one class three times still reaches the others'
// blocks, and flushing everything writes every class.
TEST_F(CacheTest, RepeatedPriorityModesLeaveNoClassUnreachable)
{
    start_small();
    OPT4 &o = vesk.opt;
    open_file(a, "a.dat", "", 1);
    open_file(b, "b.dat", "", 2);
    // Eight changed index blocks take half of the cache, and the order below does not name their
    // class at all.
    ASSERT_EQ(file4write(&b, 0, std::string(8192, 'i').data(), 8192), 0);
    ASSERT_EQ(opt4set_priority(&o, "333"), 0);
    o.check_count = 0;
    // An update would replace the order under test. Equal mode bits count as no change, which
    // prevents one.
    vesk.mode = o.old_mode;  // no priority update meanwhile
    const std::string data = pattern(16 * 1024, 'd');
    // These 16 KB need every block, so the index file's eight must be robbed and written back even
    // though the order names just the third class.
    ASSERT_EQ(file4write(&a, 0, data.data(), static_cast<uint16_t>(data.size())), 0);
    EXPECT_EQ(read(a, 0, 16384), data);
    ASSERT_EQ(opt4set_priority(&o, "111"), 0);
    // Again the order names one class, but the flush has to reach the changed blocks of every
    // list.
    ASSERT_EQ(opt4flush_all(&o, 0), 0);
    for (uint32_t i = 0; i < o.num_blocks; ++i)
        EXPECT_EQ(o.blocks[i].changed, 0);
    EXPECT_EQ(read_whole_file("a.dat"), data);
    EXPECT_EQ(read_whole_file("b.dat"), std::string(8192, 'i'));
}

TEST_F(CacheTest, OtherFilesAreRobbedFirst)
{
    start_small();
    open_file(a, "a.dat", pattern(8192, 'a'), 1);
    open_file(b, "b.dat", pattern(16384, 'b'), 3);
    EXPECT_EQ(read(a, 0, 8192), pattern(8192, 'a'));
    // The two files need 8 + 16 blocks and there are 16. The second file has to reuse its own
    // first eight, which is why its block 0 is gone at the end while that of the first file is
    // still there.
    EXPECT_EQ(read(b, 0, 16384), pattern(16384, 'b'));
    // The data file's blocks were kept; the other file's first ones went.
    EXPECT_EQ(vesk.opt.dbf_lru.n_link, 8);
    EXPECT_EQ(vesk.opt.other_lru.n_link, 8);
    EXPECT_NE(opt4file_return_block(&a, 0, opt4file_hash(&a, 0)), nullptr);
    EXPECT_EQ(opt4file_return_block(&b, 0, opt4file_hash(&b, 0)), nullptr);
}

// ------------------------------------------------------- force_current --

TEST_F(CacheTest, ForceCurrentReReadsUnchangedBlocksOfSharedFiles)
{
    vesk.optimize_write = 0;
    start_small();
    open_file(a, "a.dat", "original");
    EXPECT_EQ(read(a, 0, 8), "original");
    write_whole_file("a.dat", "replaced");
    // The file was changed without the cache's knowledge, so the cached copy is still served. With
    // force_current set, an unchanged block is read again from the disk.
    EXPECT_EQ(read(a, 0, 8), "original");
    vesk.opt.force_current = 1;
    EXPECT_EQ(read(a, 0, 8), "replaced");
    vesk.opt.force_current = 0;
}

// ---------------------------------------------- cache-held temporary files --

TEST_F(CacheTest, ATemporaryFileHeldInTheCacheNeverReachesThePlatform)
{
    start_small();
    // Reset before the file is made, so that creating it would be counted as well.
    f4seam_reset();
    char name[16] = {};
    ASSERT_EQ(file4temp(&a, &vesk, name, 1), 0);
    // There is no platform handle yet. The file exists in the cache alone and belongs to the third
    // class.
    EXPECT_EQ(a.hand, -1);
    EXPECT_EQ(a.file_created, 0);
    EXPECT_EQ(a.type, 3);
    ASSERT_EQ(file4write(&a, 0, "temporary", 9), 0);
    EXPECT_EQ(read(a, 0, 9), "temporary");
    EXPECT_EQ(file4len(&a), 9);
    ASSERT_EQ(file4close(&a), 0);
    int32_t calls = 0;
    // Adds up every kind of platform call. Closing must drop the blocks without writing or even
    // creating a file.
    for (int op = 0; op < F4OP_COUNT; ++op)
        calls += f4seam_count(static_cast<F4OP>(op));
    EXPECT_EQ(calls, 0);
}

TEST_F(CacheTest, ATemporaryFileWhoseBlocksAreEvictedBecomesADiskFile)
{
    start_small();
    char name[16] = {};
    ASSERT_EQ(file4temp(&a, &vesk, name, 1), 0);
    const std::string content = pattern(30000, 't');
    // Each piece of 10,000 bytes fits into the cache, but the 30,000 together do not. Evicted
    // blocks need somewhere to go, so the file has to be created on the disk.
    for (int32_t pos = 0; pos < 30000; pos += 10000)
        ASSERT_EQ(file4write(&a, pos, content.data() + pos, 10000), 0);
    EXPECT_EQ(a.file_created, 1);
    EXPECT_GT(a.hand, 0);
    for (int32_t pos = 0; pos < 30000; pos += 10000)
        EXPECT_TRUE(read(a, pos, 10000) == content.substr(static_cast<size_t>(pos), 10000)) << pos;
    const std::string disk = name;
    EXPECT_TRUE(file_exists(disk));
    ASSERT_EQ(file4close(&a), 0);
    // It is still a temporary file, so closing removes it from the disk as well.
    EXPECT_FALSE(file_exists(disk));
}

TEST_F(CacheTest, SuspendingMakesADiskFileOfATemporaryFileWithData)
{
    start_small();
    char name[16] = {};
    ASSERT_EQ(file4temp(&a, &vesk, name, 1), 0);
    ASSERT_EQ(file4write(&a, 0, "keep me", 7), 0);
    // The blocks are about to be freed, so a temporary file with data must get a platform file
    // now.
    ASSERT_EQ(d4opt_suspend(&vesk), 0);
    EXPECT_EQ(a.file_created, 1);
    EXPECT_EQ(read(a, 0, 7), "keep me");
    EXPECT_EQ(read_whole_file(name), "keep me");
}

// ------------------------------------------------------------- streams --

TEST_F(CacheTest, AStreamWritingAroundTheCacheUpdatesCachedBlocks)
{
    vesk.optimize_write = 0;
    start_small();
    open_file(a, "a.dat", std::string(3000, '.'));
    FILE4SEQ_WRITE w;
    char buf[2048];
    ASSERT_EQ(file4seq_write_init(&w, &a, 1000, buf, sizeof buf), 0);
    // The blocks are cached after the stream was set up, so the stream's write has to update these
    // copies and not rely on anything done at the start.
    EXPECT_EQ(read(a, 0, 3000), std::string(3000, '.'));  // cached again
    ASSERT_EQ(file4seq_write(&w, "streamed", 8), 0);
    ASSERT_EQ(file4seq_write_flush(&w), 0);
    std::string expect(3000, '.');
    expect.replace(1000, 8, "streamed");
    f4seam_reset();
    EXPECT_EQ(read(a, 0, 3000), expect);
    // The new bytes come from the cached blocks themselves, with no read from the disk.
    EXPECT_EQ(f4seam_count(F4OP_READ), 0);
    // Past the end: the short last block grows.
    ASSERT_EQ(file4seq_write_init(&w, &a, 3500, buf, sizeof buf), 0);
    // Caches block 2 with its 952 bytes (2,048 to 2,999). The write at 3,500 lies in block 3, so
    // block 2 must be filled up with zeros for the gap to read correctly.
    EXPECT_EQ(read(a, 2000, 1000), expect.substr(2000));
    ASSERT_EQ(file4seq_write(&w, "far", 3), 0);
    ASSERT_EQ(file4seq_write_flush(&w), 0);
    EXPECT_EQ(read(a, 0, 4000), expect + std::string(500, '\0') + "far");
}

// ------------------------------------------------------------ null rule --

TEST_F(CacheTest, NullArgumentsAreRefused)
{
    EXPECT_EQ(d4opt_start(nullptr), -1);
    EXPECT_EQ(d4opt_suspend(nullptr), -1);
    EXPECT_EQ(d4optimize(nullptr, 1), -1);
    EXPECT_EQ(d4optimize_write(nullptr, 1), -1);
    EXPECT_EQ(d4update_prio(nullptr), -1);
    EXPECT_EQ(file4optimize(nullptr, 1, 1), -1);
    EXPECT_EQ(file4optimize_write(nullptr, 1), -1);
    EXPECT_EQ(file4set_write_opt(nullptr, 1), -1);
    // A read returns a byte count, so its refusal is 0, whereas calls that return a status give -1
    // and lookups give a null pointer.
    EXPECT_EQ(opt4file_read(nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(opt4file_write(nullptr, 0, 0, nullptr, 0), -1);
    EXPECT_EQ(opt4flush_write_buffer(nullptr), -1);
    EXPECT_EQ(opt4flush_all(nullptr, 0), -1);
    EXPECT_EQ(opt4file_flush_list(nullptr, nullptr, 0), -1);
    EXPECT_EQ(opt4file_find_list(nullptr), nullptr);
    EXPECT_EQ(opt4file_return_block(nullptr, 0, 0), nullptr);
    EXPECT_EQ(opt4block_remove(nullptr, 1), 0);
    // These two return nothing; it is enough that they come back without touching the pointer.
    opt4block_clear(nullptr);
    opt4file_discard(nullptr);
}

TEST_F(CacheTest, JoiningWithAnUnknownClassIsRefused)
{
    ASSERT_EQ(file4create(&a, &vesk, "a.dat", 0), 0);
    // The classes run from 1 to 3. A refused file must keep type 0, as if it had never asked to
    // join.
    EXPECT_EQ(file4optimize(&a, 1, 4), err4parameter);
    EXPECT_EQ(a.type, 0);
    e4set(&vesk, 0);
}

// --------------------------------------------------------------- tables --

const FIELD4INFO table_fields[] = {
    {"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 10, 2}, {nullptr, 0, 0, 0},
};

TEST_F(CacheTest, ATableAppendsIntoTheCacheUntilItIsFlushed)
{
    DATA4 *d4 = d4create(&vesk, "t.dbf", table_fields, nullptr);
    ASSERT_NE(d4, nullptr);
    // The table was opened before the cache was started; starting must take in files that are
    // already open.
    ASSERT_EQ(d4opt_start(&vesk), 0);
    EXPECT_EQ(d4->file.do_buffer, 1);
    ASSERT_EQ(d4optimize_write(d4, 1), 0);
    FIELD4 *name = d4field(d4, "NAME");
    FIELD4 *amount = d4field(d4, "AMOUNT");
    f4seam_reset();
    for (int i = 1; i <= 200; ++i) {
        ASSERT_EQ(d4append_start(d4, 0), 0);
        f4assign(name, ("Record " + std::to_string(i)).c_str());
        f4assign_double(amount, i * 1.5);
        ASSERT_EQ(d4append(d4), 0);
    }
    // The 200 records are in the cache only, yet the record count and d4go() must already see
    // them.
    EXPECT_EQ(f4seam_count(F4OP_WRITE), 0);
    EXPECT_EQ(d4reccount(d4), 200);
    ASSERT_EQ(d4go(d4, 150), 0);
    EXPECT_DOUBLE_EQ(f4double(amount), 225.0);
    ASSERT_EQ(d4flush(d4), 0);
    EXPECT_GT(f4seam_count(F4OP_WRITE), 0);
    // 200 records of 31 bytes are about 6,200 bytes in neighbouring blocks. They must be merged
    // into at most two writes instead of one per record.
    EXPECT_LE(f4seam_count(F4OP_WRITE), 2);
    // Leaving the cache and closing; the table reads back from the disk.
    ASSERT_EQ(d4optimize(d4, 0), 0);
    EXPECT_EQ(d4->file.type, 0);
    ASSERT_EQ(d4close(d4), 0);
    d4 = d4open(&vesk, "t.dbf");
    ASSERT_NE(d4, nullptr);
    EXPECT_EQ(d4reccount(d4), 200);
    ASSERT_EQ(d4go(d4, 200), 0);
    EXPECT_DOUBLE_EQ(f4double(d4field(d4, "AMOUNT")), 300.0);
    ASSERT_EQ(d4close(d4), 0);
}

// Once the cache is full, the blocks an append has moved past leave it
// (written back), not the index's blocks; every record still reads back.
TEST_F(CacheTest, AppendsIntoAFullCacheGiveUpTheBlocksTheyMovedPast)
{
    const TAG4INFO tags[] = {{"NAME", "NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    vesk.mem_size_block = 1024;
    vesk.mem_size_buffer = 4096;
    // Two of the 18 buffers are set aside, which leaves 16 with 64 blocks, or 64 KB.
    vesk.mem_start_max = 18 * 4096;
    ASSERT_EQ(d4opt_start(&vesk), 0);
    DATA4 *d4 = d4create(&vesk, "t.dbf", table_fields, tags);
    ASSERT_NE(d4, nullptr);
    ASSERT_EQ(d4optimize_write(d4, 1), 0);
    FIELD4 *name = d4field(d4, "NAME");
    FIELD4 *amount = d4field(d4, "AMOUNT");
    const int n = 3000;  // about 90 KB of records: more than the cache holds
    int16_t dbf_when_full = -1;
    for (int i = 1; i <= n; ++i) {
        ASSERT_EQ(d4append_start(d4, 0), 0);
        // 7,919 has no common factor with 3,000, so every number from 0 to 2,999 comes up once in
        // scattered order. The keys therefore reach index blocks all over the tag, which makes
        // those blocks worth keeping.
        f4assign(name, ("Record " + std::to_string((i * 7919) % n)).c_str());
        f4assign_double(amount, i * 1.5);
        ASSERT_EQ(d4append(d4), 0);
        // The cache is full when the free list is empty and no unused block is left. The table's
        // share at that first moment is the measure for the end.
        if (dbf_when_full < 0 && vesk.opt.avail.n_link == 0 && vesk.opt.fresh_next == vesk.opt.num_blocks)
            dbf_when_full = vesk.opt.dbf_lru.n_link;
    }
    // Still -1 would mean that the cache was never seen full, and the comparison below would say
    // nothing.
    ASSERT_GE(dbf_when_full, 0);
    // The table's blocks no longer grow in number once the cache is full.
    EXPECT_LE(vesk.opt.dbf_lru.n_link, dbf_when_full + 1);
    // Reads a sample spread over the table, early records included, whose blocks had to be written
    // back and fetched again.
    for (int i = 1; i <= n; i += 97) {
        ASSERT_EQ(d4go(d4, i), 0);
        EXPECT_DOUBLE_EQ(f4double(amount), i * 1.5);
    }
    ASSERT_EQ(d4close(d4), 0);
    d4 = d4open(&vesk, "t.dbf");
    ASSERT_NE(d4, nullptr);
    EXPECT_EQ(d4reccount(d4), n);
    EXPECT_EQ(d4check(d4), 0);
    ASSERT_EQ(d4go(d4, n), 0);
    EXPECT_DOUBLE_EQ(f4double(d4field(d4, "AMOUNT")), n * 1.5);
    ASSERT_EQ(d4close(d4), 0);
}

TEST_F(CacheTest, ATableOpenedWhileTheCacheRunsJoinsIt)
{
    ASSERT_EQ(d4opt_start(&vesk), 0);
    DATA4 *d4 = d4create(&vesk, "t.dbf", table_fields, nullptr);
    ASSERT_NE(d4, nullptr);
    // With the cache running, creating the table is enough for its file to join, with class 1 for
    // data files.
    EXPECT_EQ(d4->file.do_buffer, 1);
    EXPECT_EQ(d4->file.type, 1);
    ASSERT_EQ(d4append_blank(d4), 0);
    vesk.error_code = err4memory;  // closing writes back all the same
    d4close(d4);
    e4set(&vesk, 0);
    d4 = d4open(&vesk, "t.dbf");
    ASSERT_NE(d4, nullptr);
    // The record was held in the cache when the error was set; finding it in the reopened table
    // shows that closing wrote both it and the count.
    EXPECT_EQ(d4reccount(d4), 1);
    ASSERT_EQ(d4close(d4), 0);
}

}  // namespace
