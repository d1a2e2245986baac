// Named calculations: compiled expressions with a name that other
// expressions call like a function without arguments. They live in the
// settings object's calc_list; a reference compiled into an expression is
// checked at every evaluation (still defined, unchanged, not re-entered).
#include <string.h>

#include "e4int.h"

namespace {

// Names are cut to 19 characters both when a calculation is made and when it is looked up, so two
// names that agree in their first 19 characters count as the same.
constexpr size_t k_name_max = 19;

// Takes the calculation out of the list before its expression and its own block are freed, so a
// walk of calc_list cannot meet released memory. The calculation must still be listed.
void calc_delete(VESK4 *vesk, EXPR4CALC *calc)
{
    if (calc->total != nullptr) {
        TOTAL4 *total = calc->total;
        // The stored pointer is compared by address and not followed, so a total that has already
        // left total_list is neither unlinked nor freed a second time.
        for (void *link = l4first(&vesk->total_list); link != nullptr;
             link = l4next(&vesk->total_list, link)) {
            if (link == total) {
                l4remove(&vesk->total_list, total);
                if (vesk->total_memory != nullptr)
                    mem4free(vesk->total_memory, total);
                break;
            }
        }
        calc->total = nullptr;
    }
    if (expr4parsing_calc == calc)
        expr4parsing_calc = nullptr;
    l4remove(&vesk->calc_list, calc);
    expr4free(calc->expr);
    calc->expr = nullptr;
    mem4free(vesk->calc_memory, calc);
}

// Does old_name occur at position i of text (a whole name, any case)?
bool occurs_at(const char *text, size_t text_len, size_t i, const char *old_name, size_t old_len)
{
    if (i + old_len > text_len)
        return false;
    for (size_t k = 0; k < old_len; k++)
        if (c4ascii_upper(text[i + k]) != c4ascii_upper(old_name[k]))
            return false;
    // A longer name that merely contains old_name is refused, whichever side the extra characters
    // are on: with RATE as old_name, "TAXRATE+RATE" matches at position 8 but not at 3, because of
    // the X before it.
    if (i + old_len < text_len && u4name_char(static_cast<unsigned char>(text[i + old_len])))
        return false;
    if (i > 0 && u4name_char(static_cast<unsigned char>(text[i - 1])))
        return false;
    return true;
}

}  // namespace

extern "C" {

// Compares addresses without reading through calc, so it can be asked about a pointer that a
// compiled expression has kept after the calculation was freed.
int16_t expr4calc_is_live(VESK4 *vesk, const EXPR4CALC *calc)
{
    if (vesk == nullptr || calc == nullptr)
        return 0;
    for (void *link = l4first(&vesk->calc_list); link != nullptr; link = l4next(&vesk->calc_list, link))
        if (link == calc)
            return 1;
    return 0;
}

// On success the calculation owns expr, and calc_delete frees it; when nullptr comes back the
// caller still owns it. A name already in use is not refused, and a lookup then finds whichever
// comes first in calc_list.
EXPR4CALC *expr4calc_create(VESK4 *vesk, EXPR4 *expr, const char *name)
{
    if (vesk == nullptr || expr == nullptr || name == nullptr)
        return nullptr;
    auto *calc = static_cast<EXPR4CALC *>(
        mem4create_alloc(vesk, &vesk->calc_memory, 5, static_cast<uint16_t>(sizeof(EXPR4CALC)), 5, 0));
    if (calc == nullptr)
        return nullptr;
    l4add(&vesk->calc_list, calc);
    calc->expr = expr;
    calc->vesk = vesk;
    const size_t n = strnlen(name, k_name_max);
    memcpy(calc->name, name, n);
    calc->name[n] = '\0';
    c4upper(calc->name);
    expr4calc_massage(calc);
    return calc;
}

// A lone numeric field is read as a double and a lone date field as a day
// number, so that the calculation's result can be used wherever a number or
// a computed date is wanted; the work space then covers the double.
void expr4calc_massage(EXPR4CALC *calc)
{
    if (calc == nullptr || calc->expr == nullptr)
        return;
    EXPR4 *e = calc->expr;
    if (e->info_n != 1)
        return;
    E4INFO *info = e->info;
    if (e->type == r4num && info->function_i == E4FIELD_NUM_S) {
        info->function_i = E4FIELD_NUM_D;
        e->type = r4num_doub;
    } else if (e->type == r4date && info->function_i == E4FIELD_DATE_S) {
        info->function_i = E4FIELD_DATE_D;
        info->len = 8;
        e->type = r4date_doub;
    } else {
        return;
    }
    // e4run calls the pointer stored in the entry, not the index, so changing function_i alone
    // would have no effect.
    info->function = v4functions[info->function_i].function_ptr;
    e->len = 8;
    if (e->len_eval < 9)
        e->len_eval = 9;
    // A nested pass may not move the buffer, so a calculation called from another expression needs
    // its space to be there beforehand.
    expr4buf_grow(e->vesk, static_cast<uint32_t>(calc->cur_result_pos + e->len_eval));
}

EXPR4CALC *expr4calc_lookup(VESK4 *vesk, const char *name, uint16_t name_len)
{
    if (vesk == nullptr || name == nullptr)
        return nullptr;
    char buf[k_name_max + 1];
    size_t n = 0;
    // The name need not be terminated: name_len bounds it, and a zero byte or the length limit
    // ends it sooner.
    while (n < name_len && n < k_name_max && name[n] != '\0') {
        buf[n] = name[n];
        n++;
    }
    buf[n] = '\0';
    c4upper(buf);
    for (void *link = l4first(&vesk->calc_list); link != nullptr; link = l4next(&vesk->calc_list, link)) {
        auto *calc = static_cast<EXPR4CALC *>(link);
        if (strcmp(calc->name, buf) == 0)
            return calc;
    }
    return nullptr;
}

void expr4calc_delete(EXPR4CALC *calc)
{
    if (calc == nullptr)
        return;
    VESK4 *vesk = calc->vesk;
    if (vesk == nullptr || !expr4calc_is_live(vesk, calc))
        return;
    calc_delete(vesk, calc);
}

void expr4calc_reset(VESK4 *vesk)
{
    if (vesk == nullptr)
        return;
    while (vesk->calc_list.last != nullptr)
        calc_delete(vesk, static_cast<EXPR4CALC *>(l4last(&vesk->calc_list)));
}

// Moves a calculation's results by adding one delta to the position of each entry: going from 0 to
// 40, an entry at 8 lands at 48. A refused move is not reported, so the caller must compare
// cur_result_pos with what it asked for, as e4calc_function does.
void expr4calc_result_pos(EXPR4CALC *calc, int16_t new_result_pos)
{
    if (calc == nullptr || calc->expr == nullptr || new_result_pos == calc->cur_result_pos)
        return;
    EXPR4 *e = calc->expr;
    const int32_t delta = static_cast<int32_t>(new_result_pos) - calc->cur_result_pos;
    if (new_result_pos < 0 || static_cast<int32_t>(new_result_pos) + e->len_eval > E4EVAL_MAX)
        return;
    // The new positions are checked in a loop of their own before the first is stored, so a
    // refusal cannot leave the expression half shifted.
    for (int32_t i = 0; i < e->info_n; i++) {
        const int32_t moved = e->info[i].result_pos + delta;
        if (moved < 0 || moved > E4EVAL_MAX)
            return;
    }
    for (int32_t i = 0; i < e->info_n; i++)
        e->info[i].result_pos = static_cast<int16_t>(e->info[i].result_pos + delta);
    calc->cur_result_pos = new_result_pos;
}

// Returns 0 when the expression was replaced, 1 when old_name does not occur and -1 on failure; in
// the last two cases *expr_on still holds the old expression.
int16_t expr4calc_name_change(EXPR4 **expr_on, const char *old_name, const char *new_name)
{
    if (expr_on == nullptr || *expr_on == nullptr || old_name == nullptr || new_name == nullptr ||
        old_name[0] == '\0')
        return -1;
    EXPR4 *old = *expr_on;
    VESK4 *vesk = old->vesk;
    if (vesk == nullptr)
        return -1;
    const char *text = expr4source(old);
    const size_t text_len = strlen(text);
    const size_t old_len = strlen(old_name);
    const size_t new_len = strnlen(new_name, E4TEXT_MAX + 1);

    size_t count = 0;
    for (size_t i = 0; i < text_len;) {
        if (occurs_at(text, text_len, i, old_name, old_len)) {
            count++;
            i += old_len;
        } else {
            i++;
        }
    }
    if (count == 0)
        return 1;
    // Putting TAX for RATE in "RATE*RATE" gives 9 - 2*4 + 2*3 = 7 characters. The copying scan
    // below must step just as the counting one did, or it would not fill exactly this length.
    const size_t out_len = text_len - count * old_len + count * new_len;
    if (new_len > E4TEXT_MAX || out_len > E4TEXT_MAX) {
        e4(vesk, err4overflow, nullptr);
        return -1;
    }
    char *buf = static_cast<char *>(u4alloc_er(vesk, static_cast<int32_t>(out_len + 1)));
    if (buf == nullptr)
        return -1;
    size_t o = 0;
    for (size_t i = 0; i < text_len;) {
        if (occurs_at(text, text_len, i, old_name, old_len)) {
            memcpy(buf + o, new_name, new_len);
            o += new_len;
            i += old_len;
        } else {
            buf[o++] = text[i++];
        }
    }
    buf[o] = '\0';

    // The calculation that owns this expression cannot refer to itself.
    EXPR4CALC *owner = nullptr;
    for (void *link = l4first(&vesk->calc_list); link != nullptr; link = l4next(&vesk->calc_list, link))
        if (static_cast<EXPR4CALC *>(link)->expr == old) {
            owner = static_cast<EXPR4CALC *>(link);
            break;
        }
    EXPR4CALC *saved = expr4parsing_calc;
    expr4parsing_calc = owner;
    EXPR4 *fresh = expr4parse(old->data, buf);
    expr4parsing_calc = saved;
    u4free(buf);
    if (fresh == nullptr)
        return -1;

    // Every calculation on the old expression moves to the new one, whose
    // results start unshifted.
    for (void *link = l4first(&vesk->calc_list); link != nullptr; link = l4next(&vesk->calc_list, link)) {
        auto *calc = static_cast<EXPR4CALC *>(link);
        if (calc->expr == old) {
            calc->expr = fresh;
            calc->cur_result_pos = 0;
        }
    }
    // Freed last, because the source text was read from it and the calculations using it had to be
    // moved first. Copies of the old pointer held elsewhere are no longer valid.
    expr4free(old);
    *expr_on = fresh;
    return 0;
}

}  // extern "C"
