// Rebuilding a production index: three tags (a character, a numeric and a
// date key) over a table of 100,000 records, each rebuild reading the table
// once per tag, sorting and writing every tree. Reports records per second
// (records of the table, all three tags built for each).
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "d4all.h"
#include "i4index.h"

namespace {

const FIELD4INFO fields[] = {
    {"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8, 0}, {"PAID", 'L', 1, 0}, {nullptr, 0, 0, 0},
};
const TAG4INFO tags[] = {{"NAME", "NAME", nullptr, 0, 0},
                         {"AMOUNT", "AMOUNT", nullptr, 0, 0},
                         {"BORN", "BORN", nullptr, 0, 1},
                         {nullptr, nullptr, nullptr, 0, 0}};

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

// The table's records are written straight into the file (appending through
// the engine commits every record); the engine then opens it as any table.
bool write_table(const std::string &name, int32_t records)
{
    VESK4 vesk;
    d4init(&vesk);
    vesk.safety = 0;
    DATA4 *d4 = d4create(&vesk, name.c_str(), fields, nullptr);
    if (d4 == nullptr)
        return false;
    d4close(d4);
    d4init_undo(&vesk);
    FILE *f = fopen(name.c_str(), "r+b");
    if (f == nullptr)
        return false;
    const long header_len = 32 * 5 + 1;
    fseek(f, header_len, SEEK_SET);
    uint32_t seed = 12345;
    char rec[41];
    for (int32_t i = 0; i < records; i++) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t r = seed >> 8;
        snprintf(rec, sizeof rec, " %-20.20s%10.2f%04u%02u%02u%c", ("K" + std::to_string(r % 50000)).c_str(),
                 static_cast<double>(static_cast<int32_t>(r % 2000000) - 1000000) / 100.0, 1900 + r % 200,
                 1 + r % 12, 1 + r % 28, (r & 1) ? 'T' : 'F');
        fwrite(rec, 1, 40, f);
    }
    fputc(0x1A, f);
    const unsigned char count[4] = {static_cast<unsigned char>(records), static_cast<unsigned char>(records >> 8),
                                    static_cast<unsigned char>(records >> 16),
                                    static_cast<unsigned char>(records >> 24)};
    fseek(f, 4, SEEK_SET);
    fwrite(count, 1, 4, f);
    return fclose(f) == 0;
}

void BM_Reindex3Tags(benchmark::State &state)
{
    const int32_t records = static_cast<int32_t>(state.range(0));
    Scratch scratch;
    const std::string name = scratch / "BENCH.DBF";
    if (!write_table(name, records)) {
        state.SkipWithError("table not written");
        return;
    }
    VESK4 vesk;
    d4init(&vesk);
    vesk.safety = 0;
    DATA4 *d4 = d4open(&vesk, name.c_str());
    if (d4 == nullptr || i4create(d4, nullptr, tags) == nullptr) {
        state.SkipWithError("index not created");
        d4init_undo(&vesk);
        return;
    }
    for (auto _ : state) {
        if (d4reindex(d4) != 0) {
            state.SkipWithError("d4reindex failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * records);
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsIterationInvariantRate);
    d4close(d4);
    d4init_undo(&vesk);
}
BENCHMARK(BM_Reindex3Tags)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
