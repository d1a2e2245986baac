// Key types of a tag: how keys compare (ascending and descending) and how a
// search value, text or double, becomes a key.
//
// Character keys compare through the collation table (u4memcmp); numeric
// keys are 12-byte decimals (c4bcd.cpp); date keys are day numbers stored as
// little-endian doubles, equal when closer than 1.0E-13. A NaN date key (a
// computed date that went wrong) counts as the blank date of a computed
// date, 1.0E300, so that every key has one place in the order.
#include <math.h>
#include <string.h>

#include "c4bcd.h"
#include "i4int.h"
#include "u4le.h"

namespace {

inline double date_key(const void *p)
{
    const double d = u4le_double_get(p);
    return isnan(d) ? I4BLANK_DATE_CALC : d;
}

}  // namespace

extern "C" {

int16_t t4cmp_doub(const void *data_key, const void *search_key, uint16_t)
{
    const double a = date_key(data_key);
    const double b = date_key(search_key);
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
