// Removing keys from a tag: the entry at the current position, the
// separator keys above it when it was a block's highest, blocks left empty
// (freed) and branches left with a single child (replaced by that child, a
// root one making its child the root).
//
// A freed block goes to the head of the free list, whose link i4shrink writes
// into the block's bytes 4 to 7; the block in memory is then forgotten
// without being written, so that the link is never overwritten by the stale
// image.
//
// A removal that fails after it has changed the tree marks the index broken
// (its file is invalidated, every later operation fails with -310 until a
// rebuild) and returns -1.
//
// t4remove finds the entry by its key's value and the record number, so an
// entry another writer keyed with other bytes for the same value is found
// too. The record writer goes further (t4remove_record): an entry that is
// not where the record's key says (the tag went out of date behind the
// engine's back) is looked for among all entries by its record number, so
// that a change of the record leaves no stale entry behind. Only a unique
// tag that holds the key for other records is taken at its word there: a
// record it left out has no entry.
//
// After a removal the tag's position is not defined; callers seek again.
#include <string.h>

#include "i4int.h"
#include "u4le.h"

namespace {

inline B4BLOCK *parent_of(TAG4 *t4, B4BLOCK *b) { return static_cast<B4BLOCK *>(l4prev(&t4->blocks, b)); }

// The block leaves the path, goes to the free list and is forgotten.
int16_t free_block(TAG4 *t4, B4BLOCK *b)
{
    l4remove(&t4->blocks, b);
    const int16_t rc = i4shrink(t4->index, b->file_block);
    b->changed = 0;
    b->file_block = -1;
    b4free(b);
    return rc;
}

int16_t write_has_keys(TAG4 *t4)
{
    const unsigned char zero = 0;
    if (i4write(t4->index, t4->header_offset + I4TAG_HAS_KEYS, &zero, 1) != 0)
        return -1;
    t4->has_keys = 0;
    t4->had_keys = 1;
    return 0;
}

// Positions the tag on the entry of record `rec`, walking the entries in
// order. 0 found, 1 not in the tag, -1 failure.
int16_t go_record(TAG4 *t4, int32_t rec)
{
    if (t4top(t4) != 0)
        return -1;
    if (t4eof(t4))
        return 1;
    for (;;) {
        if (t4recno(t4) == rec)
            return 0;
        const int32_t moved = t4skip(t4, 1);
        if (t4->vesk->error_code < 0)
            return -1;
        if (moved != 1)
            return 1;
    }
}

// Removes record rec's entry, found by the key's value; with `by_record`,
// an entry the key does not lead to is looked for by its record number
// (unless a unique tag holds the key for other records).
int16_t remove_entry(TAG4 *t4, const char *key, int32_t rec, bool by_record)
{
    if (t4 == nullptr || key == nullptr)
        return -1;
    if (i4usable(t4->index) != 0)
        return -1;
    // The key may lie in a buffer the navigation below reuses.
    char copy[I4KEY_MAX];
    memcpy(copy, key, static_cast<size_t>(t4->header.key_len));
    int16_t rc = t4go(t4, copy, rec);
    if (rc < 0)
        return rc;
    // 1: the key is there, for other records only.
    if (rc > 0 && by_record && !(rc == 1 && t4->header.unique != 0)) {
        rc = go_record(t4, rec);
        if (rc < 0)
            return rc;
    }
    if (rc > 0)
        return ret4entry;
    return t4remove_current(t4);
}

}  // namespace

extern "C" {

int16_t t4remove_current(TAG4 *t4)
{
    if (t4 == nullptr)
        return -1;
    if (t4pending_flush(t4) != 0)
        return -1;
    if (i4usable(t4->index) != 0)
        return -1;
    INDEX4 *i4 = t4->index;
    const size_t key_len = static_cast<size_t>(t4->header.key_len);
    B4BLOCK *b = t4block_current(t4);
    if (b == nullptr || !b4leaf(b) || b->key_on < 0 || b->key_on >= b4n_keys(b))
        return e4describe(t4->vesk, err4info, "t4remove_current()", "No current entry", t4->alias);
    t4->path_sound = 0;  // the blocks change under the path
    i4->changed = 1;
    t4->changed = 1;

    char separator[I4KEY_MAX];
    bool need_separator = false;
    bool changed = false;  // the tree differs from what it was

    // Removing: from the leaf up while blocks empty out.
    while (b != nullptr) {
        B4BLOCK *p = parent_of(t4, b);
        if (b4lastpos(b) == 0) {
            if (p == nullptr) {
                // The tag's last key: the root becomes an empty leaf.
                if (t4->filter != nullptr && write_has_keys(t4) != 0)
                    return changed ? t4fail_broken(t4) : -1;
                memset(b->image, 0, static_cast<size_t>(i4->header.block_rw));
                b->key_on = 0;
                b->changed = 1;
                return 0;
            }
            if (free_block(t4, b) != 0)
                return t4fail_broken(t4);
            changed = true;
            b = p;
            continue;
        }
        if (p != nullptr && b->key_on == b4lastpos(b)) {
            // The block's highest entry goes: the one before it is the new
            // highest, and the separators above must follow.
            const int16_t n = b4n_keys(b);
            memcpy(separator, b4key_key(b, static_cast<int16_t>(b4leaf(b) ? n - 2 : n - 1)), key_len);
            need_separator = true;
        }
        b4remove(b);
        changed = true;
        if (!b4leaf(b) && b4n_keys(b) == 0) {
            // A branch with a single child gives way to it.
            const int32_t child = b4recno(b, 0);
            if (!i4block_in_range(i4, child) || child == b->file_block)
                return t4corrupt(t4);
            if (p == nullptr) {
                unsigned char root[4];
                u4le32_put(root, static_cast<uint32_t>(child));
                if (i4write(i4, t4->header_offset, root, 4) != 0)
                    return t4fail_broken(t4);
                t4->header.root = child;
                t4->root_write = 0;
                need_separator = false;
            } else {
                u4le32_put(b4key(p, p->key_on), static_cast<uint32_t>(child));
                p->changed = 1;
            }
            if (free_block(t4, b) != 0)
                return t4fail_broken(t4);
        } else {
            b->key_on = b4lastpos(b);
        }
        if (!need_separator)
            return 0;
        b = p;
        break;
    }

    // The separators: up to the first ancestor that holds one for this
    // subtree (entered through an entry, not through its last-child pointer).
    for (; b != nullptr; b = parent_of(t4, b)) {
        if (b->key_on < b4lastpos(b)) {
            memcpy(b4key_key(b, b->key_on), separator, key_len);
            b->changed = 1;
            return 0;
        }
    }
    return 0;
}

int16_t t4remove(TAG4 *t4, const char *key, int32_t rec)
{
    return remove_entry(t4, key, rec, false);
}

int16_t t4remove_record(TAG4 *t4, const char *key, int32_t rec)
{
    return remove_entry(t4, key, rec, true);
}

int16_t t4remove_calc(TAG4 *t4, int32_t rec)
{
    if (t4 == nullptr)
        return -1;
    if (t4->vesk->error_code < 0)
        return -1;
    char key[I4KEY_MAX];
    if (t4record_key(t4, key) != 0)
        return -1;
    return t4remove(t4, key, rec);
}

}  // extern "C"
