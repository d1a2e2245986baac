// Appending records: keys first, then the record with the end-of-file byte
// after it, then the header's count and date.
//
// Only a successful append changes the count. A refused or failed append
// leaves the record being built (record number 0) and the file as it was,
// up to bytes beyond the last counted record, which no reader consults.
#include <string.h>

#include "d4dataint.h"
#include "o4opt.h"

namespace {

// The record reached the file but its count did not: the append has failed,
// so it must not count later either (a retry would make a duplicate). The
// keys come out, the count in memory goes back, and the old count is written
// again in case the failed header write landed before its commit failed.
// The bytes past the count stay; no reader consults them and the next append
// overwrites them. Runs with the failure saved and put back.
void append_header_failed(DATA4 *d4, int32_t count)
{
    e4code_save keep(d4->vesk, e4restore::always);
    d4index_append_undo(d4, count + 1);
    d4->num_recs = count;
    d4->rec_num = 0;
    d4->count_dirty = d4update_header(d4, 0, 1) != 0 ? 1 : 0;
}

}  // namespace

extern "C" {

int16_t d4append_start(DATA4 *d4, int16_t)
{
    if (d4 == nullptr)
        return -1;
    const int16_t rc = d4update_record(d4, 1);
    if (rc != 0)
        return rc;
    d4->rec_num = 0;
    d4->unique_refused = 0;
    return 0;
}

int16_t d4append_data(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    const int32_t count = d4reccount(d4);
    if (count < 0)
        return -1;
    const uint32_t pos = count < INT32_MAX ? d4record_position(d4, count + 1) : 0;
    if (pos == 0)
        return e4describe(vesk, err4parameter, "Table has reached its largest size", d4->file.name,
                          nullptr);
    if (!d4->file.is_read_only)
        d4->file_changed = 1;
    // Appends stay in the cache while it has free blocks. Once it is full,
    // the blocks the previous record completed (appending reads them no
    // more) are the ones to leave: they go to the disk through the write
    // collection and make room, so that a long run of appends does not
    // crowd the index blocks out of the cache. The header's blocks stay.
    const uint32_t bs = vesk->opt.block_size;
    if (d4->file.do_buffer && bs != 0 && count > 0 && vesk->opt.avail.last == nullptr) {
        int64_t low = static_cast<int64_t>(pos) - d4->record_width;
        low -= low % bs;
        if (low < d4->header_len)
            low = d4->header_len;
        const int16_t rc = opt4file_release(&d4->file, static_cast<int32_t>(low), static_cast<int32_t>(pos));
        if (rc < 0)
            return rc;
    }
    // The buffer's extra byte carries the end-of-file mark with the record.
    d4->record[d4->record_width] = D4FILE_END;
    const int16_t rc = file4write(&d4->file, static_cast<int32_t>(pos), d4->record,
                                  static_cast<uint16_t>(d4->record_width + 1));
    d4->record[d4->record_width] = '\0';
    if (rc != 0)
        return rc;
    d4->rec_num = count + 1;
    d4->record_changed = 0;
    d4->unique_refused = 0;
    d4->num_recs = count + 1;
    d4->count_dirty = 1;  // until the header says so
    return 0;
}

int16_t d4append(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    if (vesk->error_code < 0)
        return -1;
    vesk->mode |= opt4mode_append;
    d4->eof_flag = 0;
    d4->bof_flag = 0;
    d4->record_changed = 0;

    const int32_t count = d4reccount(d4);
    if (count < 0)
        return -1;
    if (count == INT32_MAX || d4record_position(d4, count + 1) == 0)
        return e4describe(vesk, err4parameter, "Table has reached its largest size", d4->file.name,
                          nullptr);
    d4->rec_num = count + 1;

    int16_t rc = d4index_append_keys(d4, d4->rec_num);
    if (rc < 0 || rc == ret4unique) {
        if (rc == ret4unique || rc == err4unique)
            d4->unique_refused = 1;
        d4->rec_num = 0;  // still being built
        d4index_commit(d4);
        return rc;
    }
    rc = d4append_data(d4);
    if (rc != 0) {
        d4index_append_undo(d4, count + 1);  // no record: no keys
        d4->rec_num = 0;
    } else {
        rc = d4update_header(d4, 1, 1);
        if (rc != 0)
            append_header_failed(d4, count);
    }
    // The record, its count and its keys are on disk: so is every index,
    // whole (or, after a failure, as it was).
    if (d4->indexes.n_link > 0 && d4index_commit(d4) != 0 && rc == 0)
        return -1;
    return rc;
}

int16_t d4append_blank(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    const int16_t rc = d4append_start(d4, 0);
    if (rc != 0)
        return rc;
    memset(d4->record, ' ', d4->record_width);
    return d4append(d4);
}

}  // extern "C"
