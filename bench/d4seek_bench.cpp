// Seeking and skipping a table in tag order over 100,000 records: random
// d4seek on a character, a numeric and a date tag (by text and by number),
// d4skip through a whole tag forwards and backwards, and record-number order
// for comparison. Each reports records per second.
//
// The table is written as bytes in one go (appending 100,000 records one by
// one commits each to the disk) and its production index is built by
// i4create once for all the cases.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "d4all.h"
#include "i4int.h"

namespace fs = std::filesystem;

namespace {

// Times keyed seeks, skips and fractional positioning on one large shared table. Each case first
// calls ready(), and the first such call makes big() write the table, open it and index it; later
// cases reuse the result. The open table carries one selected tag and one current record, so a
// case selects its own tag before its timed loop and leaves the table wherever it stopped. Seek
// keys are kept from the generated data, so each one has a matching record.
constexpr int32_t n_records = 100000;

struct FieldDesc {
    const char *name;
    char type;
    int len;
    int dec;
};
const FieldDesc fields[] = {{"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8, 0}};
// The leading 1 is the deletion flag byte that starts each record, which makes 39 bytes in all.
// The widths must agree with fields and with the format strings in write_table().
constexpr int record_width = 1 + 20 + 10 + 8;

const TAG4INFO tags[] = {
    {"NAME", "NAME", nullptr, 0, 0},
    {"AMOUNT", "AMOUNT", nullptr, 0, 1},
    {"BORN", "BORN", nullptr, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

// Stores the low byte first, as the table header expects: 129 becomes 0x81 0x00. The string must
// already reach past at + 1, because nothing here grows it.
void put16(std::string &s, size_t at, uint32_t v)
{
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>((v >> 8) & 0xff);
}
// Same byte order over four bytes: 100000 is 0x000186A0 and is stored as A0 86 01 00.
void put32(std::string &s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Owns the directory, the open table and the key lists. A null d4 after construction means that
// some step failed, and ready() tests just that.
struct Big {
    fs::path dir;
    VESK4 vesk;
    DATA4 *d4 = nullptr;
    std::vector<std::string> names, dates;
    std::vector<double> amounts;

    Big()
    {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable string, and it
        // holds the real path afterwards.
        std::string pattern = (fs::temp_directory_path() / "q5bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        dir = pattern;
        // Must run before d4open, which needs the finished file, and before the shuffles, which
        // need the filled key lists.
        write_table();
        d4init(&vesk);
        d4 = d4open(&vesk, (dir / "big.dbf").c_str());
        // A table without its index is no use to the tag cases, so d4 goes back to null here too.
        if (d4 == nullptr || i4create(d4, nullptr, tags) == nullptr) {
            d4 = nullptr;
            return;
        }
        // The lists are filled in record order; unshuffled, successive seeks would mostly land on
        // neighbouring records. The fixed seed repeats the same order on each run of one build.
        std::mt19937 rng(11);
        std::shuffle(names.begin(), names.end(), rng);
        std::shuffle(dates.begin(), dates.end(), rng);
        std::shuffle(amounts.begin(), amounts.end(), rng);
    }
    ~Big()
    {
        if (d4 != nullptr)
            d4close(d4);
        d4init_undo(&vesk);
        // Passing an error_code keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void write_table()
    {
        // 32 bytes of fixed header, 32 for each of the three fields and one terminator give 129.
        const size_t header_len = 32 + 32 * std::size(fields) + 1;
        std::string out(header_len, '\0');
        out[0] = 3;
        out[1] = 126;
        out[2] = 1;
        out[3] = 1;
        // Record count, header length and record width are what a reader uses to find a record:
        // record 2 starts at 129 + 39 = 168.
        put32(out, 4, n_records);
        put16(out, 8, static_cast<uint32_t>(header_len));
        put16(out, 10, record_width);
        for (size_t i = 0; i < std::size(fields); i++) {
            const size_t at = 32 + 32 * i;
            // Replaces exactly as many bytes as the name has, so the string keeps its length and
            // the zeros behind the name stay as padding.
            out.replace(at, strlen(fields[i].name), fields[i].name);
            out[at + 11] = fields[i].type;
            out[at + 16] = static_cast<char>(fields[i].len);
            out[at + 17] = static_cast<char>(fields[i].dec);
        }
        // 0x0D closes the list of field descriptors and is the last header byte; the first record
        // follows directly.
        out[header_len - 1] = 0x0D;
        std::mt19937 rng(7);
        char rec[record_width + 1];
        for (int32_t r = 1; r <= n_records; r++) {
            char name[21], amount[11], born[9];
            // One letter, eight digits and eleven spaces fill the 20 characters of NAME exactly.
            snprintf(name, sizeof name, "N%08u%-11s", static_cast<unsigned>(rng() % 100000000u), "");
            // The subtraction wraps in unsigned arithmetic and the cast brings back the negative
            // value: a draw of 0 gives -10000.00 and 1999999 gives 9999.99, both within ten
            // characters.
            const double value = static_cast<int32_t>(rng() % 2000000u - 1000000) / 100.0;
            snprintf(amount, sizeof amount, "%10.2f", value);
            // Days stop at 28 so that each month gives a valid date. Only 70 * 12 * 28 = 23,520
            // dates are possible, so many records share one.
            snprintf(born, sizeof born, "%04u%02u%02u", 1950 + static_cast<unsigned>(rng() % 70),
                     1 + static_cast<unsigned>(rng() % 12), 1 + static_cast<unsigned>(rng() % 28));
            // The first space marks the record as not deleted. The text is 39 characters, and the
            // append below leaves out its terminating zero.
            snprintf(rec, sizeof rec, " %.20s%.10s%.8s", name, amount, born);
            out.append(rec, record_width);
            names.emplace_back(name, 9);  // the distinct part: a prefix seek
            amounts.push_back(value);
            dates.emplace_back(born);
        }
        out.push_back(0x1A);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // when d4open reads it.
        std::ofstream((dir / "big.dbf").string(), std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
    }
};

// Built on the first call rather than at program start, and destroyed at exit, which removes the
// directory.
Big &big()
{
    static Big b;
    return b;
}

// Called before the timed loop, so the slow first build is not measured. On false the caller must
// return without entering its loop.
bool ready(benchmark::State &state)
{
    if (big().d4 == nullptr) {
        state.SkipWithError("the table or its index could not be built");
        return false;
    }
    return true;
}

void BM_SeekCharacter(benchmark::State &state)
{
    if (!ready(state))
        return;
    DATA4 *d4 = big().d4;
    d4tag_select(d4, d4tag(d4, "NAME"));
    const std::vector<std::string> &keys = big().names;
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(d4seek(d4, keys[i++ % keys.size()].c_str()));
    state.SetItemsProcessed(state.iterations());
}

// Formats 4096 of the amounts beforehand, so that snprintf stays out of the timing.
void BM_SeekNumericText(benchmark::State &state)
{
    if (!ready(state))
        return;
    DATA4 *d4 = big().d4;
    d4tag_select(d4, d4tag(d4, "AMOUNT"));
    std::vector<std::string> texts;
    for (size_t i = 0; i < 4096; i++) {
        char t[32];
        snprintf(t, sizeof t, "%.2f", big().amounts[i]);
        texts.emplace_back(t);
    }
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(d4seek(d4, texts[i++ % texts.size()].c_str()));
    state.SetItemsProcessed(state.iterations());
}

// Same tag as the text case without the conversion from text, but it cycles through all 100,000
// amounts instead of 4096.
void BM_SeekNumericDouble(benchmark::State &state)
{
    if (!ready(state))
        return;
    DATA4 *d4 = big().d4;
    d4tag_select(d4, d4tag(d4, "AMOUNT"));
    const std::vector<double> &values = big().amounts;
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(d4seek_double(d4, values[i++ % values.size()]));
    state.SetItemsProcessed(state.iterations());
}

void BM_SeekDate(benchmark::State &state)
{
    if (!ready(state))
        return;
    DATA4 *d4 = big().d4;
    d4tag_select(d4, d4tag(d4, "BORN"));
    const std::vector<std::string> &dates = big().dates;
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(d4seek(d4, dates[i++ % dates.size()].c_str()));
    state.SetItemsProcessed(state.iterations());
}

// One skip per iteration; at the end of the tag the walk starts again.
void skip_tag(benchmark::State &state, const char *tag_name, int32_t step)
{
    if (!ready(state))
        return;
    DATA4 *d4 = big().d4;
    // A null tag selects record-number order, which BM_SkipRecordOrder uses for comparison.
    d4tag_select(d4, tag_name != nullptr ? d4tag(d4, tag_name) : nullptr);
    if (step > 0)
        d4top(d4);
    else
        d4bottom(d4);
    for (auto _ : state) {
        // Any nonzero result restarts the walk from the end it began at. The restart is timed, but
        // comes only about once in 100,000 skips.
        if (d4skip(d4, step) != 0) {
            if (step > 0)
                d4top(d4);
            else
                d4bottom(d4);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SkipCharacterTag(benchmark::State &state) { skip_tag(state, "NAME", 1); }
void BM_SkipNumericTagBackwards(benchmark::State &state) { skip_tag(state, "AMOUNT", -1); }
void BM_SkipDateTag(benchmark::State &state) { skip_tag(state, "BORN", 1); }
void BM_SkipRecordOrder(benchmark::State &state) { skip_tag(state, nullptr, 1); }

// Skips after the table was moved by record number: each re-finds the
// record's entry from its key first.
void BM_SkipFromRecordNumber(benchmark::State &state)
{
    if (!ready(state))
        return;
    DATA4 *d4 = big().d4;
    d4tag_select(d4, d4tag(d4, "NAME"));
    std::mt19937 rng(3);
    std::vector<int32_t> recs(4096);
    // Drawn before the loop to keep the generator out of the timing; adding 1 gives record numbers
    // 1 to 100,000.
    for (int32_t &r : recs)
        r = 1 + static_cast<int32_t>(rng() % n_records);
    size_t i = 0;
    for (auto _ : state) {
        // The positioning and the skip are timed together and count as one item.
        d4go(d4, recs[i++ % recs.size()]);
        benchmark::DoNotOptimize(d4skip(d4, 1));
    }
    state.SetItemsProcessed(state.iterations());
}

// Asks for fractions from 0.0000 to 0.9999 of the BORN tag, so the very end, 1.0, is never
// requested. The random draw is part of the measured time.
void BM_PositionSet(benchmark::State &state)
{
    if (!ready(state))
        return;
    DATA4 *d4 = big().d4;
    d4tag_select(d4, d4tag(d4, "BORN"));
    std::mt19937 rng(5);
    for (auto _ : state)
        benchmark::DoNotOptimize(d4position_set(d4, (rng() % 10000) / 10000.0));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SeekCharacter);
BENCHMARK(BM_SeekNumericText);
BENCHMARK(BM_SeekNumericDouble);
BENCHMARK(BM_SeekDate);
BENCHMARK(BM_SkipCharacterTag);
BENCHMARK(BM_SkipNumericTagBackwards);
BENCHMARK(BM_SkipDateTag);
BENCHMARK(BM_SkipRecordOrder);
BENCHMARK(BM_SkipFromRecordNumber);
BENCHMARK(BM_PositionSet);

}  // namespace
