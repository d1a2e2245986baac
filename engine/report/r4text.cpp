// What a text object shows: numbers by the report's symbols and the
// object's number form, dates by their picture, logicals as T or F. Every
// writer here is bounded by the buffer it is given.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "report4int.h"

namespace {

// Turns the value behind a report text object into the bytes to show. text4display_text picks the
// source by object type (expression, label, field or total), brings it to a number, a date or
// plain text, and leaves the result in the report's one text buffer through keep, so a later call
// overwrites the text of an earlier one. Numbers go through text4format, which rounds on the exact
// decimal digits of the double and then places sign, symbols and separators. The text4conv calls
// use the same formatter but write into the caller's buffer. An object without a list has no
// report, and nothing is formatted for it.
constexpr int k_dec_max = 30;

// Bounded output: counts every character, stores those that fit.
struct writer {
    char  *out;
    size_t cap;
    // Can end up larger than cap: it is the length the whole text needs, so callers clamp it
    // before using it as a count of stored bytes.
    size_t n = 0;
    void put(char c)
    {
        if (n < cap)
            out[n] = c;
        n++;
    }
    void put(const char *s, size_t len)
    {
        for (size_t i = 0; i < len; i++)
            put(s[i]);
    }
};

// The exact decimal expansion of |v| (a double's expansion ends within 1074
// fractional digits): integer digits, then fractional digits.
struct expansion {
    // The largest double has 309 integer digits; with the point, 1074 decimals and the terminator
    // that makes 1385 bytes, so any finite value fits.
    char   text[1400];
    size_t int_len = 0;   // digits before the point
    size_t frac_len = 0;  // digits after it
    const char *frac() const { return text + int_len + 1; }
};

void expand(double v, expansion *x)
{
    const int n = snprintf(x->text, sizeof x->text, "%.1074f", fabs(v));
    const char *dot = strchr(x->text, '.');
    x->int_len = dot != nullptr ? static_cast<size_t>(dot - x->text) : static_cast<size_t>(n);
    x->frac_len = dot != nullptr ? static_cast<size_t>(n) - x->int_len - 1 : 0;
}

// Adds one to the decimal digit string d (length len), in place; returns
// true when the carry runs out of the front (the digits were all nines).
bool increment(char *d, size_t len)
{
    // The carry moves from the last digit to the front: 1299 becomes 1300 and stops at the 2,
    // while 99 becomes 00 and returns true, leaving the leading 1 to the caller.
    for (size_t i = len; i-- > 0;) {
        if (d[i] != '9') {
            d[i]++;
            return false;
        }
        d[i] = '0';
    }
    return true;
}

// The digits of |v| rounded to n decimals, half away from zero on the exact
// value, without leading zeros (empty for a value that rounds to zero), and
// the place of the decimal point counted from the start of the digits.
struct fixed_digits {
    char d[1400];
    int  len = 0;
    int  point = 0;
};

void fixed(double v, int n, fixed_digits *f)
{
    expansion x;
    expand(v, &x);
    char buf[1400];
    size_t len = 0;
    // Because of this zero the carry cannot leave the buffer, and the result of increment needs no
    // check: 9.996 to two decimals is held as 0999 and becomes 1000, read as 10.00.
    buf[len++] = '0';  // room for a carry
    memcpy(buf + len, x.text, x.int_len);
    len += x.int_len;
    for (int i = 0; i < n; i++)
        buf[len++] = static_cast<size_t>(i) < x.frac_len ? x.frac()[i] : '0';
    // As the digits are exact, the first dropped one settles the rounding: 0.125 to two decimals
    // gives 0.13, but 2.675, which a double holds as 2.67499..., gives 2.67.
    const char next = static_cast<size_t>(n) < x.frac_len ? x.frac()[n] : '0';
    if (next >= '5')
        increment(buf, len);
    size_t start = 0;
    while (start < len && buf[start] == '0')
        start++;
    f->len = static_cast<int>(len - start);
    memcpy(f->d, buf + start, static_cast<size_t>(f->len));
    // Zero or negative for small values: 0.05 to two decimals leaves the one digit 5 and a point
    // of -1, meaning one zero between the point and the digit.
    f->point = f->len - n;
}

// The first k significant digits of |v| (v nonzero), rounded half away from
// zero, and the decimal exponent of the first one.
void significant(double v, int k, char *d, int *exponent)
{
    expansion x;
    expand(v, &x);
    // All digits in one string: integer part then fraction.
    char all[1400];
    size_t len = 0;
    memcpy(all, x.text, x.int_len);
    len = x.int_len;
    memcpy(all + len, x.frac(), x.frac_len);
    len += x.frac_len;
    size_t first = 0;
    while (first < len && all[first] == '0')
        first++;
    for (int i = 0; i < k; i++)
        d[i] = first + static_cast<size_t>(i) < len ? all[first + static_cast<size_t>(i)] : '0';
    // For 0.00123 the joined digits are 000123..., int_len is 1 and first is 3, so the exponent is
    // -3.
    int e = static_cast<int>(x.int_len) - static_cast<int>(first) - 1;
    const char next = first + static_cast<size_t>(k) < len ? all[first + static_cast<size_t>(k)] : '0';
    // All k digits were nines and are now zeros, so the value is the next power of ten: 0.0009996
    // to three digits becomes 100 with the exponent raised from -4 to -3.
    if (next >= '5' && increment(d, static_cast<size_t>(k))) {
        d[0] = '1';
        for (int i = 1; i < k; i++)
            d[i] = '0';
        e++;
    }
    *exponent = e;
}

void put_int(writer &w, int value)
{
    char buf[16];
    const int n = snprintf(buf, sizeof buf, "%d", value);
    w.put(buf, static_cast<size_t>(n));
}

}  // namespace

// Returns the full length of the formatted number, even when out_size is smaller, and writes no
// terminator. A return of 0 means that nothing is to be shown.
int32_t text4format(const TEXT4 *text, const REPORT4 *report, double v, char *out, size_t out_size)
{
    writer w{out, out_size};
    if (text == nullptr || report == nullptr)
        return 0;
    // Tests the value before rounding, so 0.001 at two decimals is still shown, as zeros.
    if (text->display_zero == 0 && v == 0.0)
        return 0;
    // Infinities and NaN have no digits to expand, so they must leave before fixed is called.
    if (!isfinite(v)) {
        w.put('*');
        return static_cast<int32_t>(w.n);
    }
    // The upper bound also protects the array m below, which holds one leading digit and up to
    // k_dec_max decimals.
    int dec = text->dec < 0 ? 0 : (text->dec > k_dec_max ? k_dec_max : text->dec);
    const int16_t form = text->numeric_type;
    const bool percent = form == text4percent;
    // A percentage is scaled by moving the point, not by multiplying, which would add a rounding
    // error. Two more decimals are kept for it: 0.1234 at one decimal is rounded to 0.123, the
    // digits 123, and shown as 12.3%.
    const int n = dec + (percent ? 2 : 0);
    bool negative = signbit(v) != 0;
    const bool brackets = text->use_brackets != 0;
    fixed_digits f;
    fixed(v, n, &f);
    // Places outside the stored digits read as zero, which pads short results: 0.05 at two
    // decimals has only the digit 5 and gives 5.00e-2 in exponent form.
    auto digit = [&f](int i) { return i >= 0 && i < f.len ? f.d[i] : '0'; };

    if (form == text4exponent) {
        char m[k_dec_max + 2];
        int e = 0;
        // The digits already rounded to dec decimals are used first: 12345.678 at two decimals is
        // 1234568 with the point at 5, which gives 1.23e4.
        if (f.len > 0) {
            for (int i = 0; i <= dec; i++)
                m[i] = digit(i);
            // A nonzero value that vanished at dec decimals is expanded again by significant
            // digits, so 0.00123 at two decimals shows 1.23e-3 and not zero.
            e = f.point - 1;
        } else if (v != 0.0) {
            significant(v, dec + 1, m, &e);
        } else {
            for (int i = 0; i <= dec; i++)
                m[i] = '0';
            negative = false;
        }
        if (negative)
            w.put(brackets ? '(' : '-');
        w.put(m[0]);
        w.put(report->decimal_point);
        w.put(m + 1, static_cast<size_t>(dec));
        w.put('e');
        put_int(w, e);
        if (negative && brackets)
            w.put(')');
        return static_cast<int32_t>(w.n);
    }

    int point = f.point + (percent ? 2 : 0);
    // Drops the sign of negative zero and of values such as -0.001 at two decimals, so that no
    // minus or bracket stands beside zeros.
    if (f.len == 0)  // every digit shown is a zero
        negative = false;
    if (negative)
        w.put(brackets ? '(' : '-');
    if (form == text4dollar)
        w.put(report->currency_sym);
    if (point > 0) {
        // The first group takes the digits left over from groups of three: a point of 7 gives
        // groups of 1, 3 and 3, as in 1,234,567.
        int group = point % 3 == 0 ? 3 : point % 3;
        int i = 0;
        while (i < point) {
            for (int k = 0; k < group; k++)
                w.put(digit(i++));
            if (i < point && report->thousand_separator != 0)
                w.put(report->thousand_separator);
            group = 3;
        }
        if (dec > 0) {
            w.put(report->decimal_point);
            for (int k = 0; k < dec; k++)
                w.put(digit(point + k));
        }
    } else {
        if (report->leading_zero)
            w.put('0');
        if (dec > 0) {
            w.put(report->decimal_point);
            // Zeros between the point and the first digit, at most dec of them. For 0.05 at two
            // decimals the point is -1: one zero, then dec + point = 1 digit.
            const int zeros = -point < dec ? -point : dec;
            for (int k = 0; k < zeros; k++)
                w.put('0');
            for (int k = 0; k < dec + point; k++)
                w.put(digit(k));
        }
        // With no decimals, leading zero, sign or currency symbol the text would be empty, so a
        // value that rounds to zero still shows one 0.
        if (w.n == 0)
            w.put('0');
    }
    if (negative && brackets)
        w.put(')');
    if (percent)
        w.put('%');
    return static_cast<int32_t>(w.n);
}

namespace {

REPORT4 *text_report(TEXT4 *text)
{
    return text != nullptr && text->obj.list != nullptr ? text->obj.list->report : nullptr;
}

// Puts n bytes into the report's text buffer (terminated).
int32_t keep(REPORT4 *report, const char *text, size_t n, const char **out)
{
    // Room for the terminator is asked for as well. On failure `out` is left unset and the -1
    // travels up to the caller of text4display_text.
    if (report4text_room(report, n + 1) < 0)
        return -1;
    if (n > 0)
        memmove(report->text_buffer, text, n);
    report->text_buffer[n] = '\0';
    *out = report->text_buffer;
    return static_cast<int32_t>(n);
}

int32_t number(TEXT4 *text, REPORT4 *report, double v, const char **out)
{
    char buf[TEXT4CONV_LEN];
    const int32_t n = text4format(text, report, v, buf, sizeof buf);
    // text4format may report more than it stored, so the length is cut to what buf really holds.
    return keep(report, buf, static_cast<size_t>(n < TEXT4CONV_LEN ? n : TEXT4CONV_LEN), out);
}

// A CCYYMMDD date shown through a picture; a blank date shows nothing.
int32_t date(TEXT4 *text, REPORT4 *report, const char *ccyymmdd, const char **out)
{
    if (ccyymmdd[0] == ' ' || ccyymmdd[0] == '\0')
        return keep(report, "", 0, out);
    // The object's own picture goes before the general one; at most 255 bytes of it are used.
    const char *picture = text->date_format != nullptr ? text->date_format : report->vesk->date_format;
    char pic[256];
    const size_t plen = strnlen(picture, sizeof pic - 1);
    memcpy(pic, picture, plen);
    pic[plen] = '\0';
    char result[256];
    date4format(ccyymmdd, result, pic);
    return keep(report, result, strnlen(result, sizeof result - 1), out);
}

}  // namespace

extern "C" {

// Returns the number of bytes stored, at most out_size. No terminator is added, so the caller must
// go by the count.
int16_t text4conv_double_n(TEXT4 *text, double v, char *out, uint16_t out_size)
{
    REPORT4 *report = text_report(text);
    if (report == nullptr || out == nullptr)
        return 0;
    const int32_t n = text4format(text, report, v, out, out_size);
    return static_cast<int16_t>(n < out_size ? n : out_size);
}

int16_t text4conv_double(TEXT4 *text, double v, char *out)
{
    // The caller's buffer must hold TEXT4CONV_LEN bytes, as no size is passed in.
    return text4conv_double_n(text, v, out, TEXT4CONV_LEN);
}

// Returns the length of the text and points `out` at the report's buffer, or returns -1 when the
// object has no usable source. A length of 0 is a valid result, for instance for a blank date.
int32_t text4display_text(TEXT4 *text, const char **out)
{
    REPORT4 *report = text_report(text);
    if (report == nullptr || out == nullptr)
        return -1;
    int32_t n = -1;
    switch (text->obj.object_type) {
    case obj4expr: {
        if (text->expr == nullptr)
            return -1;
        char *result = nullptr;
        const int16_t len = expr4vary(text->expr, &result);
        if (len < 0 || result == nullptr)
            return -1;
        // The length of the first evaluation is stored in the object when none was set, and later
        // calls keep it.
        if (text->len == 0)
            text->len = len;
        switch (expr4type(text->expr)) {
        case r4date: {
            char d8[9];
            // A result shorter than eight bytes is padded with blanks.
            memset(d8, ' ', 8);
            memcpy(d8, result, len < 8 ? static_cast<size_t>(len) : 8);
            d8[8] = '\0';
            n = date(text, report, d8, out);
            break;
        }
        case r4log: {
            int16_t value = 0;
            // Copied out bytewise because the result is a char pointer with no promise of
            // alignment; the doubles below are read the same way.
            memcpy(&value, result, sizeof value);
            n = keep(report, value == 1 ? "T" : "F", 1, out);
            break;
        }
        case r4num:
            n = number(text, report, c4atod(result, len), out);
            break;
        case r4date_doub: {
            double d;
            memcpy(&d, result, sizeof d);
            // Such large values stand for a blank date and must not reach the conversion to
            // int32_t, which they would overflow.
            if (d >= 1.0e99) {
                n = keep(report, "", 0, out);
                break;
            }
            char d8[9];
            date4assign(d8, static_cast<int32_t>(d));
            d8[8] = '\0';
            n = date(text, report, d8, out);
            break;
        }
        case r4num_doub: {
            double d;
            memcpy(&d, result, sizeof d);
            n = number(text, report, d, out);
            break;
        }
        default: {
            size_t l = static_cast<size_t>(len);
            // A result that ends in a null byte is cut at its first one: AB followed by two nulls
            // has length 2.
            if (l > 0 && result[l - 1] == '\0')
                l = strlen(result);
            n = keep(report, result, l, out);
            break;
        }
        }
        break;
    }
    case obj4label: {
        if (text->ptr == nullptr)
            return -1;
        size_t l = strlen(text->ptr);
        // The object's length limits the label, so Total with a length of 3 shows Tot, and a
        // length of zero or less shows nothing.
        const size_t cap = text->len > 0 ? static_cast<size_t>(text->len) : 0;
        n = keep(report, text->ptr, l < cap ? l : cap, out);
        break;
    }
    case obj4field: {
        FIELD4 *field = text->field;
        if (field == nullptr)
            return -1;
        switch (field->type) {
        case 'M':
        case 'G': {
            const char *memo = f4memo_str(field);
            const uint32_t l = memo != nullptr ? f4memo_len(field) : 0;
            // A memo is cut to 65000 bytes; one without text gives an empty result, not an error.
            n = keep(report, memo != nullptr ? memo : "", l < 65000 ? l : 65000, out);
            break;
        }
        case 'D': {
            char d8[9];
            memcpy(d8, f4ptr(field), 8);
            d8[8] = '\0';
            n = date(text, report, d8, out);
            break;
        }
        case 'F':
        case 'N':
            n = number(text, report, f4double(field), out);
            break;
        case 'L':
            // Shows the stored character as it is, whereas a logical expression is turned into T
            // or F above.
            n = keep(report, f4ptr(field), 1, out);
            break;
        default:
            n = keep(report, f4ptr(field), f4len(field), out);
            break;
        }
        break;
    }
    case obj4total:
        if (text->total == nullptr)
            return -1;
        n = number(text, report, total4value(text->total), out);
        break;
    default:
        return -1;
    }
    // The limit counts bytes of the finished text, symbols included. `out` already points at this
    // buffer, so moving the terminator shortens what the caller sees.
    if (n > 0 && text->len_max > 0 && n > text->len_max) {
        n = text->len_max;
        report->text_buffer[n] = '\0';
    }
    return n;
}

}  // extern "C"
