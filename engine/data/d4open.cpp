// Opening a data file: the 32-byte header, the field descriptors, the record
// buffers, the memo file and the production index; and the table's alias.
//
// The header is read byte by byte at its offsets (little-endian). Everything
// the descriptors say is checked before it is used: the header length, the
// descriptor slots it must hold in full, each field's width, the record width
// summed in 32 bits and compared with the header's record length. A file that
// fails any of these is "not a data file" and is refused with its name.
#include <string.h>

#include "d4dataint.h"
#include "o4opt.h"
#include "u4le.h"
#include "u4path.h"

namespace {

constexpr uint32_t max_record_width = 65534;  // the buffer holds one byte more

// Refuses a name that does not fit the path buffer as a file that cannot be
// opened: reported under open_error, else the silent "not opened" code.
int16_t refuse_open_name(VESK4 *vesk, const char *name)
{
    if (vesk->open_error)
        return e4describe(vesk, err4open, "File Name:", name, nullptr);
    vesk->error_code = ret4no_open;
    return ret4no_open;
}

int16_t not_data(DATA4 *d4)
{
    return e4(d4->vesk, err4not_data, d4->file.name);
}

// Fills the field table from the descriptor bytes; 0, or a failure reported.
int16_t read_fields(DATA4 *d4, const unsigned char *desc, int16_t n_fields, uint16_t header_width)
{
    uint32_t width = 1;  // the deletion flag
    for (int16_t j = 0; j < n_fields; j++) {
        const unsigned char *slot = desc + D4DESC_SIZE * j;
        FIELD4 *field = d4->fields + j;

        size_t name_len = 0;
        while (name_len < D4DESC_NAME_MAX && slot[D4DESC_NAME + name_len] != 0)
            name_len++;
        memcpy(field->name, slot + D4DESC_NAME, name_len);
        field->name[name_len] = '\0';

        const char type = c4ascii_upper(static_cast<char>(slot[D4DESC_TYPE]));
        uint32_t len = slot[D4DESC_LEN];
        int16_t dec = 0;
        switch (type) {
        case 'N':
        case 'F':
            dec = slot[D4DESC_DEC];
            break;
        case 'D':
            if (len != 8)  // date routines handle exactly eight bytes
                return not_data(d4);
            break;
        case 'L':
            if (len != 1)
                return not_data(d4);
            break;
        case 'M':
        case 'G':
            if (len != 10)  // the memo block number's width
                return not_data(d4);
            d4->n_fields_memo++;
            break;
        default:
            len += 256u * slot[D4DESC_DEC];
            break;
        }
        if (len == 0)
            return not_data(d4);
        field->len = static_cast<uint16_t>(len);
        field->dec = dec;
        field->type = type;
        field->offset = static_cast<uint16_t>(width);
        field->data = d4;
        field->memo = nullptr;
        width += len;
        if (width > max_record_width)
            return not_data(d4);
    }
    if (width != header_width)
        return not_data(d4);
    d4->record_width = static_cast<uint16_t>(width);
    return 0;
}

// Reads and checks the header and the descriptors; 0, or a failure reported.
int16_t read_header(DATA4 *d4)
{
    VESK4 *vesk = d4->vesk;
    unsigned char header[D4HEADER_SIZE];
    if (file4read(&d4->file, 0, header, sizeof header) != sizeof header) {
        if (vesk->error_code < 0)
            return vesk->error_code;
        return not_data(d4);
    }
    d4->version = header[D4HEADER_VERSION];
    d4->yy = header[D4HEADER_DATE];
    d4->mm = header[D4HEADER_DATE + 1];
    d4->dd = header[D4HEADER_DATE + 2];
    d4->header_len = u4le16_get(header + D4HEADER_LEN);
    d4->num_recs = -1;  // read when first needed
    d4->has_mdx = header[D4HEADER_HAS_MDX];
    if (static_cast<int32_t>(u4le32_get(header + D4HEADER_NUM_RECS)) < 0)
        return not_data(d4);
    if (d4->header_len <= D4HEADER_SIZE)
        return not_data(d4);

    const uint16_t n_bytes = static_cast<uint16_t>(d4->header_len - D4HEADER_SIZE);
    auto *desc = static_cast<unsigned char *>(u4alloc_free(vesk, n_bytes));
    if (desc == nullptr)
        return e4(vesk, err4memory, nullptr);
    int16_t rc = 0;
    if (file4read(&d4->file, D4HEADER_SIZE, desc, n_bytes) != n_bytes) {
        rc = vesk->error_code < 0 ? vesk->error_code : not_data(d4);
    } else {
        // Slots up to the header terminator; one cut short by the header
        // length means the header does not hold its descriptors.
        int32_t n_fields = 0;
        for (uint32_t at = 0; at < n_bytes && desc[at] != D4HEADER_END; at += D4DESC_SIZE) {
            if (at + D4DESC_SIZE > n_bytes) {
                n_fields = -1;
                break;
            }
            n_fields++;
        }
        if (n_fields < 0) {
            rc = not_data(d4);
        } else {
            d4->n_fields = static_cast<int16_t>(n_fields);
            // The field table may exceed 64 KB (2,046 fields of 8-byte pointers).
            const size_t table = sizeof(FIELD4) * static_cast<size_t>(n_fields > 0 ? n_fields : 1);
            d4->fields = static_cast<FIELD4 *>(u4alloc_large(vesk, table));
            if (d4->fields == nullptr)
                rc = e4(vesk, err4memory, nullptr);
            else
                rc = read_fields(d4, desc, d4->n_fields, u4le16_get(header + D4HEADER_RECORD_LEN));
        }
    }
    u4free(desc);
    return rc;
}

}  // namespace

extern "C" {

DATA4 *d4open(VESK4 *vesk, const char *name)
{
    if (vesk == nullptr || name == nullptr)
        return nullptr;
    if (vesk->error_code < 0)
        return nullptr;

    // The caller's name, with the extension DBF added when it has none (in
    // the name's case); a name that does not fit is refused, never cut.
    char path[U4PATH_MAX];
    const size_t name_len = strnlen(name, sizeof path);
    if (name_len >= sizeof path) {
        refuse_open_name(vesk, name);
        return nullptr;
    }
    memcpy(path, name, name_len + 1);
    if (u4name_ext(path, static_cast<int16_t>(sizeof path), "dbf", 0) != 0) {
        refuse_open_name(vesk, name);
        return nullptr;
    }

    if (vesk->data_memory == nullptr) {
        vesk->data_memory = mem4create(vesk, static_cast<int16_t>(vesk->mem_start_data),
                                       sizeof(DATA4), vesk->mem_expand_data, 0);
        if (vesk->data_memory == nullptr) {
            e4(vesk, err4memory, nullptr);
            return nullptr;
        }
    }
    auto *d4 = static_cast<DATA4 *>(mem4alloc2(vesk->data_memory, vesk));
    if (d4 == nullptr) {
        e4(vesk, err4memory, nullptr);
        return nullptr;
    }
    d4->vesk = vesk;
    d4->file.hand = -1;
    d4->memo_file.file.hand = -1;
    d4->rec_num = -1;
    d4->rec_num_old = -1;
    d4->num_recs = -1;

    if (file4open(&d4->file, vesk, path, 1) != 0) {
        d4close(d4);
        return nullptr;
    }
    l4add(&vesk->data_list, d4);
    d4hooks.close_all = d4close_all;  // the settings' teardown closes what is open

    // The alias: the name without directory and extension, at most 10
    // characters, upper case.
    if (u4name_piece(path, static_cast<int16_t>(sizeof path), d4->file.name, 0, 0) != 0)
        path[0] = '\0';
    const size_t alias_len = strnlen(path, 10);
    memcpy(d4->alias, path, alias_len);
    d4->alias[alias_len] = '\0';
    c4upper(d4->alias);

    if (read_header(d4) != 0) {
        d4close(d4);
        return nullptr;
    }

    d4->record = static_cast<char *>(u4alloc_free(vesk, d4->record_width + 1));
    d4->record_old = static_cast<char *>(u4alloc_free(vesk, d4->record_width + 1));
    if (d4->record == nullptr || d4->record_old == nullptr) {
        e4(vesk, err4memory, nullptr);
        d4close(d4);
        return nullptr;
    }
    memset(d4->record, ' ', d4->record_width);
    memset(d4->record_old, ' ', d4->record_width);

    file4optimize(&d4->file, vesk->optimize, opt4dbf);
    if (vesk->error_code < 0) {
        d4close(d4);
        return nullptr;
    }

    if (d4->n_fields_memo > 0 && memo4file_open(d4, d4->file.name) != 0) {
        d4close(d4);
        return nullptr;
    }
    if (d4->has_mdx && vesk->auto_open && d4index_open_production(d4) != 0) {
        d4close(d4);
        return nullptr;
    }
    return d4;
}

const char *d4alias(DATA4 *data)
{
    return data != nullptr ? data->alias : nullptr;
}

// Takes at most 10 characters of the caller's text into the alias, in upper
// case; the caller's text is never changed.
void d4alias_set(DATA4 *data, const char *alias)
{
    if (data == nullptr || alias == nullptr)
        return;
    const size_t n = strnlen(alias, 10);
    memcpy(data->alias, alias, n);
    data->alias[n] = '\0';
    c4upper(data->alias);
}

}  // extern "C"
