// Seeking and skipping in a tag of 5,000 keys written by another tool
// (BIG03.MDX, three levels): random seeks of character, numeric and date
// keys, and walks through a whole tag.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "d4all.h"
#include "i4int.h"

namespace fs = std::filesystem;

namespace {

// The path is built from this source file's own path as the compiler saw it, two levels up, so the
// benchmarks need the source tree in place when they run.
fs::path fixture_dir()
{
    return fs::path(__FILE__).parent_path().parent_path() / "tests" / "interop" / "fixtures" / "xbase64";
}

// Owns a private copy of the table and its index, so the fixtures themselves are never opened. If
// the table does not open, `i4` stays null, which each benchmark checks before using a tag.
struct Big {
    fs::path dir;
    VESK4 vesk;
    DATA4 *d4 = nullptr;
    INDEX4 *i4 = nullptr;

    Big()
    {
        dir = fs::temp_directory_path() / ("q5bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        for (const char *f : {"BIG03.DBF", "BIG03.MDX"}) {
            fs::copy_file(fixture_dir() / f, dir / f, fs::copy_options::overwrite_existing);
            // The copy takes over the fixture's permissions, so a read-only fixture would
            // otherwise give a read-only copy.
            fs::permissions(dir / f, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
        }
        d4init(&vesk);
        d4 = d4open(&vesk, (dir / "BIG03.DBF").c_str());
        if (d4 != nullptr)
            i4 = static_cast<INDEX4 *>(l4first(&d4->indexes));
    }
    ~Big()
    {
        if (d4 != nullptr)
            d4close(d4);
        d4init_undo(&vesk);
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(dir, ec);
    }
    // Every key of the tag, in order.
    std::vector<std::string> keys(TAG4 *t4)
    {
        std::vector<std::string> out;
        if (t4top(t4) != 0)
            return out;
        // t4top already stands on the first key, so it is taken before the first skip. The
        // explicit length keeps a key with a zero byte in it whole.
        do
            out.emplace_back(t4key(t4), static_cast<size_t>(t4->header.key_len));
        while (t4skip(t4, 1) == 1);
        return out;
    }
};

void seek_tag(benchmark::State &state, const char *tag_name)
{
    Big big;
    if (big.i4 == nullptr) {
        state.SkipWithError("BIG03 did not open");
        return;
    }
    TAG4 *t4 = i4tag(big.i4, tag_name);
    std::vector<std::string> keys = big.keys(t4);
    std::mt19937 rng(5);
    // Shuffled before timing starts, with a fixed seed. Every key sought exists in the tag, and
    // the order is not the tag's own.
    std::shuffle(keys.begin(), keys.end(), rng);
    size_t i = 0;
    for (auto _ : state) {
        const std::string &k = keys[i++ % keys.size()];
        benchmark::DoNotOptimize(t4seek(t4, k.data(), static_cast<int16_t>(k.size())));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SeekCharacter(benchmark::State &state) { seek_tag(state, "NAME"); }
void BM_SeekNumeric(benchmark::State &state) { seek_tag(state, "AMOUNT"); }
void BM_SeekDate(benchmark::State &state) { seek_tag(state, "BORN"); }

// One iteration is a whole walk, but items are keys: with 5,000 keys, t4top counts 1 and the skips
// 4,999.
void BM_SkipWholeTag(benchmark::State &state)
{
    Big big;
    if (big.i4 == nullptr) {
        state.SkipWithError("BIG03 did not open");
        return;
    }
    TAG4 *t4 = i4tag(big.i4, "NAME");
    int64_t keys = 0;
    for (auto _ : state) {
        t4top(t4);
        keys++;
        while (t4skip(t4, 1) == 1)
            keys++;
    }
    state.SetItemsProcessed(keys);
}

void BM_SkipBackwards(benchmark::State &state)
{
    Big big;
    if (big.i4 == nullptr) {
        state.SkipWithError("BIG03 did not open");
        return;
    }
    TAG4 *t4 = i4tag(big.i4, "BORN");
    int64_t keys = 0;
    for (auto _ : state) {
        t4bottom(t4);
        keys++;
        // A full step back returns -1; any other result ends the walk.
        while (t4skip(t4, -1) == -1)
            keys++;
    }
    state.SetItemsProcessed(keys);
}

BENCHMARK(BM_SeekCharacter);
BENCHMARK(BM_SeekNumeric);
BENCHMARK(BM_SeekDate);
BENCHMARK(BM_SkipWholeTag);
BENCHMARK(BM_SkipBackwards);

}  // namespace
