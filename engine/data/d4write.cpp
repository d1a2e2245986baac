// Writing records: keys first, then data; the pending-record rule of every
// movement, flushing, and the header's date and record count.
//
// A record stays marked changed until its bytes have been written: a failed
// write keeps the edit pending, so it is neither lost nor reported as saved.
// The index step lies behind d4index_write_keys, which receives the stored
// image in record_old and the new one in record.
#include <string.h>

#include "d4dataint.h"
#include "u4le.h"

namespace {

// Refuses a record number a write cannot take: below 1, beyond the table's
// last record, or at a position past the 32-bit file offsets. 0 when it is
// fine, else the failure reported.
int16_t check_write_target(DATA4 *d4, int32_t rec)
{
    VESK4 *vesk = d4->vesk;
    if (d4record_position(d4, rec) == 0)
        return e4describe(vesk, err4parameter, "Record number out of range", d4->file.name, nullptr);
    const int32_t count = d4reccount(d4);
    if (count < 0)
        return -1;
    if (rec > count)
        return e4describe(vesk, err4parameter, "Record number beyond the last record",
                          d4->file.name, nullptr);
    return 0;
}

}  // namespace

extern "C" {

int16_t d4write_keys(DATA4 *d4, int32_t rec)
{
    if (d4 == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    if (vesk->error_code < 0)
        return -1;
    if (check_write_target(d4, rec) != 0)
        return -1;
    d4->eof_flag = 0;
    d4->bof_flag = 0;
    vesk->mode |= opt4mode_key;
    if (d4->indexes.n_link == 0)
        return 0;
    if (d4read_old(d4, rec) < 0)
        return -1;
    // The same bytes give the same keys: nothing to change in any tag.
    if (memcmp(d4->record, d4->record_old, d4->record_width) == 0)
        return 0;
    const int16_t rc = d4index_write_keys(d4, rec);
    d4->rec_num_old = -1;
    return rc;
}

int16_t d4write_data(DATA4 *d4, int32_t rec)
{
    if (d4 == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    if (vesk->error_code < 0)
        return -1;
    if (check_write_target(d4, rec) != 0)
        return -1;
    if (!d4->file.is_read_only)
        d4->file_changed = 1;
    const uint32_t pos = d4record_position(d4, rec);
    if (file4write(&d4->file, static_cast<int32_t>(pos), d4->record, d4->record_width) != 0)
        return -1;
    d4->record_changed = 0;
    d4->unique_refused = 0;
    return 0;
}

// After the keys moved to the new image but the record could not be written,
// the tags are brought back to what the file holds for the record (the old
// image when nothing landed, the new one when the write landed before its
// commit failed), so that a retry or a dropped change finds them consistent.
// The failure stays in force; this runs with it saved.
static void keys_follow_file(DATA4 *d4, int32_t rec)
{
    VESK4 *vesk = d4->vesk;
    e4code_save keep(vesk, e4restore::keep_failure);
    const uint16_t width = d4->record_width;
    char *tagged = static_cast<char *>(u4alloc_free(vesk, int32_t(width) + 1));
    char *stored = static_cast<char *>(u4alloc_free(vesk, int32_t(width) + 1));
    if (tagged != nullptr && stored != nullptr && d4read(d4, rec, stored) == 0) {
        memcpy(tagged, d4->record, width);
        d4images_scope images(d4, stored, tagged);
        if (memcmp(stored, tagged, width) != 0)
            d4index_write_keys(d4, rec);
    }
    d4->rec_num_old = -1;
    u4free(tagged);
    u4free(stored);
}

int16_t d4write(DATA4 *d4, int32_t rec)
{
    if (d4 == nullptr)
        return -1;
    if (d4->vesk->error_code < 0)
        return -1;
    const int16_t changed = d4->record_changed;
    d4->record_changed = 0;
    const int16_t rc = d4write_keys(d4, rec);
    d4->record_changed = changed;
    if (rc != 0) {
        if (rc == ret4unique || rc == err4unique)
            d4->unique_refused = 1;
        d4index_commit(d4);
        return rc;
    }
    const int16_t written = d4write_data(d4, rec);
    if (written != 0 && d4->indexes.n_link > 0)
        keys_follow_file(d4, rec);
    // The record and its keys are on disk: so is every index, whole.
    if (d4->indexes.n_link > 0 && d4index_commit(d4) != 0 && written == 0)
        return -1;
    return written;
}

int16_t d4update_record(DATA4 *d4, int16_t)
{
    if (d4 == nullptr)
        return -1;
    if (d4->vesk->error_code < 0)
        return -1;
    if (d4->rec_num <= 0 || d4->eof_flag) {
        // Changes to a buffer that is no stored record are dropped.
        d4->record_changed = 0;
        return 0;
    }
    if (d4->record_changed) {
        const int16_t rc = d4write(d4, d4->rec_num);
        if (rc != 0)
            return rc;
    }
    d4->rec_num_old = -1;
    return 0;
}

int16_t d4update(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    const int16_t rc = d4update_record(d4, 1);
    if (rc != 0)
        return rc;
    return d4index_update_all(d4);
}

int16_t d4update_header(DATA4 *d4, int16_t do_time_stamp, int16_t do_count)
{
    if (d4 == nullptr)
        return -1;
    if (d4->vesk->error_code < 0)
        return -1;
    if (do_time_stamp) {
        char today[3];
        u4yymmdd(today);
        d4->yy = static_cast<uint8_t>(today[0]);
        d4->mm = static_cast<uint8_t>(today[1]);
        d4->dd = static_cast<uint8_t>(today[2]);
    }
    if (do_count && d4->num_recs < 0 && d4reccount(d4) < 0)
        return -1;

    // The version and date, then the record count and the header length.
    unsigned char header[D4HEADER_RECORD_LEN];
    header[D4HEADER_VERSION] = d4->version;
    header[D4HEADER_DATE] = d4->yy;
    header[D4HEADER_DATE + 1] = d4->mm;
    header[D4HEADER_DATE + 2] = d4->dd;
    u4le32_put(header + D4HEADER_NUM_RECS, static_cast<uint32_t>(d4->num_recs));
    u4le16_put(header + D4HEADER_LEN, d4->header_len);

    int16_t rc = 0;
    if (do_time_stamp && do_count)
        rc = file4write(&d4->file, 0, header, D4HEADER_RECORD_LEN);
    else if (do_time_stamp)
        rc = file4write(&d4->file, 0, header, D4HEADER_NUM_RECS);
    else if (do_count)
        rc = file4write(&d4->file, D4HEADER_NUM_RECS, header + D4HEADER_NUM_RECS,
                        D4HEADER_RECORD_LEN - D4HEADER_NUM_RECS);
    else
        return 0;
    if (rc != 0)
        return -1;
    d4->file_changed = 0;
    if (do_count)
        d4->count_dirty = 0;
    return 0;
}

int16_t d4flush_data(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    int16_t rc = d4update_record(d4, 1);
    // Records appended without their count: the count goes to the header
    // now, so that what is flushed opens with every record.
    if (rc == 0 && d4->count_dirty)
        rc = d4update_header(d4, 1, 1);
    const int16_t flushed = file4flush(&d4->file);
    return rc != 0 ? rc : flushed;
}

int16_t d4flush(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    int16_t rc = d4flush_data(d4);
    if (d4->n_fields_memo > 0 && memo4file_flush(d4) < 0 && rc == 0)
        rc = -1;
    if (d4index_flush_all(d4) < 0)
        return -1;
    return rc;
}

int16_t d4flush_files(VESK4 *vesk)
{
    if (vesk == nullptr)
        return -1;
    int16_t result = 0;
    for (void *p = l4first(&vesk->data_list); p != nullptr; p = l4next(&vesk->data_list, p)) {
        const int16_t rc = d4flush(static_cast<DATA4 *>(p));
        if (rc != 0)
            result = rc;
    }
    return result;
}

int16_t d4changed(DATA4 *d4, int16_t flag)
{
    if (d4 == nullptr)
        return -1;
    const int16_t previous = d4->record_changed;
    if (flag >= 0) {
        d4->record_changed = flag > 0 ? 1 : 0;
        if (flag == 0)
            d4->unique_refused = 0;  // the refused change is given up
    }
    return previous;
}

}  // extern "C"
