// Files joining and leaving the block cache, and their write buffering.
#include "file4int.h"
#include "o4opt.h"

namespace {

bool on_list(LIST4 *list, LINK4 *link)
{
    return l4seek(list, link) != 0;
}

// The platform length becomes the logical length while writes are buffered
// in the running cache.
void keep_logical_length(FILE4 *file)
{
    if (file->do_buffer && file->buffer_writes && file->len < 0) {
        const int32_t len = opt4platform_len(file);
        if (len >= 0)
            file->len = len;
    }
}

}  // namespace

extern "C" {

int16_t file4optimize(FILE4 *file, int16_t opt_flag, int16_t file_type)
{
    if (file == nullptr || file->vesk == nullptr)
        return -1;
    return file4optimize_with(file, opt_flag, file_type, file->vesk->optimize_write);
}

int16_t file4optimize_with(FILE4 *file, int16_t opt_flag, int16_t file_type, int16_t write_flag)
{
    if (file == nullptr || file->vesk == nullptr)
        return -1;
    VESK4 *vesk = file->vesk;
    OPT4 &o = vesk->opt;
    file4check_cache_fields(file);

    if (opt_flag != 0) {
        if (file_type < opt4dbf || file_type > opt4other)
            return e4(vesk, err4parameter, "File class for the block cache");
        if (file->do_buffer && file->type != opt4none)
            return 0;
        if (o.num_buffers != 0) {
            int32_t len = opt4platform_len(file);
            if (len < 0)
                len = 0;
            file->len = -1;
            file->hash_init = static_cast<int32_t>(o.hash_trail * o.block_size);
            o.hash_trail = (static_cast<uint32_t>(len) / o.block_size + o.hash_trail) % o.num_blocks;
            file->do_buffer = 1;
        } else {
            file->hash_init = -1;
        }
        if (file->type == opt4none && !on_list(&o.opt_files, &file->link))
            l4add(&o.opt_files, &file->link);
        file->type = static_cast<char>(file_type);
        return file4optimize_write(file, write_flag);
    }

    if (file->type == opt4none)
        return 0;
    // Everything the file has in the cache is written back whatever error is
    // in force; then nothing in the cache may name the file any more.
    e4code_save keep(vesk, e4restore::unless_set);
    int16_t rc = 0;
    if (file->do_buffer) {
        rc = file4optimize_write(file, 0);
        if (rc == 0 && file4low_flush(file, 1) != 0)
            rc = e4(vesk, err4opt_flush, nullptr);
        opt4file_discard(file);
    } else if (o.write_file == file) {
        opt4file_discard(file);
    }
    if (on_list(&o.opt_files, &file->link))
        l4remove(&o.opt_files, &file->link);
    file->type = opt4none;
    file->do_buffer = 0;
    file->buffer_writes = 0;
    file->write_buffer = 0;
    file->len = -1;
    return rc;
}

int16_t file4optimize_write(FILE4 *file, int16_t opt_flag)
{
    if (file == nullptr || file->vesk == nullptr)
        return -1;
    file4check_cache_fields(file);
    if (file->type == opt4none || opt_flag == file->write_buffer)
        return 0;
    // A file opened for reading has no writes to hold, and another process
    // may write it: its length is always the file's own.
    if (file->is_read_only)
        return 0;
    if (opt_flag == 1 || opt_flag == -1) {
        file->buffer_writes = 1;
        file->write_buffer = static_cast<char>(opt_flag);
        keep_logical_length(file);
        return 0;
    }
    if (opt_flag != 0)
        return 0;
    if (file->do_buffer) {
        // Everything buffered reaches the file first; when it cannot, the
        // file keeps buffering (and its logical length) so nothing is lost.
        const int16_t rc = file4flush(file);
        if (rc != 0)
            return rc;
    }
    file->buffer_writes = 0;
    file->write_buffer = 0;
    file->len = -1;
    return 0;
}

int16_t file4set_write_opt(FILE4 *file, int16_t opt_flag)
{
    if (file == nullptr || file->vesk == nullptr)
        return -1;
    file4check_cache_fields(file);
    if (file->write_buffer == 0)
        return 0;
    if (opt_flag == 1) {
        file->buffer_writes = 1;
        keep_logical_length(file);
        return 0;
    }
    if (opt_flag != 0 || !file->buffer_writes)
        return 0;
    if (file->do_buffer) {
        const int16_t rc = file4flush(file);
        if (rc != 0)
            return rc;
    }
    file->buffer_writes = 0;
    file->len = -1;
    return 0;
}

}  // extern "C"
