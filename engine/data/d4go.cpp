// The record buffer and navigation by record number: reading records,
// positioning after the end, the stored image in record_old, the deletion
// flag and the record count.
//
// Positions are computed in 64 bits. A record number below 1, or a record
// that would reach beyond the largest 32-bit file offset, has no position:
// reads treat it as a record that does not exist, and writes refuse it.
#include <string.h>

#include "d4dataint.h"
#include "file4int.h"
#include "u4le.h"

namespace {

// Blanks the record buffer and reports a record that cannot be read when
// `report` asks.
int16_t missing_record(DATA4 *d4, int16_t report)
{
    memset(d4->record, ' ', d4->record_width);
    d4->rec_num = -1;
    if (report)
        return e4(d4->vesk, err4read, d4->file.name);
    return ret4entry;
}

}  // namespace

extern "C" {

uint32_t d4record_position(DATA4 *d4, int32_t rec)
{
    if (d4 == nullptr || rec < 1)
        return 0;
    const int64_t pos = int64_t(d4->header_len) + int64_t(rec - 1) * d4->record_width;
    // One byte more than the record: an appended record is followed by the
    // end-of-file byte.
    if (pos + d4->record_width + 1 > INT32_MAX)
        return 0;
    return static_cast<uint32_t>(pos);
}

void d4prefetch(DATA4 *d4, int32_t rec)
{
    const uint32_t pos = d4record_position(d4, rec);
    if (pos != 0)
        file4prefetch(&d4->file, static_cast<int32_t>(pos));
}

void d4prefetch_ahead(DATA4 *d4, const int32_t recs[3])
{
    for (int16_t stage = 0; stage < 2; stage++)
        if (const uint32_t pos = d4record_position(d4, recs[stage]); pos != 0)
            file4prefetch_early(&d4->file, static_cast<int32_t>(pos), stage);
    d4prefetch(d4, recs[2]);
}

int16_t d4read(DATA4 *d4, int32_t rec, char *ptr)
{
    return d4read_with(d4, rec, ptr, 0);
}

int16_t d4read_with(DATA4 *d4, int32_t rec, char *ptr, int16_t current)
{
    if (d4 == nullptr || ptr == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    if (vesk->error_code < 0)
        return -1;
    const uint32_t pos = d4record_position(d4, rec);
    if (pos == 0)
        return ret4entry;
    const uint16_t got = current ? file4read_with(&d4->file, static_cast<int32_t>(pos), ptr, d4->record_width, 1)
                                 : file4read(&d4->file, static_cast<int32_t>(pos), ptr, d4->record_width);
    if (vesk->error_code < 0)
        return -1;
    return got == d4->record_width ? 0 : ret4entry;
}

int16_t d4go_data(DATA4 *d4, int32_t rec)
{
    if (d4 == nullptr)
        return -1;
    return d4go_data_with(d4, rec, d4->vesk->go_error);
}

int16_t d4go_data_with(DATA4 *d4, int32_t rec, int16_t report)
{
    if (d4 == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    if (vesk->error_code < 0)
        return -1;
    d4->unique_refused = 0;  // whatever was refused leaves the buffer now
    const uint32_t pos = d4record_position(d4, rec);
    if (pos == 0)
        return missing_record(d4, report);
    // A record past the known end: another process may have appended it.
    if (d4->num_recs >= 0 && rec > d4->num_recs && d4reccount_covering(d4, rec) < 0)
        return -1;
    const uint16_t got = file4read(&d4->file, static_cast<int32_t>(pos), d4->record, d4->record_width);
    if (vesk->error_code < 0) {
        memset(d4->record, ' ', d4->record_width);
        d4->rec_num = -1;
        return -1;
    }
    if (got != d4->record_width)
        return missing_record(d4, report);
    d4->rec_num = rec;
    return 0;
}

int16_t d4go(DATA4 *d4, int32_t rec)
{
    if (d4 == nullptr)
        return -1;
    return d4go_with(d4, rec, d4->vesk->go_error);
}

int16_t d4go_with(DATA4 *d4, int32_t rec, int16_t report)
{
    if (d4 == nullptr)
        return -1;
    int16_t rc = d4update_record(d4, 0);
    if (rc != 0)
        return rc;
    rc = d4go_data_with(d4, rec, report);
    if (rc != 0)
        return rc;
    d4->eof_flag = 0;
    d4->bof_flag = 0;
    memcpy(d4->record_old, d4->record, d4->record_width);
    d4->rec_num_old = d4->rec_num;
    d4->memo_validated = 1;
    d4->vesk->mode |= opt4mode_go;
    d4->records_read++;
    return 0;
}

int16_t d4go_eof(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    const int16_t rc = d4update_record(d4, 1);
    if (rc != 0)
        return rc;
    const int32_t count = d4reccount(d4);
    if (count < 0)
        return -1;
    d4->rec_num = count < INT32_MAX ? count + 1 : INT32_MAX;
    d4->eof_flag = 1;
    d4->bof_flag = count == 0 ? 1 : 0;
    d4->unique_refused = 0;
    memset(d4->record, ' ', d4->record_width);
    return ret4eof;
}

int16_t d4read_old(DATA4 *d4, int32_t rec)
{
    if (d4 == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    if (vesk->error_code < 0)
        return -1;
    if (rec <= 0) {
        d4->rec_num_old = rec;
        memset(d4->record_old, ' ', d4->record_width);
        return 0;
    }
    if (d4->rec_num_old == rec)
        return 0;
    d4->rec_num_old = -1;
    // The stored image must come from the file as it is, not from a block
    // the cache would otherwise hand back without refreshing.
    const int16_t rc = d4read_with(d4, rec, d4->record_old, 1);
    if (rc < 0)
        return -1;
    if (rc == ret4entry)
        memset(d4->record_old, ' ', d4->record_width);
    d4->rec_num_old = rec;
    return 0;
}

int32_t d4reccount_covering(DATA4 *d4, int32_t rec)
{
    if (d4 == nullptr)
        return -1;
    // Only a shared table can grow behind our back.
    if (d4->num_recs >= 0 && rec > d4->num_recs && !d4->count_dirty && !d4->file.is_exclusive)
        d4->num_recs = -1;
    return d4reccount(d4);
}

int32_t d4reccount(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    if (vesk->error_code < 0)
        return -1;
    if (d4->num_recs >= 0)
        return d4->num_recs;
    // From the file itself: a shared table's count may have moved since a
    // cached block of its header was read.
    unsigned char bytes[4];
    if (file4read_with(&d4->file, D4HEADER_NUM_RECS, bytes, sizeof bytes, 1) != sizeof bytes ||
        vesk->error_code < 0)
        return -1;
    const int32_t count = static_cast<int32_t>(u4le32_get(bytes));
    if (count < 0) {
        e4(vesk, err4not_data, d4->file.name);
        return -1;
    }
    d4->num_recs = count;
    return count;
}

int32_t d4recno(DATA4 *d4)
{
    return d4 != nullptr ? d4->rec_num : -1;
}

char *d4record(DATA4 *d4)
{
    return d4 != nullptr ? d4->record : nullptr;
}

int16_t d4bof(DATA4 *d4)
{
    return d4 != nullptr ? d4->bof_flag : -1;
}

int16_t d4eof(DATA4 *d4)
{
    return d4 != nullptr ? d4->eof_flag : -1;
}

int16_t d4deleted(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    return d4->record[0] != D4RECORD_KEPT ? 1 : 0;
}

void d4delete(DATA4 *d4)
{
    if (d4 == nullptr)
        return;
    if (d4->record[0] != D4RECORD_DELETED) {
        d4->record[0] = D4RECORD_DELETED;
        d4->record_changed = 1;
    }
}

void d4recall(DATA4 *d4)
{
    if (d4 == nullptr)
        return;
    if (d4->record[0] != D4RECORD_KEPT) {
        d4->record[0] = D4RECORD_KEPT;
        d4->record_changed = 1;
    }
}

void d4blank(DATA4 *d4)
{
    if (d4 == nullptr)
        return;
    memset(d4->record, ' ', d4->record_width);
    d4->record_changed = 1;
}

int16_t d4free_blocks(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    return d4index_free_blocks(d4) < 0 ? -1 : 0;
}

// Another process may write the table while this one reads it: the count is
// read again, cached blocks of the table, its memo file and its indexes are
// dropped, and the indexes' headers and roots are read again.
int16_t d4refresh(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    if (vesk->error_code < 0)
        return -1;
    if (d4->count_dirty == 0)
        d4->num_recs = -1;
    if (file4refresh(&d4->file) != 0)
        return -1;
    if (d4->n_fields_memo > 0 && file4refresh(&d4->memo_file.file) != 0)
        return -1;
    if (d4index_refresh(d4) != 0)
        return -1;
    return d4reccount(d4) < 0 ? -1 : 0;
}

// The current record as the file holds it now (a pending change is kept).
int16_t d4refresh_record(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    if (d4->vesk->error_code < 0)
        return -1;
    if (d4->rec_num <= 0 || d4->record_changed || d4->eof_flag)
        return 0;
    if (file4refresh(&d4->file) != 0)
        return -1;
    return d4go(d4, d4->rec_num);
}

}  // extern "C"
