// Evaluation cost of typical expressions per record: an index key with
// UPPER and DTOS, a numeric expression and a logical filter; and the cost of
// compiling one. Each expression is parsed once and evaluated many times;
// evaluation allocates nothing.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "d4all.h"

namespace {

// Times expression parsing and evaluation against a record buffer that is refilled from memory.
// The shared Table prepares 1000 record images once; each evaluating case parses its expression
// before the loop, then alternates load() with one evaluation and frees the expression at the end.
// The table file is not touched inside the loops. The loops share one record buffer, so a case
// sees whatever image was loaded last.
const FIELD4INFO k_fields[] = {
    {"LAST", 'C', 20, 0}, {"FIRST", 'C', 15, 0}, {"AGE", 'N', 3, 0}, {"AMOUNT", 'N', 10, 2},
    {"BORN", 'D', 8, 0},  {"ACTIVE", 'L', 1, 0}, {nullptr, 0, 0, 0},
};

constexpr int k_records = 1000;

// One table in a directory removed at exit, and k_records record images
// that the benchmarks copy into the record buffer in turn.
struct Table {
    VESK4 vesk{};
    DATA4 *d4 = nullptr;
    std::filesystem::path dir;
    std::vector<std::string> images;

    // Aborts on any failure, so the benchmarks can use d4 without checking it.
    Table()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "q5bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            abort();
        dir = pattern;
        d4init(&vesk);
        d4 = d4create(&vesk, (dir / "people").string().c_str(), k_fields, nullptr);
        // One record is enough: the loop below assigns the fields in its buffer and copies each
        // finished image away, without appending again.
        if (d4 == nullptr || d4append_blank(d4) != 0)
            abort();
        // Mixed case, an apostrophe, spaces and a byte outside ASCII give UPPER varied input.
        static const char *names[] = {"Miller", "smith", "O'Neil", "Ng", "van der Berg", "\xc9mile"};
        for (int i = 0; i < k_records; i++) {
            f4assign(d4field(d4, "LAST"), names[i % 6]);
            // Dividing by 6 first makes FIRST change once per full round of LAST, giving all 36
            // pairs: i = 8 pairs "O'Neil" with "smith".
            f4assign(d4field(d4, "FIRST"), names[(i / 6) % 6]);
            f4assign_long(d4field(d4, "AGE"), 18 + i % 70);
            f4assign_double(d4field(d4, "AMOUNT"), i * 3.25 - 500);
            char born[9];
            date4assign(born, 2440000 + i * 17);
            f4assign_n(d4field(d4, "BORN"), born, 8);
            f4assign(d4field(d4, "ACTIVE"), i % 3 ? "T" : "F");
            // Byte 0 is the deletion flag. Every tenth image is marked deleted, so that DELETED()
            // in the filter case meets both states.
            d4->record[0] = i % 10 == 0 ? '*' : ' ';
            // Copied by length, since the image is the whole record, flag included, and not a
            // terminated string.
            images.emplace_back(d4->record, d4->record_width);
        }
    }
    ~Table()
    {
        d4init_undo(&vesk);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Overwrites the buffer in place, so a parsed expression sees the new values without being
    // parsed again. i must be below k_records. The copy is part of each timed iteration.
    void load(int i) { memcpy(d4->record, images[static_cast<size_t>(i)].data(), d4->record_width); }
};

// Created on first use and kept to the end of the program; callers fetch it before their loops, so
// building it is not timed.
Table &table()
{
    static Table t;
    return t;
}

// Shared body for cases that fetch the result through expr4vary, whatever its type.
void run_vary(benchmark::State &state, const char *text)
{
    Table &t = table();
    EXPR4 *e = expr4parse(t.d4, text);
    if (e == nullptr) {
        state.SkipWithError("parse failed");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        t.load(i);
        char *r = nullptr;
        benchmark::DoNotOptimize(expr4vary(e, &r));
        benchmark::DoNotOptimize(r);
        // Wraps by comparison, so after image 999 comes image 0 without a division in the timed
        // loop.
        i = i + 1 == k_records ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
    expr4free(e);
}

void BM_KeyExpressionVary(benchmark::State &state) { run_vary(state, "UPPER(LAST)+DTOS(BORN)"); }
BENCHMARK(BM_KeyExpressionVary);

// Uses the same expression as BM_KeyExpressionVary but fetches it through expr4key, so the two
// figures can be compared directly.
void BM_KeyExpressionKey(benchmark::State &state)
{
    Table &t = table();
    EXPR4 *e = expr4parse(t.d4, "UPPER(LAST)+DTOS(BORN)");
    int i = 0;
    for (auto _ : state) {
        t.load(i);
        char *k = nullptr;
        benchmark::DoNotOptimize(expr4key(e, &k));
        i = i + 1 == k_records ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
    expr4free(e);
}
BENCHMARK(BM_KeyExpressionKey);

void BM_NumericExpression(benchmark::State &state)
{
    Table &t = table();
    EXPR4 *e = expr4parse(t.d4, "AMOUNT * 1.07 + AGE / 2 - 10");
    int i = 0;
    for (auto _ : state) {
        t.load(i);
        benchmark::DoNotOptimize(expr4double(e));
        i = i + 1 == k_records ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
    expr4free(e);
}
BENCHMARK(BM_NumericExpression);

// The expression of BM_NumericExpression again, this time as an index key; the difference between
// the two is the cost of the key form.
void BM_NumericKey(benchmark::State &state)
{
    Table &t = table();
    EXPR4 *e = expr4parse(t.d4, "AMOUNT * 1.07 + AGE / 2 - 10");
    int i = 0;
    for (auto _ : state) {
        t.load(i);
        char *k = nullptr;
        benchmark::DoNotOptimize(expr4key(e, &k));
        i = i + 1 == k_records ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
    expr4free(e);
}
BENCHMARK(BM_NumericKey);

void BM_LogicalFilter(benchmark::State &state)
{
    Table &t = table();
    EXPR4 *e = expr4parse(t.d4, "AGE > 30 .AND. ACTIVE .AND. .NOT. DELETED() .AND. BORN < STOD('19800101')");
    int i = 0;
    int64_t kept = 0;
    for (auto _ : state) {
        t.load(i);
        // Counts only positive results, so a negative return would not pass as a kept record. The
        // sum also gives each result a use.
        kept += expr4true(e) > 0;
        i = i + 1 == k_records ? 0 : i + 1;
    }
    benchmark::DoNotOptimize(kept);
    state.SetItemsProcessed(state.iterations());
    expr4free(e);
}
BENCHMARK(BM_LogicalFilter);

// The first half is true for "Miller", "smith" and the last of the six names, so both outcomes of
// the contains test occur.
void BM_ContainsFilter(benchmark::State &state) { run_vary(state, "'MI' $ UPPER(LAST) .OR. TRIM(FIRST) = 'Ng'"); }
BENCHMARK(BM_ContainsFilter);

// Parsing allocates a new expression each time, so it is freed inside the loop and the figure
// covers both calls.
void BM_Parse(benchmark::State &state)
{
    Table &t = table();
    for (auto _ : state) {
        EXPR4 *e = expr4parse(t.d4, "UPPER(LAST)+DTOS(BORN)");
        benchmark::DoNotOptimize(e);
        expr4free(e);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Parse);

}  // namespace
