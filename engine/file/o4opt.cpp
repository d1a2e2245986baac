// Reading and writing through the block cache, read-ahead, shortening and
// growing cached files, streams that wrote around the cache, and writing a
// file's dirty blocks back.
#include <string.h>

#include "o4opt.h"

namespace {

OPT4 &opt_of(const FILE4 *file)
{
    return file->vesk->opt;
}

bool usable(const FILE4 *file)
{
    return file != nullptr && file->vesk != nullptr && file->type != opt4none && file->vesk->opt.num_buffers != 0;
}

OPT4BLOCK *lookup(FILE4 *file, int32_t pos)
{
    return opt4file_return_block(file, pos, opt4file_hash(file, static_cast<uint32_t>(pos)));
}

uint16_t min_len(int64_t a, uint32_t b)
{
    return static_cast<uint16_t>(a < 0 ? 0 : (a < b ? a : b));
}

// The file's length as the cache sees it: the logical one when known.
int32_t length_of(FILE4 *file)
{
    return file->len >= 0 ? file->len : opt4platform_len(file);
}

// The file grew from `old_len` to `new_len`: the block that held the old end
// now reaches the new one (its bytes past the old end are zeros, as a gap).
void grow_last_block(FILE4 *file, int32_t old_len, int64_t new_len)
{
    const uint32_t bs = opt_of(file).block_size;
    if (old_len <= 0 || new_len <= old_len || static_cast<uint32_t>(old_len) % bs == 0)
        return;
    const int32_t pos = old_len - static_cast<int32_t>(static_cast<uint32_t>(old_len) % bs);
    if (OPT4BLOCK *b = lookup(file, pos)) {
        const uint16_t len = min_len(new_len - pos, bs);
        if (len > b->len)
            b->len = len;
    }
}

// Copies the bytes of [pos, pos + len) that the collection holds for the
// file from `data`, so that the collection never writes older bytes over
// newer ones.
void patch_collection(FILE4 *file, int32_t pos, uint32_t len, const char *data)
{
    OPT4 &o = opt_of(file);
    if (o.write_block_count == 0 || o.write_file != file)
        return;
    const int64_t from = pos > static_cast<int64_t>(o.write_start_pos) ? pos : o.write_start_pos;
    const int64_t end = static_cast<int64_t>(pos) + len;
    const int64_t to = end < static_cast<int64_t>(o.write_cur_pos) ? end : o.write_cur_pos;
    if (from < to)
        memcpy(o.write_buffer + (from - o.write_start_pos), data + (from - pos), static_cast<size_t>(to - from));
}

// Frees a block that holds nothing (or whose contents are void).
void drop(OPT4BLOCK *b)
{
    b->changed = 0;
    opt4block_remove(b, 0);
}

bool read_ahead_applies(const OPT4 &o, const FILE4 *file)
{
    return (o.is_skip == 1 && file->type == opt4dbf) ||
           ((o.is_skip == 2 || o.is_skip == 3) && file->type == opt4index);
}

// Writes back the run of consecutive changed blocks of the file that
// contains `b`, from its first block on, through the collection.
int16_t flush_run(FILE4 *file, OPT4BLOCK *b)
{
    const uint32_t bs = opt_of(file).block_size;
    int32_t pos = b->pos;
    while (pos >= static_cast<int32_t>(bs)) {
        OPT4BLOCK *prev = lookup(file, pos - static_cast<int32_t>(bs));
        if (prev == nullptr || !prev->changed || prev->len != bs)
            break;
        pos -= static_cast<int32_t>(bs);
    }
    for (;;) {
        OPT4BLOCK *c = lookup(file, pos);
        if (c == nullptr || !c->changed)
            return 0;
        const int16_t rc = opt4block_flush(c, 1);
        if (rc < 0)
            return rc;
        if (c->len < bs || static_cast<int64_t>(pos) + bs > INT32_MAX)
            return 0;
        pos += static_cast<int32_t>(bs);
    }
}

}  // namespace

extern "C" {

uint16_t opt4file_read(FILE4 *file, int32_t pos, void *data, uint16_t len)
{
    if (file == nullptr || file->vesk == nullptr)
        return 0;
    return opt4file_read_with(file, pos, data, len, file->vesk->opt.force_current == 1);
}

uint16_t opt4file_read_with(FILE4 *file, int32_t pos, void *data, uint16_t len, char refresh)
{
    if (file == nullptr || file->vesk == nullptr || (data == nullptr && len != 0))
        return 0;
    if (!usable(file)) {
        const int32_t got = opt4platform_read(file, pos, data, len);
        return static_cast<uint16_t>(got < 0 ? 0 : got);
    }
    if (pos < 0) {
        file4read_error(file);
        return 0;
    }
    OPT4 &o = opt_of(file);
    const uint32_t bs = o.block_size;
    uint32_t off = static_cast<uint32_t>(pos) % bs;
    if (static_cast<uint64_t>(len) + off > static_cast<uint64_t>(o.num_blocks) * bs)
        return 0;
    opt4busy_scope busy;

    int64_t end = static_cast<int64_t>(pos) + len;
    if (file->len >= 0 && end > file->len)
        end = file->len;  // nothing lies past the logical end
    if (end > INT32_MAX)
        end = INT32_MAX;
    int64_t remaining = end - pos;
    int32_t block_pos = pos - static_cast<int32_t>(off);
    char *out = static_cast<char *>(data);
    uint32_t done = 0;
    // A file others may write (shared, and not written by us through the
    // cache) can hold newer bytes than a cached block: a refresh reads them.
    const bool fresh_shared = !file->is_exclusive && !file4writes_held(file);

    while (remaining > 0) {
        OPT4BLOCK *b = lookup(file, block_pos);
        if (b != nullptr && refresh && !b->changed && fresh_shared) {
            // Another process may have changed the file: read it again.
            const int32_t n = opt4file_read_file(file, b);
            if (n <= 0) {
                drop(b);
                return n < 0 ? 0 : static_cast<uint16_t>(done);
            }
        }
        if (b == nullptr && read_ahead_applies(o, file)) {
            if (opt4file_read_sp_buffer(file, block_pos) < 0)
                return 0;
            b = lookup(file, block_pos);
        }
        if (b == nullptr) {
            b = opt4file_get_block(file);
            if (b == nullptr)
                return 0;  // reported
            opt4block_add(b, file, block_pos);
            const int32_t n = opt4file_read_file(file, b);
            if (n <= 0) {
                drop(b);  // at or past the end: nothing to keep
                return n < 0 ? 0 : static_cast<uint16_t>(done);
            }
        }
        opt4file_lru_top(file, &b->lru_link, 0);
        if (b->len <= off)
            break;
        const uint32_t avail = b->len - off;
        const uint32_t take = remaining < avail ? static_cast<uint32_t>(remaining) : avail;
        const char *from = static_cast<char *>(b->data) + off;
        // A block-sized copy from memory is bound by latency, a line at a
        // time: asking for every line first lets their fetches overlap.
        if (take >= 256)
            for (uint32_t line = 0; line < take; line += 64)
                __builtin_prefetch(from + line);
        memcpy(out + done, from, take);
        done += take;
        remaining -= take;
        if (b->len < bs || static_cast<int64_t>(block_pos) + bs > INT32_MAX)
            break;  // the end of the file
        block_pos += static_cast<int32_t>(bs);
        off = 0;
    }
    return static_cast<uint16_t>(done);
}

void opt4file_prefetch(FILE4 *file, int32_t pos)
{
    if (!usable(file) || pos < 0)
        return;
    const uint32_t bs = opt_of(file).block_size;
    const uint32_t off = static_cast<uint32_t>(pos) % bs;
    if (OPT4BLOCK *b = lookup(file, pos - static_cast<int32_t>(off)))
        if (off < b->len)
            __builtin_prefetch(static_cast<char *>(b->data) + off);
}

void opt4file_prefetch_early(FILE4 *file, int32_t pos, int16_t stage)
{
    if (!usable(file) || pos < 0)
        return;
    OPT4 &o = opt_of(file);
    const uint32_t off = static_cast<uint32_t>(pos) % o.block_size;
    const int32_t h = opt4file_hash(file, static_cast<uint32_t>(pos) - off);
    if (h < 0 || static_cast<uint32_t>(h) >= o.num_lists)
        return;
    if (stage == 0)
        __builtin_prefetch(&o.chains[h]);
    else if (const OPT4BLOCK *b = o.chains[h])
        __builtin_prefetch(b);
}

int16_t opt4file_read_sp_buffer(FILE4 *file, int32_t pos)
{
    if (!usable(file) || pos < 0)
        return -1;
    OPT4 &o = opt_of(file);
    const uint32_t bs = o.block_size;
    const uint32_t window = o.max_blocks * bs;
    opt4busy_scope busy;

    // Reading backwards (the next block is cached): the window ends here.
    int32_t start = pos;
    if (static_cast<int64_t>(pos) + bs <= INT32_MAX && lookup(file, pos + static_cast<int32_t>(bs)) != nullptr) {
        const int64_t s = static_cast<int64_t>(pos) - (window - bs);
        start = s < 0 ? 0 : static_cast<int32_t>(s);
    }
    // Collected bytes of the window go to the disk before it is read.
    if (o.write_block_count != 0 && o.write_file == file &&
        static_cast<int64_t>(start) < static_cast<int64_t>(o.write_cur_pos) &&
        static_cast<int64_t>(start) + window > static_cast<int64_t>(o.write_start_pos) &&
        opt4flush_write_buffer(&o) < 0)
        return -1;
    int32_t got = opt4platform_read(file, start, o.read_buffer, window);
    if (got < 0)
        return -1;
    if (file->len >= 0) {
        const int64_t logical = static_cast<int64_t>(file->len) - start;
        const int32_t n = static_cast<int32_t>(logical <= 0 ? 0 : (logical < window ? logical : window));
        if (n > got)
            memset(o.read_buffer + got, 0, static_cast<size_t>(n - got));
        got = n;
    }
    if (got <= 0)
        return 0;
    const uint32_t n_blocks = (static_cast<uint32_t>(got) + bs - 1) / bs;

    // Which blocks were cached before any block changed hands: those keep
    // their contents (a changed one may even be evicted into the collection
    // below, and the window's bytes of it are older).
    uint64_t cached[(65536 / 64) + 1] = {};
    for (uint32_t i = 0; i < n_blocks; ++i)
        if (lookup(file, start + static_cast<int32_t>(i * bs)) != nullptr)
            cached[i / 64] |= uint64_t{1} << (i % 64);

    for (uint32_t i = n_blocks; i-- > 0;) {
        const int32_t p = start + static_cast<int32_t>(i * bs);
        OPT4BLOCK *b = lookup(file, p);
        if (b != nullptr) {
            opt4file_lru_top(file, &b->lru_link, 0);
            continue;
        }
        if (cached[i / 64] & (uint64_t{1} << (i % 64)))
            continue;
        b = opt4file_get_block(file);
        if (b == nullptr)
            return -1;
        const uint16_t len = min_len(static_cast<int64_t>(got) - static_cast<int64_t>(i) * bs, bs);
        memcpy(b->data, o.read_buffer + i * bs, len);
        b->len = len;
        opt4block_add(b, file, p);
    }
    return 0;
}

int32_t opt4file_write(FILE4 *file, int32_t pos, uint16_t len, const void *data, char changed)
{
    if (!usable(file) || (data == nullptr && len != 0))
        return -1;
    if (pos < 0 || static_cast<int64_t>(pos) + len > INT32_MAX)
        return -1;
    OPT4 &o = opt_of(file);
    const uint32_t bs = o.block_size;
    uint32_t off = static_cast<uint32_t>(pos) % bs;
    // A buffered write larger than the cache is refused. A written-through
    // one is on the disk already: the cached blocks it touches take its bytes.
    bool patch_only = static_cast<uint64_t>(len) + off > static_cast<uint64_t>(o.num_blocks) * bs;
    if (patch_only && changed)
        return -1;
    if (len == 0)
        return 0;
    opt4busy_scope busy;

    const int32_t file_len = length_of(file);
    if (file_len < 0)
        return -1;
    const char *src = static_cast<const char *>(data);
    patch_collection(file, pos, len, src);

    int32_t block_pos = pos - static_cast<int32_t>(off);
    uint32_t left = len;
    int64_t hi = file_len;  // the end of the bytes now held
    bool failed = false;
    while (left != 0) {
        const uint32_t take = left < bs - off ? left : bs - off;
        OPT4BLOCK *b = lookup(file, block_pos);
        if (b == nullptr && !patch_only) {
            b = opt4file_get_block(file);
            if (b == nullptr) {
                // What follows is still applied to the blocks that are cached.
                patch_only = true;
                failed = true;
            } else {
                opt4block_add(b, file, block_pos);
                const bool whole = off == 0 && take == bs;
                if (!whole && block_pos < file_len && opt4file_read_file(file, b) < 0) {
                    drop(b);
                    b = nullptr;
                    patch_only = true;
                    failed = true;
                }
            }
        }
        if (b != nullptr) {
            opt4file_lru_top(file, &b->lru_link, 0);
            if (changed)
                b->changed = 1;
            memcpy(static_cast<char *>(b->data) + off, src, take);
            if (off + take > b->len)
                b->len = static_cast<uint16_t>(off + take);
            const int64_t end = static_cast<int64_t>(block_pos) + b->len;
            if (end > hi)
                hi = end;
        }
        src += take;
        left -= take;
        block_pos += static_cast<int32_t>(bs);
        off = 0;
    }
    // Blocks of the range that changed hands meanwhile took their older
    // bytes into the collection.
    patch_collection(file, pos, len, static_cast<const char *>(data));
    // A written-through write reaches the disk whatever the cache holds of it.
    const int64_t end = static_cast<int64_t>(pos) + len;
    if (!changed && end > hi)
        hi = end;
    if (hi > file_len) {
        grow_last_block(file, file_len, hi);
        if (file->buffer_writes)
            file->len = static_cast<int32_t>(hi);
    }
    return failed ? -1 : len;
}

int16_t opt4file_release(FILE4 *file, int32_t low_pos, int32_t hi_pos)
{
    if (!usable(file) || low_pos < 0 || hi_pos <= low_pos)
        return 0;
    const uint32_t bs = opt_of(file).block_size;
    opt4busy_scope busy;
    // The first block that starts at or after low_pos.
    int64_t pos = (static_cast<int64_t>(low_pos) + bs - 1) / bs * bs;
    for (; pos + bs <= static_cast<int64_t>(hi_pos); pos += bs) {
        OPT4BLOCK *b = lookup(file, static_cast<int32_t>(pos));
        if (b == nullptr || b->len != bs)
            continue;
        const int16_t rc = opt4block_remove(b, 1);
        if (rc < 0)
            return rc;
    }
    return 0;
}

int16_t opt4file_delete(FILE4 *file, int32_t low_pos, int32_t hi_pos)
{
    if (file == nullptr || file->vesk == nullptr)
        return -1;
    if (low_pos < 0)
        low_pos = 0;
    if (hi_pos <= low_pos)
        return 0;
    OPT4 &o = opt_of(file);
    opt4busy_scope busy;
    int16_t rc = 0;

    // Collected bytes before the new end are written; the rest is void.
    if (o.write_block_count != 0 && o.write_file == file &&
        o.write_cur_pos > static_cast<uint32_t>(low_pos)) {
        if (o.write_start_pos >= static_cast<uint32_t>(low_pos)) {
            o.write_block_count = 0;
            o.write_file = nullptr;
            o.write_start_pos = o.write_cur_pos = 0;
        } else {
            o.write_cur_pos = static_cast<uint32_t>(low_pos);
            rc = opt4flush_write_buffer(&o);
        }
    }
    if (!usable(file))
        return rc;

    const uint32_t bs = o.block_size;
    const int32_t first = low_pos - static_cast<int32_t>(static_cast<uint32_t>(low_pos) % bs);
    const int64_t positions = (static_cast<int64_t>(hi_pos) - first + bs - 1) / bs;
    LIST4 *list = opt4file_find_list(file);
    auto cut = [&](OPT4BLOCK *b) {
        if (b->pos >= low_pos) {
            if (b->pos < hi_pos)
                drop(b);
        } else if (static_cast<int64_t>(b->pos) + b->len > low_pos) {
            // The block holding the new end keeps its bytes before it.
            const uint32_t keep = static_cast<uint32_t>(low_pos - b->pos);
            memset(static_cast<char *>(b->data) + keep, 0, b->len - keep);
            b->len = static_cast<uint16_t>(keep);
        }
    };
    if (list != nullptr && positions > list->n_link) {
        LINK4 *link = opt4first(list);
        while (link != nullptr) {
            LINK4 *next = opt4next(list, link);
            OPT4BLOCK *b = reinterpret_cast<OPT4BLOCK *>(reinterpret_cast<char *>(link) - offsetof(OPT4BLOCK, lru_link));
            if (b->file == file)
                cut(b);
            link = next;
        }
    } else {
        for (int64_t i = 0; i < positions; ++i)
            if (OPT4BLOCK *b = lookup(file, static_cast<int32_t>(first + i * bs)))
                cut(b);
    }
    return rc;
}

int16_t opt4file_len_change(FILE4 *file, int32_t old_len, int32_t new_len)
{
    if (!usable(file) || new_len < 0)
        return file == nullptr ? -1 : 0;
    opt4busy_scope busy;
    if (old_len < 0 || new_len < old_len)
        return opt4file_delete(file, new_len, INT32_MAX);
    grow_last_block(file, old_len, new_len);
    return 0;
}

void opt4file_wrote_direct(FILE4 *file, int32_t pos, uint16_t len, const void *data)
{
    if (file == nullptr || file->vesk == nullptr || file->type == opt4none || pos < 0 || len == 0 || data == nullptr)
        return;
    const int64_t end = static_cast<int64_t>(pos) + len;
    if (!usable(file) || !file->do_buffer) {
        if (file->len >= 0 && end > file->len && end <= INT32_MAX)
            file->len = static_cast<int32_t>(end);
        return;
    }
    OPT4 &o = opt_of(file);
    const uint32_t bs = o.block_size;
    opt4busy_scope busy;
    const char *src = static_cast<const char *>(data);
    patch_collection(file, pos, len, src);

    uint32_t off = static_cast<uint32_t>(pos) % bs;
    int32_t block_pos = pos - static_cast<int32_t>(off);
    uint32_t left = len;
    while (left != 0) {
        const uint32_t take = left < bs - off ? left : bs - off;
        if (OPT4BLOCK *b = lookup(file, block_pos)) {
            memcpy(static_cast<char *>(b->data) + off, src, take);
            if (off + take > b->len)
                b->len = static_cast<uint16_t>(off + take);
        }
        src += take;
        left -= take;
        block_pos += static_cast<int32_t>(bs);
        off = 0;
    }
    if (file->len >= 0) {
        if (end > file->len) {
            grow_last_block(file, file->len, end);
            file->len = static_cast<int32_t>(end);
        }
        return;
    }
    // The old end is not known: a short block below the new end held it.
    LIST4 *list = opt4file_find_list(file);
    for (LINK4 *link = opt4first(list); link != nullptr; link = opt4next(list, link)) {
        OPT4BLOCK *b = reinterpret_cast<OPT4BLOCK *>(reinterpret_cast<char *>(link) - offsetof(OPT4BLOCK, lru_link));
        if (b->file == file && b->len < bs && b->pos < end) {
            const uint16_t grown = min_len(end - b->pos, bs);
            if (grown > b->len)
                b->len = grown;
        }
    }
}

int16_t opt4file_flush_list(FILE4 *file, LIST4 *list, int16_t do_free)
{
    if (file == nullptr || file->vesk == nullptr)
        return -1;
    if (list == nullptr || file->vesk->opt.num_buffers == 0)
        return 0;
    opt4busy_scope busy;
    for (LINK4 *link = opt4first(list); link != nullptr; link = opt4next(list, link)) {
        OPT4BLOCK *b = reinterpret_cast<OPT4BLOCK *>(reinterpret_cast<char *>(link) - offsetof(OPT4BLOCK, lru_link));
        if (b->file == file && b->changed && flush_run(file, b) < 0)
            return -1;
    }
    if (!do_free)
        return 0;
    LINK4 *link = opt4first(list);
    while (link != nullptr) {
        LINK4 *next = opt4next(list, link);
        OPT4BLOCK *b = reinterpret_cast<OPT4BLOCK *>(reinterpret_cast<char *>(link) - offsetof(OPT4BLOCK, lru_link));
        if (b->file == file && !b->changed)
            opt4block_remove(b, 0);
        link = next;
    }
    return 0;
}

int16_t opt4flush_all(OPT4 *opt, char do_free)
{
    if (opt == nullptr)
        return -1;
    if (opt->num_buffers == 0)
        return 0;
    opt4busy_scope busy;
    int16_t result = opt4flush_write_buffer(opt);
    // The class lists themselves, whatever the robbing order names.
    LIST4 *const lists[3] = {&opt->dbf_lru, &opt->index_lru, &opt->other_lru};
    for (LIST4 *list : lists) {
        for (LINK4 *link = opt4first(list); link != nullptr; link = opt4next(list, link)) {
            OPT4BLOCK *b = reinterpret_cast<OPT4BLOCK *>(reinterpret_cast<char *>(link) - offsetof(OPT4BLOCK, lru_link));
            if (b->changed) {
                const int16_t rc = flush_run(b->file, b);
                if (rc != 0)
                    result = rc;
                if (rc != 0 && b->changed) {
                    // Straight to the file when the collection cannot be used.
                    const int16_t direct = opt4block_flush(b, 0);
                    if (direct != 0)
                        result = direct;
                }
            }
        }
    }
    const int16_t rc = opt4flush_write_buffer(opt);
    if (rc != 0)
        result = rc;
    if (do_free) {
        for (LIST4 *list : lists) {
            LINK4 *link = opt4first(list);
            while (link != nullptr) {
                LINK4 *next = opt4next(list, link);
                OPT4BLOCK *b = reinterpret_cast<OPT4BLOCK *>(reinterpret_cast<char *>(link) - offsetof(OPT4BLOCK, lru_link));
                if (!b->changed)
                    opt4block_remove(b, 0);
                link = next;
            }
        }
    }
    return result;
}

}  // extern "C"
