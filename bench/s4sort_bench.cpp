// External sort throughput: one million random 20-byte keys with record
// numbers put, sorted and taken back, in memory (the default settings) and
// with spilling to the spool file (smaller chunk settings).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "d4all.h"
#include "s4sort.h"

namespace {

constexpr int32_t n_keys = 1000000;
constexpr int16_t key_len = 20;

// Runs in a scratch directory (the spool file is made in the current one).
struct Scratch {
    std::filesystem::path previous, dir;
    Scratch()
    {
        previous = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "q5bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            dir = pattern;
            std::filesystem::current_path(dir);
        }
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::current_path(previous, ec);
        std::filesystem::remove_all(dir, ec);
    }
};

const std::vector<char> &keys()
{
    static const std::vector<char> all = [] {
        std::vector<char> k(size_t(n_keys) * key_len);
        std::mt19937 rng(42);
        for (auto &c : k)
            c = char('A' + rng() % 26);
        return k;
    }();
    return all;
}

// Sorts every key; returns the entries delivered.
int64_t sort_once(VESK4 &vesk)
{
    SORT4 sort;
    if (sort4init(&sort, &vesk, key_len, 0) != 0)
        return 0;
    const char *k = keys().data();
    for (int32_t i = 0; i < n_keys; ++i)
        if (sort4put(&sort, i + 1, k + size_t(i) * key_len, nullptr) != 0)
            return 0;
    if (sort4get_init(&sort) != 0)
        return 0;
    int64_t n = 0;
    int32_t rec;
    void *key, *info;
    while (sort4get(&sort, &rec, &key, &info) == 0) {
        benchmark::DoNotOptimize(key);
        ++n;
    }
    sort4free(&sort);
    return n;
}

void run(benchmark::State &state, uint16_t pool)
{
    Scratch scratch;
    VESK4 vesk;
    d4init(&vesk);
    vesk.mem_size_sort_pool = pool;
    keys();
    int64_t done = 0;
    for (auto _ : state)
        done += sort_once(vesk);
    if (done != int64_t(state.iterations()) * n_keys)
        state.SkipWithError("the sort did not deliver every key");
    state.SetItemsProcessed(done);
    d4init_undo(&vesk);
}

// The default 61,440-byte chunks: a run holds 512 * 2,559 = 1,310,208
// entries, so the million keys are sorted in memory without a spool file.
void BM_SortInMemory(benchmark::State &state) { run(state, 61440); }
// 16 KB chunks: runs of 349,184 entries, three spools merged.
void BM_SortSpillThreeSpools(benchmark::State &state) { run(state, 16384); }
// 4 KB chunks: runs of 87,040 entries, twelve spools merged.
void BM_SortSpillTwelveSpools(benchmark::State &state) { run(state, 4096); }

}  // namespace

BENCHMARK(BM_SortInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortSpillThreeSpools)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortSpillTwelveSpools)->Unit(benchmark::kMillisecond);
