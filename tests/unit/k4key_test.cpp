// Key types: the one encoder of stored keys, the comparisons of each type
// ascending and descending, the search conversions, NaN and infinite dates,
// and choosing the functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "d4all.h"
#include "i4int.h"
#include "q5capture.h"
#include "q5mdx.h"
#include "q5test.h"
#include "u4le.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, so tests check its direction and not its size: 5
// gives 1 - 0 = 1, and -5 gives 0 - 1 = -1.
int sign(int v) { return (v > 0) - (v < 0); }

std::string doub(double d)
{
    std::string s(8, '\0');
    memcpy(s.data(), &d, 8);  // an expression's double, in the host's order
    return s;
}

// Puts the listed values first and leaves the rest of the len bytes zero. The list must not be
// longer than len, since the index is not checked. The values are int so that bytes above 0x7F,
// such as 0x85, can be listed without a narrowing error.
std::string bytes(std::initializer_list<int> b, size_t len)
{
    std::string s(len, '\0');
    size_t i = 0;
    for (int v : b)
        s[i++] = static_cast<char>(v);
    return s;
}

TEST(KeyEncode, EveryTypeOfValue)
{
    struct Case {
        const char *what;
        int16_t type;
        std::string value;
        int16_t trims;
        std::string key;
    };
    // Upper-case types pass a field's text and lower-case types a computed double; both routes
    // must meet in one key. The text "  123.45" and the double 123.45 each give 37 15 12 34 50 and
    // seven zero bytes. Strings holding NULs need an explicit length, or they would end at the
    // first NUL. With trims set, those NULs become blanks.
    const Case cases[] = {
        {"date field", 'D', "20000101", 0, q5mdx::key_d(2451545.0)},
        {"blank date field", 'D', "        ", 0, q5mdx::key_d(I4BLANK_DATE_FIELD)},
        {"invalid date field", 'D', "20001345", 0, q5mdx::key_d(-1.0)},
        {"computed date", 'd', doub(2451545.0), 0, q5mdx::key_d(2451545.0)},
        {"computed blank date", 'd', doub(0.0), 0, q5mdx::key_d(I4BLANK_DATE_CALC)},
        {"computed NaN date", 'd', doub(NAN), 0, q5mdx::key_d(I4BLANK_DATE_CALC)},
        {"numeric field", 'N', "  123.45", 0, bytes({0x37, 0x15, 0x12, 0x34, 0x50}, 12)},
        {"computed number", 'n', doub(123.45), 0, bytes({0x37, 0x15, 0x12, 0x34, 0x50}, 12)},
        {"negative number", 'n', doub(-7.0), 0, bytes({0x35, 0x85, 0x70}, 12)},
        {"trimmed text", 'C', std::string("AB\0\0", 4), 1, "AB  "},
        {"untrimmed text", 'C', std::string("AB\0\0", 4), 0, std::string("AB\0\0", 4)},
        {"logical", 'L', std::string("\1\0", 2), 0, std::string("\1\0", 2)},
    };
    for (const Case &c : cases) {
        char out[32];
        // A byte the encoder fails to write stays 0x55. A zero fill would hide that, because
        // number keys end in zero bytes.
        memset(out, 0x55, sizeof out);
        const int16_t len = static_cast<int16_t>(c.value.size());
        ASSERT_EQ(k4encode(out, c.type, c.value.data(), len, c.trims), static_cast<int16_t>(c.key.size())) << c.what;
        EXPECT_EQ(k4len(c.type, len), static_cast<int16_t>(c.key.size())) << c.what;
        EXPECT_EQ(std::string(out, c.key.size()), c.key) << c.what;
        // In place: the value may lie where the key goes.
        memcpy(out, c.value.data(), c.value.size());
        // The numeric field is the hard case here: 8 bytes of text grow into a 12-byte key over
        // themselves, so the text must be read before it is overwritten.
        k4encode(out, c.type, out, len, c.trims);
        EXPECT_EQ(std::string(out, c.key.size()), c.key) << c.what << " in place";
    }
}

// Keys of tables in a fresh directory.
struct KeyTable : ::testing::Test {
    // Members are destroyed in reverse order after TearDown, so d4init_undo has already run when
    // the directory object and then the capture go away.
    MessageCapture capture;
    TempDir dir;
    VESK4 vesk;

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
        vesk.safety = 0;
    }
    void TearDown() override
    {
        // Clears any error code a test left behind, so that d4init_undo does not start with it
        // set.
        e4set(&vesk, 0);
        d4init_undo(&vesk);
    }
};

// The keys an expression gives are the encoder's, in the key buffer, and a
// search for the same value builds the same bytes.
TEST_F(KeyTable, ExpressionKeysAndSearchKeysAgree)
{
    const FIELD4INFO fields[] = {{"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0}, {nullptr, 0, 0, 0}};
    // No tags are passed: the keys compared below come from parsed expressions alone, not from an
    // index.
    DATA4 *d4 = d4create(&vesk, "keys", fields, nullptr);
    ASSERT_NE(d4, nullptr);
    ASSERT_EQ(d4append_start(d4, 0), 0);
    f4assign(d4field(d4, "AMOUNT"), "  123.45");
    f4assign(d4field(d4, "BORN"), "20000101");
    ASSERT_EQ(d4append(d4), 0);
    // Each value is tried twice, once as a bare field and once through arithmetic that keeps the
    // value but makes it a computed double. All the routes must produce the bytes of the search
    // text.
    struct Case {
        const char *expr;
        const char *search;
    } cases[] = {{"AMOUNT", "123.45"}, {"AMOUNT*1", "123.45"}, {"BORN", "20000101"}, {"BORN+0", "20000101"}};
    for (const auto &c : cases) {
        EXPR4 *e = expr4parse(d4, c.expr);
        ASSERT_NE(e, nullptr) << c.expr;
        char *k = nullptr;
        const int16_t len = expr4key(e, &k);
        ASSERT_EQ(len, expr4key_len(e)) << c.expr;
        // The key lies in a buffer owned by vesk, so it is not freed here. The next expr4key call
        // on the same vesk reuses that buffer, so the key has to be compared before the loop goes
        // on.
        EXPECT_EQ(k, vesk.stored_key);
        char search[12];
        // The key length picks the conversion: number keys take 12 bytes and date keys 8. The
        // buffer is sized for the longer one.
        if (len == 12)
            c4bcd_from_a(search, c.search, static_cast<int16_t>(strlen(c.search)));
        else
            t4str_to_date_mdx(search, c.search, static_cast<int16_t>(strlen(c.search)));
        EXPECT_EQ(std::string(k, static_cast<size_t>(len)), std::string(search, static_cast<size_t>(len))) << c.expr;
        expr4free(e);
    }
    EXPECT_EQ(d4close(d4), 0);
}

// A numeric tag keys every zero, stored or searched for, in one form:
// 0.00, a blank field, -0.0 and computed zeros, whether the keys come from
// appends to the tag or from a rebuild.
TEST_F(KeyTable, EveryZeroOfANumericTagHasTheSameBytes)
{
    const FIELD4INFO fields[] = {{"AMOUNT", 'N', 8, 2}, {"TEXT", 'C', 8, 0}, {nullptr, 0, 0, 0}};
    // The tags reach zero by different routes: from the field itself, by a division, and by VAL on
    // character text.
    const TAG4INFO tags[] = {{"AMOUNT", "AMOUNT", nullptr, 0, 0},
                             {"AMOUNTD", "AMOUNT", nullptr, 0, 1},
                             {"HALF", "AMOUNT/2", nullptr, 0, 0},
                             {"VALUE", "VAL(TEXT)", nullptr, 0, 1},
                             {nullptr, nullptr, nullptr, 0, 0}};
    DATA4 *d4 = d4create(&vesk, "zeros", fields, tags);
    ASSERT_NE(d4, nullptr);
    // The empty string stands for a blank field, which has to be keyed as zero just like the
    // written forms.
    const char *texts[] = {"0.00", "", "-0.0", "   -0.00", "0", ".000"};
    for (const char *t : texts) {
        ASSERT_EQ(d4append_start(d4, 0), 0);
        d4blank(d4);
        f4assign(d4field(d4, "AMOUNT"), t);
        f4assign(d4field(d4, "TEXT"), t);
        ASSERT_EQ(d4append(d4), 0) << t;
    }
    ASSERT_EQ(d4append_start(d4, 0), 0);
    // TEXT is not assigned in this record, so blanking it is what makes VAL(TEXT) yield zero for
    // the seventh key.
    d4blank(d4);
    f4assign_double(d4field(d4, "AMOUNT"), -0.0);
    ASSERT_EQ(d4append(d4), 0);
    const std::string zero = bytes({0x34, 0x01}, 12);
    // The first pass reads keys made by the appends. The d4reindex at its end rebuilds the tags,
    // so the second pass reads rebuilt keys.
    for (int pass = 0; pass < 2; pass++) {
        for (TAG4 *t4 = d4tag_next(d4, nullptr); t4 != nullptr; t4 = d4tag_next(d4, t4)) {
            ASSERT_EQ(t4top(t4), 0);
            int n = 0;
            while (!t4eof(t4)) {
                EXPECT_EQ(std::string(t4key(t4), 12), zero) << t4alias(t4) << " record " << t4recno(t4);
                n++;
                // A result other than 1 means the tag did not move on by one key. Leaving the loop
                // then keeps it from running forever on the same key.
                if (t4skip(t4, 1) != 1)
                    break;
            }
            // Six texts and one double make seven records, and equal keys must all be kept.
            EXPECT_EQ(n, 7) << t4alias(t4);
            // d4seek and d4seek_double search the selected tag, so each tag has to be selected
            // before its searches.
            d4tag_select(d4, t4);
            EXPECT_EQ(d4seek(d4, "-0.000"), 0) << t4alias(t4);
            EXPECT_EQ(d4seek_double(d4, -0.0), 0) << t4alias(t4);
        }
        EXPECT_EQ(d4check(d4), 0);
        ASSERT_EQ(d4reindex(d4), 0);
    }
    EXPECT_EQ(d4close(d4), 0);
}

TEST(KeyCompare, DatesAscendingAndDescending)
{
    struct Case {
        double a, b;
        int want;
    };
    // The order checked is real dates, then the blank field date, then the computed blank date,
    // then infinity; NaN ranks as the computed blank. Doubles near 2451545 are about 4.7e-10
    // apart, so adding 1e-14 changes nothing and that pair is equal.
    const Case cases[] = {
        {2451545.0, 2451546.0, -1},  {2451546.0, 2451545.0, 1},   {2451545.0, 2451545.0 + 1e-14, 0},
        {2451545.0, I4BLANK_DATE_FIELD, -1}, {I4BLANK_DATE_CALC, I4BLANK_DATE_FIELD, 1},
        {NAN, I4BLANK_DATE_CALC, 0}, {NAN, 2451545.0, 1},         {INFINITY, INFINITY, 0},
        {-INFINITY, 0.0, -1},        {INFINITY, I4BLANK_DATE_CALC, 1},
    };
    for (const Case &c : cases) {
        const std::string a = q5mdx::key_d(c.a), b = q5mdx::key_d(c.b);
        EXPECT_EQ(sign(t4cmp_doub(a.data(), b.data(), 8)), c.want) << c.a << " vs " << c.b;
        // Descending order is the exact negation, so pairs that are equal ascending must stay
        // equal here.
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
    // Only the given length counts: the first two bytes are the same, and the differing third is
    // not looked at.
    EXPECT_EQ(t4desc_memcmp("ABC", "ABD", 2), 0);
}

TEST(KeyConvert, SearchTextAndDoubles)
{
    unsigned char k[12];
    t4str_to_date_mdx(k, "20000101", 8);
    EXPECT_EQ(u4le_double_get(k), static_cast<double>(date4long("20000101")));
    t4str_to_date_mdx(k, "", 0);  // empty text: 0.0, not the blank key
    EXPECT_EQ(u4le_double_get(k), 0.0);
    // Month 13 is not a date. The search conversion gives -1.0, the same value the encoder stores
    // for such a field.
    t4str_to_date_mdx(k, "20001345", 8);
    EXPECT_EQ(u4le_double_get(k), -1.0);
    t4no_change_double(k, 2451545.5);
    EXPECT_EQ(u4le_double_get(k), 2451545.5);
    t4no_change_double(k, NAN);
    EXPECT_EQ(u4le_double_get(k), I4BLANK_DATE_CALC);
    // Only NaN is replaced by the blank key; infinities pass through unchanged.
    t4no_change_double(k, -INFINITY);
    EXPECT_EQ(u4le_double_get(k), -INFINITY);
    // Little-endian whatever the host: the first byte is the mantissa's lowest.
    t4no_change_double(k, 1.0);
    // As an IEEE double 1.0 is 3FF0000000000000 in hex, so its two highest bytes, 3F and F0, come
    // last.
    EXPECT_EQ(k[7], 0x3F);
    EXPECT_EQ(k[6], 0xF0);
    // Three characters are copied into four zero bytes, so the last byte still ends the string for
    // the comparison.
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
    // The tag is built by hand and belongs to no file; only its vesk and type code are filled in
    // before the functions are chosen.
    memset(&t4, 0, sizeof t4);
    t4.vesk = &vesk;
    struct Case {
        int16_t type;
        char type_code;
        T4CMP_FUNC cmp;
        T4STOK_FUNC stok;
        T4DTOK_FUNC dtok;
    };
    // Descending comparisons go with the codes that have bit 0x08 set. 0x58 also has 0x40 set,
    // which must not change the choice. Character tags get no conversion from a double.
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
    // At least one message must exist before the last one is read, so this check stops the test.
    ASSERT_GE(capture.count(), 1u);
    EXPECT_NE(capture.last().text.find("Invalid key type in index file"), std::string::npos);
    EXPECT_EQ(t4init_seek_conv(nullptr, 'C'), -1);
    // The rejected type 'L' raised an error, which is cleared before vesk is undone.
    e4set(&vesk, 0);
    d4init_undo(&vesk);
}

}  // namespace
