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

#include "i4int.h"
#include "o4opt.h"
#include "u4le.h"

namespace {

// The gathered keys take at most a 32nd of the cache's budget a tag,
// within these bounds.
constexpr size_t pending_bytes_min = size_t{4} << 10;
constexpr size_t pending_bytes_max = size_t{2} << 20;

bool may_gather(const TAG4 *t4)
{
    return t4->header.unique == 0 && !t4->pending_busy && file4writes_held(&t4->index->file);
}

size_t entry_len(const TAG4 *t4)
{
    return static_cast<size_t>(t4->header.key_len) + 4;
}

const char *entry_at(const TAG4 *t4, int32_t i)
{
    return t4->pending + static_cast<size_t>(i) * entry_len(t4);
}

// A stable merge sort of the entry numbers by key (a comparison that is not
// a strict order, as the tolerance of date keys allows, gives some order and
// nothing worse). `tmp` holds n numbers.
void sort_entries(const TAG4 *t4, int32_t *order, int32_t *tmp, int32_t n)
{
    const auto key_len = static_cast<uint16_t>(t4->header.key_len);
    for (int32_t width = 1; width < n; width *= 2) {
        for (int32_t lo = 0; lo < n; lo += 2 * width) {
            const int32_t mid = lo + width < n ? lo + width : n;
            const int32_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            int32_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                tmp[k++] = t4->cmp(entry_at(t4, order[j]), entry_at(t4, order[i]), key_len) < 0 ? order[j++]
                                                                                                : order[i++];
            while (i < mid)
                tmp[k++] = order[i++];
            while (j < hi)
                tmp[k++] = order[j++];
        }
        memcpy(order, tmp, static_cast<size_t>(n) * sizeof *order);
    }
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
    const int16_t passes = t4filter_passes(t4);
    if (passes <= 0)
        return passes < 0 ? static_cast<int16_t>(-1) : static_cast<int16_t>(0);
    char key[I4KEY_MAX];
    if (t4record_key(t4, key) != 0)
        return -1;
    if (t4->pending == nullptr) {
        size_t bytes = vesk->mem_start_max / 32;
        bytes = bytes < pending_bytes_min ? pending_bytes_min : (bytes > pending_bytes_max ? pending_bytes_max : bytes);
        const auto n = static_cast<int32_t>(bytes / entry_len(t4));
        t4->pending = static_cast<char *>(u4alloc_large(vesk, static_cast<size_t>(n) * entry_len(t4)));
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
    // Without room to sort, in the order gathered (the result is the same).
    auto *order = static_cast<int32_t *>(u4alloc_large(vesk, static_cast<size_t>(n) * 2 * sizeof(int32_t)));
    if (order != nullptr) {
        for (int32_t i = 0; i < n; i++)
            order[i] = i;
        sort_entries(t4, order, order + n, n);
    }
    t4->pending_busy = 1;
    int16_t rc = 0;
    for (int32_t i = 0; i < n && rc >= 0; i++) {
        const char *e = entry_at(t4, order != nullptr ? order[i] : i);
        rc = t4add(t4, e, static_cast<int32_t>(u4le32_get(e + t4->header.key_len)));
    }
    t4->pending_busy = 0;
    t4->pending_n = 0;
    u4free(order);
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
    u4free(t4->pending);
    t4->pending = nullptr;
    t4->pending_n = t4->pending_max = 0;
}

}  // extern "C"
