// Number and text conversions for fixed-width record fields.
//
// Field contents are unterminated, fixed-width text. The readers here take a
// length and never look past it; the writers fill exactly the width asked for
// and never add a terminator. Nothing here depends on the C locale: numbers
// are always written and read with '.' as the decimal point.

#include "d4all.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr int k_atod_max = 49;   // characters c4atod looks at
constexpr int k_atoi_max = 127;  // characters c4atoi / c4atol look at
constexpr int k_dec_max = 15;    // decimals c4dtoa45 writes at most

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The blanks a number may start with ("C" locale white space).
constexpr bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr uint64_t k_pow10[] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
    10000000000000000000ull,
};
static_assert(sizeof(k_pow10) / sizeof(k_pow10[0]) == 20);

// Steps `i` past leading blanks and one sign of the first `n` characters;
// true when the sign was a minus.
bool skip_blanks_and_sign(const char *str, int n, int &i)
{
    while (i < n && is_space(str[i]))
        i++;
    if (i < n && (str[i] == '+' || str[i] == '-'))
        return str[i++] == '-';
    return false;
}

// Integer text: [blanks][sign]digits, in 64 bits, saturated at `limit` in
// magnitude (enough for any caller's range; the caller clamps further).
int64_t parse_integer(const char *str, int16_t len_str)
{
    if (str == nullptr || len_str <= 0)
        return 0;
    const int n = len_str < k_atoi_max ? len_str : k_atoi_max;
    int i = 0;
    const bool negative = skip_blanks_and_sign(str, n, i);
    constexpr int64_t limit = int64_t{1} << 40;
    int64_t v = 0;
    for (; i < n && is_digit(str[i]); i++) {
        if (v < limit)
            v = v * 10 + (str[i] - '0');
    }
    return negative ? -v : v;
}

// The decimal digits of a non-negative value rounded to `d` decimals, laid
// out the way the classic fcvt routine gives them: a digit string (not
// terminated) and the position of the decimal point in it. Values below 1
// lose their leading zeros and get a point position of 0 or less; zero itself
// is "0" followed by d zeros with the point after the first digit.
struct Digits {
    char text[352];  // 309 integer digits of the largest double + 15 decimals
    int n;           // digits in text
    int point;       // position of the decimal point in text
};

// Writes the decimal digits of a 128-bit value; returns the count.
int u128_digits(unsigned __int128 v, char *out)
{
    constexpr uint64_t e19 = k_pow10[19];
    if (v <= UINT64_MAX) {
        auto r = std::to_chars(out, out + 20, static_cast<uint64_t>(v));
        return static_cast<int>(r.ptr - out);
    }
    const auto hi = static_cast<uint64_t>(v / e19);  // below 10^19 for our range
    auto lo = static_cast<uint64_t>(v % e19);
    auto r = std::to_chars(out, out + 20, hi);
    int n = static_cast<int>(r.ptr - out);
    for (int i = 18; i >= 0; i--) {
        out[n + i] = static_cast<char>('0' + lo % 10);
        lo /= 10;
    }
    return n + 19;
}

// `value` is finite and not negative (the sign is handled by the caller),
// 0 <= d <= 15.
void fixed_digits(double value, int d, Digits &out)
{
    const auto bits = std::bit_cast<uint64_t>(value);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
    int exp2;  // value == mant * 2^exp2 exactly
    if (biased == 0) {
        exp2 = -1074;
    } else {
        mant |= uint64_t{1} << 52;
        exp2 = biased - 1075;
    }

    if (exp2 >= 0) {
        // An integer (at least 2^52): the exact digits need no rounding.
        auto r = std::to_chars(out.text, out.text + sizeof(out.text), value,
                               std::chars_format::fixed, d);
        int n = 0;
        int point = 0;
        for (char *p = out.text; p < r.ptr; p++) {
            if (*p == '.')
                point = n;
            else
                out.text[n++] = *p;
        }
        out.n = n;
        out.point = d == 0 ? n : point;
        return;
    }

    // value * 10^d == mant * 10^d / 2^k. The product is below 2^103, so
    // for k >= 104 the rounded result is 0. Halves round away from zero.
    const int k = -exp2;
    unsigned __int128 rounded = 0;
    if (k < 104) {
        const unsigned __int128 prod = static_cast<unsigned __int128>(mant) * k_pow10[d];
        rounded = prod >> k;
        const unsigned __int128 rest = prod & ((static_cast<unsigned __int128>(1) << k) - 1);
        if (rest >= (static_cast<unsigned __int128>(1) << (k - 1)))
            rounded++;
    }

    if (d == 0) {
        out.n = u128_digits(rounded, out.text);
        out.point = out.n;
        return;
    }
    if (value != 0.0 && rounded < k_pow10[d]) {
        // Below 1 after rounding: leading zeros dropped.
        if (rounded == 0) {
            out.n = 0;
            out.point = -d;
        } else {
            out.n = u128_digits(rounded, out.text);
            out.point = out.n - d;
        }
        return;
    }
    int n = u128_digits(rounded, out.text);
    if (n < d + 1) {  // zero: "0" and d zeros
        std::memmove(out.text + (d + 1 - n), out.text, static_cast<size_t>(n));
        std::memset(out.text, '0', static_cast<size_t>(d + 1 - n));
        n = d + 1;
    }
    out.n = n;
    out.point = n - d;
}

}  // namespace

extern "C" {

double c4atod(const char *str, int16_t len_str)
{
    if (str == nullptr || len_str <= 0)
        return 0.0;
    const int n = len_str < k_atod_max ? len_str : k_atod_max;
    int i = 0;
    const bool negative = skip_blanks_and_sign(str, n, i);
    // [digits][.digits] with at least one digit, then [(e|E)[sign]digits].
    const int start = i;
    int n_digits = 0;
    int n_decimals = 0;
    uint64_t mantissa = 0;  // exact while n_digits <= 19
    while (i < n && is_digit(str[i])) {
        mantissa = mantissa * 10 + static_cast<uint64_t>(str[i] - '0');
        i++;
        n_digits++;
    }
    if (i < n && str[i] == '.') {
        i++;
        while (i < n && is_digit(str[i])) {
            mantissa = mantissa * 10 + static_cast<uint64_t>(str[i] - '0');
            i++;
            n_digits++;
            n_decimals++;
        }
    }
    if (n_digits == 0)
        return 0.0;
    if (n_digits <= 15 && (i >= n || (str[i] != 'e' && str[i] != 'E'))) {
        // Both the digits (below 2^53) and the power of ten are exact doubles,
        // so their quotient is the correctly rounded value of the text, as
        // from_chars would give it (the common case of a field's number).
        const double v = static_cast<double>(mantissa) / static_cast<double>(k_pow10[n_decimals]);
        return negative ? -v : v;
    }
    bool exp_negative = false;
    if (i < n && (str[i] == 'e' || str[i] == 'E')) {
        int j = i + 1;
        if (j < n && (str[j] == '+' || str[j] == '-')) {
            exp_negative = str[j] == '-';
            j++;
        }
        if (j < n && is_digit(str[j])) {
            while (j < n && is_digit(str[j]))
                j++;
            i = j;
        } else {
            exp_negative = false;
        }
    }
    double v = 0.0;
    const auto r = std::from_chars(str + start, str + i, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // At most 49 characters: the mantissa alone can neither overflow nor
        // underflow, so the exponent's sign tells which one happened.
        v = exp_negative ? 0.0 : HUGE_VAL;
    } else if (r.ec != std::errc()) {
        v = 0.0;
    }
    return negative ? -v : v;
}

int16_t c4atoi(const char *str, int16_t len_str)
{
    const int64_t v = parse_integer(str, len_str);
    if (v > INT16_MAX)
        return INT16_MAX;
    if (v < INT16_MIN)
        return INT16_MIN;
    return static_cast<int16_t>(v);
}

int32_t c4atol(const char *str, int16_t len_str)
{
    const int64_t v = parse_integer(str, len_str);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

void c4ltoa45(int32_t l_val, char *ptr, int16_t num)
{
    if (ptr == nullptr || num == 0)
        return;
    const int32_t width = num < 0 ? -static_cast<int32_t>(num) : num;
    // The magnitude in 32 unsigned bits: |INT32_MIN| fits there.
    uint32_t v = l_val < 0 ? 0u - static_cast<uint32_t>(l_val) : static_cast<uint32_t>(l_val);
    for (int32_t i = width - 1; i >= 0; i--) {
        ptr[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    if (v != 0) {
        std::memset(ptr, '*', static_cast<size_t>(width));
        return;
    }
    if (num > 0) {
        for (int32_t i = 0; i < width - 1 && ptr[i] == '0'; i++)
            ptr[i] = ' ';
    }
    if (l_val < 0) {
        if (ptr[0] != ' ') {
            std::memset(ptr, '*', static_cast<size_t>(width));
            return;
        }
        int32_t i = 0;
        while (i + 1 < width && ptr[i + 1] == ' ')
            i++;
        ptr[i] = '-';
    }
}

void c4dtoa45(double doub_val, char *out_buffer, int16_t len, int16_t dec)
{
    if (out_buffer == nullptr || len <= 0)
        return;
    char *const out = out_buffer;
    const int n = len;
    if (!std::isfinite(doub_val)) {
        std::memset(out, '*', static_cast<size_t>(n));
        return;
    }
    std::memset(out, '0', static_cast<size_t>(n));

    int d = 0;
    int w = n;
    if (dec > 0) {
        d = dec < k_dec_max ? dec : k_dec_max;
        if (d > n - 1)
            d = n - 1;
        w = n - d - 1;
        out[w] = '.';
    }

    const bool negative = std::signbit(doub_val);
    Digits dg;
    fixed_digits(negative ? -doub_val : doub_val, d, dg);
    const int p = dg.point;

    int s;
    if (p > 0)
        s = w - p - 1;
    else
        s = w == 1 ? 0 : w - 2;
    if (p > w || w < 0 || (negative && s < 0)) {
        std::memset(out, '*', static_cast<size_t>(n));
        return;
    }

    if (p > 0) {
        std::memset(out, ' ', static_cast<size_t>(w - p));
        for (int i = 0; i < p; i++)
            out[w - p + i] = i < dg.n ? dg.text[i] : '0';
    } else if (w > 0) {
        std::memset(out, ' ', static_cast<size_t>(w - 1));
    }
    if (negative)
        out[s] = '-';

    // Decimals: the digits after the point, shifted right by -p when the
    // value is below 0.1.
    if (d > 0) {
        int from = p > 0 ? p : 0;
        int to = w + 1 + (p < 0 ? -p : 0);
        int count = p < 0 ? d + p : d;
        if (count > dg.n - from)
            count = dg.n - from;
        for (int i = 0; i < count; i++)
            out[to + i] = dg.text[from + i];
    }
}

void c4encode(char *to, const char *from, const char *t_to, const char *t_from)
{
    if (to == nullptr || t_to == nullptr)
        return;
    const size_t len_to = std::strlen(t_to);
    std::memmove(to, t_to, len_to + 1);
    if (from == nullptr || t_from == nullptr)
        return;
    size_t i = 0;
    while (t_from[i] != '\0') {
        const char c = t_from[i];
        const void *hit = std::memchr(t_to, c, len_to);
        if (hit == nullptr) {
            i++;
            continue;
        }
        size_t j = static_cast<size_t>(static_cast<const char *>(hit) - t_to);
        to[j++] = from[i++];
        for (; t_from[i] == c; i++) {
            if (t_to[j] == c)
                to[j++] = from[i];
        }
    }
}

void c4trim_n(char *str, int16_t n_ch)
{
    if (str == nullptr || n_ch <= 0)
        return;
    const size_t limit = static_cast<size_t>(n_ch) - 1;
    const size_t len = strnlen(str, limit);
    if (len == limit)
        str[limit] = '\0';
    for (size_t i = len; i > 0 && str[i - 1] == ' '; i--)
        str[i - 1] = '\0';
}

int16_t c4calc_type(uint32_t l)
{
    return l <= 1 ? 0 : static_cast<int16_t>(std::bit_width(l) - 1);
}

uint16_t u4ncpy(char *to, const char *from, uint16_t len)
{
    if (to == nullptr || len == 0)
        return 0;
    if (from == nullptr) {
        to[0] = '\0';
        return 0;
    }
    const size_t n = strnlen(from, static_cast<size_t>(len) - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
    return static_cast<uint16_t>(n);
}

}  // extern "C"
