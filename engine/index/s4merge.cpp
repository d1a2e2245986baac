// External sort, delivery side: ending collection, setting up the merge of
// the spools, advancing spools in order, and handing entries out.
//
// The merge table holds one S4SPOOL per spool that still has entries, kept
// in order of each spool's current entry; the front spool holds the entry
// handed out last. Advancing it re-inserts it by binary search, so each entry
// costs log2(spools) comparisons. The merge buffers are carved out of the
// collection chunks, which are no longer needed once every run is on disk.
#include <string.h>

#include "d4int.h"
#include "s4sort.h"
#include "u4le.h"

// Shared with s4sort.cpp (internal to the library).
int16_t s4chunk_add(SORT4 *sort);
int16_t s4chunk_release(SORT4 *sort);
int16_t s4flush_run(SORT4 *sort, bool final);
bool s4greater(const SORT4 *sort, const char *a, const char *b);

namespace {

constexpr const char *s4text = "Sorting";

int16_t shortage(SORT4 *sort)
{
    VESK4 *vesk = sort->vesk;
    sort4free(sort);
    return e4(vesk, err4memory, s4text);
}

int16_t fail(SORT4 *sort)
{
    sort4free(sort);
    return -1;
}

const char *current(const S4SPOOL &spool)
{
    return spool.ptr + spool.pos;
}

// Sizes the merge buffers: entries per spool, at least one. Chunks are
// taken (more of them, or smaller ones) until every spool gets a buffer.
// 0, or err4memory when memory is short.
int16_t size_buffers(SORT4 *sort, int32_t *per_spool)
{
    const int32_t spools = sort->spools_max;
    for (;;) {
        if (sort->pool_n == 0) {
            if (s4chunk_add(sort) == 0)
                continue;
            sort->pool_entries /= 2;
            if (sort->pool_entries == 0)
                return err4memory;
            continue;
        }
        while (int64_t{sort->pool_n} * sort->pool_entries < spools && s4chunk_add(sort) == 0) {
        }
        const int32_t per_chunk = (spools + sort->pool_n - 1) / sort->pool_n;
        int32_t n = sort->pool_entries / per_chunk;
        const int32_t read_max = UINT16_MAX / sort->tot_len;  // one file4read fills a buffer
        if (n > read_max)
            n = read_max;
        if (n == 0)
            return err4memory;
        *per_spool = n;
        return 0;
    }
}

// Everything collected is on disk: the last run is written and the writer
// and the pointer array are released. 0, or -1 (reported, the sort freed).
int16_t end_collection(SORT4 *sort)
{
    if (sort->seqwrite_buffer == nullptr || sort->pointers == nullptr)
        return -1;
    // A failed write or refusal was reported and has freed the sort.
    if (s4flush_run(sort, true) < 0)
        return -1;
    if (file4seq_write_flush(&sort->seqwrite) != 0)
        return fail(sort);
    u4free(sort->seqwrite_buffer);
    sort->seqwrite_buffer = nullptr;
    u4free(sort->pointers);
    sort->pointers = nullptr;
    return 0;
}

bool usable(const SORT4 *sort)
{
    return sort != nullptr && sort->vesk != nullptr && sort->vesk->error_code >= 0;
}

}  // namespace

extern "C" {

int16_t sort4spools_init(SORT4 *sort, int16_t prev_call)
{
    if (!usable(sort))
        return -1;
    VESK4 *vesk = sort->vesk;
    if (!prev_call) {
        const int16_t rc = end_collection(sort);
        if (rc != 0)
            return rc;
    }
    if (sort->spools_max <= 0 || sort->pointers != nullptr)
        return -1;

    u4free(sort->spool_pointer);
    sort->spool_pointer = nullptr;
    sort->spools_n = 0;
    const size_t table_bytes = static_cast<size_t>(sort->spools_max) * sizeof(S4SPOOL);
    while ((sort->spool_pointer = static_cast<S4SPOOL *>(u4alloc_large(vesk, table_bytes))) == nullptr)
        if (s4chunk_release(sort) != 0)
            return err4memory;

    int32_t per_spool = 0;
    const int16_t rc = size_buffers(sort, &per_spool);
    if (rc != 0)
        return rc;
    sort->spool_mem_len = static_cast<uint16_t>(per_spool * sort->tot_len);
    sort->spool_disk_len = sort->pointers_init * sort->tot_len;

    auto *chunk = static_cast<char *>(l4first(&sort->pool));
    int32_t used = 0;
    S4SPOOL *table = sort->spool_pointer;
    for (int32_t i = 0; i < sort->spools_max; ++i) {
        if (used + per_spool > sort->pool_entries) {
            chunk = static_cast<char *>(l4next(&sort->pool, chunk));
            used = 0;
        }
        if (chunk == nullptr)
            return fail(sort);
        memmove(table + 1, table, static_cast<size_t>(sort->spools_n) * sizeof(S4SPOOL));
        table[0].ptr = chunk + sizeof(LINK4) + static_cast<size_t>(used) * sort->tot_len;
        table[0].pos = 0;
        table[0].len = 0;
        table[0].disk = static_cast<int32_t>(int64_t{i} * sort->spool_disk_len);
        table[0].spool_i = static_cast<int16_t>(i);
        used += per_spool;
        sort->spools_n++;
        // The last spool is loaded by the first sort4get.
        if (i + 1 < sort->spools_max) {
            if (s4next_spool_entry(sort) < 0)
                return -1;
        }
    }
    return 0;
}

int16_t s4next_spool_entry(SORT4 *sort)
{
    if (!usable(sort) || sort->spool_pointer == nullptr || sort->spools_n <= 0)
        return -1;
    VESK4 *vesk = sort->vesk;
    S4SPOOL *table = sort->spool_pointer;
    S4SPOOL &front = table[0];

    front.pos += sort->tot_len;
    if (front.pos >= front.len) {
        front.pos = 0;
        if (front.disk == -1)
            return s4delete_spool_entry(sort);
        const int64_t end = (int64_t{front.spool_i} + 1) * sort->spool_disk_len;
        const bool last = front.spool_i == sort->spools_max - 1;
        int64_t want = end - front.disk;
        if (want > sort->spool_mem_len)
            want = sort->spool_mem_len;
        const uint16_t got = file4read(&sort->file, front.disk, front.ptr, static_cast<uint16_t>(want));
        if (vesk->error_code < 0)
            return fail(sort);
        front.len = got;
        front.disk += got;
        if (got == want) {
            if (front.disk >= end)
                front.disk = -1;
        } else {
            front.disk = -1;
            // Only the last run may be shorter than the others, and every
            // run is a whole number of entries.
            if (!last || got % sort->tot_len != 0) {
                file4read_error(&sort->file);
                sort4free(sort);
                return err4read;
            }
            if (got == 0)
                return s4delete_spool_entry(sort);
        }
    }

    // Re-insert the front spool among the others (1 .. spools_n - 1).
    int32_t low = 1;
    int32_t high = sort->spools_n;
    const char *entry = current(front);
    while (low < high) {
        const int32_t mid = (low + high) / 2;
        if (s4greater(sort, entry, current(table[mid])))
            low = mid + 1;
        else
            high = mid;
    }
    if (low > 1) {
        const S4SPOOL moving = table[0];
        memmove(table, table + 1, static_cast<size_t>(low - 1) * sizeof(S4SPOOL));
        table[low - 1] = moving;
    }
    return 0;
}

int16_t s4delete_spool_entry(SORT4 *sort)
{
    if (sort == nullptr || sort->spool_pointer == nullptr || sort->spools_n <= 0)
        return -1;
    sort->spools_n--;
    memmove(sort->spool_pointer, sort->spool_pointer + 1,
            static_cast<size_t>(sort->spools_n) * sizeof(S4SPOOL));
    return 0;
}

int16_t sort4get_init(SORT4 *sort)
{
    if (!usable(sort) || sort->seqwrite_buffer == nullptr)
        return -1;
    if (sort->spools_max == 0) {
        const int16_t rc = sort4get_mem_init(sort);
        if (rc != 0)
            return rc;
        u4free(sort->seqwrite_buffer);
        sort->seqwrite_buffer = nullptr;
        return 0;
    }
    const int16_t rc = sort4spools_init(sort, 0);
    if (rc == err4memory)
        return shortage(sort);
    if (rc < 0)
        return fail(sort);
    return 0;
}

int16_t sort4get_init_free(SORT4 *sort, struct RELATE4_st *relate)
{
    if (!usable(sort) || sort->seqwrite_buffer == nullptr)
        return -1;
    if (sort->spools_max == 0)
        return sort4get_init(sort);
    VESK4 *vesk = sort->vesk;
    const int32_t entries = sort->pool_entries;
    const int16_t chunks = sort->pool_n;
    int16_t rc = sort4spools_init(sort, 0);
    // Each recovery retries with a fresh set of chunks as large as the one
    // collection ended with; the runs are on disk already.
    for (int attempt = 0; rc == err4memory && attempt < 2 && sort4free_extra(vesk, relate); ++attempt) {
        u4free(sort->spool_pointer);
        sort->spool_pointer = nullptr;
        sort->spools_n = 0;
        while (s4chunk_release(sort) == 0) {
        }
        sort->pool_entries = entries;
        for (int16_t k = 0; k < chunks && s4chunk_add(sort) == 0; ++k) {
        }
        rc = sort4spools_init(sort, 1);
    }
    if (rc == err4memory)
        return shortage(sort);
    if (rc < 0)
        return fail(sort);
    return 0;
}

int16_t sort4get_ptr_ptr(SORT4 *sort, char **entry)
{
    if (!usable(sort) || entry == nullptr)
        return -1;
    if (sort->seqwrite_buffer != nullptr)
        return e4describe(sort->vesk, err4parameter, s4text, "sort4get() before sort4get_init()", nullptr);
    if (sort->spools_max == 0) {
        if (sort->pointers == nullptr)
            return -1;
        if (sort->pointers_i < sort->pointers_used) {
            // The entries come back in key order from all over the sort's
            // memory: the one a few steps ahead is fetched meanwhile.
            constexpr int32_t ahead = 8;
            if (sort->pointers_i + ahead < sort->pointers_used)
                __builtin_prefetch(sort->pointers[sort->pointers_i + ahead]);
            *entry = sort->pointers[sort->pointers_i++];
            return 0;
        }
        sort4free(sort);
        return 1;
    }
    if (sort->spool_pointer == nullptr)
        return -1;
    if (sort->spools_n > 0 && s4next_spool_entry(sort) < 0)
        return -1;
    if (sort->spools_n == 0) {
        sort4free(sort);
        return 1;
    }
    *entry = sort->spool_pointer[0].ptr + sort->spool_pointer[0].pos;
    return 0;
}

int16_t sort4get(SORT4 *sort, int32_t *rec, void **key, void **info)
{
    if (rec == nullptr || key == nullptr || info == nullptr)
        return -1;
    char *entry = nullptr;
    const int16_t rc = sort4get_ptr_ptr(sort, &entry);
    if (rc != 0)
        return rc;
    *rec = static_cast<int32_t>(u4le32_get(entry + sort->sort_len));
    *key = entry;
    *info = entry + sort->info_offset;
    return 0;
}

}  // extern "C"
