// Key maintenance for record writes and appends: every tag of every open
// index of the table follows the record.
//
// A unique tag that refuses duplicates (err4unique, ret4unique) is asked
// first, before any tag is changed: when one of them would refuse the new
// key the write or append is refused with every tag exactly as it was,
// entries, their order among equal keys and the blocks alike. Only then are
// the keys changed. ret4unique_continue never refuses: the record is stored
// and that tag simply has no entry for it.
//
// A failure other than a refusal (a read or write error, a broken index)
// ends the step with the error in force; tags changed before it stay
// changed. An append that fails after some keys were added takes them out
// again; so does d4index_append_undo when the record itself could not be
// written.
//
// Whether a record belongs in a filtered tag is decided by t4filter_passes
// alone, as everywhere else.
//
// A character tag of an index ordered under another collation (another
// writer's, t4order_foreign) is never changed: a write that would change its
// key, or an append that would give it one, is refused (-310, naming the
// index and the tag) before any tag is touched, until d4reindex rebuilds the
// index in the engine's order.
#include <string.h>

#include "d4dataint.h"
#include "i4int.h"

namespace {

// What the old and the new image of a record mean for one tag.
struct key_pair {
    int16_t new_passes;
    int16_t old_passes;
    char new_key[I4KEY_MAX];
    char old_key[I4KEY_MAX];
};

// Filter results and keys of the new image (the record buffer) and of the
// stored one (record_old). 0, or -1.
int16_t keys_of(DATA4 *d4, TAG4 *t4, key_pair *k)
{
    k->new_passes = t4filter_passes(t4);
    if (k->new_passes < 0 || t4record_key(t4, k->new_key) != 0)
        return -1;
    // The record buffer points at the stored image meanwhile.
    d4images_scope old(d4, d4->record_old, d4->record_old);
    k->old_passes = t4filter_passes(t4);
    if (k->old_passes < 0 || t4record_key(t4, k->old_key) != 0)
        return -1;
    return 0;
}

bool unchanged(const TAG4 *t4, const key_pair *k)
{
    if (k->new_passes != k->old_passes)
        return false;
    return !k->new_passes || memcmp(k->new_key, k->old_key, static_cast<size_t>(t4->header.key_len)) == 0;
}

// 1 when a duplicate in this tag refuses the whole write or append.
bool refuses(const TAG4 *t4)
{
    return t4->header.unique != 0 && (t4->unique_error == ret4unique || t4->unique_error == err4unique);
}

int16_t refusal(TAG4 *t4)
{
    if (t4->unique_error == err4unique)
        return e4describe(t4->vesk, err4unique, t4->index->file.name, nullptr, nullptr);
    return ret4unique;
}

// Whether the tag holds `key` for a record other than `rec`, not counting
// the entry (own_key, rec) the write removes first (own_key null: none).
// 1 yes, 0 no, -1 failure.
int16_t held_by_another(TAG4 *t4, const char *key, int32_t rec, const char *own_key)
{
    const int16_t key_len = t4->header.key_len;
    const uint16_t len = static_cast<uint16_t>(key_len);
    const int16_t found = t4seek(t4, key, key_len);
    if (found < 0)
        return -1;
    if (found != 0)
        return 0;
    bool own_seen = own_key == nullptr || t4->cmp(own_key, key, len) != 0;
    for (;;) {
        if (t4recno(t4) != rec || own_seen)
            return 1;
        own_seen = true;
        const int32_t moved = t4skip(t4, 1);
        if (moved < 0 || t4->vesk->error_code < 0)
            return -1;
        if (moved == 0)
            return 0;
        const char *next = t4key(t4);
        if (next == nullptr || t4->cmp(next, key, len) != 0)
            return 0;
    }
}

// A record's key change failed at tag `failed` (whose old key is already out
// when `failed_removed`): the record stays as the file holds it, so every tag
// changed so far gets its old key back, in the order they changed. When that
// fails too, the indexes the change reached are given up as broken (their
// files are marked already) and rebuilt when next opened. The failure stays
// in force; returns -1.
int16_t keys_back(DATA4 *d4, int32_t rec, TAG4 *failed, bool failed_removed)
{
    VESK4 *vesk = d4->vesk;
    e4code_save keep(vesk, e4restore::always);
    bool whole = true;
    for (TAG4 *t4 = d4tag_next(d4, nullptr); t4 != nullptr; t4 = d4tag_next(d4, t4)) {
        key_pair k;
        if (keys_of(d4, t4, &k) != 0) {
            whole = false;
            break;
        }
        if (!unchanged(t4, &k)) {
            if (t4 != failed && k.new_passes && t4remove_record(t4, k.new_key, rec) < 0)
                whole = false;
            if ((t4 != failed || failed_removed) && k.old_passes && t4add(t4, k.old_key, rec) < 0)
                whole = false;
        }
        e4set(vesk, 0);
        if (t4 == failed)
            break;
    }
    if (!whole)
        for (void *p = l4first(&d4->indexes); p != nullptr; p = l4next(&d4->indexes, p)) {
            INDEX4 *i4 = static_cast<INDEX4 *>(p);
            if (i4->marked)
                i4->broken = 1;
        }
    return -1;
}

}  // namespace

extern "C" {

int16_t d4index_write_keys(DATA4 *d4, int32_t rec)
{
    if (d4 == nullptr)
        return -1;
    if (d4->vesk->error_code < 0)
        return -1;

    // Would a tag in another collation change?
    for (TAG4 *t4 = d4tag_next(d4, nullptr); t4 != nullptr; t4 = d4tag_next(d4, t4)) {
        if (!t4order_foreign(t4))
            continue;
        key_pair k;
        if (keys_of(d4, t4, &k) != 0)
            return -1;
        if (!unchanged(t4, &k))
            return t4order_refused(t4);
    }

    // Would a unique tag refuse the new image?
    for (TAG4 *t4 = d4tag_next(d4, nullptr); t4 != nullptr; t4 = d4tag_next(d4, t4)) {
        if (!refuses(t4))
            continue;
        key_pair k;
        if (keys_of(d4, t4, &k) != 0)
            return -1;
        if (unchanged(t4, &k) || !k.new_passes)
            continue;
        const int16_t held = held_by_another(t4, k.new_key, rec, k.old_passes ? k.old_key : nullptr);
        if (held < 0)
            return -1;
        if (held > 0)
            return refusal(t4);
    }

    for (TAG4 *t4 = d4tag_next(d4, nullptr); t4 != nullptr; t4 = d4tag_next(d4, t4)) {
        key_pair k;
        if (keys_of(d4, t4, &k) != 0)
            return -1;
        if (unchanged(t4, &k))
            continue;
        // The tag changes in memory first and on disk later: its file is
        // marked before the record can reach the disk without its key.
        if (i4mark(t4->index) != 0)
            return -1;
        if (k.old_passes && t4remove_record(t4, k.old_key, rec) < 0)
            return keys_back(d4, rec, t4, false);
        if (k.new_passes) {
            const int16_t rc = t4add(t4, k.new_key, rec);
            if (rc < 0)
                return keys_back(d4, rec, t4, k.old_passes != 0);
            if (rc == ret4unique)  // not reached: asked above
                return rc;
        }
    }
    return 0;
}

int16_t d4index_append_keys(DATA4 *d4, int32_t rec)
{
    if (d4 == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    if (vesk->error_code < 0)
        return -1;

    for (TAG4 *t4 = d4tag_next(d4, nullptr); t4 != nullptr; t4 = d4tag_next(d4, t4)) {
        if (!t4order_foreign(t4))
            continue;
        const int16_t passes = t4filter_passes(t4);
        if (passes < 0)
            return -1;
        if (passes > 0)
            return t4order_refused(t4);
    }

    for (TAG4 *t4 = d4tag_next(d4, nullptr); t4 != nullptr; t4 = d4tag_next(d4, t4)) {
        if (!refuses(t4))
            continue;
        const int16_t passes = t4filter_passes(t4);
        if (passes < 0)
            return -1;
        if (passes == 0)
            continue;
        char key[I4KEY_MAX];
        if (t4record_key(t4, key) != 0)
            return -1;
        const int16_t held = held_by_another(t4, key, rec, nullptr);
        if (held < 0)
            return -1;
        if (held > 0)
            return refusal(t4);
    }

    // Every index gets keys in memory before the record reaches the disk:
    // each file is marked first (see i4mark).
    for (void *p = l4first(&d4->indexes); p != nullptr; p = l4next(&d4->indexes, p))
        if (i4mark(static_cast<INDEX4 *>(p)) != 0)
            return -1;
    for (TAG4 *t4 = d4tag_next(d4, nullptr); t4 != nullptr; t4 = d4tag_next(d4, t4)) {
        const int16_t rc = t4add_gathered(t4, rec);
        if (rc >= 0 && rc != ret4unique)
            continue;
        // Out again from the tags before this one.
        e4code_save keep(vesk, e4restore::always);
        for (TAG4 *back = d4tag_prev(d4, t4); back != nullptr; back = d4tag_prev(d4, back)) {
            t4remove_calc(back, rec);
            e4set(vesk, 0);
        }
        return rc;
    }
    return 0;
}

int16_t d4index_append_undo(DATA4 *d4, int32_t rec)
{
    if (d4 == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    e4code_save keep(vesk, e4restore::always);
    int16_t result = 0;
    for (TAG4 *t4 = d4tag_prev(d4, nullptr); t4 != nullptr; t4 = d4tag_prev(d4, t4)) {
        e4set(vesk, 0);
        if (t4remove_calc(t4, rec) < 0)
            result = -1;
    }
    return result;
}

int16_t d4index_commit(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    e4code_save keep(vesk, e4restore::keep_failure);
    int16_t result = 0;
    for (void *p = l4first(&d4->indexes); p != nullptr; p = l4next(&d4->indexes, p)) {
        if (i4commit(static_cast<INDEX4 *>(p), 0) != 0)
            result = -1;
        if (keep.saved() < 0)
            e4set(vesk, 0);  // every index is committed after an earlier failure
    }
    return result;
}

int16_t d4index_mark(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    for (void *p = l4first(&d4->indexes); p != nullptr; p = l4next(&d4->indexes, p))
        if (i4mark(static_cast<INDEX4 *>(p)) != 0)
            return -1;
    return 0;
}

}  // extern "C"
