/* Internal declarations of the relation module (not installed). */
#ifndef R4INT_H
#define R4INT_H

#include "d4all.h"
#include "d4int.h"

#ifdef __cplusplus

/* The root node of the node's relation. */
inline RELATE4 *r4root(RELATE4 *relate) { return &relate->relation->relate; }

/* Runs a scope with the settings object's go_error switched off (a missing
 * record is a result, not a report) and puts it back at the end. */
class r4quiet_go {
public:
    explicit r4quiet_go(VESK4 *vesk) : vesk_(vesk), saved_(vesk->go_error) { vesk->go_error = 0; }
    ~r4quiet_go() { vesk_->go_error = saved_; }
    r4quiet_go(const r4quiet_go &) = delete;
    r4quiet_go &operator=(const r4quiet_go &) = delete;

private:
    VESK4  *vesk_;
    int16_t saved_;
};

/* d4go with go_error off: 0, ret4entry (no such record) or -1. */
int16_t r4go(DATA4 *data, int32_t rec);
/* 1 when the table stands on a real record (not before the start, not after
 * the end, not a blank record). */
bool r4on_record(DATA4 *data);

/* A node's look-up key: the master expression's key for the master's record,
 * kept in the node's scan_value (grown as needed). Its length (at most
 * match_len), or -1. */
int16_t r4scan_key(RELATE4 *relate);
/* 1 when the tag's current key matches the node's scan_value, compared with
 * the tag's own comparison over scan_value_len bytes (numbers and dates by
 * value, not by their bytes). */
bool r4key_matches(RELATE4 *relate);
/* Asks the cache for the records of the next entries of the node's tag that
 * a forward walk will read: in the same leaf, with the node's scan key below
 * the root, up to `count` of them. Their cache misses then overlap with the
 * work in between instead of following one another. */
void r4read_ahead(RELATE4 *relate, TAG4 *tag, bool root, int16_t count);
/* A scan node positioned on the first (direction >= 0) or last (< 0) record
 * matching its key: 1, 0 when none matches (nothing moved), -1 on error. */
int16_t r4scan_position(RELATE4 *relate, int direction);

/* The query. r4query_init parses it (type L, else -950) and gives it to the
 * optimizer seam; r4query_true evaluates it on the current combination
 * (1, 0 or -1). */
int16_t r4query_init(RELATION4 *relation);
int16_t r4query_true(RELATION4 *relation);
void    r4query_free(RELATION4 *relation);
/* Answers what it can of the query from the root's tags (the optimizer,
 * r4log.h): fills the root's `set` with the records that can qualify. 0 when
 * it did, 1 when every combination is to be tested by evaluation
 * (bitmaps_freed), -1 when the conjunct lists could not be built. */
int16_t relate4query_bitmaps(RELATION4 *relation);

/* The root's bit array is in force: built, not released, not switched off
 * (bitmap_disable may change at any time). */
inline bool r4bitmap_in_force(RELATION4 *relation)
{
    const RELATE4 *root = &relation->relate;
    return root->set.flags != nullptr && !relation->bitmaps_freed && !root->vesk->bitmap_disable;
}
/* The root record `rec` can qualify: every record when no array is in force,
 * and a record the array does not cover (appended since it was built). */
inline bool r4root_set_holds(RELATE4 *root, uint32_t rec)
{
    if (!r4bitmap_in_force(root->relation) || rec >= root->set.num_flags)
        return true;
    return f4flag_is_set_flip(&root->set, rec) != 0;
}
/* The array covers the records below num_flags (those of the table when it
 * was built). From record `from`, the nearest that can qualify in direction
 * d: a record the array does not cover always can. */
inline uint32_t r4set_next(const F4FLAG *set, uint32_t from, int d)
{
    if (set->flags == nullptr || from >= set->num_flags)
        return from;
    F4FLAG *s = const_cast<F4FLAG *>(set);
    if (d > 0) {
        const uint32_t rec = from + f4flag_get_next_flip(s, from, 1);
        return rec >= set->num_flags ? set->num_flags : rec;
    }
    return from - f4flag_get_next_flip(s, from, -1);
}
/* The conjuncts the array answers may be left untested for the root's
 * current record: the array is in force and covers the record. */
inline bool r4bitmap_answers(RELATION4 *relation)
{
    if (!r4bitmap_in_force(relation))
        return false;
    const int32_t rec = relation->relate.data->rec_num;
    return rec >= 1 && static_cast<uint32_t>(rec) < relation->relate.set.num_flags &&
           f4flag_is_set_flip(&relation->relate.set, static_cast<uint32_t>(rec)) != 0;
}

/* Releases the query bitmaps of the node and all its slaves. */
void    r4free_bitmaps(RELATE4 *relate);
/* Initialises the walk when needed: 0, 3, 90 or -1. */
int16_t r4walk_init(RELATION4 *relation);

#endif

#endif
