// Fixed-size object pools. Pools of one unit size are shared process-wide;
// units are carved out of chunks so that opening and closing objects does not
// go to the platform allocator each time.
#include <string.h>

#include "d4int.h"

namespace {

// The process-wide registry of pool records. Shared by every settings object
// and not locked: one thread per process drives the engine.
struct registry_st {
    LIST4 avail;   // free pool records
    LIST4 used;    // live pools
    LIST4 groups;  // blocks of ten pool records
};
registry_st registry;

constexpr int records_per_group = 10;

struct record_group {
    LINK4 link;
    MEM4 records[records_per_group];
};

// Units are laid out at a stride that keeps every unit aligned for the
// structures the engine puts in them.
uint32_t unit_stride(const MEM4 *pool)
{
    uint32_t size = pool->unit_size < sizeof(LINK4) ? sizeof(LINK4) : pool->unit_size;
    return (size + 7u) & ~7u;
}

void no_memory(VESK4 *vesk)
{
    if (vesk != nullptr)
        e4set(vesk, err4memory);
}

}  // namespace

extern "C" {

void mem4init(void)
{
    memset(&registry, 0, sizeof(registry));
}

MEM4 *mem4create(VESK4 *vesk, int16_t start, uint16_t unit_size, int16_t expand, int16_t is_temp)
{
    if (vesk != nullptr && vesk->error_code < 0)
        return nullptr;
    if (is_temp == 0) {
        for (void *p = l4first(&registry.used); p != nullptr; p = l4next(&registry.used, p)) {
            MEM4 *pool = static_cast<MEM4 *>(p);
            if (pool->unit_size == unit_size && pool->n_repeat > 0) {
                if (pool->unit_start < start)
                    pool->unit_start = start;
                if (pool->unit_expand < expand)
                    pool->unit_expand = expand;
                if (pool->n_repeat == INT16_MAX) {
                    no_memory(vesk);
                    return nullptr;
                }
                ++pool->n_repeat;
                return pool;
            }
        }
    }
    if (registry.avail.last == nullptr) {
        auto *group = static_cast<record_group *>(u4alloc_free(vesk, sizeof(record_group)));
        if (group == nullptr) {
            no_memory(vesk);
            return nullptr;
        }
        for (MEM4 &record : group->records)
            l4add(&registry.avail, &record);
        l4add(&registry.groups, &group->link);
    }
    MEM4 *pool = static_cast<MEM4 *>(l4pop(&registry.avail));
    memset(pool, 0, sizeof(*pool));
    l4add(&registry.used, pool);
    pool->unit_start = start;
    pool->unit_size = unit_size;
    pool->unit_expand = expand;
    pool->n_repeat = is_temp ? -1 : 1;
    pool->vesk = vesk;
    return pool;
}

MEM4 *mem4type(int16_t start, uint16_t unit_size, int16_t expand, int16_t is_temp)
{
    return mem4create(nullptr, start, unit_size, expand, is_temp);
}

void *mem4create_alloc(VESK4 *vesk, MEM4 **pool, int16_t start, uint16_t unit_size, int16_t expand,
                       int16_t is_temp)
{
    if (pool == nullptr)
        return nullptr;
    if (*pool == nullptr) {
        *pool = mem4create(vesk, start, unit_size, expand, is_temp);
        if (*pool == nullptr)
            return nullptr;
    }
    return mem4alloc2(*pool, vesk);
}

// Allocates a chunk of `count` units (at least one) for the given settings
// object's cache fallback, and puts its units on the free list.
static Y4CHUNK *alloc_chunk(MEM4 *pool, int32_t count, VESK4 *vesk)
{
    if (count < 1)
        count = 1;
    int64_t size = int64_t(count) * unit_stride(pool) + int64_t(sizeof(LINK4));
    if (size > 65535)
        return nullptr;
    auto *chunk = static_cast<Y4CHUNK *>(u4alloc_free(vesk, int32_t(size)));
    if (chunk == nullptr)
        return nullptr;
    char *unit = reinterpret_cast<char *>(chunk + 1);
    for (int32_t i = 0; i < count; ++i, unit += unit_stride(pool))
        l4add(&pool->pieces, unit);
    return chunk;
}

Y4CHUNK *mem4alloc_chunk(MEM4 *pool)
{
    if (pool == nullptr)
        return nullptr;
    int32_t count = pool->chunks.last == nullptr ? pool->unit_start : pool->unit_expand;
    return alloc_chunk(pool, count, pool->vesk);
}

void *mem4alloc2(MEM4 *pool, VESK4 *vesk)
{
    if (vesk != nullptr && vesk->error_code < 0)
        return nullptr;
    if (pool == nullptr) {
        no_memory(vesk);
        return nullptr;
    }
    void *unit = l4pop(&pool->pieces);
    if (unit == nullptr) {
        int32_t count = pool->chunks.last == nullptr ? pool->unit_start : pool->unit_expand;
        // The caller's settings object serves the cache fallback: the pool's
        // first creator may be gone.
        Y4CHUNK *chunk = alloc_chunk(pool, count, vesk != nullptr ? vesk : pool->vesk);
        if (chunk == nullptr) {
            no_memory(vesk);
            return nullptr;
        }
        l4add(&pool->chunks, chunk);
        unit = l4pop(&pool->pieces);
    }
    memset(unit, 0, pool->unit_size);
    return unit;
}

void *mem4alloc(MEM4 *pool)
{
    return mem4alloc2(pool, nullptr);
}

void mem4free(MEM4 *pool, void *unit)
{
    if (pool == nullptr || unit == nullptr)
        return;
    l4add(&pool->pieces, unit);
}

void mem4release(MEM4 *pool)
{
    if (pool == nullptr)
        return;
    if (pool->n_repeat > 0 && --pool->n_repeat > 0)
        return;
    while (void *chunk = l4pop(&pool->chunks))
        u4free(chunk);
    l4remove(&registry.used, pool);
    memset(pool, 0, sizeof(*pool));
    l4add(&registry.avail, pool);
}

void mem4reset(void)
{
    for (void *p = l4first(&registry.used); p != nullptr; p = l4next(&registry.used, p)) {
        MEM4 *pool = static_cast<MEM4 *>(p);
        while (void *chunk = l4pop(&pool->chunks))
            u4free(chunk);
    }
    while (void *group = l4pop(&registry.groups))
        u4free(group);
    mem4init();
}

void mem4forget_vesk(VESK4 *vesk)
{
    for (void *p = l4first(&registry.used); p != nullptr; p = l4next(&registry.used, p)) {
        MEM4 *pool = static_cast<MEM4 *>(p);
        if (pool->vesk == vesk)
            pool->vesk = nullptr;
    }
}

}  // extern "C"
