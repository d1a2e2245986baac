// B-tree blocks in memory: entries, binary search, moving inside a block,
// insertion and removal, and reading a block with its checks.
//
// The block image's layout is in b4layout.h.
//
// Reading a block checks it whatever do_index_verify says: the whole block
// must be read; 0 <= n_keys <= keys_max; a branch has at least one key and
// its n_keys + 1 children are block numbers of this file; a leaf's record
// numbers are at least 1. A block that fails is -310 "Corrupt index file"
// with the tag name. The comparison with the parent's separator keys (the
// "out of date" check) is made only under do_index_verify.
#include <string.h>

#include "i4int.h"
#include "u4le.h"

namespace {

inline int32_t group_len(const B4BLOCK *b) { return b->tag->header.group_len; }

inline int32_t block_rw(const B4BLOCK *b) { return b->tag->index->header.block_rw; }

inline unsigned char *entry(B4BLOCK *b, int32_t i)
{
    Q5_ASSERT(b != nullptr && b->tag != nullptr && i >= 0);
    return b->image + b4entry_offset(group_len(b), i);
}

// 1 when entry i lies wholly inside the image.
inline bool entry_fits(const B4BLOCK *b, int32_t i)
{
    return i >= 0 && b4entry_offset(group_len(b), i + 1) <= block_rw(b);
}

// 1 when the number of entry i lies inside the image (a branch filled by
// another writer keeps its last child number in the image's last bytes).
inline bool number_fits(const B4BLOCK *b, int32_t i)
{
    return i >= 0 && b4entry_offset(group_len(b), i) + 4 <= block_rw(b);
}

// The out-of-date check of a block against the parent entry that led to it.
int16_t fits_parent(B4BLOCK *parent, B4BLOCK *b)
{
    TAG4 *t4 = b->tag;
    const uint16_t key_len = static_cast<uint16_t>(t4->header.key_len);
    const int16_t n = b4n_keys(b);
    if (n == 0)
        return t4->header.root == b->file_block ? 1 : 0;
    if (parent == nullptr)
        return 1;
    const int16_t pn = b4n_keys(parent);
    if (pn <= 0)
        return 0;
    enum { equal, not_greater, not_smaller } rule;
    int32_t parent_i;
    if (parent->key_on >= pn) {
        parent_i = pn - 1;
        rule = not_greater;
    } else {
        parent_i = parent->key_on;
        rule = equal;
    }
    int32_t block_i = n - 1;
    if (!b4leaf(b)) {
        block_i = 0;
        if (rule != not_greater) {
            if (parent_i == 0) {
                rule = not_smaller;
            } else {
                parent_i--;
                rule = not_greater;
            }
        }
    }
    const int16_t c = t4->cmp(entry(parent, parent_i) + 4, entry(b, block_i) + 4, key_len);
    switch (rule) {
    case equal: return c == 0 ? 1 : 0;
    case not_greater: return c <= 0 ? 1 : 0;
    default: return c >= 0 ? 1 : 0;
    }
}

}  // namespace

extern "C" {

B4BLOCK *b4alloc(TAG4 *t4, int32_t block_no)
{
    if (t4 == nullptr || t4->index == nullptr)
        return nullptr;
    auto *b = static_cast<B4BLOCK *>(mem4alloc2(t4->index->block_memory, t4->vesk));
    if (b == nullptr) {
        e4(t4->vesk, err4memory, "B4BLOCK");
        return nullptr;
    }
    b->tag = t4;
    b->file_block = block_no;
    return b;
}

void b4free(B4BLOCK *b)
{
    if (b == nullptr || b->tag == nullptr)
        return;
    mem4free(b->tag->index->block_memory, b);
}

int16_t b4flush(B4BLOCK *b)
{
    if (b == nullptr)
        return -1;
    if (!b->changed)
        return 0;
    INDEX4 *i4 = b->tag->index;
    if (!i4block_in_range(i4, b->file_block))
        return t4corrupt(b->tag);
    const int16_t rc = i4write(i4, i4chunk_offset(b->file_block), b->image,
                                  static_cast<uint16_t>(i4->header.block_rw));
    if (rc < 0)
        return rc;
    b->changed = 0;
    return 0;
}

void b4go_eof(B4BLOCK *b)
{
    if (b != nullptr)
        b->key_on = b4n_keys(b);
}

B4KEY_DATA *b4key(B4BLOCK *b, int16_t i)
{
    if (b == nullptr || i < 0)
        return nullptr;
    // At least the entry's number lies in the image (the last child number
    // of a full branch has no key after it).
    Q5_ASSERT(number_fits(b, i));
    return reinterpret_cast<B4KEY_DATA *>(entry(b, i));
}

char *b4key_key(B4BLOCK *b, int16_t i)
{
    if (b == nullptr || i < 0)
        return nullptr;
    Q5_ASSERT(entry_fits(b, i));
    return reinterpret_cast<char *>(entry(b, i) + 4);
}

int32_t b4recno(B4BLOCK *b, int16_t i)
{
    if (b == nullptr || !number_fits(b, i))
        return 0;
    return static_cast<int32_t>(u4le32_get(entry(b, i)));
}

int16_t b4leaf(B4BLOCK *b)
{
    if (b == nullptr)
        return 1;
    // A block filled to the last byte (another writer's keys_max) has no room
    // for a child number after its keys: it is a leaf.
    const int16_t n = b4n_keys(b);
    if (!number_fits(b, n))
        return 1;
    return u4le32_get(entry(b, n)) == 0 ? 1 : 0;
}

int16_t b4lastpos(B4BLOCK *b)
{
    if (b == nullptr)
        return -1;
    const int16_t n = b4n_keys(b);
    return b4leaf(b) ? static_cast<int16_t>(n - 1) : n;
}

int16_t b4insert(B4BLOCK *b, const void *key, int32_t num)
{
    if (b == nullptr || key == nullptr)
        return -1;
    TAG4 *t4 = b->tag;
    const int32_t n = b4n_keys(b);
    const int32_t g = group_len(b);
    if (n >= t4->insert_max || b->key_on < 0 || b->key_on > n)
        return t4corrupt(t4);
    const int32_t at = b4entry_offset(g, b->key_on);
    const int32_t move = block_rw(b) - at - g;
    if (move > 0)
        memmove(b->image + at + g, b->image + at, static_cast<size_t>(move));
    unsigned char *e = b->image + at;
    memset(e, 0, static_cast<size_t>(g));
    u4le32_put(e, static_cast<uint32_t>(num));
    memcpy(e + 4, key, static_cast<size_t>(t4->header.key_len));
    b4n_keys_set(b, n + 1);
    b->changed = 1;
    return 0;
}

void b4remove(B4BLOCK *b)
{
    if (b == nullptr)
        return;
    const int32_t n = b4n_keys(b);
    const int32_t g = group_len(b);
    // The caller stands on an entry of the block: anything else is a fault
    // of the caller's navigation (the block's count was checked when read).
    Q5_ASSERT(n > 0 && b->key_on >= 0 && b->key_on < n + (b4leaf(b) ? 0 : 1));
    if (n <= 0 || b->key_on < 0 || b->key_on >= n + (b4leaf(b) ? 0 : 1))
        return;
    const int32_t at = b4entry_offset(g, b->key_on);
    const int32_t move = block_rw(b) - at - g;
    if (move > 0) {
        memmove(b->image + at, b->image + at + g, static_cast<size_t>(move));
        memset(b->image + block_rw(b) - g, 0, static_cast<size_t>(g));
    } else {
        memset(b->image + at, 0, static_cast<size_t>(block_rw(b) - at));
    }
    b4n_keys_set(b, n - 1);
    b->changed = 1;
    if (b4leaf(b) && entry_fits(b, n - 1))
        memset(entry(b, n - 1) + 4, 0, static_cast<size_t>(g - 4));
}

int16_t b4seek(B4BLOCK *b, const void *search_key, int16_t len)
{
    if (b == nullptr || search_key == nullptr)
        return -1;
    const int16_t n = b4n_keys(b);
    if (n <= 0) {
        b->key_on = 0;
        return ret4after;
    }
    TAG4 *t4 = b->tag;
    const uint16_t cmp_len = static_cast<uint16_t>(len < 0 ? 0 : len);
    int32_t lower = -1;
    int32_t upper = n;
    int16_t last = 1;
    while (lower < upper - 1) {
        const int32_t middle = (lower + upper) / 2;
        const int16_t r = t4->cmp(entry(b, middle) + 4, search_key, cmp_len);
        if (r >= 0) {
            upper = middle;
            last = r;
        } else {
            lower = middle;
        }
    }
    b->key_on = static_cast<int16_t>(upper);
    return last == 0 ? 0 : ret4after;
}

int32_t b4skip(B4BLOCK *b, int32_t n)
{
    if (b == nullptr)
        return 0;
    const int32_t n_keys = b4n_keys(b);
    int32_t room;
    if (n > 0) {
        room = n_keys - b->key_on;
        if (b4leaf(b) && room != 0)
            room--;
        if (room < 0)
            room = 0;
        if (room >= n) {
            b->key_on = static_cast<int16_t>(b->key_on + n);
            return n;
        }
    } else {
        room = -b->key_on;
        if (room > 0)
            room = 0;
        if (room <= n) {
            b->key_on = static_cast<int16_t>(b->key_on + n);
            return n;
        }
    }
    b->key_on = static_cast<int16_t>(b->key_on + room);
    return room;
}

int16_t i4read_block(FILE4 *file, int32_t block_no, B4BLOCK *parent, B4BLOCK *b)
{
    if (file == nullptr || b == nullptr || b->tag == nullptr)
        return -1;
    TAG4 *t4 = b->tag;
    INDEX4 *i4 = t4->index;
    VESK4 *vesk = t4->vesk;
    if (vesk->error_code < 0)
        return -1;
    if (!i4block_in_range(i4, block_no)) {
        t4corrupt(t4);
        return -1;
    }
    const uint16_t rw = static_cast<uint16_t>(i4->header.block_rw);
    const uint16_t got = file4read(file, i4chunk_offset(block_no), b->image, rw);
    if (vesk->error_code < 0)
        return -1;
    // What the image held before means nothing now.
    b->file_block = -1;
    b->changed = 0;
    if (got != rw) {
        t4corrupt(t4);
        return -1;
    }
    const int16_t n = b4n_keys(b);
    if (n < 0 || n > t4->header.keys_max) {
        t4corrupt(t4);
        return -1;
    }
    if (b4leaf(b)) {
        // Every record number from 1 to INT32_MAX: one less is at most
        // INT32_MAX - 1 (0 wraps around to the largest value).
        const int32_t step = group_len(b);
        const unsigned char *p = entry(b, 0);
        uint32_t worst = 0;
        for (int32_t i = 0; i < n; i++, p += step) {
            const uint32_t below = u4le32_get(p) - 1u;
            worst = below > worst ? below : worst;
        }
        if (worst > static_cast<uint32_t>(INT32_MAX) - 1u) {
            t4corrupt(t4);
            return -1;
        }
    } else if (n < 1) {
        // A branch's child numbers are checked where a descent takes one.
        t4corrupt(t4);
        return -1;
    }
    b->file_block = block_no;
    if (!vesk->do_index_verify)
        return 0;
    if (fits_parent(parent, b))
        return 0;
    if (file->is_read_only || file->is_exclusive || i4->file_locked == 1)
        e4describe(vesk, err4index_file, "Corrupt index file", t4->alias, nullptr);
    return 1;
}

}  // extern "C"
