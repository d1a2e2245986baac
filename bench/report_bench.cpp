// A grouped report over 1,000 and 10,000 records run to PDF and to plain
// text ("text:"): pages per second, and the peak resident memory of the run
// (the high-water mark is reset before each run where the kernel allows it;
// run_growth_KiB is the peak less the memory before the run), which must not
// grow with the number of pages. Run each case in a process of its own to
// compare the peaks (--benchmark_filter=BM_ReportToPdf/10000): memory the
// allocator keeps from an earlier case is counted in a later one's.
//
// The table (region, customer, amount; a tag on region) is written once per
// size; a run walks it in region order with a header and a subtotal per
// region, a detail line per record, a page header with the page number and
// a grand total.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "d4all.h"

namespace fs = std::filesystem;

namespace {

int16_t quiet(const char *, const char *, uint16_t)
{
    return 1;
}

// Resident memory in KiB: the high-water mark (VmHWM) or now (VmRSS).
long status_kib(const char *key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
            return atol(line.c_str() + n + 1);
    return -1;
}

// Starts a new high-water mark; false where the kernel does not allow it.
bool reset_peak()
{
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

const char *const k_regions[] = {"NORTH", "EAST", "SOUTH", "WEST", "CENTRE", "ISLES", "COAST", "HILLS"};

struct Sales {
    fs::path dir;
    VESK4    vesk{};
    DATA4   *d4 = nullptr;
    REPORT4 *report = nullptr;

    explicit Sales(int records)
    {
        e4hook_message(quiet);
        std::string pattern = (fs::temp_directory_path() / "q5bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        dir = pattern;
        d4init(&vesk);
        vesk.safety = 0;
        static const FIELD4INFO fields[] = {{"REGION", 'C', 8, 0}, {"CUST", 'C', 20, 0}, {"AMOUNT", 'N', 10, 2},
                                            {nullptr, 0, 0, 0}};
        static const TAG4INFO tags[] = {{"REGION", "REGION", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
        vesk.mem_start_max = 8u << 20;
        d4opt_start(&vesk);
        d4 = d4create(&vesk, (dir / "sales").c_str(), fields, tags);
        if (d4 == nullptr)
            return;
        for (int i = 0; i < records; i++) {
            char cust[24], amount[16];
            snprintf(cust, sizeof cust, "Customer %06d", (i * 7919) % 1000003);
            snprintf(amount, sizeof amount, "%d.%02d", (i * 31) % 100000, i % 100);
            d4append_start(d4, 0);
            d4blank(d4);
            f4assign(d4field(d4, "REGION"), k_regions[(i * 5) % 8]);
            f4assign(d4field(d4, "CUST"), cust);
            f4assign(d4field(d4, "AMOUNT"), amount);
            d4append(d4);
        }
        d4flush_files(&vesk);
        d4tag_select(d4, d4tag(d4, "REGION"));
        report = report4init(relate4init(d4));
        if (report == nullptr)
            return;
        style4default_create(report);
        GROUP4 *region = group4create(report);
        group4expr(region, "REGION");
        GROUP4 *detail = group4create(report);
        TOTAL4 *sub = total4create(report, "SUB", "AMOUNT", total4sum);
        total4reset_level(sub, region);
        TOTAL4 *grand = total4create(report, "GRAND", "AMOUNT", total4sum);
        objects4height(&report->page_header, 400);
        text4label(&report->page_header, 0, 0, "Sales by region");
        text4expr(&report->page_header, 6000, 0, "'Page '+LTRIM(STR(PAGENO(),6))");
        text4expr(&region->header, 0, 0, "'Region '+REGION");
        objects4height(&detail->header, 180);
        text4expr(&detail->header, 500, 0, "CUST");
        text4dec(text4field(&detail->header, 3500, 0, d4field(d4, "AMOUNT")), 2);
        objects4height(&region->footer, 350);
        text4expr(&region->footer, 500, 0, "'Total '+REGION");
        text4dec(text4total(&region->footer, 3500, 0, sub), 2);
        objects4height(&report->summary, 300);
        text4label(&report->summary, 500, 0, "Grand total");
        text4dec(text4total(&report->summary, 3500, 0, grand), 2);
    }
    ~Sales()
    {
        if (report != nullptr)
            report4free(report, 1, 1);
        d4init_undo(&vesk);
        std::error_code ec;
        if (!dir.empty())
            fs::remove_all(dir, ec);
    }
};

void run_report(benchmark::State &state, const char *kind)
{
    const int records = static_cast<int>(state.range(0));
    Sales sales(records);
    if (sales.report == nullptr) {
        state.SkipWithError("cannot build the table and the report");
        return;
    }
    const std::string target = strcmp(kind, "pdf") == 0 ? (sales.dir / "sales.pdf").string()
                                                         : "text:" + (sales.dir / "sales.txt").string();
    report4output(sales.report, 0, target.c_str(), 0);
    const bool peak_reset = reset_peak();
    const long before = status_kib("VmRSS");
    long pages = 0;
    for (auto _ : state) {
        const long first = sales.report->page_no;
        if (report4do(sales.report) != 0) {
            state.SkipWithError("report4do failed");
            return;
        }
        pages += sales.report->page_no - first;
    }
    state.counters["pages"] = benchmark::Counter(static_cast<double>(pages) / state.iterations());
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(records) * state.iterations(), benchmark::Counter::kIsRate);
    const long peak = status_kib("VmHWM");
    state.counters["rss_before_KiB"] = static_cast<double>(before);
    state.counters[peak_reset ? "peak_KiB" : "peak_process_KiB"] = static_cast<double>(peak);
    if (peak_reset)
        state.counters["run_growth_KiB"] = static_cast<double>(peak - before);
}

void BM_ReportToPdf(benchmark::State &state)
{
    run_report(state, "pdf");
}
void BM_ReportToText(benchmark::State &state)
{
    run_report(state, "text");
}

BENCHMARK(BM_ReportToPdf)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportToText)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
