// Parses arbitrary text as an expression over a table with fields of every
// type and evaluates it in every way the engine offers (bytes, double,
// logical, key, every sub-expression, as a named calculation). A malformed
// expression must be refused with an error, never overrun or recurse away.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "d4all.h"
#include "fuzz_workdir.h"
#include "e4int.h"

namespace {

using fuzz_workdir::quiet;

VESK4 vesk;
DATA4 *table = nullptr;

const FIELD4INFO fields[] = {
    {"NAME", 'C', 10, 0}, {"CITY", 'C', 15, 0},  {"AGE", 'N', 3, 0},    {"AMT", 'N', 12, 4},
    {"RATE", 'F', 6, 2},  {"BORN", 'D', 8, 0},   {"DUE", 'D', 8, 0},    {"FLAG", 'L', 1, 0},
    {"NOTES", 'M', 10, 0}, {"LONG", 'C', 254, 0}, {"X", 'N', 1, 0},     {"CODE", 'C', 2, 0},
    {nullptr, 0, 0, 0},
};

// Record images the evaluation runs over: ordinary values, blanks, and
// bytes no field should hold.
void fill_record(unsigned pattern)
{
    char *rec = table->record;
    const uint16_t width = table->record_width;
    switch (pattern % 4) {
    case 0:
        memset(rec, ' ', width);
        for (int16_t j = 0; j < table->n_fields; j++) {
            FIELD4 *f = &table->fields[j];
            char *p = rec + f->offset;
            switch (f->type) {
            case 'C': memcpy(p, "Smith and co", f->len < 12 ? f->len : 12); break;
            case 'N':
            case 'F': p[f->len - 1] = '7'; if (f->len > 2) p[f->len - 2] = '-'; break;
            case 'D': memcpy(p, "19950704", 8); break;
            case 'L': p[0] = 'T'; break;
            default: break;
            }
        }
        break;
    case 1:
        memset(rec, ' ', width);
        break;
    case 2:
        memset(rec, 0xFF, width);
        rec[0] = '*';
        break;
    default:
        for (uint16_t i = 0; i < width; i++)
            rec[i] = static_cast<char>(i * 37);
        break;
    }
}

void evaluate(EXPR4 *e)
{
    char *r = nullptr;
    expr4vary(e, &r);
    e4set(&vesk, 0);
    expr4double(e);
    e4set(&vesk, 0);
    expr4true(e);
    e4set(&vesk, 0);
    expr4key(e, &r);
    e4set(&vesk, 0);
    for (int16_t pos = 0; pos < e->info_n; pos++) {
        void *sub = nullptr;
        expr4execute(e, pos, &sub);
        e4set(&vesk, 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_workdir::enter("q5exprfuzz");
    e4hook_message(quiet);
    d4init(&vesk);
    vesk.safety = 0;
    table = d4create(&vesk, "people", fields, nullptr);
    if (table == nullptr || d4append_blank(table) != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 40000)
        return 0;
    char *text = static_cast<char *>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = '\0';
    fill_record(size > 0 ? data[0] : 0);
    e4set(&vesk, 0);

    EXPR4 *e = expr4parse(table, text);
    e4set(&vesk, 0);
    if (e != nullptr) {
        evaluate(e);
        // The same expression as a named calculation, used by another one.
        EXPR4CALC *calc = expr4calc_create(&vesk, e, "FZ");
        if (calc != nullptr) {
            EXPR4 *user = expr4parse(table, "FZ()");
            e4set(&vesk, 0);
            if (user != nullptr) {
                evaluate(user);
                EXPR4 *renamed = expr4parse(table, "FZ()");
                e4set(&vesk, 0);
                if (renamed != nullptr) {
                    expr4calc_name_change(&renamed, "FZ", "FZ");
                    e4set(&vesk, 0);
                    expr4free(renamed);
                }
                expr4free(user);
            }
            expr4calc_delete(calc);
        } else {
            expr4free(e);
        }
    }
    EXPR4 *lenient = expr4parse_lenient(table, text);
    e4set(&vesk, 0);
    expr4free(lenient);
    free(text);
    return 0;
}
