// Sequential stream throughput: writing and reading a file through
// FILE4SEQ_WRITE / FILE4SEQ_READ with a 60 KB buffer, in record-sized pieces.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "d4all.h"

namespace {

// Measures buffered sequential writing and reading of an 8 MiB file for several piece sizes. Both
// cases use write_file(): the write case times it whole, the read case calls it once beforehand
// and then times only the reading. The caller supplies the stream buffer, whose length of 61440
// still fits the 16-bit length type.
constexpr uint16_t buffer_len = 61440;
constexpr int32_t file_len = 8 << 20;

// A scratch directory for the benchmark file, removed at the end.
struct Scratch {
    std::string dir, name;
    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "q5bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            dir = pattern;
        name = dir + "/seq.dat";
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Creates the file, fills it piece by piece and closes it. If creation fails it returns without a
// message; the read case then finds out when its open fails.
void write_file(VESK4 &vesk, const std::string &name, uint16_t piece, std::vector<char> &buffer)
{
    FILE4 file;
    if (file4create(&file, &vesk, name.c_str(), 0) != 0)
        return;
    std::vector<char> record(piece, 'r');
    FILE4SEQ_WRITE w;
    file4seq_write_init(&w, &file, 0, buffer.data(), buffer_len);
    // The piece should divide file_len, as 64, 512 and 4096 do; otherwise the last write runs past
    // it and the reported byte count is too low.
    for (int32_t done = 0; done < file_len; done += piece)
        file4seq_write(&w, record.data(), piece);
    // 8 MiB is 136 full buffers and 32,768 bytes over, so the flush is needed to get that rest
    // into the file before it is closed.
    file4seq_write_flush(&w);
    file4close(&file);
}

void BM_SeqWrite(benchmark::State &state)
{
    const uint16_t piece = static_cast<uint16_t>(state.range(0));
    Scratch scratch;
    VESK4 vesk;
    d4init(&vesk);
    // Each iteration creates the same path again, so creation must be allowed to replace an
    // existing file.
    vesk.safety = 0;
    std::vector<char> buffer(buffer_len);
    // The time includes creating and closing the file, not just the stream calls.
    for (auto _ : state)
        write_file(vesk, scratch.name, piece, buffer);
    state.SetBytesProcessed(state.iterations() * int64_t{file_len});
    d4init_undo(&vesk);
}

void BM_SeqRead(benchmark::State &state)
{
    const uint16_t piece = static_cast<uint16_t>(state.range(0));
    Scratch scratch;
    VESK4 vesk;
    d4init(&vesk);
    vesk.safety = 0;
    std::vector<char> buffer(buffer_len), record(piece);
    // Writing is finished before the reader is set up, so both can use the same buffer.
    write_file(vesk, scratch.name, piece, buffer);
    FILE4 file;
    if (file4open(&file, &vesk, scratch.name.c_str(), 0) != 0) {
        state.SkipWithError("cannot open the benchmark file");
        d4init_undo(&vesk);
        return;
    }
    for (auto _ : state) {
        // A new reader for each iteration starts again at offset 0 while the file stays open.
        FILE4SEQ_READ r;
        file4seq_read_init(&r, &file, 0, buffer.data(), buffer_len);
        int64_t total = 0;
        // A return of 0 ends the pass, and a short last piece would still be counted.
        while (uint16_t n = file4seq_read(&r, record.data(), piece))
            total += n;
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{file_len});
    file4close(&file);
    d4init_undo(&vesk);
}

}  // namespace

// The argument is the piece size in bytes and must fit in 16 bits. Milliseconds suit an iteration
// that moves the whole file.
BENCHMARK(BM_SeqWrite)->Arg(64)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeqRead)->Arg(64)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond);
