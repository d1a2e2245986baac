// Numeric keys: the byte layout from text and from doubles, and the order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "c4bcd.h"

namespace {

std::vector<int> key_a(const char *text)
{
    unsigned char k[12];
    c4bcd_from_a(k, text, static_cast<int16_t>(strlen(text)));
    return std::vector<int>(k, k + 12);
}
std::vector<int> key_d(double d)
{
    unsigned char k[12];
    c4bcd_from_d(k, d);
    return std::vector<int>(k, k + 12);
}
std::vector<int> bytes(std::initializer_list<int> head)
{
    std::vector<int> v(head);
    v.resize(12, 0);
    return v;
}

TEST(Bcd, LayoutFromText)
{
    EXPECT_EQ(key_a("123.45"), bytes({0x37, 0x15, 0x12, 0x34, 0x50}));
    EXPECT_EQ(key_a("-7"), bytes({0x35, 0x85, 0x70}));
    EXPECT_EQ(key_a("0.0012"), bytes({0x32, 0x09, 0x12}));
    EXPECT_EQ(key_a("1000"), bytes({0x38, 0x05, 0x10}));
    EXPECT_EQ(key_a("0"), bytes({0x34, 0x01}));
    EXPECT_EQ(key_a("  +00012.500"), bytes({0x36, 0x0D, 0x12, 0x50}));
    EXPECT_EQ(key_a("12.5"), key_a("  +00012.500"));
    EXPECT_EQ(key_a("-0.00")[1], 0x01);  // no sign on zero
    EXPECT_EQ(key_a(""), bytes({0x34, 0x01}));
    // 21 digits: the first 20 are kept, and the exponent counts all 21.
    EXPECT_EQ(key_a("123456789012345678912"),
              bytes({52 + 21, 0x51, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78, 0x91}));
    // Trailing zeros among the stored digits are not counted.
    EXPECT_EQ(key_a("123456789012345678901")[1], 0x4D);
    EXPECT_EQ(key_a("1.2.3"), key_a("1.2"));
    EXPECT_EQ(key_a("12abc"), key_a("12"));
}

// Every zero has one key, 34 01 00 ..., whatever its text: readers that
// compare keys byte for byte must see one zero in a tag.
TEST(Bcd, EveryZeroHasOneKey)
{
    const std::vector<int> zero = bytes({0x34, 0x01});
    for (const char *text : {"0", "0.00", "-0.00", "-0.0", "+0", ".000", "000.", "", "        ", "  -  ",
                             "0.0000000000000000000000000000000000000000000000000000000000", "-", "abc"})
        EXPECT_EQ(key_a(text), zero) << '"' << text << '"';
    EXPECT_EQ(key_d(0.0), zero);
    EXPECT_EQ(key_d(-0.0), zero);
    EXPECT_EQ(key_d(NAN), zero);
    // Not zero: the smallest values keep their own exponent.
    EXPECT_EQ(key_a("0.0012")[0], 0x32);
    EXPECT_EQ(key_d(1e-300)[1], 0x05);
}

TEST(Bcd, LayoutFromDoubles)
{
    EXPECT_EQ(key_d(123.45), key_a("123.45"));
    EXPECT_EQ(key_d(-7), key_a("-7"));
    EXPECT_EQ(key_d(0.0012), key_a("0.0012"));
    EXPECT_EQ(key_d(1000), key_a("1000"));
    EXPECT_EQ(key_d(0.0)[1], 0x01);
    EXPECT_EQ(key_d(-0.0)[1], 0x01);
    EXPECT_EQ(key_d(1.0E17)[0], 70);
    EXPECT_EQ(key_d(0.1), key_a(".1"));
    // 15 significant digits, halves away from zero.
    EXPECT_EQ(key_d(1000000000000005.0), key_a("1000000000000010"));
    EXPECT_EQ(key_d(-1000000000000005.0), key_a("-1000000000000010"));
    EXPECT_EQ(key_d(999999999999999.5), key_a("1000000000000000"));
    EXPECT_EQ(key_d(1.0 / 3.0), key_a(".333333333333333"));
    // Extremes stay within the key.
    key_d(1.7976931348623157e308);
    key_d(4.9e-324);
    key_d(-4.9e-324);
}

TEST(Bcd, Order)
{
    const char *ascending[] = {"-1000", "-10", "-2", "-0.5", "0", "0.0012", "1", "1000", "1234"};
    for (size_t i = 0; i + 1 < sizeof(ascending) / sizeof(ascending[0]); i++) {
        unsigned char a[12], b[12];
        c4bcd_from_a(a, ascending[i], static_cast<int16_t>(strlen(ascending[i])));
        c4bcd_from_a(b, ascending[i + 1], static_cast<int16_t>(strlen(ascending[i + 1])));
        EXPECT_LT(c4bcd_cmp(a, b, 12), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(c4bcd_cmp(b, a, 12), 0) << ascending[i + 1] << " > " << ascending[i];
        EXPECT_EQ(c4bcd_cmp(a, a, 12), 0);
    }
    unsigned char zero_a[12], zero_b[12];
    c4bcd_from_a(zero_a, "0", 1);
    c4bcd_from_a(zero_b, "0.000", 5);
    EXPECT_EQ(c4bcd_cmp(zero_a, zero_b, 12), 0);

    unsigned char inf[12], ninf[12], nan_key[12], big[12], nbig[12], tiny[12];
    c4bcd_from_d(inf, INFINITY);
    c4bcd_from_d(ninf, -INFINITY);
    c4bcd_from_d(nan_key, NAN);
    c4bcd_from_d(big, 1e308);
    c4bcd_from_d(nbig, -1e308);
    c4bcd_from_d(tiny, 1e-300);
    EXPECT_GT(c4bcd_cmp(inf, big, 12), 0);
    EXPECT_LT(c4bcd_cmp(ninf, nbig, 12), 0);
    EXPECT_EQ(c4bcd_cmp(nan_key, zero_a, 12), 0);
    EXPECT_GT(c4bcd_cmp(tiny, zero_a, 12), 0);

    // Numbers of more than 20 integer digits keep their magnitude.
    unsigned char wide[12], narrower[12], wide_d[12], narrower_d[12];
    c4bcd_from_a(wide, "123000000000000000000", 21);
    c4bcd_from_a(narrower, "20000000000000000000", 20);
    EXPECT_GT(c4bcd_cmp(wide, narrower, 12), 0);
    c4bcd_from_d(wide_d, 1.23E20);
    c4bcd_from_d(narrower_d, 2E19);
    EXPECT_GT(c4bcd_cmp(wide_d, narrower_d, 12), 0);
    EXPECT_EQ(c4bcd_cmp(wide_d, wide, 12), 0);
    EXPECT_EQ(wide_d[0], 52 + 21);
    // The exponent byte stays within 1 to 255.
    EXPECT_EQ(big[0], 255);
    EXPECT_EQ(tiny[0], 1);
}

}  // namespace

TEST(Bcd, OrderFollowsTheValuesOfRandomKeys)
{
    // Keys of random numbers with every digit count, and pairs that differ
    // only in the last digits or past the digit count (garbage another writer
    // may leave there is not compared).
    std::mt19937_64 rng(99);
    char text[40];
    for (int i = 0; i < 20000; i++) {
        const int digits = 1 + static_cast<int>(rng() % 19);
        const long long scale = static_cast<long long>(std::pow(10.0, rng() % 4));
        long long m = static_cast<long long>(rng() % static_cast<unsigned long long>(std::pow(10.0, digits)));
        if (rng() & 1)
            m = -m;
        const long long m2 = m + static_cast<long long>(rng() % 3) - 1;
        unsigned char a[12], b[12];
        snprintf(text, sizeof text, "%.4f", static_cast<double>(m) / static_cast<double>(scale));
        c4bcd_from_a(a, text, static_cast<int16_t>(strlen(text)));
        snprintf(text, sizeof text, "%.4f", static_cast<double>(m2) / static_cast<double>(scale));
        c4bcd_from_a(b, text, static_cast<int16_t>(strlen(text)));
        const double va = static_cast<double>(m) / static_cast<double>(scale);
        const double vb = static_cast<double>(m2) / static_cast<double>(scale);
        const int want = va < vb ? -1 : (va > vb ? 1 : 0);
        if (digits <= 15) {
            const int got = c4bcd_cmp(a, b, 12);
            ASSERT_EQ((got > 0) - (got < 0), want) << va << " vs " << vb;
        }
        // Nibbles past the digit count never decide.
        const int count = (a[1] >> 2) & 0x1F;
        unsigned char c[12];
        memcpy(c, a, 12);
        for (int byte = 2 + (count + 1) / 2; byte < 12; byte++)
            c[byte] = static_cast<unsigned char>(rng());
        if ((count + 1) / 2 < 10) {
            ASSERT_EQ(c4bcd_cmp(a, c, 12), 0) << "count " << count;
        }
    }
}
