// The relation tree: building it, freeing it, and positioning a slave for its
// master's current record (the look-up).
#include <math.h>
#include <string.h>

#include "r4int.h"

namespace {

// Keeps each slave table of a relation tree on the record that belongs to its master's current
// record. A look-up evaluates the slave's master expression, uses the value as a record number or
// seeks it in the slave's tag, and turns a miss into a blank record, a skip or a terminate
// outcome. Masters are read before their slaves, because a slave's key comes from the master's
// record; is_read marks the nodes already done. The nodes share one RELATION4, which embeds the
// root and owns the pool the slaves come from. Changes to the tree's shape go through
// relate4changed, which drops the prepared state, so the relation has to be initialized again
// before look-ups that use the bit sets.
bool failing(VESK4 *vesk) { return vesk == nullptr || vesk->error_code < 0; }

// The terminate outcome of a failed look-up: -710 reported with the slave's
// alias when relate_error is set, else 90.
int16_t terminate(RELATE4 *relate)
{
    if (relate->vesk->relate_error)
        return e4describe(relate->vesk, err4slave_missing, d4alias(relate->data), nullptr, nullptr);
    return ret4terminate;
}

// The error action of a failed look-up; `rec` the record under the tag.
int16_t failed_lookup(RELATE4 *relate, int32_t rec, bool use_set)
{
    switch (relate->error_action) {
    case relate4blank:
        if (d4go_eof(relate->data) < 0)
            return -1;
        // A rec of 0, passed when the tag is at its end, bypasses this test and leaves the slave
        // on its blank record.
        if (use_set && rec > 0 && !f4flag_is_set_flip(&relate->set, static_cast<uint32_t>(rec)))
            return ret4skip;
        return 0;
    case relate4skip_rec:
        return ret4skip;
    case relate4terminate:
        return terminate(relate);
    default:
        return -1;
    }
}

// Record-number link: the expression's value, truncated toward zero. A value
// outside 1 to the record count (or not finite) is a failed look-up; the
// table is never moved to record 0 or below.
int16_t lookup_record(RELATE4 *relate, bool use_set)
{
    VESK4 *vesk = relate->vesk;
    const double value = expr4double(relate->master_expr);
    if (vesk->error_code < 0)
        return -1;
    const int32_t count = d4reccount(relate->data);
    if (count < 0)
        return -1;
    // The range is checked before the cast because converting a NaN or an out-of-range double to
    // int32_t is undefined. The upper limit is count + 1, exclusive, because the fraction is
    // dropped: with 10 records 10.9 gives record 10, while 11.0 and 0.9 both fail. An empty table
    // fails for every value.
    if (!isfinite(value) || value < 1.0 || value >= static_cast<double>(count) + 1.0) {
        // An approximate relation takes a miss as a blank record, whatever its error action says.
        if (relate->relation_type == relate4approx)
            return d4go_eof(relate->data) < 0 ? -1 : 0;
        return failed_lookup(relate, 0, false);
    }
    const auto rec = static_cast<int32_t>(value);
    // The bit is tested before the move, so a record already ruled out is not read.
    if (use_set && !f4flag_is_set_flip(&relate->set, static_cast<uint32_t>(rec)))
        return ret4skip;
    const int16_t rc = r4go(relate->data, rec);
    if (rc < 0)
        return -1;
    if (rc == ret4entry) {
        if (relate->relation_type == relate4approx)
            return d4go_eof(relate->data) < 0 ? -1 : 0;
        return failed_lookup(relate, 0, false);
    }
    return 0;
}

// Frees one node's own parts (not its slaves).
void free_node_parts(RELATE4 *relate)
{
    // The node's own memory is left to the caller: a slave goes back to relate_memory, while the
    // root is embedded in the RELATION4 and goes with it.
    expr4free(relate->master_expr);
    relate->master_expr = nullptr;
    u4free(relate->scan_value);
    relate->scan_value = nullptr;
    relate->scan_value_len = 0;
    relate->scan_value_size = 0;
    u4free(relate->set.flags);
    memset(&relate->set, 0, sizeof relate->set);
    u4free(relate->old_record);
    relate->old_record = nullptr;
}

// Climbs the master links, so a node counts as part of its own subtree.
bool in_subtree(RELATE4 *node, RELATE4 *top)
{
    for (; node != nullptr; node = node->master)
        if (node == top)
            return true;
    return false;
}

// Closes every distinct table of the subtree of `top` once, leaving alone a
// table that a node outside the subtree still uses. Only table pointers are
// compared, so a table closed here is never touched again.
int16_t close_subtree(RELATE4 *root, RELATE4 *top)
{
    int16_t rc = 0;
    // relate4next runs on from the last node of the subtree to whatever follows it in the tree, so
    // in_subtree is what ends the walk when top is not the root.
    for (RELATE4 *node = top; node != nullptr && in_subtree(node, top);) {
        bool close = node->data != nullptr;
        for (RELATE4 *other = root; close && other != nullptr;) {
            if (other != node && other->data == node->data) {
                // An earlier node of the subtree closed it, or an outside
                // node keeps it.
                if (!in_subtree(other, top))
                    close = false;
                else {
                    // Walks from top up to node to see whether the other user came earlier. If A
                    // and B share a table and A comes first, the pass at A finds no earlier user
                    // and closes it; the pass at B meets A and leaves it alone.
                    for (RELATE4 *e = top; e != nullptr && e != node; relate4next(&e))
                        if (e == other)
                            close = false;
                }
            }
            relate4next(&other);
        }
        // A failed close is remembered in rc, but the loop goes on so that the remaining tables
        // are still closed.
        if (close && d4close(node->data) < 0)
            rc = -1;
        relate4next(&node);
    }
    return rc;
}

// Works from the leaves up: a node's slave list lies inside the node, so its slaves must be gone
// before its memory returns to the pool. The last slave is fetched afresh on each pass because the
// previous one has been unlinked.
void free_slaves(RELATE4 *relate)
{
    RELATE4 *slave;
    while ((slave = static_cast<RELATE4 *>(l4last(&relate->slaves))) != nullptr) {
        free_slaves(slave);
        free_node_parts(slave);
        l4remove(&relate->slaves, slave);
        mem4free(relate->relation->relate_memory, slave);
    }
}

// The sort engine's memory recovery: the query bitmaps of the whole relation
// are released once (`once`), or unconditionally.
int16_t release_bitmaps_hook(struct RELATE4_st *relate, int16_t once)
{
    if (relate == nullptr || relate->relation == nullptr)
        return -1;
    RELATION4 *relation = relate->relation;
    // With once set, 1 means this call released the bitmaps and 0 that they had been given up
    // before. relate4error_action sets the same flag, so after it the hook has nothing more to
    // offer.
    if (once) {
        if (relation->bitmaps_freed)
            return 0;
        r4free_bitmaps(relate);
        relation->bitmaps_freed = 1;
        return 1;
    }
    r4free_bitmaps(relate);
    return 0;
}

}  // namespace

// Reduces the result of d4go to three outcomes: 0 when positioned, ret4entry when there is no such
// record, and -1 for everything else, including other positive codes. The quiet guard lasts until
// the function returns.
int16_t r4go(DATA4 *data, int32_t rec)
{
    r4quiet_go quiet(data->vesk);
    const int16_t rc = d4go(data, rec);
    if (rc < 0)
        return -1;
    return rc == ret4entry ? ret4entry : (rc == 0 ? 0 : static_cast<int16_t>(-1));
}

// False for the blank record at end of file and for the one relate4blank_set numbers -1.
// relate4read_rest relies on this to tell a scan slave with a match from one standing blank.
bool r4on_record(DATA4 *data)
{
    return !data->eof_flag && !data->bof_flag && data->rec_num >= 1;
}

// Evaluates the master expression into the slave's own scan_value and returns the number of bytes
// to compare, or -1. The copy stays with the node, so r4key_matches and r4read_ahead can use it
// after the seek.
int16_t r4scan_key(RELATE4 *relate)
{
    char *key = nullptr;
    const int16_t len = expr4key(relate->master_expr, &key);
    if (len < 0 || relate->vesk->error_code < 0)
        return -1;
    // The shorter of the key and the match length wins: a 10-byte key with match_len 4 gives 4, so
    // the seek matches on a prefix.
    int16_t l = len < relate->match_len ? len : relate->match_len;
    if (l < 0)
        l = 0;
    if (relate->scan_value == nullptr || relate->scan_value_size < static_cast<uint16_t>(l)) {
        // Room for the longest key a tag can hold, so that a later, longer
        // match length never outgrows it.
        const uint16_t size = l > I4KEY_MAX ? static_cast<uint16_t>(l) : static_cast<uint16_t>(I4KEY_MAX);
        // The new buffer is obtained before the old one is freed, so a failed allocation leaves
        // scan_value and its size consistent.
        char *grown = static_cast<char *>(u4alloc_free(relate->vesk, size));
        if (grown == nullptr)
            return -1;
        u4free(relate->scan_value);
        relate->scan_value = grown;
        relate->scan_value_size = size;
    }
    memcpy(relate->scan_value, key, static_cast<size_t>(l));
    relate->scan_value_len = l;
    return l;
}

// Compares just scan_value_len bytes, so a short search value matches each key that begins with
// it. This relies on relate4match_len keeping the length within the tag's key.
bool r4key_matches(RELATE4 *relate)
{
    TAG4 *tag = relate->data_tag;
    if (tag == nullptr || t4eof(tag))
        return false;
    const char *key = t4key(tag);
    if (key == nullptr)
        return false;
    // An empty search value matches whatever key the tag stands on.
    if (relate->scan_value_len == 0)
        return true;
    T4CMP_FUNC cmp = tag->cmp != nullptr ? tag->cmp : reinterpret_cast<T4CMP_FUNC>(u4memcmp);
    return cmp(key, relate->scan_value, static_cast<uint16_t>(relate->scan_value_len)) == 0;
}

// Prefetches the records of up to count following tag entries without moving the tag. For a slave
// the search key limits this to matching entries; the root passes no key. The first record number
// of 0 or below ends it early.
void r4read_ahead(RELATE4 *relate, TAG4 *tag, bool root, int16_t count)
{
    const void *key = root ? nullptr : relate->scan_value;
    const int16_t len = root ? 0 : relate->scan_value_len;
    for (int16_t ahead = 1; ahead <= count; ahead++) {
        const int32_t rec = t4recno_ahead(tag, ahead, key, len);
        if (rec <= 0)
            return;
        d4prefetch(relate->data, rec);
    }
}

// On the last key that still matches, from a matching key.
static int16_t to_last_match(RELATE4 *relate)
{
    // Steps one key at a time, so the cost grows with the number of duplicates. From the first 5
    // in 5, 5, 7 it moves to the second 5, then to 7, sees the mismatch and steps back to the
    // second 5.
    TAG4 *tag = relate->data_tag;
    for (;;) {
        const int32_t moved = t4skip(tag, 1);
        if (moved < 0 || relate->vesk->error_code < 0)
            return -1;
        // No key follows, so the tag already stands on the last match.
        if (moved == 0)
            return 0;
        if (!r4key_matches(relate)) {
            if (t4skip(tag, -1) != -1)
                return -1;
            return 0;
        }
    }
}

// Probes whether a scan slave has a match: 1 with the table on it, 0 for none, -1 on failure. It
// applies no error action and leaves is_read alone, so relate4read_rest can try a slave this way
// and still make the full look-up later. A negative direction picks the last match, otherwise the
// first.
int16_t r4scan_position(RELATE4 *relate, int direction)
{
    if (relate->data_tag == nullptr || relate->master_expr == nullptr)
        return 0;
    d4tag_select(relate->data, relate->data_tag);
    if (r4scan_key(relate) < 0)
        return -1;
    const int16_t rc = t4seek(relate->data_tag, relate->scan_value, relate->scan_value_len);
    if (rc < 0)
        return -1;
    if (rc != 0 || !r4key_matches(relate))
        return 0;
    if (direction < 0 && to_last_match(relate) < 0)
        return -1;
    const int32_t rec = t4recno(relate->data_tag);
    const int16_t go = r4go(relate->data, rec);
    if (go < 0)
        return -1;
    return go == 0 ? 1 : 0;
}

extern "C" {

// Sets just the links and the defaults, so the memory must be zeroed beforehand, as relate4init
// and relate4create_slave do.
void relate4init_relate(RELATE4 *relate, RELATION4 *relation, DATA4 *data, VESK4 *vesk)
{
    if (relate == nullptr)
        return;
    relate->vesk = vesk;
    relate->relation_type = relate4exact;
    relate->data = data;
    relate->error_action = relate4blank;
    relate->relation = relation;
    if (data != nullptr)
        data->count = d4reccount(data);
}

RELATE4 *relate4init(DATA4 *master)
{
    if (master == nullptr || failing(master->vesk))
        return nullptr;
    VESK4 *vesk = master->vesk;
    // The root node is part of this block, so the returned pointer lives as long as the relation
    // and is never freed on its own.
    auto *relation = static_cast<RELATION4 *>(u4alloc_er(vesk, static_cast<int32_t>(sizeof(RELATION4))));
    if (relation == nullptr)
        return nullptr;
    memset(relation, 0, sizeof *relation);
    relate4init_relate(&relation->relate, relation, master, vesk);
    relation->log.relation = relation;
    relation->log.vesk = vesk;
    // After the memset the handles would read 0, which can be a real file handle; -1 marks them as
    // not open.
    relation->sort.file.hand = -1;
    relation->sorted_file.hand = -1;
    d4hooks.relate_bitmaps = release_bitmaps_hook;
    return &relation->relate;
}

RELATE4 *relate4create_slave(RELATE4 *master, DATA4 *slave_data, const char *master_expr, TAG4 *slave_tag)
{
    if (master == nullptr || failing(master->vesk) || slave_data == nullptr || master_expr == nullptr)
        return nullptr;
    VESK4 *vesk = master->vesk;
    RELATION4 *relation = master->relation;
    // A new slave makes the prepared node list, sort and query stale. They are dropped even if the
    // slave is then refused.
    relate4changed(master);
    auto *relate = static_cast<RELATE4 *>(mem4create_alloc(vesk, &relation->relate_memory, 5,
                                                           static_cast<uint16_t>(sizeof(RELATE4)), 5, 0));
    if (relate == nullptr)
        return nullptr;
    memset(relate, 0, sizeof *relate);
    relate4init_relate(relate, relation, slave_data, vesk);
    // Parsed against the master's table, since the look-up evaluates it on the master's current
    // record.
    relate->master_expr = expr4parse(master->data, master_expr);
    if (relate->master_expr == nullptr) {
        mem4free(relation->relate_memory, relate);
        return nullptr;
    }
    // A key of another type could not be compared with the tag's keys. The slave is refused in
    // either case; relate_error decides only whether an error is reported as well.
    if (slave_tag != nullptr && slave_tag->header.type != expr4type(relate->master_expr)) {
        if (vesk->relate_error)
            e4describe(vesk, err4relate, "relate4create_slave() - master expression type does not match tag type",
                       nullptr, nullptr);
        expr4free(relate->master_expr);
        mem4free(relation->relate_memory, relate);
        return nullptr;
    }
    relate->data_tag = slave_tag;
    relate->master = master;
    // The node is linked after the last check that can refuse it, so the failure paths above can
    // hand it back to the pool without unlinking.
    l4add(&master->slaves, relate);
    // Must follow the setting of master_expr and data_tag, as both limit the length; -1 asks for
    // the longest one possible.
    relate4match_len(relate, -1);
    return relate;
}

int16_t relate4type(RELATE4 *relate, int16_t relate_type)
{
    if (relate == nullptr)
        return -1;
    const int16_t old = relate->relation_type;
    // Setting the type it already has leaves the prepared state intact.
    if (old != relate_type) {
        relate4changed(relate);
        relate->relation_type = relate_type;
    }
    return old;
}

int16_t relate4error_action(RELATE4 *relate, int16_t code)
{
    if (relate == nullptr)
        return -1;
    const int16_t old = relate->error_action;
    relate->error_action = code;
    // A look-up that stops the walk must meet every root record and be made
    // whatever the query says: the root's bit array is given up (every
    // conjunct is tested again) and the slaves are read before the query.
    if (code == relate4terminate && relate->master != nullptr) {
        relate->relation->query_first = 0;
        if (relate->relation->relate.set.flags != nullptr) {
            r4free_bitmaps(&relate->relation->relate);
            // Tells release_bitmaps_hook that the bitmaps are already gone.
            relate->relation->bitmaps_freed = 1;
        }
    }
    return old;
}

int16_t relate4match_len(RELATE4 *relate, int16_t len)
{
    if (relate == nullptr || failing(relate->vesk))
        return -1;
    if (relate->master_expr == nullptr)
        return -1;
    // The usable length is the expression's key length, cut to the tag's. With a 10-byte
    // expression and an 8-byte tag key, k is 8: a len of 3 gives 3, 20 gives 8, and 0 or less
    // selects the full 8.
    int16_t k = expr4key_len(relate->master_expr);
    if (k < 0)
        return -1;
    TAG4 *tag = relate->data_tag;
    // Never more than the tag's key: a longer comparison reads past it.
    if (tag != nullptr && tag->header.key_len < k)
        k = tag->header.key_len;
    if (len <= 0) {
        if (relate->match_len != k)
            relate4changed(relate);
        relate->match_len = k;
        return k;
    }
    // A partial length is accepted for character tags alone; a few leading bytes of another key
    // type do not stand for a prefix of its value.
    if (tag != nullptr && expr4type(tag->expr) != r4str)
        return -1;
    relate->match_len = len < k ? len : k;
    relate4changed(relate);
    return relate->match_len;
}

static int16_t lookup_node(RELATE4 *relate, char direction);

// A combination that a look-up refuses is refused for every record of the
// nodes below the failed node's master: the next move changes that master's
// record (or one above it).
int16_t relate4lookup(RELATE4 *relate, char direction)
{
    const int16_t rc = lookup_node(relate, direction);
    // ret4skip is returned only after lookup_node has passed its null check, so relate can be used
    // here.
    if (rc == ret4skip)
        relate->relation->skip_from = relate->master;
    return rc;
}

static int16_t lookup_node(RELATE4 *relate, char direction)
{
    if (relate == nullptr || failing(relate->vesk))
        return -1;
    RELATION4 *relation = relate->relation;
    // Direction 0 is the path of relate4do: it works before the relation is initialized and
    // ignores the bit sets.
    if (direction != 0 && !relation->is_initialized)
        return -1;
    // Marked before the look-up is made, so a failed one is not repeated until relate4set_not_read
    // clears the mark.
    relate->is_read = 1;
    if (relate->master == nullptr)
        return 0;
    const bool use_set = direction != 0;
    d4tag_select(relate->data, relate->data_tag);
    if (relate->data_tag == nullptr)
        return lookup_record(relate, use_set);

    TAG4 *tag = relate->data_tag;
    if (r4scan_key(relate) < 0)
        return -1;
    const int16_t rc = t4seek(tag, relate->scan_value, relate->scan_value_len);
    if (rc < 0 || relate->vesk->error_code < 0)
        return -1;
    // Found: the key at the seek position matches by the tag's comparison.
    const bool found = rc == 0 && r4key_matches(relate);
    // An approximate relation accepts the entry the seek stopped on even when its key differs; the
    // other types need a match.
    if (relate->relation_type == relate4approx || found) {
        // Only an approximate relation gets here with the tag at its end, since r4key_matches
        // refuses that position. It gets a blank record.
        if (t4eof(tag))
            return d4go_eof(relate->data) < 0 ? -1 : 0;
        // Going backwards, a scan starts from the last of the matching keys, so the tag has to
        // move before the record number is taken below.
        if (direction < 0 && relate->relation_type == relate4scan && found && to_last_match(relate) < 0)
            return -1;
        const int32_t rec = t4recno(tag);
        if (use_set && !f4flag_is_set_flip(&relate->set, static_cast<uint32_t>(rec)))
            return ret4skip;
        if (direction >= 0 && relate->relation_type == relate4scan && found)
            r4read_ahead(relate, tag, false, 3);
        const int16_t go = r4go(relate->data, rec);
        if (go < 0)
            return -1;
        // A tag entry whose record does not exist in the table counts as a failed look-up.
        if (go == ret4entry)
            return failed_lookup(relate, 0, false);
        return 0;
    }
    return failed_lookup(relate, t4eof(tag) ? 0 : t4recno(tag), use_set);
}

// Puts a node and its whole subtree on blank records and marks them read, so that no look-up is
// made for them. Direction 1 leaves the tables at end of file, other values before the first
// record.
int16_t relate4blank_set(RELATE4 *relate, char direction)
{
    if (relate == nullptr || failing(relate->vesk))
        return -1;
    relate->is_read = 1;
    DATA4 *data = relate->data;
    if (d4go_eof(data) < 0)
        return -1;
    if (direction != 1) {
        // Before the first record: a blank record numbered -1.
        data->eof_flag = 0;
        data->bof_flag = 1;
        data->rec_num = -1;
        d4blank(data);
        // Cleared so that the blanked buffer is not taken for an edit of a record.
        data->record_changed = 0;
    }
    if (relate->vesk->error_code < 0)
        return -1;
    for (auto *slave = static_cast<RELATE4 *>(l4first(&relate->slaves)); slave != nullptr;
         slave = static_cast<RELATE4 *>(l4next(&relate->slaves, slave))) {
        const int16_t rc = relate4blank_set(slave, direction);
        if (rc < 0)
            return rc;
    }
    return 0;
}

// An unread node ends the descent, so the marks below it stay as they are.
void relate4set_not_read(RELATE4 *relate)
{
    if (relate == nullptr || !relate->is_read)
        return;
    relate->is_read = 0;
    for (auto *slave = static_cast<RELATE4 *>(l4first(&relate->slaves)); slave != nullptr;
         slave = static_cast<RELATE4 *>(l4next(&relate->slaves, slave)))
        relate4set_not_read(slave);
}

// Bringing the slaves up to date. Of several scan slaves of one node only
// one stands on real records at a time; the others stand on blank records.
// Forwards the first that has a match is the one; backwards the last that
// has one (the walk's last combinations of the master record come from it),
// while the error actions of the slaves before the first match still apply
// in order, as forwards.
int16_t relate4read_rest(RELATE4 *relate, char direction)
{
    if (relate == nullptr || failing(relate->vesk))
        return -1;
    if (!relate->is_read) {
        const int16_t rc = relate4lookup(relate, direction);
        if (rc < 0 || rc == ret4skip || rc == ret4terminate)
            return rc;
    }
    bool scan_real = false;
    RELATE4 *active = nullptr;  // backwards: the scan slave chosen to deliver
    for (auto *slave = static_cast<RELATE4 *>(l4first(&relate->slaves)); slave != nullptr;
         slave = static_cast<RELATE4 *>(l4next(&relate->slaves, slave))) {
        const bool scan = slave->relation_type == relate4scan;
        // A scan slave goes blank when another already stands on real records or, going backwards,
        // when a later one has been chosen.
        if (scan && ((scan_real && slave != active) || (active != nullptr && slave != active))) {
            // A slave that is read and already blank is left as it is, which saves blanking its
            // subtree again.
            if (!slave->is_read || r4on_record(slave->data)) {
                const int16_t rc = relate4blank_set(slave, 1);
                if (rc < 0)
                    return rc;
            }
            continue;
        }
        // Taken before the call below, which sets is_read. A slave that was already read keeps its
        // place instead of being passed over for a later one.
        const bool fresh = !slave->is_read;
        const int16_t rc = relate4read_rest(slave, direction);
        if (rc < 0 || rc == ret4skip || rc == ret4terminate)
            return rc;
        // A scan slave that came out blank does not claim the place, so the next one gets its
        // turn.
        if (!scan || rc != 0 || !r4on_record(slave->data))
            continue;
        if (direction < 0 && fresh && active == nullptr) {
            // The last later scan slave with a match delivers instead.
            for (auto *later = static_cast<RELATE4 *>(l4last(&relate->slaves)); later != slave;
                 later = static_cast<RELATE4 *>(l4prev(&relate->slaves, later))) {
                if (later->relation_type != relate4scan || later->is_read)
                    continue;
                // The probe leaves is_read clear, so the outer loop still makes the full look-up
                // when it reaches the chosen slave.
                const int16_t has = r4scan_position(later, -1);
                if (has < 0)
                    return -1;
                if (has == 1) {
                    active = later;
                    break;
                }
            }
            // Backwards with scan slaves A, B and C, where A and B have matches: A is read first,
            // C is probed and has none, B is chosen. A is then blanked here, B is read when the
            // loop reaches it, and C is blanked after it.
            if (active != nullptr) {
                const int16_t brc = relate4blank_set(slave, 1);
                if (brc < 0)
                    return brc;
                continue;
            }
        }
        scan_real = true;
        active = slave;
    }
    return 0;
}

// Reads the chain of masters from the highest unread one down to this node, because each key comes
// from the record above. Slaves off that path are not touched. Direction 1 means the relation must
// be initialized.
int16_t relate4read_in(RELATE4 *relate)
{
    if (relate == nullptr || failing(relate->vesk))
        return -1;
    if (relate->is_read)
        return 0;
    if (relate->master != nullptr && !relate->master->is_read) {
        const int16_t rc = relate4read_in(relate->master);
        if (rc == ret4skip || rc == ret4terminate || rc < 0)
            return rc;
    }
    return relate4lookup(relate, 1);
}

int16_t relate4do(RELATE4 *relate)
{
    if (relate == nullptr || failing(relate->vesk))
        return -1;
    relate4set_not_read(relate);
    const int16_t rc = relate4read_rest(relate, 0);
    // A single positioning has no next combination to skip to, so a skip is reported as the
    // terminate outcome.
    if (rc == ret4skip)
        return terminate(relate);
    return rc;
}

// Looks up this one node from its master's current record. The nodes below it are not read, but
// their marks are cleared so that a later read renews them.
int16_t relate4do_one(RELATE4 *relate)
{
    if (relate == nullptr || failing(relate->vesk))
        return -1;
    if (relate->master == nullptr)
        return 0;
    relate4set_not_read(relate);
    const int16_t rc = relate4lookup(relate, 1);
    // The look-up has set is_read; if the master itself is unread, the mark is taken back so that
    // the node is looked up again once the master has been read.
    relate->is_read = relate->master->is_read;
    if (rc == ret4skip)
        return terminate(relate);
    return rc;
}

// Drops what was prepared from the tree's earlier shape: the node's search key, the sort, the node
// list, the root's bit set and the query. It does nothing while an error is pending, which is why
// the freeing functions set the error aside first.
void relate4changed(RELATE4 *relate)
{
    if (relate == nullptr || failing(relate->vesk))
        return;
    RELATION4 *relation = relate->relation;
    u4free(relate->scan_value);
    relate->scan_value = nullptr;
    relate->scan_value_len = 0;
    relate->scan_value_size = 0;
    relation->is_initialized = 0;
    relate4sort_free(relation, 0);
    RELATE4LIST *entry;
    while ((entry = static_cast<RELATE4LIST *>(l4pop(&relation->relate_list))) != nullptr)
        mem4free(relation->relate_list_memory, entry);
    relation->relate_list.selected = nullptr;
    u4free(relation->relate.set.flags);
    memset(&relation->relate.set, 0, sizeof relation->relate.set);
    r4query_free(relation);
    relation->in_sort = 0;
}

int16_t relate4free(RELATE4 *relate, int16_t close_files)
{
    if (relate == nullptr || relate->relation == nullptr)
        return -1;
    RELATION4 *relation = relate->relation;
    // Whichever node is passed in, the whole relation is freed.
    RELATE4 *root = &relation->relate;
    VESK4 *vesk = root->vesk;
    int16_t rc = 0;
    {
        // Clean-up runs whatever error is pending.
        e4code_save keep(vesk, e4restore::keep_failure);
        relate4changed(root);
        // The tables are closed while the nodes still exist, since close_subtree walks them to
        // find tables that are shared.
        if (close_files && close_subtree(root, root) < 0)
            rc = -1;
        free_slaves(root);
        free_node_parts(root);
        relate4sort_free(relation, 1);
        u4free(relation->expr_source);
        relation->expr_source = nullptr;
        if (relation->relate_memory != nullptr)
            mem4release(relation->relate_memory);
        if (relation->relate_list_memory != nullptr)
            mem4release(relation->relate_list_memory);
        if (relation->data_list_memory != nullptr)
            mem4release(relation->data_list_memory);
    }
    // Frees the embedded root as well, so none of the relation's node pointers may be used
    // afterwards. It stands outside the block, after keep has ended.
    u4free(relation);
    return rc;
}

int16_t relate4free_relate(RELATE4 *relate, int16_t close_files)
{
    if (relate == nullptr)
        return -1;
    // The root cannot be removed on its own, so this frees the whole relation.
    if (relate->master == nullptr)
        return relate4free(relate, close_files);
    RELATION4 *relation = relate->relation;
    VESK4 *vesk = relate->vesk;
    int16_t rc = 0;
    e4code_save keep(vesk, e4restore::keep_failure);
    relate4changed(relate);
    // A table that a node outside this branch also uses stays open.
    if (close_files && close_subtree(&relation->relate, relate) < 0)
        rc = -1;
    free_slaves(relate);
    free_node_parts(relate);
    l4remove(&relate->master->slaves, relate);
    mem4free(relation->relate_memory, relate);
    return rc;
}

// Searches this node and those below it, parents first; when several nodes use the same table, the
// first one met is returned.
RELATE4 *relate4lookup_relate(RELATE4 *relate, DATA4 *data)
{
    if (relate == nullptr)
        return nullptr;
    if (relate->data == data)
        return relate;
    for (auto *slave = static_cast<RELATE4 *>(l4first(&relate->slaves)); slave != nullptr;
         slave = static_cast<RELATE4 *>(l4next(&relate->slaves, slave))) {
        RELATE4 *found = relate4lookup_relate(slave, data);
        if (found != nullptr)
            return found;
    }
    return nullptr;
}

int16_t relate4dbf_in_relation(RELATE4 *relate, DATA4 *data)
{
    if (relate == nullptr)
        return 0;
    // Starts from the root, so the answer is the same whichever node of the relation is passed.
    RELATE4 *on = r4root(relate);
    while (on != nullptr) {
        if (on->data == data)
            return 1;
        relate4next(&on);
    }
    return 0;
}

// Steps through the tree parents first and returns the change of level: 1 down to a slave, 0 to a
// sibling, minus the number of levels climbed otherwise, and 2 with a null node at the end. For a
// root with slaves A and B, and A1 under A, the steps return 1, 1, -1 and 2.
int16_t relate4next(RELATE4 **relate_on)
{
    if (relate_on == nullptr || *relate_on == nullptr)
        return -1;
    RELATE4 *on = *relate_on;
    if (on->slaves.n_link != 0) {
        *relate_on = static_cast<RELATE4 *>(l4first(&on->slaves));
        return 1;
    }
    for (int16_t k = 0;; --k) {
        if (on->master == nullptr) {
            *relate_on = nullptr;
            return 2;
        }
        auto *next = static_cast<RELATE4 *>(l4next(&on->master->slaves, on));
        if (next != nullptr) {
            *relate_on = next;
            return k;
        }
        on = on->master;
    }
}

// Locking and unlocking through the relation do nothing here and report success.
int16_t relate4lock(RELATE4 *) { return 0; }
int16_t relate4unlock(RELATE4 *) { return 0; }

}  // extern "C"

// Frees the bit sets of this node and those below it, not of its master or siblings, so the whole
// relation is covered only from the root. The structures are zeroed so that no freed pointer stays
// behind.
void r4free_bitmaps(RELATE4 *relate)
{
    if (relate == nullptr)
        return;
    u4free(relate->set.flags);
    memset(&relate->set, 0, sizeof relate->set);
    for (auto *slave = static_cast<RELATE4 *>(l4first(&relate->slaves)); slave != nullptr;
         slave = static_cast<RELATE4 *>(l4next(&relate->slaves, slave)))
        r4free_bitmaps(slave);
}
