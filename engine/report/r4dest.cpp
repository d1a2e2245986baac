// Where a run's output goes: the paper, the destination named by the
// printer name, the device context that holds the surface, device-unit
// arithmetic, and files written under a temporary name.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "r4output.h"
#include "report4int.h"

namespace {

// While set, it makes the surface for printing and preview alike, before any name is looked at.
SURFACE4MAKE override_make = nullptr;

bool ends_with_nocase(const char *s, const char *tail)
{
    const size_t n = strlen(s), t = strlen(tail);
    // The length test keeps the pointer from landing before the start of s. For "REPORT.PDF" and
    // ".pdf" the comparison starts at offset 6 and matches.
    return n >= t && strcasecmp(s + n - t, tail) == 0;
}

bool starts_with(const char *s, const char *head)
{
    return strncmp(s, head, strlen(head)) == 0;
}

}  // namespace

// Sizes are in thousandths of an inch: A4's 210 by 297 mm become 8268 by 11693. An unset or
// different QUENTA5_PAPER gives 8500 by 11000.
paper4 paper4current(void)
{
    const char *paper = getenv("QUENTA5_PAPER");
    if (paper != nullptr && strcasecmp(paper, "a4") == 0)
        return paper4{8268, 11693, 250};
    return paper4{8500, 11000, 250};
}

void surface4override(SURFACE4MAKE make)
{
    override_make = make;
}

// The name comes from the report, then QUENTA5_PRINTER, then "report.pdf"; an empty one counts as
// unset. Prefixes are tested before endings, so "text:out.pdf" makes a text surface. Whatever
// matches neither is taken as a queue name.
surface4 *surface4for_printer(REPORT4 *report, std::string *why)
{
    if (override_make != nullptr)
        return override_make(report, why);
    const char *name = report->printer_name;
    if (name == nullptr || name[0] == '\0')
        name = getenv("QUENTA5_PRINTER");
    if (name == nullptr || name[0] == '\0')
        name = "report.pdf";
    if (starts_with(name, "pdf:"))
        return surface4pdf(name + 4, why);
    if (starts_with(name, "ps:"))
        return surface4postscript(name + 3, why);
    if (starts_with(name, "text:"))
        return surface4text(name + 5, report->use_styles, why);
    if (starts_with(name, "trace:"))
        return surface4trace(name + 6, why);
    if (ends_with_nocase(name, ".pdf"))
        return surface4pdf(name, why);
    if (ends_with_nocase(name, ".ps"))
        return surface4postscript(name, why);
    surface4 *queue = surface4cups(name, why);
    if (queue == nullptr && why != nullptr)
        *why = *why + ": " + name;
    return queue;
}

surface4 *surface4for_report(REPORT4 *report, std::string *why)
{
    if (report == nullptr)
        return nullptr;
    if (!report->to_screen)
        return surface4for_printer(report, why);
    if (override_make != nullptr)
        return override_make(report, why);
    const char *name = driver4()->output_device;
    return surface4preview(name[0] != '\0' ? name : "preview", why);
}

// The context returned owns its surface, and dc4close releases both. On failure the result is
// null, and a reason already given by the surface's maker is kept.
DC4 *dc4open(REPORT4 *report, bool screen, std::string *why)
{
    surface4 *surface = screen ? surface4for_report(report, why) : surface4for_printer(report, why);
    if (surface == nullptr) {
        if (why != nullptr && why->empty())
            *why = "the output cannot be opened";
        return nullptr;
    }
    auto *dc = static_cast<DC4 *>(u4alloc(static_cast<int32_t>(sizeof(DC4))));
    if (dc == nullptr) {
        // No context holds the surface yet, so it must be deleted here.
        delete surface;
        if (why != nullptr)
            *why = "out of memory";
        return nullptr;
    }
    dc->surface = surface;
    return dc;
}

void dc4close(DC4 *dc)
{
    if (dc == nullptr)
        return;
    // end_job clears started once it has ended or aborted the document, so only a job left open is
    // aborted here.
    if (dc->started)
        dc->surface->abort_doc();
    delete dc->surface;
    u4free(dc);
}

// Turns thousandths of an inch into device units, rounding halves away from zero: 250 at 90 dpi is
// 22500, which gives 23, and -250 gives -23. The product is taken in 64 bits because it can pass
// the 32-bit range.
int32_t lp4to_dp(int32_t v, int32_t dpi)
{
    const int64_t p = static_cast<int64_t>(v) * dpi;
    const int64_t r = p >= 0 ? (p + 500) / 1000 : -((-p + 500) / 1000);
    if (r > INT32_MAX)
        return INT32_MAX;
    if (r < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(r);
}

// Holds the value at the 16-bit limits, so 40000 becomes 32767 instead of wrapping to a negative
// position.
int16_t dp4clamp(int32_t v)
{
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// The data goes to a temporary file beside the target, so the rename in commit() stays within one
// folder. Until then an existing target is untouched. A file still open from an earlier call is
// discarded first.
bool file4swap::open(const char *path, std::string *why)
{
    discard();
    if (path == nullptr || path[0] == '\0') {
        if (why != nullptr)
            *why = "no file name";
        return false;
    }
    target = path;
    temp = target + ".q5tmp-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0 || (file = fdopen(fd, "wb")) == nullptr) {
        // A valid descriptor here means fdopen failed, so the descriptor and the new file are
        // still ours to clear up.
        if (fd >= 0) {
            close(fd);
            unlink(temp.c_str());
        }
        if (why != nullptr)
            *why = std::string("cannot write ") + path;
        temp.clear();
        return false;
    }
    return true;
}

bool file4swap::commit()
{
    if (file == nullptr)
        return false;
    const bool written = fflush(file) == 0 && ferror(file) == 0;
    // The file is closed even after a failed write, and a failed close counts too, since buffered
    // data may be refused only then. The target is replaced only if all of it succeeded.
    const bool closed = fclose(file) == 0;
    file = nullptr;
    if (!written || !closed || rename(temp.c_str(), target.c_str()) != 0) {
        unlink(temp.c_str());
        temp.clear();
        return false;
    }
    temp.clear();
    return true;
}

// After a commit both tests fail, so calling this again does nothing.
void file4swap::discard()
{
    if (file != nullptr) {
        fclose(file);
        file = nullptr;
    }
    if (!temp.empty()) {
        unlink(temp.c_str());
        temp.clear();
    }
}

extern "C" {

// An earlier context is closed first, which aborts its job if one was started. When printing,
// report4do uses the context left in hDC and frees it at the end.
DC4 *report4dc_get(REPORT4 *report)
{
    if (report == nullptr)
        return nullptr;
    report4dc_free(report);
    std::string why;
    report->hDC = dc4open(report, false, &why);
    return report->hDC;
}

int16_t report4dc_free(REPORT4 *report)
{
    if (report == nullptr)
        return 0;
    // Deleting a context cannot be refused here.
    dc4close(report->hDC);
    report->hDC = nullptr;
    return 0;
}

int16_t report4dc_page_height(REPORT4 *report)
{
    if (report == nullptr || report->hDC == nullptr)
        return 0;
    // Millimetres become thousandths of an inch with the fraction dropped: 297 mm gives 11692.
    return dp4clamp(static_cast<int32_t>(report->hDC->surface->page_height_mm * 39.370078));
}

int16_t dc4mapping(DC4 *dc)
{
    if (dc == nullptr)
        return -1;
    dc->mapping = 1;
    return 0;
}

}  // extern "C"
