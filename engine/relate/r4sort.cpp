// Sorted relations: the combinations of the walk are fed to the sort engine
// with the record numbers of the tables the sort needs, then read back in
// key order; with backward skipping the entries taken are kept in a
// temporary file so that the walk can go back over them.
#include <string.h>

#include "r4int.h"
#include "u4le.h"

namespace {

bool failing(VESK4 *vesk) { return vesk == nullptr || vesk->error_code < 0; }

// The record number a table stands on for a sorted entry: 0 for a blank
// record (before the first or after the last).
uint32_t entry_record(DATA4 *data)
{
    // Record numbers start at 1, so 0 is free to mark a blank record. Before the first and after
    // the last share that mark and cannot be told apart when the entry is read back.
    return r4on_record(data) ? static_cast<uint32_t>(data->rec_num) : 0u;
}

// Packs four bytes per table into other_data, in the order of sort_data_list. An entry carries no
// table names, so relate4sort_get_record must walk the same list in the same order to match
// numbers to tables.
void fill_other_data(RELATION4 *relation)
{
    char *at = relation->other_data;
    for (auto *entry = static_cast<R4DATA_LIST *>(l4first(&relation->sort_data_list)); entry != nullptr;
         entry = static_cast<R4DATA_LIST *>(l4next(&relation->sort_data_list, entry))) {
        u4le32_put(at, entry_record(entry->data));
        at += 4;
    }
}

// The byte offset of sorted entry `num` (1-based) in the kept file, or -1
// when it lies beyond the file's 32-bit positions.
int32_t entry_offset(const RELATION4 *relation, int32_t num)
{
    // The product is taken in 64 bits, and one entry length is subtracted from the limit so that
    // the entry's end fits too, not just its start. With three tables an entry has 12 bytes, so
    // entry 5 starts at 4 * 12 = 48.
    const int64_t pos = static_cast<int64_t>(num - 1) * relation->sort_other_len;
    return pos > INT32_MAX - relation->sort_other_len ? -1 : static_cast<int32_t>(pos);
}

// Ends a failed sort: the sort state goes, and the walk is not sorted.
int16_t sort_failed(RELATION4 *relation, int16_t rc)
{
    expr4free(relation->sort_expr);
    relation->sort_expr = nullptr;
    relate4sort_free(relation, 0);
    // r4walk_init takes only a negative code or ret4terminate as a failed sort; any other code
    // passed on here would leave the relation marked as initialized with no sort behind it.
    return rc < 0 || rc == ret4terminate ? rc : static_cast<int16_t>(-1);
}

}  // namespace

extern "C" {

int16_t relate4sort(RELATE4 *relate)
{
    if (relate == nullptr || failing(relate->vesk))
        return -1;
    RELATION4 *relation = relate->relation;
    RELATE4 *root = &relation->relate;
    VESK4 *vesk = root->vesk;
    relation->sort_expr = expr4parse(root->data, relation->sort_source);
    if (relation->sort_expr == nullptr)
        return -1;
    EXPR4 *expr = relation->sort_expr;
    // Set before the walk starts: while feeding, scan nodes marked relate4sort_live report their
    // end at once, so their records do not multiply the sorted entries.
    relation->in_sort = relate4sort_feeding;
    relation->sort_done_flag = 0;

    // r4walk_init has already set is_initialized, so this positions the walk without initialising,
    // and sorting, a second time. ret4eof is no failure here: the feeding loop is passed over and
    // the sort ends up with zero entries.
    int16_t rc = relate4top(root);
    if (rc < 0 || rc == ret4terminate)
        return sort_failed(relation, rc);
    char *key = nullptr;
    const int16_t key_len = expr4key(expr, &key);
    if (key_len <= 0)
        return sort_failed(relation, -1);
    if (r4data_list_build(&relation->sort_data_list, root, expr, relate4exact) < 0)
        return sort_failed(relation, -1);
    relation->sort_other_len = static_cast<int16_t>(4 * relation->sort_data_list.n_link);
    relation->other_data = static_cast<char *>(u4alloc_er(vesk, relation->sort_other_len));
    if (relation->other_data == nullptr)
        return sort_failed(relation, -1);
    if (sort4init_free(&relation->sort, vesk, key_len, relation->sort_other_len, root) < 0)
        return sort_failed(relation, -1);
    // Has to come after sort4init_free and before the first sort4put. Key types not listed keep
    // the comparison the sort was set up with.
    switch (expr4type(expr)) {
    case r4date:
    case r4date_doub:
        relation->sort.cmp = t4cmp_doub;
        break;
    case r4num:
    case r4num_doub:
        relation->sort.cmp = c4bcd_cmp;
        break;
    default:
        break;
    }

    // Equal keys keep the walk's order: the entry number breaks ties.
    int32_t k = 0;
    // Each pass stores the combination the walk stands on and only then moves, so the one
    // relate4top found becomes entry 0.
    while (rc == 0) {
        fill_other_data(relation);
        if (expr4key(expr, &key) < 0)
            return sort_failed(relation, -1);
        if (sort4put(&relation->sort, k, key, relation->other_data) < 0)
            return sort_failed(relation, -1);
        ++k;
        rc = relate4skip(root, 1);
    }
    if (rc != ret4eof)
        return sort_failed(relation, rc);
    // Reading back needs just the stored record numbers, so the key expression can go once the
    // last entry is in.
    expr4free(relation->sort_expr);
    relation->sort_expr = nullptr;

    relation->sort_rec_count = k;
    // From here relate4top, relate4skip and relate4eof take their position from the sorted entries
    // instead of the root's tag or record order.
    relation->in_sort = relate4sort_reading;
    if (relation->skip_backwards) {
        // Created like every temporary file (exclusive, never through a
        // link); the file keeps its own copy of its name.
        if (file4temp(&relation->sorted_file, vesk, nullptr, 1) != 0)
            return sort_failed(relation, -1);
        relation->sorted_file_open = 1;
    }
    if (sort4get_init_free(&relation->sort, root) < 0)
        return sort_failed(relation, -1);
    // sort_rec_to counts the entries taken from the sort engine so far, sort_rec_on is the entry
    // the walk stands on (0 is before the first), and sort_file_pos is where the next kept entry
    // goes.
    relation->sort_rec_to = 0;
    relation->sort_file_pos = 0;
    relation->sort_rec_on = 0;
    relation->sort_eof_flag = 0;
    return 0;
}

void relate4sort_free(RELATION4 *relation, int16_t delete_sort)
{
    if (relation == nullptr)
        return;
    VESK4 *vesk = relation->relate.vesk;
    e4code_save keep(vesk, e4restore::keep_failure);
    sort4free(&relation->sort);
    u4free(relation->other_data);
    relation->other_data = nullptr;
    expr4free(relation->sort_expr);
    relation->sort_expr = nullptr;
    if (relation->sorted_file_open) {
        file4close(&relation->sorted_file);
        relation->sorted_file_open = 0;
    }
    memset(&relation->sorted_file, 0, sizeof relation->sorted_file);
    relation->sorted_file.hand = -1;
    r4data_list_free(&relation->sort_data_list);
    relation->in_sort = 0;
    relation->sort_rec_count = relation->sort_rec_to = relation->sort_rec_on = 0;
    relation->sort_file_pos = 0;
    relation->sort_eof_flag = relation->sort_done_flag = 0;
    relation->sort_other_len = 0;
    // With delete_sort 0 the sort text survives, so the next initialisation sorts again;
    // relate4bottom relies on this when it switches backward skipping on.
    if (delete_sort) {
        u4free(relation->sort_source);
        relation->sort_source = nullptr;
    }
}

// Makes sorted entry `num` (1-based) current. The engine hands out entries in sequence, so a
// higher number pulls all those between: with sort_rec_to 2, asking for 5 takes 3, 4 and 5. Lower
// numbers come from the kept file. sort_rec_on is left to the caller.
int16_t relate4sort_get_record(RELATION4 *relation, int32_t num)
{
    if (relation == nullptr || failing(relation->relate.vesk))
        return -1;
    if (num <= 0)
        return ret4bof;
    relation->sort_eof_flag = 0;
    const uint16_t len = static_cast<uint16_t>(relation->sort_other_len);
    if (num > relation->sort_rec_to) {
        while (num > relation->sort_rec_to) {
            // The engine's sort was freed when it ran out, so it must not be asked again.
            if (relation->sort_done_flag) {
                relation->sort_eof_flag = 1;
                return ret4eof;
            }
            int32_t rec = 0;
            void *key = nullptr;
            void *info = nullptr;
            const int16_t rc = sort4get(&relation->sort, &rec, &key, &info);
            if (rc != 0) {
                sort4free(&relation->sort);
                if (rc == 1) {
                    relation->sort_eof_flag = 1;
                    relation->sort_done_flag = 1;
                    return ret4eof;
                }
                return rc;
            }
            relation->sort_rec_to++;
            if (len != 0)
                memcpy(relation->other_data, info, len);
            // Entries are appended in the order taken, including those merely passed over, which
            // is what lets entry_offset compute a position from the number alone.
            if (relation->skip_backwards && len != 0) {
                if (relation->sort_file_pos > INT32_MAX - len)
                    return e4describe(relation->relate.vesk, err4write, "relate4sort_get_record()",
                                      "Too many sorted entries to keep", nullptr);
                if (file4write(&relation->sorted_file, relation->sort_file_pos, relation->other_data, len) != 0)
                    return -1;
                relation->sort_file_pos += len;
            }
        }
    } else {
        // Without backward skipping no file is kept, so an entry already taken cannot be fetched
        // again.
        if (!relation->skip_backwards)
            return -1;
        const int32_t pos = entry_offset(relation, num);
        if (pos < 0)
            return -1;
        if (len != 0 && file4read(&relation->sorted_file, pos, relation->other_data, len) != len)
            return -1;
    }
    RELATE4 *root = &relation->relate;
    // Must precede the loop, which marks the listed tables as read; afterwards it would wipe those
    // marks. Tables outside the list stay unread for relate4read_rest.
    relate4set_not_read(root);
    const char *at = relation->other_data;
    for (auto *entry = static_cast<R4DATA_LIST *>(l4first(&relation->sort_data_list)); entry != nullptr;
         entry = static_cast<R4DATA_LIST *>(l4next(&relation->sort_data_list, entry))) {
        const uint32_t rec = u4le32_get(at);
        at += 4;
        int16_t rc;
        if (rec == 0) {
            rc = d4go_eof(entry->data) < 0 ? static_cast<int16_t>(-1) : static_cast<int16_t>(0);
        } else {
            rc = r4go(entry->data, static_cast<int32_t>(rec));
            // A record that r4go does not find leaves the table blank instead of failing the walk.
            if (rc == ret4entry)
                rc = d4go_eof(entry->data) < 0 ? static_cast<int16_t>(-1) : static_cast<int16_t>(0);
        }
        if (rc < 0)
            return -1;
        entry->relate->is_read = 1;
    }
    return 0;
}

int16_t relate4sort_next_record(RELATION4 *relation)
{
    if (relation == nullptr)
        return -1;
    const int16_t rc = relate4sort_get_record(relation, relation->sort_rec_on + 1);
    if (rc == 0)
        relation->sort_rec_on++;
    else if (rc == ret4eof)
        relation->sort_rec_on = relation->sort_rec_count + 1;
    return rc;
}

int16_t relate4sort_prev_record(RELATION4 *relation)
{
    if (relation == nullptr)
        return -1;
    const int16_t rc = relate4sort_get_record(relation, relation->sort_rec_on - 1);
    if (rc == 0)
        relation->sort_rec_on--;
    else if (rc == ret4bof)
        relation->sort_rec_on = 0;
    return rc;
}

}  // extern "C"
