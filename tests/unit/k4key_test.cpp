// Key types: the comparisons of each type ascending and descending, the
// search conversions, NaN and infinite dates, and choosing the functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "d4all.h"
#include "i4int.h"
#include "q5capture.h"
#include "q5mdx.h"
#include "u4le.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

TEST(KeyCompare, DatesAscendingAndDescending)
{
    struct Case {
        double a, b;
        int want;
    };
    const Case cases[] = {
        {2451545.0, 2451546.0, -1},  {2451546.0, 2451545.0, 1},   {2451545.0, 2451545.0 + 1e-14, 0},
        {2451545.0, I4BLANK_DATE_FIELD, -1}, {I4BLANK_DATE_CALC, I4BLANK_DATE_FIELD, 1},
        {NAN, I4BLANK_DATE_CALC, 0}, {NAN, 2451545.0, 1},         {INFINITY, INFINITY, 0},
        {-INFINITY, 0.0, -1},        {INFINITY, I4BLANK_DATE_CALC, 1},
    };
    for (const Case &c : cases) {
        const std::string a = q5mdx::key_d(c.a), b = q5mdx::key_d(c.b);
        EXPECT_EQ(sign(t4cmp_doub(a.data(), b.data(), 8)), c.want) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(t4desc_cmp_doub(a.data(), b.data(), 8)), -c.want) << c.a << " vs " << c.b;
    }
}

TEST(KeyCompare, NumbersAndCharactersDescending)
{
    const std::string a = q5mdx::key_n("-2"), b = q5mdx::key_n("1000");
    EXPECT_LT(c4bcd_cmp(a.data(), b.data(), 12), 0);
    EXPECT_GT(t4desc_bcd_cmp(a.data(), b.data(), 12), 0);
    EXPECT_LT(u4memcmp("ABC", "ABD", 3), 0);
    EXPECT_GT(t4desc_memcmp("ABC", "ABD", 3), 0);
    EXPECT_EQ(t4desc_memcmp("ABC", "ABD", 2), 0);
}

TEST(KeyConvert, SearchTextAndDoubles)
{
    unsigned char k[12];
    t4str_to_date_mdx(k, "20000101", 8);
    EXPECT_EQ(u4le_double_get(k), static_cast<double>(date4long("20000101")));
    t4str_to_date_mdx(k, "", 0);  // empty text: 0.0, not the blank key
    EXPECT_EQ(u4le_double_get(k), 0.0);
    t4str_to_date_mdx(k, "20001345", 8);
    EXPECT_EQ(u4le_double_get(k), -1.0);
    t4no_change_double(k, 2451545.5);
    EXPECT_EQ(u4le_double_get(k), 2451545.5);
    t4no_change_double(k, NAN);
    EXPECT_EQ(u4le_double_get(k), I4BLANK_DATE_CALC);
    t4no_change_double(k, -INFINITY);
    EXPECT_EQ(u4le_double_get(k), -INFINITY);
    // Little-endian whatever the host: the first byte is the mantissa's lowest.
    t4no_change_double(k, 1.0);
    EXPECT_EQ(k[7], 0x3F);
    EXPECT_EQ(k[6], 0xF0);
    char s[4] = {0, 0, 0, 0};
    t4no_change_str(s, "ABCD", 3);
    EXPECT_STREQ(s, "ABC");
}

TEST(KeyConvert, ChoosingFunctionsByTypeAndDirection)
{
    MessageCapture capture;
    VESK4 vesk;
    d4init(&vesk);
    TAG4 t4;
    memset(&t4, 0, sizeof t4);
    t4.vesk = &vesk;
    struct Case {
        int16_t type;
        char type_code;
        T4CMP_FUNC cmp;
        T4STOK_FUNC stok;
        T4DTOK_FUNC dtok;
    };
    const Case cases[] = {
        {'C', 0x10, u4memcmp, t4no_change_str, nullptr},
        {'C', 0x18, t4desc_memcmp, t4no_change_str, nullptr},
        {'N', 0x10, c4bcd_cmp, c4bcd_from_a, c4bcd_from_d},
        {'N', 0x58, t4desc_bcd_cmp, c4bcd_from_a, c4bcd_from_d},
        {'D', 0x10, t4cmp_doub, t4str_to_date_mdx, t4no_change_double},
        {'D', 0x18, t4desc_cmp_doub, t4str_to_date_mdx, t4no_change_double},
    };
    for (const Case &c : cases) {
        t4.header.type_code = c.type_code;
        EXPECT_EQ(t4init_seek_conv(&t4, c.type), c.type);
        EXPECT_EQ(t4.cmp, c.cmp);
        EXPECT_EQ(t4.stok, c.stok);
        EXPECT_EQ(t4.dtok, c.dtok);
    }
    EXPECT_EQ(t4init_seek_conv(&t4, 'L'), err4info);
    ASSERT_GE(capture.count(), 1u);
    EXPECT_NE(capture.last().text.find("Invalid key type in index file"), std::string::npos);
    EXPECT_EQ(t4init_seek_conv(nullptr, 'C'), -1);
    e4set(&vesk, 0);
    d4init_undo(&vesk);
}

}  // namespace
