// Recognising the parts of a query the root's tags can answer: constants,
// and sub-expressions that are exactly a tag's key expression.
#include <string.h>

#include "e4int.h"
#include "r4log.h"

namespace {

bool is_field_row(int16_t row) { return row >= 0 && row < 8; }

// A key expression whose keys the optimizer reproduces exactly: no trimming
// (its trailing blanks become other bytes in the key), nothing that depends
// on the moment or the state of the table (DEL, TIME, DATE, DELETED,
// RECCOUNT, RECNO, named calculations, totals, PAGENO), no date pictures.
bool usable_expression(const EXPR4 *e)
{
    if (e == nullptr || e->has_trim)
        return false;
    for (int16_t i = 0; i < e->info_n; ++i) {
        const int16_t row = e->info[i].function_i;
        if (row == E4DEL || row == E4TIME || row == E4DTOC || row == E4DTOC_DOUB || row == E4CTOD ||
            row == E4CTOD + 1 /* DATE */ || row >= E4DELETED)
            return false;
    }
    return true;
}

// The tags whose key order the bitmap rules describe: ascending, not
// unique (a unique tag leaves records out), unfiltered, of character or
// numeric keys (date keys place the blank date after every date, where
// evaluation places it before).
bool usable_tag(TAG4 *tag)
{
    if (tag == nullptr || tag->filter != nullptr || t4unique(tag) != 0 || t4is_descending(tag) != 0)
        return false;
    if (tag->header.unique != 0)
        return false;
    const char type = tag->header.type;
    if (type != 'C' && type != 'N')
        return false;
    // Numeric keys are decimals of 15 digits: they order as the values
    // evaluation compares only for a numeric field of at most 15 characters
    // (a computed number can differ from its key in the last digits).
    if (type == 'N') {
        const EXPR4 *e = tag->expr;
        if (e == nullptr || e->info_n != 1 || !is_field_row(e->info[0].function_i) ||
            e->info[0].field_ptr == nullptr || e->info[0].field_ptr->len > 15)
            return false;
    }
    return usable_expression(tag->expr);
}

// Entry by entry, from the last backwards.
bool same_expression(const EXPR4 *q, const E4INFO *top, const EXPR4 *t)
{
    const E4INFO *tt = t->info + t->info_n - 1;
    if (tt->num_entries != top->num_entries || top->num_entries != t->info_n)
        return false;
    for (int16_t k = 0; k < top->num_entries; ++k) {
        const E4INFO *a = top - k, *b = tt - k;
        if (is_field_row(a->function_i) || is_field_row(b->function_i)) {
            if (!is_field_row(a->function_i) || !is_field_row(b->function_i) || a->field_ptr != b->field_ptr ||
                a->num_entries != b->num_entries)
                return false;
            continue;
        }
        if (a->function_i != b->function_i || a->len != b->len || a->num_entries != b->num_entries ||
            a->num_parms != b->num_parms || a->field_ptr != b->field_ptr)
            return false;
        if (a->function_i == E4DOUBLE || a->function_i == E4STRING) {
            if (a->len < 0 || memcmp(q->constants + a->i1, t->constants + b->i1, static_cast<size_t>(a->len)) != 0)
                return false;
        } else if (a->i1 != b->i1 || a->p1 != b->p1) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" {

int16_t e4is_constant(E4INFO *info)
{
    if (info == nullptr)
        return 0;
    const int16_t row = info->function_i;
    if (row == E4DOUBLE || row == E4STRING || (row >= E4FIRST_LOG && row < E4NOT))
        return 1;
    if (row == E4CTOD || row == E4CTOD - 1 /* STOD */) {
        for (int16_t k = 1; k < info->num_entries; ++k) {
            const int16_t r = (info - k)->function_i;
            if (is_field_row(r) || r > 80)
                return 0;
        }
        return 1;
    }
    return 0;
}

int16_t e4is_tag(E4INFO_REPORT *report, EXPR4 *expr, E4INFO *info, DATA4 *data)
{
    if (expr == nullptr || info == nullptr || data == nullptr)
        return 0;
    if (info < expr->info || info >= expr->info + expr->info_n || info - expr->info + 1 < info->num_entries)
        return 0;
    for (TAG4 *tag = d4tag_next(data, nullptr); tag != nullptr; tag = d4tag_next(data, tag)) {
        if (!usable_tag(tag) || !same_expression(expr, info, tag->expr))
            continue;
        if (report != nullptr)
            report->tag = tag;
        return 1;
    }
    return 0;
}

}  // extern "C"
