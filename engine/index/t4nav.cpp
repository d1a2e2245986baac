// Walking a tag: the path of blocks from the root to the current leaf,
// descending and climbing, first and last key, seeking, skipping, finding an
// entry by key and record number, fractional positions, and writing changed
// blocks back.
//
// The path (TAG4.blocks) holds the root first and the current block last.
// Blocks that leave the path go to TAG4.saved with their image and file
// block number; a descent reuses a spare that still holds its target without
// reading it. There is at most one copy in memory of any file block: a block
// is read only when no spare holds it, and a changed spare is written when
// its memory is reused, when the tag is written, and when its block number
// is freed it is forgotten instead.
//
// After a key is added or removed the position is not defined; callers seek
// again.
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "i4int.h"
#include "u4le.h"

namespace {

// Most spare blocks a tag keeps (about the branch blocks of a tree of a few
// hundred thousand keys). Below the 64 slots of the tag's table, so that the
// blocks a split adds to the spares find a slot as well.
constexpr int16_t T4SPARES_MAX = 56;

// A block from its list link (the link is the block's first member).
B4BLOCK *as_block(LINK4 *link)
{
    return reinterpret_cast<B4BLOCK *>(link);
}

// Writes every changed spare; 0 or -1.
int16_t flush_saved(TAG4 *t4)
{
    LINK4 *const last = t4->saved.last;
    if (last == nullptr)
        return 0;
    LINK4 *link = last->n;
    for (;;) {
        B4BLOCK *b = as_block(link);
        if (b->changed && b4flush(b) != 0)
            return -1;
        if (link == last)
            return 0;
        link = link->n;
    }
}

// A block that left the path after a failed descent: its image matches no
// file block and must never be written.
void drop_to_saved(TAG4 *t4, B4BLOCK *b)
{
    l4remove(&t4->blocks, b);
    b->file_block = -1;
    b->changed = 0;
    t4spare_add(t4, b);
}

// Descends to the leaf (t4down until it stops), with `entry_pos` deciding
// where each new block is positioned: 0 first entry, 1 last position.
// Returns t4down's last result (1 at the leaf, 2 out of date, -1 failure).
int16_t descend(TAG4 *t4, int entry_pos)
{
    for (;;) {
        const int16_t rc = t4down(t4);
        if (rc != 0)
            return rc;
        B4BLOCK *b = t4block_current(t4);
        if (entry_pos) {
            b4go_eof(b);
            if (b4leaf(b) && b->key_on > 0)
                b->key_on--;
        }
    }
}

// A seek that stays in the leaf the path ends at, when the answer lies in
// it: a key above the leaf's first (the first key not below it is then in
// this leaf or, past its last key, only when no leaf follows: every block of
// the path at its last position). Seeks in key order, and adds in key
// order, then cost no descent. False when a descent is needed.
bool seek_in_leaf(TAG4 *t4, const void *search_key, int16_t len, int16_t *found)
{
    B4BLOCK *b = t4block_current(t4);
    if (b == nullptr || !b4leaf(b) || i4usable(t4->index) != 0)
        return false;
    const int16_t n = b4n_keys(b);
    if (n <= 0)
        return false;
    const auto cmp_len = static_cast<uint16_t>(len);
    if (t4->cmp(b4key_key(b, 0), search_key, cmp_len) >= 0)
        return false;  // the first match may lie in an earlier leaf
    if (t4->cmp(b4key_key(b, static_cast<int16_t>(n - 1)), search_key, cmp_len) >= 0) {
        *found = b4seek(b, search_key, len);
        return true;
    }
    // Every key of the leaf is smaller: the answer is its end only when it
    // is the tag's last leaf.
    LINK4 *const leaf = &b->link;
    for (LINK4 *link = leaf->p; link != leaf; link = link->p) {
        const B4BLOCK *up = as_block(link);
        if (up->key_on != b4n_keys(up))
            return false;
    }
    b->key_on = n;
    *found = ret4after;
    return true;
}

// The spare a descent reads its block into, or null to allocate one. Branch
// blocks are few and every descent passes through them, so they are kept (up
// to T4SPARES_MAX spares in all) while leaves, which a random seek rarely
// meets again, are reused first: the newest spare that is a leaf or holds
// nothing (the leaf a descent left), else, once the spares are full, the
// oldest.
B4BLOCK *spare_to_reuse(TAG4 *t4)
{
    LIST4 *saved = &t4->saved;
    if (saved->last == nullptr)
        return nullptr;
    B4BLOCK *found = nullptr;
    if (t4->spares_unslotted == 0) {
        uint32_t newest = 0;
        for (uint64_t m = t4->spare_used & t4->spare_leafy; m != 0; m &= m - 1) {
            const int i = __builtin_ctzll(m);
            if (found == nullptr || t4->spare_age[i] - newest < 0x80000000u) {
                newest = t4->spare_age[i];
                found = t4->spare_at[i];
            }
        }
    } else {
        LINK4 *const last = saved->last;
        LINK4 *link = last;
        do {
            B4BLOCK *b = as_block(link);
            if (b->file_block < 0 || b4leaf(b)) {
                found = b;
                break;
            }
            link = link->p;
        } while (link != last);
    }
    if (found == nullptr) {
        if (saved->n_link < T4SPARES_MAX)
            return nullptr;
        found = as_block(saved->last->n);  // the oldest
    }
    t4spare_remove(t4, found);
    return found;
}

// Bit i set where no[i] == x, for the 64 numbers of a spare table.
uint64_t matches(const int32_t *no, int32_t x)
{
    uint64_t m = 0;
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi32(x);
    for (int i = 0; i < 64; i += 4) {
        const __m128i eq = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(no + i)), want);
        m |= static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(eq))) << i;
    }
#else
    for (int i = 0; i < 64; i++)
        m |= static_cast<uint64_t>(no[i] == x) << i;
#endif
    return m;
}

// The slot the spare has in the tag's table, or -1. Its number is the
// block's own, so only slots with that number are looked at.
int slot_of(const TAG4 *t4, const B4BLOCK *b)
{
    for (uint64_t m = matches(t4->spare_no, b->file_block) & t4->spare_used; m != 0; m &= m - 1) {
        const int i = __builtin_ctzll(m);
        if (t4->spare_at[i] == b)
            return i;
    }
    for (uint64_t m = t4->spare_used; m != 0; m &= m - 1) {
        const int i = __builtin_ctzll(m);
        if (t4->spare_at[i] == b)
            return i;  // its number changed behind the table's back
    }
    return -1;
}

// The spare that holds file block `target`, or null. Every descent asks:
// the slot table's numbers are compared all at once, and the list is walked
// only while some spare has no slot.
B4BLOCK *find_spare(TAG4 *t4, int32_t target)
{
    if (t4->spares_unslotted == 0) {
        const uint64_t hit = matches(t4->spare_no, target) & t4->spare_used;
        return hit != 0 ? t4->spare_at[__builtin_ctzll(hit)] : nullptr;
    }
    LINK4 *const last = t4->saved.last;
    if (last == nullptr)
        return nullptr;
    LINK4 *link = last;
    do {
        B4BLOCK *b = as_block(link);
        if (b->file_block == target)
            return b;
        link = link->p;
    } while (link != last);
    return nullptr;
}

}  // namespace

extern "C" {

void t4spare_add(TAG4 *t4, B4BLOCK *b)
{
    l4add(&t4->saved, b);
    if (t4->spare_used == ~uint64_t{0}) {
        t4->spares_unslotted++;
        return;
    }
    const int i = __builtin_ctzll(~t4->spare_used);
    const uint64_t bit = uint64_t{1} << i;
    t4->spare_used |= bit;
    if (b->file_block < 0 || b4leaf(b))
        t4->spare_leafy |= bit;
    else
        t4->spare_leafy &= ~bit;
    t4->spare_no[i] = b->file_block;
    t4->spare_age[i] = t4->spare_clock++;
    t4->spare_at[i] = b;
}

void t4spare_remove(TAG4 *t4, B4BLOCK *b)
{
    l4remove(&t4->saved, b);
    const int i = slot_of(t4, b);
    if (i >= 0)
        t4->spare_used &= ~(uint64_t{1} << i);
    else if (t4->spares_unslotted > 0)
        t4->spares_unslotted--;
}

B4BLOCK *t4spare_pop(TAG4 *t4)
{
    B4BLOCK *b = static_cast<B4BLOCK *>(l4last(&t4->saved));
    if (b != nullptr)
        t4spare_remove(t4, b);
    return b;
}

void t4spare_forget(TAG4 *t4, B4BLOCK *b)
{
    const int i = slot_of(t4, b);
    b->file_block = -1;
    b->changed = 0;
    if (i >= 0) {
        t4->spare_no[i] = -1;
        t4->spare_leafy |= uint64_t{1} << i;
    }
}

int32_t t4root_get(TAG4 *t4)
{
    INDEX4 *i4 = t4->index;
    if (t4->header.root <= 0) {
        unsigned char root[4];
        const uint16_t got = file4read(&i4->file, t4->header_offset, root, 4);
        if (t4->vesk->error_code < 0)
            return -1;
        if (got != 4)
            return t4corrupt(t4);
        t4->header.root = static_cast<int32_t>(u4le32_get(root));
    }
    if (!i4block_in_range(i4, t4->header.root)) {
        t4->header.root = -1;
        return t4corrupt(t4);
    }
    return t4->header.root;
}

int16_t t4down(TAG4 *t4)
{
    if (t4 == nullptr)
        return -1;
    if (t4pending_flush(t4) != 0)
        return -1;
    if (i4usable(t4->index) != 0)
        return -1;
    B4BLOCK *parent = t4block_current(t4);
    int32_t target;
    if (parent == nullptr) {
        target = t4root_get(t4);
        if (target < 0)
            return -1;
    } else {
        if (b4leaf(parent))
            return 1;
        if (t4depth(t4) >= I4DEPTH_MAX) {
            t4corrupt(t4);
            return -1;
        }
        const int16_t n = b4n_keys(parent);
        if (parent->key_on < 0 || parent->key_on > n) {
            t4corrupt(t4);
            return -1;
        }
        target = b4recno(parent, parent->key_on);
        if (!i4block_in_range(t4->index, target) || target == parent->file_block) {
            t4corrupt(t4);
            return -1;
        }
    }

    // A spare that holds the target is used as it is.
    if (B4BLOCK *b = find_spare(t4, target)) {
        t4spare_remove(t4, b);
        l4add(&t4->blocks, b);
        b->key_on = 0;
        return 0;
    }

    // The spare to read into is written first when it was changed; the
    // other spares keep their changes until they are reused or the tag is
    // written.
    B4BLOCK *b = spare_to_reuse(t4);
    if (b != nullptr && b->changed && b4flush(b) != 0) {
        t4spare_add(t4, b);
        return -1;
    }
    if (b == nullptr) {
        b = b4alloc(t4, -1);
        if (b == nullptr)
            return -1;
    }
    l4add(&t4->blocks, b);
    const int16_t rc = i4read_block(&t4->index->file, target, parent, b);
    if (rc != 0) {
        drop_to_saved(t4, b);
        return rc == 1 ? 2 : -1;
    }
    // The other spares stay valid: every change of this tag's blocks goes
    // through its own path and spares, and a block number that is freed or
    // handed out again is forgotten by every spare (i4shrink, i4extend). So
    // the next descent finds the root, and often the branches, without a
    // read.
    b->key_on = 0;
    return 0;
}

int16_t t4up(TAG4 *t4)
{
    if (t4 == nullptr)
        return -1;
    B4BLOCK *b = t4block_current(t4);
    if (b == nullptr)
        return 1;
    l4remove(&t4->blocks, b);
    t4spare_add(t4, b);
    return 0;
}

int16_t t4up_to_root(TAG4 *t4)
{
    if (t4 == nullptr)
        return -1;
    if (t4pending_flush(t4) != 0)
        return -1;
    while (t4up(t4) == 0) {
    }
    return t4down(t4);
}

int16_t t4out_of_date(TAG4 *t4)
{
    if (t4 == nullptr)
        return -1;
    return e4(t4->vesk, err4index_file, t4->alias);
}

int16_t t4top(TAG4 *t4)
{
    if (t4 == nullptr)
        return -1;
    int16_t rc = t4up_to_root(t4);
    if (rc == 0) {
        t4block_current(t4)->key_on = 0;
        rc = descend(t4, 0);
    }
    if (rc == 1)
        return 0;
    if (rc == 2)
        t4out_of_date(t4);
    return -1;
}

int16_t t4bottom(TAG4 *t4)
{
    if (t4 == nullptr)
        return -1;
    int16_t rc = t4up_to_root(t4);
    if (rc == 0) {
        B4BLOCK *b = t4block_current(t4);
        b4go_eof(b);
        if (b4leaf(b) && b->key_on > 0)
            b->key_on--;
        rc = descend(t4, 1);
    }
    if (rc == 1)
        return 0;
    if (rc == 2)
        t4out_of_date(t4);
    return -1;
}

int16_t t4seek(TAG4 *t4, const void *search_key, int16_t len)
{
    if (t4 == nullptr || search_key == nullptr)
        return -1;
    VESK4 *vesk = t4->vesk;
    if (vesk->error_code < 0)
        return -1;
    if (len > t4->header.key_len)
        len = t4->header.key_len;
    if (len < 0)
        len = 0;
    vesk->mode = static_cast<uint8_t>(vesk->mode | opt4mode_tag_seek);
    if (t4pending_flush(t4) != 0)
        return -1;
    int16_t found;
    if (t4->path_sound && seek_in_leaf(t4, search_key, len, &found))
        return found;
    t4->path_sound = 0;
    int16_t rc = t4up_to_root(t4);
    for (;;) {
        if (rc == 2) {
            t4out_of_date(t4);
            return -1;
        }
        if (rc < 0)
            return -1;
        B4BLOCK *b = t4block_current(t4);
        found = b4seek(b, search_key, len);
        if (b4leaf(b)) {
            t4->path_sound = 1;
            return found;
        }
        rc = t4down(t4);
    }
}

int32_t t4skip(TAG4 *t4, int32_t n)
{
    if (t4 == nullptr)
        return -n;
    VESK4 *vesk = t4->vesk;
    if (vesk->error_code < 0)
        return -n;
    if (t4pending_flush(t4) != 0)
        return -n;
    vesk->mode = static_cast<uint8_t>(vesk->mode | opt4mode_tag_skip);
    if (t4block_current(t4) == nullptr && t4top(t4) != 0)
        return -n;
    const int32_t d = n > 0 ? 1 : -1;
    int32_t remaining = n;
    const int16_t key_len = t4->header.key_len;
    for (;;) {
        B4BLOCK *b = t4block_current(t4);
        if (b->key_on >= 0 && b->key_on < b4n_keys(b))
            memcpy(vesk->saved_key, b4key_key(b, b->key_on), static_cast<size_t>(key_len));
        const int16_t rc = descend(t4, d < 0 ? 1 : 0);
        if (rc < 0)
            return -n;
        if (rc == 2) {
            char key[I4KEY_MAX];
            memcpy(key, vesk->saved_key, static_cast<size_t>(key_len));
            const int16_t found = t4seek(t4, key, key_len);
            if (found < 0)
                return -n;
            if (found == ret4after)
                remaining -= 1;
        }
        b = t4block_current(t4);
        remaining -= b4skip(b, remaining);
        if (remaining == 0)
            return n;
        for (;;) {
            if (t4depth(t4) <= 1) {
                if ((n > 0 ? t4bottom(t4) : t4top(t4)) != 0)
                    return -n;
                return n - remaining;
            }
            t4up(t4);
            if (b4skip(t4block_current(t4), d) == d) {
                remaining -= d;
                break;
            }
        }
    }
}

int16_t t4go(TAG4 *t4, const char *key, int32_t rec)
{
    if (t4 == nullptr || key == nullptr)
        return -1;
    VESK4 *vesk = t4->vesk;
    const int16_t key_len = t4->header.key_len;
    const uint16_t ulen = static_cast<uint16_t>(key_len);
    int16_t rc = t4seek(t4, key, key_len);
    if (rc != 0)
        return rc;
    const int32_t first_rec = t4recno(t4);
    if (first_rec == rec)
        return 0;

    // To the end of the run of equal keys.
    rc = t4up_to_root(t4);
    for (;;) {
        if (rc == 2) {
            t4out_of_date(t4);
            return -1;
        }
        if (rc < 0)
            return -1;
        B4BLOCK *b = t4block_current(t4);
        b4seek(b, key, key_len);
        const int16_t n = b4n_keys(b);
        while (b->key_on < n && t4->cmp(b4key_key(b, b->key_on), key, ulen) == 0 && b4skip(b, 1) == 1) {
        }
        if (b4leaf(b))
            break;
        rc = t4down(t4);
    }

    // Backwards through the run, checking each record number.
    bool seen_equal = false;
    for (;;) {
        B4BLOCK *b = t4block_current(t4);
        if (b->key_on < b4n_keys(b)) {
            const int16_t c = t4->cmp(b4key_key(b, b->key_on), key, ulen);
            if (c == 0) {
                seen_equal = true;
                const int32_t r = t4recno(t4);
                if (r == rec)
                    return 0;
                if (r == first_rec)
                    return 1;
            } else if (seen_equal || c < 0) {
                return 1;
            }
        }
        const int32_t moved = t4skip(t4, -1);
        if (vesk->error_code < 0)
            return -1;
        if (moved != -1)
            return 1;
    }
}

int16_t t4eof(TAG4 *t4)
{
    if (t4 == nullptr)
        return 1;
    B4BLOCK *b = t4block_current(t4);
    if (b == nullptr)
        return 1;
    return b->key_on >= b4n_keys(b) ? 1 : 0;
}

int32_t t4recno_ahead(TAG4 *t4, int16_t ahead, const void *key, int16_t len)
{
    if (t4 == nullptr || ahead < 0)
        return 0;
    B4BLOCK *b = t4block_current(t4);
    if (b == nullptr || !b4leaf(b))
        return 0;
    const int32_t i = b->key_on + ahead;
    if (b->key_on < 0 || i >= b4n_keys(b))
        return 0;
    const auto at = static_cast<int16_t>(i);
    if (len > 0) {
        if (key == nullptr || len > t4->header.key_len)
            return 0;
        if (t4->cmp(b4key_key(b, at), key, static_cast<uint16_t>(len)) != 0)
            return 0;
    }
    return b4recno(b, at);
}

int32_t t4recno(TAG4 *t4)
{
    if (t4 == nullptr)
        return -2;
    B4BLOCK *b = t4block_current(t4);
    if (b == nullptr || !b4leaf(b))
        return -2;
    if (b->key_on < 0 || b->key_on > b4n_keys(b))
        return -2;
    return b4recno(b, b->key_on);
}

B4KEY_DATA *t4key_data(TAG4 *t4)
{
    if (t4 == nullptr)
        return nullptr;
    B4BLOCK *b = t4block_current(t4);
    if (b == nullptr)
        return nullptr;
    return b4key(b, b->key_on);
}

B4BLOCK *t4block(TAG4 *t4)
{
    return t4 != nullptr ? t4block_current(t4) : nullptr;
}

int16_t t4expr_key(TAG4 *t4, char **ptr)
{
    if (t4 == nullptr || ptr == nullptr)
        return -1;
    if (t4->vesk->error_code < 0)
        return -1;
    return expr4key(t4->expr, ptr);
}

int16_t t4record_key(TAG4 *t4, char *out)
{
    char *ptr = nullptr;
    const int16_t len = t4expr_key(t4, &ptr);
    if (len < 0 || ptr == nullptr)
        return -1;
    if (len != t4->header.key_len)
        return e4describe(t4->vesk, err4result, "Unexpected key evaluation length:", t4->alias, nullptr);
    memcpy(out, ptr, static_cast<size_t>(len));
    return 0;
}

int16_t t4update(TAG4 *t4)
{
    if (t4 == nullptr)
        return -1;
    VESK4 *vesk = t4->vesk;
    if (vesk->error_code < 0)
        return -1;
    if (t4pending_flush(t4) != 0)
        return -1;
    if (flush_saved(t4) != 0)
        return -1;
    for (void *p = l4first(&t4->blocks); p != nullptr; p = l4next(&t4->blocks, p))
        if (b4flush(static_cast<B4BLOCK *>(p)) != 0)
            return -1;
    if (t4->root_write) {
        unsigned char root[4];
        u4le32_put(root, static_cast<uint32_t>(t4->header.root));
        if (i4write(t4->index, t4->header_offset, root, 4) != 0)
            return -1;
        t4->root_write = 0;
    }
    return 0;
}

int16_t t4free_saved(TAG4 *t4)
{
    if (t4 == nullptr)
        return -1;
    if (t4update(t4) != 0)
        return -1;
    while (B4BLOCK *b = t4spare_pop(t4)) {
        if (b4flush(b) != 0) {
            t4spare_add(t4, b);
            return -1;
        }
        b4free(b);
    }
    return 0;
}

int16_t t4free_all(TAG4 *t4)
{
    if (t4 == nullptr)
        return -1;
    while (t4up(t4) == 0) {
    }
    return t4free_saved(t4);
}

double t4position(TAG4 *t4)
{
    if (t4 == nullptr || t4->vesk->error_code < 0)
        return -1.0;
    if (t4pending_flush(t4) != 0)
        return -1.0;
    if (t4block_current(t4) == nullptr && t4top(t4) != 0)
        return -1.0;
    double pos = 0.5;
    for (void *p = l4last(&t4->blocks); p != nullptr; p = l4prev(&t4->blocks, p)) {
        B4BLOCK *b = static_cast<B4BLOCK *>(p);
        const int32_t entries = b4n_keys(b) + (b4leaf(b) ? 0 : 1);
        if (entries <= 0)
            pos = 0.0;
        else
            pos = (b->key_on + pos) / entries;
    }
    return pos;
}

int16_t t4position2(TAG4 *t4, double *result)
{
    if (t4 == nullptr || result == nullptr)
        return -1;
    const double pos = t4position(t4);
    if (pos < 0.0)
        return -1;
    *result = pos;
    return 0;
}

int16_t t4position_set(TAG4 *t4, double pos)
{
    if (t4 == nullptr)
        return -1;
    if (t4->vesk->error_code < 0)
        return -1;
    if (!(pos >= 0.0))
        pos = 0.0;
    if (pos > 1.0)
        pos = 1.0;
    int16_t rc = t4up_to_root(t4);
    for (;;) {
        if (rc == 1)
            return 0;
        if (rc == 2) {
            t4out_of_date(t4);
            return -1;
        }
        if (rc < 0)
            return -1;
        B4BLOCK *b = t4block_current(t4);
        const int32_t entries = b4n_keys(b) + (b4leaf(b) ? 0 : 1);
        if (entries <= 0) {
            b->key_on = 0;
            return 0;
        }
        int32_t i = static_cast<int32_t>(entries * pos);
        if (i >= entries)
            i = entries - 1;
        b->key_on = static_cast<int16_t>(i);
        pos = entries * pos - i;
        if (pos > 1.0)
            pos = 1.0;
        rc = t4down(t4);
    }
}

}  // extern "C"
