// Bit arrays: setting, clearing and reading flags, ranges, the combinations
// through inverted arrays, the searches for the next set flag, and refusals
// (flags out of range, arrays of different sizes or missing).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "d4all.h"
#include "q5capture.h"

namespace {

// Gives each test its own VESK4 and a capture of the messages, so that refusals can be counted and
// read. The error code is cleared in TearDown before d4init_undo, because several tests end with
// one pending.
struct FlagTest : ::testing::Test {
    MessageCapture capture;
    VESK4 vesk;
    void SetUp() override { d4init(&vesk); }
    void TearDown() override
    {
        e4set(&vesk, 0);
        d4init_undo(&vesk);
    }
};

TEST_F(FlagTest, InitZeroesAndSizesTheArray)
{
    F4FLAG f;
    ASSERT_EQ(f4flag_init(&f, &vesk, 20), 0);
    EXPECT_EQ(f.num_flags, 20u);
    EXPECT_EQ(f.is_flip, 0);
    ASSERT_NE(f.flags, nullptr);
    // The loop includes 20: a flag array accepts its own num_flags as a flag number, so 20 flags
    // means numbers 0 to 20.
    for (uint32_t r = 0; r <= 20; r++)
        EXPECT_EQ(f4flag_is_set(&f, r), 0);
    // The array belongs to the caller once f4flag_init has filled the struct, so the tests free it
    // themselves.
    u4free(f.flags);

    // A size of zero succeeds without allocating, and the refusal comes with the first attempt to
    // set a flag.
    ASSERT_EQ(f4flag_init(&f, &vesk, 0), 0);
    EXPECT_EQ(f.flags, nullptr);
    EXPECT_EQ(f4flag_set(&f, 0), err4info);  // no array
    e4set(&vesk, 0);

    vesk.error_code = -1;
    EXPECT_EQ(f4flag_init(&f, &vesk, 8), -1);
    EXPECT_EQ(f.flags, nullptr);
}

TEST_F(FlagTest, SetResetAndTheLastFlag)
{
    F4FLAG f;
    ASSERT_EQ(f4flag_init(&f, &vesk, 17), 0);
    EXPECT_EQ(f4flag_set(&f, 0), 0);
    EXPECT_EQ(f4flag_set(&f, 9), 0);
    // The highest number allowed is 17 itself, which lies in byte 2 at bit 1.
    EXPECT_EQ(f4flag_set(&f, 17), 0);
    EXPECT_EQ(f.flags[1], 0x02);  // flag 9: byte 1, bit 1
    EXPECT_EQ(f.flags[2], 0x02);  // flag 17
    EXPECT_EQ(f4flag_is_set(&f, 9), 1);
    EXPECT_EQ(f4flag_reset(&f, 9), 0);
    EXPECT_EQ(f4flag_is_set(&f, 9), 0);
    EXPECT_EQ(f4flag_is_set(&f, 17), 1);

    // num_flags + 1 is out of range for every call.
    capture.messages().clear();
    EXPECT_EQ(f4flag_set(&f, 18), err4info);
    ASSERT_EQ(capture.count(), 1u);
    // The message must name the call that refused, not a range check shared by the three.
    EXPECT_NE(capture.last().text.find("f4flag_set()"), std::string::npos);
    // The code has to be cleared between refusals, or the next call would stop at the pending
    // error and never reach its range check.
    e4set(&vesk, 0);
    EXPECT_EQ(f4flag_reset(&f, 18), err4info);
    EXPECT_NE(capture.last().text.find("f4flag_reset()"), std::string::npos);
    e4set(&vesk, 0);
    EXPECT_EQ(f4flag_is_set(&f, 18), err4info);
    EXPECT_NE(capture.last().text.find("f4flag_is_set()"), std::string::npos);
    e4set(&vesk, 0);

    // A pending error releases the array.
    vesk.error_code = -1;
    // No u4free follows at the end of this test, since this call has already freed the array.
    EXPECT_EQ(f4flag_set(&f, 1), -1);
    EXPECT_EQ(f.flags, nullptr);
}

TEST_F(FlagTest, RangesAgreeWithSingleFlags)
{
    // The fixed seed makes each run repeat the same arrays, so a failure can be reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; round++) {
        const uint32_t n = rng() % 70;
        F4FLAG f;
        ASSERT_EQ(f4flag_init(&f, &vesk, n == 0 ? 1 : n), 0);
        const uint32_t size = f.num_flags;
        std::vector<bool> model(size + 1, false);
        const uint32_t r = rng() % (size + 1);
        // The count may be 0 and may reach just to the last flag: with size 10 and r 4 it is at
        // most 7, which sets flags 4 to 10.
        const uint32_t count = rng() % (size + 1 - r + 1);
        ASSERT_EQ(f4flag_set_range(&f, r, count), 0);
        for (uint32_t i = r; i < r + count; i++)
            model[i] = true;
        for (uint32_t i = 0; i <= size; i++)
            ASSERT_EQ(f4flag_is_set(&f, i), model[i] ? 1 : 0) << "flag " << i;
        // Every sub-range answers like the model.
        for (int q = 0; q < 20; q++) {
            uint32_t a = rng() % (size + 1), b = rng() % (size + 1);
            if (a > b)
                std::swap(a, b);
            bool all = true, any = false;
            // Both bounds belong to the range, so a equal to b tests a single flag.
            for (uint32_t i = a; i <= b; i++) {
                all = all && model[i];
                any = any || model[i];
            }
            ASSERT_EQ(f4flag_is_all_set(&f, a, b), all ? 1 : 0);
            ASSERT_EQ(f4flag_is_any_set(&f, a, b), any ? 1 : 0);
        }
        u4free(f.flags);
    }
}

TEST_F(FlagTest, RangeEdges)
{
    F4FLAG f;
    ASSERT_EQ(f4flag_init(&f, &vesk, 10), 0);
    EXPECT_EQ(f4flag_set_range(&f, 3, 0), 0);
    EXPECT_EQ(f4flag_is_any_set(&f, 0, 10), 0);
    EXPECT_EQ(f4flag_set_range(&f, 5, 7), err4info);  // 5..11
    e4set(&vesk, 0);
    EXPECT_EQ(f4flag_is_any_set(&f, 0, 10), 0);  // nothing half-set
    // In 32 bits this start plus 2 is 1, so a check of the end alone would let it through.
    EXPECT_EQ(f4flag_set_range(&f, 0xFFFFFFFFu, 2), err4info);  // wraps
    e4set(&vesk, 0);
    ASSERT_EQ(f4flag_set(&f, 4), 0);
    EXPECT_EQ(f4flag_is_any_set(&f, 4, 4), 1);
    // With the start above the end there is nothing to look at: no flag is set, and all of them
    // are.
    EXPECT_EQ(f4flag_is_any_set(&f, 5, 4), 0);  // empty range
    EXPECT_EQ(f4flag_is_all_set(&f, 5, 4), 1);
    EXPECT_LT(f4flag_is_all_set(&f, 0, 11), 0);
    e4set(&vesk, 0);
    EXPECT_LT(f4flag_is_any_set(&f, 0, 11), 0);
    e4set(&vesk, 0);
    u4free(f.flags);
}

// Every combination of inverted and plain arrays gives the set operation of
// what the two arrays read, stored plainly.
TEST_F(FlagTest, AndOrThroughInversion)
{
    for (int flip_a = 0; flip_a < 2; flip_a++)
        for (int flip_b = 0; flip_b < 2; flip_b++)
            for (int op = 0; op < 2; op++) {
                F4FLAG a, b;
                ASSERT_EQ(f4flag_init(&a, &vesk, 40), 0);
                ASSERT_EQ(f4flag_init(&b, &vesk, 40), 0);
                for (uint32_t r = 0; r <= 40; r++) {
                    // Multiples of 3 and 5 up to 40 give flags in both arrays, in one of them and
                    // in neither, so the four input pairs of AND and OR occur.
                    if (r % 3 == 0)
                        f4flag_set(&a, r);
                    if (r % 5 == 0)
                        f4flag_set(&b, r);
                }
                if (flip_a)
                    f4flag_flip_returns(&a);
                if (flip_b)
                    f4flag_flip_returns(&b);
                ASSERT_EQ(op == 0 ? f4flag_and(&a, &b) : f4flag_or(&a, &b), 0);
                // The result is stored as it reads, with the inversion gone, so the raw
                // f4flag_is_set below gives the true answer.
                EXPECT_EQ(a.is_flip, 0);
                for (uint32_t r = 0; r <= 40; r++) {
                    // The != works as an exclusive or: flag 9 is in a while plain and out of it
                    // once flipped.
                    const bool in_a = (r % 3 == 0) != (flip_a != 0);
                    const bool in_b = (r % 5 == 0) != (flip_b != 0);
                    const bool want = op == 0 ? (in_a && in_b) : (in_a || in_b);
                    ASSERT_EQ(f4flag_is_set(&a, r), want ? 1 : 0)
                        << "flip " << flip_a << flip_b << " op " << op << " r " << r;
                }
                u4free(a.flags);
                // Combining leaves b with its own array, so both are freed.
                u4free(b.flags);
            }
}

TEST_F(FlagTest, CombiningUnequalOrMissingArraysIsRefused)
{
    F4FLAG a, b, none;
    ASSERT_EQ(f4flag_init(&a, &vesk, 16), 0);
    ASSERT_EQ(f4flag_init(&b, &vesk, 24), 0);
    // This array claims 16 flags, the same as a, so its null pointer is what must cause the
    // refusal, not its size.
    ASSERT_EQ(f4flag_init(&none, &vesk, 16), 0);
    u4free(none.flags);
    none.flags = nullptr;
    f4flag_set(&a, 3);
    // With b full, an OR that started before it was refused would show in flags 4 to 16 of a.
    f4flag_set_all(&b);
    capture.messages().clear();
    EXPECT_EQ(f4flag_or(&a, &b), err4info);
    e4set(&vesk, 0);
    EXPECT_EQ(f4flag_and(&a, &b), err4info);
    e4set(&vesk, 0);
    EXPECT_EQ(f4flag_or(&a, &none), err4info);
    e4set(&vesk, 0);
    EXPECT_EQ(f4flag_and(&none, &a), err4info);
    e4set(&vesk, 0);
    EXPECT_EQ(capture.count(), 4u);
    // Nothing changed.
    EXPECT_EQ(f4flag_is_set(&a, 3), 1);
    EXPECT_EQ(f4flag_is_any_set(&a, 4, 16), 0);
    u4free(a.flags);
    u4free(b.flags);
}

TEST_F(FlagTest, SetAllCoversTheWholeBytesBelowNumFlags)
{
    F4FLAG f;
    ASSERT_EQ(f4flag_init(&f, &vesk, 17), 0);  // bytes 0..2 hold flags 0..23
    f4flag_set_all(&f);
    EXPECT_EQ(f4flag_is_all_set(&f, 0, 17), 1);  // (17 + 7) / 8 = 3 bytes
    u4free(f.flags);
    // With a record count + 1 convention the records are all covered.
    ASSERT_EQ(f4flag_init(&f, &vesk, 9), 0);
    // Nine flags stand for eight records, numbered from 1, and flag 0 goes unused.
    f4flag_set_all(&f);
    EXPECT_EQ(f4flag_is_all_set(&f, 1, 8), 1);
    u4free(f.flags);
}

TEST_F(FlagTest, NextFlipSearches)
{
    F4FLAG f;
    ASSERT_EQ(f4flag_init(&f, &vesk, 40), 0);
    f4flag_set(&f, 5);
    f4flag_set(&f, 9);
    // The answers are distances, not flag numbers: from 6 forward the next set flag is 9, so 3. A
    // match at the start itself gives 0.
    EXPECT_EQ(f4flag_get_next_flip(&f, 6, 1), 3u);
    EXPECT_EQ(f4flag_get_next_flip(&f, 8, -1), 3u);
    EXPECT_EQ(f4flag_get_next_flip(&f, 4, -1), 4u);  // none: lands on 0
    EXPECT_EQ(f4flag_get_next_flip(&f, 5, 1), 0u);
    EXPECT_EQ(f4flag_get_next_flip(&f, 10, 1), 31u);  // none up to 40
    EXPECT_EQ(f4flag_get_next_flip(&f, 41, 1), 0u);   // beyond num_flags
    EXPECT_EQ(f4flag_get_next_flip(&f, 39, -1), 30u);
    EXPECT_EQ(f4flag_is_set_flip(&f, 5), 1);
    EXPECT_EQ(f4flag_is_set_flip(&f, 6), 0);
    f4flag_flip_returns(&f);
    EXPECT_EQ(f4flag_is_set_flip(&f, 5), 0);
    EXPECT_EQ(f4flag_is_set_flip(&f, 6), 1);
    EXPECT_EQ(f4flag_is_set(&f, 5), 1);  // the raw bit
    // After the flip the search looks for clear bits: from 5 forward that is 6, and from 9
    // backward it is 8.
    EXPECT_EQ(f4flag_get_next_flip(&f, 5, 1), 1u);
    EXPECT_EQ(f4flag_get_next_flip(&f, 9, -1), 1u);
    u4free(f.flags);

    // Against a model over sparse and dense random arrays.
    std::mt19937 rng(11);
    for (int round = 0; round < 100; round++) {
        const uint32_t n = 1 + rng() % 100;
        ASSERT_EQ(f4flag_init(&f, &vesk, n), 0);
        // Between 0 and 3 flags in 8 are set, so some arrays are empty; flipping turns the sparse
        // ones into dense ones.
        const unsigned density = rng() % 4;
        std::vector<bool> bits(n + 1);
        for (uint32_t r = 0; r <= n; r++)
            if (rng() % 8 < density) {
                bits[r] = true;
                f4flag_set(&f, r);
            }
        if (rng() % 2)
            f4flag_flip_returns(&f);
        for (uint32_t r = 0; r <= n; r++) {
            // A forward search without a match lands on n + 1: with n 40 and r 10 the distance is
            // 31.
            uint32_t fwd = n - r + 1;
            for (uint32_t i = r; i <= n; i++)
                if (bits[i] != (f.is_flip != 0)) {
                    fwd = i - r;
                    break;
                }
            uint32_t back = r;
            // Stops at 1 because flag 0 is never a match backward; landing on 0 means nothing was
            // found, even where flag 0 is set.
            for (uint32_t i = r; i >= 1; i--)
                if (bits[i] != (f.is_flip != 0)) {
                    back = r - i;
                    break;
                }
            ASSERT_EQ(f4flag_get_next_flip(&f, r, 1), fwd) << "n " << n << " r " << r;
            ASSERT_EQ(f4flag_get_next_flip(&f, r, -1), back) << "n " << n << " r " << r;
        }
        u4free(f.flags);
    }

    F4FLAG empty;
    ASSERT_EQ(f4flag_init(&empty, &vesk, 0), 0);
    EXPECT_EQ(f4flag_is_set_flip(&empty, 3), 1);  // no array: every record
    EXPECT_EQ(f4flag_get_next_flip(&empty, 0, 1), 0u);
}

TEST_F(FlagTest, LargeArraysForTheIndexCheck)
{
    F4FLAG f;
    // The bits take about 250,000 bytes, more than a 16-bit size can state.
    ASSERT_EQ(f4flag_init(&f, &vesk, 2000000), 0);  // beyond 65,535 bytes
    EXPECT_EQ(f4flag_set(&f, 1999999), 0);
    EXPECT_EQ(f4flag_is_set(&f, 1999999), 1);
    EXPECT_EQ(f4flag_get_next_flip(&f, 1, 1), 1999998u);
    u4free(f.flags);
}

TEST_F(FlagTest, NullArguments)
{
    EXPECT_EQ(f4flag_init(nullptr, &vesk, 3), -1);
    EXPECT_EQ(f4flag_set(nullptr, 0), -1);
    EXPECT_EQ(f4flag_is_set(nullptr, 0), -1);
    // Unlike the calls above, which return -1, this one answers with err4info, and the code is
    // cleared before going on.
    EXPECT_EQ(f4flag_and(nullptr, nullptr), err4info);
    e4set(&vesk, 0);
    f4flag_flip_returns(nullptr);
    f4flag_set_all(nullptr);
}

}  // namespace
