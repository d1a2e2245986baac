// Assigning fields: values are written into the record buffer in the data
// file's fixed-width text form, and the record is marked changed. Values are
// not validated against the field's type.
//
// A memo field's ten characters are the number of its block in the memo
// file, so text assigned to it (f4assign, f4assign_n, f4assign_char) goes to
// the memo file as f4memo_assign_n puts it there, and a number cannot be
// assigned to it at all (err4parameter): writing either into the record
// would leave a block number that points nowhere.
//
// f4assign_int, f4assign_long, f4assign_double, f4assign_char and
// f4assign_field do nothing while an error is in force; f4assign,
// f4assign_n, f4blank and f4assign_ptr always act. A null field or a null
// text does nothing (f4assign_ptr returns null).
//
// Numbers: the number writers take 16-bit widths, so a field wider than
// 32,767 bytes (a C field may be up to 65,534) cannot hold a number and is
// filled with '*', as are infinite and NaN values. Dates go through an
// eight-byte temporary, so a D field of another width never receives more
// (or less) than its own bytes. Nothing here allocates or uses the locale.
#include <math.h>
#include <string.h>

#include "d4dataint.h"

namespace {

bool usable(const FIELD4 *f)
{
    return f != nullptr && f->data != nullptr && f->data->record != nullptr;
}

bool error_in_force(const FIELD4 *f)
{
    return f->data->vesk != nullptr && f->data->vesk->error_code < 0;
}

char *field_bytes(FIELD4 *f)
{
    f->data->record_changed = 1;
    return f->data->record + f->offset;
}

void fill(FIELD4 *f, char c)
{
    memset(field_bytes(f), c, f->len);
}

void put_date(FIELD4 *f, int32_t day)
{
    char d[8];
    date4assign(d, day);
    char *p = field_bytes(f);
    const uint32_t n = f->len < 8 ? f->len : 8;
    memcpy(p, d, n);
    if (f->len > 8)
        memset(p + 8, ' ', f->len - 8u);
}

void put_long(FIELD4 *f, int32_t v)
{
    if (f->len > INT16_MAX) {
        fill(f, '*');
        return;
    }
    if (f->len == 0)
        return;
    c4ltoa45(v, field_bytes(f), static_cast<int16_t>(f->len));
}

void put_double(FIELD4 *f, double v)
{
    if (f->len > INT16_MAX || !isfinite(v)) {
        fill(f, '*');
        return;
    }
    if (f->len == 0)
        return;
    c4dtoa45(v, field_bytes(f), static_cast<int16_t>(f->len), f->dec);
}

bool is_numeric(const FIELD4 *f) { return f->type == 'N' || f->type == 'F'; }

// A number assigned to a memo field: refused, the record untouched. True when
// the field is a memo field.
bool refuse_number_in_memo(FIELD4 *f)
{
    if (!f4is_memo(f))
        return false;
    e4describe(f->data->vesk, err4parameter, "A memo field takes text, not a number", "Field Name:",
               f->name);
    return true;
}

}  // namespace

extern "C" {

char *f4assign_ptr(FIELD4 *field)
{
    if (!usable(field))
        return nullptr;
    return field_bytes(field);
}

void f4blank(FIELD4 *field)
{
    if (usable(field))
        fill(field, ' ');
}

void f4assign(FIELD4 *field, const char *str)
{
    if (!usable(field) || str == nullptr)
        return;
    if (f4is_memo(field)) {
        f4memo_assign(field, str);
        return;
    }
    f4assign_n(field, str, static_cast<uint16_t>(strnlen(str, field->len)));
}

// The source may overlap the field (another field of the same record, or
// the field itself).
void f4assign_n(FIELD4 *field, const char *ptr, uint16_t ptr_len)
{
    if (!usable(field) || ptr == nullptr)
        return;
    if (f4is_memo(field)) {
        f4memo_assign_n(field, ptr, ptr_len);
        return;
    }
    const uint16_t n = ptr_len < field->len ? ptr_len : field->len;
    char *p = field_bytes(field);
    memmove(p, ptr, n);
    memset(p + n, ' ', field->len - n);
}

void f4assign_char(FIELD4 *field, int16_t chr)
{
    if (!usable(field) || error_in_force(field))
        return;
    if (f4is_memo(field)) {
        const char text = static_cast<char>(chr);
        f4memo_assign_n(field, &text, 1);
        return;
    }
    char *p = field_bytes(field);
    memset(p, ' ', field->len);
    if (field->len > 0)
        p[0] = static_cast<char>(chr);
}

// Not a date conversion even for a D field: the value is written as digits.
void f4assign_int(FIELD4 *field, int16_t i_value)
{
    if (!usable(field) || error_in_force(field) || refuse_number_in_memo(field))
        return;
    if (field->dec != 0)
        put_double(field, i_value);
    else
        put_long(field, i_value);
}

void f4assign_long(FIELD4 *field, int32_t l_value)
{
    if (!usable(field) || error_in_force(field) || refuse_number_in_memo(field))
        return;
    if (field->type == 'D')
        put_date(field, l_value);
    else if (field->dec != 0)
        put_double(field, static_cast<double>(l_value));
    else
        put_long(field, l_value);
}

// A date from a day number truncated toward zero; a day beyond the 32-bit
// range (or not a number) cannot be a date and fills the field with '*'.
void f4assign_double(FIELD4 *field, double d_value)
{
    if (!usable(field) || error_in_force(field) || refuse_number_in_memo(field))
        return;
    if (field->type != 'D') {
        put_double(field, d_value);
        return;
    }
    const double day = trunc(d_value);
    if (!(day <= static_cast<double>(INT32_MAX))) {  // NaN included
        fill(field, '*');
        return;
    }
    put_date(field, day < 0 ? 0 : static_cast<int32_t>(day));
}

void f4assign_field(FIELD4 *field_to, FIELD4 *field_from)
{
    if (!usable(field_to) || !usable(field_from) || error_in_force(field_to))
        return;
    const char *from = field_from->data->record + field_from->offset;
    switch (field_to->type) {
    case 'C':
        f4assign_n(field_to, from, field_from->len);
        break;
    case 'D':
        if (field_from->type == 'D') {
            char d[8];
            const uint32_t n = field_from->len < 8 ? field_from->len : 8;
            memcpy(d, from, n);
            memset(d + n, ' ', 8 - n);
            char *p = field_bytes(field_to);
            const uint32_t m = field_to->len < 8 ? field_to->len : 8;
            memcpy(p, d, m);
            if (field_to->len > 8)
                memset(p + 8, ' ', field_to->len - 8u);
        }
        break;
    case 'N':
    case 'F':
        if (is_numeric(field_from) && field_from->len == field_to->len &&
            field_from->dec == field_to->dec)
            memmove(field_bytes(field_to), from, field_to->len);
        else
            f4assign_double(field_to, f4double(field_from));
        break;
    case 'L':
        if (field_from->type == 'L' && field_from->len > 0 && field_to->len > 0)
            field_bytes(field_to)[0] = from[0];
        break;
    default:
        break;
    }
}

}  // extern "C"
