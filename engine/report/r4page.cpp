// Pages and what goes on them: a new page, drawing an area and an object,
// the device rectangles of the objects, the area check, the group values
// that tell a group change, and the styles' fonts recreated for a device.
#include <string.h>

#include "r4output.h"
#include "report4int.h"

namespace {

surface4 *surface_of(REPORT4 *report)
{
    return report != nullptr && report->hDC != nullptr ? report->hDC->surface : nullptr;
}

// Stores the group expression's current value; *changed tells whether it
// differs from the stored one. 0, or -1 when the value cannot be had.
int16_t group_store(GROUP4 *group, bool *changed)
{
    char *result = nullptr;
    const int16_t len = expr4vary(group->expr, &result);
    if (len < 0 || result == nullptr)
        return -1;
    // The buffer follows the expression's length, which changes when the
    // expression is replaced.
    if (group->value == nullptr || group->value_len != len) {
        auto *fresh = static_cast<char *>(u4alloc_er(group->report->vesk, len > 0 ? len : 1));
        if (fresh == nullptr)
            return -1;
        u4free(group->value);
        group->value = fresh;
        group->value_len = len;
        *changed = true;
    } else {
        *changed = memcmp(group->value, result, static_cast<size_t>(len)) != 0;
    }
    memcpy(group->value, result, static_cast<size_t>(len));
    return 0;
}

}  // namespace

int16_t style4recreate(STYLE4 *style, int32_t dpi)
{
    const int32_t points = style->iptsize != 0 ? style->iptsize : 12;
    // MulDiv: the product in full width, rounded to the nearest.
    const int64_t p = static_cast<int64_t>(points) * dpi;
    const int64_t height = p >= 0 ? (p + 36) / 72 : -((-p + 36) / 72);
    style->lf.lfHeight = dp4clamp(static_cast<int32_t>(-height));
    font4free(style->hFont);
    style->hFont = font4create(&style->lf);
    if (style->hFont == nullptr) {
        e4describe(nullptr, err4result, "Error Creating Font", style->lf.lfFaceName, nullptr);
        return -1;
    }
    return 0;
}

// Every style's font for a device of dpi dots per inch; the first failure
// is reported (with the report's settings) and ends the recreation.
int16_t fonts4recreate(REPORT4 *report, int32_t dpi)
{
    for (void *p = l4first(&report->styles); p != nullptr; p = l4next(&report->styles, p)) {
        if (style4recreate(static_cast<STYLE4 *>(p), dpi) < 0) {
            report->vesk->error_code = err4result;
            return -1;
        }
    }
    return 0;
}

// The device rectangle of every object (re-arming display-once objects) and
// every area's device height. The metrics are those of the fonts as they
// are before the run recreates them, which matters only for the widths of
// objects with w 0, and drawing measures those again.
void report4object_rects(REPORT4 *report)
{
    surface4 *s = surface_of(report);
    if (s == nullptr || s->dpi_x <= 0 || s->dpi_y <= 0)
        return;
    for (OBJ4 *obj = obj4first(report); obj != nullptr; obj = obj4next(obj)) {
        if (obj->display_status == 1)
            obj->display_status = 2;
        auto *text = reinterpret_cast<TEXT4 *>(obj);
        TEXTMETRIC4 dev{}, tm{};
        if (s->metrics(text->style, &dev) == 0) {
            tm = dev;
            tm.tmHeight = dp4clamp(static_cast<int32_t>(dev.tmHeight) * 1000 / s->dpi_y);
            tm.tmAscent = dp4clamp(static_cast<int32_t>(dev.tmAscent) * 1000 / s->dpi_y);
            tm.tmDescent = dp4clamp(static_cast<int32_t>(dev.tmDescent) * 1000 / s->dpi_y);
            tm.tmAveCharWidth = dp4clamp(static_cast<int32_t>(dev.tmAveCharWidth) * 1000 / s->dpi_x);
            tm.tmMaxCharWidth = dp4clamp(static_cast<int32_t>(dev.tmMaxCharWidth) * 1000 / s->dpi_x);
        }
        const int32_t left = static_cast<int32_t>(obj->x) + report->margin_left;
        const int32_t width = obj->w != 0 ? obj->w : text4width_estimate(text, &tm);
        obj->r.left = dp4clamp(lp4to_dp(left, s->dpi_x));
        obj->r.top = dp4clamp(lp4to_dp(obj->y, s->dpi_y));
        obj->r.right = dp4clamp(lp4to_dp(left + width, s->dpi_x));
        obj->r.bottom = obj->r.top;
    }
    for (OBJECTS4 *area = objects4first(report); area != nullptr; area = objects4next(area))
        area->height_dev = dp4clamp(lp4to_dp(area->height, s->dpi_y));
}

// Every area fits above the limit: the fixed areas below it, the groups'
// areas below it less the title.
bool report4areas_fit(REPORT4 *report, int32_t limit)
{
    const OBJECTS4 *fixed[] = {&report->title, &report->summary, &report->page_footer, &report->page_header};
    for (const OBJECTS4 *area : fixed)
        if (area->height_dev >= limit)
            return false;
    const int32_t room = limit - report->title.height_dev;
    for (void *p = l4first(&report->groups); p != nullptr; p = l4next(&report->groups, p)) {
        auto *group = static_cast<GROUP4 *>(p);
        if (group->header.height_dev >= room || group->footer.height_dev >= room)
            return false;
    }
    return true;
}

// Every group's value at the first record: 0, or -1.
int16_t report4group_values(REPORT4 *report)
{
    for (void *p = l4first(&report->groups); p != nullptr; p = l4next(&report->groups, p)) {
        auto *group = static_cast<GROUP4 *>(p);
        bool changed = false;
        if (group->expr != nullptr && group_store(group, &changed) < 0)
            return -1;
    }
    return 0;
}

extern "C" {

GROUP4 *report4calc_first_change_group(REPORT4 *report)
{
    if (report == nullptr)
        return nullptr;
    GROUP4 *first = nullptr;
    GROUP4 *last = nullptr;
    for (void *p = l4first(&report->groups); p != nullptr; p = l4next(&report->groups, p)) {
        auto *group = static_cast<GROUP4 *>(p);
        last = group;
        bool changed = true;
        if (group->expr != nullptr && group_store(group, &changed) < 0)
            return nullptr;
        if (changed && first == nullptr)
            first = group;
    }
    if (first == nullptr && last != nullptr && last->expr == nullptr)
        first = last;
    return first;
}

int16_t report4display_repeat_headers(REPORT4 *report, GROUP4 *group)
{
    if (report == nullptr)
        return 0;
    for (void *p = l4first(&report->groups); p != nullptr && p != group; p = l4next(&report->groups, p)) {
        auto *g = static_cast<GROUP4 *>(p);
        if (g->repeat_header)
            objects4display(&g->header);
    }
    return 0;
}

int16_t objects4display(OBJECTS4 *area)
{
    if (area == nullptr || area->report == nullptr)
        return 0;
    REPORT4 *report = area->report;
    for (void *p = l4first(&area->list); p != nullptr; p = l4next(&area->list, p))
        obj4display(static_cast<OBJ4 *>(p), report, report->y);
    report->y = dp4clamp(static_cast<int32_t>(report->y) + area->height_dev);
    return 0;
}

int16_t obj4display(OBJ4 *obj, REPORT4 *report, int16_t offset)
{
    surface4 *s = surface_of(report);
    if (obj == nullptr || s == nullptr)
        return 0;
    if (obj->display_status == 1)
        return 0;
    if (obj->display_status == 2)
        obj->display_status = 1;
    if (obj->object_type < obj4expr || obj->object_type > obj4total)
        e4severe(err4result, "obj4display()");
    auto *text = reinterpret_cast<TEXT4 *>(obj);
    const char *shown = nullptr;
    const int32_t len = text4display_text(text, &shown);
    if (len < 0 || shown == nullptr)
        return 0;
    TEXTMETRIC4 tm{};
    s->metrics(text->style, &tm);
    const uint32_t colour = text->style != nullptr ? text->style->color : 0;
    const int32_t y = static_cast<int32_t>(obj->r.top) + offset;
    int32_t x = obj->r.left;
    if (text->alignment == text4center || text->alignment == text4right) {
        if (obj->w == 0)
            obj->r.right = dp4clamp(static_cast<int32_t>(obj->r.left) + text4width_estimate(text, &tm));
        const int32_t width = s->text_width(text->style, shown, len);
        if (text->alignment == text4center)
            x = (obj->r.right - obj->r.left - width) / 2 + obj->r.left;
        else
            x = obj->r.right - width;
        if (x < 0)
            x = 0;
    }
    s->draw_text(text->style, x, y, shown, len, colour);
    return 0;
}

int16_t report4new_page(REPORT4 *report, int16_t top)
{
    surface4 *s = surface_of(report);
    if (s == nullptr)
        return -1;
    VESK4 *vesk = report->vesk;
    const int32_t finished = vesk->pageno;
    vesk->pageno++;
    report->page_no++;
    report->y = top;
    report->cline = top;
    if (report->to_screen) {
        if (s->end_page() < 0) {
            e4describe(vesk, err4result, "On New Frame", nullptr, nullptr);
            return -1;
        }
        // The finished page waits for the user's Next Page or Close Window.
        report->preview_page = finished;
        window4command(report, 0);
        report4message_loop(report);
        return 0;
    }
    report4abort_proc(reinterpret_cast<uintptr_t>(report->hDC), 0);
    if (s->end_page() < 0) {
        e4describe(vesk, err4result, "On New Frame", nullptr, nullptr);
        return -1;
    }
    if (report->report_command < 0 && report->hDC->started) {
        s->abort_doc();
        report->hDC->started = 0;
    }
    return 0;
}

}  // extern "C"
