// Index keys: the one encoder that turns an expression's typed value into
// the key a tag stores, how keys compare (ascending and descending), and how
// a search value, text or double, becomes a key.
//
// Character keys compare through the collation table (u4memcmp); numeric
// keys are 12-byte decimals (c4bcd.cpp); date keys are day numbers stored as
// little-endian doubles, equal when closer than 1.0E-13. A date key above the
// last day of the calendar (another writer's blank date) compares as the
// blank date of a field, and a NaN (a computed date that went wrong) as the
// blank date of a computed date, so that every key has one place in the
// order.
#include <math.h>
#include <string.h>

#include "c4bcd.h"
#include "i4int.h"
#include "u4le.h"

namespace {

// The key of a date field's CCYYMMDD text (up to 8 bytes, blank-padded):
// its day number, DATE4BLANK_MDX when blank, -1.0 when invalid.
void date_text_key(char *out, const char *text, int16_t len)
{
    char eight[8];
    memset(eight, ' ', sizeof eight);
    memcpy(eight, text, static_cast<size_t>(len < 8 ? len : 8));
    u4le_double_put(out, date4format_mdx(eight));
}

// The key of a computed day number: 0 and NaN are the blank date.
void date_day_key(char *out, double day)
{
    u4le_double_put(out, day == 0.0 || isnan(day) ? I4BLANK_DATE_CALC : day);
}

// A double result of an expression, as the evaluator left it (host order, up
// to 8 bytes).
double value_double(const char *value, int16_t len)
{
    double d = 0.0;
    memcpy(&d, value, static_cast<size_t>(len < 8 ? len : 8));
    return d;
}

}  // namespace

extern "C" {

double k4date_get(const void *key)
{
    const double d = u4le_double_get(key);
    if (isnan(d))
        return I4BLANK_DATE_CALC;
    if (d > static_cast<double>(DATE4DAY_MAX) && d < I4BLANK_DATE_CALC)
        return I4BLANK_DATE_FIELD;
    return d;
}

int16_t k4same(const TAG4 *t4, const void *a, const void *b)
{
    const uint16_t len = static_cast<uint16_t>(t4->header.key_len);
    switch (t4->header.type) {
    case 'N': return c4bcd_cmp(a, b, len) == 0;
    case 'D': return t4cmp_doub(a, b, len) == 0;
    default: return memcmp(a, b, len) == 0;
    }
}

int16_t k4len(int16_t type, int16_t len)
{
    switch (type) {
    case r4date:
    case r4date_doub: return I4DATE_KEY_LEN;
    case r4num:
    case r4num_doub: return C4BCD_LEN;
    default: return len;
    }
}

int16_t k4encode(char *out, int16_t type, const char *value, int16_t len, int16_t trims)
{
    if (len < 0)
        len = 0;
    switch (type) {
    case r4date: date_text_key(out, value, len); break;
    case r4date_doub: date_day_key(out, value_double(value, len)); break;
    case r4num: {
        unsigned char bcd[C4BCD_LEN];
        c4bcd_from_a(bcd, value, len);
        memcpy(out, bcd, sizeof bcd);
        break;
    }
    case r4num_doub: c4bcd_from_d(out, value_double(value, len)); break;
    default:
        memmove(out, value, static_cast<size_t>(len));
        if (type == r4str && trims) {
            for (int16_t k = len; k > 0 && out[k - 1] == '\0'; k--)
                out[k - 1] = ' ';
        }
        break;
    }
    return k4len(type, len);
}

int16_t expr4key(EXPR4 *e, char **ptr)
{
    if (ptr == nullptr)
        return -1;
    char *r = nullptr;
    const int16_t len = expr4vary(e, &r);
    if (len < 0)
        return -1;
    *ptr = r;
    return expr4key_convert(e, ptr, len, e->type);
}

int16_t expr4key_convert(EXPR4 *e, char **ptr, int16_t len, int16_t type)
{
    if (e == nullptr || e->vesk == nullptr || ptr == nullptr || *ptr == nullptr || len < 0)
        return -1;
    VESK4 *vesk = e->vesk;
    const int32_t key_len = k4len(type, len);
    const char *src = *ptr;
    if (vesk->stored_key_len < key_len + 1) {
        // The source may itself lie in the key buffer that is about to move.
        const bool inside = vesk->stored_key != nullptr && src >= vesk->stored_key &&
                            src < vesk->stored_key + vesk->stored_key_len;
        const ptrdiff_t offset = inside ? src - vesk->stored_key : 0;
        if (u4alloc_again(vesk, &vesk->stored_key, &vesk->stored_key_len,
                          static_cast<uint16_t>(key_len + 1)) < 0)
            return -1;
        if (inside)
            src = vesk->stored_key + offset;
    }
    char *key = vesk->stored_key;
    k4encode(key, type, src, len, e->has_trim);
    key[key_len] = '\0';
    *ptr = key;
    return static_cast<int16_t>(key_len);
}

int16_t expr4key_len(EXPR4 *e)
{
    return e != nullptr ? k4len(e->type, e->len) : 0;
}

int16_t t4cmp_doub(const void *data_key, const void *search_key, uint16_t)
{
    const double a = k4date_get(data_key);
    const double b = k4date_get(search_key);
    if (a == b)  // equal infinities included
        return 0;
    const double d = a - b;
    if (d > 1.0E-13)
        return 2;
    if (d < -1.0E-13)
        return -1;
    return 0;
}

int16_t t4desc_cmp_doub(const void *data_key, const void *search_key, uint16_t len)
{
    return static_cast<int16_t>(-t4cmp_doub(data_key, search_key, len));
}

int16_t t4desc_bcd_cmp(const void *data_key, const void *search_key, uint16_t len)
{
    return static_cast<int16_t>(-c4bcd_cmp(data_key, search_key, len));
}

int16_t t4desc_memcmp(const void *data_key, const void *search_key, uint16_t len)
{
    return static_cast<int16_t>(-u4memcmp(data_key, search_key, len));
}

// "CCYYMMDD" into a date key. Empty text gives 0.0 and an invalid date -1.0
// (neither is the blank key: a seek for them lands before every date).
void t4str_to_date_mdx(void *result, const char *input, int16_t len)
{
    if (result == nullptr)
        return;
    char text[8];
    memset(text, ' ', sizeof text);
    if (input != nullptr && len > 0)
        memcpy(text, input, static_cast<size_t>(len < 8 ? len : 8));
    const double d = static_cast<double>(date4long(text));
    u4le_double_put(result, d);
}

void t4no_change_double(void *result, double value)
{
    if (result == nullptr)
        return;
    u4le_double_put(result, isnan(value) ? I4BLANK_DATE_CALC : value);
}

void t4no_change_str(void *result, const char *input, int16_t len)
{
    if (result == nullptr || input == nullptr || len <= 0)
        return;
    memmove(result, input, static_cast<size_t>(len));
}

int16_t t4init_seek_conv(TAG4 *t4, int16_t key_type)
{
    if (t4 == nullptr)
        return -1;
    const bool descending = (t4->header.type_code & I4TYPE_DESCENDING) != 0;
    switch (key_type) {
    case 'C':
        t4->cmp = descending ? t4desc_memcmp : u4memcmp;
        t4->stok = t4no_change_str;
        t4->dtok = nullptr;
        break;
    case 'D':
        t4->cmp = descending ? t4desc_cmp_doub : t4cmp_doub;
        t4->stok = t4str_to_date_mdx;
        t4->dtok = t4no_change_double;
        break;
    case 'N':
        t4->cmp = descending ? t4desc_bcd_cmp : c4bcd_cmp;
        t4->stok = c4bcd_from_a;
        t4->dtok = c4bcd_from_d;
        break;
    default:
        return e4describe(t4->vesk, err4info, "Invalid key type in index file", nullptr, nullptr);
    }
    return key_type;
}

}  // extern "C"
