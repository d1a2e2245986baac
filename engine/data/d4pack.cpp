// Packing and zapping: removing deleted records, or a range of records, by
// writing the records kept into a new file beside the table, committing it
// and renaming it over the table, then rebuilding every tag; the header gets
// the new count and date. The block cache is stopped for the copy, which runs
// through two large buffers. A failure or a stopped process at any point
// leaves the old table or the new one whole (see rewrite_data).
#include <string.h>

#include "d4dataint.h"
#include "file4int.h"
#include "i4index.h"
#include "u4le.h"
#include "u4path.h"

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

// A new data file beside the table, "TEMPnnnn.TMP" in the table's folder (a
// rename within one folder is one step), created as every temporary file is.
int16_t create_beside(FILE4 *out, DATA4 *d4, char *name, size_t name_len)
{
    VESK4 *vesk = d4->vesk;
    const char *table = d4->file.name;
    // The folder part (with its separator), and room for the name after it.
    const int16_t dir = u4name_path(name, static_cast<int16_t>(name_len - 13), table);
    if (dir < 0)
        return e4describe(vesk, err4create, "File name too long", table, nullptr);
    const size_t dir_len = static_cast<size_t>(dir);

    const int16_t rc = file4create_temp_name(out, vesk, name, dir_len, 1);
    if (rc == 0)
        return 0;
    return rc < 0 ? -1 : e4describe(vesk, err4create, "Temporary Working File", name, nullptr);
}

// Writes the new file: the table's header with the new count, the records
// that `keep` accepts (record number, record buffer) in order, and 0x1A;
// then commits it. The number of records kept, or -1.
template <class Keep> int32_t write_copy(DATA4 *d4, FILE4 *out, Keep keep)
{
    VESK4 *vesk = d4->vesk;
    const int32_t count = d4->num_recs;
    copy_buffers buffers;
    buffers.take(vesk, d4->record_width);
    FILE4SEQ_READ reader;
    FILE4SEQ_WRITE writer;
    int32_t kept = 0;
    int16_t rc = file4seq_read_init(&reader, &d4->file, 0, buffers.read, buffers.len);
    if (rc == 0)
        rc = file4seq_write_init(&writer, out, 0, buffers.write, buffers.len);
    // The header and field descriptors as they are; the count and date
    // follow below, once the count is known.
    for (uint32_t done = 0; rc == 0 && done < d4->header_len;) {
        char chunk[512];
        const uint16_t n = uint16_t(d4->header_len - done < sizeof chunk ? d4->header_len - done : sizeof chunk);
        rc = file4seq_read_all(&reader, chunk, n);
        if (rc == 0)
            rc = file4seq_write(&writer, chunk, n);
        done += n;
    }
    for (int32_t rec = 1; rc == 0 && rec <= count; ++rec) {
        rc = file4seq_read_all(&reader, d4->record, d4->record_width);
        if (rc == 0 && keep(rec, d4)) {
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
    if (rc == 0) {
        char today[3];
        u4yymmdd(today);
        unsigned char head[7];
        memcpy(head, today, 3);
        u4le32_put(head + 3, static_cast<uint32_t>(kept));
        rc = file4write(out, 1, head, sizeof head);
    }
    if (rc == 0)
        rc = file4flush_durable(out);  // it is about to replace the table
    return rc == 0 ? kept : -1;
}

// Rewrites the table without the records `keep` refuses. The table file is
// replaced in one step by a complete copy, so a process stopped at any
// moment leaves either the old table or the new one, never a mixture; every
// index is marked as changing before the replacement, so an index that does
// not yet match the new table is rebuilt when it is next opened.
template <class Keep> int16_t rewrite_data(DATA4 *d4, Keep keep)
{
    VESK4 *vesk = d4->vesk;
    if (d4reccount(d4) < 0)
        return -1;
    FILE4 out;
    char name[U4PATH_MAX];
    if (create_beside(&out, d4, name, sizeof name) != 0)
        return -1;
    const int32_t kept = write_copy(d4, &out, keep);
    int16_t rc = kept < 0 ? int16_t(-1) : d4index_mark(d4);
    if (rc == 0)
        rc = file4replace(&d4->file, &out);
    if (rc != 0) {
        // The table stays as it was; the copy goes.
        e4code_save keep(vesk, e4restore::always);
        if (file4open_test(&out)) {
            out.is_temp = 1;  // removed as it closes
            file4close(&out);
        }
        return rc < 0 ? rc : -1;
    }
    d4->num_recs = kept;
    d4->count_dirty = 0;
    d4->rec_num = -1;
    d4->rec_num_old = -1;
    d4->record_changed = 0;
    memset(d4->record, ' ', d4->record_width);
    memset(d4->record_old, ' ', d4->record_width);
    return 0;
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
    int16_t header;
    {
        e4code_save keep(vesk, e4restore::unless_set);
        header = d4update_header(d4, 1, 1);
    }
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
    return rewrite_data(d4, [](int32_t, DATA4 *t) { return d4deleted(t) == 0; });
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
    return rewrite_data(d4, [start_rec, end_rec](int32_t rec, DATA4 *) { return rec < start_rec || rec > end_rec; });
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
