// Running compiled expressions: results as bytes, doubles and logicals, and
// the small accessors. (Index keys of expressions are the index module's,
// engine/index/k4key.cpp.)
#include <string.h>

#include "e4int.h"

namespace {

inline double get_d(const char *p)
{
    double d;
    memcpy(&d, p, sizeof(d));
    return d;
}

bool usable(const EXPR4 *e)
{
    return e != nullptr && e->vesk != nullptr && e->info != nullptr && e->info_n > 0;
}

}  // namespace

extern "C" {

// Returns the length of the result, which is neither copied nor terminated: *result points into
// the work buffer or, for a plain field, into the record. Use it before the next evaluation or a
// change of record.
int16_t expr4vary(EXPR4 *e, char **result)
{
    if (!usable(e) || e->vesk->error_code < 0)
        return -1;
    char *r = nullptr;
    if (e4run(e, 0, e->info_n - 1, &r, 0) < 0)
        return -1;
    if (result != nullptr)
        *result = r;
    return e->len;
}

int16_t expr4execute(EXPR4 *e, int16_t pos, void **result)
{
    if (!usable(e) || e->vesk->error_code < 0)
        return -1;
    // The entries that compute an operand end at pos, so the run starts num_entries - 1 before it:
    // pos 4 with 3 entries runs 2 to 4.
    if (pos < 0 || pos >= e->info_n || pos - e->info[pos].num_entries + 1 < 0)
        return e4(e->vesk, err4parameter, "expr4execute()");
    char *r = nullptr;
    if (e4run(e, pos - e->info[pos].num_entries + 1, pos, &r, 0) < 0)
        return e->vesk->error_code < 0 ? e->vesk->error_code : -1;
    if (result != nullptr)
        *result = r;
    return e->vesk->error_code;
}

// A failed evaluation gives 0.0, as does a type not listed below, so the return value alone does
// not tell failure from a true zero.
double expr4double(EXPR4 *e)
{
    char *r = nullptr;
    const int16_t len = expr4vary(e, &r);
    if (len < 0)
        return 0.0;
    switch (e->type) {
    case r4str:
    case r4num: return c4atod(r, len);
    case r4date: return static_cast<double>(date4long(r));
    case r4num_doub:
    case r4date_doub: return get_d(r);
    default: return 0.0;
    }
}

int16_t expr4true(EXPR4 *e)
{
    char *r = nullptr;
    if (expr4vary(e, &r) < 0)
        return -1;
    if (e->type != r4log) {
        e4describe(e->vesk, err4result, "expr4true()", "Expecting logical result.", nullptr);
        return err4result;
    }
    // A routine that failed leaves its result undefined: no answer.
    if (e->vesk->error_code < 0)
        return -1;
    int16_t v;
    memcpy(&v, r, sizeof(v));
    return v;
}

int16_t expr4len(EXPR4 *e) { return e != nullptr ? e->len : 0; }

int16_t expr4type(EXPR4 *e) { return e != nullptr ? e->type : 0; }

const char *expr4source(EXPR4 *e)
{
    return e != nullptr && e->source != nullptr ? e->source : "";
}

void expr4free(EXPR4 *e) { u4free(e); }

// Gives the opposite test, not the one for swapped operands: >= pairs with <, and <= with >.
// Applying it twice returns the starting code, and a code outside these four comes back unchanged.
int16_t expr4compare_flip(int16_t function_i)
{
    switch (function_i) {
    case E4GREATER_EQ: return E4LESS;
    case E4LESS: return E4GREATER_EQ;
    case E4LESS_EQ: return E4GREATER;
    case E4GREATER: return E4LESS_EQ;
    default: return function_i;
    }
}

double total4value(TOTAL4 *t)
{
    if (t == nullptr)
        return 0.0;
    switch (t->total_type) {
    case total4lowest: return t->low;
    case total4highest: return t->high;
    case total4count: return static_cast<double>(t->count);
    // With a count of 0 the average is given as 0.0 instead of dividing by zero.
    case total4average: return t->count == 0 ? 0.0 : t->total / static_cast<double>(t->count);
    default: return t->total;
    }
}

}  // extern "C"
