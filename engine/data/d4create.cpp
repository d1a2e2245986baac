// Creating a data file from a list of field descriptions: the header, the
// descriptors and the terminator, the memo file beside it, then the table is
// opened and, when asked, given its production index.
//
// Every description is checked before anything is created, so that a table
// this writes always opens again: names of 1 to 10 characters, known type
// letters, widths that fit their descriptor bytes, a record under 65,535 bytes
// and at most 2,046 fields. The caller's descriptions are never changed.
#include <limits.h>
#include <string.h>

#include "d4dataint.h"
#include "u4le.h"

namespace {

constexpr int32_t max_fields = 2046;  // 32 * (fields + 1) + 2 stays below 65,535

constexpr char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// One checked field description: the name as written, type, width, decimals.
struct field_plan {
    char     name[11];
    char     type;
    uint16_t len;
    uint8_t  dec;
};

// Checks one description and fills `plan`; 0, or a failure reported.
int16_t plan_field(VESK4 *vesk, const FIELD4INFO *info, field_plan *plan)
{
    size_t n = strnlen(info->name, 11);
    if (n <= 10) {
        while (n > 0 && info->name[n - 1] == ' ')
            n--;
    } else {
        // Trailing blanks beyond the tenth character do not count either.
        size_t all = strlen(info->name);
        while (all > 0 && info->name[all - 1] == ' ')
            all--;
        if (all > 10)
            return e4describe(vesk, err4parameter, "Field name longer than 10 characters",
                              info->name, nullptr);
        n = all;
    }
    if (n == 0)
        return e4describe(vesk, err4parameter, "Field name is empty", info->name, nullptr);
    memcpy(plan->name, info->name, n);
    plan->name[n] = '\0';
    c4upper(plan->name);

    plan->type = ascii_upper(info->type);
    plan->dec = 0;
    switch (plan->type) {
    case 'C':
        if (info->len < 1 || info->len > 65534)
            return e4describe(vesk, err4parameter, "Character field width must be 1 to 65,534",
                              info->name, nullptr);
        plan->len = info->len;
        break;
    case 'N':
    case 'F':
        if (info->len < 1 || info->len > 255)
            return e4describe(vesk, err4parameter, "Numeric field width must be 1 to 255",
                              info->name, nullptr);
        if (info->dec > 255)
            return e4describe(vesk, err4parameter, "Numeric field decimals must be 0 to 255",
                              info->name, nullptr);
        plan->len = info->len;
        plan->dec = static_cast<uint8_t>(info->dec);
        break;
    case 'D':
        plan->len = 8;
        break;
    case 'L':
        plan->len = 1;
        break;
    case 'M':
    case 'G':
        plan->len = 10;
        break;
    default:
        return e4(vesk, err4field_type, info->name);
    }
    return 0;
}

// Builds `to` from `name` with the extension `ext` added (or replacing the
// name's own when `replace`); false when it does not fit.
bool make_name(char *to, size_t cap, const char *name, const char *ext, int16_t replace)
{
    const size_t n = strnlen(name, cap);
    if (n >= cap)
        return false;
    memcpy(to, name, n + 1);
    return u4name_ext(to, static_cast<int16_t>(cap), ext, replace) == 0;
}

int16_t refuse_create_name(VESK4 *vesk, const char *name)
{
    if (vesk->create_error)
        return e4describe(vesk, err4create, "File Name:", name, nullptr);
    vesk->error_code = ret4no_create;
    return ret4no_create;
}

// Writes the header, the descriptors and the two closing bytes; 0 or negative.
int16_t write_file(FILE4 *file, VESK4 *vesk, const FIELD4INFO *info, int32_t n_fields,
                   uint32_t record_len, bool has_memo)
{
    char buffer[2048];
    FILE4SEQ_WRITE seq;
    if (file4seq_write_init(&seq, file, 0, buffer, sizeof buffer) < 0)
        return -1;

    unsigned char header[D4HEADER_SIZE] = {};
    header[D4HEADER_VERSION] = has_memo ? 0x8B : 0x03;
    u4yymmdd(reinterpret_cast<char *>(header + D4HEADER_DATE));
    u4le32_put(header + D4HEADER_NUM_RECS, 0);
    u4le16_put(header + D4HEADER_LEN, static_cast<uint16_t>(D4HEADER_SIZE + D4DESC_SIZE * n_fields + 1));
    u4le16_put(header + D4HEADER_RECORD_LEN, static_cast<uint16_t>(record_len));
    // The production-index and language bytes stay 0.
    int16_t rc = file4seq_write(&seq, header, sizeof header);

    for (int32_t j = 0; rc == 0 && j < n_fields; j++) {
        field_plan plan;
        if (plan_field(vesk, info + j, &plan) != 0)  // checked before; cannot fail here
            return -1;
        unsigned char desc[D4DESC_SIZE] = {};
        memcpy(desc + D4DESC_NAME, plan.name, strlen(plan.name));
        desc[D4DESC_TYPE] = static_cast<unsigned char>(plan.type);
        if (plan.type == 'C') {
            desc[D4DESC_LEN] = static_cast<unsigned char>(plan.len & 0xff);
            desc[D4DESC_DEC] = static_cast<unsigned char>(plan.len >> 8);
        } else {
            desc[D4DESC_LEN] = static_cast<unsigned char>(plan.len);
            desc[D4DESC_DEC] = plan.dec;
        }
        rc = file4seq_write(&seq, desc, sizeof desc);
    }
    if (rc == 0) {
        const unsigned char tail[2] = {D4HEADER_END, D4FILE_END};
        rc = file4seq_write(&seq, tail, sizeof tail);
    }
    if (rc == 0)
        rc = file4seq_write_flush(&seq);
    if (rc == 0)
        rc = file4flush(file);
    return rc < 0 ? rc : (vesk->error_code < 0 ? vesk->error_code : 0);
}

}  // namespace

extern "C" {

DATA4 *d4create(VESK4 *vesk, const char *name, const FIELD4INFO *field_data,
                const TAG4INFO *tag_info)
{
    if (vesk == nullptr || name == nullptr || field_data == nullptr)
        return nullptr;
    if (vesk->error_code < 0)
        return nullptr;

    // Check every description before anything is created.
    int32_t n_fields = 0;
    uint32_t record_len = 1;
    bool has_memo = false;
    for (const FIELD4INFO *info = field_data; info->name != nullptr; info++) {
        if (n_fields >= max_fields) {
            e4describe(vesk, err4create, "Too Many Fields", name, nullptr);
            return nullptr;
        }
        field_plan plan;
        if (plan_field(vesk, info, &plan) != 0)
            return nullptr;
        has_memo = has_memo || plan.type == 'M' || plan.type == 'G';
        record_len += plan.len;
        n_fields++;
        if (record_len >= 65535) {
            e4(vesk, err4record_length, name);
            return nullptr;
        }
    }

    char path[PATH_MAX];
    if (!make_name(path, sizeof path, name, "dbf", 0)) {
        refuse_create_name(vesk, name);
        return nullptr;
    }
    FILE4 file;
    if (file4create(&file, vesk, path, 0) != 0)
        return nullptr;
    const int16_t rc = write_file(&file, vesk, field_data, n_fields, record_len, has_memo);
    file4close(&file);
    if (rc != 0) {
        // A half-written header would not open; leave no such file behind.
        u4remove(path);
        return nullptr;
    }

    if (has_memo) {
        // The memo file: the data file's name with the extension DBT. When it
        // cannot be created the failure stands as the file layer recorded it.
        char memo_name[PATH_MAX];
        if (!make_name(memo_name, sizeof memo_name, path, "dbt", 1)) {
            refuse_create_name(vesk, path);
        } else {
            MEMO4FILE memo;
            memset(&memo, 0, sizeof memo);
            memo.file.hand = -1;
            memo4file_create(&memo, vesk, nullptr, memo_name);
            if (file4open_test(&memo.file))
                file4close(&memo.file);
        }
    }

    DATA4 *d4 = d4open(vesk, path);
    if (d4 == nullptr)
        return nullptr;
    if (tag_info != nullptr && d4index_create_production(d4, tag_info) != 0) {
        d4close(d4);
        return nullptr;
    }
    return d4;
}

}  // extern "C"
