// Throughput of reading and assigning each field type, and of memo texts.
//
// The record fields live in a table created in a temporary directory; the
// field calls touch only the record buffer, so the file plays no part in
// their cost. Memo assignments append to the memo file and commit each
// write, as the engine does without the block cache.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "d4all.h"

namespace {

// Times the field calls one by one on a single shared record. table() builds the table and that
// record on first use, and each case takes its field pointer before its loop, so neither the build
// nor the lookup by name is measured. The reading cases are registered ahead of the assigning
// ones; run in that order, they read the values set by the constructor. The assigning cases leave
// their last value behind in the shared buffer.
const FIELD4INFO k_fields[] = {
    {"NAME", 'C', 20, 0},   {"AMOUNT", 'N', 10, 2}, {"COUNT", 'N', 8, 0}, {"BORN", 'D', 8, 0},
    {"ACTIVE", 'L', 1, 0},  {"RATE", 'F', 12, 4},   {"NOTES", 'M', 10, 0}, {nullptr, 0, 0, 0},
};

// One table with one record, in a directory removed at exit.
struct Table {
    VESK4 vesk{};
    DATA4 *d4 = nullptr;
    std::filesystem::path dir;
    FIELD4 *name, *amount, *count, *born, *active, *rate, *notes;

    // Aborts if the directory or the table cannot be made, so no benchmark has to test for it.
    Table()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "q5bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            abort();
        dir = pattern;
        d4init(&vesk);
        const std::string path = (dir / "bench").string();
        d4 = d4create(&vesk, path.c_str(), k_fields, nullptr);
        if (d4 == nullptr)
            abort();
        // Looked up once and kept for all cases; the pointers are used only while d4 stays open.
        name = d4field(d4, "NAME");
        amount = d4field(d4, "AMOUNT");
        count = d4field(d4, "COUNT");
        born = d4field(d4, "BORN");
        active = d4field(d4, "ACTIVE");
        rate = d4field(d4, "RATE");
        notes = d4field(d4, "NOTES");
        // The fields are assigned between d4append_start and d4append: the first opens a new
        // record in the buffer, the last writes it out.
        d4append_start(d4, 0);
        f4assign(name, "Alice Example");
        f4assign_double(amount, 1234.5);
        f4assign_long(count, 42);
        // The date is given as a Julian day number; 2451545 is 1 January 2000.
        f4assign_long(born, 2451545);
        f4assign_char(active, 'T');
        f4assign_double(rate, 3.1415);
        f4memo_assign(notes, std::string(300, 'm').c_str());
        d4append(d4);
    }
    ~Table()
    {
        // The table is closed before the library state it belongs to is undone, and the directory
        // goes last, once no file in it is in use.
        d4close(d4);
        d4init_undo(&vesk);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// One instance for all cases, so a change to its values or field widths affects every benchmark
// here.
Table &table()
{
    static Table t;
    return t;
}

// ------------------------------------------------------------ reading --

void BM_StrC(benchmark::State &state)
{
    // This call may build the whole table, so it has to stay ahead of the loop.
    FIELD4 *f = table().name;
    for (auto _ : state)
        benchmark::DoNotOptimize(f4str(f));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StrC);

void BM_LongN(benchmark::State &state)
{
    FIELD4 *f = table().count;
    for (auto _ : state)
        benchmark::DoNotOptimize(f4long(f));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LongN);

void BM_DoubleN(benchmark::State &state)
{
    // The value is held as text of width 10 with two decimals: three spaces and 1234.50.
    FIELD4 *f = table().amount;
    for (auto _ : state)
        benchmark::DoNotOptimize(f4double(f));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DoubleN);

void BM_DoubleF(benchmark::State &state)
{
    // The same call on the F type, with a wider field and four decimals: six spaces and 3.1415.
    FIELD4 *f = table().rate;
    for (auto _ : state)
        benchmark::DoNotOptimize(f4double(f));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DoubleF);

void BM_LongD(benchmark::State &state)
{
    // Turns the eight stored date digits back into a day number.
    FIELD4 *f = table().born;
    for (auto _ : state)
        benchmark::DoNotOptimize(f4long(f));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LongD);

void BM_TrueL(benchmark::State &state)
{
    FIELD4 *f = table().active;
    for (auto _ : state)
        benchmark::DoNotOptimize(f4true(f));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrueL);

// The memo of the current record, already loaded: the check that it is
// still the current one.
void BM_MemoStrLoaded(benchmark::State &state)
{
    FIELD4 *f = table().notes;
    for (auto _ : state)
        benchmark::DoNotOptimize(f4memo_str(f));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemoStrLoaded);

// Reading the memo from the file each time (its text released between reads).
void BM_MemoStrFromFile(benchmark::State &state)
{
    FIELD4 *f = table().notes;
    for (auto _ : state) {
        // Released before the read rather than after it, so the first iteration also goes to the
        // file and the memo is loaded again when the loop ends.
        f4memo_free(f);
        benchmark::DoNotOptimize(f4memo_str(f));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemoStrFromFile);

// ---------------------------------------------------------- assigning --

void BM_AssignC(benchmark::State &state)
{
    FIELD4 *f = table().name;
    // The texts have 5, 11 and 20 characters, so the 20-wide field is tested with much padding,
    // with some and with none.
    const char *names[] = {"Alice", "Bob Builder", "Carol Christmas Long"};
    size_t i = 0;
    for (auto _ : state) {
        f4assign(f, names[i]);
        i = (i + 1) % 3;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AssignC);

void BM_AssignLongN(benchmark::State &state)
{
    FIELD4 *f = table().count;
    // Starts below zero to include the minus sign; the step of 7 makes each call write different
    // digits from the one before.
    int32_t v = -5000;
    for (auto _ : state) {
        f4assign_long(f, v);
        v += 7;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AssignLongN);

void BM_AssignDoubleN(benchmark::State &state)
{
    FIELD4 *f = table().amount;
    // Starts negative and moves by 0.37, so sign, length and decimals vary: -1234.56, -1234.19,
    // -1233.82.
    double v = -1234.56;
    for (auto _ : state) {
        f4assign_double(f, v);
        v += 0.37;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AssignDoubleN);

void BM_AssignDoubleF(benchmark::State &state)
{
    FIELD4 *f = table().rate;
    // The step uses all four decimals of RATE: 0.0001, 0.0174, 0.0347.
    double v = 0.0001;
    for (auto _ : state) {
        f4assign_double(f, v);
        v += 0.0173;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AssignDoubleF);

void BM_AssignLongD(benchmark::State &state)
{
    FIELD4 *f = table().born;
    int32_t day = 2451545;
    for (auto _ : state) {
        f4assign_long(f, day);
        // Goes back to the starting day after 2500000, which keeps the year at four digits however
        // long the loop runs.
        day = day < 2500000 ? day + 1 : 2451545;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AssignLongD);

void BM_AssignCharL(benchmark::State &state)
{
    FIELD4 *f = table().active;
    int16_t c = 'T';
    for (auto _ : state) {
        f4assign_char(f, c);
        // Alternates the two values so that each call changes the stored byte.
        c = c == 'T' ? 'F' : 'T';
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AssignCharL);

void BM_AssignFieldNtoN(benchmark::State &state)
{
    Table &t = table();
    // Converts from two decimals to four, so 1234.50 is rewritten as 1234.5000. The source is
    // whatever AMOUNT holds at that moment.
    for (auto _ : state)
        f4assign_field(t.rate, t.amount);  // different widths: through a double
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AssignFieldNtoN);

// A new memo text per assignment, appended and committed.
void BM_MemoAssign(benchmark::State &state)
{
    FIELD4 *f = table().notes;
    // The argument is the memo length in bytes, and the text is built once, outside the timing.
    const std::string text(static_cast<size_t>(state.range(0)), 'q');
    for (auto _ : state)
        benchmark::DoNotOptimize(f4memo_assign_n(f, text.data(), static_cast<uint32_t>(text.size())));
    // Reports bytes of text per second, so the two lengths can be compared; whatever else is
    // written along with the text is not counted.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MemoAssign)->Arg(100)->Arg(4000);

}  // namespace
