// Walking a relation's record combinations: the first and last, moving
// forwards and backwards through the scan list (an odometer whose innermost
// scan node turns fastest), the query, and backward skipping.
#include <string.h>

#include "r4log.h"

namespace {

bool failing(VESK4 *vesk) { return vesk == nullptr || vesk->error_code < 0; }

// Starts the block cache again at the end of the walk's initialisation when
// it ran at the start (the sort may have suspended it), on every path.
class cache_restart {
public:
    explicit cache_restart(VESK4 *vesk) : vesk_(vesk), had_(vesk->has_opt != 0) {}
    ~cache_restart()
    {
        if (had_ && !vesk_->has_opt) {
            e4code_save keep(vesk_, e4restore::unless_set);
            d4opt_start(vesk_);
        }
    }
    cache_restart(const cache_restart &) = delete;
    cache_restart &operator=(const cache_restart &) = delete;

private:
    VESK4 *vesk_;
    bool   had_;
};

bool is_scan(const RELATE4 *relate) { return relate->relation_type == relate4scan; }

bool ancestor_or_self(const RELATE4 *relate, const RELATE4 *of)
{
    for (; of != nullptr; of = of->master)
        if (of == relate)
            return true;
    return false;
}

// A scan slave that ran out of records hands over to the next scan slave of
// the same master that has matches: forwards the later ones in order,
// backwards the earlier ones in reverse order. 1 when one took over.
int16_t hand_over(RELATE4 *relate, int direction)
{
    RELATE4 *master = relate->master;
    RELATION4 *relation = relate->relation;
    for (auto *s = static_cast<RELATE4 *>(direction > 0 ? l4next(&master->slaves, relate)
                                                        : l4prev(&master->slaves, relate));
         s != nullptr; s = static_cast<RELATE4 *>(direction > 0 ? l4next(&master->slaves, s)
                                                                : l4prev(&master->slaves, s))) {
        if (!is_scan(s))
            continue;
        if (relation->in_sort == relate4sort_feeding && s->sort_type == relate4sort_live)
            continue;
        const int16_t rc = r4scan_position(s, direction);
        if (rc < 0)
            return -1;
        if (rc == 1) {
            relate4set_not_read(s);
            s->is_read = 1;
            return 1;
        }
    }
    return 0;
}

// The record count the walk knows, read again once when `rec` lies beyond it.
bool beyond_count(DATA4 *data, int32_t rec)
{
    if (rec <= data->count)
        return false;
    data->count = d4reccount(data);
    return rec > data->count;
}

// The root on its first (last) record that can satisfy the query, from
// where it stands: in tag order the tag is stepped, so that every qualifying
// record comes in tag order; in record order the bit array is searched.
// 0, 3 (forwards) or 4 (backwards) when there is none, or -1.
int16_t root_to_set(RELATE4 *root, int direction)
{
    DATA4 *data = root->data;
    if (!r4bitmap_in_force(root->relation) || r4root_set_holds(root, static_cast<uint32_t>(d4recno(data))))
        return 0;
    const int16_t none = direction > 0 ? ret4eof : ret4bof;
    int32_t rec;
    if (root->data_tag != nullptr) {
        TAG4 *tag = root->data_tag;
        do {
            const int32_t moved = t4skip(tag, direction);
            if (root->vesk->error_code < 0 || (direction > 0 ? moved < 0 : moved > 0))
                return -1;
            if (moved == 0) {
                if (direction > 0)
                    return d4go_eof(data) < 0 ? static_cast<int16_t>(-1) : none;
                return none;
            }
            rec = t4recno(tag);
        } while (!r4root_set_holds(root, static_cast<uint32_t>(rec)));
    } else {
        const auto from = static_cast<uint32_t>(d4recno(data));
        if (direction > 0) {
            rec = static_cast<int32_t>(r4set_next(&root->set, from, 1));
            if (beyond_count(data, rec))
                return d4go_eof(data) < 0 ? static_cast<int16_t>(-1) : none;
        } else {
            rec = static_cast<int32_t>(r4set_next(&root->set, from, -1));
            if (rec <= 0)
                return none;
        }
    }
    const int16_t rc = r4go(data, rec);
    if (rc != 0)
        return rc < 0 ? static_cast<int16_t>(-1) : none;
    return 0;
}

// relate4skip with the sort's live scan nodes stepped too (while the sort is
// fed, a combination the query refused is looked for among them).
int16_t skip_all(RELATE4 *root, int32_t n)
{
    RELATION4 *relation = root->relation;
    const char saved = relation->in_sort;
    if (saved == relate4sort_feeding)
        relation->in_sort = 0;
    const int16_t rc = relate4skip(root, n);
    if (saved == relate4sort_feeding)
        relation->in_sort = saved;
    return rc;
}

// Brings the combination the root stands on up to date and applies the
// query; a combination that does not count moves on in `direction`.
int16_t settle(RELATE4 *root, char direction)
{
    RELATION4 *relation = root->relation;
    if (relation->query_first && relation->log.expr != nullptr) {
        // The query reads the tables it needs; the rest follow when it holds.
        const int16_t q = r4query_true(relation);
        if (q < 0 || q == ret4terminate)
            return q;
        if (q == 0)
            return skip_all(root, direction);
        const int16_t rest = relate4read_rest(root, direction);
        if (rest == ret4skip)
            return skip_all(root, direction);
        return rest;
    }
    const int16_t rc = relate4read_rest(root, direction);
    if (rc == ret4skip)
        return skip_all(root, direction);
    if (rc < 0 || rc == ret4terminate)
        return rc;
    if (relation->log.expr != nullptr) {
        const int16_t q = r4query_true(relation);
        if (q < 0 || q == ret4terminate)
            return q;
        if (q == 0)
            return skip_all(root, direction);
    }
    return rc;
}

}  // namespace

int16_t relate4query_bitmaps(RELATION4 *relation)
{
    // The conjunct lists, the root's bit array where tags answer conjuncts,
    // and the order the rest are tested in.
    if (log4init(&relation->log) < 0)
        return -1;
    return relation->bitmaps_freed ? 1 : 0;
}

int16_t r4query_init(RELATION4 *relation)
{
    if (relation->expr_source == nullptr)
        return 0;
    RELATE4 *root = &relation->relate;
    relation->log.expr = expr4parse(root->data, relation->expr_source);
    if (relation->log.expr == nullptr)
        return -1;
    if (expr4type(relation->log.expr) != r4log) {
        e4describe(root->vesk, err4result, "relate4query_set()", "Expecting logical result.", nullptr);
        r4query_free(relation);
        return -1;
    }
    relation->query_first = 1;
    for (RELATE4 *on = root; on != nullptr; relate4next(&on))
        if (on->master != nullptr && (on->relation_type == relate4scan || on->error_action == relate4terminate))
            relation->query_first = 0;
    const int16_t rc = relate4query_bitmaps(relation);
    if (rc < 0) {
        r4query_free(relation);
        return -1;
    }
    if (rc != 0)
        relation->bitmaps_freed = 1;
    return 0;
}

int16_t r4query_true(RELATION4 *relation)
{
    if (relation->log.expr == nullptr)
        return 1;
    const int16_t rc = log4true(&relation->log);
    if (rc < 0 || relation->relate.vesk->error_code < 0)
        return -1;
    return rc;
}

void r4query_free(RELATION4 *relation)
{
    log4free(&relation->log);
}

int16_t r4walk_init(RELATION4 *relation)
{
    if (relation->is_initialized)
        return 0;
    RELATE4 *root = &relation->relate;
    VESK4 *vesk = root->vesk;
    cache_restart restart(vesk);
    root->data_tag = d4tag_selected(root->data);
    relation->bitmaps_freed = 0;
    if (r4query_init(relation) < 0)
        return -1;
    if (relate4build_scan_list(root, relation) < 0) {
        r4query_free(relation);
        return -1;
    }
    relation->relate_list.selected = l4first(&relation->relate_list);
    relation->is_initialized = 1;
    if (relation->sort_source != nullptr) {
        const int16_t rc = relate4sort(root);
        if (rc < 0 || rc == ret4terminate) {
            relate4sort_free(relation, 0);
            relation->is_initialized = 0;
            return rc;
        }
    }
    return 0;
}

extern "C" {

int16_t relate4build_scan_list(RELATE4 *relate, RELATION4 *relation)
{
    if (relate == nullptr || relation == nullptr)
        return -1;
    for (auto *slave = static_cast<RELATE4 *>(l4first(&relate->slaves)); slave != nullptr;
         slave = static_cast<RELATE4 *>(l4next(&relate->slaves, slave)))
        if (relate4build_scan_list(slave, relation) < 0)
            return -1;
    if (is_scan(relate) || relate->master == nullptr) {
        auto *entry = static_cast<RELATE4LIST *>(mem4create_alloc(
            relate->vesk, &relation->relate_list_memory, 5, static_cast<uint16_t>(sizeof(RELATE4LIST)), 5, 0));
        if (entry == nullptr)
            return -1;
        memset(entry, 0, sizeof *entry);
        entry->ptr = relate;
        l4add(&relation->relate_list, entry);
    }
    return 0;
}

int16_t relate4top(RELATE4 *relate)
{
    if (relate == nullptr || failing(relate->vesk))
        return -1;
    RELATION4 *relation = relate->relation;
    RELATE4 *root = &relation->relate;
    if (!relation->is_initialized) {
        const int16_t rc = r4walk_init(relation);
        if (rc != 0)
            return rc;
    }
    relation->skip_from = nullptr;
    relate4set_not_read(root);
    int16_t rc;
    if (relation->in_sort == relate4sort_reading) {
        relation->sort_rec_on = 0;
        rc = relate4sort_next_record(relation);
    } else {
        d4tag_select(root->data, root->data_tag);
        rc = d4top(root->data);
        if (rc == 0)
            rc = root_to_set(root, 1);
    }
    if (rc != 0)
        return rc;
    return settle(root, 1);
}

int16_t relate4bottom(RELATE4 *relate)
{
    if (relate == nullptr || failing(relate->vesk))
        return -1;
    RELATION4 *relation = relate->relation;
    RELATE4 *root = &relation->relate;
    if (!relation->skip_backwards) {
        relate4sort_free(relation, 0);
        relate4skip_enable(root, 1);
    }
    int16_t rc = relate4top(root);
    if (rc != 0)
        return rc;
    relation->skip_from = nullptr;
    relate4set_not_read(root);
    if (relation->in_sort == relate4sort_reading) {
        rc = relate4sort_get_record(relation, relation->sort_rec_count);
        if (rc != 0)
            return rc;
        relation->sort_rec_on = relation->sort_rec_count;
    } else {
        d4tag_select(root->data, root->data_tag);
        rc = d4bottom(root->data);
        if (rc < 0)
            return -1;
        if (rc != 0)
            return rc;
        rc = root_to_set(root, -1);
        if (rc != 0)
            return rc;
        relate4set_not_read(root);
    }
    return settle(root, -1);
}

int16_t relate4skip(RELATE4 *relate, int32_t num_skip)
{
    if (relate == nullptr || failing(relate->vesk))
        return -1;
    RELATION4 *relation = relate->relation;
    RELATE4 *root = &relation->relate;
    if (!relation->is_initialized)
        return -1;
    if (num_skip < 0 && !relation->skip_backwards)
        return -1;
    const char step = num_skip < 0 ? -1 : 1;
    const char saved_sort = relation->in_sort;
    int16_t rc = 0;
    // A combination stepped over is not fed to the sort.
    auto stepped_over = [relation] {
        if (relation->in_sort == relate4sort_feeding)
            relation->in_sort = 0;
    };
    // The query on this combination: 1 passes, 0 fails, -1 stops the walk
    // with the code left in rc.
    auto query = [relation, &rc]() -> int {
        const int16_t q = r4query_true(relation);
        if (q < 0 || q == ret4terminate) {
            rc = q;
            return -1;
        }
        return q == 0 ? 0 : 1;
    };
    while (num_skip != 0) {
        rc = step > 0 ? relate4next_scan_record(relation) : relate4prev_scan_record(relation);
        if (rc != 0)
            break;
        if (relation->query_first && relation->log.expr != nullptr) {
            const int q = query();
            if (q < 0)
                break;
            if (q == 0) {
                stepped_over();
                continue;
            }
        }
        rc = relate4read_rest(root, step);
        if (rc == ret4skip) {
            stepped_over();
            continue;
        }
        if (rc < 0 || rc == ret4terminate)
            break;
        if (relation->log.expr != nullptr && !relation->query_first) {
            const int q = query();
            if (q < 0)
                break;
            if (q == 0) {
                stepped_over();
                continue;
            }
        }
        num_skip -= step;
    }
    if (saved_sort == relate4sort_feeding)
        relation->in_sort = saved_sort;
    return rc;
}

int16_t relate4eof(RELATE4 *relate)
{
    if (relate == nullptr)
        return -1;
    RELATION4 *relation = relate->relation;
    if (relation->in_sort == relate4sort_reading)
        return relation->sort_eof_flag ? 1 : 0;
    return d4eof(relation->relate.data);
}

int16_t relate4skip_enable(RELATE4 *relate, int16_t do_enable)
{
    if (relate == nullptr || failing(relate->vesk))
        return -1;
    RELATION4 *relation = relate->relation;
    const char want = do_enable ? 1 : 0;
    if (relation->skip_backwards != want) {
        relate4changed(relate);
        relation->skip_backwards = want;
    }
    return 0;
}

static int16_t set_text(RELATE4 *relate, char **text, const char *expr)
{
    if (relate == nullptr || failing(relate->vesk))
        return -1;
    relate4changed(relate);
    u4free(*text);
    *text = nullptr;
    if (expr == nullptr || *expr == '\0')
        return 0;
    const size_t n = strlen(expr) + 1;
    char *copy = static_cast<char *>(u4alloc_er(relate->vesk, static_cast<int32_t>(n)));
    if (copy == nullptr)
        return -1;
    memcpy(copy, expr, n);
    *text = copy;
    return 0;
}

int16_t relate4query_set(RELATE4 *relate, const char *expr)
{
    return set_text(relate, relate == nullptr ? nullptr : &relate->relation->expr_source, expr);
}

int16_t relate4sort_set(RELATE4 *relate, const char *expr)
{
    if (relate == nullptr)
        return -1;
    RELATION4 *relation = relate->relation;
    const int16_t rc = set_text(relate, &relation->sort_source, expr);
    return rc;
}

// One step of a scan node through its records, forwards (d 1) or backwards
// (d -1): the next record of its tag (or of record order) that its query
// set holds and, for a slave, whose key still matches its master's. 104
// when it moved, ret4eof / ret4bof at the end in that direction, -1.
static int16_t step_in_scan(RELATE4 *relate, int d)
{
    if (relate == nullptr || failing(relate->vesk))
        return -1;
    RELATION4 *relation = relate->relation;
    if (!relation->is_initialized)
        return -1;
    const int16_t end = d > 0 ? ret4eof : ret4bof;
    if (relation->in_sort == relate4sort_feeding && relate->sort_type == relate4sort_live)
        return end;
    DATA4 *data = relate->data;
    TAG4 *tag = relate->data_tag;
    const bool root = relate->master == nullptr;
    // A slave on a blank record has no records to step through (another
    // scan slave of its master delivers, or its master has none); a
    // record-number link gives one record.
    if (!root && (!r4on_record(data) || tag == nullptr))
        return end;
    // The root starts from the end it stands before (and then steps on from
    // there until its query set holds a record).
    // The root's bit array only while it is in force (the switch may turn
    // it off at any time).
    F4FLAG none{};
    F4FLAG *set = root && !r4bitmap_in_force(relation) ? &none : &relate->set;
    bool from_end = root && (d > 0 ? d4bof(data) : d4eof(data)) != 0;
    const bool past_end = root && (d > 0 ? d4eof(data) : d4bof(data)) != 0;
    int32_t rec;
    if (tag != nullptr) {
        for (;;) {
            if (from_end) {
                from_end = false;
                if (d4reccount(data) == 0)
                    return end;
                if ((d > 0 ? t4top(tag) : t4bottom(tag)) < 0)
                    return -1;
                if (t4eof(tag))
                    return end;
            } else if (past_end) {
                return end;
            } else {
                const int32_t moved = t4skip(tag, d);
                if (moved * d < 0 || relate->vesk->error_code < 0)
                    return -1;
                if (moved == 0)
                    return end;
            }
            if (!root && !r4key_matches(relate))
                return end;
            rec = t4recno(tag);
            if (root ? r4root_set_holds(relate, static_cast<uint32_t>(rec))
                     : f4flag_is_set_flip(&relate->set, static_cast<uint32_t>(rec)) != 0)
                break;
        }
        if (d > 0)
            r4read_ahead(relate, tag, root, root ? 1 : 3);
    } else if (d > 0) {
        if (d4eof(data))
            return ret4eof;
        const int32_t start = d4bof(data) ? 1 : d4recno(data) + 1;
        rec = static_cast<int32_t>(r4set_next(set, static_cast<uint32_t>(start), 1));
        if (beyond_count(data, rec))
            return ret4eof;
    } else {
        if (d4bof(data))
            return ret4bof;
        const int32_t cur = d4eof(data) ? d4reccount(data) + 1 : d4recno(data);
        if (cur - 1 <= 0)
            return ret4bof;
        const auto from = static_cast<uint32_t>(cur - 1);
        rec = static_cast<int32_t>(r4set_next(set, from, -1));
        if (rec <= 0)
            return ret4bof;
        if (beyond_count(data, rec))
            return ret4eof;
    }
    const int16_t rc = r4go(data, rec);
    if (rc < 0)
        return -1;
    if (rc == ret4entry)
        return end;
    relate->is_read = 1;
    return 104;
}

int16_t relate4next_record_in_scan(RELATE4 *relate)
{
    return step_in_scan(relate, 1);
}

int16_t relate4prev_record_in_scan(RELATE4 *relate)
{
    return step_in_scan(relate, -1);
}

// The next (d 1) or previous (d -1) combination: the innermost scan node
// that can still move does; the nodes inside it start again from their
// blank state (the odometer of the scan list). 0, ret4eof / ret4bof when
// the root has no more records that way, or a failure.
static int16_t step_scan_list(RELATION4 *relation, int d)
{
    RELATE4 *from = relation->skip_from;
    relation->skip_from = nullptr;
    const int16_t end = d > 0 ? ret4eof : ret4bof;
    for (auto *entry = static_cast<RELATE4LIST *>(l4first(&relation->relate_list)); entry != nullptr;
         entry = static_cast<RELATE4LIST *>(l4next(&relation->relate_list, entry))) {
        relation->relate_list.selected = entry;
        RELATE4 *relate = entry->ptr;
        relate4set_not_read(relate);
        if (relation->in_sort == relate4sort_reading && r4data_list_find(&relation->sort_data_list, relate))
            return d > 0 ? relate4sort_next_record(relation) : relate4sort_prev_record(relation);
        const char direction = static_cast<char>(d);
        if (from != nullptr && !ancestor_or_self(relate, from)) {
            // Every record of this node was refused with the master's.
            const int16_t blank = relate4blank_set(relate, direction);
            if (blank < 0)
                return blank;
            continue;
        }
        const bool was_on_record = r4on_record(relate->data);
        const int16_t rc = step_in_scan(relate, d);
        if (rc == 104)
            return 0;
        if (rc < 0)
            return -1;
        const int16_t blank = relate4blank_set(relate, direction);
        if (blank < 0)
            return blank;
        if (relate->master == nullptr)
            return end;
        if (was_on_record) {
            const int16_t took = hand_over(relate, direction);
            if (took < 0)
                return -1;
            if (took == 1)
                return 0;
        }
    }
    return end;
}

int16_t relate4next_scan_record(RELATION4 *relation)
{
    if (relation == nullptr || failing(relation->relate.vesk))
        return -1;
    return step_scan_list(relation, 1);
}

int16_t relate4prev_scan_record(RELATION4 *relation)
{
    if (relation == nullptr || failing(relation->relate.vesk))
        return -1;
    RELATE4 *root = &relation->relate;
    if (relation->in_sort != relate4sort_reading && relate4eof(root) == 1) {
        const int16_t rc = relate4bottom(root);
        return rc == ret4eof ? static_cast<int16_t>(ret4bof) : rc;
    }
    return step_scan_list(relation, -1);
}

}  // extern "C"
