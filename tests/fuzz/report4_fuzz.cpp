// Loads a report file made of arbitrary bytes over three tables (customer,
// orders, items, as the seeds name them), then saves what was loaded and
// shows every object for the first record. A malformed report must be
// refused with an error, never read out of bounds, and a failed load must
// leave nothing behind.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "d4all.h"
#include "fuzz_report.h"

namespace {

using fuzz_workdir::quiet;

volatile size_t read_sink;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_workdir::enter("q5fuzz");
    e4hook_message(quiet);
    fuzz_report::make_tables();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    VESK4 vesk;
    REPORT4 *report = fuzz_report::load(&vesk, data, size);
    if (report == nullptr) {
        if (vesk.num_reports != 0 || vesk.calc_list.n_link != 0)
            abort();  // a failed load leaves nothing behind
    } else {
        e4set(&vesk, 0);
        vesk.read_only = 0;
        report4save(report, "out.rep");
        e4set(&vesk, 0);
        if (relate4top(report->relate) == 0) {
            size_t sink = 0;
            for (OBJ4 *obj = obj4first(report); obj != nullptr; obj = obj4next(obj)) {
                const char *text = nullptr;
                const int32_t n = text4display_text(reinterpret_cast<TEXT4 *>(obj), &text);
                if (n > 0)
                    sink += static_cast<size_t>(text[n - 1]) + strlen(text);
                e4set(&vesk, 0);
            }
            read_sink = sink;
        }
        e4set(&vesk, 0);
        report4free(report, 1, 1);
    }
    e4set(&vesk, 0);
    d4close_all(&vesk);
    d4init_undo(&vesk);
    return 0;
}
