// Block cache throughput: random and sequential reads and random writes of
// records through the cache against the same transfers without it (every
// uncached write is committed to the disk, as the file layer does), and
// appending records to a table with the cache started and write buffering
// on (flushed at the end of each batch) against appending without the cache.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <random>
#include <string>

#include "d4all.h"

namespace {

constexpr int32_t file_len = 512 * 1024;  // fits the default cache (928 KB)
constexpr uint16_t record = 64;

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

// A file of `file_len` bytes, opened with the cache started or not.
struct CachedFile {
    Scratch scratch;
    VESK4 vesk;
    FILE4 file{};
    bool ok = false;

    CachedFile(bool cached, bool buffered)
    {
        d4init(&vesk);
        vesk.safety = 0;
        vesk.optimize_write = buffered ? 1 : 0;
        if (file4create(&file, &vesk, (scratch / "blocks.dat").c_str(), 1) != 0)
            return;
        std::string chunk(16384, 'x');
        for (int32_t pos = 0; pos < file_len; pos += 16384)
            if (file4write(&file, pos, chunk.data(), 16384) != 0)
                return;
        if (cached) {
            if (d4opt_start(&vesk) != 0 || file4optimize(&file, 1, 1) != 0)
                return;
        }
        ok = true;
    }
    ~CachedFile()
    {
        file4close(&file);
        d4init_undo(&vesk);
    }
};

void random_reads(benchmark::State &state, bool cached)
{
    CachedFile f(cached, false);
    if (!f.ok) {
        state.SkipWithError("file not ready");
        return;
    }
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> rec(0, file_len / record - 1);
    char buf[record];
    for (auto _ : state) {
        if (file4read(&f.file, rec(rng) * record, buf, record) != record) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(buf);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * record);
}
void BM_RandomReadCached(benchmark::State &state) { random_reads(state, true); }
void BM_RandomReadUncached(benchmark::State &state) { random_reads(state, false); }
BENCHMARK(BM_RandomReadCached);
BENCHMARK(BM_RandomReadUncached);

// A sequential walk over the file record by record; with the cache, data
// files are read ahead a buffer at a time.
void sequential_reads(benchmark::State &state, bool cached)
{
    CachedFile f(cached, false);
    if (!f.ok) {
        state.SkipWithError("file not ready");
        return;
    }
    if (cached) {
        f.vesk.mode = 0x02;  // data-file skipping
        d4update_prio(&f.vesk);
    }
    char buf[record];
    int32_t pos = 0;
    for (auto _ : state) {
        if (file4read(&f.file, pos, buf, record) != record) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(buf);
        pos = pos + record < file_len ? pos + record : 0;
        // Walk a fresh file each lap: the blocks leave the cache.
        if (cached && pos == 0) {
            state.PauseTiming();
            file4low_flush(&f.file, 1);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * record);
}
void BM_SequentialReadCached(benchmark::State &state) { sequential_reads(state, true); }
void BM_SequentialReadUncached(benchmark::State &state) { sequential_reads(state, false); }
BENCHMARK(BM_SequentialReadCached);
BENCHMARK(BM_SequentialReadUncached);

// Random record writes in batches of range(0), each batch flushed: with
// write buffering the batch reaches the disk in merged runs at the flush;
// without the cache each write is committed on its own.
void random_writes(benchmark::State &state, bool cached)
{
    CachedFile f(cached, cached);
    if (!f.ok) {
        state.SkipWithError("file not ready");
        return;
    }
    const auto batch = state.range(0);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> rec(0, file_len / record - 1);
    char buf[record];
    memset(buf, 'w', sizeof buf);
    for (auto _ : state) {
        for (int64_t i = 0; i < batch; ++i)
            if (file4write(&f.file, rec(rng) * record, buf, record) != 0) {
                state.SkipWithError("write failed");
                return;
            }
        if (file4flush(&f.file) != 0) {
            state.SkipWithError("flush failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
void BM_RandomWriteBuffered(benchmark::State &state) { random_writes(state, true); }
void BM_RandomWriteUncached(benchmark::State &state) { random_writes(state, false); }
BENCHMARK(BM_RandomWriteBuffered)->Arg(1000)->UseRealTime();
BENCHMARK(BM_RandomWriteUncached)->Arg(20)->UseRealTime();

// Appending to a table: batches of range(0) records, then d4flush.
const FIELD4INFO fields[] = {
    {"NAME", 'C', 30, 0}, {"AMOUNT", 'N', 12, 2}, {"BORN", 'D', 8, 0}, {"PAID", 'L', 1, 0}, {nullptr, 0, 0, 0},
};

void appends(benchmark::State &state, bool cached)
{
    Scratch scratch;
    VESK4 vesk;
    d4init(&vesk);
    vesk.safety = 0;
    DATA4 *d4 = d4create(&vesk, (scratch / "bench").c_str(), fields, nullptr);
    if (d4 == nullptr || (cached && (d4opt_start(&vesk) != 0 || d4optimize_write(d4, 1) != 0))) {
        state.SkipWithError("table not ready");
        d4init_undo(&vesk);
        return;
    }
    FIELD4 *name = d4field(d4, "NAME"), *amount = d4field(d4, "AMOUNT");
    FIELD4 *born = d4field(d4, "BORN"), *paid = d4field(d4, "PAID");
    const auto batch = state.range(0);
    int32_t n = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < batch; ++i, ++n) {
            d4append_start(d4, 0);
            f4assign(name, "Bench Record");
            f4assign_double(amount, n * 1.25);
            f4assign(born, "19991231");
            f4assign_char(paid, (n & 1) ? 'T' : 'F');
            if (d4append(d4) != 0) {
                state.SkipWithError("append failed");
                d4init_undo(&vesk);
                return;
            }
        }
        if (d4flush(d4) != 0) {
            state.SkipWithError("flush failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
    d4init_undo(&vesk);
}
void BM_AppendCachedBuffered(benchmark::State &state) { appends(state, true); }
void BM_AppendUncached(benchmark::State &state) { appends(state, false); }
BENCHMARK(BM_AppendCachedBuffered)->Arg(10000)->UseRealTime();
BENCHMARK(BM_AppendUncached)->Arg(20)->UseRealTime();

}  // namespace
