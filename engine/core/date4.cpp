// Dates: CCYYMMDD text, Julian day numbers, pictures, names, today and now.
//
// A date is eight characters CCYYMMDD, not terminated; eight blanks is the
// blank date. Day numbers count days of the proleptic Gregorian calendar from
// the start of the Julian period (1 January 2000 is 2,451,545); 0 stands for
// the blank date and -1 for an invalid one. Pictures use C, Y, M and D for
// century, year, month and day digits (in either case); a run of three or
// more M stands for the month's name. A picture is only read, never changed.

#include "d4all.h"
#include "d4int.h"
#include "date4int.h"

#include <cstring>
#include <ctime>

namespace {

constexpr int32_t k_julian_base = 1721425;  // day number of the day before 1 January 1

// Days before each month, indexed 1-13.
constexpr int16_t k_month_tot[14] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

constexpr const char *k_day_of_week[8] = {"",         "Sunday",   "Monday", "Tuesday",
                                          "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char *k_month_of_year[13] = {"",        "January",  "February", "March",  "April",
                                             "May",     "June",     "July",     "August", "September",
                                             "October", "November", "December"};

constexpr bool is_leap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool is_blank(const char *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (p[i] != ' ')
            return false;
    }
    return true;
}

}  // namespace

int16_t c4Julian(int32_t year, int32_t month, int32_t day)
{
    if (year < 0 || month < 1 || month > 12 || day < 1)
        return -1;
    const bool leap = is_leap(year);
    const int32_t month_days = k_month_tot[month + 1] - k_month_tot[month] + (leap && month == 2 ? 1 : 0);
    if (day > month_days)
        return -1;
    return static_cast<int16_t>(day + k_month_tot[month] + (leap && month > 2 ? 1 : 0));
}

int16_t c4mon_dy(int32_t year, int32_t days, int16_t *month_ptr, int16_t *day_ptr)
{
    const int32_t leap = is_leap(year) ? 1 : 0;
    int16_t month = 0;
    int16_t day = 0;
    int16_t rc = -1;
    if (days >= 1) {
        for (int32_t m = 1; m <= 12; m++) {
            const int32_t end = k_month_tot[m + 1] + (days >= 60 ? leap : 0);
            if (end >= days) {
                month = static_cast<int16_t>(m);
                day = static_cast<int16_t>(days - k_month_tot[m] - (m > 2 ? leap : 0));
                rc = 0;
                break;
            }
        }
    }
    if (month_ptr != nullptr)
        *month_ptr = month;
    if (day_ptr != nullptr)
        *day_ptr = day;
    return rc;
}

int32_t c4ytoj(int32_t yr)
{
    const int64_t y = static_cast<int64_t>(yr) - 1;
    return static_cast<int32_t>(y * 365 + y / 4 + y / 400 - y / 100);
}

extern "C" {

int32_t date4long(const char *date_ptr)
{
    if (date_ptr == nullptr)
        return -1;
    const int32_t year = c4atol(date_ptr, 4);
    if (year == 0 && is_blank(date_ptr, 8))
        return 0;
    const int16_t doy = c4Julian(year, c4atol(date_ptr + 4, 2), c4atol(date_ptr + 6, 2));
    if (doy < 1)
        return -1;
    return c4ytoj(year) + doy + k_julian_base;
}

// Years that do not fit four digits (beyond 9999, or before year 0) are
// written "****"; the date never takes more than its eight characters.
void date4assign(char *date_ptr, int32_t ldate)
{
    if (date_ptr == nullptr)
        return;
    if (ldate <= 0) {
        std::memset(date_ptr, ' ', 8);
        return;
    }
    const int64_t t = static_cast<int64_t>(ldate) - k_julian_base;
    const auto c = static_cast<int32_t>(static_cast<double>(t) / 365.2425);
    int32_t year = c + 1;
    int64_t doy = t - c4ytoj(year);
    if (doy <= 0) {
        year = c;
        doy = t - c4ytoj(c);
    }
    const int32_t year_len = is_leap(year) ? 366 : 365;
    if (doy > year_len) {
        doy -= year_len;
        year++;
    }
    int16_t month = 0;
    int16_t day = 0;
    if (doy >= 1 && doy <= 366)
        c4mon_dy(year, static_cast<int32_t>(doy), &month, &day);
    c4ltoa45(year, date_ptr, -4);
    c4ltoa45(month, date_ptr + 4, -2);
    c4ltoa45(day, date_ptr + 6, -2);
}

double date4format_mdx(const char *date_ptr)
{
    const int32_t l = date4long(date_ptr);
    if (l == 0)
        return DATE4BLANK_MDX;
    if (l < 0)
        return -1.0;
    return static_cast<double>(l);
}

int16_t date4format_mdx2(const char *date_ptr, double *doub_ptr)
{
    if (doub_ptr == nullptr)
        return -1;
    *doub_ptr = date4format_mdx(date_ptr);
    return 0;
}

// The result is the picture in upper case (terminated, of the picture's
// length) with the first two letters of the first run of C, Y, M and D
// replaced by the century, year, month and day digits; letters beyond the
// first two of a run stay. A first run of three or more M receives the
// month's name instead, cut to the run and to 9 characters, blank-padded.
void date4format(const char *date_ptr, char *result, const char *picture)
{
    if (result == nullptr)
        return;
    if (date_ptr == nullptr || picture == nullptr) {
        result[0] = '\0';
        return;
    }
    const size_t len = std::strlen(picture);
    std::memmove(result, picture, len + 1);
    c4upper(result);

    // Where each kind of digit goes, found before any digit is written (the
    // date's own characters could look like picture letters).
    constexpr char k_letters[4] = {'C', 'Y', 'M', 'D'};
    const char *first[4];
    for (int k = 0; k < 4; k++)
        first[k] = static_cast<const char *>(std::memchr(result, k_letters[k], len));
    size_t run_len = 0;  // length of the first run of M
    if (first[2] != nullptr) {
        while (first[2][run_len] == 'M')
            run_len++;
    }
    for (int k = 0; k < 4; k++) {
        if (first[k] == nullptr)
            continue;
        char *p = result + (first[k] - result);
        p[0] = date_ptr[2 * k];
        if (p[1] == k_letters[k])
            p[1] = date_ptr[2 * k + 1];
    }

    if (run_len < 3)
        return;
    char *run = result + (first[2] - result);
    std::memset(run, ' ', run_len);
    if (is_blank(date_ptr + 4, 2))
        return;
    int32_t month = c4atol(date_ptr + 4, 2);
    month = month < 1 ? 1 : (month > 12 ? 12 : month);
    const char *name = k_month_of_year[month];
    size_t n = std::strlen(name);
    if (n > run_len)
        n = run_len;
    std::memcpy(run, name, n);
}

void date4init(char *date_ptr, const char *date_data, const char *picture)
{
    if (date_ptr == nullptr)
        return;
    std::memset(date_ptr, ' ', 8);
    if (date_data == nullptr || picture == nullptr)
        return;

    // Walk picture and text together; the text may be shorter than the
    // picture, and positions at or after its terminator count as blanks.
    int32_t count[4] = {0, 0, 0, 0};  // C, Y, M, D seen so far
    size_t first_m = 0;
    bool text_ended = false;
    for (size_t i = 0; picture[i] != '\0'; i++) {
        if (!text_ended && date_data[i] == '\0')
            text_ended = true;
        const char ch = text_ended ? ' ' : date_data[i];
        int k;
        switch (c4ascii_upper(picture[i])) {
        case 'C': k = 0; break;
        case 'Y': k = 1; break;
        case 'M': k = 2; break;
        case 'D': k = 3; break;
        default: continue;
        }
        if (k == 2 && count[2] == 0)
            first_m = i;
        if (count[k] < 2)
            date_ptr[2 * k + count[k]] = ch;
        count[k]++;
    }
    if (is_blank(date_ptr, 8))
        return;

    constexpr char k_defaults[4][3] = {"19", "01", "01", "01"};
    for (int k = 0; k < 4; k++) {
        if (count[k] == 0)
            std::memcpy(date_ptr + 2 * k, k_defaults[k], 2);
    }

    if (count[2] >= 3) {
        date_ptr[4] = ' ';
        date_ptr[5] = ' ';
        // Up to three characters of the name, blanks past the text's end.
        char name[4] = {' ', ' ', ' ', '\0'};
        const size_t text_len = strnlen(date_data, first_m + 3);
        for (size_t j = 0; j < 3 && first_m + j < text_len; j++)
            name[j] = date_data[first_m + j];
        size_t n = 3;
        while (n > 0 && name[n - 1] == ' ')
            n--;
        name[n] = '\0';
        if (n > 0) {
            c4lower(name);
            char head[2] = {name[0], '\0'};
            c4upper(head);
            name[0] = head[0];
            for (int32_t m = 1; m <= 12; m++) {
                if (std::strncmp(name, k_month_of_year[m], n) == 0) {
                    c4ltoa45(m, date_ptr + 4, 2);
                    break;
                }
            }
        }
    }

    for (int i = 0; i < 8; i++) {
        if (date_ptr[i] == ' ')
            date_ptr[i] = '0';
    }
}

int16_t date4year(const char *date_ptr)
{
    return date_ptr == nullptr ? 0 : static_cast<int16_t>(c4atol(date_ptr, 4));
}

int16_t date4month(const char *date_ptr)
{
    return date_ptr == nullptr ? 0 : static_cast<int16_t>(c4atol(date_ptr + 4, 2));
}

int16_t date4day(const char *date_ptr)
{
    return date_ptr == nullptr ? 0 : static_cast<int16_t>(c4atol(date_ptr + 6, 2));
}

int16_t date4dow(const char *date_ptr)
{
    const int32_t l = date4long(date_ptr);
    if (l < 0)
        return 0;
    return static_cast<int16_t>((l + 1) % 7 + 1);
}

const char *date4cdow(const char *date_ptr) { return k_day_of_week[date4dow(date_ptr)]; }

const char *date4cmonth(const char *date_ptr)
{
    const int16_t month = date4month(date_ptr);
    return month >= 1 && month <= 12 ? k_month_of_year[month] : k_month_of_year[0];
}

void date4today(char *date_ptr)
{
    if (date_ptr == nullptr)
        return;
    const time_t now = time(nullptr);
    struct tm tm_now;
    if (localtime_r(&now, &tm_now) == nullptr) {
        std::memset(date_ptr, ' ', 8);
        return;
    }
    c4ltoa45(tm_now.tm_year + 1900, date_ptr, -4);
    c4ltoa45(tm_now.tm_mon + 1, date_ptr + 4, -2);
    c4ltoa45(tm_now.tm_mday, date_ptr + 6, -2);
}

void date4time_now(char *time_data)
{
    if (time_data == nullptr)
        return;
    const time_t now = time(nullptr);
    struct tm tm_now;
    if (localtime_r(&now, &tm_now) == nullptr) {
        std::memcpy(time_data, "00:00:00", 8);
        return;
    }
    c4ltoa45(tm_now.tm_hour, time_data, -2);
    time_data[2] = ':';
    c4ltoa45(tm_now.tm_min, time_data + 3, -2);
    time_data[5] = ':';
    c4ltoa45(tm_now.tm_sec, time_data + 6, -2);
}

}  // extern "C"
