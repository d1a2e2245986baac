// Temporary files (TEMPnnnn.TMP in the current directory, or held only in the
// block cache) and the replacement of one file by another.
#include <errno.h>
#include <string.h>
#include <time.h>

#include "f4platform.h"
#include "file4int.h"
#include "o4opt.h"

namespace {

constexpr int temp_attempts = 100;
constexpr uint32_t temp_numbers = 10000;

// Joins the cache as an "other" file with write buffering forced on, so that
// its writes stay in the cache.
int16_t join_as_temp(FILE4 *file)
{
    return file4optimize_with(file, 1, opt4other, 1);
}

void restore_cache_fields(FILE4 *file, const FILE4 &saved)
{
    file->link = saved.link;
    file->hash_init = saved.hash_init;
    file->len = saved.len;
    file->type = saved.type;
    file->buffer_writes = saved.buffer_writes;
    file->do_buffer = saved.do_buffer;
    file->write_buffer = saved.write_buffer;
}

// "TEMP" + four digits + ".TMP" and the terminator: 13 bytes.
void temp_name(char *buf, uint32_t number)
{
    memcpy(buf, "TEMP", 4);
    c4ltoa45(static_cast<int32_t>(number), buf + 4, -4);
    memcpy(buf + 8, ".TMP", 5);
}

// What a file was before file4replace closed it.
struct file_state {
    VESK4 *vesk;
    char *name;
    char is_temp;
    char do_alloc_free;
    char is_exclusive;
    char type;
};

file_state take_state(FILE4 *file)
{
    file_state s{file->vesk, file->name, file->is_temp, file->do_alloc_free, file->is_exclusive, file->type};
    // Closing must neither remove the file nor free its name.
    file->is_temp = 0;
    file->do_alloc_free = 0;
    return s;
}

// Opens the file again as it was, whatever error is in force (the code is
// kept unless the reopening itself fails). On failure the name copy is freed.
int16_t reopen(FILE4 *file, const file_state &s)
{
    VESK4 *vesk = s.vesk;
    e4code_save keep(vesk, e4restore::unless_set);
    FILE4OPEN_OPTIONS options = file4open_options(vesk);
    options.exclusive = s.is_exclusive;
    options.read_only = 0;
    options.report = 1;
    const int16_t rc = file4open_with(file, vesk, s.name, 0, &options);
    if (rc == 0) {
        file->is_temp = s.is_temp;
        file->do_alloc_free = s.do_alloc_free;
        if (s.type != opt4none)
            file4optimize(file, 1, s.type);
    } else if (s.do_alloc_free) {
        u4free(s.name);
    }
    return rc;
}

}  // namespace

extern "C" {

int16_t file4create_temp_name(FILE4 *file, VESK4 *vesk, char *name, size_t dir_len, int16_t do_alloc)
{
    // Always an exclusive creation of a new file: an existing name, or a
    // symlink planted under it, is taken and skipped, never truncated.
    FILE4OPEN_OPTIONS options = file4create_options(vesk);
    options.report = 0;
    options.exclusive = 1;
    options.safety = 1;
    uint32_t number = static_cast<uint32_t>(time(nullptr) % temp_numbers);
    int16_t rc = ret4no_create;
    for (int i = 0; i < temp_attempts && rc == ret4no_create; ++i) {
        temp_name(name + dir_len, number);
        number = (number + 1) % temp_numbers;
        errno = 0;
        rc = file4create_with(file, vesk, name, do_alloc, &options);
        // Only a taken name is worth trying the next one for.
        if (rc == ret4no_create && errno != EEXIST && errno != EWOULDBLOCK)
            break;
    }
    return rc;
}

int16_t file4temp(FILE4 *file, VESK4 *vesk, char *buf, int16_t auto_remove)
{
    if (vesk == nullptr)
        return -1;
    return file4temp_with(file, vesk, buf, auto_remove, vesk->opt.force_current);
}

int16_t file4temp_with(FILE4 *file, VESK4 *vesk, char *buf, int16_t auto_remove, int16_t on_disk)
{
    if (file == nullptr || vesk == nullptr)
        return -1;
    if (vesk->error_code < 0)
        return -1;
    const bool cached = auto_remove && vesk->opt.num_buffers != 0;

    if (cached && !on_disk) {
        // Held only in the cache until one of its blocks must reach the disk.
        // It has no descriptor (-1): nothing may reach the platform for it.
        memset(file, 0, sizeof *file);
        file->vesk = vesk;
        file->hand = -1;
        file->is_temp = 1;
        file->is_exclusive = 1;
        file->file_created = 0;
        file->name = buf;
        return join_as_temp(file) < 0 ? -1 : 0;
    }

    // A file on the cache's lists keeps its place there (its link and cache
    // fields) whatever happens below: file4create zeroes the FILE4.
    const bool in_cache = file->type != opt4none;
    FILE4 saved{};
    if (in_cache)
        saved = *file;

    char own[13];
    char *name = buf != nullptr ? buf : own;
    const int16_t do_alloc = buf != nullptr ? 0 : 1;

    int16_t rc = file4create_temp_name(file, vesk, name, 0, do_alloc);

    if (rc != 0) {
        if (in_cache)
            *file = saved;
        if (rc < 0)
            return -1;
        return e4(vesk, err4create, "Temporary Working File");
    }
    if (auto_remove)
        file->is_temp = 1;
    if (in_cache)
        restore_cache_fields(file, saved);
    else if (cached)
        join_as_temp(file);
    return 0;
}

int16_t file4make_disk(FILE4 *file)
{
    if (file == nullptr || file->vesk == nullptr)
        return -1;
    if (file->file_created)
        return 0;
    VESK4 *vesk = file->vesk;
    if (!file->is_temp)
        return e4(vesk, err4write, file->name);
    // The write-back this serves runs whatever error is in force.
    e4code_save keep(vesk, e4restore::unless_set);
    int16_t rc = file4temp_with(file, vesk, file->name, 1, 1);
    if (rc == 0 && !file->file_created)
        rc = e4(vesk, err4create, "Temporary Working File");
    return rc == 0 ? 0 : (rc < 0 ? rc : static_cast<int16_t>(-1));
}

int16_t file4replace(FILE4 *keep, FILE4 *from)
{
    if (keep == nullptr || from == nullptr || keep->vesk == nullptr || from->vesk == nullptr)
        return -1;
    VESK4 *vesk = keep->vesk;
    if (vesk->error_code < 0 || from->vesk->error_code < 0)
        return -1;
    if (keep->is_read_only || from->is_read_only)
        return e4(vesk, err4parameter, "Attempt to replace to a read-only file");
    if (!file4open_test(keep) || !file4open_test(from) || keep == from)
        return e4(vesk, err4parameter, "Attempt to replace with a closed file");

    // Both become disk files with all they hold written and committed, and
    // their cached blocks released: no block of one may end up in the other.
    FILE4 *const both[2] = {from, keep};
    for (FILE4 *f : both)
        if (file4cache_only(f) && file4make_disk(f) != 0)
            return -1;
    int16_t rc = file4flush_with(keep, 1, 1);
    if (rc == 0)
        rc = file4flush_with(from, 1, 1);
    if (rc != 0)
        return rc < 0 ? rc : -1;

    const file_state keep_was = take_state(keep);
    const file_state from_was = take_state(from);
    bool closed = file4close(from) == 0;
    if (file4close(keep) != 0)
        closed = false;

    // The original stays in place until the new file takes its name in one
    // step (or, across file systems, until a complete copy does).
    if (!closed || f4p_move(from_was.name, keep_was.name) < 0) {
        if (closed)
            e4describe(vesk, err4rename, "File Name:", from_was.name, keep_was.name);
        reopen(keep, keep_was);
        reopen(from, from_was);
        return closed ? err4rename : -1;
    }
    if (from_was.do_alloc_free)
        u4free(from_was.name);
    return reopen(keep, keep_was) == 0 ? 0 : -1;
}

}  // extern "C"
