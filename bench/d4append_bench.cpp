// Table throughput: appending records (each append commits the record and
// the header to the disk, as every write that bypasses the block cache
// does), rewriting records in place, and positioning by record number over
// a table.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "d4all.h"

namespace {

const FIELD4INFO fields[] = {
    {"NAME", 'C', 30, 0}, {"AMOUNT", 'N', 12, 2}, {"BORN", 'D', 8, 0}, {"PAID", 'L', 1, 0}, {nullptr, 0, 0, 0},
};

// A scratch directory for the benchmark's table, removed at the end.
struct Scratch {
    std::string dir;
    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "q5bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            dir = pattern;
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string operator/(const char *name) const { return dir + "/" + name; }
};

struct Table {
    Scratch scratch;
    VESK4 vesk;
    DATA4 *d4 = nullptr;
    FIELD4 *name = nullptr, *amount = nullptr, *born = nullptr, *paid = nullptr;

    explicit Table(int32_t records)
    {
        d4init(&vesk);
        vesk.safety = 0;
        d4 = d4create(&vesk, (scratch / "bench").c_str(), fields, nullptr);
        if (d4 == nullptr)
            return;
        name = d4field(d4, "NAME");
        amount = d4field(d4, "AMOUNT");
        born = d4field(d4, "BORN");
        paid = d4field(d4, "PAID");
        for (int32_t i = 0; i < records; i++)
            fill_and_append(i);
    }
    ~Table() { d4init_undo(&vesk); }

    void fill(int32_t i)
    {
        f4assign(name, "Bench Record");
        f4assign_double(amount, i * 1.25);
        f4assign(born, "19991231");
        f4assign_char(paid, (i & 1) ? 'T' : 'F');
    }
    int16_t fill_and_append(int32_t i)
    {
        d4append_start(d4, 0);
        fill(i);
        return d4append(d4);
    }
};

void BM_Append(benchmark::State &state)
{
    Table t(0);
    if (t.d4 == nullptr) {
        state.SkipWithError("table not created");
        return;
    }
    int32_t i = 0;
    for (auto _ : state) {
        if (t.fill_and_append(i++) != 0) {
            state.SkipWithError("append failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Append);

// Rewriting the current record in place: one positioned write and commit.
void BM_WriteInPlace(benchmark::State &state)
{
    Table t(100);
    if (t.d4 == nullptr || d4go(t.d4, 50) != 0) {
        state.SkipWithError("table not ready");
        return;
    }
    int32_t i = 0;
    for (auto _ : state) {
        t.fill(i++);
        if (d4write(t.d4, 50) != 0) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteInPlace);

// Positioning by number over a table, reading one field of each record.
void BM_Go(benchmark::State &state)
{
    const auto records = static_cast<int32_t>(state.range(0));
    Table t(0);
    if (t.d4 == nullptr) {
        state.SkipWithError("table not created");
        return;
    }
    // Fill the table through d4append_data, committing the count once.
    for (int32_t i = 0; i < records; i++) {
        t.fill(i);
        d4append_data(t.d4);
    }
    d4flush(t.d4);
    int32_t rec = 1;
    for (auto _ : state) {
        if (d4go(t.d4, rec) != 0) {
            state.SkipWithError("go failed");
            break;
        }
        benchmark::DoNotOptimize(f4double(t.amount));
        rec = rec < records ? rec + 1 : 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Go)->Arg(1000);

}  // namespace
