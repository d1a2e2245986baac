// Creating a data file from a list of field descriptions: the header, the
// descriptors and the terminator, the memo file beside it, then the table is
// opened and, when asked, given its production index.
//
// Every description is checked before anything is created, so that a table
// this writes always opens again: names cut to their first 10 characters,
// not empty and never shared by two fields (compared without regard to
// case), known type letters, widths that fit their descriptor bytes, a record
// under 65,535 bytes and at most 2,046 fields. The caller's descriptions are never changed.
#include <string.h>

#include "d4dataint.h"
#include "u4le.h"
#include "u4path.h"

namespace {

constexpr int32_t max_fields = 2046;  // 32 * (fields + 1) + 2 stays below 65,535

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
    // The name as written: its first 10 characters, trailing blanks removed,
    // upper case.
    size_t n = strnlen(info->name, 10);
    while (n > 0 && info->name[n - 1] == ' ')
        n--;
    if (n == 0)
        return e4describe(vesk, err4parameter, "Field name is empty", info->name, nullptr);
    memcpy(plan->name, info->name, n);
    plan->name[n] = '\0';
    c4upper(plan->name);

    plan->type = c4ascii_upper(info->type);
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
        // The point and at least one digit before it take room: decimals
        // not below the width leave a number no reader can write.
        if (info->dec > 255 || (info->dec > 0 && info->dec >= info->len))
            return e4describe(vesk, err4parameter, "Numeric field decimals must be below the width",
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
    header[D4HEADER_VERSION] = !has_memo ? 0x03 : vesk->create_memo_dbase3 ? 0x83 : 0x8B;
    u4yymmdd(reinterpret_cast<char *>(header + D4HEADER_DATE));
    u4le32_put(header + D4HEADER_NUM_RECS, 0);
    u4le16_put(header + D4HEADER_LEN, static_cast<uint16_t>(D4HEADER_SIZE + D4DESC_SIZE * n_fields + 1));
    u4le16_put(header + D4HEADER_RECORD_LEN, static_cast<uint16_t>(record_len));
    // The production-index byte stays 0; the language byte is the setting's.
    header[D4HEADER_LANGUAGE] = static_cast<unsigned char>(vesk->create_language & 0xff);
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

// The files a create has made so far, by name; unless the create
// completes, they are removed when it ends, so that a failed create leaves
// nothing that blocks the next attempt under safety. A file is listed once
// the create has opened it for writing: a new file, or (safety off) an old
// one it truncated, whose earlier contents are gone from then on. A file of
// the same name that the create never opened for writing (one it was
// refused) is never listed. The production index removes its own file when
// it fails (d4index_create_production).
struct made_files {
    char dbf[U4PATH_MAX] = {};
    char dbt[U4PATH_MAX] = {};
    bool complete = false;

    made_files() = default;
    made_files(const made_files &) = delete;
    made_files &operator=(const made_files &) = delete;
    ~made_files()
    {
        if (complete)
            return;
        if (dbt[0] != '\0')
            u4remove(dbt);
        if (dbf[0] != '\0')
            u4remove(dbf);
    }
};

// Creates the data file made->dbf (and the memo file beside it when a field
// is M or G), listing each in `made` once it exists: 0, or a failure
// reported. The name in made->dbf is cleared when the file layer refused it.
int16_t create_files(VESK4 *vesk, made_files *made, const FIELD4INFO *field_data, int32_t n_fields,
                     uint32_t record_len, bool has_memo)
{
    FILE4 file;
    if (file4create(&file, vesk, made->dbf, 0) != 0) {
        made->dbf[0] = '\0';
        return -1;
    }
    const int16_t rc = write_file(&file, vesk, field_data, n_fields, record_len, has_memo);
    file4close(&file);
    if (rc != 0 || vesk->error_code < 0)
        return -1;
    if (!has_memo)
        return 0;

    // The memo file: the data file's name with the extension DBT.
    if (!make_name(made->dbt, sizeof made->dbt, made->dbf, "dbt", 1)) {
        made->dbt[0] = '\0';
        return refuse_create_name(vesk, made->dbf);
    }
    MEMO4FILE memo;
    memset(&memo, 0, sizeof memo);
    memo.file.hand = -1;
    const int16_t memo_rc = memo4file_create(&memo, vesk, nullptr, made->dbt);
    if (file4open_test(&memo.file))
        file4close(&memo.file);
    else
        made->dbt[0] = '\0';
    return memo_rc != 0 || vesk->error_code < 0 ? -1 : 0;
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
    char names[max_fields][11];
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
        // Two fields never share a name (both are upper case here).
        for (int32_t k = 0; k < n_fields; k++)
            if (strcmp(names[k], plan.name) == 0) {
                e4describe(vesk, err4parameter, "Field name used twice", info->name, nullptr);
                return nullptr;
            }
        memcpy(names[n_fields], plan.name, sizeof plan.name);
        has_memo = has_memo || plan.type == 'M' || plan.type == 'G';
        record_len += plan.len;
        n_fields++;
        if (record_len >= 65535) {
            e4(vesk, err4record_length, name);
            return nullptr;
        }
    }

    if (n_fields == 0) {
        e4describe(vesk, err4parameter, "A table needs at least one field", name, nullptr);
        return nullptr;
    }

    made_files made;
    if (!make_name(made.dbf, sizeof made.dbf, name, "dbf", 0)) {
        made.dbf[0] = '\0';
        refuse_create_name(vesk, name);
        return nullptr;
    }
    if (create_files(vesk, &made, field_data, n_fields, record_len, has_memo) != 0)
        return nullptr;

    DATA4 *d4 = d4open(vesk, made.dbf);
    if (d4 == nullptr)
        return nullptr;
    if (tag_info != nullptr && d4index_create_production(d4, tag_info) != 0) {
        d4close(d4);
        return nullptr;
    }
    made.complete = true;
    return d4;
}

}  // extern "C"
