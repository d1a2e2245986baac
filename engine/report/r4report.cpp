// The report: creation with its defaults, tear-down, the report-wide
// setters and the default one-line-per-record layout.
#include <string.h>

#include "report4int.h"

extern "C" {

const int16_t units4points = 0;
const int16_t units4inches = 1;
const int16_t units4cent = 2;

}  // extern "C"

// Climbs the master links, so it gives the topmost relation even when report->relate is a slave
// somewhere below it. Null when there is no report or its relate has been cleared, as report4free
// does midway.
RELATE4 *report4root(REPORT4 *report)
{
    if (report == nullptr || report->relate == nullptr)
        return nullptr;
    RELATE4 *r = report->relate;
    while (r->master != nullptr)
        r = r->master;
    return r;
}

DATA4 *report4data(REPORT4 *report)
{
    RELATE4 *root = report4root(report);
    return root != nullptr ? root->data : nullptr;
}

char *report4dup(VESK4 *vesk, const char *text, size_t n)
{
    // The cap keeps n + 1 well inside the int32_t passed to the allocators; longer text is cut to
    // its first 65000 bytes without any sign to the caller.
    if (n > 65000)
        n = 65000;
    auto *copy = static_cast<char *>(vesk != nullptr ? u4alloc_er(vesk, static_cast<int32_t>(n + 1))
                                                     : u4alloc(static_cast<int32_t>(n + 1)));
    if (copy == nullptr)
        return nullptr;
    if (n > 0)
        memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

// Makes text_buffer at least n bytes long and never shrinks it. A larger request gets a new block
// and the old contents are not carried over, so pointers into the earlier buffer are dead after a
// call that grows it.
int16_t report4text_room(REPORT4 *report, size_t n)
{
    // The limit keeps n within the 16 bits of text_buffer_len, whose largest value is 65535.
    if (n > 65000)
        return -1;
    if (report->text_buffer != nullptr && report->text_buffer_len >= n)
        return 0;
    char *fresh = static_cast<char *>(u4alloc_er(report->vesk, static_cast<int32_t>(n)));
    if (fresh == nullptr)
        return -1;
    // The old buffer goes only once the new one is in hand, so a failed request leaves buffer and
    // length as they were.
    u4free(report->text_buffer);
    report->text_buffer = fresh;
    report->text_buffer_len = static_cast<uint16_t>(n);
    return 0;
}

namespace {

void area_init(OBJECTS4 *area, REPORT4 *report)
{
    memset(area, 0, sizeof *area);
    objectsort4init(area, report, nullptr);
}

}  // namespace

extern "C" {

// The members not assigned here, such as text_buffer, printer_name and the groups list, are read
// later as empty, so the block from u4alloc_er has to come zeroed.
REPORT4 *report4init(RELATE4 *relate)
{
    if (relate == nullptr || relate->vesk == nullptr)
        return nullptr;
    VESK4 *vesk = relate->vesk;
    if (vesk->error_code < 0)
        return nullptr;
    if (vesk->num_reports != 0) {
        e4describe(vesk, err4report, "Only one report can be loaded at a time", nullptr, nullptr);
        return nullptr;
    }
    auto *report = static_cast<REPORT4 *>(u4alloc_er(vesk, static_cast<int32_t>(sizeof(REPORT4))));
    if (report == nullptr)
        return nullptr;
    // Set only after the allocation has succeeded, so a failed attempt does not block the next
    // one. report4free puts it back to 0.
    vesk->num_reports = 1;
    report->vesk = vesk;
    report->relate = relate;
    // Must be read before the next line clears it; report4free restores auto_open from this copy.
    report->saved_auto_open = vesk->auto_open;
    vesk->auto_open = 0;
    area_init(&report->page_header, report);
    area_init(&report->page_footer, report);
    area_init(&report->title, report);
    area_init(&report->summary, report);
    // Layout lengths are thousandths of an inch: 8000 is a width of 8 inches, 166 a margin of
    // about a sixth of an inch.
    report->report_width = 8000;
    report->margin_top = 166;
    report->margin_bottom = 166;
    report->decimal_point = '.';
    report->thousand_separator = ',';
    report->currency_sym = '$';
    report->units = units4points;
    report->sheight = 25;
    report->swidth = 80;
    report->output_handle = 1;
    report->to_screen = 1;
    return report;
}

// The order matters: the relation is walked while report->relate still leads to it, objects go
// before the styles they point to, and single items go before the memory pools are released. The
// report itself is last because its members are used up to that point.
void report4free(REPORT4 *report, int16_t free_relate, int16_t close_files)
{
    if (report == nullptr)
        return;
    VESK4 *vesk = report->vesk;
    e4code_save keep(vesk, e4restore::keep_failure);
    vesk->num_reports = 0;
    // The saved records of the run; the relation may outlive the report.
    if (RELATE4 *root = report4root(report)) {
        for (RELATE4 *r = root; r != nullptr;) {
            u4free(r->old_record);
            r->old_record = nullptr;
            // A result of 2 marks the end of the walk over the relation tree.
            if (relate4next(&r) == 2)
                break;
        }
        if (free_relate)
            relate4free(root, close_files);
    }
    // The relation may just have been freed, so the pointer is cleared before the remaining steps
    // can follow it.
    report->relate = nullptr;
    objects4purge(&report->page_header);
    objects4purge(&report->page_footer);
    objects4purge(&report->title);
    objects4purge(&report->summary);
    while (auto *group = static_cast<GROUP4 *>(l4pop(&report->groups))) {
        // Header and footer are embedded in the group, so their objects have to go before the
        // group's own memory.
        objects4purge(&group->header);
        objects4purge(&group->footer);
        expr4free(group->expr);
        u4free(group->value);
        u4free(group);
    }
    report4dc_free(report);
    while (auto *style = static_cast<STYLE4 *>(l4pop(&report->styles))) {
        font4free(style->hFont);
        u4free(style->codes_before);
        u4free(style->codes_after);
        mem4free(report->style_memory, style);
    }
    expr4calc_reset(vesk);
    if (report->text_memory != nullptr)
        mem4release(report->text_memory);
    if (report->style_memory != nullptr)
        mem4release(report->style_memory);
    if (vesk->total_memory != nullptr)
        mem4release(vesk->total_memory);
    vesk->total_memory = nullptr;
    // The list head sits in the settings object, which outlives the report; zeroing it lets the
    // next report start with no totals.
    memset(&vesk->total_list, 0, sizeof vesk->total_list);
    if (vesk->calc_memory != nullptr)
        mem4release(vesk->calc_memory);
    vesk->calc_memory = nullptr;
    vesk->auto_open = report->saved_auto_open;
    u4free(report->report_name);
    u4free(report->printer_name);
    u4free(report->text_buffer);
    u4free(report);
}

int16_t report4currency(REPORT4 *report, int16_t symbol)
{
    if (report == nullptr)
        return 0;
    report->currency_sym = static_cast<char>(symbol);
    // Where char is signed, a symbol such as 0xA3 is stored as -93; going through unsigned char
    // gives back 163.
    return static_cast<int16_t>(static_cast<unsigned char>(report->currency_sym));
}

int16_t report4symbols_numeric(REPORT4 *report, int16_t thousand_separator, int16_t decimal_point)
{
    if (report == nullptr)
        return 0;
    report->thousand_separator = static_cast<char>(thousand_separator & 0xff);
    report->decimal_point = static_cast<char>(decimal_point & 0xff);
    return 1;
}

void report4leading_zero(REPORT4 *report, int16_t flag)
{
    if (report != nullptr)
        report->leading_zero = static_cast<char>(flag);
}

void report4parent(REPORT4 *report, uintptr_t hWnd)
{
    if (report != nullptr)
        report->hWndParent = hWnd;
}

int16_t report4display(REPORT4 *report, int16_t flag)
{
    if (report == nullptr)
        return -1;
    const int16_t old = report->to_screen;
    // A negative flag changes nothing, which makes the call a plain query.
    if (flag >= 0)
        report->to_screen = flag;
    return old;
}

int16_t report4printer(REPORT4 *report, const char *name)
{
    if (report == nullptr)
        return -1;
    // The old name is freed before the new one is copied, so name must not point at
    // report->printer_name. If the copy then fails, the report is left without a printer name.
    u4free(report->printer_name);
    report->printer_name = nullptr;
    if (name == nullptr)
        return 0;
    report->printer_name = report4dup(report->vesk, name, strlen(name));
    if (report->printer_name == nullptr) {
        report->vesk->error_code = 0;
        return -1;
    }
    return 0;
}

// Returns the resulting length. With size 10 and "ITEMS" in target, room is 4, so appending
// "PRICE" gives "ITEMSPRIC" and returns 9.
uint16_t u4ncat(char *target, const char *source, uint16_t size)
{
    if (target == nullptr)
        return 0;
    const size_t cur = strnlen(target, size);
    // No terminator within size bytes: target is left untouched and size is returned. This also
    // covers size 0 and keeps the subtraction for room from wrapping.
    if (cur >= size)
        return size;
    if (source == nullptr)
        return static_cast<uint16_t>(cur);
    size_t room = size - cur - 1;
    size_t n = strnlen(source, room);
    memcpy(target + cur, source, n);
    target[cur + n] = '\0';
    return static_cast<uint16_t>(cur + n);
}

int16_t report4layout(REPORT4 *report)
{
    if (report == nullptr || report->vesk->error_code < 0)
        return -1;
    // The record line goes into the outermost group's header. A group created here has no
    // expression and so changes on every record, which shows that header once per record.
    GROUP4 *group = static_cast<GROUP4 *>(l4first(&report->groups));
    if (group == nullptr && (group = group4create(report)) == nullptr)
        return -1;
    OBJECTS4 *detail = &group->header;
    OBJECTS4 *caption = &report->page_header;
    // Areas shown in a layout editor lose their objects and windows.
    OBJECTS4 *areas[2] = {detail, caption};
    for (OBJECTS4 *area : areas) {
        // Only areas with a window are emptied; in others the existing objects stay and the new
        // columns are added to them.
        if (area->hWnd != 0) {
            objects4purge(area);
            area->hWnd = 0;
            area->hWndInfo = 0;
        }
    }
    // The layout surface: thousandths of an inch, the default style's font.
    TEXTMETRIC4 tm{};
    STYLE4 *style = static_cast<STYLE4 *>(report->styles.selected);
    int16_t got = -1;
    if (style != nullptr)
        got = style4metrics(style, 1000, &tm);
    // Reached with no default style or when its font gives no metrics; the stock font is then
    // measured instead.
    if (got < 0) {
        LOGFONT4 lf;
        font4stock(&lf);
        FONT4 *stock = font4create(&lf);
        got = font4metrics(stock, 1000, &tm);
        font4free(stock);
    }
    if (got < 0)
        memset(&tm, 0, sizeof tm);
    detail->height = 333;
    caption->height = 333;

    int32_t pos = 0;
    RELATE4 *root = report4root(report);
    for (RELATE4 *r = root; r != nullptr;) {
        DATA4 *data = r->data;
        for (int16_t j = 1; data != nullptr && j <= d4num_fields(data); j++) {
            FIELD4 *field = d4field_j(data, j);
            char text[40];
            text[0] = '\0';
            u4ncat(text, d4alias(data), sizeof text);
            u4ncat(text, "->", sizeof text);
            u4ncat(text, f4name(field), sizeof text);
            text[24] = '\0';
            // pos is counted in 32 bits, but an object's x has only 16, so it is limited to 32767.
            const int16_t x = pos > 32767 ? 32767 : static_cast<int16_t>(pos);
            TEXT4 *value = text4expr(detail, x, 0, text);
            if (value == nullptr)
                return -1;
            const int32_t w1 = text4width_estimate(value, &tm);
            if (f4type(field) == 'N')
                text4alignment(value, text4right);
            TEXT4 *label = text4label(caption, x, 0, f4name(field));
            if (label == nullptr)
                return -1;
            const int32_t w2 = text4width_estimate(label, &tm);
            // The wider of value and caption sets the column, plus a gap of two average
            // characters. With tmAveCharWidth 100, a 10-character value under a 4-character name
            // moves pos by 1000 + 200 = 1200.
            pos += (w1 > w2 ? w1 : w2) + 2 * tm.tmAveCharWidth;
            // Tested after the column has been placed, so the one that crosses the report width is
            // kept.
            if (pos > report->report_width)
                break;
        }
        if (relate4next(&r) == 2)
            break;
    }
    return 0;
}

}  // extern "C"
