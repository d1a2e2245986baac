// Numeric index keys: decimal digits in binary-coded form, so that keys
// written from field text and keys computed from doubles agree digit for
// digit and compare without floating point.
#include "c4bcd.h"
#include "i4index.h"  // the exported declarations

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

constexpr int k_max_digits = 20;
constexpr int k_exponent_bias = 52;
constexpr int k_double_digits = 15;

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

void put_digit(unsigned char *bcd, int index, int digit)
{
    if (index % 2 == 0)
        bcd[index / 2] = static_cast<unsigned char>(bcd[index / 2] | (digit << 4));
    else
        bcd[index / 2] = static_cast<unsigned char>(bcd[index / 2] | digit);
}

// The extreme keys: the largest exponent with 20 nines, signed.
void extreme(unsigned char *out, bool negative)
{
    std::memset(out, 0, C4BCD_LEN);
    out[0] = 0xFF;
    out[1] = static_cast<unsigned char>((negative ? 0x80 : 0) | (k_max_digits << 2) | 1);
    std::memset(out + 2, 0x99, 10);
}

}  // namespace

extern "C" {

void c4bcd_from_a(void *result, const char *text, int16_t len)
{
    if (result == nullptr)
        return;
    auto *out = static_cast<unsigned char *>(result);
    std::memset(out, 0, C4BCD_LEN);
    int exponent = k_exponent_bias;
    int stored = 0;
    int zero_run = 0;
    bool negative = false;
    const int n = text == nullptr || len < 0 ? 0 : len;
    int i = 0;
    while (i < n && text[i] == ' ')
        i++;
    if (i < n && text[i] == '-') {
        negative = true;
        i++;
    } else if (i < n && text[i] == '+') {
        i++;
    }
    while (i < n && (text[i] == ' ' || text[i] == '0'))
        i++;
    bool after_point = false;
    if (i < n && text[i] == '.') {
        after_point = true;
        i++;
        while (i < n && text[i] == '0') {
            exponent--;
            i++;
        }
    }
    for (; i < n; i++) {
        const char c = text[i];
        if (is_digit(c)) {
            if (stored >= k_max_digits) {
                // Beyond the stored digits an integer digit still counts in
                // the exponent, so that the key keeps the number's magnitude.
                if (after_point)
                    break;
                exponent++;
                continue;
            }
            put_digit(out + 2, stored, c - '0');
            stored++;
            zero_run = c == '0' ? zero_run + 1 : 0;
            if (!after_point)
                exponent++;
        } else if (c == '.' && !after_point) {
            after_point = true;
        } else {
            break;
        }
    }
    int count = stored - zero_run;
    if (count > 31)
        count = 31;
    // Zero has one key whatever its text: no sign, no digits and the exponent
    // byte of "0" (34 01 00 ...), so that readers comparing bytes see one
    // zero.
    if (count == 0) {
        negative = false;
        exponent = k_exponent_bias;
    }
    // The exponent byte holds 1 to 255: values beyond keep their order
    // against smaller magnitudes and zero, among themselves only by digits.
    if (exponent < 1)
        exponent = 1;
    if (exponent > 255)
        exponent = 255;
    out[0] = static_cast<unsigned char>(exponent);
    out[1] = static_cast<unsigned char>((negative ? 0x80 : 0) | (count << 2) | 1);
}

void c4bcd_from_d(void *result, double value)
{
    if (result == nullptr)
        return;
    auto *out = static_cast<unsigned char *>(result);
    if (std::isnan(value)) {
        c4bcd_from_a(out, "0", 1);
        return;
    }
    if (std::isinf(value)) {
        extreme(out, value < 0);
        return;
    }
    const bool negative = std::signbit(value);
    const double magnitude = negative ? -value : value;
    if (magnitude == 0.0) {
        c4bcd_from_a(out, "0", 1);
        return;
    }

    // 17 significant digits in scientific form, then rounded by hand to 15
    // with halves away from zero; when the two digits beyond the 15th are
    // too close to a half to decide (49 or 50), 40 digits decide.
    char sci[64];
    auto r = std::to_chars(sci, sci + sizeof(sci), magnitude, std::chars_format::scientific, 16);
    if ((sci[16] == '4' && sci[17] == '9') || (sci[16] == '5' && sci[17] == '0'))
        r = std::to_chars(sci, sci + sizeof(sci), magnitude, std::chars_format::scientific, 39);
    *r.ptr = '\0';
    char digits[k_double_digits + 1];
    int nd = 0;
    const char *p = sci;
    char rest_first = '0';
    for (; *p != 'e' && *p != '\0'; p++) {
        if (!is_digit(*p))
            continue;
        if (nd < k_double_digits)
            digits[nd++] = *p;
        else if (nd == k_double_digits) {
            rest_first = *p;
            nd++;
        }
    }
    int e10 = 0;
    if (*p == 'e') {
        int parsed = 0;
        std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, parsed);
        e10 = parsed;
    }
    // sci is d.ddd...e10: the point lies after the first digit.
    int point = e10 + 1;
    if (rest_first >= '5') {
        int k = k_double_digits - 1;
        while (k >= 0 && digits[k] == '9') {
            digits[k] = '0';
            k--;
        }
        if (k >= 0) {
            digits[k]++;
        } else {
            digits[0] = '1';
            for (int j = 1; j < k_double_digits; j++)
                digits[j] = '0';
            point++;
        }
    }

    // The decimal text: sign, then either a point, zeros and the digits, or
    // the integer digits (padded with zeros) and the remaining decimals.
    char text[400];
    int t = 0;
    if (negative)
        text[t++] = '-';
    if (point <= 0) {
        text[t++] = '.';
        for (int j = 0; j < -point; j++)
            text[t++] = '0';
        for (int j = 0; j < k_double_digits; j++)
            text[t++] = digits[j];
    } else {
        for (int j = 0; j < point; j++)
            text[t++] = j < k_double_digits ? digits[j] : '0';
        if (point < k_double_digits) {
            text[t++] = '.';
            for (int j = point; j < k_double_digits; j++)
                text[t++] = digits[j];
        }
    }
    c4bcd_from_a(out, text, static_cast<int16_t>(t));
}

int16_t c4bcd_cmp(const void *a_ptr, const void *b_ptr, uint16_t)
{
    const auto *a = static_cast<const unsigned char *>(a_ptr);
    const auto *b = static_cast<const unsigned char *>(b_ptr);
    const int a_sign = (a[1] & 0x80) ? -1 : 1;
    const int b_sign = (b[1] & 0x80) ? -1 : 1;
    if (a_sign != b_sign)
        return static_cast<int16_t>(a_sign);
    const int a_count = (a[1] >> 2) & 0x1F;
    const int b_count = (b[1] >> 2) & 0x1F;
    const int a_exp = a_count == 0 ? 0 : a[0];
    const int b_exp = b_count == 0 ? 0 : b[0];
    if (a_exp != b_exp)
        return static_cast<int16_t>(a_exp < b_exp ? -a_sign : a_sign);
    int n = ((a_count > b_count ? a_count : b_count) + 1) / 2;
    if (n > 10)
        n = 10;
    // The first n digit bytes, compared as big-endian numbers: the first 8
    // bytes in one word, the last two in another, bytes past n masked off.
    uint64_t high_a = 0, high_b = 0;
    std::memcpy(&high_a, a + 2, 8);
    std::memcpy(&high_b, b + 2, 8);
    high_a = __builtin_bswap64(high_a);
    high_b = __builtin_bswap64(high_b);
    const uint64_t high_mask = n >= 8 ? ~0ull : (n == 0 ? 0 : ~0ull << (64 - 8 * n));
    high_a &= high_mask;
    high_b &= high_mask;
    if (high_a != high_b)
        return static_cast<int16_t>(high_a < high_b ? -a_sign : a_sign);
    if (n <= 8)
        return 0;
    const unsigned low_mask = n == 9 ? 0xFF00u : 0xFFFFu;
    const unsigned low_a = ((unsigned{a[10]} << 8) | a[11]) & low_mask;
    const unsigned low_b = ((unsigned{b[10]} << 8) | b[11]) & low_mask;
    if (low_a == low_b)
        return 0;
    return static_cast<int16_t>(low_a < low_b ? -a_sign : a_sign);
}

}  // extern "C"
