// Block allocation, object pools and intrusive lists.
#include <gtest/gtest.h>

#include <string.h>

#include "d4int.h"
#include "q5capture.h"

namespace {

struct Item {
    // Must stay the first member: the list functions take and return an item's address as the
    // address of its link, and order() casts that pointer straight back to Item.
    LINK4 link;
    char name;
};

struct ListTest : ::testing::Test {
    LIST4 list{};
    // The items belong to the fixture and the list only links them. x starts outside the list, as
    // a spare for insertions and for the search that must fail.
    Item a{{}, 'A'}, b{{}, 'B'}, c{{}, 'C'}, x{{}, 'X'};
    void SetUp() override
    {
        l4add(&list, &a);
        l4add(&list, &b);
        l4add(&list, &c);
    }
    // Returns the names from front to back and also checks the links both ways. The backward walk
    // puts each name in front, so C, B, A builds "C", "BC", "ABC", which must equal the forward
    // result. The stored count must match too.
    std::string order() const
    {
        std::string s;
        for (void *p = l4next(&list, nullptr); p; p = l4next(&list, p))
            s += static_cast<Item *>(p)->name;
        std::string back;
        for (void *p = l4prev(&list, nullptr); p; p = l4prev(&list, p))
            back.insert(back.begin(), static_cast<Item *>(p)->name);
        EXPECT_EQ(s, back) << "forward and backward walks disagree";
        EXPECT_EQ(size_t(list.n_link), s.size());
        return s;
    }
};

TEST_F(ListTest, WalksBothWays)
{
    EXPECT_EQ(l4next(&list, nullptr), &a);
    // A walk starts from null and ends with null, in either direction, so null serves as both the
    // start and the end mark.
    EXPECT_EQ(l4next(&list, &c), nullptr);
    EXPECT_EQ(l4prev(&list, nullptr), &c);
    EXPECT_EQ(l4prev(&list, &a), nullptr);
    EXPECT_EQ(l4first(&list), &a);
    EXPECT_EQ(l4last(&list), &c);
    EXPECT_EQ(order(), "ABC");
    EXPECT_EQ(l4seek(&list, &b), 1);
    EXPECT_EQ(l4seek(&list, &x), 0);
}

TEST_F(ListTest, InsertionsKeepLastAsTheRulesSay)
{
    // Inserting before the front item leaves the last item alone; inserting after the last item
    // makes the new one last.
    l4add_before(&list, &a, &x);
    EXPECT_EQ(order(), "XABC");
    EXPECT_EQ(l4last(&list), &c);
    l4remove(&list, &x);
    l4add_after(&list, &c, &x);
    EXPECT_EQ(order(), "ABCX");
    EXPECT_EQ(l4last(&list), &x);
    // An item has a single link, so it has to leave its old place before it is added again.
    l4remove(&list, &x);
    l4add_after(&list, &a, &x);
    EXPECT_EQ(order(), "AXBC");
    EXPECT_EQ(l4pop(&list), &c);
    EXPECT_EQ(order(), "AXB");
}

TEST_F(ListTest, RemovalKeepsSelectedValid)
{
    // Removing the selected item moves the selection to the one before it, here from b to a. When
    // no item is left, as in the list of one below, it becomes null.
    list.selected = &b;
    l4remove(&list, &b);
    EXPECT_EQ(list.selected, &a);
    EXPECT_EQ(order(), "AC");
    l4remove(&list, &a);
    l4remove(&list, nullptr);
    LIST4 one{};
    l4add(&one, &x);
    one.selected = &x;
    l4remove(&one, &x);
    EXPECT_EQ(one.last, nullptr);
    EXPECT_EQ(one.selected, nullptr);
    EXPECT_EQ(one.n_link, 0);
    EXPECT_EQ(l4next(&one, nullptr), nullptr);
    EXPECT_EQ(l4prev(&one, nullptr), nullptr);
    EXPECT_EQ(l4pop(&one), nullptr);
    EXPECT_EQ(l4first(nullptr), nullptr);
}

TEST(Alloc, SizeLimitsAndZeroFill)
{
    EXPECT_EQ(u4alloc(65536), nullptr);
    EXPECT_EQ(u4alloc(-1), nullptr);
    // A request for zero bytes still returns a real block, which has to be freed.
    void *zero = u4alloc(0);
    EXPECT_NE(zero, nullptr);
    u4free(zero);
    auto *p = static_cast<unsigned char *>(u4alloc(65535));
    ASSERT_NE(p, nullptr);
    // Steps of 4099 sample 16 bytes across the block instead of testing all 65535.
    for (int i = 0; i < 65535; i += 4099)
        EXPECT_EQ(p[i], 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    u4free(p);
    u4free(nullptr);
}

TEST(Alloc, FreeingAForeignOrFreedBlockIsFatal)
{
    // This style runs the death test in a freshly started process, which suits programs that may
    // have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            alignas(16) static unsigned char fake[64] = {};
            u4free(fake + 32);
        },
        "Memory Error");
}

TEST(Alloc, GrowingABufferKeepsItsBytes)
{
    VESK4 vesk;
    d4init(&vesk);
    char *buf = nullptr;
    uint16_t len = 0;
    EXPECT_EQ(u4alloc_again(&vesk, &buf, &len, 4), 0);
    memcpy(buf, "abcd", 4);
    char *before = buf;
    // A request the buffer already satisfies must leave it where it is.
    EXPECT_EQ(u4alloc_again(&vesk, &buf, &len, 4), 0);
    EXPECT_EQ(buf, before);
    // Growing may move the buffer, so the saved address is no longer used after this. The old four
    // bytes are kept and the six new ones are zero.
    EXPECT_EQ(u4alloc_again(&vesk, &buf, &len, 10), 0);
    EXPECT_EQ(len, 10);
    EXPECT_EQ(memcmp(buf, "abcd\0\0\0\0\0\0", 10), 0);
    EXPECT_EQ(u4alloc_again(&vesk, nullptr, &len, 10), -1);
    u4free(buf);

    MessageCapture capture;
    EXPECT_EQ(u4alloc_er(&vesk, 70000), nullptr);
    EXPECT_EQ(vesk.error_code, err4memory);
    EXPECT_EQ(capture.last().text, "Error #: -920\nOut of Memory\n");
    d4init_undo(&vesk);
}

// Pools are process-wide; each test uses its own unit sizes.
TEST(Pool, SharedByUnitSizeAndReleasedByTheLastCreator)
{
    MEM4 *p1 = mem4create(nullptr, 5, 186, 10, 0);
    // The same unit size finds the first pool again. The counts merge to the larger of each pair:
    // 7 from 5 and 7, and 10 from 10 and 3.
    MEM4 *p2 = mem4create(nullptr, 7, 186, 3, 0);
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(p1->n_repeat, 2);
    EXPECT_EQ(p1->unit_start, 7);
    EXPECT_EQ(p1->unit_expand, 10);
    void *unit = mem4alloc(p1);
    ASSERT_NE(unit, nullptr);
    // One creator remains, so the chunk holding the unit stays. Only the second release frees the
    // chunks, and the pool object must still be readable after that.
    mem4release(p1);
    EXPECT_EQ(p1->n_repeat, 1);
    EXPECT_EQ(p1->chunks.n_link, 1);
    mem4release(p1);
    EXPECT_EQ(p1->n_repeat, 0);
    EXPECT_EQ(p1->chunks.n_link, 0);

    // A last argument of 1 asks for a private pool. Its n_repeat is -1 instead of a creator count,
    // and later calls with the same unit size do not find it.
    MEM4 *temp = mem4create(nullptr, 5, 187, 10, 1);
    MEM4 *other = mem4create(nullptr, 5, 187, 10, 0);
    EXPECT_NE(temp, other);
    EXPECT_EQ(temp->n_repeat, -1);
    EXPECT_NE(mem4create(nullptr, 5, 187, 10, 1), temp);
    mem4release(temp);
    mem4release(other);
}

TEST(Pool, ChunksGrowByStartThenExpandAndUnitsAreReusedLastInFirstOut)
{
    MEM4 *pool = mem4create(nullptr, 5, 40, 10, 1);
    void *units[6];
    for (int i = 0; i < 5; ++i) {
        units[i] = mem4alloc(pool);
        ASSERT_NE(units[i], nullptr);
    }
    EXPECT_EQ(pool->chunks.n_link, 1);
    EXPECT_EQ(pool->pieces.n_link, 0);
    // The first chunk's five units are used up, so this opens a second chunk of ten. One is handed
    // out and nine stay free.
    units[5] = mem4alloc(pool);
    EXPECT_EQ(pool->chunks.n_link, 2);
    EXPECT_EQ(pool->pieces.n_link, 9);
    // The fill makes the unit dirty, so the zero found in its last byte, 39, shows that it was
    // cleared when handed out again.
    memset(units[2], 0xAB, 40);
    mem4free(pool, units[2]);
    void *again = mem4alloc(pool);
    EXPECT_EQ(again, units[2]);
    EXPECT_EQ(static_cast<unsigned char *>(again)[39], 0);  // handed out zeroed
    for (void *u : units)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(u) % 8, 0u);
    mem4free(nullptr, again);
    mem4release(pool);
}

TEST(Pool, ZeroOrNegativeChunkCountsStillYieldUnits)
{
    // With counts of 0 and -3, both the first chunk and the later ones must still hold at least
    // one unit.
    MEM4 *pool = mem4create(nullptr, 0, 24, -3, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(mem4alloc(pool), nullptr);
    mem4release(pool);
}

TEST(Pool, ChunksOverTheBlockLimitAreRefusedWithoutAMessage)
{
    VESK4 vesk;
    d4init(&vesk);
    MessageCapture capture;
    MEM4 *pool = nullptr;
    // 100 units of 1000 bytes need 100000 bytes, above the 65535 limit. The allocation fails but
    // the pool itself is still created, so the caller has to release it.
    EXPECT_EQ(mem4create_alloc(&vesk, &pool, 100, 1000, 1, 1), nullptr);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(vesk.error_code, err4memory);
    EXPECT_EQ(capture.count(), 0u);
    // While the code is negative nothing is allocated.
    EXPECT_EQ(mem4create(&vesk, 1, 16, 1, 0), nullptr);
    EXPECT_EQ(mem4alloc2(pool, &vesk), nullptr);
    // The negative code is cleared first, so that the release and the undo do not run under it.
    e4set(&vesk, 0);
    mem4release(pool);
    d4init_undo(&vesk);
}

TEST(Pool, TearingDownASettingsObjectLeavesNoPoolPointingAtIt)
{
    // Lives on the heap so that it can be deleted while the shared pool lives on.
    auto *vesk = new VESK4;
    d4init(vesk);
    MEM4 *pool = mem4create(vesk, 2, 333, 2, 0);
    ASSERT_EQ(pool->vesk, vesk);
    // Undoing vesk clears the pool's pointer to it but does not release the pool, so the same pool
    // is found again below.
    d4init_undo(vesk);
    EXPECT_EQ(pool->vesk, nullptr);
    delete vesk;
    // Another creator keeps using the shared pool safely.
    VESK4 second;
    d4init(&second);
    EXPECT_EQ(mem4create(&second, 2, 333, 2, 0), pool);
    // Five units with chunks of two make the pool open a second and a third chunk after its first
    // creator is gone.
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(mem4alloc2(pool, &second), nullptr);
    // One release for each of the two mem4create calls.
    mem4release(pool);
    mem4release(pool);
    d4init_undo(&second);
}

}  // namespace
