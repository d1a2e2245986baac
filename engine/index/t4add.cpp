// Adding keys to a tag: the insertion point, duplicates in unique tags,
// splitting full blocks and growing a new root.
//
// A new key goes before the equal keys already present (the seek lands on
// the first of them).
//
// A split never stops half-done for want of a block: before anything is
// changed, the blocks the insertion needs are reserved, one for each full
// block on the path from the leaf upwards and one more for a new root when
// the root is full too. A reservation that fails gives every block back and
// leaves the tag as it was. Once the tree is being changed, a write that
// fails marks the index broken (its file is invalidated, every later tag
// operation fails with -310 until a rebuild) and the add fails with -1.
//
// Any unique_error other than err4unique and ret4unique drops the duplicate
// as ret4unique_continue does.
//
// After an add the tag's position is not defined; callers seek again.
#include <string.h>

#include "i4int.h"
#include "u4le.h"

namespace {

inline bool is_full(const TAG4 *t4, const B4BLOCK *b) { return b4n_keys(b) >= t4->insert_max; }

// The blocks reserved for one insertion, and the header values to put back
// when the reservation is given up.
struct reservation {
    B4BLOCK *blocks[I4DEPTH_MAX + 2];
    int16_t  count = 0;
    int16_t  used = 0;
    int32_t  eof = 0;
    int32_t  free_list = 0;
    int32_t  changed = 0;
    bool     active = false;  // the header values above were saved
};

// Gives the whole reservation back: the block numbers taken only ever lived
// in the in-memory header.
void give_back(TAG4 *t4, reservation *r)
{
    INDEX4 *i4 = t4->index;
    for (int16_t i = 0; i < r->count; i++)
        b4free(r->blocks[i]);
    r->count = r->used = 0;
    if (!r->active)
        return;
    r->active = false;
    i4->header.eof = r->eof;
    i4->header.free_list = r->free_list;
    i4->changed = r->changed;
}

// Reserves `need` blocks: block numbers from the free list or the end of the
// file, and a B4BLOCK for each. 0, or a negative code with nothing taken.
int16_t reserve(TAG4 *t4, reservation *r, int16_t need)
{
    INDEX4 *i4 = t4->index;
    r->eof = i4->header.eof;
    r->free_list = i4->header.free_list;
    r->changed = i4->changed;
    r->active = true;
    while (r->count < need) {
        const int32_t n = i4extend(i4);
        B4BLOCK *b = n >= 0 ? b4alloc(t4, n) : nullptr;
        if (b == nullptr) {
            give_back(t4, r);
            return n < 0 ? static_cast<int16_t>(n) : static_cast<int16_t>(-1);
        }
        r->blocks[r->count++] = b;
    }
    return 0;
}

// Gives back the reserved blocks not used (their numbers stay taken).
void release_unused(reservation *r)
{
    for (int16_t i = r->used; i < r->count; i++)
        b4free(r->blocks[i]);
    r->used = r->count;
}

// Moves the first `moved` entries of `old` into the empty block `fresh`;
// `old` keeps the rest, moved to its start with the remainder of its image.
// Positions follow the entries.
void split_into(TAG4 *t4, B4BLOCK *old, B4BLOCK *fresh, int32_t moved)
{
    const int32_t rw = t4->index->header.block_rw;
    const int32_t g = t4->header.group_len;
    const int32_t n = b4n_keys(old);
    const int32_t bytes = moved * g;

    memset(fresh->image, 0, static_cast<size_t>(rw));
    memcpy(fresh->image + B4ENTRY_OFFSET, old->image + B4ENTRY_OFFSET, static_cast<size_t>(bytes));
    b4n_keys_set(fresh, moved);
    fresh->key_on = old->key_on;
    fresh->changed = 1;

    memmove(old->image + B4ENTRY_OFFSET, old->image + B4ENTRY_OFFSET + bytes,
            static_cast<size_t>(rw - B4ENTRY_OFFSET - bytes));
    memset(old->image + rw - bytes, 0, static_cast<size_t>(bytes));
    b4n_keys_set(old, n - moved);
    old->key_on = static_cast<int16_t>(old->key_on - moved);
    old->changed = 1;
}

// The tree is being changed and cannot be finished: the index is broken.
int16_t fail_broken(TAG4 *t4, reservation *r)
{
    release_unused(r);
    return t4fail_broken(t4);
}

int16_t unique_refusal(TAG4 *t4)
{
    switch (t4->unique_error) {
    case err4unique:
        return e4describe(t4->vesk, err4unique, t4->index->file.name, nullptr, nullptr);
    case ret4unique:
        return ret4unique;
    default:
        return ret4unique_continue;
    }
}

// Inserts (key, rec) at the tag's current position, which the caller has
// set at the leaf (after a seek).
int16_t insert_here(TAG4 *t4, const char *key, int32_t rec)
{
    INDEX4 *i4 = t4->index;
    const size_t key_len = static_cast<size_t>(t4->header.key_len);

    // Blocks needed: every full block from the leaf up, and a new root when
    // the root is full as well.
    int16_t need = 0;
    bool to_root = true;
    for (void *p = l4last(&t4->blocks); p != nullptr; p = l4prev(&t4->blocks, p)) {
        if (!is_full(t4, static_cast<B4BLOCK *>(p))) {
            to_root = false;
            break;
        }
        need++;
    }
    if (need > 0 && to_root)
        need++;
    // Only a split changes the path's blocks other than the leaf: a key put
    // into the leaf keeps the path sound for the next seek (keys added in
    // order then stay in the leaf).
    reservation r;
    if (need > 0) {
        t4->path_sound = 0;
        const int16_t rc = reserve(t4, &r, need);
        if (rc != 0)
            return rc;
    }

    // A filtered tag records that it holds keys: the byte in the file is 0
    // until the next header update writes 1.
    if (t4->filter != nullptr && t4->has_keys == 0) {
        const unsigned char zero = 0;
        if (i4write(i4, t4->header_offset + I4TAG_HAS_KEYS, &zero, 1) != 0) {
            give_back(t4, &r);  // nothing was changed yet
            return -1;
        }
        t4->has_keys = 1;
        t4->had_keys = 0;
    }
    i4->changed = 1;
    t4->changed = 1;

    // A key after every key of the tag (ascending numbers, dates, names
    // appended in order) splits each full block unevenly: the left part
    // keeps every old entry and the right part starts with the new key, so
    // that appends in key order leave full blocks, not half-full ones.
    bool at_right_end = true;
    for (void *p = l4first(&t4->blocks); p != nullptr && at_right_end; p = l4next(&t4->blocks, p)) {
        const B4BLOCK *b = static_cast<const B4BLOCK *>(p);
        at_right_end = b->key_on == b4n_keys(b);
    }

    B4BLOCK *block = t4block_current(t4);
    const char *up_key = key;
    int32_t up_num = rec;
    char separator[I4KEY_MAX];
    int32_t right = 0;
    while (block != nullptr) {
        if (!is_full(t4, block)) {
            if (b4insert(block, up_key, up_num) != 0)
                return r.used > 0 ? fail_broken(t4, &r) : -1;
            return 0;
        }
        l4remove(&t4->blocks, block);
        const int32_t branch = b4leaf(block) ? 0 : 1;
        B4BLOCK *fresh = r.blocks[r.used++];
        const int32_t n = b4n_keys(block);
        split_into(t4, block, fresh, at_right_end ? n : (n + 1) / 2);
        t4spare_add(t4, fresh);
        // A branch's left part keeps its last entry as its last-child pointer.
        b4n_keys_set(fresh, b4n_keys(fresh) - branch);
        int16_t rc;
        if (fresh->key_on < b4n_keys(fresh) + branch)
            rc = b4insert(fresh, up_key, up_num);
        else
            rc = b4insert(block, up_key, up_num);
        // Up goes the left part: its highest key and its block.
        fresh->key_on = b4lastpos(fresh);
        memcpy(separator, b4key_key(fresh, fresh->key_on), key_len);
        up_key = separator;
        up_num = fresh->file_block;
        right = block->file_block;
        if (rc == 0)
            rc = b4flush(block);
        block->changed = 0;
        b4free(block);
        if (rc != 0)
            return fail_broken(t4, &r);
        // The parent's entry that led here now points at the right part;
        // the left part's entry goes before it.
        block = t4block_current(t4);
    }

    // The root was split: a new root over the two parts.
    B4BLOCK *root = r.blocks[r.used++];
    memset(root->image, 0, static_cast<size_t>(i4->header.block_rw));
    l4add(&t4->blocks, root);
    root->key_on = 0;
    if (b4insert(root, up_key, right) != 0 || b4insert(root, up_key, up_num) != 0)
        return fail_broken(t4, &r);
    b4n_keys_set(root, 1);
    t4->header.root = root->file_block;
    t4->root_write = 1;
    return 0;
}

}  // namespace

extern "C" {

B4BLOCK *t4split(TAG4 *t4, B4BLOCK *old_block)
{
    if (t4 == nullptr || old_block == nullptr || old_block->tag != t4)
        return nullptr;
    if (i4usable(t4->index) != 0)
        return nullptr;
    t4->path_sound = 0;
    const int32_t n = i4extend(t4->index);
    if (n < 0)
        return nullptr;
    B4BLOCK *fresh = b4alloc(t4, n);
    if (fresh == nullptr)
        return nullptr;
    split_into(t4, old_block, fresh, (b4n_keys(old_block) + 1) / 2);
    return fresh;
}

int16_t t4add(TAG4 *t4, const char *key, int32_t rec)
{
    if (t4 == nullptr || key == nullptr)
        return -1;
    if (i4usable(t4->index) != 0)
        return -1;
    if (rec < 1)
        return e4describe(t4->vesk, err4parameter, "t4add()", "Record number below 1", t4->alias);
    // The key may lie in a buffer the navigation below reuses.
    char copy[I4KEY_MAX];
    memcpy(copy, key, static_cast<size_t>(t4->header.key_len));
    const int16_t found = t4seek(t4, copy, t4->header.key_len);
    if (found < 0)
        return -1;
    if (found == 0 && t4->header.unique != 0)
        return unique_refusal(t4);
    return insert_here(t4, copy, rec);
}

int16_t t4record_entry_key(TAG4 *t4, char *key)
{
    const int16_t passes = t4filter_passes(t4);
    if (passes <= 0)
        return passes < 0 ? static_cast<int16_t>(-1) : static_cast<int16_t>(0);
    return t4record_key(t4, key) != 0 ? static_cast<int16_t>(-1) : static_cast<int16_t>(1);
}

int16_t t4add_calc(TAG4 *t4, int32_t rec)
{
    if (t4 == nullptr)
        return -1;
    if (t4->vesk->error_code < 0)
        return -1;
    char key[I4KEY_MAX];
    const int16_t belongs = t4record_entry_key(t4, key);
    if (belongs <= 0)
        return belongs;
    return t4add(t4, key, rec);
}

}  // extern "C"
