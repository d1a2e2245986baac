// Styles: a named font (kept as its LOGFONT, realised by the font layer),
// a colour and the printer codes of character output.
#include <string.h>

#include "report4int.h"

extern "C" {

// Creates a report's styles and keeps them in its styles list, whose selected entry is the default
// style. Both style4default_create and style4create_codes build on style4create, using the stock
// font. The list is searched by name, and printer codes are attached as copies owned by the style.
STYLE4 *style4create(REPORT4 *report, const char *name, const LOGFONT4 *lf)
{
    if (report == nullptr || name == nullptr || lf == nullptr)
        return nullptr;
    VESK4 *vesk = report->vesk;
    if (vesk->error_code < 0)
        return nullptr;
    auto *style = static_cast<STYLE4 *>(mem4create_alloc(vesk, &report->style_memory, 5,
                                                         static_cast<uint16_t>(sizeof(STYLE4)), 5, 0));
    if (style == nullptr) {
        // The allocation's own error is cleared first so that the report error described next is
        // the one recorded.
        vesk->error_code = 0;
        e4describe(vesk, err4report, "Unable to Allocate Memory For Style", nullptr, nullptr);
        return nullptr;
    }
    memset(style, 0, sizeof *style);
    // A longer name is cut to leave room for the NUL that the memset supplied.
    const size_t n = strnlen(name, sizeof style->name - 1);
    memcpy(style->name, name, n);
    style->lf = *lf;
    style->lf.lfFaceName[sizeof style->lf.lfFaceName - 1] = '\0';
    style->hFont = font4create(&style->lf);
    if (style->hFont == nullptr) {
        mem4free(report->style_memory, style);
        e4describe(vesk, err4result, "Error Creating Font", lf->lfFaceName[0] != '\0' ? style->lf.lfFaceName : "",
                   nullptr);
        return nullptr;
    }
    // Linked only once the font exists, so a failed creation never shows up in the list. The first
    // style added becomes the default.
    l4add(&report->styles, style);
    if (report->styles.selected == nullptr)
        report->styles.selected = style;
    return style;
}

int16_t style4default_create(REPORT4 *report)
{
    if (report == nullptr)
        return -1;
    // Any existing style is enough; the call then succeeds without changing the default.
    if (report->styles.n_link > 0)
        return 0;
    LOGFONT4 lf;
    font4stock(&lf);
    STYLE4 *style = style4create(report, "PlainText", &lf);
    if (style == nullptr)
        return -1;
    report->def_style = style;
    report->styles.selected = style;
    return 0;
}

// Returns the previous default so a caller can put it back. A null style changes nothing and just
// asks for the current one.
STYLE4 *style4default_set(REPORT4 *report, STYLE4 *style)
{
    if (report == nullptr)
        return nullptr;
    auto *old = static_cast<STYLE4 *>(report->styles.selected);
    if (style != nullptr)
        report->styles.selected = style;
    return old;
}

STYLE4 *style4lookup(REPORT4 *report, const char *name)
{
    if (report == nullptr || name == nullptr)
        return nullptr;
    for (void *p = l4first(&report->styles); p != nullptr; p = l4next(&report->styles, p)) {
        auto *style = static_cast<STYLE4 *>(p);
        // The comparison is case-sensitive. A style whose name was cut on creation is found by the
        // cut name, not by the full one.
        if (strncmp(style->name, name, sizeof style->name) == 0 && strlen(name) < sizeof style->name)
            return style;
    }
    return nullptr;
}

void style4color(STYLE4 *style, uint32_t color)
{
    // A color of 0 means no change.
    if (style != nullptr && color != 0)
        style->color = color;
}

// Replaces both code strings or neither: the two copies are made before the old ones are freed, so
// a failure leaves the style as it was. A length of 0 removes that string, and 511 is the longest
// accepted.
int16_t style4codes(STYLE4 *style, const char *before, int16_t before_len, const char *after,
                    int16_t after_len)
{
    if (style == nullptr || before_len < 0 || after_len < 0 || before_len > 511 || after_len > 511)
        return -1;
    char *b = nullptr;
    char *a = nullptr;
    if (before_len > 0 && (before == nullptr || (b = report4dup(nullptr, before, before_len)) == nullptr))
        return -1;
    if (after_len > 0 && (after == nullptr || (a = report4dup(nullptr, after, after_len)) == nullptr)) {
        u4free(b);
        return -1;
    }
    u4free(style->codes_before);
    u4free(style->codes_after);
    style->codes_before = b;
    style->codes_before_len = before_len;
    style->codes_after = a;
    style->codes_after_len = after_len;
    return 0;
}

STYLE4 *style4create_codes(REPORT4 *report, const char *name, const char *before, int16_t before_len,
                           const char *after, int16_t after_len)
{
    // Checking the codes before creating the style means style4codes can later fail only for lack
    // of memory. In that case the style is still returned, without codes.
    if (before_len < 0 || after_len < 0 || before_len > 511 || after_len > 511 ||
        (before_len > 0 && before == nullptr) || (after_len > 0 && after == nullptr))
        return nullptr;
    LOGFONT4 lf;
    font4stock(&lf);
    STYLE4 *style = style4create(report, name, &lf);
    if (style != nullptr && style4codes(style, before, before_len, after, after_len) < 0)
        e4describe(report->vesk, err4report, "Unable to Allocate Memory For Style", nullptr, nullptr);
    return style;
}

}  // extern "C"
