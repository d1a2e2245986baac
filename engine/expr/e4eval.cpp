// The evaluating routines of the function table and the evaluation pass.
//
// A pass calls each entry's routine in postfix order. A routine reads its
// entry through expr4info_ptr, takes its operands from the operand stack
// (expr4 is the next free slot), writes its result at the entry's fixed
// place in the work buffer and leaves a pointer to it. Nothing is allocated.
// Plain field operands are read where they lie in the record; every routine
// that changes bytes in place works on the work buffer only, never on the
// record.
#include <math.h>
#include <string.h>

#include "d4dataint.h"  // the record's deletion mark
#include "e4int.h"

namespace {

// Windows-1252 upper case of every byte value, taken once from c4upper.
struct upper_table {
    unsigned char map[256];
    upper_table()
    {
        for (int c = 0; c < 256; c++) {
            char s[2] = {static_cast<char>(c), '\0'};
            c4upper(s);
            map[c] = static_cast<unsigned char>(s[0]);
        }
        // For byte 0 c4upper is given an empty string, so this entry is set by hand. Operands can
        // hold zero bytes, since e4trim writes them.
        map[0] = 0;
    }
};
const upper_table k_upper;

inline E4INFO *cur() { return expr4info_ptr; }
inline char *result_area() { return expr4buf + expr4info_ptr->result_pos; }
inline void push(char *p) { *expr4++ = p; }
inline char *&top() { return expr4[-1]; }

inline double get_d(const char *p)
{
    // Results lie at byte offsets that need not suit a double, so values are copied with memcpy
    // instead of being read through a cast pointer.
    double d;
    memcpy(&d, p, sizeof(d));
    return d;
}
inline void put_d(char *p, double d) { memcpy(p, &d, sizeof(d)); }
inline int16_t get_l(const char *p)
{
    int16_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}
inline void put_l(char *p, int v)
{
    const int16_t s = static_cast<int16_t>(v);
    memcpy(p, &s, sizeof(s));
}

// p1 holds the address of the record buffer pointer and is followed at each evaluation, so a
// compiled expression goes on working when that pointer changes.
inline char *field_bytes(const E4INFO *info)
{
    return *static_cast<char **>(info->p1) + info->field_ptr->offset;
}

inline char *record_of(const E4INFO *info) { return *static_cast<char **>(info->p1); }

// Is [p, p + n) inside the work buffer?
inline bool in_buffer(const char *p, int32_t n)
{
    return p >= expr4buf && n >= 0 && p + n <= expr4buf + expr4buf_len;
}

// The operand on top, brought to the result area so that a routine that
// changes it in place writes only into the work buffer.
char *operand_in_place(int32_t len)
{
    char *res = result_area();
    char *p = top();
    if (p != res)
        memmove(res, p, static_cast<size_t>(len));
    top() = res;
    return res;
}

// The length of the operand that ends just before the current entry.
inline int32_t prev_len() { return cur()[-1].len; }

// The caller has computed v from the operands before this runs, so it does not matter if res
// overlies one of them. Two slots are dropped and one is pushed.
void binary_double(double v)
{
    char *res = result_area();
    expr4 -= 2;
    put_d(res, v);
    push(res);
}

void binary_logical(int v)
{
    char *res = result_area();
    expr4 -= 2;
    put_l(res, v ? 1 : 0);
    push(res);
}

inline double first_d() { return get_d(expr4[-2]); }
inline double second_d() { return get_d(expr4[-1]); }
inline int16_t compare_chars() { return u4memcmp(expr4[-2], expr4[-1], static_cast<uint16_t>(cur()->i1)); }
// In comparison entries p1 serves as a flag and is not followed: non-null makes e4greater and
// e4less answer true when the compared bytes are equal.
inline int tie_flag() { return cur()->p1 != nullptr ? 1 : 0; }

// Joins two operands and moves the run of fill bytes that ends the first one to the end of the
// result, so the total length stays info->len. With "AB  " and "CD" and a blank fill, l is 4, t is
// 6 and p stops at 2: "CD" moves to offset 2 and two blanks follow, giving "ABCD  ".
void concat_special(char fill)
{
    E4INFO *info = cur();
    char *res = result_area();
    char *a = expr4[-2];
    char *b = expr4[-1];
    const int32_t l = info->i1;
    const int32_t t = info->len;
    if (a != res)
        memmove(res, a, static_cast<size_t>(l));
    if (b != res + l)
        memmove(res + l, b, static_cast<size_t>(t - l));
    int32_t p = l;
    while (p > 0 && res[p - 1] == fill)
        p--;
    if (p < l) {
        memmove(res + p, res + l, static_cast<size_t>(t - l));
        memset(res + t - (l - p), fill, static_cast<size_t>(l - p));
    }
    expr4 -= 2;
    push(res);
}

void date_part(int16_t (*part)(const char *), bool from_day_number)
{
    char *res = result_area();
    char date[8];
    if (from_day_number)
        e4date_assign(date, get_d(top()));
    else
        memcpy(date, top(), sizeof(date));
    put_d(res, part(date));
    top() = res;
}

void format_date(const char *date)
{
    E4INFO *info = cur();
    char *res = result_area();
    char out[32];
    const char *picture = expr4constants + info->i1;
    // A picture of 32 or more characters gives a blank result, since out could not hold the
    // formatted text and its terminator.
    if (strnlen(picture, sizeof(out)) >= sizeof(out)) {
        memset(res, ' ', static_cast<size_t>(info->len));
    } else {
        date4format(date, out, picture);
        memcpy(res, out, static_cast<size_t>(info->len));
    }
    top() = res;
}

// An entry that fails must still leave one result, or the entries after it would take the wrong
// operands from the stack.
void zero_result(E4INFO *info)
{
    char *res = expr4buf + info->result_pos;
    memset(res, 0, static_cast<size_t>(info->len));
    push(res);
}

}  // namespace

extern "C" {

void e4date_assign(char *date, double day_number)
{
    // Written as a negated range so that NaN, for which both comparisons fail, gives blanks too.
    // Fractions are cut off: 1.9 becomes day 1, and E4DAY_MAX + 0.5 still counts as E4DAY_MAX.
    if (!(day_number >= 1.0 && day_number < static_cast<double>(E4DAY_MAX) + 1.0)) {
        memset(date, ' ', 8);
        return;
    }
    date4assign(date, static_cast<int32_t>(day_number));
}

// ------------------------------------------------------- fields, constants

void e4field_add(void) { push(field_bytes(cur())); }

void e4field_copy(void)
{
    char *res = result_area();
    memcpy(res, field_bytes(cur()), static_cast<size_t>(cur()->len));
    push(res);
}

void e4field_log(void)
{
    char *res = result_area();
    const char c = field_bytes(cur())[0];
    put_l(res, c == 'T' || c == 'Y' || c == 't' || c == 'y');
    push(res);
}

void e4field_date_d(void)
{
    char *res = result_area();
    put_d(res, static_cast<double>(date4long(field_bytes(cur()))));
    push(res);
}

void e4field_num_d(void)
{
    char *res = result_area();
    const E4INFO *info = cur();
    put_d(res, c4atod(field_bytes(info), static_cast<int16_t>(info->field_ptr->len)));
    push(res);
}

void e4copy_constant(void)
{
    char *res = result_area();
    memcpy(res, expr4constants + cur()->i1, static_cast<size_t>(cur()->len));
    push(res);
}

void expr4true_function(void)
{
    char *res = result_area();
    put_l(res, 1);
    push(res);
}

void e4false(void)
{
    char *res = result_area();
    put_l(res, 0);
    push(res);
}

// --------------------------------------------------------------- logical

void e4not(void)
{
    // The operand is overwritten where it lies and keeps its slot, so nothing is popped or pushed.
    // The routines here that yield logicals put them in the work buffer, which keeps this write
    // off the record.
    char *p = top();
    put_l(p, get_l(p) == 0);
}

void e4and(void)
{
    // The operands were computed by earlier entries, so a false one saves no work. The n slots
    // collapse into the first: for 1, 0, 1 v starts at 1, stays 1 with the last operand and
    // becomes 0 with the middle one.
    const int n = cur()->num_parms;
    char **ops = expr4 - n;
    int v = get_l(ops[0]) != 0;
    for (int k = n - 1; k >= 1; k--)
        v = (get_l(ops[k]) != 0) && v;
    expr4 = ops;
    put_l(ops[0], v);
    push(ops[0]);
}

void e4or(void)
{
    const int n = cur()->num_parms;
    char **ops = expr4 - n;
    int v = get_l(ops[0]) != 0;
    for (int k = n - 1; k >= 1; k--)
        v = (get_l(ops[k]) != 0) || v;
    expr4 = ops;
    put_l(ops[0], v);
    push(ops[0]);
}

// ----------------------------------------------------------- concatenation

void e4parm_remove(void)
{
    // The two operands already lie end to end at the result area.
    char *res = result_area();
    // Dropping the upper slot is enough, as the lower one already points at the joined bytes.
    if (expr4[-2] == res && expr4[-1] == res + cur()->i1) {
        expr4--;
        return;
    }
    char *a = expr4[-2];
    char *b = expr4[-1];
    const int32_t l = cur()->i1;
    if (a != res)
        memmove(res, a, static_cast<size_t>(l));
    if (b != res + l)
        memmove(res + l, b, static_cast<size_t>(cur()->len - l));
    expr4 -= 2;
    push(res);
}

void e4concat_trim(void) { concat_special('\0'); }
void e4concat_two(void) { concat_special(' '); }

// ------------------------------------------------------------- arithmetic

void e4add(void) { binary_double(first_d() + second_d()); }
void e4sub(void) { binary_double(first_d() - second_d()); }
void e4multiply(void) { binary_double(first_d() * second_d()); }
void e4divide(void) { binary_double(first_d() / second_d()); }
void e4power(void) { binary_double(pow(first_d(), second_d())); }

void e4add_date(void)
{
    const double a = first_d();
    const double b = second_d();
    // The date is the second operand for function 20 and the first otherwise. A date of 0.0 stands
    // for blank, and blank plus 5 stays 0.0 instead of turning into day 5.
    const double date = cur()->function_i == 20 ? b : a;
    binary_double(date == 0.0 ? 0.0 : a + b);
}

void e4sub_date(void)
{
    const double a = first_d();
    const double b = second_d();
    // For function 24 a zero in either operand gives 0.0; otherwise just the first is tested, so
    // day 10 minus 0 stays 10.
    const bool blank = cur()->function_i == 24 ? (a == 0.0 || b == 0.0) : a == 0.0;
    binary_double(blank ? 0.0 : a - b);
}

// ------------------------------------------------------------ comparisons

void e4equal(void) { binary_logical(compare_chars() == 0); }
void e4equal_doub(void) { binary_logical(first_d() == second_d()); }
void e4not_equal(void) { binary_logical(compare_chars() != 0); }
void e4not_equal_doub(void) { binary_logical(first_d() != second_d()); }

void e4greater(void)
{
    const int16_t c = compare_chars();
    binary_logical(c > 0 ? 1 : (c < 0 ? 0 : tie_flag()));
}

void e4less(void)
{
    const int16_t c = compare_chars();
    binary_logical(c < 0 ? 1 : (c > 0 ? 0 : tie_flag()));
}

// The negation of < and > with a tie flag of 0.
void e4greater_eq(void) { binary_logical(compare_chars() >= 0); }
void e4less_eq(void) { binary_logical(compare_chars() <= 0); }

void e4greater_eq_doub(void) { binary_logical(first_d() >= second_d()); }
void e4less_eq_doub(void) { binary_logical(first_d() <= second_d()); }
void e4greater_doub(void) { binary_logical(first_d() > second_d()); }
void e4less_doub(void) { binary_logical(first_d() < second_d()); }

void e4contain(void)
{
    // The entry before this one ends the second operand, and its num_entries counts the entries
    // that compute it, so stepping back by that many reaches the end of the first. If the second
    // spans entries 2 to 4, b_end is 4 and a_end is 1.
    const E4INFO *b_end = cur() - 1;
    const E4INFO *a_end = b_end - b_end->num_entries;
    const int32_t la = a_end->len;
    const int32_t lb = b_end->len;
    const char *a = expr4[-2];
    const char *b = expr4[-1];
    int found = la == 0;
    // With la 2 and lb 5 the offsets tried are 0 to 3. When the first operand is the longer one
    // the loop does not run and the answer is false; an empty first operand counts as found.
    for (int32_t off = 0; !found && off <= lb - la; off++)
        found = a[0] == b[off] && u4memcmp(a, b + off, static_cast<uint16_t>(la)) == 0;
    binary_logical(found);
}

// ------------------------------------------------------ character functions

void e4del(void)
{
    char *res = result_area();
    res[0] = record_of(cur())[0];
    push(res);
}

void e4str(void)
{
    char *res = result_area();
    const double v = get_d(top());
    c4dtoa45(v, res, cur()->len, cur()->i1);
    top() = res;
}

void e4substr(void)
{
    char *res = result_area();
    // i1 is a zero-based offset: 2 with a len of 3 takes "CDE" from "ABCDEF". The operand must
    // have at least i1 + len bytes, which is not tested here.
    memmove(res, top() + cur()->i1, static_cast<size_t>(cur()->len));
    top() = res;
}

void e4time(void)
{
    char *res = result_area();
    date4time_now(res);
    push(res);
}

void e4upper(void)
{
    const int32_t len = cur()->len;
    unsigned char *p = reinterpret_cast<unsigned char *>(operand_in_place(len));
    // The table is applied over the fixed length because c4upper works on terminated strings, and
    // a zero byte inside the operand would end it early.
    for (int32_t k = 0; k < len; k++)
        p[k] = k_upper.map[p[k]];
}

void e4trim(void)
{
    const int32_t len = cur()->len;
    char *p = operand_in_place(len);
    // The length of a result is fixed in its entry, so trimming turns trailing blanks into zero
    // bytes: "AB  " becomes "AB" and two zeros. e4concat_trim can then move such zeros behind the
    // next operand.
    for (int32_t k = len; k > 0 && (p[k - 1] == ' ' || p[k - 1] == '\0'); k--)
        p[k - 1] = '\0';
}

void e4ltrim(void)
{
    const int32_t len = cur()->len;
    char *res = result_area();
    const char *p = top();
    int32_t n = 0;
    while (n < len && (p[n] == ' ' || p[n] == '\0'))
        n++;
    // For "  AB" n is 2: "AB" moves to the front and the last two bytes become zeros. The move
    // must come first, since the operand may lie in the bytes being zeroed. An all-blank operand
    // ends as len zeros.
    memmove(res, p + n, static_cast<size_t>(len - n));
    memset(res + len - n, 0, static_cast<size_t>(n));
    top() = res;
}

void e4iif(void)
{
    char *res = result_area();
    // Both values have been computed by now and this picks one, so each must have at least len
    // bytes.
    const char *src = get_l(expr4[-3]) != 0 ? expr4[-2] : expr4[-1];
    memmove(res, src, static_cast<size_t>(cur()->len));
    expr4 -= 3;
    push(res);
}

// ----------------------------------------------------------------- dates

void e4copy_parm(void)
{
    char *res = result_area();
    memmove(res, top(), static_cast<size_t>(cur()->len));
    top() = res;
}

void e4dtos_doub(void)
{
    char *res = result_area();
    e4date_assign(res, get_d(top()));
    top() = res;
}

void e4dtoc(void)
{
    char date[8];
    memcpy(date, top(), sizeof(date));
    format_date(date);
}

void e4dtoc_doub(void)
{
    char date[8];
    e4date_assign(date, get_d(top()));
    format_date(date);
}

void e4stod(void)
{
    // A shorter operand is padded with blanks, so nothing past it is read.
    char *res = result_area();
    char date[8];
    memset(date, ' ', sizeof(date));
    int32_t n = prev_len();
    if (n > 8)
        n = 8;
    if (n > 0)
        memcpy(date, top(), static_cast<size_t>(n));
    put_d(res, static_cast<double>(date4long(date)));
    top() = res;
}

void e4ctod(void)
{
    char *res = result_area();
    const char *picture = expr4constants + cur()->i1;
    char text[32];
    const size_t plen = strnlen(picture, sizeof(text) - 1);
    // The operand has no terminator, so it is copied into a local string padded to the picture's
    // length: an 8-character picture and a 6-byte operand leave two blanks at the end. A longer
    // operand is cut.
    memset(text, ' ', plen);
    text[plen] = '\0';
    int32_t n = prev_len();
    if (n > static_cast<int32_t>(plen))
        n = static_cast<int32_t>(plen);
    if (n > 0)
        memcpy(text, top(), static_cast<size_t>(n));
    char date[8];
    date4init(date, text, picture);
    put_d(res, static_cast<double>(date4long(date)));
    top() = res;
}

void e4date(void)
{
    char *res = result_area();
    char date[8];
    date4today(date);
    put_d(res, static_cast<double>(date4long(date)));
    push(res);
}

void e4day(void) { date_part(date4day, false); }
void e4day_doub(void) { date_part(date4day, true); }
void e4month(void) { date_part(date4month, false); }
void e4month_doub(void) { date_part(date4month, true); }
void e4year(void) { date_part(date4year, false); }
void e4year_doub(void) { date_part(date4year, true); }

// ---------------------------------------------------------------- records

void e4deleted(void)
{
    char *res = result_area();
    put_l(res, record_of(cur())[0] == D4RECORD_DELETED);
    push(res);
}

void e4reccount(void)
{
    char *res = result_area();
    // p1 is the DATA4 itself here, whereas in field and deletion entries it is the address of a
    // record pointer.
    put_d(res, static_cast<double>(d4reccount(static_cast<DATA4 *>(cur()->p1))));
    push(res);
}

void e4recno(void)
{
    char *res = result_area();
    put_d(res, static_cast<double>(d4recno(static_cast<DATA4 *>(cur()->p1))));
    push(res);
}

void e4val(void)
{
    char *res = result_area();
    const double v = c4atod(top(), static_cast<int16_t>(prev_len()));
    put_d(res, v);
    top() = res;
}

void e4pageno(void)
{
    char *res = result_area();
    put_d(res, static_cast<double>(expr4ptr->vesk->pageno));
    push(res);
}

// ------------------------------------------------ calculations and totals

void e4calc_function(void)
{
    E4INFO *info = cur();
    auto *calc = static_cast<EXPR4CALC *>(info->p1);
    VESK4 *vesk = expr4ptr->vesk;
    char *res = result_area();

    // The calculation must still be defined, unchanged since this
    // expression was compiled, not already running, and fit its space.
    if (!expr4calc_is_live(vesk, calc) || calc->expr == nullptr) {
        e4describe(vesk, err4result, "Named calculation no longer defined", nullptr, nullptr);
        zero_result(info);
        return;
    }
    EXPR4 *ce = calc->expr;
    // The calling expression was compiled with fixed offsets around this result, so a calculation
    // that now needs more space, or has another length or type, is refused. in_buffer makes sure
    // that the nested pass has no need to grow the buffer.
    if (ce->len_eval > info->calc_space || ce->len != info->calc_len || ce->type != info->calc_type ||
        ce->info_n <= 0 || !in_buffer(res, ce->len_eval)) {
        e4describe(vesk, err4result, "Named calculation changed", calc->name, nullptr);
        zero_result(info);
        return;
    }
    // busy stops a calculation that reaches itself, directly or through others. The depth limit
    // bounds long chains, since each level of e4run keeps its own operand stack in a local array.
    if (calc->busy || expr4calc_depth >= E4CALC_DEPTH) {
        e4(vesk, err4overflow, nullptr);
        zero_result(info);
        return;
    }
    if (ce->vesk == nullptr || ce->vesk->error_code < 0) {
        zero_result(info);
        return;
    }
    expr4calc_result_pos(calc, info->result_pos);
    // A refused move is silent, so the position is compared; running anyway would write the
    // results at the wrong place in the buffer.
    if (calc->cur_result_pos != info->result_pos) {
        e4(vesk, err4overflow, nullptr);
        zero_result(info);
        return;
    }

    // e4run points these globals at the nested expression and its local operand stack, so the
    // caller's values must be back before the result is pushed.
    char **saved_stack = expr4;
    char *saved_constants = expr4constants;
    EXPR4 *saved_expr = expr4ptr;
    calc->busy = 1;
    expr4calc_depth++;
    char *r = nullptr;
    const int16_t rc = e4run(ce, 0, ce->info_n - 1, &r, 1);
    expr4calc_depth--;
    calc->busy = 0;
    expr4 = saved_stack;
    expr4constants = saved_constants;
    expr4ptr = saved_expr;
    expr4info_ptr = info;

    // The result goes into this entry's place, wherever the calculation
    // left it (a lone field is a pointer into the record).
    if (rc < 0 || r == nullptr)
        memset(res, 0, static_cast<size_t>(info->len));
    else if (r != res)
        memmove(res, r, static_cast<size_t>(info->len));
    push(res);
}

void e4calc_total(void)
{
    E4INFO *info = cur();
    VESK4 *vesk = expr4ptr->vesk;
    auto *total = static_cast<TOTAL4 *>(info->p1);
    bool live = false;
    // p1 is matched by address against the listed totals before it is read, since the total may
    // have been freed together with its calculation.
    for (void *link = l4first(&vesk->total_list); link != nullptr; link = l4next(&vesk->total_list, link))
        if (link == total) {
            live = true;
            break;
        }
    char *res = result_area();
    if (!live) {
        e4describe(vesk, err4result, "Report total no longer defined", nullptr, nullptr);
        put_d(res, 0.0);
    } else {
        put_d(res, total4value(total));
    }
    push(res);
}

// --------------------------------------------------------------- the pass

int16_t e4run(EXPR4 *e, int32_t first, int32_t last, char **result, int nested)
{
    // The entries from first to last must be complete in themselves: the stack starts empty, so an
    // operand computed before first would be missing.
    if (first < 0 || last < first || last >= e->info_n)
        return -1;
    // The final entry's result lies at the lowest place the expression
    // uses: 0, or the shift of a named calculation's expression.
    const int32_t shift = e->info[e->info_n - 1].result_pos;
    const int32_t need = shift + e->len_eval;
    if (shift < 0 || static_cast<uint32_t>(need) > expr4buf_len || expr4buf == nullptr) {
        // Only a top-level pass may move the buffer: a nested one has
        // pointers of its caller into it.
        if (shift < 0 || nested || expr4buf_grow(e->vesk, static_cast<uint32_t>(need)) < 0)
            return -1;
    }
    // Each pass has its own operand stack, which ends with the call. The pointers in it aim at the
    // work buffer or the record, so the one returned outlives it.
    char *stack[E4SLOTS];
    expr4 = stack;
    expr4constants = e->constants;
    expr4ptr = e;
    E4INFO *info = e->info + first;
    E4INFO *end = e->info + last + 1;
    for (; info < end; info++) {
        expr4info_ptr = info;
        info->function();
    }
    *result = stack[0];
    // A routine that reports an error does not stop the pass, and 0 is still returned, so
    // error_code has to be looked at separately.
    return 0;
}

}  // extern "C"
