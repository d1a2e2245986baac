// Packing and zapping: removing deleted records, or a range of records, by
// rewriting the data file in place. A sequential reader runs ahead of a
// sequential writer over the same file (the write position never passes the
// read position), the file is cut after the new last record and its 0x1A,
// every tag is rebuilt and the header gets the new count and date. The block
// cache is stopped for the copy, which runs through two large buffers.
#include <string.h>

#include "d4dataint.h"
#include "i4index.h"

namespace {

// The copy's two buffers: as large as mem_size_buffer allows, shrinking by
// 2 KB while memory is short; none (unbuffered streams) when no size fits.
// Sizes are signed 32-bit so that the shrinking cannot wrap, and a buffer is
// used only when the streams can (at least 1 KB) and it holds a record.
struct copy_buffers {
    char *read = nullptr;
    char *write = nullptr;
    uint16_t len = 0;

    void take(VESK4 *vesk, uint16_t record_width)
    {
        for (int32_t size = vesk->mem_size_buffer; size >= 1024 && size > int32_t(record_width); size -= 2048) {
            read = static_cast<char *>(u4alloc(size));
            write = static_cast<char *>(u4alloc(size));
            if (read != nullptr && write != nullptr) {
                len = uint16_t(size);
                return;
            }
            release();
        }
    }
    void release()
    {
        u4free(read);
        u4free(write);
        read = write = nullptr;
        len = 0;
    }
};

// Stops the block cache for the copy; restarts it when this stopped it.
struct cache_pause {
    VESK4 *vesk;
    bool was_running;
    explicit cache_pause(VESK4 *v) : vesk(v), was_running(v->has_opt && v->opt.num_buffers != 0)
    {
        if (was_running)
            d4opt_suspend(vesk);
    }
    ~cache_pause()
    {
        if (was_running)
            d4opt_start(vesk);
    }
};

// Copies records [from, count] down to start at record `to` (to <= from),
// keeping those that `keep` accepts; returns the number written, or -1.
template <class Keep> int32_t copy_records(DATA4 *d4, int32_t to, int32_t from, int32_t count, Keep keep)
{
    VESK4 *vesk = d4->vesk;
    copy_buffers buffers;
    buffers.take(vesk, d4->record_width);
    FILE4SEQ_READ reader;
    FILE4SEQ_WRITE writer;
    const int64_t width = d4->record_width;
    const int32_t read_pos = int32_t(d4->header_len + (from - 1) * width);
    const int32_t write_pos = int32_t(d4->header_len + (to - 1) * width);
    int32_t kept = 0;
    int16_t rc = file4seq_read_init(&reader, &d4->file, read_pos, buffers.read, buffers.len);
    if (rc == 0)
        rc = file4seq_write_init(&writer, &d4->file, write_pos, buffers.write, buffers.len);
    for (int32_t rec = from; rc == 0 && rec <= count; ++rec) {
        rc = file4seq_read_all(&reader, d4->record, d4->record_width);
        if (rc == 0 && keep(d4)) {
            rc = file4seq_write(&writer, d4->record, d4->record_width);
            ++kept;
        }
    }
    if (rc == 0) {
        const char eof_mark = D4FILE_END;
        rc = file4seq_write(&writer, &eof_mark, 1);
    }
    if (rc == 0)
        rc = file4seq_write_flush(&writer);
    buffers.release();
    return rc == 0 ? kept : -1;
}

// The table after a copy that left `count` records: unpositioned, blank
// buffer, the file cut just after the 0x1A that follows the last record.
int16_t finish_copy(DATA4 *d4, int32_t count)
{
    d4->num_recs = count;
    d4->count_dirty = 1;
    d4->rec_num = -1;
    d4->rec_num_old = -1;
    d4->record_changed = 0;
    memset(d4->record, ' ', d4->record_width);
    memset(d4->record_old, ' ', d4->record_width);
    const int64_t end = int64_t(d4->header_len) + int64_t(count) * d4->record_width + 1;
    return file4len_set(&d4->file, int32_t(end));
}

int16_t pending_written(DATA4 *d4)
{
    const int16_t rc = d4update(d4);
    if (rc != 0)
        return rc;
    if (d4->file.is_read_only)
        return e4(d4->vesk, err4parameter, "Attempt to pack or zap a read-only table");
    d4->file_changed = 1;
    return 0;
}

// The whole operation: the copy, the rebuild of every tag and the header.
template <class Data> int16_t rewrite_table(DATA4 *d4, Data data_part)
{
    if (d4 == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    if (vesk->error_code < 0)
        return -1;
    cache_pause pause(vesk);
    int16_t rc = data_part(d4);
    if (rc != 0)
        return rc;
    const bool empty = d4->num_recs == 0;
    rc = d4reindex(d4);
    // The rebuild walks the records: leave the table unpositioned again.
    d4->rec_num = -1;
    d4->rec_num_old = -1;
    memset(d4->record, ' ', d4->record_width);
    d4->bof_flag = d4->eof_flag = empty ? 1 : 0;
    // The header is written even after a failed rebuild, with the error kept.
    const int16_t saved = e4set(vesk, 0);
    const int16_t header = d4update_header(d4, 1, 1);
    if (vesk->error_code == 0)
        vesk->error_code = saved;
    if (header == 0)
        d4->count_dirty = 0;
    return rc != 0 ? rc : header;
}

}  // namespace

extern "C" {

int16_t d4pack_data(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    if (d4->vesk->error_code < 0)
        return -1;
    int16_t rc = pending_written(d4);
    if (rc != 0)
        return rc;
    const int32_t count = d4reccount(d4);
    if (count < 0)
        return -1;
    cache_pause pause(d4->vesk);
    const int32_t kept = copy_records(d4, 1, 1, count, [](DATA4 *t) { return d4deleted(t) == 0; });
    if (kept < 0)
        return -1;
    return finish_copy(d4, kept);
}

int16_t d4zap_data(DATA4 *d4, int32_t start_rec, int32_t end_rec)
{
    if (d4 == nullptr)
        return -1;
    if (d4->vesk->error_code < 0)
        return -1;
    int16_t rc = pending_written(d4);
    if (rc != 0)
        return rc;
    if (start_rec < 1)
        start_rec = 1;
    const int32_t count = d4reccount(d4);
    if (count < 0)
        return -1;
    if (start_rec > count || end_rec < start_rec)
        return 0;
    if (end_rec > count)
        end_rec = count;
    cache_pause pause(d4->vesk);
    const int32_t moved = copy_records(d4, start_rec, end_rec + 1, count, [](DATA4 *) { return true; });
    if (moved < 0)
        return -1;
    return finish_copy(d4, start_rec - 1 + moved);
}

int16_t d4pack(DATA4 *d4)
{
    return rewrite_table(d4, [](DATA4 *t) { return d4pack_data(t); });
}

int16_t d4zap(DATA4 *d4, int32_t r1, int32_t r2)
{
    return rewrite_table(d4, [r1, r2](DATA4 *t) { return d4zap_data(t, r1, r2); });
}

}  // extern "C"
