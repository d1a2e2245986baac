// Throughput of the field conversions and the collating comparison.
#include <benchmark/benchmark.h>

#include <cstring>

#include "d4all.h"

namespace {

void BM_Atod(benchmark::State &state)
{
    // Each string is exactly 10 characters, the length passed to c4atod; adding or removing one
    // also means changing the modulus 5 below.
    const char *fields[] = {"   1234.56", "      -0.5", "  3.14E+10", "         7", " 99999.999"};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c4atod(fields[i], 10));
        i = (i + 1) % 5;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Atod);

void BM_Ltoa45(benchmark::State &state)
{
    char field[11];
    int32_t v = -123456;
    for (auto _ : state) {
        c4ltoa45(v, field, 10);
        benchmark::DoNotOptimize(field);
        // The step varies the digits and the sign: the 16th addition takes v from negative to 3248
        // (-123456 + 16 * 7919).
        v += 7919;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ltoa45);

void BM_Dtoa45(benchmark::State &state)
{
    const auto dec = static_cast<int16_t>(state.range(0));
    char field[20];
    double v = -1234.5678;
    for (auto _ : state) {
        c4dtoa45(v, field, 12, dec);
        benchmark::DoNotOptimize(field);
        v += 0.37;
    }
    state.SetItemsProcessed(state.iterations());
}
// Each argument is the number of decimals, within the fixed width of 12.
BENCHMARK(BM_Dtoa45)->Arg(0)->Arg(2)->Arg(6);

void BM_Memcmp(benchmark::State &state)
{
    const auto len = static_cast<uint16_t>(state.range(0));
    char a[256], b[256];
    std::memset(a, 'k', sizeof a);
    std::memset(b, 'k', sizeof b);
    // Needs len from 1 to 256; with len 10 the first nine bytes match and only b[9] decides.
    b[len - 1] = 'l';  // keys that differ in their last byte
    for (auto _ : state)
        benchmark::DoNotOptimize(u4memcmp(a, b, len));
    // Counts len once per comparison, not the bytes of both keys.
    state.SetBytesProcessed(state.iterations() * len);
}
BENCHMARK(BM_Memcmp)->Arg(10)->Arg(40)->Arg(240);

}  // namespace
