// Loads a report file made of arbitrary bytes over the three tables of the
// report tests, then writes the program of every mode for what was loaded.
// Whatever loads must give source whose literals are closed and whose
// comments and directives are only the generator's own: no text of the file
// may end a literal early.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "d4all.h"
#include "fuzz_report.h"
#include "q5test.h"

namespace {

using fuzz_workdir::quiet;

// Walks the source as a C lexer does: every string and character literal
// must end on its own line, and a comment may open only where the generator
// writes one.
void check_source(const std::string &src)
{
    for (size_t i = 0; i < src.size(); i++) {
        const char c = src[i];
        if (c == '"' || c == '\'') {
            for (i++; i < src.size() && src[i] != c; i++) {
                if (src[i] == '\n' || src[i] == '\r' || static_cast<unsigned char>(src[i]) >= 0x7F ||
                    static_cast<unsigned char>(src[i]) < 0x20)
                    abort();  // only printable bytes inside a literal
                if (src[i] == '\\')
                    i++;
                else if (src[i] == '?' && i + 1 < src.size() && src[i + 1] == '?')
                    abort();  // a trigraph
            }
            if (i >= src.size())
                abort();
        } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
            const size_t end = src.find("*/", i + 2);
            if (end == std::string::npos || src.compare(i, 5, "/* ") != 0 ||
                src.find('\n', i) < end)
                abort();
            i = end + 1;
        } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
            abort();  // the generator writes no line comments
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_workdir::enter("q5fuzzgen");
    e4hook_message(quiet);
    fuzz_report::make_tables();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    VESK4 vesk;
    REPORT4 *report = fuzz_report::load(&vesk, data, size);
    if (report != nullptr) {
        e4set(&vesk, 0);
        vesk.read_only = 0;
        for (int16_t mode = 0; mode <= 2; mode++) {
            if (report4program(report, "out", "rebuild", mode) != 0)
                abort();
            check_source(read_whole_file("out.c"));
        }
        e4set(&vesk, 0);
        report4free(report, 1, 1);
    }
    e4set(&vesk, 0);
    d4close_all(&vesk);
    d4init_undo(&vesk);
    return 0;
}
