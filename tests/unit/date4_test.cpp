// Dates: day numbers, pictures, names, today and the one-second wait.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "d4all.h"
#include "date4int.h"

namespace {

// Runs date4assign in the middle of a 24-byte buffer whose outer eight bytes on each side hold
// '@', so a write outside the date's eight characters shows up as a changed guard byte. The result
// is built with an explicit length because the date has no terminator.
std::string assign(int32_t ldate)
{
    char buf[8 + 16];
    std::memset(buf, '@', sizeof buf);
    date4assign(buf + 8, ldate);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(buf[i], '@') << "wrote before the date";
        EXPECT_EQ(buf[16 + i], '@') << "wrote after the date";
    }
    return std::string(buf + 8, 8);
}

// The buffer holds the picture's length, one terminator and eight '@' guards. Since the terminator
// must land at buf[n], the output has to be exactly as long as the picture, even where a name is
// shorter than its field.
std::string format(const char *date, const char *picture)
{
    const size_t n = std::strlen(picture);
    std::string buf(n + 1 + 8, '@');
    date4format(date, buf.data(), picture);
    EXPECT_EQ(buf[n], '\0');
    EXPECT_EQ(buf.substr(n + 1), std::string(8, '@')) << "wrote past the picture's length";
    return buf.substr(0, n);
}

// The text is copied into a block of exactly its size, so reading past its
// terminator is caught by the address sanitizer.
std::string init(const char *text, const char *picture)
{
    // Counting the terminator gives even an empty text a one-byte block to read.
    const size_t n = std::strlen(text) + 1;
    auto exact = std::make_unique<char[]>(n);
    std::memcpy(exact.get(), text, n);
    char date[8];
    date4init(date, exact.get(), picture);
    return std::string(date, 8);
}

// Every day from 1 January 0001 to 31 December 9999, walked with a calendar
// of its own, has consecutive day numbers and converts back to itself.
TEST(Date, DayNumbersOfEveryDay)
{
    // The calendar (y, m, d) and the day number l advance together, one day per pass, so a single
    // gap or repeat in date4long breaks the match from that day on.
    int y = 1, m = 1, d = 1;
    int32_t l = date4long("00010101");
    EXPECT_EQ(l, 1721426);
    char text[9];
    for (; y <= 9999; l++) {
        int v = y;
        for (int i = 3; i >= 0; i--, v /= 10)
            text[i] = static_cast<char>('0' + v % 10);
        text[4] = static_cast<char>('0' + m / 10);
        text[5] = static_cast<char>('0' + m % 10);
        text[6] = static_cast<char>('0' + d / 10);
        text[7] = static_cast<char>('0' + d % 10);
        // ASSERT ends the walk at the first mismatch; EXPECT would go on to report millions of
        // days. text[8] is never set, so date4long gets eight characters without a terminator.
        ASSERT_EQ(date4long(text), l) << std::string(text, 8);
        char back[8];
        date4assign(back, l);
        ASSERT_EQ(std::string(back, 8), std::string(text, 8)) << l;

        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        const int lengths[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // For 28 February 1900, d becomes 29, which exceeds 28, so the walk moves to 1 March. In
        // 2000 the same step stays on 29 February.
        if (++d > lengths[m - 1]) {
            d = 1;
            if (++m > 12) {
                m = 1;
                y++;
            }
        }
    }
    // The loop increments l once more after the last day, hence the minus one.
    EXPECT_EQ(l - 1, date4long("99991231"));
    EXPECT_EQ(date4long("20000101"), 2451545);
    EXPECT_EQ(assign(date4long("19000228") + 1), "19000301");
}

TEST(Date, InvalidAndBlankDates)
{
    // A wholly blank date gives 0 and an impossible one gives -1, so callers can tell them apart.
    // A year followed by blanks counts as impossible, not as blank.
    struct { const char *date; int32_t expected; } cases[] = {
        {"19990229", -1}, {"19000229", -1}, {"19991301", -1}, {"19990001", -1},
        {"19990100", -1}, {"19990431", -1}, {"-0010101", -1}, {"0000    ", -1},
        {"        ", 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(date4long(c.date), c.expected) << c.date;
    EXPECT_GT(date4long("20000229"), 0);
    EXPECT_EQ(date4long(nullptr), -1);
}

TEST(Date, AssignStaysInsideEightCharacters)
{
    EXPECT_EQ(assign(0), "        ");
    EXPECT_EQ(assign(-5), "        ");
    EXPECT_EQ(assign(2451545), "20000101");
    EXPECT_EQ(assign(5373484), "99991231");
    EXPECT_EQ(assign(5373485), "****0101");   // year 10000 does not fit
    EXPECT_EQ(assign(INT32_MAX).substr(0, 4), "****");
    EXPECT_EQ(assign(1).substr(0, 4), "****");  // before year 0
    EXPECT_EQ(assign(1721425), "00001230");
    // With no destination there is no result to compare; the call only has to return.
    date4assign(nullptr, 2451545);
}

TEST(Date, MdxKeys)
{
    // A blank date's key is far above the largest day number, 5373484, so in ascending order
    // blanks come after real dates, while invalid dates, at -1, come before them.
    EXPECT_EQ(date4format_mdx("        "), 1.0E100);
    EXPECT_EQ(date4format_mdx("19990229"), -1.0);
    EXPECT_EQ(date4format_mdx("20000101"), 2451545.0);
    double d = 0;
    EXPECT_EQ(date4format_mdx2("20000101", &d), 0);
    EXPECT_EQ(d, 2451545.0);
    EXPECT_EQ(date4format_mdx2("20000101", nullptr), -1);
}

TEST(Date, FormatThroughPictures)
{
    struct { const char *date, *picture, *expected; } cases[] = {
        {"19950704", "MM/DD/YY", "07/04/95"},
        {"19950704", "mm/dd/yy", "07/04/95"},         // taken in upper case
        {"19950704", "DD MMM CCYY", "04 Jul 1995"},
        {"19950704", "CCYY.MM.DD", "1995.07.04"},
        {"19950704", "YYYY", "95YY"},                  // four-digit years are CCYY
        {"19950704", "MMMMMMMMMM", "July      "},
        {"19950904", "MMMMMMMMM", "September"},
        {"19950904", "MMMMMMMMMMMM", "September   "},  // at most nine letters of the name
        {"19950904", "MMM", "Sep"},
        {"19951504", "MMM", "Dec"},                    // month numbers clamped to 1-12
        {"19950004", "MMM", "Jan"},
        {"1995  04", "MMM DD", "    04"},              // blank month, blank name
        {"19950704", "x-MM", "X-07"},
        {"19950704", "", ""},
    };
    for (auto &c : cases)
        EXPECT_EQ(format(c.date, c.picture), c.expected) << c.picture;

    // The picture is a writable array so that upper-casing it in place would be noticed.
    char picture[] = "mm/dd/yy";
    char result[16];
    date4format("19950704", result, picture);
    EXPECT_STREQ(picture, "mm/dd/yy") << "the caller's picture was changed";
    date4format("19950704", nullptr, "MM");
    // result still holds "07/04/95" here, so the empty string expected below proves that a null
    // date writes a terminator.
    date4format(nullptr, result, "MM");
    EXPECT_STREQ(result, "");
}

TEST(Date, InitFromText)
{
    // Parts the picture doesn't name get defaults: year 1901, month 01, and a zero for a missing
    // digit, so "4" under "D" becomes day 40. Parts it names but the text lacks turn into zeros,
    // so "07/04" gives year 1900. In "04 ju" the short name matches June before July.
    struct { const char *text, *picture, *expected; } cases[] = {
        {"07/04/95", "MM/DD/YY", "19950704"},
        {"04 jul 1995", "DD MMM CCYY", "19950704"},
        {"04 JUL 1995", "dd mmm ccyy", "19950704"},
        {"04 Ma  1995", "DD MMM CCYY", "19950304"},   // a shorter name: the first match
        {"04 xyz 1995", "DD MMM CCYY", "19950004"},   // no such month
        {"4", "D", "19010140"},                       // one D: the first day digit
        {"1995", "CCYY", "19950101"},
        {"95", "YY", "19950101"},
        {"        ", "MM/DD/YY", "        "},
        // Text shorter than the picture: the missing positions read as blanks.
        {"07/04", "MM/DD/YY", "19000704"},
        {"04 ju", "DD MMM CCYY", "00000604"},
        {"", "MM/DD/YY", "        "},
    };
    for (auto &c : cases)
        EXPECT_EQ(init(c.text, c.picture), c.expected) << '"' << c.text << "\" " << c.picture;

    char picture[] = "mm/dd/yy";
    char date[8];
    date4init(date, "07/04/95", picture);
    EXPECT_STREQ(picture, "mm/dd/yy");
    // date holds 19950704 from the call above, so the blanks show that a null text overwrites it.
    date4init(date, nullptr, "MM");
    EXPECT_EQ(std::string(date, 8), "        ");
    date4init(nullptr, "07/04/95", "MM/DD/YY");
}

TEST(Date, PartsAndNames)
{
    EXPECT_EQ(date4year("19950704"), 1995);
    EXPECT_EQ(date4month("19950704"), 7);
    EXPECT_EQ(date4day("19950704"), 4);
    // Weekdays run from 2 for Monday to 7 for Saturday, with 0 for an invalid date. They follow
    // the day number: 2451545 leaves 5 when divided by 7 and gives 7, while a blank date's 0 gives
    // 2, Monday. The month name needs only a valid month, so 19990229 still yields February.
    struct { const char *date; int16_t dow; const char *day, *month; } cases[] = {
        {"20000101", 7, "Saturday", "January"}, {"19950704", 3, "Tuesday", "July"},
        {"        ", 2, "Monday", ""},          {"19990229", 0, "", "February"},
        {"19951304", 0, "", ""},                {"19950004", 0, "", ""},
    };
    for (auto &c : cases) {
        EXPECT_EQ(date4dow(c.date), c.dow) << c.date;
        EXPECT_STREQ(date4cdow(c.date), c.day) << c.date;
        EXPECT_STREQ(date4cmonth(c.date), c.month) << c.date;
    }
    EXPECT_STREQ(date4cdow(nullptr), "");
    EXPECT_STREQ(date4cmonth(nullptr), "");
}

TEST(Date, CalendarHelpers)
{
    // c4Julian counts days within the year: 31 + 29 = 60.
    EXPECT_EQ(c4Julian(2000, 2, 29), 60);
    EXPECT_EQ(c4Julian(2000, 3, 1), 61);
    EXPECT_EQ(c4Julian(1999, 2, 29), -1);
    EXPECT_EQ(c4Julian(-1, 1, 1), -1);
    // c4ytoj gives the days before a year, counted from year 1. For 401 that is 400 * 365 plus 97
    // leap days.
    EXPECT_EQ(c4ytoj(1), 0);
    EXPECT_EQ(c4ytoj(401), 146097);  // one 400-year cycle
    struct { int32_t year, days; int16_t rc, month, day; } cases[] = {
        {2000, 60, 0, 2, 29}, {1999, 60, 0, 3, 1}, {2000, 366, 0, 12, 31},
        {1999, 366, -1, 0, 0}, {1999, 0, -1, 0, 0},
    };
    for (auto &c : cases) {
        // Neither output can legitimately be -7, so the zeros expected on failure prove that both
        // were written.
        int16_t month = -7, day = -7;
        EXPECT_EQ(c4mon_dy(c.year, c.days, &month, &day), c.rc) << c.year << ' ' << c.days;
        EXPECT_EQ(month, c.month);
        EXPECT_EQ(day, c.day);
    }
}

// Today's date and the time agree with the local clock read around the call.
TEST(Date, TodayAndNow)
{
    auto local = [](int offset) {
        time_t t = time(nullptr) + offset;
        struct tm tm_now;
        localtime_r(&t, &tm_now);
        return tm_now;
    };
    // The clock is read on both sides of the calls, so a run that crosses midnight still matches
    // one of the two dates.
    const struct tm before = local(0);
    char today[8];
    char yymmdd[3];
    char now[8];
    date4today(today);
    u4yymmdd(yymmdd);
    date4time_now(now);
    const struct tm after = local(0);

    const std::string date(today, 8);
    auto as_date = [](const struct tm &t) {
        char s[40];
        std::snprintf(s, sizeof s, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
        return std::string(s);
    };
    EXPECT_TRUE(date == as_date(before) || date == as_date(after)) << date;
    // The three bytes are binary values, not digits. The year is stored as an offset from 1900 cut
    // to one byte; from 2028 on it reaches 128, which a signed char would show as negative.
    EXPECT_EQ(static_cast<unsigned char>(yymmdd[0]), (date4year(today) - 1900) & 0xff);
    EXPECT_EQ(yymmdd[1], date4month(today));
    EXPECT_EQ(yymmdd[2], date4day(today));

    const std::string time_text(now, 8);
    ASSERT_EQ(time_text[2], ':');
    ASSERT_EQ(time_text[5], ':');
    const int h = std::stoi(time_text.substr(0, 2));
    const int m = std::stoi(time_text.substr(3, 2));
    const int s = std::stoi(time_text.substr(6, 2));
    // Second 60 is accepted because localtime may report a leap second.
    EXPECT_TRUE(h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s < 61) << time_text;
    date4today(nullptr);
    date4time_now(nullptr);
    u4yymmdd(nullptr);
}

TEST(Date, DelayWaitsForTheNextSecond)
{
    // If the second changes before the call starts, the check still holds, because it only asks
    // for a different second.
    const time_t before = time(nullptr);
    u4delay_sec();
    EXPECT_NE(time(nullptr), before);
}

}  // namespace
