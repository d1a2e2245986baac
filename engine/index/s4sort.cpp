// External sort, collection side: starting a sort, collecting entries in
// memory chunks, the in-memory quicksort, writing sorted runs to the spool
// file, and releasing everything. The merge and delivery are in s4merge.cpp.
//
// Memory. Entries live in chunks taken straight from the allocator (a chunk
// is its LINK4 in `pool`, then pool_entries slots of tot_len bytes, packed:
// slots are not aligned and are only ever read byte-wise). A chunk holds at
// least two entries whatever mem_size_sort_pool says. A run may grow to
// s4run_chunks chunks: the pointer array has room for that many chunks'
// slots, and a run is written once they are all in use. So a run takes at
// most 512 times mem_size_sort_pool bytes (31 MB with the default 61,440)
// plus its addresses: a million 20-byte keys sort in memory by default, and
// a smaller setting makes smaller runs.
#include <string.h>

#include "d4int.h"
#include "i4int.h"
#include "s4sort.h"
#include "u4le.h"

// Helpers shared with s4merge.cpp (internal to the library).
int16_t s4chunk_add(SORT4 *sort);
int16_t s4chunk_release(SORT4 *sort);
int16_t s4flush_run(SORT4 *sort, bool final);
bool s4greater(const SORT4 *sort, const char *a, const char *b);

namespace {

// Chunks a run may grow to.
constexpr int32_t s4run_chunks = 512;
// The pointer array is given up when even this many addresses cannot be had.
constexpr int32_t s4pointers_min = 512;
// Ranges waiting on the quicksort's stack: it always continues with the
// smaller side, so fewer than log2(count) + 1 are ever pending.
constexpr int s4stack_size = 64;
// Spool numbers are 16-bit.
constexpr int32_t s4spools_limit = INT16_MAX;
// The spool writer's buffer: the setting, used in whole kilobytes, at least one.
constexpr uint32_t s4write_buffer_min = 1024;

constexpr const char *s4text = "Sorting";

int32_t entry_rec(const char *entry, uint16_t sort_len)
{
    return static_cast<int32_t>(u4le32_get(entry + sort_len));
}

// The collating comparison of u4memcmp, inlined for the default order.
struct collating {
    int operator()(const char *x, const char *y, uint16_t n) const
    {
        const auto *a = reinterpret_cast<const unsigned char *>(x);
        const auto *b = reinterpret_cast<const unsigned char *>(y);
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t p, q;
            memcpy(&p, a + i, 8);
            memcpy(&q, b + i, 8);
            if (p != q)
                break;
        }
        for (; i < n; ++i)
            if (a[i] != b[i])
                return v4map[a[i]] < v4map[b[i]] ? -1 : 1;
        return 0;
    }
};

// A comparison the caller installed.
struct callback {
    S4CMP_FUNC *cmp;
    int operator()(const char *a, const char *b, uint16_t n) const { return cmp(a, b, n); }
};

// The entry order: key, then record number.
template <class Cmp>
struct order {
    Cmp cmp;
    uint16_t sort_len;
    bool greater(const char *a, const char *b) const
    {
        if (sort_len != 0) {
            const int c = cmp(a, b, sort_len);
            if (c != 0)
                return c > 0;
        }
        return entry_rec(a, sort_len) > entry_rec(b, sort_len);
    }
};

// An address with the collating weights of its key's first eight bytes,
// most significant first: most comparisons of the default order are decided
// on these without touching the entries.
struct keyed {
    uint64_t prefix;
    char *entry;
};

uint64_t weight_prefix(const char *key, uint16_t sort_len)
{
    const auto *k = reinterpret_cast<const unsigned char *>(key);
    const uint16_t n = sort_len < 8 ? sort_len : 8;
    uint64_t w = 0;
    for (uint16_t i = 0; i < 8; ++i)
        w = (w << 8) | (i < n ? v4map[k[i]] : 0u);
    return w;
}

// The default order on keyed addresses. The weights are a permutation of
// the byte values, so equal prefixes mean equal first bytes.
struct keyed_order {
    uint16_t sort_len;
    bool greater(const keyed &a, const keyed &b) const
    {
        if (a.prefix != b.prefix)
            return a.prefix > b.prefix;
        if (sort_len > 8) {
            const int c = collating{}(a.entry + 8, b.entry + 8, static_cast<uint16_t>(sort_len - 8));
            if (c != 0)
                return c > 0;
        }
        return entry_rec(a.entry, sort_len) > entry_rec(b.entry, sort_len);
    }
};

// Numeric keys (c4bcd_cmp): a prefix in the same order as the comparison
// for every key the encoder writes (digits past a key's count are zero): the
// sign, the exponent (0 for zero) and the first six digit bytes, all turned
// over for a negative number. Entries with equal prefixes are compared in
// full.
uint64_t bcd_prefix(const char *key)
{
    const auto *k = reinterpret_cast<const unsigned char *>(key);
    const int count = (k[1] >> 2) & 0x1F;
    uint64_t w = count == 0 ? 0 : k[0];
    const int bytes = (count + 1) / 2;
    for (int i = 0; i < 6; ++i)
        w = (w << 8) | (i < bytes ? k[2 + i] : 0u);
    if (k[1] & 0x80)
        return ~w & 0x00FFFFFFFFFFFFFFull;
    return w | 0x0100000000000000ull;
}

struct bcd_order {
    uint16_t sort_len;
    bool greater(const keyed &a, const keyed &b) const
    {
        if (a.prefix != b.prefix)
            return a.prefix > b.prefix;
        const int c = c4bcd_cmp(a.entry, b.entry, sort_len);
        if (c != 0)
            return c > 0;
        return entry_rec(a.entry, sort_len) > entry_rec(b.entry, sort_len);
    }
};

// Date keys (t4cmp_doub): the value the comparison works on (k4date_get),
// its bits turned into an unsigned number of the same order. The prefix is
// the whole value, so the comparison's rule is applied to the values it
// gives back: equal, or closer than 1E-13, is a tie.
uint64_t date_prefix(const char *key)
{
    const double d = k4date_get(key);
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    return (bits & 0x8000000000000000ull) ? ~bits : bits | 0x8000000000000000ull;
}

double date_of_prefix(uint64_t w)
{
    const uint64_t bits = (w & 0x8000000000000000ull) ? w & 0x7FFFFFFFFFFFFFFFull : ~w;
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

struct date_order {
    uint16_t sort_len;
    bool greater(const keyed &a, const keyed &b) const
    {
        if (a.prefix != b.prefix) {
            const double x = date_of_prefix(a.prefix), y = date_of_prefix(b.prefix);
            if (x != y) {
                const double d = x - y;
                if (d > 1.0E-13)
                    return true;
                if (d < -1.0E-13)
                    return false;
            }
        }
        return entry_rec(a.entry, sort_len) > entry_rec(b.entry, sort_len);
    }
};

// Keyed entries whose prefix decides everything.
struct prefix_order {
    bool greater(const keyed &a, const keyed &b) const { return a.prefix > b.prefix; }
};

// Adapts an entry order to plain addresses.
template <class Ord>
struct address_order {
    Ord ord;
    bool greater(char *const &a, char *const &b) const { return ord.greater(a, b); }
};

template <class E>
inline void flip(E *p, int32_t i, int32_t j)
{
    E t = p[i];
    p[i] = p[j];
    p[j] = t;
}

// Iterative quicksort with a median-of-three pivot and an explicit stack.
// The partition is Hoare's: after each exchange both indexes step past the
// exchanged pair before scanning on, so runs of elements equal to the pivot
// are split evenly instead of stalling the scan.
template <class E, class Ord>
void quick(E *p, int32_t n, const Ord &ord)
{
    if (n < 2)
        return;
    int32_t stack[s4stack_size][2];
    int top = 0;
    stack[top][0] = 0;
    stack[top][1] = n - 1;
    ++top;
    while (top > 0) {
        --top;
        int32_t f = stack[top][0];
        int32_t l = stack[top][1];
        while (f < l) {
            if (l - f == 1) {
                if (ord.greater(p[f], p[l]))
                    flip(p, f, l);
                break;
            }
            const int32_t m = f + (l - f) / 2;
            // The median of f, m and l goes to f; l then holds the largest.
            if (ord.greater(p[m], p[l]))
                flip(p, m, l);
            if (ord.greater(p[m], p[f]))
                flip(p, f, m);
            else if (ord.greater(p[f], p[l]))
                flip(p, f, l);
            if (l - f == 2) {
                flip(p, f, m);
                break;
            }
            const E pivot = p[f];
            int32_t i = f + 1;
            while (ord.greater(pivot, p[i]))
                ++i;
            int32_t j = l;
            while (ord.greater(p[j], pivot))
                --j;
            while (i < j) {
                flip(p, i, j);
                ++i;
                --j;
                while (ord.greater(pivot, p[i]))
                    ++i;
                while (ord.greater(p[j], pivot))
                    --j;
            }
            flip(p, f, j);
            if (l - j < j - f) {
                stack[top][0] = f;
                stack[top][1] = j - 1;
                f = j + 1;
            } else {
                stack[top][0] = j + 1;
                stack[top][1] = l;
                l = j - 1;
            }
            ++top;
        }
    }
}

// Below this many entries the keyed copy is not worth its set-up.
constexpr int32_t s4keyed_min = 256;

// Sorts the addresses through copies that carry a prefix of each key, in
// the order `Ord` gives keyed entries. False when the copies cannot be had.
template <class Ord>
bool sort_keyed(VESK4 *vesk, char **p, int32_t n, uint16_t sort_len, uint64_t (*prefix)(const char *, uint16_t))
{
    if (n < s4keyed_min || sort_len == 0)
        return false;
    keyed *k = static_cast<keyed *>(u4alloc_large(vesk, static_cast<size_t>(n) * sizeof(keyed)));
    if (k == nullptr)
        return false;
    for (int32_t i = 0; i < n; ++i)
        k[i] = keyed{prefix(p[i], sort_len), p[i]};
    quick(k, n, Ord{sort_len});
    for (int32_t i = 0; i < n; ++i)
        p[i] = k[i].entry;
    u4free(k);
    return true;
}

// Date keys of whole day numbers from 0 to 2^31 - 1 and the two blanks (the
// keys of date fields): the day's code and the record number in one word,
// so that every comparison, ties included, is one of two numbers. Days
// differ by 1 or more, far past the comparison's 1E-13. False, with
// nothing changed, when a key of another value is among them.
bool sort_whole_days(VESK4 *vesk, char **p, int32_t n, uint16_t sort_len)
{
    if (n < s4keyed_min || sort_len != 8)
        return false;
    keyed *k = static_cast<keyed *>(u4alloc_large(vesk, static_cast<size_t>(n) * sizeof(keyed)));
    if (k == nullptr)
        return false;
    for (int32_t i = 0; i < n; ++i) {
        const double d = k4date_get(p[i]);
        uint64_t day;
        if (d == I4BLANK_DATE_FIELD)
            day = 0xFFFFFFFEull;
        else if (d == I4BLANK_DATE_CALC)
            day = 0xFFFFFFFFull;
        else if (d >= 0 && d <= 2147483647.0 && d == static_cast<double>(static_cast<int64_t>(d)))
            day = static_cast<uint64_t>(d);
        else {
            u4free(k);
            return false;
        }
        const uint32_t rec = static_cast<uint32_t>(entry_rec(p[i], sort_len)) ^ 0x80000000u;
        k[i] = keyed{day << 32 | rec, p[i]};
    }
    quick(k, n, prefix_order{});
    for (int32_t i = 0; i < n; ++i)
        p[i] = k[i].entry;
    u4free(k);
    return true;
}

void sort_addresses(VESK4 *vesk, char **p, int32_t n, S4CMP_FUNC *cmp, uint16_t sort_len)
{
    // The key types whose comparison is known are sorted on prefixes; the
    // order is exactly the comparison's.
    if (cmp == c4bcd_cmp && sort_len >= 2 &&
        sort_keyed<bcd_order>(vesk, p, n, sort_len, [](const char *key, uint16_t) { return bcd_prefix(key); }))
        return;
    if (cmp == t4cmp_doub && sort_whole_days(vesk, p, n, sort_len))
        return;
    if (cmp == t4cmp_doub && sort_len >= 8 &&
        sort_keyed<date_order>(vesk, p, n, sort_len, [](const char *key, uint16_t) { return date_prefix(key); }))
        return;
    if (cmp != nullptr && cmp != u4memcmp) {
        quick(p, n, address_order<order<callback>>{order<callback>{callback{cmp}, sort_len}});
        return;
    }
    if (!sort_keyed<keyed_order>(vesk, p, n, sort_len, weight_prefix))
        quick(p, n, address_order<order<collating>>{order<collating>{collating{}, sort_len}});
}

uint16_t write_buffer_len(const VESK4 *vesk)
{
    const uint32_t want = vesk->mem_size_sort_buffer;
    return static_cast<uint16_t>(want < s4write_buffer_min ? s4write_buffer_min : want);
}

// Releases everything the sort holds; the spool file is closed (and so
// removed) with any error in force set aside meanwhile.
void release_all(SORT4 *sort)
{
    u4free(sort->seqwrite_buffer);
    u4free(sort->pointers);
    u4free(sort->spool_pointer);
    while (s4chunk_release(sort) == 0) {
    }
    if (sort->pool_memory != nullptr)
        mem4release(sort->pool_memory);
    VESK4 *vesk = sort->vesk;
    if (vesk != nullptr && file4open_test(&sort->file)) {
        e4code_save keep(vesk, e4restore::unless_set);
        file4close(&sort->file);
    }
    memset(sort, 0, sizeof *sort);
    sort->file.hand = -1;
}

// Reports a shortage, frees the sort and returns -920.
int16_t shortage(SORT4 *sort)
{
    VESK4 *vesk = sort->vesk;
    sort4free(sort);
    return e4(vesk, err4memory, s4text);
}

// Refuses to write a run that would take the spool file past the last 32-bit
// position.
bool run_fits(const SORT4 *sort)
{
    const int64_t before = static_cast<int64_t>(sort->spools_max) * sort->pointers_init * sort->tot_len;
    const int64_t run = static_cast<int64_t>(sort->pointers_used) * sort->tot_len;
    return before + run <= INT32_MAX;
}

}  // namespace

// Takes one more chunk of pool_entries slots and links it into `pool`
// (its slots are not laid out here). 0, or err4memory unreported.
int16_t s4chunk_add(SORT4 *sort)
{
    if (sort->pool_entries <= 0 || sort->pool_n == INT16_MAX)
        return err4memory;
    const size_t bytes = sizeof(LINK4) + static_cast<size_t>(sort->pool_entries) * sort->tot_len;
    void *chunk = u4alloc_large(sort->vesk, bytes);
    if (chunk == nullptr)
        return err4memory;
    l4add(&sort->pool, chunk);
    sort->pool_n = sort->pool.n_link;
    return 0;
}

// Gives the most recently taken chunk back: 0, or -1 when none is held.
int16_t s4chunk_release(SORT4 *sort)
{
    void *chunk = l4pop(&sort->pool);
    if (chunk == nullptr)
        return -1;
    u4free(chunk);
    sort->pool_n = sort->pool.n_link;
    return 0;
}

bool s4greater(const SORT4 *sort, const char *a, const char *b)
{
    if (sort->cmp == nullptr || sort->cmp == u4memcmp)
        return order<collating>{collating{}, sort->sort_len}.greater(a, b);
    return order<callback>{callback{sort->cmp}, sort->sort_len}.greater(a, b);
}

extern "C" {

int16_t sort4init_set(SORT4 *sort, VESK4 *vesk, int16_t sort_len, int16_t info_len)
{
    if (sort == nullptr || vesk == nullptr)
        return -1;
    memset(sort, 0, sizeof *sort);
    sort->file.hand = -1;
    if (vesk->error_code < 0)
        return -1;
    const int32_t tot = int32_t{sort_len} + 4 + info_len;
    if (sort_len < 0 || info_len < 0 || tot > UINT16_MAX)
        return e4describe(vesk, err4parameter, s4text, "Entry length out of range", nullptr);
    sort->vesk = vesk;
    sort->cmp = u4memcmp;
    sort->sort_len = static_cast<uint16_t>(sort_len);
    sort->info_len = static_cast<uint16_t>(info_len);
    sort->info_offset = static_cast<uint16_t>(sort_len + 4);
    sort->tot_len = static_cast<uint16_t>(tot);
    // A chunk holds at least two entries, however small the setting.
    uint32_t chunk = vesk->mem_size_sort_pool;
    const uint32_t least = 2u * sort->tot_len + sizeof(LINK4);
    if (chunk < least)
        chunk = least;
    sort->pool_entries = static_cast<int32_t>((chunk - sizeof(LINK4)) / sort->tot_len);
    sort->pointers_max = s4run_chunks * sort->pool_entries;
    sort->is_mem_avail = 1;
    return 0;
}

int16_t sort4init_alloc(SORT4 *sort)
{
    if (sort == nullptr || sort->vesk == nullptr)
        return -1;
    VESK4 *vesk = sort->vesk;
    const uint16_t len = write_buffer_len(vesk);
    sort->seqwrite_buffer = static_cast<char *>(u4alloc_large(vesk, len));
    if (sort->seqwrite_buffer == nullptr)
        return err4memory;
    for (;;) {
        sort->pointers = static_cast<char **>(
            u4alloc_large(vesk, static_cast<size_t>(sort->pointers_max) * sizeof(char *)));
        if (sort->pointers != nullptr)
            return 0;
        if (sort->pointers_max < s4pointers_min)
            return err4memory;
        sort->pointers_max /= 2;
    }
}

int16_t sort4init_pointers(SORT4 *sort, char *avail_mem, uint32_t len)
{
    if (sort == nullptr || avail_mem == nullptr || sort->pointers == nullptr || sort->tot_len == 0)
        return -1;
    int64_t n = len / sort->tot_len;
    const int64_t room = int64_t{sort->pointers_max} - sort->pointers_init;
    if (n > room)
        n = room;
    char **slot = sort->pointers + sort->pointers_init;
    for (int64_t k = 0; k < n; ++k)
        slot[k] = avail_mem + k * sort->tot_len;
    sort->pointers_init += static_cast<int32_t>(n);
    return 0;
}

int16_t sort4init(SORT4 *sort, VESK4 *vesk, int16_t sort_len, int16_t info_len)
{
    const int16_t rc = sort4init_set(sort, vesk, sort_len, info_len);
    if (rc != 0)
        return rc;
    if (sort4init_alloc(sort) != 0)
        return shortage(sort);
    return 0;
}

int16_t sort4init_free(SORT4 *sort, VESK4 *vesk, int16_t sort_len, int16_t info_len,
                       struct RELATE4_st *relate)
{
    for (;;) {
        const int16_t rc = sort4init_set(sort, vesk, sort_len, info_len);
        if (rc != 0)
            return rc;
        if (sort4init_alloc(sort) == 0)
            return 0;
        sort4free(sort);
        if (!sort4free_extra(vesk, relate))
            return e4(vesk, err4memory, s4text);
    }
}

int16_t sort4put(SORT4 *sort, int32_t rec, const void *key, const void *info)
{
    if (sort == nullptr || sort->vesk == nullptr)
        return -1;
    VESK4 *vesk = sort->vesk;
    if (vesk->error_code < 0)
        return -1;
    if ((key == nullptr && sort->sort_len != 0) || (info == nullptr && sort->info_len != 0))
        return -1;
    if (sort->seqwrite_buffer == nullptr || sort->pointers == nullptr)
        return e4describe(vesk, err4parameter, s4text, "sort4put() after sort4get_init()", nullptr);

    if (sort->pointers_used >= sort->pointers_init) {
        if (sort->pointers_used < sort->pointers_max && sort->is_mem_avail) {
            if (s4chunk_add(sort) == 0) {
                auto *chunk = static_cast<char *>(l4last(&sort->pool));
                sort4init_pointers(sort, chunk + sizeof(LINK4),
                                   static_cast<uint32_t>(sort->pool_entries) * sort->tot_len);
            } else {
                // Runs keep the size reached so far.
                sort->is_mem_avail = 0;
                sort->pointers_max = sort->pointers_init;
            }
        }
        if (sort->pointers_used >= sort->pointers_init) {
            if (sort->pointers_init == 0)
                return shortage(sort);
            const int16_t rc = s4flush_run(sort, false);
            if (rc < 0)
                return rc;
            if (sort->pointers_used >= sort->pointers_init)
                return -1;
        }
    }

    char *entry = sort->pointers[sort->pointers_used];
    if (sort->sort_len != 0)
        memcpy(entry, key, sort->sort_len);
    u4le32_put(entry + sort->sort_len, static_cast<uint32_t>(rec));
    if (sort->info_len != 0)
        memcpy(entry + sort->info_offset, info, sort->info_len);
    sort->pointers_used++;
    return 0;
}

int16_t s4flush(SORT4 *sort)
{
    return s4flush_run(sort, false);
}

}  // extern "C"

// Sorts the current run and appends it to the spool file. Every run but the
// last must fill the storage (the merge finds spool i at i * spool_disk_len),
// so a run that could still grow is written only as the `final` one; an
// early call leaves it collecting and returns 0.
int16_t s4flush_run(SORT4 *sort, bool final)
{
    if (sort == nullptr || sort->vesk == nullptr)
        return -1;
    VESK4 *vesk = sort->vesk;
    if (vesk->error_code < 0)
        return -1;
    if (sort->pointers == nullptr || sort->seqwrite_buffer == nullptr)
        return -1;
    if (sort->pointers_used == 0)
        return 0;
    const bool full = sort->pointers_used >= sort->pointers_init &&
                      (sort->pointers_init >= sort->pointers_max || !sort->is_mem_avail);
    if (!full && !final)
        return 0;
    sort_addresses(sort->vesk, sort->pointers, sort->pointers_used, sort->cmp, sort->sort_len);

    if (sort->spools_max >= s4spools_limit)
        return shortage(sort);
    if (!run_fits(sort)) {
        e4describe(vesk, err4write, s4text, "The spool file would grow past 2 GiB",
                   sort->spools_max != 0 ? sort->file_name_buf : nullptr);
        sort4free(sort);
        return err4write;
    }

    if (sort->spools_max == 0) {
        if (file4temp(&sort->file, vesk, sort->file_name_buf, 1) != 0 ||
            file4seq_write_init(&sort->seqwrite, &sort->file, 0, sort->seqwrite_buffer,
                                write_buffer_len(vesk)) != 0) {
            sort4free(sort);
            return -1;
        }
    }
    for (int32_t i = 0; i < sort->pointers_used; ++i) {
        if (file4seq_write(&sort->seqwrite, sort->pointers[i], sort->tot_len) != 0) {
            sort4free(sort);
            return -1;
        }
    }
    sort->pointers_used = 0;
    sort->spools_max++;
    return 0;
}

extern "C" {

void s4quick(char **pointers, uint16_t num, S4CMP_FUNC *cmp, uint16_t sort_len)
{
    if (pointers == nullptr || cmp == nullptr)
        return;
    sort_addresses(nullptr, pointers, num, cmp, sort_len);
}

int16_t sort4get_mem_init(SORT4 *sort)
{
    if (sort == nullptr || sort->vesk == nullptr || sort->pointers == nullptr)
        return -1;
    if (sort->vesk->error_code < 0)
        return -1;
    sort_addresses(sort->vesk, sort->pointers, sort->pointers_used, sort->cmp, sort->sort_len);
    sort->pointers_i = 0;
    return 0;
}

int16_t sort4free(SORT4 *sort)
{
    if (sort == nullptr)
        return -1;
    VESK4 *vesk = sort->vesk;
    release_all(sort);
    return vesk != nullptr && vesk->error_code < 0 ? -1 : 0;
}

// Memory is won back from the block cache when it holds buffers, else from
// the query bitmaps of the relation being sorted (released once).
int16_t sort4free_extra(VESK4 *vesk, struct RELATE4_st *relate)
{
    if (vesk == nullptr)
        return 0;
    if (vesk->has_opt && vesk->opt.num_buffers != 0) {
        d4opt_suspend(vesk);
        e4set(vesk, 0);
        return vesk->opt.num_buffers == 0 ? 1 : 0;
    }
    if (relate != nullptr && d4hooks.relate_bitmaps != nullptr && d4hooks.relate_bitmaps(relate, 1) == 1) {
        e4set(vesk, 0);
        return 1;
    }
    return 0;
}

// A relation node's query bitmaps (and its slaves') are released by the
// relation module, which installs the hook when it builds a relation.
int16_t relate4free_bitmaps(struct RELATE4_st *relate)
{
    if (relate == nullptr)
        return -1;
    return d4hooks.relate_bitmaps != nullptr ? d4hooks.relate_bitmaps(relate, 0) : 0;
}

void s4sort_addresses(VESK4 *vesk, char **entries, int32_t n, S4CMP_FUNC *cmp, uint16_t sort_len)
{
    if (entries != nullptr && n > 1)
        sort_addresses(vesk, entries, n, cmp, sort_len);
}

}  // extern "C"
