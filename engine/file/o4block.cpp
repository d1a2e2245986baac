// The block cache's blocks: hashing and lookup, the class lists, choosing and
// taking a block for a new owner, writing blocks back through the
// write-collection buffer, and the platform access the cache makes around
// the file layer.
#include <stddef.h>
#include <string.h>

#include "f4platform.h"
#include "file4int.h"
#include "o4opt.h"

namespace {

// Cache operations under way (a nested operation only comes from a failed
// allocation deep inside one). Process-wide and not locked, for every
// settings object's cache: one thread per process drives the engine.
int busy_depth = 0;

OPT4BLOCK *from_lru(LINK4 *link)
{
    return reinterpret_cast<OPT4BLOCK *>(reinterpret_cast<char *>(link) - offsetof(OPT4BLOCK, lru_link));
}

OPT4 &opt_of(const FILE4 *file)
{
    return file->vesk->opt;
}

// Unlinks `block` from the chain starting at *link; false when not there.
bool unlink_from(OPT4BLOCK **link, OPT4BLOCK *block)
{
    while (*link != nullptr && *link != block)
        link = &(*link)->hash_next;
    if (*link != block)
        return false;
    *link = block->hash_next;
    return true;
}

// Takes a block off its hash chain. It is on the chain of its file and
// position; should the file's place in the hash space have moved since, every
// chain is searched, so that no chain ever keeps a block it does not own.
void unchain(OPT4 &o, OPT4BLOCK *block)
{
    if (!unlink_from(&o.chains[opt4file_hash(block->file, static_cast<uint32_t>(block->pos))], block)) {
        Q5_ASSERT(false);
        for (uint32_t i = 0; i < o.num_lists && !unlink_from(&o.chains[i], block); i++) {
        }
    }
    block->hash_next = nullptr;
}

bool collection_overlaps(const OPT4 &o, const FILE4 *file, int64_t from, int64_t to)
{
    return o.write_block_count != 0 && o.write_file == file && from < static_cast<int64_t>(o.write_cur_pos) &&
           to > static_cast<int64_t>(o.write_start_pos);
}

// The list candidates in robbing order: the three of `prio`, then every
// class list, so that a robbing order that names a class twice (or a list
// that is not a class list at all) never hides a class's blocks.
int rob_order(OPT4 &o, LIST4 **out)
{
    int n = 0;
    for (int i = 2; i >= 0; --i)
        if (o.prio[i] == &o.dbf_lru || o.prio[i] == &o.index_lru || o.prio[i] == &o.other_lru)
            out[n++] = o.prio[i];
    LIST4 *const classes[3] = {&o.dbf_lru, &o.index_lru, &o.other_lru};
    for (LIST4 *c : classes) {
        bool listed = false;
        for (int i = 0; i < n; ++i)
            listed = listed || out[i] == c;
        if (!listed)
            out[n++] = c;
    }
    return n;
}

}  // namespace

extern "C" {

int opt4busy(void)
{
    return busy_depth;
}

void opt4busy_enter(void)
{
    ++busy_depth;
}

void opt4busy_leave(void)
{
    --busy_depth;
}

// ------------------------------------------------------------ platform --

int32_t opt4platform_read(FILE4 *file, int32_t pos, void *data, uint32_t len)
{
    if (!file->file_created)
        return 0;  // held only in the cache: nothing on the disk
    if (pos < 0 || file->hand < 0) {
        file4read_error(file);
        return -1;
    }
    if (static_cast<int64_t>(pos) + len > INT32_MAX)
        len = static_cast<uint32_t>(INT32_MAX - pos);
    const int32_t got = f4p_read(file->hand, pos, data, len);
    if (got < 0) {
        file4read_error(file);
        return -1;
    }
    return got;
}

int16_t opt4platform_write(FILE4 *file, int32_t pos, const void *data, uint32_t len)
{
    VESK4 *vesk = file->vesk;
    if (pos < 0 || static_cast<int64_t>(pos) + len > INT32_MAX)
        return e4(vesk, err4write, file->name);
    const int16_t rc = file4make_disk(file);
    if (rc != 0)
        return rc;
    if (len == 0)
        return 0;
    if (file->hand < 0 || f4p_write(file->hand, pos, data, len) != static_cast<int32_t>(len))
        return e4(vesk, err4write, file->name);
    return 0;
}

int32_t opt4platform_len(FILE4 *file)
{
    if (!file->file_created)
        return 0;
    const int64_t len = file->hand < 0 ? -1 : f4p_length(file->hand);
    if (len < 0 || len > INT32_MAX) {
        e4(file->vesk, err4length, file->name);
        return -1;
    }
    return static_cast<int32_t>(len);
}

int16_t opt4platform_set_size(FILE4 *file, int32_t len)
{
    const int16_t rc = file4make_disk(file);
    if (rc != 0)
        return rc;
    if (len < 0 || file->hand < 0 || f4p_set_size(file->hand, len) < 0) {
        e4describe(file->vesk, err4length_set, "File Name:", file->name, nullptr);
        return err4length_set;
    }
    return 0;
}

// -------------------------------------------------------------- lookup --

int32_t opt4file_hash(FILE4 *file, uint32_t pos)
{
    const OPT4 &o = opt_of(file);
    return static_cast<int32_t>(((pos + static_cast<uint32_t>(file->hash_init)) >> o.block_power) & o.mask);
}

OPT4BLOCK *opt4file_return_block(FILE4 *file, int32_t pos, int32_t hash_val)
{
    if (file == nullptr || file->vesk == nullptr || file->type == opt4none)
        return nullptr;
    OPT4 &o = opt_of(file);
    if (o.num_buffers == 0 || hash_val < 0 || static_cast<uint32_t>(hash_val) >= o.num_lists)
        return nullptr;
    for (OPT4BLOCK *b = o.chains[hash_val]; b != nullptr; b = b->hash_next)
        if (b->file == file && b->pos == pos)
            return b;
    return nullptr;
}

LIST4 *opt4file_find_list(FILE4 *file)
{
    if (file == nullptr || file->vesk == nullptr)
        return nullptr;
    OPT4 &o = opt_of(file);
    switch (file->type) {
    case opt4dbf: return &o.dbf_lru;
    case opt4index: return &o.index_lru;
    case opt4other: return &o.other_lru;
    default: return nullptr;
    }
}

// --------------------------------------------------------- class lists --

void opt4file_lru_top(FILE4 *file, LINK4 *link, char add)
{
    LIST4 *list = opt4file_find_list(file);
    if (list == nullptr || link == nullptr)
        return;
    OPT4 &o = opt_of(file);
    OPT4BLOCK *b = from_lru(link);
    const uint32_t now = ++o.lru_clock;
    if (!add) {
        if (list->last == link) {
            b->lru_stamp = now;
            return;  // already the most recently used
        }
        // Since the block was put at the top, fewer blocks than the clock
        // has counted went above it. While that is within the top quarter
        // of the list it is far from being robbed, and moving it would only
        // touch two more blocks' links (in random order, cache misses).
        if (now - b->lru_stamp < static_cast<uint32_t>(list->n_link) / 4)
            return;
        l4remove(list, link);
    }
    b->lru_stamp = now;
    l4add(list, link);
}

void opt4file_lru_bottom(FILE4 *file, LINK4 *link, char del)
{
    LIST4 *list = opt4file_find_list(file);
    if (list == nullptr || link == nullptr)
        return;
    l4remove(list, link);
    if (del)
        return;
    // At the bottom: the next use must move it up again.
    OPT4BLOCK *b = from_lru(link);
    b->lru_stamp = opt_of(file).lru_clock - 0x80000000u;
    LINK4 *first = opt4first(list);
    if (first == nullptr)
        l4add(list, link);
    else
        l4add_before(list, first, link);
}

// -------------------------------------------------------------- blocks --

void opt4block_clear(OPT4BLOCK *block)
{
    if (block == nullptr)
        return;
    // Past len a block is all zeros; clearing the valid part makes it new.
    if (block->data != nullptr && block->len != 0)
        memset(block->data, 0, block->len);
    block->changed = 0;
    block->len = 0;
    block->file = nullptr;
    block->pos = 0;
}

void opt4block_add(OPT4BLOCK *block, FILE4 *file, int32_t pos)
{
    OPT4 &o = opt_of(file);
    block->file = file;
    block->pos = pos;
    OPT4BLOCK **head = &o.chains[opt4file_hash(file, static_cast<uint32_t>(pos))];
    block->hash_next = *head;
    *head = block;
}

int16_t opt4block_remove(OPT4BLOCK *block, int16_t do_flush)
{
    if (block == nullptr || block->file == nullptr)
        return 0;
    FILE4 *file = block->file;
    OPT4 &o = opt_of(file);
    if (do_flush && block->changed) {
        const int16_t rc = opt4block_flush(block, 1);
        if (rc < 0)
            return rc;
    }
    unchain(o, block);
    opt4file_lru_bottom(file, &block->lru_link, 1);
    opt4block_clear(block);
    // Freed blocks are reused first.
    LINK4 *first = opt4first(&o.avail);
    if (first == nullptr)
        l4add(&o.avail, &block->lru_link);
    else
        l4add_before(&o.avail, first, &block->lru_link);
    return 0;
}

OPT4BLOCK *opt4file_choose_block(FILE4 *file)
{
    if (file == nullptr)
        return nullptr;
    VESK4 *vesk = file->vesk;
    OPT4 &o = vesk->opt;
    if (o.num_buffers == 0)
        return nullptr;
    if (LINK4 *link = opt4first(&o.avail))
        return from_lru(link);
    if (opt4fresh_blocks(&o))
        return from_lru(opt4first(&o.avail));

    if (o.check_count < 255)
        ++o.check_count;
    if (o.check_count > 10)
        d4update_prio(vesk);
    LIST4 *order[6];
    const int n = rob_order(o, order);
    for (;;) {
        for (int i = 0; i < n; ++i)
            if (order[i]->n_link > o.min_link)
                return from_lru(opt4first(order[i]));
        if (o.min_link <= 0)
            return nullptr;  // every class list is empty
        --o.min_link;
    }
}

OPT4BLOCK *opt4file_get_block(FILE4 *file)
{
    OPT4BLOCK *b = opt4file_choose_block(file);
    if (b == nullptr)
        return nullptr;
    OPT4 &o = opt_of(file);
    if (b->file == nullptr) {
        l4remove(&o.avail, &b->lru_link);
    } else {
        // Written back before it changes hands; a block whose write-back
        // failed stays with its owner, still changed.
        FILE4 *owner = b->file;
        if (b->changed) {
            const int16_t saved = owner->do_buffer;
            owner->do_buffer = 0;
            const int16_t rc = opt4block_flush(b, 1);
            owner->do_buffer = saved;
            if (rc < 0)
                return nullptr;
        }
        unchain(o, b);
        opt4file_lru_bottom(owner, &b->lru_link, 1);
        opt4block_clear(b);
    }
    // A block taken for a new owner starts clean, whatever it held.
    memset(b->data, 0, o.block_size);
    opt4file_lru_top(file, &b->lru_link, 1);
    return b;
}

// ------------------------------------------------------------ write-back --

int16_t opt4flush_write_buffer(OPT4 *opt)
{
    if (opt == nullptr)
        return -1;
    if (opt->write_block_count == 0 || opt->write_file == nullptr) {
        opt->write_block_count = 0;
        opt->write_file = nullptr;
        return 0;
    }
    opt4busy_scope busy;
    // Straight to the platform: the file's cache flags are left as they are.
    const int16_t rc = opt4platform_write(opt->write_file, static_cast<int32_t>(opt->write_start_pos),
                                          opt->write_buffer, opt->write_cur_pos - opt->write_start_pos);
    if (rc != 0)
        return rc < 0 ? rc : static_cast<int16_t>(err4write);  // kept for a later attempt
    opt->write_block_count = 0;
    opt->write_file = nullptr;
    opt->write_start_pos = opt->write_cur_pos = 0;
    return 0;
}

int16_t opt4block_flush(OPT4BLOCK *block, char buffer)
{
    if (block == nullptr || block->file == nullptr)
        return -1;
    if (!block->changed)
        return 0;
    FILE4 *file = block->file;
    OPT4 &o = opt_of(file);
    opt4busy_scope busy;
    if (buffer) {
        if (o.write_block_count != 0 &&
            (o.write_file != file || o.write_cur_pos != static_cast<uint32_t>(block->pos) ||
             o.write_block_count >= o.max_blocks)) {
            const int16_t rc = opt4flush_write_buffer(&o);
            if (rc < 0)
                return rc;
        }
        if (o.write_block_count == 0) {
            o.write_file = file;
            o.write_start_pos = o.write_cur_pos = static_cast<uint32_t>(block->pos);
        }
        memcpy(o.write_buffer + (o.write_cur_pos - o.write_start_pos), block->data, block->len);
        o.write_cur_pos += block->len;
        ++o.write_block_count;
    } else {
        if (collection_overlaps(o, file, block->pos, static_cast<int64_t>(block->pos) + block->len)) {
            const int16_t rc = opt4flush_write_buffer(&o);
            if (rc < 0)
                return rc;
        }
        const int16_t rc = opt4platform_write(file, block->pos, block->data, block->len);
        if (rc != 0)
            return rc < 0 ? rc : static_cast<int16_t>(err4write);
    }
    block->changed = 0;
    return 0;
}

int32_t opt4file_read_file(FILE4 *file, OPT4BLOCK *block)
{
    OPT4 &o = opt_of(file);
    const uint32_t bs = o.block_size;
    if (collection_overlaps(o, file, block->pos, static_cast<int64_t>(block->pos) + bs) &&
        opt4flush_write_buffer(&o) < 0)
        return -1;
    char *data = static_cast<char *>(block->data);
    int32_t got = opt4platform_read(file, block->pos, data, bs);
    if (got < 0)
        return -1;
    memset(data + got, 0, bs - static_cast<uint32_t>(got));
    if (file->len >= 0) {
        // The logical length rules: a gap below it reads as zeros, and
        // nothing past it is valid.
        const int64_t logical = static_cast<int64_t>(file->len) - block->pos;
        const int32_t n = static_cast<int32_t>(logical <= 0 ? 0 : (logical < bs ? logical : bs));
        if (n < got)
            memset(data + n, 0, static_cast<size_t>(got - n));
        got = n;
    }
    block->len = static_cast<uint16_t>(got);
    return got;
}

void opt4file_forget_clean(FILE4 *file)
{
    if (file == nullptr || file->vesk == nullptr)
        return;
    OPT4 &o = opt_of(file);
    if (o.num_buffers == 0 || o.blocks == nullptr)
        return;
    for (uint32_t i = 0; i < o.fresh_next; ++i)
        if (o.blocks[i].file == file && !o.blocks[i].changed)
            opt4block_remove(&o.blocks[i], 0);
}

void opt4file_discard(FILE4 *file)
{
    if (file == nullptr || file->vesk == nullptr)
        return;
    OPT4 &o = opt_of(file);
    if (o.write_file == file) {
        if (o.write_block_count != 0)
            file->writes_lost = 1;
        o.write_block_count = 0;
        o.write_file = nullptr;
        o.write_start_pos = o.write_cur_pos = 0;
    }
    if (o.num_buffers == 0 || o.blocks == nullptr)
        return;
    // Every block of the file, whichever list it is on.
    for (uint32_t i = 0; i < o.fresh_next; ++i) {
        OPT4BLOCK *b = &o.blocks[i];
        if (b->file != file)
            continue;
        if (b->changed)
            file->writes_lost = 1;
        b->changed = 0;
        opt4block_remove(b, 0);
    }
}

}  // extern "C"
