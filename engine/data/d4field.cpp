// Field lookup by name and number, and the description of a table's fields.
//
// Names are matched without regard to case: other writers store lower-case
// names, and f4name gives a name back exactly as the file stores it.
#include <string.h>

#include "d4dataint.h"

extern "C" {

int16_t d4field_number(DATA4 *d4, const char *field_name)
{
    if (d4 == nullptr)
        return -1;
    return d4field_number_with(d4, field_name, d4->vesk->field_name_error);
}

int16_t d4field_number_with(DATA4 *d4, const char *field_name, int16_t report)
{
    if (d4 == nullptr)
        return -1;
    if (field_name != nullptr) {
        // A request longer than any stored name cannot match; 255 characters
        // are looked at, less its trailing blanks.
        char want[256];
        size_t n = strnlen(field_name, 255);
        memcpy(want, field_name, n);
        while (n > 0 && want[n - 1] == ' ')
            n--;
        want[n] = '\0';
        if (n <= 10) {
            c4upper(want);
            for (int16_t j = 0; j < d4->n_fields; j++) {
                char have[11];
                memcpy(have, d4->fields[j].name, sizeof have);
                c4upper(have);
                if (strcmp(have, want) == 0)
                    return static_cast<int16_t>(j + 1);
            }
        }
    }
    // The message names the field, then the table it was looked for in.
    if (report)
        e4describe(d4->vesk, err4field_name, field_name, "Table:",
                   d4->file.name != nullptr ? d4->file.name : d4->alias);
    return -1;
}

FIELD4 *d4field(DATA4 *d4, const char *field_name)
{
    const int16_t j = d4field_number(d4, field_name);
    return j > 0 ? d4->fields + (j - 1) : nullptr;
}

FIELD4 *d4field_j(DATA4 *d4, int16_t j_field)
{
    if (d4 == nullptr || j_field < 1 || j_field > d4->n_fields)
        return nullptr;
    return d4->fields + (j_field - 1);
}

// One row per field and a closing row with a null name; the names point
// into the field table. The caller frees the array with u4free.
FIELD4INFO *d4field_info(DATA4 *d4)
{
    if (d4 == nullptr || d4->vesk->error_code < 0)
        return nullptr;
    const int32_t rows = d4->n_fields + 1;
    auto *info = static_cast<FIELD4INFO *>(u4alloc_free(d4->vesk, rows * int32_t(sizeof(FIELD4INFO))));
    if (info == nullptr)
        return nullptr;
    for (int16_t j = 0; j < d4->n_fields; j++) {
        const FIELD4 *field = d4->fields + j;
        info[j].name = field->name;
        info[j].type = static_cast<char>(field->type);
        info[j].len = field->len;
        info[j].dec = static_cast<uint16_t>(field->dec);
    }
    info[d4->n_fields].name = nullptr;
    return info;
}

int16_t d4num_fields(DATA4 *d4)
{
    return d4 != nullptr ? d4->n_fields : -1;
}

int32_t d4record_width(DATA4 *d4)
{
    return d4 != nullptr ? d4->record_width : -1;
}

}  // extern "C"
