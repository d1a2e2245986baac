// Starting and suspending the block cache, its memory, and the robbing order
// of its class lists.
#include <string.h>

#include "d4int.h"
#include "f4platform.h"
#include "o4opt.h"

namespace {

// The most blocks the cache holds (4 GiB of 1,024-byte blocks): far beyond
// any budget a 32-bit mem_start_max allows with the usual block sizes, and
// small enough that every count and hash value fits in 32 bits.
constexpr int64_t blocks_max = int64_t{1} << 22;
static_assert(sizeof(OPT4BLOCK) == 64, "a block's entry fills one cache line");
constexpr bool k_buffers_mapped = F4P_PAGES_MAPPED;
// At least this many buffers, or the cache does not run.
constexpr int64_t buffers_min = 4;

uint32_t floor_log2(uint32_t v)
{
    uint32_t r = 0;
    while (v >>= 1)
        ++r;
    return r;
}

void reset_lists(OPT4 &o)
{
    memset(&o.avail, 0, sizeof o.avail);
    memset(&o.dbf_lru, 0, sizeof o.dbf_lru);
    memset(&o.index_lru, 0, sizeof o.index_lru);
    memset(&o.other_lru, 0, sizeof o.other_lru);
}

// How many buffers of `buffer_size` the bound allows besides the two work
// buffers; signed, so that a bound below two buffers is negative.
int64_t buffers_allowed(uint32_t mem_start_max, uint32_t buffer_size)
{
    return static_cast<int64_t>(mem_start_max / buffer_size) - 2;
}

// A file on the list starts using the running cache.
void begin_caching(OPT4 &o, FILE4 *file)
{
    file->len = -1;
    file->do_buffer = 1;
    if (file->hash_init == -1) {
        int32_t len = opt4platform_len(file);
        if (len < 0)
            len = 0;
        file->hash_init = static_cast<int32_t>(o.hash_trail * o.block_size);
        o.hash_trail = (static_cast<uint32_t>(len) / o.block_size + o.hash_trail) % o.num_blocks;
    }
    // Buffered writes keep the logical length from now on.
    if (file->buffer_writes) {
        const int32_t len = opt4platform_len(file);
        if (len >= 0)
            file->len = len;
    }
}

// Every file is written back whatever error is in force, and whatever
// happened to the files before it; then the cache's memory goes. True when
// any write-back failed.
bool write_back_all(VESK4 *vesk, OPT4 &o)
{
    e4code_save keep(vesk, e4restore::unless_set);
    bool failed = false;
    for (LINK4 *link = opt4first(&o.opt_files); link != nullptr; link = opt4next(&o.opt_files, link)) {
        FILE4 *file = reinterpret_cast<FILE4 *>(link);
        if (!file->do_buffer)
            continue;
        e4set(vesk, 0);
        if (file4low_flush(file, 1) != 0 || vesk->error_code < 0)
            failed = true;
        // A temporary file held only in the cache cannot be held any more:
        // it gets its disk file, with its length.
        if (!file->file_created && opt4platform_set_size(file, file->len > 0 ? file->len : 0) != 0)
            failed = true;
        opt4file_discard(file);
        file->do_buffer = 0;
        file->len = -1;
    }
    e4set(vesk, 0);
    if (o.write_block_count != 0 && opt4flush_write_buffer(&o) != 0)
        failed = true;
    opt4free_alloc(&o);
    return failed;
}

}  // namespace

extern "C" {

int32_t opt4init_alloc(VESK4 *vesk, int32_t n)
{
    if (vesk == nullptr || n <= 0)
        return -1;
    OPT4 &o = vesk->opt;
    reset_lists(o);
    const size_t blocks = static_cast<size_t>(n) * o.max_blocks;
    // The fixed tables may exceed the 65,535-byte blocks of u4alloc.
    o.buffers = static_cast<char **>(u4alloc_large(vesk, static_cast<size_t>(n + 2) * sizeof(char *)));
    // Each block's entry on a cache line of its own, and the chain heads
    // after them: where the buffers are mapped, both tables lie in one
    // mapping of their own, whose pages take memory as the cache fills.
    const size_t entries_size = blocks * sizeof(OPT4BLOCK) + 64;
    const size_t chains_size = static_cast<size_t>(o.num_lists) * sizeof(OPT4BLOCK *);
    o.tables_size = k_buffers_mapped ? entries_size + chains_size : 0;
    o.blocks_alloc = o.tables_size != 0 ? f4p_alloc_pages(o.tables_size) : nullptr;
    if (o.blocks_alloc != nullptr) {
        o.chains = reinterpret_cast<OPT4BLOCK **>(static_cast<char *>(o.blocks_alloc) + entries_size);
    } else {
        o.tables_size = 0;
        o.chains = static_cast<OPT4BLOCK **>(u4alloc_large(vesk, chains_size));
        o.blocks_alloc = u4alloc_large(vesk, entries_size);
    }
    o.blocks = o.blocks_alloc == nullptr
                   ? nullptr
                   : reinterpret_cast<OPT4BLOCK *>((reinterpret_cast<uintptr_t>(o.blocks_alloc) + 63) & ~uintptr_t{63});
    o.write_buffer = static_cast<char *>(u4alloc(static_cast<int32_t>(o.buffer_size)));
    o.read_buffer = static_cast<char *>(u4alloc(static_cast<int32_t>(o.buffer_size)));
    if (o.buffers == nullptr || o.chains == nullptr || o.blocks == nullptr || o.write_buffer == nullptr ||
        o.read_buffer == nullptr) {
        opt4free_alloc(&o);
        return -1;
    }
    // The buffers in one mapping when the system gives it: its pages take
    // memory only once blocks are read into them. Else one by one, as in a
    // build with AddressSanitizer, which then guards each buffer's edges.
    o.buffer_pages_size = k_buffers_mapped ? static_cast<size_t>(n) * o.buffer_size : 0;
    o.buffer_pages = static_cast<char *>(f4p_alloc_pages(o.buffer_pages_size));
    if (o.buffer_pages == nullptr)
        o.buffer_pages_size = 0;
    // Blocks are read at random over many megabytes: with small pages
    // nearly every one would miss in the address translation as well. Large
    // pages take memory 2 MB at a time, so the first megabytes (all a small
    // workload fills, and what the processor's translation reaches anyway)
    // and the tables, which fill in small steps, keep small pages.
    constexpr size_t small_pages_first = size_t{8} << 20;
    if (o.buffer_pages_size > small_pages_first)
        f4p_advise_random(o.buffer_pages + small_pages_first, o.buffer_pages_size - small_pages_first);
    int32_t got = 0;
    for (; got < n; ++got) {
        char *buffer = o.buffer_pages != nullptr ? o.buffer_pages + static_cast<size_t>(got) * o.buffer_size
                                                 : static_cast<char *>(u4alloc(static_cast<int32_t>(o.buffer_size)));
        if (buffer == nullptr)
            break;
        o.buffers[got] = buffer;
    }
    // The blocks' entries are put on the free list a buffer at a time, as
    // the cache fills (opt4fresh_blocks): a large budget costs the memory of
    // its tables only as far as it is used.
    o.fresh_next = 0;
    return got;
}

int16_t opt4fresh_blocks(OPT4 *opt)
{
    OPT4 &o = *opt;
    if (o.fresh_next >= o.num_blocks || o.max_blocks == 0)
        return 0;
    const uint32_t first = o.fresh_next;
    char *buffer = o.buffers[first / o.max_blocks];
    for (uint32_t j = 0; j < o.max_blocks; ++j) {
        OPT4BLOCK *b = &o.blocks[first + j];
        b->data = buffer + j * o.block_size;
        l4add(&o.avail, &b->lru_link);
    }
    o.fresh_next = first + o.max_blocks;
    return 1;
}

void opt4free_alloc(OPT4 *opt)
{
    if (opt == nullptr)
        return;
    if (opt->buffers != nullptr) {
        // Filled from the front; the last two slots are never used.
        if (opt->buffer_pages == nullptr)
            for (size_t i = 0; opt->buffers[i] != nullptr; ++i)
                u4free(opt->buffers[i]);
        u4free(opt->buffers);
    }
    if (opt->tables_size != 0) {
        f4p_free_pages(opt->blocks_alloc, opt->tables_size);
    } else {
        u4free(opt->chains);
        u4free(opt->blocks_alloc);
    }
    opt->tables_size = 0;
    opt->blocks_alloc = nullptr;
    f4p_free_pages(opt->buffer_pages, opt->buffer_pages_size);
    opt->buffer_pages = nullptr;
    opt->buffer_pages_size = 0;
    u4free(opt->write_buffer);
    u4free(opt->read_buffer);
    opt->buffers = nullptr;
    opt->chains = nullptr;
    opt->blocks = nullptr;
    opt->write_buffer = nullptr;
    opt->read_buffer = nullptr;
    opt->num_buffers = 0;
    opt->num_blocks = 0;
    opt->fresh_next = 0;
    opt->write_block_count = 0;
    opt->write_file = nullptr;
    opt->write_start_pos = opt->write_cur_pos = 0;
    reset_lists(*opt);
}

int16_t d4opt_start(VESK4 *vesk)
{
    // Memory recovery and teardown in the core suspend and restart the cache.
    d4hooks.cache_suspend = d4opt_suspend;
    d4hooks.cache_start = d4opt_start;
    if (vesk == nullptr)
        return -1;
    OPT4 &o = vesk->opt;
    if (opt4busy())
        return o.num_buffers != 0 ? 0 : -1;
    if (vesk->error_code < 0)
        return -1;
    if (o.num_buffers != 0 || vesk->has_opt)
        return 0;
    const uint32_t bs = vesk->mem_size_block;
    uint32_t buffer_size = vesk->mem_size_buffer;
    if (bs == 0 || buffer_size == 0 || bs > buffer_size)
        return -1;
    buffer_size -= buffer_size % bs;  // whole blocks
    // Every block must fit on one list, four buffers at least.
    if (buffer_size / bs > blocks_max / buffers_min)
        buffer_size = static_cast<uint32_t>(blocks_max / buffers_min) * bs;

    o.block_size = bs;
    o.hash_trail = 0;
    o.prio[0] = &o.dbf_lru;
    o.prio[1] = &o.index_lru;
    o.prio[2] = &o.other_lru;
    o.do_update = 1;
    vesk->mode = opt4mode_start;
    o.check_count = 10;

    int64_t n = buffers_allowed(vesk->mem_start_max, buffer_size);
    while (n < buffers_min) {
        buffer_size -= bs;
        if (buffer_size == 0)
            return -1;
        n = buffers_allowed(vesk->mem_start_max, buffer_size);
    }
    opt4busy_scope busy;
    int32_t got = 0;
    for (;;) {
        const int64_t per_buffer = buffer_size / bs;
        if (n > blocks_max / per_buffer)
            n = blocks_max / per_buffer;
        vesk->has_opt = 1;
        o.buffer_size = buffer_size;
        o.max_blocks = static_cast<uint16_t>(per_buffer);
        o.min_link = static_cast<int32_t>(per_buffer);
        o.block_power = static_cast<char>(c4calc_type(bs));
        o.num_shift = static_cast<char>(32 - o.block_power);
        o.num_lists = 2u << floor_log2(static_cast<uint32_t>(n * per_buffer));
        o.mask = o.num_lists - 1;
        got = opt4init_alloc(vesk, static_cast<int32_t>(n));
        if (got < 0) {
            vesk->has_opt = 0;
            return -1;
        }
        if (got >= buffers_min)
            break;
        // Too few buffers: try again with smaller ones.
        opt4free_alloc(&o);
        if (n > buffers_min)
            n = buffers_min;
        buffer_size /= 2;
        buffer_size -= buffer_size % bs;
        if (buffer_size == 0) {
            vesk->has_opt = 0;
            return -1;
        }
    }
    o.num_buffers = got;
    o.num_blocks = static_cast<uint32_t>(got) * o.max_blocks;
    o.num_lists = 2u << floor_log2(o.num_blocks);
    o.mask = o.num_lists - 1;
    o.write_block_count = 0;
    o.write_file = nullptr;
    o.write_start_pos = o.write_cur_pos = 0;

    for (LINK4 *link = opt4first(&o.opt_files); link != nullptr; link = opt4next(&o.opt_files, link))
        begin_caching(o, reinterpret_cast<FILE4 *>(link));
    return 0;
}

int16_t d4opt_suspend(VESK4 *vesk)
{
    if (vesk == nullptr)
        return -1;
    OPT4 &o = vesk->opt;
    // Asked from inside a cache operation (a failed allocation): block
    // pointers are live, so the cache stays.
    if (opt4busy())
        return 0;
    if (o.num_buffers == 0 || !vesk->has_opt)
        return 0;
    opt4busy_scope busy;
    vesk->has_opt = 0;

    const bool failed = write_back_all(vesk, o);
    if (failed)
        return e4(vesk, err4opt_remove, nullptr);
    return 0;
}

int16_t d4update_prio(VESK4 *vesk)
{
    if (vesk == nullptr)
        return -1;
    OPT4 &o = vesk->opt;
    if (vesk->error_code < 0 || vesk->mode == o.old_mode)
        return 0;
    const uint8_t mode = vesk->mode;
    o.old_mode = mode;
    vesk->mode = 0;
    o.check_count = 0;
    o.prio[2] = &o.other_lru;
    if (mode & (opt4mode_reindex | opt4mode_start)) {
        o.is_skip = 0;
        o.prio[0] = &o.index_lru;
        o.prio[1] = &o.dbf_lru;
        o.check_count = 5;
    } else if (mode & (opt4mode_append | opt4mode_key)) {
        o.is_skip = 0;
        o.prio[0] = &o.dbf_lru;
        o.prio[1] = &o.index_lru;
    } else if (mode & opt4mode_tag_seek) {
        o.is_skip = 0;
        o.prio[0] = &o.index_lru;
        o.prio[1] = &o.dbf_lru;
    } else {
        // 1: a data file is being skipped through, 2: a tag, 3: both.
        o.is_skip = static_cast<char>((mode & (opt4mode_data_skip | opt4mode_tag_skip)) >> 1);
        o.prio[0] = &o.dbf_lru;
        o.prio[1] = &o.index_lru;
    }
    return 0;
}

int16_t opt4set_priority(OPT4 *opt, const char *modes)
{
    if (opt == nullptr || modes == nullptr)
        return -1;
    LIST4 *const lists[3] = {&opt->dbf_lru, &opt->index_lru, &opt->other_lru};
    for (int i = 0; i < 3 && modes[i] != '\0'; ++i) {
        int v = modes[i];
        if (v >= '0' + opt4dbf && v <= '0' + opt4other)
            v -= '0';
        if (v >= opt4dbf && v <= opt4other)
            opt->prio[i] = lists[v - opt4dbf];
    }
    return 0;
}

}  // extern "C"
