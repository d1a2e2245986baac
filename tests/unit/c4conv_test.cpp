// Number and text conversions, case tables and the collating comparison.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "d4all.h"

namespace {

// Checks number and text conversion routines against tables of expected results and, for several
// of them, against strtod or snprintf over pseudo-random values. The two fixed-width writers run
// through the wrappers ltoa and dtoa, which hand a lambda to write_field; that helper owns the
// buffer, verifies its edges and returns the field as a string to compare. The generators have
// fixed seeds, so a failure repeats on the next run. One test switches the process-wide locale and
// has to restore it before it ends.
constexpr int kGuard = 8;

// Runs a fixed-width writer on a buffer with guard bytes on both sides and
// returns what it wrote; the guards must stay and every position be written.
template <typename Writer>
std::string write_field(int16_t width, Writer writer)
{
    const size_t n = width > 0 ? static_cast<size_t>(width) : 0;
    std::string buf(n + 2 * kGuard, '\x01');
    writer(buf.data() + kGuard);
    EXPECT_EQ(buf.substr(0, kGuard), std::string(kGuard, '\x01')) << "wrote before the field";
    EXPECT_EQ(buf.substr(kGuard + n), std::string(kGuard, '\x01')) << "wrote after the field";
    const std::string field = buf.substr(kGuard, n);
    // The explicit length 2 keeps the NUL in the search set, where a plain literal would end at
    // it. A writer that puts a terminator inside the field therefore fails here too.
    EXPECT_EQ(field.find_first_of(std::string("\x01\0", 2)), std::string::npos) << "unwritten position";
    return field;
}

std::string ltoa(int32_t v, int16_t num)
{
    // A negative num asks for zero filling, so the width is its absolute value while the writer
    // still gets the sign: -5 gives five positions and 42 becomes "00042".
    return write_field(num < 0 ? static_cast<int16_t>(-num) : num,
                       [&](char *p) { c4ltoa45(v, p, num); });
}

std::string dtoa(double v, int16_t len, int16_t dec)
{
    return write_field(len, [&](char *p) { c4dtoa45(v, p, len, dec); });
}

TEST(Atod, Table)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The length limits the reading, so "123456" with length 3 is 123. An exponent without digits
    // is dropped, as in "1.5e+", and reading stops at the first character that cannot continue the
    // number: "0x1A" gives 0. The literal "12\0" "34" is split because "\034" would be one octal
    // escape.
    struct { const char *text; int16_t len; double expected; } cases[] = {
        {"3.14", 4, 3.14},          {"  -2.5e3", 8, -2500.0},   {" \t\n7", 4, 7.0},
        {"+.5", 3, 0.5},            {"5.", 2, 5.0},             {"12abc", 5, 12.0},
        {"1,5", 3, 1.0},            {"1.5e", 4, 1.5},           {"1.5e+", 5, 1.5},
        {"2E-2", 4, 0.02},          {"123456", 3, 123.0},       {"12\0" "34", 5, 12.0},
        {"", 0, 0.0},               {".", 1, 0.0},              {"-", 1, 0.0},
        {"e5", 2, 0.0},             {"inf", 3, 0.0},            {"nan", 3, 0.0},
        {"0x1A", 4, 0.0},           {"1e400", 5, inf},          {"-1e400", 6, -inf},
        {"1e-400", 6, 0.0},         {"0.1", 3, 0.1},            {"  42  ", -1, 0.0},
    };
    for (auto &c : cases)
        EXPECT_EQ(c4atod(c.text, c.len), c.expected) << '"' << c.text << "\" len " << c.len;
    EXPECT_EQ(c4atod(nullptr, 5), 0.0);
}

TEST(Atod, ReadsAtMost49Characters)
{
    const std::string ones(60, '1');
    EXPECT_EQ(c4atod(ones.c_str(), 60), std::strtod(ones.substr(0, 49).c_str(), nullptr));
    // Leading blanks count towards the 49 characters: 48 of them leave room for the 9 alone, so
    // the result is 9 and not 98.
    const std::string shifted = std::string(48, ' ') + "98";
    EXPECT_EQ(c4atod(shifted.c_str(), 50), 9.0);
}

TEST(Atod, RoundTripsShortestDigits)
{
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> mant(-10.0, 10.0);
    std::uniform_int_distribution<int> exp10(-300, 300);
    char text[64];
    for (int i = 0; i < 20000; i++) {
        const double v = mant(rng) * std::pow(10.0, exp10(rng));
        // Seventeen significant digits are enough to identify a double, so a correctly rounding
        // reader has to give back exactly v.
        const int n = std::snprintf(text, sizeof text, "%.17g", v);
        ASSERT_EQ(c4atod(text, static_cast<int16_t>(n)), v) << text;
    }
}

TEST(Atod, FieldTextsGiveTheCorrectlyRoundedValue)
{
    // Fixed-point texts as number fields hold them, up to 15 digits and past
    // it, with and without decimals: the same double as strtod.
    std::mt19937_64 rng(777);
    char text[64];
    for (int i = 0; i < 50000; i++) {
        const int digits = 1 + static_cast<int>(rng() % 17);
        // With 5 digits and 2 decimals the point goes in before index 3, as in "123.45". With
        // decimals equal to digits the text starts with the point; with 0 decimals that index is
        // never reached and no point appears.
        const int decimals = static_cast<int>(rng() % (digits + 1));
        std::string t = (rng() & 1) ? "-" : "";
        for (int d = 0; d < digits; d++) {
            if (d == digits - decimals)
                t += '.';
            t += static_cast<char>('0' + rng() % 10);
        }
        // Sign, point and 17 digits make 19 characters at most, so width 20 leaves at least one
        // leading blank. The reference strtod follows the current locale and needs a decimal point
        // in force there.
        const int n = std::snprintf(text, sizeof text, "%20s", t.c_str());
        ASSERT_EQ(c4atod(text, static_cast<int16_t>(n)), std::strtod(text, nullptr)) << text;
    }
}

TEST(Atod, IgnoresTheLocale)
{
    const char *comma_locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8",
                                   "de_DE", "ru_RU.UTF-8"};
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    const char *found = nullptr;
    for (const char *name : comma_locales) {
        if (std::setlocale(LC_ALL, name) != nullptr &&
            std::localeconv()->decimal_point[0] == ',') {
            found = name;
            break;
        }
    }
    if (found == nullptr) {
        // GTEST_SKIP returns from the test, so the locale goes back first: a name may have been
        // accepted above without having a decimal comma.
        std::setlocale(LC_ALL, saved.c_str());
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    // Both results are taken under the comma locale but compared after it is restored, so the
    // change does not reach later tests that use strtod or snprintf as reference.
    const double read = c4atod("3.14", 4);
    const std::string written = dtoa(3.14159, 6, 2);
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(read, 3.14) << found;
    EXPECT_EQ(written, "  3.14") << found;
}

TEST(Atoi, SaturatesAtTheResultRange)
{
    struct { const char *text; int16_t len; int16_t expected; } shorts[] = {
        {"123", 3, 123},       {"  -45x", 6, -45},   {"+7", 2, 7},       {"12", 1, 1},
        {"abc", 3, 0},         {"32767", 5, 32767},  {"32768", 5, 32767}, {"-32768", 6, -32768},
        {"-99999", 6, -32768}, {"", 0, 0},
    };
    for (auto &c : shorts)
        EXPECT_EQ(c4atoi(c.text, c.len), c.expected) << c.text;
    // The long run of nines exceeds 64 bits as well, so the limit has to hold while digits
    // accumulate. Leading zeros do not count towards it.
    struct { const char *text; int16_t len; int32_t expected; } longs[] = {
        {"2147483647", 10, INT32_MAX},       {"2147483648", 10, INT32_MAX},
        {"-2147483648", 11, INT32_MIN},      {"-99999999999999999999999999", 27, INT32_MIN},
        {"  00012345678", 13, 12345678},     {"1 2", 3, 1},
    };
    for (auto &c : longs)
        EXPECT_EQ(c4atol(c.text, c.len), c.expected) << c.text;
    EXPECT_EQ(c4atoi(nullptr, 3), 0);
    EXPECT_EQ(c4atol(nullptr, 3), 0);
}

TEST(Ltoa45, Table)
{
    // Text too wide for the field becomes asterisks over the full width. With zero filling a
    // negative value gives asterisks even where it would fit, as -5 with num -3. INT32_MIN is a
    // special case because its magnitude has no int32_t form.
    struct { int32_t value; int16_t num; const char *expected; } cases[] = {
        {42, 5, "   42"},      {-42, 5, "  -42"},        {42, -5, "00042"},
        {123456, 4, "****"},   {-999, 3, "***"},         {-999, 4, "-999"},
        {0, 3, "  0"},         {0, -3, "000"},           {-5, -3, "***"},
        {5, 1, "5"},           {-5, 1, "*"},             {INT32_MAX, -10, "2147483647"},
        {INT32_MIN, 11, "-2147483648"},                  {INT32_MIN, 10, "**********"},
        {INT32_MIN, 12, " -2147483648"},                 {INT32_MIN, -12, "************"},
    };
    for (auto &c : cases)
        EXPECT_EQ(ltoa(c.value, c.num), c.expected) << c.value << " in " << c.num;
    EXPECT_EQ(ltoa(7, 0), "");
    c4ltoa45(7, nullptr, 3);
}

TEST(Dtoa45, Table)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Rounding comes before the width check: 99.996 becomes 100.00, six characters, and overflows
    // five, while 99.994 fits as 99.99. The integer zero is dropped if that makes the text fit, so
    // 0.5 in width 3 gives ".50", but -0.5 with two decimals still needs four. Decimals stop at
    // 15: asking for 18 in width 20 gives 17 characters after three blanks.
    struct { double value; int16_t len, dec; const char *expected; } cases[] = {
        {3.14159, 6, 2, "  3.14"},     {-1.5, 5, 1, " -1.5"},       {0.5, 5, 2, " 0.50"},
        {12345.0, 4, 0, "****"},       {-12.5, 4, 1, "****"},       {7.0, 3, 5, "***"},
        {-999.0, 4, 0, "-999"},        {-99.5, 5, 1, "-99.5"},      {0.0, 3, 0, "  0"},
        {0.0, 4, 2, "0.00"},           {0.05, 6, 2, "  0.05"},      {-0.05, 6, 2, " -0.05"},
        {0.004, 5, 2, " 0.00"},        {0.001234, 8, 5, " 0.00123"}, {99.994, 5, 2, "99.99"},
        {99.996, 5, 2, "*****"},       {0.996, 5, 2, " 1.00"},      {0.5, 3, 2, ".50"},
        {-0.5, 3, 1, "-.5"},           {-0.5, 3, 2, "***"},         {0.3, 1, 0, "0"},
        {-0.3, 1, 0, "*"},             {1.0, 20, 18, "   1.000000000000000"},
        // Halves of the decimal places round away from zero.
        {2.5, 3, 0, "  3"},            {-2.5, 3, 0, " -3"},         {0.5, 1, 0, "1"},
        {0.125, 5, 2, " 0.13"},        {-0.125, 5, 2, "-0.13"},     {0.375, 5, 2, " 0.38"},
        {1000000000000000.5, 16, 0, "1000000000000001"},
        // Binary values just below a half round down.
        {1.005, 5, 2, " 1.00"},        {2.675, 5, 2, " 2.67"},
        // Negative zero keeps its sign, as do negatives that round to zero.
        {-0.0, 5, 2, "-0.00"},         {-0.001, 5, 2, "-0.00"},
        // Integers from 2^52 on and huge values.
        {4503599627370497.0, 16, 0, "4503599627370497"},
        {1e20, 23, 1, "100000000000000000000.0"}, {1e300, 10, 2, "**********"},
        {5e-324, 6, 3, " 0.000"},
        // Values that are no numbers never become digits.
        {nan, 4, 1, "****"},           {inf, 5, 0, "*****"},        {-inf, 3, 2, "***"},
    };
    for (auto &c : cases)
        EXPECT_EQ(dtoa(c.value, c.len, c.dec), c.expected)
            << c.value << " len " << c.len << " dec " << c.dec;
    EXPECT_EQ(dtoa(1.0, 0, 0), "");
    EXPECT_EQ(dtoa(1.0, -4, 2), "");
    c4dtoa45(1.0, nullptr, 5, 2);
}

// Away from exact halves the layout is the one printf gives whenever its text
// has exactly the field's width; wider text means the value does not fit,
// except for a value below 1 that drops its integer "0": a negative one in a
// single integer position ("-.5") or any with no integer position (".50").
TEST(Dtoa45, AgreesWithPrintfLayout)
{
    std::mt19937_64 rng(777);
    std::uniform_real_distribution<double> mant(-10.0, 10.0);
    std::uniform_int_distribution<int> exp10(-6, 8);
    std::uniform_int_distribution<int> lens(1, 18);
    char ref[512];
    for (int i = 0; i < 30000; i++) {
        const double v = mant(rng) * std::pow(10.0, exp10(rng));
        const auto len = static_cast<int16_t>(lens(rng));
        // The upper bound of 15 matches the writer's own limit, beyond which printf would show
        // more places. For width 1 the only choice is 0.
        const auto dec = static_cast<int16_t>(std::uniform_int_distribution<int>(0, std::min(len - 1, 15))(rng));
        const int n = std::snprintf(ref, sizeof ref, "%*.*f", len, dec, v);
        std::string expected;
        // For -0.5 in width 3 with one decimal, printf gives "-0.5", one character too many; ref +
        // 2 is then ".5" and the expected text "-.5".
        if (n == len)
            expected = ref;
        else if (n == len + 1 && std::strncmp(ref, "-0.", 3) == 0)
            expected = std::string("-") + (ref + 2);
        else if (n == len + 1 && std::strncmp(ref, "0.", 2) == 0)
            expected = ref + 1;
        else
            expected = std::string(static_cast<size_t>(len), '*');
        ASSERT_EQ(dtoa(v, len, dec), expected) << v << " len " << len << " dec " << dec;
    }
}

TEST(Encode, MovesCharactersBetweenPictures)
{
    // Runs of the same letter are matched between the two pictures. A letter the source picture
    // lacks stays in the result, as CC does in "CC950704", and separators come from the target.
    struct { const char *from, *t_from, *t_to, *expected; } cases[] = {
        {"19950704", "CCYYMMDD", "MM/DD/YY", "07/04/95"},
        {"19950704", "CCYYMMDD", "DD.MM.CCYY", "04.07.1995"},
        {"19950704", "CCYYMMDD", "YYYY-MM", "95YY-07"},  // a run longer in the target keeps its letters
        {"19950704", "CCYYMMDD", "M/D", "0/0"},          // a shorter run takes the first characters
        {"07/04/95", "MM/DD/YY", "CCYYMMDD", "CC950704"},
        {"abc", "xyz", "--", "--"},
    };
    for (auto &c : cases) {
        char to[32];
        std::memset(to, '#', sizeof to);
        c4encode(to, c.from, c.t_to, c.t_from);
        EXPECT_STREQ(to, c.expected) << c.t_from << " -> " << c.t_to;
    }
}

TEST(TrimN, TerminatesInsideTheBuffer)
{
    // n_ch counts the terminator, so the cut falls at index n_ch - 1 before blanks are trimmed:
    // "ab  cd" with 5 becomes "ab  " and then "ab". A count of zero or less leaves the text as it
    // is.
    struct { const char *text; int16_t n_ch; const char *expected; } cases[] = {
        {"abc   ", 10, "abc"}, {"abcdef", 4, "abc"}, {"ab  cd", 5, "ab"},
        {"   ", 10, ""},       {"x", 1, ""},         {"abc", 0, "abc"},   {"abc", -3, "abc"},
    };
    for (auto &c : cases) {
        char buf[16] = "##############";
        std::memcpy(buf + 1, c.text, std::strlen(c.text) + 1);
        c4trim_n(buf + 1, c.n_ch);
        EXPECT_STREQ(buf + 1, c.expected) << '"' << c.text << "\" " << c.n_ch;
        EXPECT_EQ(buf[0], '#');
    }
    // Only the bytes up to the terminator are looked at: no overread of an
    // exactly sized buffer.
    char *exact = new char[4]{' ', ' ', ' ', '\0'};
    c4trim_n(exact, 10);
    EXPECT_STREQ(exact, "");
    delete[] exact;
    c4trim_n(nullptr, 5);
}

TEST(CalcType, IsTheFloorOfTheBinaryLogarithm)
{
    struct { uint32_t l; int16_t expected; } cases[] = {
        {0, 0}, {1, 0}, {2, 1}, {3, 1}, {1024, 10}, {1025, 10}, {0xFFFFFFFFu, 31},
    };
    for (auto &c : cases)
        EXPECT_EQ(c4calc_type(c.l), c.expected) << c.l;
}

TEST(Ncpy, CopiesAtMostLenMinusOne)
{
    struct { const char *from; uint16_t len; const char *expected; uint16_t copied; } cases[] = {
        {"ABCDEF", 4, "ABC", 3}, {"AB", 10, "AB", 2}, {"ABC", 1, "", 0}, {"", 5, "", 0},
    };
    for (auto &c : cases) {
        char to[16];
        std::memset(to, '#', sizeof to);
        EXPECT_EQ(u4ncpy(to, c.from, c.len), c.copied) << c.from;
        EXPECT_STREQ(to, c.expected);
    }
    char untouched[2] = {'#', '#'};
    EXPECT_EQ(u4ncpy(untouched, "ABC", 0), 0);  // no room, not even for the terminator
    EXPECT_EQ(untouched[0], '#');
    EXPECT_EQ(u4ncpy(nullptr, "ABC", 4), 0);
    EXPECT_EQ(u4ncpy(untouched, nullptr, 2), 0);
    EXPECT_EQ(untouched[0], '\0');
}

TEST(Case, Windows1252Letters)
{
    // The byte 0xff pairs with 0x9f, not with 0xdf, which lies 0x20 below it and stays unchanged
    // both ways. The blank after \xf7 keeps the digits 09 out of the hex escape.
    char text[] = "abc xyz \xe4\xf6\xfc\xe9\xe0\xf1 \x9a\x9c\x9e\xff \xdf\xb5\xf7 09!";
    c4upper(text);
    EXPECT_STREQ(text, "ABC XYZ \xc4\xd6\xdc\xc9\xc0\xd1 \x8a\x8c\x8e\x9f \xdf\xb5\xf7 09!");
    c4lower(text);
    EXPECT_STREQ(text, "abc xyz \xe4\xf6\xfc\xe9\xe0\xf1 \x9a\x9c\x9e\xff \xdf\xb5\xf7 09!");
    // These two signs differ by 0x20 just as many letter pairs do, so a plain offset rule would
    // turn one into the other.
    char signs[] = "\xd7\xf7";
    c4lower(signs);
    EXPECT_STREQ(signs, "\xd7\xf7");
    c4upper(nullptr);
    c4lower(nullptr);
}

TEST(Collation, OrderOfTheTable)
{
    // The lowest weights in order, as the table's description lists them.
    const unsigned char lowest[] = {159, ' ', 160, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
                                    'A', 0xC4, 0xC1, 0xC0, 0xC2, 0xC5, 0xC3, 'B', 'C', 0xC7, 'D',
                                    'E', 0xCB, 0xC9, 0xC8, 0xCA};
    for (size_t w = 0; w < sizeof lowest; w++)
        EXPECT_EQ(v4map[lowest[w]], w) << "byte " << int(lowest[w]);
    // Control characters, then the codes 127-158 other than the quotes 145
    // and 146 (punctuation) take the highest weights, in byte order.
    for (int c = 0; c < 32; c++)
        EXPECT_EQ(v4map[c], 194 + c);
    // The control characters end at 194 + 31 = 225. The 30 codes counted here take 226 to 255,
    // which leaves the counter at 256.
    int weight = 226;
    for (int c = 127; c < 159; c++) {
        if (c != 145 && c != 146) {
            EXPECT_EQ(v4map[c], weight++) << c;
        }
    }
    EXPECT_EQ(weight, 256);
}

TEST(Collation, Memcmp)
{
    // The weights decide, not the byte values: "z" comes before "!" although its code is higher.
    // Results are exactly -1, 0 or 1.
    struct { const char *a, *b; int16_t expected; } cases[] = {
        {"a", "Z", 1},          {"Z", "a", -1},          {"A", "\xc4", -1},     {"\xc4", "B", -1},
        {"SAME", "SAME", 0},    {" ", "0", -1},          {"9", "A", -1},        {"z", "!", -1},
        {"!", "\x01", -1},      {"\x9f", " ", -1},       {"abc", "abd", -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(u4memcmp(c.a, c.b, static_cast<uint16_t>(std::strlen(c.a))), c.expected)
            << c.a << " / " << c.b;
    // The first differing byte decides, wherever it lies and whatever follows.
    for (size_t pos = 0; pos < 40; pos++) {
        // At pos the string a is the larger one, while the \x01 placed after it in b outweighs 'k'
        // and pulls the other way. A comparison that let the later byte decide would return the
        // opposite sign.
        std::string a(40, 'k'), b(40, 'k');
        a[pos] = 'a';
        b[pos] = 'Z';
        if (pos + 1 < 40)
            b[pos + 1] = '\x01';
        EXPECT_EQ(u4memcmp(a.data(), b.data(), 40), 1) << pos;
        EXPECT_EQ(u4memcmp(b.data(), a.data(), 40), -1) << pos;
        EXPECT_EQ(u4memcmp(a.data(), b.data(), static_cast<uint16_t>(pos)), 0) << pos;
    }
    // A null pointer equals another null and sorts before text, but with length 0 even null and
    // text are equal.
    EXPECT_EQ(u4memcmp(nullptr, nullptr, 4), 0);
    EXPECT_EQ(u4memcmp(nullptr, "a", 1), -1);
    EXPECT_EQ(u4memcmp("a", nullptr, 1), 1);
    EXPECT_EQ(u4memcmp(nullptr, "a", 0), 0);
}

TEST(Utilities, PointersAndNameCharacters)
{
    int x = 0, y = 0;
    EXPECT_EQ(u4ptr_equal(&x, &x), 1);
    EXPECT_EQ(u4ptr_equal(&x, &y), 0);
    int allowed = 0;
    for (int c = 0; c < 256; c++) {
        // strchr also finds the terminator when asked for 0, so the second condition keeps NUL out
        // of the expected set.
        const bool expected = std::strchr("&@_", c) != nullptr && c != 0;
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        EXPECT_EQ(u4name_char(static_cast<unsigned char>(c)), (expected || alnum) ? 1 : 0) << c;
        allowed += u4name_char(static_cast<unsigned char>(c));
    }
    EXPECT_EQ(allowed, 65);
}

}  // namespace
