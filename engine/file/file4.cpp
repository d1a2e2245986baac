// File handles: opening and creating with the settings' access, sharing and
// safety rules, positioned reads and writes, lengths, flushing and closing.
// Reads and writes of a file that takes part in the block cache go through
// the cache (do_buffer); everything else goes to the platform layer.
#include <errno.h>
#include <string.h>

#include "f4platform.h"
#include "file4int.h"
#include "o4opt.h"

namespace {

// The highest position a transfer may reach: file offsets are 32-bit.
bool span_fits(int32_t pos, uint32_t len)
{
    return pos >= 0 && static_cast<int64_t>(pos) + len <= INT32_MAX;
}

char *keep_name(VESK4 *vesk, const char *name, int16_t do_alloc, bool report, bool *failed)
{
    *failed = false;
    if (!do_alloc)
        return const_cast<char *>(name);
    const size_t n = strlen(name) + 1;
    char *copy = static_cast<char *>(report ? u4alloc_er(vesk, static_cast<int32_t>(n))
                                            : u4alloc_free(vesk, static_cast<int32_t>(n)));
    if (copy == nullptr) {
        *failed = true;
        return nullptr;
    }
    memcpy(copy, name, n);
    return copy;
}

// Why the platform refused an open or create, as a further line of the
// message: fixed texts, independent of the user's language settings.
const char *refusal_reason(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return "No such file or directory";
    case EACCES:
    case EPERM:
        return "Permission denied";
    case EWOULDBLOCK:
        return "In use by another process";
    case EEXIST:
        return "The file exists already; the safety switch refuses to replace it";
    case ENAMETOOLONG:
        return "Name too long";
    case EISDIR:
        return "Is a directory";
    case EROFS:
        return "Read-only file system";
    case ENOSPC:
    case EDQUOT:
        return "No space left on the device";
    case EMFILE:
    case ENFILE:
        return "Too many open files";
    case ELOOP:
        return "Too many symbolic links";
    default:
        return "The system refused it";
    }
}

void start_closed(FILE4 *file, VESK4 *vesk)
{
    memset(file, 0, sizeof *file);
    file->vesk = vesk;
    file->hand = -1;
}

}  // namespace

#ifdef Q5_INVARIANTS
// What the cache fields of a FILE4 keep true between the file layer's calls
// (o4opt.h, o4join.cpp): the class names a list, only a file of a class
// reads through the cache or buffers writes, buffering is only on where it
// was asked for, and a logical length is kept only while writes are
// buffered.
void file4check_cache_fields(const FILE4 *file)
{
    if (file == nullptr || file->vesk == nullptr)
        return;
    Q5_ASSERT(file->type >= 0 && file->type <= 3);
    Q5_ASSERT(file->do_buffer == 0 || file->do_buffer == 1);
    Q5_ASSERT(file->buffer_writes == 0 || file->buffer_writes == 1);
    Q5_ASSERT(file->write_buffer >= -1 && file->write_buffer <= 1);
    Q5_ASSERT(!file->buffer_writes || file->write_buffer != 0);
    if (file->type == opt4none) {
        Q5_ASSERT(!file->do_buffer && !file->buffer_writes && !file->write_buffer);
    } else {
        // Joined the cache's list of files.
        Q5_ASSERT(file->link.n != nullptr && file->link.p != nullptr);
    }
    if (file->do_buffer) {
        Q5_ASSERT(file->vesk->opt.num_buffers != 0);
        Q5_ASSERT(file->len >= -1);
        Q5_ASSERT(file->len < 0 || file->buffer_writes);
    }
    // Only a temporary file lives in the cache alone.
    Q5_ASSERT(file->file_created || file->is_temp || file->hand < 0);
}
#endif

extern "C" {

FILE4OPEN_OPTIONS file4open_options(const VESK4 *vesk)
{
    FILE4OPEN_OPTIONS o{};
    o.read_only = vesk->read_only == 1;
    o.exclusive = vesk->exclusive != 0;
    o.report = vesk->open_error != 0;
    o.safety = vesk->safety != 0;
    return o;
}

FILE4OPEN_OPTIONS file4create_options(const VESK4 *vesk)
{
    FILE4OPEN_OPTIONS o = file4open_options(vesk);
    o.read_only = 0;
    o.report = vesk->create_error != 0;
    return o;
}

int16_t file4open(FILE4 *file, VESK4 *vesk, const char *name, int16_t do_alloc)
{
    const FILE4OPEN_OPTIONS options = vesk != nullptr ? file4open_options(vesk) : FILE4OPEN_OPTIONS{};
    return file4open_with(file, vesk, name, do_alloc, &options);
}

int16_t file4open_with(FILE4 *file, VESK4 *vesk, const char *name, int16_t do_alloc,
                       const FILE4OPEN_OPTIONS *options)
{
    if (file == nullptr || vesk == nullptr || name == nullptr || options == nullptr)
        return -1;
    if (vesk->error_code < 0)
        return -1;
    start_closed(file, vesk);
    vesk->error_code = 0;

    const bool read_only = options->read_only != 0;
    const bool exclusive = options->exclusive != 0;
    const int32_t hand = f4p_open(name, read_only, exclusive);
    if (hand < 0) {
        if (options->report)
            return e4describe(vesk, err4open, "File Name:", name, refusal_reason(errno));
        vesk->error_code = ret4no_open;
        return ret4no_open;
    }
    bool failed;
    char *own = keep_name(vesk, name, do_alloc, false, &failed);
    if (failed) {
        f4p_close(hand);
        return e4(vesk, err4memory, nullptr);
    }
    file->hand = hand;
    file->name = own;
    file->do_alloc_free = do_alloc ? 1 : 0;
    file->is_read_only = read_only ? 1 : 0;
    file->is_exclusive = exclusive ? 1 : 0;
    file->file_created = 1;
    return 0;
}

int16_t file4create(FILE4 *file, VESK4 *vesk, const char *name, int16_t do_alloc)
{
    const FILE4OPEN_OPTIONS options = vesk != nullptr ? file4create_options(vesk) : FILE4OPEN_OPTIONS{};
    return file4create_with(file, vesk, name, do_alloc, &options);
}

int16_t file4create_with(FILE4 *file, VESK4 *vesk, const char *name, int16_t do_alloc,
                         const FILE4OPEN_OPTIONS *options)
{
    if (file == nullptr || vesk == nullptr || name == nullptr || options == nullptr)
        return -1;
    start_closed(file, vesk);
    if (vesk->error_code < 0)
        return -1;
    vesk->error_code = 0;

    // Under the safety switch an existing file is refused atomically
    // (O_CREAT|O_EXCL); otherwise it is truncated once it is locked.
    const bool exclusive = options->exclusive != 0;
    const int32_t hand = f4p_create(name, exclusive, options->safety != 0);
    if (hand < 0) {
        if (options->report)
            return e4describe(vesk, err4create, "File Name:", name, refusal_reason(errno));
        vesk->error_code = ret4no_create;
        return ret4no_create;
    }
    bool failed;
    char *own = keep_name(vesk, name, do_alloc, true, &failed);
    if (failed) {
        f4p_close(hand);
        return err4memory;
    }
    file->hand = hand;
    file->name = own;
    file->do_alloc_free = do_alloc ? 1 : 0;
    file->is_exclusive = exclusive ? 1 : 0;
    file->file_created = 1;
    return 0;
}

// A never-opened FILE4 that was merely zero-filled has no settings object and
// is not open, although its handle field is 0 (which is standard input here).
int16_t file4open_test(FILE4 *file)
{
    if (file == nullptr || file->vesk == nullptr)
        return 0;
    return file->hand >= 0 || file4cache_only(file) ? 1 : 0;
}

int16_t file4close(FILE4 *file)
{
    if (file == nullptr)
        return -1;
    VESK4 *vesk = file->vesk;
    if (!file4open_test(file))
        return vesk != nullptr && vesk->error_code < 0 ? -1 : 0;
    file4check_cache_fields(file);

    // Leaving the cache writes the file's dirty blocks back; that must happen
    // even while an error is in force, so the code is set aside meanwhile.
    {
        e4code_save keep(vesk, e4restore::unless_set);
        if (!file->file_created)
            file4len_set(file, 0);
        file4optimize(file, 0, opt4none);
    }

    if (file->file_created) {
        if (f4p_close(file->hand) < 0)
            e4(vesk, err4close, file->name != nullptr ? file->name : "Unknown Name");
        if (file->is_temp && file->name != nullptr)
            f4p_remove(file->name);
    }
    if (file->do_alloc_free)
        u4free(file->name);
    memset(file, 0, sizeof *file);
    file->hand = -1;
    return vesk->error_code < 0 ? -1 : 0;
}

uint16_t file4read(FILE4 *file, int32_t pos, void *ptr, uint16_t ptr_len)
{
    if (file == nullptr || file->vesk == nullptr)
        return 0;
    return file4read_with(file, pos, ptr, ptr_len, file->vesk->opt.force_current == 1);
}

void file4prefetch(FILE4 *file, int32_t pos)
{
    if (file != nullptr && file->do_buffer)
        opt4file_prefetch(file, pos);
}

void file4prefetch_early(FILE4 *file, int32_t pos, int16_t stage)
{
    if (file != nullptr && file->do_buffer)
        opt4file_prefetch_early(file, pos, stage);
}

uint16_t file4read_with(FILE4 *file, int32_t pos, void *ptr, uint16_t ptr_len, int16_t refresh)
{
    if (file == nullptr || file->vesk == nullptr || (ptr == nullptr && ptr_len != 0))
        return 0;
    if (file->vesk->error_code < 0)
        return 0;
    file4check_cache_fields(file);
    if (file->do_buffer)
        return opt4file_read_with(file, pos, ptr, ptr_len, refresh ? 1 : 0);
    if (file4cache_only(file))
        return 0;
    if (pos < 0) {
        file4read_error(file);
        return 0;
    }
    uint32_t len = ptr_len;
    if (!span_fits(pos, len))  // nothing lies beyond the last 32-bit offset
        len = static_cast<uint32_t>(INT32_MAX - pos);
    const int32_t got = f4p_read(file->hand, pos, ptr, len);
    if (got < 0) {
        file4read_error(file);
        return 0;
    }
    return static_cast<uint16_t>(got);
}

int16_t file4read_all(FILE4 *file, int32_t pos, void *ptr, uint16_t ptr_len)
{
    if (file == nullptr || file->vesk == nullptr)
        return -1;
    VESK4 *vesk = file->vesk;
    if (vesk->error_code < 0)
        return -1;
    if (file4read(file, pos, ptr, ptr_len) == ptr_len && vesk->error_code >= 0)
        return 0;
    // A failed read has been reported already; a short one is reported here.
    if (vesk->error_code < 0)
        return vesk->error_code;
    return file4read_error(file);
}

int16_t file4read_error(FILE4 *file)
{
    if (file == nullptr || file->vesk == nullptr)
        return -1;
    e4describe(file->vesk, err4read, "File Name:", file->name, nullptr);
    return err4read;
}

int16_t file4write(FILE4 *file, int32_t pos, const void *ptr, uint16_t ptr_len)
{
    if (file == nullptr || file->vesk == nullptr || (ptr == nullptr && ptr_len != 0))
        return -1;
    VESK4 *vesk = file->vesk;
    if (vesk->error_code < 0)
        return -1;
    if (file->is_read_only)
        return e4(vesk, err4parameter, "Attempt to write to a read-only file");
    if (!file4open_test(file))
        return e4(vesk, err4write, file->name);
    file4check_cache_fields(file);

    if (file->do_buffer) {
        const char buffered = static_cast<char>(file4writes_held(file));
        if (opt4file_write(file, pos, ptr_len, ptr, buffered) != ptr_len) {
            // The disk is what the file holds: no cached byte may claim more.
            if (!buffered)
                opt4file_forget_clean(file);
            return vesk->error_code < 0 ? vesk->error_code : e4(vesk, err4write, file->name);
        }
        if (buffered)
            return 0;  // kept in the cache until it writes the blocks out
    }

    if (!file->file_created) {
        // The cache-held temporary file must become a disk file first.
        const int16_t rc = file4make_disk(file);
        if (rc != 0)
            return rc;
    }

    if (!span_fits(pos, ptr_len) || f4p_write(file->hand, pos, ptr, ptr_len) != ptr_len) {
        if (file->do_buffer)
            opt4file_forget_clean(file);
        return e4(vesk, err4write, file->name);
    }
    // A write not kept in the cache is on the disk when this returns (a
    // failed commit is a failed write), unless the settings leave commits
    // to the flushes.
    if (vesk->commit_mode != commit4write)
        return 0;
    const int16_t rc = file4flush(file);
    return rc < 0 ? rc : 0;
}

int32_t file4len(FILE4 *file)
{
    if (file == nullptr || file->vesk == nullptr)
        return -1;
    file4check_cache_fields(file);
    if (file->do_buffer && file->len >= 0)
        return file->len;
    if (file4cache_only(file))
        return 0;
    const int64_t len = f4p_length(file->hand);
    if (len < 0 || len > INT32_MAX) {
        e4(file->vesk, err4length, file->name);
        return -1;
    }
    return static_cast<int32_t>(len);
}

int16_t file4len_set(FILE4 *file, int32_t new_len)
{
    if (file == nullptr || file->vesk == nullptr)
        return -1;
    VESK4 *vesk = file->vesk;
    if (vesk->error_code < 0)
        return -1;
    if (file->is_read_only)
        return e4(vesk, err4parameter, "Attempt to change file length of a read-only file");
    if (new_len < 0) {
        e4describe(vesk, err4length_set, "File Name:", file->name, nullptr);
        return -1;
    }
    file4check_cache_fields(file);

    if (file->do_buffer) {
        // Whatever the logical length says, nothing past the new end may
        // survive in the cache (nor in its write collection); the block that
        // held the old end of a growing file grows with it. The logical
        // length is kept only while writes are buffered (written-through
        // extensions never update it).
        const int32_t old_len = file4len(file);
        if (vesk->error_code < 0)
            return -1;
        if (opt4file_len_change(file, old_len, new_len) < 0)
            return -1;
        file->len = file->buffer_writes ? new_len : -1;
        if (file->buffer_writes) {
            // Growing waits for the flush; shortening cuts the platform file
            // at once, so that no dropped byte shows through a later gap.
            if (file4cache_only(file))
                return 0;
            const int64_t platform_len = f4p_length(file->hand);
            if (platform_len > new_len && f4p_set_size(file->hand, new_len) < 0) {
                e4describe(vesk, err4length_set, "File Name:", file->name, nullptr);
                return -1;
            }
            return 0;
        }
    }
    if (file4cache_only(file))
        return 0;
    if (f4p_set_size(file->hand, new_len) < 0) {
        e4describe(vesk, err4length_set, "File Name:", file->name, nullptr);
        return -1;
    }
    return 0;
}

int16_t file4flush(FILE4 *file)
{
    return file4low_flush(file, 0);
}

int16_t file4flush_durable(FILE4 *file)
{
    return file4flush_with(file, 0, 1);
}

int16_t file4low_flush(FILE4 *file, int16_t do_free)
{
    return file4flush_with(file, do_free, 0);
}

int16_t file4flush_with(FILE4 *file, int16_t do_free, int16_t durable)
{
    if (file == nullptr || file->vesk == nullptr)
        return -1;
    VESK4 *vesk = file->vesk;
    file4check_cache_fields(file);
    if (file->do_buffer == 1) {
        file->do_buffer = 0;
        int16_t rc = opt4file_flush_list(file, opt4file_find_list(file), do_free);
        if (rc != -1 && vesk->opt.write_file == file) {
            const int16_t rc_write = opt4flush_write_buffer(&vesk->opt);
            if (rc == 0)
                rc = rc_write;
        }
        // The platform length follows the logical one, whatever error is in
        // force; a failure is reported and returned.
        if (rc == 0 && file->len >= 0 && file->file_created && f4p_length(file->hand) != file->len &&
            f4p_set_size(file->hand, file->len) < 0)
            rc = e4describe(vesk, err4length_set, "File Name:", file->name, nullptr);
        file->do_buffer = 1;
        if (rc != 0)
            return rc;
    }
    if (file4cache_only(file))
        return 0;
    if (file->hand < 0)
        return -1;
    if (file->is_read_only)
        return 0;  // nothing of ours to commit
    if (vesk->commit_mode == commit4never && !durable)
        return 0;
    if (f4p_commit(file->hand) < 0)
        return e4(vesk, err4write, file->name);
    return 0;
}

// Another process may have written the file: what this one holds of it in
// the cache is dropped (after writing back what it changed itself), so that
// the next read comes from the disk.
int16_t file4refresh(FILE4 *file)
{
    if (file == nullptr || file->vesk == nullptr)
        return -1;
    if (!file->do_buffer)
        return 0;
    const int16_t rc = file4low_flush(file, 0);
    if (rc != 0)
        return rc;
    opt4file_forget_clean(file);
    return 0;
}

// Single-user: locks succeed without touching the file.
int16_t file4lock(FILE4 *file, int32_t, int32_t)
{
    return file == nullptr ? -1 : 0;
}

int16_t file4unlock(FILE4 *file, int32_t, int32_t)
{
    return file == nullptr ? -1 : 0;
}

}  // extern "C"
