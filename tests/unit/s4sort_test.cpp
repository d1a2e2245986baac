// The external sort: in-memory sorts, runs spilled to the spool file and
// merged, equal keys, info blocks, custom orders, failures of the spool file
// (injected through the platform seam) and a randomized comparison with
// std::sort.
#include <gtest/gtest.h>

#include <errno.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "d4all.h"
#include "f4platform.h"
#include "q5capture.h"
#include "q5test.h"
#include "s4sort.h"
#include "u4le.h"

namespace {

// Equality covers key, record number and info, so a whole result vector can be compared with the
// expected one by EXPECT_EQ.
struct Entry {
    std::string key;
    int32_t rec;
    std::string info;
    bool operator==(const Entry &o) const { return key == o.key && rec == o.rec && info == o.info; }
};

// Sits in the same namespace as Entry so that GoogleTest finds it by argument lookup and prints
// readable entries when a comparison fails.
std::ostream &operator<<(std::ostream &os, const Entry &e)
{
    return os << "{" << e.key << "," << e.rec << "," << e.info << "}";
}

// Lists the names in the current directory that begin with TEMP; rfind with position 0 can match
// at the start alone, so it serves as a prefix test.
std::vector<std::string> temp_files()
{
    std::vector<std::string> out;
    for (const auto &de : std::filesystem::directory_iterator("."))
        if (de.path().filename().string().rfind("TEMP", 0) == 0)
            out.push_back(de.path().filename().string());
    return out;
}

// Reverses the key order alone. The sort is still expected to break ties by ascending record
// number, so a descending sort is not simply the ascending result read backwards.
int16_t descending(const void *a, const void *b, uint16_t len)
{
    return static_cast<int16_t>(-u4memcmp(a, b, len));
}

// The expected order under a comparison: key, then record number.
std::vector<Entry> expected(std::vector<Entry> v, S4CMP_FUNC *cmp = u4memcmp)
{
    // An empty key skips the comparison and counts as equal, which leaves the record number to
    // decide. Because the sort is stable, entries equal in both key and record number keep their
    // input order; a test with such entries must not rely on the real sort doing the same.
    std::stable_sort(v.begin(), v.end(), [cmp](const Entry &a, const Entry &b) {
        const int c = a.key.empty() ? 0 : cmp(a.key.data(), b.key.data(), uint16_t(a.key.size()));
        if (c != 0)
            return c < 0;
        return a.rec < b.rec;
    });
    return v;
}

// The zeroed SORT4 lets TearDown call sort4free even in a test that never initialized the sort. A
// finished or failed sort is freed by the library itself, so one test can run several sorts in
// turn on the same object.
struct SortTest : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;
    SORT4 sort{};

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
        f4seam_reset();
        f4seam_log_enable(0);
    }
    // The order matters: injected failures and the pending error are cleared before the sort is
    // freed, the directory is checked after that, and the VESK4 is undone last because the sort
    // refers to it until it is freed.
    void TearDown() override
    {
        f4seam_reset();
        e4set(&vesk, 0);
        sort4free(&sort);
        EXPECT_TRUE(temp_files().empty()) << "a spool file was left behind";
        d4init_undo(&vesk);
    }

    // Puts every entry: 0, or the first failure.
    int16_t put_all(const std::vector<Entry> &in)
    {
        // Stops at the first failure, so the caller sees the code of the put that failed and not
        // of a later call on a sort that is already freed.
        for (const Entry &e : in) {
            const int16_t rc = sort4put(&sort, e.rec, e.key.data(), e.info.data());
            if (rc != 0)
                return rc;
        }
        return 0;
    }

    // Takes every entry after sort4get_init; `rc` gets the final result.
    std::vector<Entry> get_all(int16_t *rc = nullptr)
    {
        std::vector<Entry> out;
        // The lengths bound the copies made below; keys and info blocks may hold zero bytes, so
        // they cannot be read as C strings.
        const uint16_t sort_len = sort.sort_len, info_len = sort.info_len;
        int16_t r;
        int32_t rec;
        void *key, *info;
        while ((r = sort4get(&sort, &rec, &key, &info)) == 0) {
            // Pins the layout of an entry: the key, four bytes of record number, then the info.
            // With a 20-byte key the info starts 24 bytes after the key, and it has an address
            // even when its length is zero.
            EXPECT_EQ(static_cast<char *>(info), static_cast<char *>(key) + sort_len + 4);
            out.push_back({std::string(static_cast<char *>(key), sort_len), rec,
                           std::string(static_cast<char *>(info), info_len)});
        }
        // A caller that passes no `rc` expects a clean end, so anything but 1 fails the test here.
        // The failure tests pass `rc` and judge the code themselves.
        if (rc != nullptr)
            *rc = r;
        else
            EXPECT_EQ(r, 1);
        return out;
    }

    // A whole sort; `spools` gets the number of runs written.
    std::vector<Entry> sort_entries(const std::vector<Entry> &in, int16_t sort_len, int16_t info_len,
                                    S4CMP_FUNC *cmp = nullptr, int16_t *spools = nullptr)
    {
        EXPECT_EQ(sort4init(&sort, &vesk, sort_len, info_len), 0);
        // The comparison is replaced after sort4init and before the first put, so that spilled
        // runs and the merge all follow the same order.
        if (cmp != nullptr)
            sort.cmp = cmp;
        EXPECT_EQ(put_all(in), 0);
        // Read before sort4get_init, so it counts the runs spilled by the puts alone. It could not
        // be read at the end, because the sort is freed with the last entry.
        if (spools != nullptr)
            *spools = sort.spools_max;
        EXPECT_EQ(sort4get_init(&sort), 0);
        std::vector<Entry> out = get_all();
        EXPECT_EQ(sort.vesk, nullptr) << "the sort is freed after the last entry";
        return out;
    }
};

// Writes v in base 26, right-aligned, with A as zero and blanks in front. With length 3, 27 gives
// " BB" and 0 gives three blanks. Digits that do not fit are dropped from the left, so 676 at
// length 2 becomes "AA"; values stay distinct while they are below 26 to the power of the length.
std::string key_of(uint32_t v, size_t len)
{
    std::string s(len, ' ');
    for (size_t i = len; i-- > 0 && v != 0; v /= 26)
        s[i] = char('A' + v % 26);
    return s;
}

// The fixed seed makes each data set repeatable. The info is derived from the input position, so
// entries with equal key and record number can still be told apart as long as info_len has room
// for the index.
std::vector<Entry> random_entries(uint32_t seed, size_t n, size_t key_len, uint32_t distinct_keys,
                                  int32_t max_rec, size_t info_len)
{
    std::mt19937 rng(seed);
    std::vector<Entry> v;
    v.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        Entry e;
        e.key = key_of(rng() % distinct_keys, key_len);
        // Bytes of every weight, collation table included.
        if (key_len > 2 && rng() % 4 == 0)
            e.key[key_len - 1] = char(rng() % 256);
        // Shifts about a quarter of the record numbers below zero: a max_rec of 1000000 gives
        // -250000 to 749999, which exercises signed ordering. A max_rec of 1 gives 0 throughout.
        e.rec = static_cast<int32_t>(rng() % uint32_t(max_rec)) - max_rec / 4;
        e.info = key_of(uint32_t(i), info_len);
        v.push_back(e);
    }
    return v;
}

// Distinct (key, rec) pairs, so the expected order is exact.
std::vector<Entry> distinct_entries(uint32_t seed, size_t n, size_t key_len, size_t info_len)
{
    // Draws from just 50 base keys, so many entries share a key and the record number has to
    // settle their order. The record numbers from this call are placeholders that the loop below
    // overwrites.
    std::vector<Entry> v = random_entries(seed, n, key_len, 50, 1, info_len);
    // 7919 is prime, so i * 7919 % n visits each number from 0 to n - 1 once, provided n is not a
    // multiple of 7919. The sizes used in these tests are not, which makes the record numbers
    // unique and scatters them over the input.
    for (size_t i = 0; i < n; ++i)
        v[i].rec = int32_t(i * 7919 % n);
    return v;
}

TEST_F(SortTest, EmptySortDeliversNothingAndMakesNoFile)
{
    ASSERT_EQ(sort4init(&sort, &vesk, 10, 0), 0);
    EXPECT_EQ(sort4get_init(&sort), 0);
    int32_t rec = 99;
    void *key = nullptr, *info = nullptr;
    // The 1 marks the end of the entries and also frees the sort, which is why the same call gives
    // -1 next time.
    EXPECT_EQ(sort4get(&sort, &rec, &key, &info), 1);
    EXPECT_EQ(f4seam_count(F4OP_CREATE), 0);
    // Freed: later calls fail harmlessly.
    EXPECT_EQ(sort4get(&sort, &rec, &key, &info), -1);
    EXPECT_EQ(sort4free(&sort), 0);
    // The call on the freed sort is refused through its return value alone, without a message.
    EXPECT_EQ(capture.count(), 0u);
}

TEST_F(SortTest, EntriesThatFitInMemoryNeverReachTheDisk)
{
    const auto in = distinct_entries(1, 5000, 20, 0);
    // Starts at -1 so that the 0 checked below must have come from the sort.
    int16_t spools = -1;
    EXPECT_EQ(sort_entries(in, 20, 0, nullptr, &spools), expected(in));
    EXPECT_EQ(spools, 0);
    EXPECT_EQ(f4seam_count(F4OP_CREATE), 0);
    EXPECT_EQ(f4seam_count(F4OP_WRITE), 0);
}

TEST_F(SortTest, SpillsToSeveralSpoolsAndMergesThem)
{
    // A run is 512 chunks, so three entries a chunk make 1,536. The 20000 entries fill 13 runs,
    // 19,968 entries, and the remaining 32 are still in memory when the fields are checked.
    vesk.mem_size_sort_pool = 100;  // three 24-byte entries a chunk, 1,536 a run
    const auto in = distinct_entries(2, 20000, 20, 0);
    ASSERT_EQ(sort4init(&sort, &vesk, 20, 0), 0);
    ASSERT_EQ(put_all(in), 0);
    EXPECT_EQ(sort.pool_entries, 3);
    EXPECT_EQ(sort.pointers_max, 1536);
    EXPECT_EQ(sort.spools_max, 20000 / 1536);
    // Copied because the sort is freed, and its file removed, once the last entry has been taken.
    const std::string name = sort.file_name_buf;
    EXPECT_EQ(name.size(), 12u);
    EXPECT_EQ(name.substr(0, 4), "TEMP");
    EXPECT_TRUE(file_exists(name));
    ASSERT_EQ(sort4get_init(&sort), 0);
    const auto out = get_all();
    EXPECT_EQ(out, expected(in));
    EXPECT_FALSE(file_exists(name)) << "the spool file goes with the last entry";
}

TEST_F(SortTest, SpilledSortMatchesTheInMemorySort)
{
    // Entries are 18 bytes: 8 of key, 4 of record number and 6 of info. At two entries a chunk a
    // run holds 1,024, so 12000 entries spill at least the ten runs required below.
    const auto in = random_entries(3, 12000, 8, 40, 1000000, 6);
    const auto mem = sort_entries(in, 8, 6);
    vesk.mem_size_sort_pool = 0;  // as small as a chunk can be: two entries
    int16_t spools = 0;
    const auto spilled = sort_entries(in, 8, 6, nullptr, &spools);
    EXPECT_GE(spools, 10);
    ASSERT_EQ(mem.size(), spilled.size());
    // Info is left out of the comparison: entries equal in key and record number may be delivered
    // in a different order by the two paths.
    for (size_t i = 0; i < mem.size(); ++i) {
        EXPECT_EQ(mem[i].key, spilled[i].key) << i;
        EXPECT_EQ(mem[i].rec, spilled[i].rec) << i;
    }
}

TEST_F(SortTest, EqualKeysComeBackInRecordNumberOrderAcrossSpools)
{
    vesk.mem_size_sort_pool = 64;
    // 1231 shares no factor with 10000, so the record numbers are a permutation and no two entries
    // are equal. Both keys recur throughout the input, so each run holds both and the merge has to
    // interleave them by record number.
    std::vector<Entry> in;
    for (int32_t i = 0; i < 10000; ++i)
        in.push_back({i % 3 == 0 ? "same" : "diff", (i * 1231) % 10000, ""});
    int16_t spools = 0;
    const auto out = sort_entries(in, 4, 0, nullptr, &spools);
    EXPECT_GT(spools, 1);
    EXPECT_EQ(out, expected(in));
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i].key == out[i - 1].key) {
            EXPECT_LT(out[i - 1].rec, out[i].rec);
        }
}

// One pass stays in memory and the other spills, so both the partition and the merge meet long
// stretches of identical entries. Every third entry has record number 3 and the rest 7. Entries
// with the same number are indistinguishable, so the exact comparison with expected() holds
// whichever of them comes first.
TEST_F(SortTest, ManyEntriesEqualInKeyAndRecordNumberTerminate)
{
    // Entries equal in key and record number used to stall the partition.
    for (const uint16_t pool : {uint16_t(61440), uint16_t(64)}) {
        vesk.mem_size_sort_pool = pool;
        std::vector<Entry> in(20000, Entry{"k", 7, ""});
        for (size_t i = 0; i < in.size(); i += 3)
            in[i] = {"k", 3, ""};
        int16_t spools = 0;
        const auto out = sort_entries(in, 1, 0, nullptr, &spools);
        EXPECT_EQ(spools > 0, pool == 64);
        ASSERT_EQ(out.size(), in.size());
        EXPECT_EQ(out, expected(in));
    }
}

TEST_F(SortTest, QuickSortOfAddressesHandlesEqualRunsAndSmallCounts)
{
    // The small counts cover the boundaries of the partition, and the number of distinct keys runs
    // from all equal to all different for the sizes used.
    for (int n : {0, 1, 2, 3, 4, 5, 17, 1000}) {
        for (int distinct : {1, 2, 1000}) {
            std::vector<std::string> store;
            for (int i = 0; i < n; ++i) {
                // Lays out an entry by hand as s4quick sees it: two key bytes followed by four
                // bytes of record number. The key length of 2 passed below tells it where the
                // record number starts.
                std::string e(6, '\0');
                e[0] = char('a' + (i * 37) % distinct % 26);
                e[1] = char('a' + (i * 37) % distinct / 26);
                const uint32_t rec = uint32_t((i * 11) % 3);
                memcpy(&e[2], &rec, 4);
                store.push_back(e);
            }
            // The addresses are collected after the store is complete. Strings this short usually
            // keep their bytes inside the object, so growth of the vector would move them and
            // leave earlier pointers dangling.
            std::vector<char *> p;
            for (auto &s : store)
                p.push_back(s.data());
            s4quick(p.data(), uint16_t(n), u4memcmp, 2);
            for (int i = 1; i < n; ++i) {
                const int c = u4memcmp(p[i - 1], p[i], 2);
                EXPECT_LE(c, 0);
                if (c == 0) {
                    // Record numbers here are 0 to 2, so the byte at offset 2, the lowest one on a
                    // little-endian machine, is enough to compare them.
                    EXPECT_LE(uint8_t(p[i - 1][2]), uint8_t(p[i][2]));
                }
            }
        }
    }
    s4quick(nullptr, 3, u4memcmp, 2);  // nothing to do, no crash
}

TEST_F(SortTest, InfoBlocksTravelWithTheirEntries)
{
    for (const uint16_t pool : {uint16_t(61440), uint16_t(64)}) {
        vesk.mem_size_sort_pool = pool;
        std::vector<Entry> in;
        for (int32_t i = 0; i < 4000; ++i) {
            Entry e{key_of(uint32_t(i * 7 % 97), 5), i, std::string(9, '\0')};
            // The record number is stored again inside the info, so each delivered block proves by
            // itself that it stayed with its entry through sort, spill and merge. The zero bytes
            // around it show that info is handled by length and not as text.
            memcpy(&e.info[0], &i, 4);
            e.info[8] = char(i % 251);
            in.push_back(e);
        }
        int16_t spools = 0;
        const auto out = sort_entries(in, 5, 9, nullptr, &spools);
        EXPECT_EQ(spools > 0, pool == 64);
        ASSERT_EQ(out, expected(in));
        for (const Entry &e : out) {
            int32_t i;
            memcpy(&i, e.info.data(), 4);
            EXPECT_EQ(i, e.rec);
        }
    }
}

TEST_F(SortTest, ZeroInfoLengthStillGivesAnInfoPointer)
{
    ASSERT_EQ(sort4init(&sort, &vesk, 3, 0), 0);
    // A null info is accepted here because the info length is 0; with a length above 0 the same
    // call is refused.
    ASSERT_EQ(sort4put(&sort, 5, "abc", nullptr), 0);
    ASSERT_EQ(sort4get_init(&sort), 0);
    int32_t rec = 0;
    void *key = nullptr, *info = nullptr;
    ASSERT_EQ(sort4get(&sort, &rec, &key, &info), 0);
    EXPECT_EQ(rec, 5);
    EXPECT_EQ(std::string(static_cast<char *>(key), 3), "abc");
    EXPECT_NE(info, nullptr);
    EXPECT_EQ(sort4get(&sort, &rec, &key, &info), 1);
}

TEST_F(SortTest, ADescendingComparisonKeepsRecordNumbersAscending)
{
    std::vector<Entry> in;
    // Record numbers fall from 2000 to 1 as the input proceeds, so within each key they arrive in
    // exactly the reverse of the required order.
    for (int32_t i = 0; i < 2000; ++i)
        in.push_back({key_of(uint32_t(i % 50), 3), 2000 - i, ""});
    for (const uint16_t pool : {uint16_t(61440), uint16_t(0)}) {
        vesk.mem_size_sort_pool = pool;
        int16_t spools = 0;
        const auto out = sort_entries(in, 3, 0, descending, &spools);
        EXPECT_EQ(spools > 0, pool == 0);
        EXPECT_EQ(out, expected(in, descending));
        // Under the reversed order the highest of the 50 keys comes first: 49 is 1 * 26 + 23, that
        // is " BX".
        EXPECT_EQ(out.front().key, key_of(49, 3));
        for (size_t i = 1; i < out.size(); ++i)
            if (out[i].key == out[i - 1].key) {
                EXPECT_LT(out[i - 1].rec, out[i].rec);
            }
    }
}

// The comparisons of number and date tags, behind pointers the sort does not
// know, so that it sorts through them one call at a time.
int16_t bcd_by_call(const void *a, const void *b, uint16_t len) { return c4bcd_cmp(a, b, len); }
int16_t date_by_call(const void *a, const void *b, uint16_t len) { return t4cmp_doub(a, b, len); }

TEST_F(SortTest, NumberAndDateKeysSortAsTheirComparisonsSay)
{
    // Number and date keys are sorted on prefixes of their own; the result
    // must be exactly the one their comparisons give, equal keys (and dates
    // closer than 1E-13) by record number.
    std::mt19937 rng(20261221);
    const double numbers[] = {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 12.25, -12.25, 1e-9, -1e-9, 99999999.99,
                              -99999999.99, 123456789012345.0, 1234567.0, 1234567.000001, 7e20, -7e20};
    const double dates[] = {0.0, -0.0, 1e-14, 2e-14, -1e-14, 1e-13, 3e-13, 0.25, 2451545.0, 2451546.0, 2451545.5,
                            -2451545.0, 1e100, 1e300, HUGE_VAL, -HUGE_VAL, NAN, 5e99, 1e-300, -1e-300};
    // Whole day numbers and the blanks of date fields have an order of
    // their own; any other value among them sends the sort the general way.
    const double days[] = {0.0, 1.0, 2451545.0, 2147483647.0, 1e100, 1e300, 5e99};
    // Pairs two pointers that compare alike but have different addresses. The sort can recognize
    // `known` and take a quicker way, while `by_call` forces it through the function, and the two
    // results must agree.
    struct Case {
        S4CMP_FUNC *known, *by_call;
        int16_t key_len;
        bool whole_days;
    };
    for (const Case c : {Case{c4bcd_cmp, bcd_by_call, 12, false}, Case{t4cmp_doub, date_by_call, 8, false},
                         Case{t4cmp_doub, date_by_call, 8, true}}) {
        SCOPED_TRACE(testing::Message() << c.key_len << (c.whole_days ? " whole days" : ""));
        std::vector<Entry> in;
        for (int32_t i = 0; i < 3000; ++i) {
            std::string key(size_t(c.key_len), '\0');
            if (c.key_len == 12) {
                // Two draws in three come from the table, which yields many equal keys; the rest
                // are amounts in hundredths from -10000.00 to 9999.99.
                const double v = rng() % 3 ? numbers[rng() % std::size(numbers)]
                                           : (double(int64_t(rng() % 2000000)) - 1000000.0) / 100.0;
                c4bcd_from_d(key.data(), v);
            } else if (c.whole_days) {
                const double v = rng() % 3 ? days[rng() % std::size(days)] : double(2440000 + rng() % 50);
                u4le_double_put(key.data(), v);
            } else {
                const double v = rng() % 3 ? dates[rng() % std::size(dates)] : double(2440000 + rng() % 50);
                u4le_double_put(key.data(), v);
            }
            // 3000 entries draw from 5000 record numbers, -100 to 4899, so ties between equal keys
            // are mostly settled by different numbers, some of them negative.
            in.push_back({key, int32_t(rng() % 5000) - 100, ""});
        }
        // The large pool sorts in memory and the zero pool spills, so the known comparisons are
        // checked both while sorting a run and while merging runs.
        for (const uint16_t pool : {uint16_t(61440), uint16_t(0)}) {
            vesk.mem_size_sort_pool = pool;
            const auto fast = sort_entries(in, c.key_len, 0, c.known);
            const auto slow = sort_entries(in, c.key_len, 0, c.by_call);
            ASSERT_EQ(fast.size(), in.size());
            // This compares key bytes, so it is stricter than the comparison function: keys that
            // count as equal but differ in their bytes must also come out in the same places.
            EXPECT_TRUE(fast == slow);
            for (size_t i = 1; i < fast.size(); ++i)
                ASSERT_LE(c.known(fast[i - 1].key.data(), fast[i].key.data(), uint16_t(c.key_len)), 0) << i;
        }
    }
}

TEST_F(SortTest, TheDefaultOrderIsTheCollatingOne)
{
    std::vector<Entry> in;
    // Covers each possible byte value once, zero included. The check below allows equal weights,
    // since different bytes may share a place in the collating table.
    for (int c = 0; c < 256; ++c)
        in.push_back({std::string(1, char(c)), c, ""});
    const auto out = sort_entries(in, 1, 0);
    ASSERT_EQ(out.size(), 256u);
    for (size_t i = 1; i < out.size(); ++i)
        EXPECT_LE(v4map[uint8_t(out[i - 1].key[0])], v4map[uint8_t(out[i].key[0])]);
}

TEST_F(SortTest, KeyLengthZeroSortsByRecordNumber)
{
    vesk.mem_size_sort_pool = 64;
    std::vector<Entry> in;
    // 17 shares no factor with 6000, so the record numbers are each value from -3000 to 2999 once,
    // and with empty keys they alone fix the order. The small pool makes the merge work without a
    // key too.
    for (int32_t i = 0; i < 6000; ++i)
        in.push_back({"", (i * 17) % 6000 - 3000, "xy"});
    const auto out = sort_entries(in, 0, 2);
    EXPECT_EQ(out, expected(in));
}

TEST_F(SortTest, HugeEntriesSpillWithOneEntryBuffers)
{
    // A chunk is stretched to hold two 33,004-byte entries (a run of 1,024);
    // a merge buffer holds one.
    const int16_t key_len = 20000, info_len = 13000;
    const int32_t n = 1100;
    ASSERT_EQ(sort4init(&sort, &vesk, key_len, info_len), 0);
    std::string key(size_t(key_len), ' '), info(size_t(info_len), ' ');
    for (int32_t i = 0; i < n; ++i) {
        // 389 shares no factor with 1100, so k takes each value from 0 to 1099 once. The entry
        // with key number k must therefore be the k-th delivered, which is what the loop at the
        // end checks with `got`.
        const int32_t k = (i * 389) % n;  // a permutation
        // The keys differ in their last four bytes alone, so a comparison that stopped short of
        // the full 20,000 bytes would lose the order.
        key.replace(key.size() - 4, 4, key_of(uint32_t(k), 4));
        info[0] = char('a' + k % 26);
        ASSERT_EQ(sort4put(&sort, n - i, key.data(), info.data()), 0);
    }
    // The first 1,024 entries fill one run and 76 are left over for sort4get_init.
    EXPECT_EQ(sort.spools_max, 1);
    ASSERT_EQ(sort4get_init(&sort), 0);
    EXPECT_EQ(sort.spool_mem_len, sort.tot_len);
    int32_t rec;
    void *k, *inf;
    int32_t got = 0;
    for (; sort4get(&sort, &rec, &k, &inf) == 0; ++got) {
        ASSERT_EQ(std::string(static_cast<char *>(k) + key_len - 4, 4), key_of(uint32_t(got), 4));
        EXPECT_EQ(static_cast<char *>(inf)[0], char('a' + got % 26));
        // The last info byte shows that the block arrived at its full length, not just its
        // beginning.
        EXPECT_EQ(static_cast<char *>(inf)[info_len - 1], ' ');
    }
    EXPECT_EQ(got, n);
}

TEST_F(SortTest, RandomizedAgainstStdSort)
{
    int spilled = 0;
    // Each seed gives the same sizes and entries under all three pool settings, so a failure at
    // one setting can be set against the others.
    for (uint32_t seed : {11u, 12u, 13u, 14u, 15u}) {
        for (const uint16_t pool : {uint16_t(61440), uint16_t(100), uint16_t(0)}) {
            vesk.mem_size_sort_pool = pool;
            std::mt19937 rng(seed);
            const size_t n = 1 + rng() % 8000;
            const size_t key_len = 1 + rng() % 12;
            const auto in = random_entries(seed, n, key_len, 1 + rng() % 500, 1 + int32_t(rng() % 5000), 4);
            int16_t spools = 0;
            const auto out = sort_entries(in, int16_t(key_len), 4, nullptr, &spools);
            spilled += spools > 0;
            const auto want = expected(in);
            ASSERT_EQ(out.size(), want.size()) << seed;
            for (size_t i = 0; i < out.size(); ++i) {
                ASSERT_EQ(out[i].key, want[i].key) << "seed " << seed << " pool " << pool << " at " << i;
                ASSERT_EQ(out[i].rec, want[i].rec) << "seed " << seed << " pool " << pool << " at " << i;
            }
            // Equal (key, rec) pairs may come in any order: compare the infos as sets.
            auto a = out, b = want;
            // Orders by all three fields, which gives both vectors one canonical sequence.
            // Comparing them then shows that no entry was lost, doubled or given another's info.
            auto by_all = [](const Entry &x, const Entry &y) {
                return std::tie(x.key, x.rec, x.info) < std::tie(y.key, y.rec, y.info);
            };
            std::sort(a.begin(), a.end(), by_all);
            std::sort(b.begin(), b.end(), by_all);
            ASSERT_EQ(a, b);
        }
    }
    // Guards the test itself: the sizes are random, so without this the rounds could all fit in
    // memory and the merge would go unchecked.
    EXPECT_GE(spilled, 5);
}

TEST_F(SortTest, ATinyOrZeroPoolSettingStillSorts)
{
    // With both settings at zero the sort has to fall back on its own minimum for the collecting
    // chunks and for the merge buffers.
    vesk.mem_size_sort_pool = 0;
    vesk.mem_size_sort_buffer = 0;
    const auto in = distinct_entries(4, 5000, 10, 2);
    EXPECT_EQ(sort_entries(in, 10, 2), expected(in));
}

TEST_F(SortTest, RefusesLengthsThatMakeNoEntry)
{
    EXPECT_EQ(sort4init(&sort, &vesk, -1, 0), err4parameter);
    // The error must be cleared before each further attempt; a pending one would make sort4init
    // return -1 and hide the code under test.
    e4set(&vesk, 0);
    // Each length is valid alone, but with the four bytes of record number the entry would be
    // 65,538 bytes, beyond the 65,535 that 16 bits can hold.
    EXPECT_EQ(sort4init(&sort, &vesk, 32767, 32767), err4parameter);
    e4set(&vesk, 0);
    EXPECT_EQ(sort4init(&sort, &vesk, 10, -5), err4parameter);
    EXPECT_EQ(capture.count(), 3u);
    EXPECT_NE(capture.last().text.find("Sorting"), std::string::npos);
    e4set(&vesk, 0);
    EXPECT_EQ(sort4put(&sort, 1, "x", nullptr), -1);
}

TEST_F(SortTest, NullArgumentsGiveTheFailureValue)
{
    int32_t rec;
    void *key, *info;
    char *entry;
    EXPECT_EQ(sort4init(nullptr, &vesk, 1, 0), -1);
    EXPECT_EQ(sort4init(&sort, nullptr, 1, 0), -1);
    EXPECT_EQ(sort4init_set(nullptr, &vesk, 1, 0), -1);
    EXPECT_EQ(sort4init_alloc(nullptr), -1);
    EXPECT_EQ(sort4init_pointers(nullptr, nullptr, 0), -1);
    EXPECT_EQ(sort4init_free(nullptr, &vesk, 1, 0, nullptr), -1);
    EXPECT_EQ(sort4put(nullptr, 1, "x", nullptr), -1);
    EXPECT_EQ(s4flush(nullptr), -1);
    EXPECT_EQ(sort4get_init(nullptr), -1);
    EXPECT_EQ(sort4get_init_free(nullptr, nullptr), -1);
    EXPECT_EQ(sort4get_mem_init(nullptr), -1);
    EXPECT_EQ(sort4spools_init(nullptr, 0), -1);
    EXPECT_EQ(s4next_spool_entry(nullptr), -1);
    EXPECT_EQ(s4delete_spool_entry(nullptr), -1);
    EXPECT_EQ(sort4get(nullptr, &rec, &key, &info), -1);
    EXPECT_EQ(sort4get_ptr_ptr(nullptr, &entry), -1);
    EXPECT_EQ(sort4free(nullptr), -1);
    // Returns 0 where the neighbours return -1: the result tells whether any memory was won back,
    // and without arguments there is none.
    EXPECT_EQ(sort4free_extra(nullptr, nullptr), 0);
    EXPECT_EQ(relate4free_bitmaps(nullptr), -1);

    ASSERT_EQ(sort4init(&sort, &vesk, 1, 2), 0);
    EXPECT_EQ(sort4put(&sort, 1, nullptr, "ab"), -1);
    // The info length is 2 here, so a null info is refused. The put that follows succeeds, which
    // shows that a refused call leaves the sort usable.
    EXPECT_EQ(sort4put(&sort, 1, "x", nullptr), -1);
    ASSERT_EQ(sort4put(&sort, 1, "x", "ab"), 0);
    ASSERT_EQ(sort4get_init(&sort), 0);
    EXPECT_EQ(sort4get(&sort, nullptr, &key, &info), -1);
    EXPECT_EQ(sort4get_ptr_ptr(&sort, nullptr), -1);
    // Null arguments are reported through the return value alone, with no message.
    EXPECT_EQ(capture.count(), 0u);
}

TEST_F(SortTest, APendingErrorStopsEverything)
{
    ASSERT_EQ(sort4init(&sort, &vesk, 1, 0), 0);
    // A pending error makes the calls fail but does not free this sort: once it is cleared, the
    // same sort goes on to accept and deliver an entry.
    e4set(&vesk, -1);
    EXPECT_EQ(sort4put(&sort, 1, "x", nullptr), -1);
    EXPECT_EQ(sort4get_init(&sort), -1);
    // Never becomes a working sort, since its init is refused; freeing it must still succeed.
    SORT4 other{};
    EXPECT_EQ(sort4init(&other, &vesk, 1, 0), -1);
    EXPECT_EQ(sort4free(&other), 0);
    e4set(&vesk, 0);
    ASSERT_EQ(sort4put(&sort, 4, "x", nullptr), 0);
    ASSERT_EQ(sort4get_init(&sort), 0);
    EXPECT_EQ(get_all().size(), 1u);
}

TEST_F(SortTest, CallsOutOfOrderAreRefused)
{
    ASSERT_EQ(sort4init(&sort, &vesk, 1, 0), 0);
    int32_t rec;
    void *key, *info;
    // Taking entries before sort4get_init sets an error, so it has to be cleared before the sort
    // can go on.
    EXPECT_EQ(sort4get(&sort, &rec, &key, &info), err4parameter);
    e4set(&vesk, 0);
    ASSERT_EQ(sort4put(&sort, 1, "x", nullptr), 0);
    ASSERT_EQ(sort4get_init(&sort), 0);
    EXPECT_EQ(sort4put(&sort, 2, "y", nullptr), err4parameter);
    e4set(&vesk, 0);
    // A second sort4get_init is refused without disturbing the delivery already under way: the one
    // entry still comes out, with no error to clear.
    EXPECT_EQ(sort4get_init(&sort), -1);
    EXPECT_EQ(get_all().size(), 1u);
}

TEST_F(SortTest, FreeingTwiceOrMidwayIsHarmless)
{
    vesk.mem_size_sort_pool = 100;
    ASSERT_EQ(sort4init(&sort, &vesk, 20, 0), 0);
    ASSERT_EQ(put_all(distinct_entries(5, 4000, 20, 0)), 0);
    ASSERT_GT(sort.spools_max, 0);
    ASSERT_EQ(sort4get_init(&sort), 0);
    int32_t rec;
    void *key, *info;
    ASSERT_EQ(sort4get(&sort, &rec, &key, &info), 0);
    // Freed with most entries undelivered, so the spool file has to go here and not with the last
    // entry.
    EXPECT_EQ(sort4free(&sort), 0);
    EXPECT_TRUE(temp_files().empty());
    EXPECT_EQ(sort.file.hand, -1);
    EXPECT_EQ(sort4free(&sort), 0);
}

TEST_F(SortTest, ExplicitFlushOfAPartialRunKeepsCollecting)
{
    vesk.mem_size_sort_pool = 100;
    const auto in = distinct_entries(6, 4000, 20, 0);
    ASSERT_EQ(sort4init(&sort, &vesk, 20, 0), 0);
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(sort4put(&sort, in[i].rec, in[i].key.data(), nullptr), 0);
        // The first flush comes at i = 0 with a single entry, and later ones hold 100 each, far
        // below the 1,536 that would fill a run. The last 99 entries are left for sort4get_init,
        // so the merge meets runs of several lengths.
        if (i % 100 == 0) {
            ASSERT_EQ(s4flush(&sort), 0);
        }
    }
    ASSERT_EQ(sort4get_init(&sort), 0);
    EXPECT_EQ(get_all(), expected(in));
}

TEST_F(SortTest, RecoveringFormsBehaveAsThePlainOnesWithoutARelation)
{
    vesk.mem_size_sort_pool = 0;
    const auto in = distinct_entries(7, 3000, 6, 4);
    ASSERT_EQ(sort4init_free(&sort, &vesk, 6, 4, nullptr), 0);
    ASSERT_EQ(put_all(in), 0);
    // Entries are 14 bytes, two to a chunk, so a run holds 1,024 and 3000 entries fill two.
    ASSERT_GT(sort.spools_max, 1);
    ASSERT_EQ(sort4get_init_free(&sort, nullptr), 0);
    EXPECT_EQ(get_all(), expected(in));
    // Nothing to win back: no cache buffers, no relation.
    EXPECT_EQ(sort4free_extra(&vesk, nullptr), 0);
}

// ---------------------------------------------------------------- failures

struct SortFailureTest : SortTest {
    // At 24 bytes an entry and 1,536 a run, 8000 entries spill five full runs and leave 320 in
    // memory, so failures can strike both during the puts and in sort4get_init.
    std::vector<Entry> in = distinct_entries(21, 8000, 20, 0);
    void start()
    {
        vesk.mem_size_sort_pool = 100;
        vesk.mem_size_sort_buffer = 1024;
        ASSERT_EQ(sort4init(&sort, &vesk, 20, 0), 0);
    }
    // The state each failure must leave behind: the error code set, at least one message shown,
    // the sort freed, its file closed and no spool file on disk.
    void expect_freed_and_reported(int16_t code)
    {
        EXPECT_EQ(vesk.error_code, code);
        EXPECT_GE(capture.count(), 1u);
        EXPECT_EQ(sort.vesk, nullptr) << "a failed sort is freed";
        EXPECT_EQ(sort.file.hand, -1);
        EXPECT_TRUE(temp_files().empty());
    }
};

TEST_F(SortFailureTest, ASpoolFileThatCannotBeCreatedEndsTheSort)
{
    start();
    f4seam_fail(F4OP_CREATE, 1, EACCES);
    EXPECT_LT(put_all(in), 0);
    EXPECT_LT(vesk.error_code, 0);
    EXPECT_EQ(sort.vesk, nullptr);
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(SortFailureTest, EveryFailedSpoolWriteIsReportedAndCleansUp)
{
    // Count the writes of a whole sort, then fail each in turn.
    start();
    ASSERT_EQ(put_all(in), 0);
    ASSERT_EQ(sort4get_init(&sort), 0);
    get_all();
    // The count runs from the reset in SetUp over one complete sort, so it bounds the positions at
    // which a write can fail.
    const int32_t writes = f4seam_count(F4OP_WRITE);
    ASSERT_GT(writes, 5);
    // Tries a spread of positions, the first write included, rather than each one: 40 writes would
    // give a step of 5 and the positions 1, 6, 11 and so on up to 36.
    for (int32_t nth = 1; nth <= writes; nth += std::max(1, writes / 7)) {
        capture.messages().clear();
        e4set(&vesk, 0);
        start();
        // The reset comes before the failure is armed, because it would otherwise clear it again.
        f4seam_reset();
        f4seam_log_enable(0);
        f4seam_fail(F4OP_WRITE, nth, ENOSPC);
        int16_t rc = put_all(in);
        // A late write belongs to the entries still in memory, which are flushed by sort4get_init,
        // so the failure may surface there and not in a put.
        if (rc == 0)
            rc = sort4get_init(&sort);
        EXPECT_LT(rc, 0) << "write " << nth;
        expect_freed_and_reported(err4write);
        EXPECT_NE(capture.last().text.find("Writing"), std::string::npos) << capture.last().text;
        f4seam_reset();
    }
}

TEST_F(SortFailureTest, EveryFailedSpoolReadIsReportedAndCleansUp)
{
    start();
    ASSERT_EQ(put_all(in), 0);
    ASSERT_EQ(sort4get_init(&sort), 0);
    get_all();
    const int32_t reads = f4seam_count(F4OP_READ);
    ASSERT_GT(reads, 5);
    for (int32_t nth = 1; nth <= reads; nth += std::max(1, reads / 7)) {
        capture.messages().clear();
        e4set(&vesk, 0);
        start();
        f4seam_reset();
        f4seam_log_enable(0);
        f4seam_fail(F4OP_READ, nth, EIO);
        int16_t rc = put_all(in);
        // Collecting entries reads nothing back, so an armed read failure must not touch the puts.
        ASSERT_EQ(rc, 0);
        rc = sort4get_init(&sort);
        size_t got = 0;
        // The failing read may be one that fills the merge buffers in sort4get_init, or a refill
        // while entries are taken. In the first case nothing is delivered and `got` stays 0.
        if (rc == 0) {
            got = get_all(&rc).size();
        }
        EXPECT_EQ(rc, -1) << "read " << nth;
        EXPECT_LT(got, in.size());
        expect_freed_and_reported(err4read);
        EXPECT_NE(capture.last().text.find("Reading"), std::string::npos);
        f4seam_reset();
    }
}

TEST_F(SortFailureTest, ARunCutShortIsAReadError)
{
    for (const bool inside_last : {true, false}) {
        capture.messages().clear();
        e4set(&vesk, 0);
        start();
        ASSERT_EQ(put_all(in), 0);
        ASSERT_EQ(sort4get_init(&sort), 0);
        // Kept because the failed sort is freed, while the message must still name the file.
        const std::string name = sort.file_name_buf;
        const auto size = std::filesystem::file_size(name);
        // Cut into the last run off an entry boundary, or into the middle of
        // the first run (whole entries).
        std::filesystem::resize_file(name, inside_last ? size - 5 : uint64_t(sort.spool_disk_len / 2 / 24 * 24));
        int16_t rc = 0;
        get_all(&rc);
        EXPECT_EQ(rc, -1);
        expect_freed_and_reported(err4read);
        EXPECT_NE(capture.last().text.find(name), std::string::npos);
    }
}

TEST_F(SortFailureTest, ASpoolFilePastTwoGibibytesIsRefused)
{
    // Entries of about 1 KB: a run is 512 chunks of 65 entries, some 33 MB.
    vesk.mem_size_sort_pool = 65535;
    ASSERT_EQ(sort4init(&sort, &vesk, 1000, 0), 0);
    const std::string key(1000, 'k');
    int32_t rec = 0;
    // One real run is written first, so that the spool file and the run size exist before the
    // count is changed.
    while (sort.spools_max == 0)
        ASSERT_EQ(sort4put(&sort, rec++, key.data(), nullptr), 0);
    // As though some 60 runs were on disk already.
    const int64_t run = int64_t(sort.pointers_init) * sort.tot_len;
    // A run is 33,280 entries of 1,004 bytes, 33,413,120 bytes, so the division gives 64. Those 64
    // runs end at 2,138,439,680, and one more would pass the limit of 2,147,483,647, so the next
    // flush must be refused without gigabytes being written.
    sort.spools_max = int16_t(INT32_MAX / run);
    int16_t rc = 0;
    while (rc == 0)
        rc = sort4put(&sort, rec++, key.data(), nullptr);
    EXPECT_EQ(rc, err4write);
    expect_freed_and_reported(err4write);
    EXPECT_NE(capture.last().text.find("2 GiB"), std::string::npos);
}

TEST_F(SortFailureTest, TheSpoolTableLimitIsReportedAsAShortage)
{
    start();
    ASSERT_EQ(put_all(in), 0);
    ASSERT_GT(sort.spools_max, 0);
    // The count is at the top of its 16-bit range, so the next run cannot be numbered. With 320
    // entries in memory, some 1,216 more fill the run, and the flush then has to fail.
    sort.spools_max = INT16_MAX;
    int16_t rc = 0;
    for (int32_t rec = 0; rc == 0; ++rec)
        rc = sort4put(&sort, rec, in[0].key.data(), nullptr);
    EXPECT_EQ(rc, err4memory);
    expect_freed_and_reported(err4memory);
    EXPECT_NE(capture.last().text.find("Sorting"), std::string::npos);
}

}  // namespace
