// Keys of appended records, gathered per tag and inserted in key order.
//
// Appending a record to a table with several tags adds one key to each, and
// each goes into a leaf at a random place of its tree: a block fetched from
// the cache for every key. While the index's writes stay in the cache (they
// reach the disk only at a flush anyway), a tag that is not unique gathers
// the keys instead, up to a share of the cache's budget, and inserts them
// sorted: consecutive keys then land in the leaf the previous one left on
// the path, so a leaf takes several keys a visit.
//
// What every reader sees is unchanged. Any other use of the tag inserts the
// gathered keys first (t4pending_flush at each way into the tree: descents,
// skips, removals, writing the tag back), and they go in through t4add as
// they would have one by one: equal keys oldest first, each before the
// equal keys already there, so that the newest comes first as before. Only
// where blocks split may differ. A unique tag never gathers: it must refuse
// a duplicate when the record is appended.
#include <string.h>

#include "f4platform.h"
#include "i4int.h"
#include "o4opt.h"
#include "u4le.h"

namespace {

// The gathered keys take at most a 64th of the cache's budget a tag, within
// these bounds: a larger room inserts more keys a leaf, but its memory (and
// the sort's, when it is inserted) comes on top of what the cache holds.
constexpr size_t pending_bytes_min = size_t{4} << 10;
constexpr size_t pending_bytes_max = size_t{256} << 10;

bool may_gather(const TAG4 *t4)
{
    return t4->header.unique == 0 && !t4->pending_busy && file4writes_held(&t4->index->file);
}

size_t entry_len(const TAG4 *t4)
{
    return static_cast<size_t>(t4->header.key_len) + 4;
}

size_t room_bytes(const TAG4 *t4)
{
    return static_cast<size_t>(t4->pending_max) * entry_len(t4);
}

// The room is a mapping of its own where the build allows (its memory goes
// back to the system when it is released), else an allocation.
char *room_alloc(VESK4 *vesk, size_t bytes)
{
    return static_cast<char *>(F4P_PAGES_MAPPED ? f4p_alloc_pages(bytes) : u4alloc_large(vesk, bytes));
}

const char *entry_at(const TAG4 *t4, int32_t i)
{
    return t4->pending + static_cast<size_t>(i) * entry_len(t4);
}

}  // namespace

extern "C" {

int16_t t4add_gathered(TAG4 *t4, int32_t rec)
{
    if (t4 == nullptr)
        return -1;
    if (!may_gather(t4) || rec < 1)
        return t4add_calc(t4, rec);
    VESK4 *vesk = t4->vesk;
    if (vesk->error_code < 0 || i4usable(t4->index) != 0)
        return -1;
    char key[I4KEY_MAX];
    const int16_t belongs = t4record_entry_key(t4, key);
    if (belongs <= 0)
        return belongs;
    if (t4->pending == nullptr) {
        size_t bytes = vesk->mem_start_max / 64;
        bytes = bytes < pending_bytes_min ? pending_bytes_min : (bytes > pending_bytes_max ? pending_bytes_max : bytes);
        const auto n = static_cast<int32_t>(bytes / entry_len(t4));
        t4->pending = room_alloc(vesk, static_cast<size_t>(n) * entry_len(t4));
        if (t4->pending == nullptr)
            return t4add(t4, key, rec);  // added at once, as without gathering
        t4->pending_max = n;
    }
    if (t4->pending_n >= t4->pending_max && t4pending_insert(t4) != 0)
        return -1;
    char *e = t4->pending + static_cast<size_t>(t4->pending_n) * entry_len(t4);
    memcpy(e, key, static_cast<size_t>(t4->header.key_len));
    u4le32_put(e + t4->header.key_len, static_cast<uint32_t>(rec));
    t4->pending_n++;
    return 0;
}

int16_t t4pending_insert(TAG4 *t4)
{
    if (t4 == nullptr)
        return -1;
    const int32_t n = t4->pending_n;
    if (n == 0 || t4->pending_busy)
        return 0;
    VESK4 *vesk = t4->vesk;
    if (vesk->error_code < 0)
        return -1;
    // By key, equal keys by record number: the order they were appended in
    // (without room to sort, in that order: the result is the same).
    auto *order = static_cast<char **>(u4alloc_large(vesk, static_cast<size_t>(n) * sizeof(char *)));
    if (order != nullptr) {
        for (int32_t i = 0; i < n; i++)
            order[i] = t4->pending + static_cast<size_t>(i) * entry_len(t4);
        s4sort_addresses(vesk, order, n, t4->cmp, static_cast<uint16_t>(t4->header.key_len));
    }
    t4->pending_busy = 1;
    int16_t rc = 0;
    for (int32_t i = 0; i < n && rc >= 0; i++) {
        const char *e = order != nullptr ? order[i] : entry_at(t4, i);
        rc = t4add(t4, e, static_cast<int32_t>(u4le32_get(e + t4->header.key_len)));
    }
    t4->pending_busy = 0;
    t4->pending_n = 0;
    u4free(order);
    // Keys gathered up to another use of the tag, not up to a full room:
    // the appends are over for now, and the room is given back.
    if (n < t4->pending_max)
        t4pending_free(t4);
    // The keys after a failure are lost with the tag's consistency.
    return rc < 0 ? t4fail_broken(t4) : static_cast<int16_t>(0);
}

void t4pending_drop(TAG4 *t4)
{
    if (t4 != nullptr)
        t4->pending_n = 0;
}

void t4pending_free(TAG4 *t4)
{
    if (t4 == nullptr)
        return;
    if (t4->pending != nullptr) {
        if (F4P_PAGES_MAPPED)
            f4p_free_pages(t4->pending, room_bytes(t4));
        else
            u4free(t4->pending);
    }
    t4->pending = nullptr;
    t4->pending_n = t4->pending_max = 0;
}

}  // extern "C"
