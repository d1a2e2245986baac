// The compiled query (L4LOGICAL): its top-level .AND. operands (the
// conjuncts), the relation nodes each needs, the order in which they are
// tested, and the test of one combination.
#include <string.h>

#include "e4int.h"
#include "r4log.h"

// A query is held in postfix order, and each conjunct is known by the position of its last entry,
// its top. log4init first builds a node list per conjunct, then runs the bitmap step, then
// reorders the conjuncts so that those needing few nodes are tested first. log4true walks them
// from the end of the expression, reading in each list before evaluating its conjunct. info_report
// runs parallel to the expression's entries, so whatever moves one must move the other.
int32_t r4fail_countdown = 0;

namespace {

bool failing(VESK4 *vesk) { return vesk == nullptr || vesk->error_code < 0; }

bool is_field_row(int16_t row) { return row >= 0 && row < 8; }

void free_list(RELATION4 *relation, DATA4LIST_ST *list)
{
    if (list == nullptr)
        return;
    // The pointer array and the list header come from different allocators, so each goes back to
    // its own.
    u4free(list->pointers);
    if (relation->data_list_memory != nullptr)
        mem4free(relation->data_list_memory, list);
}

// The logical value of an evaluated conjunct.
bool truth(const void *result)
{
    int16_t v = 0;
    memcpy(&v, result, sizeof v);
    return v != 0;
}

}  // namespace

// Returns the full count even when it exceeds max, so a call with max 0 just measures. Tops come
// out last operand first: with two three-entry operands at 0-2 and 3-5 and .AND. at 6, they are 5
// and 2. A nested .AND. counts as one conjunct.
int16_t log4conjuncts(L4LOGICAL *log, int16_t *tops, int16_t max)
{
    if (log == nullptr || log->expr == nullptr || log->expr->info_n <= 0)
        return 0;
    const EXPR4 *e = log->expr;
    const int16_t last = static_cast<int16_t>(e->info_n - 1);
    int16_t n = 0;
    if (e->info[last].function_i != E4AND) {
        if (max > 0)
            tops[0] = last;
        return 1;
    }
    for (int16_t pos = static_cast<int16_t>(last - 1); pos >= 0;
         pos = static_cast<int16_t>(pos - e->info[pos].num_entries)) {
        if (n < max)
            tops[n] = pos;
        n++;
        // An entry count of zero or less would keep pos from moving down, and the loop would not
        // end.
        if (e->info[pos].num_entries <= 0)
            break;
    }
    return n;
}

// The conjunct tops in a buffer of their own (u4free it); null on no memory.
static int16_t *conjunct_tops(L4LOGICAL *log, int16_t *count)
{
    *count = log4conjuncts(log, nullptr, 0);
    // The extra element keeps the request above zero bytes when there are no conjuncts.
    auto *tops = static_cast<int16_t *>(u4alloc(static_cast<int32_t>(sizeof(int16_t)) * (*count + 1)));
    if (tops != nullptr)
        log4conjuncts(log, tops, *count);
    return tops;
}

static int16_t log4build_database_lists(L4LOGICAL *log)
{
    VESK4 *vesk = log->vesk;
    EXPR4 *e = log->expr;
    RELATION4 *relation = log->relation;
    log->info_report = static_cast<E4INFO_REPORT *>(
        u4alloc_er(vesk, static_cast<int32_t>(sizeof(E4INFO_REPORT)) * e->info_n));
    if (log->info_report == nullptr)
        return -1;
    int16_t count = 0;
    int16_t *tops = conjunct_tops(log, &count);
    if (tops == nullptr) {
        e4(vesk, err4memory, nullptr);
        return -1;
    }
    // A list is attached to its report slot before it is filled, so after a failure log4free can
    // still find and release it.
    for (int16_t k = 0; k < count; ++k) {
        auto *list = r4fail_now() ? nullptr
                                  : static_cast<DATA4LIST_ST *>(mem4create_alloc(
                                        vesk, &relation->data_list_memory, 5,
                                        static_cast<uint16_t>(sizeof(DATA4LIST_ST)), 5, 0));
        if (list == nullptr) {
            u4free(tops);
            // An error already set is kept; the memory error is raised only when there is none.
            if (vesk->error_code >= 0)
                e4(vesk, err4memory, nullptr);
            return -1;
        }
        // Zero counts and a null array make the first data_list4add allocate.
        memset(list, 0, sizeof *list);
        log->info_report[tops[k]].data_list = list;
        if (log4add_to_list(log, e->info + tops[k], list) < 0) {
            u4free(tops);
            return -1;
        }
    }
    u4free(tops);
    return failing(vesk) ? -1 : 0;
}

int16_t log4init(L4LOGICAL *log)
{
    RELATION4 *relation = log->relation;
    if (log4bitmap_do(log) < 0)
        return -1;
    // Without a bit array r4bitmap_in_force is false, so log4true evaluates each conjunct itself,
    // whatever its answered mark says.
    if (relation->relate.set.flags == nullptr)
        relation->bitmaps_freed = 1;
    return log4determine_evaluation_order(log);
}

void log4free(L4LOGICAL *log)
{
    if (log == nullptr)
        return;
    // This has to come before expr4free, because the number of report slots is taken from the
    // expression.
    if (log->info_report != nullptr && log->expr != nullptr) {
        for (int16_t i = 0; i < log->expr->info_n; ++i)
            free_list(log->relation, log->info_report[i].data_list);
    }
    u4free(log->info_report);
    log->info_report = nullptr;
    expr4free(log->expr);
    log->expr = nullptr;
    u4free(log->buf);
    log->buf = nullptr;
    log->buf_pos = 0;
    log->buf_len = 0;
}

extern "C" {

int16_t log4add_to_list(L4LOGICAL *log, E4INFO *info, DATA4LIST_ST *list)
{
    if (log == nullptr || log->expr == nullptr || info == nullptr || list == nullptr || failing(log->vesk))
        return -1;
    const EXPR4 *e = log->expr;
    // The whole operand must lie inside the expression: an entry at index 2 claiming 4 entries
    // would reach back to index -1, and 3 < 4 rejects it.
    if (info < e->info || info >= e->info + e->info_n || info - e->info + 1 < info->num_entries)
        return e4(log->vesk, err4parameter, "log4add_to_list()");
    RELATE4 *root = &log->relation->relate;
    // Reverse postfix order: the entry, then its operands from the last.
    for (int16_t k = 0; k < info->num_entries; ++k) {
        const E4INFO *at = info - k;
        if (!is_field_row(at->function_i) || at->field_ptr == nullptr)
            continue;
        // A null look-up result adds nothing and is no error, since data_list4add returns 0 for
        // it.
        if (data_list4add(list, log->vesk, relate4lookup_relate(root, at->field_ptr->data)) < 0)
            return -1;
    }
    return 0;
}

// Swaps two sub-expressions given by their tops, in either order. Their lengths may differ, so
// tops between and including them can shift, and positions held by the caller must be worked out
// again.
int16_t log4swap_entries(L4LOGICAL *log, int16_t a, int16_t b)
{
    if (log == nullptr || log->expr == nullptr || failing(log->vesk))
        return -1;
    EXPR4 *e = log->expr;
    if (a > b) {
        const int16_t t = a;
        a = b;
        b = t;
    }
    if (a < 0 || b >= e->info_n)
        return e4(log->vesk, err4parameter, "log4swap_entries()");
    if (a == b)
        return 0;
    const int32_t na = e->info[a].num_entries, nb = e->info[b].num_entries;
    // With a = 2 of 3 entries and b = 6 of 2 entries, the starts are 0 and 5. The middle is 2
    // entries and the span 7, so b lands at 0-1, the middle at 2-3 and a at 4-6. A start_b at or
    // below a means the two overlap.
    const int32_t start_a = a - na + 1, start_b = b - nb + 1;
    if (na <= 0 || nb <= 0 || start_a < 0 || start_b <= a)
        return e4(log->vesk, err4parameter, "log4swap_entries()");
    // The span from the start of a to b, rebuilt as b, the middle, a.
    const int32_t span = b - start_a + 1, middle = start_b - a - 1;
    auto *work = static_cast<E4INFO *>(u4alloc_er(log->vesk, static_cast<int32_t>(sizeof(E4INFO)) * span));
    if (work == nullptr)
        return -1;
    E4INFO_REPORT *rwork = nullptr;
    // Both work areas are obtained before anything is moved, so running out of memory leaves
    // entries and reports still matching.
    if (log->info_report != nullptr) {
        rwork = static_cast<E4INFO_REPORT *>(
            u4alloc_er(log->vesk, static_cast<int32_t>(sizeof(E4INFO_REPORT)) * span));
        if (rwork == nullptr) {
            u4free(work);
            return -1;
        }
    }
    E4INFO *info = e->info + start_a;
    memcpy(work, e->info + start_b, sizeof(E4INFO) * nb);
    memcpy(work + nb, e->info + a + 1, sizeof(E4INFO) * middle);
    memcpy(work + nb + middle, e->info + start_a, sizeof(E4INFO) * na);
    memcpy(info, work, sizeof(E4INFO) * span);
    // The reports follow the same three-part move, which keeps each node list and answered mark
    // with its conjunct.
    if (rwork != nullptr) {
        E4INFO_REPORT *r = log->info_report;
        memcpy(rwork, r + start_b, sizeof(E4INFO_REPORT) * nb);
        memcpy(rwork + nb, r + a + 1, sizeof(E4INFO_REPORT) * middle);
        memcpy(rwork + nb + middle, r + start_a, sizeof(E4INFO_REPORT) * na);
        memcpy(r + start_a, rwork, sizeof(E4INFO_REPORT) * span);
    }
    u4free(work);
    u4free(rwork);
    return 0;
}

int16_t log4determine_evaluation_order(L4LOGICAL *log)
{
    if (log == nullptr || log->expr == nullptr || log->info_report == nullptr || failing(log->vesk))
        return -1;
    VESK4 *vesk = log->vesk;
    int16_t count = 0;
    int16_t *tops = conjunct_tops(log, &count);
    if (tops == nullptr) {
        e4(vesk, err4memory, nullptr);
        return -1;
    }
    auto list_of = [&](int16_t k) { return log->info_report[tops[k]].data_list; };
    int16_t rc = 0;
    // Masters are added first so that the sizes compared below count every node a conjunct needs,
    // not just those whose fields it reads.
    for (int16_t k = 0; k < count && rc == 0; ++k)
        if (data_list4expand_from_db_tree(list_of(k), vesk) < 0)
            rc = -1;
    // Slot 0 is the last operand, the first that log4true tests. Each round puts the shortest
    // remaining list in the slot; the strict comparison leaves ties where they are.
    for (int16_t slot = 0; rc == 0 && slot + 1 < count; ++slot) {
        int16_t best = slot;
        for (int16_t k = slot; k < count; ++k)
            if (list_of(k)->pointers_used < list_of(best)->pointers_used)
                best = k;
        if (best != slot) {
            if (log4swap_entries(log, tops[best], tops[slot]) < 0) {
                rc = -1;
                break;
            }
            // Operands of different lengths have shifted the tops, and list_of looks lists up
            // through them.
            log4conjuncts(log, tops, count);
        }
        // Nodes read for this slot need no second read later: after a slot with A, a list of A and
        // B shrinks to B and may now be the shortest.
        for (int16_t k = static_cast<int16_t>(slot + 1); k < count; ++k)
            data_list4remove(list_of(k), list_of(slot));
    }
    u4free(tops);
    return rc < 0 || failing(vesk) ? -1 : 0;
}

// Gives 1 when all conjuncts hold, 0 when one fails or a read says skip, ret4terminate when a read
// says so, and -1 on error.
int16_t log4true(L4LOGICAL *log)
{
    if (log == nullptr || log->expr == nullptr || failing(log->vesk))
        return -1;
    RELATION4 *relation = log->relation;
    EXPR4 *e = log->expr;
    const bool by_bitmap = r4bitmap_answers(relation);
    const int16_t last = static_cast<int16_t>(e->info_n - 1);
    const bool split = e->info[last].function_i == E4AND;
    // The final .AND. is not executed itself; stopping at the first false operand has the same
    // result.
    for (int16_t pos = split ? static_cast<int16_t>(last - 1) : last; pos >= 0;
         pos = static_cast<int16_t>(pos - e->info[pos].num_entries)) {
        const E4INFO_REPORT *report = log->info_report != nullptr ? log->info_report + pos : nullptr;
        if (report != nullptr) {
            // Records are read even for a conjunct the bitmap answers, because its nodes were
            // taken off the lists of later conjuncts, which rely on them being in position.
            const int16_t rc = data_list4read_records(report->data_list);
            if (rc == ret4skip)
                return 0;
            if (rc == ret4terminate)
                return ret4terminate;
            if (rc < 0)
                return -1;
            if (report->answered && by_bitmap)
                continue;
        }
        void *result = nullptr;
        if (expr4execute(e, pos, &result) < 0 || result == nullptr)
            return -1;
        if (!truth(result))
            return 0;
        if (!split || e->info[pos].num_entries <= 0)
            break;
    }
    return failing(log->vesk) ? -1 : 1;
}

int16_t log4bitmap_do(L4LOGICAL *log)
{
    if (log == nullptr || log->expr == nullptr || failing(log->vesk))
        return -1;
    if (log4build_database_lists(log) < 0)
        return -1;
    // The last entry is the root of the postfix expression, so the whole query is handed over.
    // Failure is judged by the error code alone.
    bitmap4evaluate(log, static_cast<int16_t>(log->expr->info_n - 1));
    return failing(log->vesk) ? -1 : 0;
}

}  // extern "C"
