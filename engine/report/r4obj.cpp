// Layout areas and the text objects placed in them: creation by kind, the
// setters, the report order of areas and objects, text lengths and width
// estimates.
#include <string.h>

#include "report4int.h"

namespace {

// Builds text objects inside a report's layout areas and walks them in report order. The creators
// for expressions, fields, labels and totals go through text4create, which takes zeroed memory
// from the report's text pool and links the object into its area; the creator then sets
// object_type, which later decides what gets freed and how length is measured. Areas form no list
// of their own: objects4next works out the successor from an area's address, and obj4first and
// obj4next rest on that walk. Lengths are counted in characters, computed in 32 bits and clamped
// to 16 when stored.
int16_t sat16(int32_t v)
{
    if (v > 32767)
        return 32767;
    if (v < -32768)
        return -32768;
    return static_cast<int16_t>(v);
}

// The expression rule of the text length (result length, dates by their
// picture, numbers with room for separators and decimals).
int32_t expr_len(const TEXT4 *t)
{
    EXPR4 *e = t->expr;
    if (e == nullptr)
        return 0;
    const int16_t type = expr4type(e);
    int32_t len;
    // A date is as long as its picture, the object's own before the session's: "MM/DD/YY" gives 8.
    // The numeric adjustments below are skipped.
    if (type == r4date || type == r4date_doub) {
        const char *picture = t->date_format != nullptr ? t->date_format : e->vesk->date_format;
        len = static_cast<int32_t>(strnlen(picture, 255));
        return len;
    }
    len = expr4len(e);
    // For example, length 10 becomes 10 / 3 + 10 - 1 = 12, and 2 decimals plus the point make 15.
    // Exponent form then gives 15 / 10 + 6 = 7, while dollar or percent gives 16. Types other than
    // r4num, r4num_doub included, keep the plain expression length.
    if (type == r4num) {
        len = len / 3 + len - 1;
        if (t->dec > 0)
            len += t->dec + 1;
        if (t->numeric_type == text4exponent)
            len = len / 10 + 6;
        else if (t->numeric_type == text4dollar || t->numeric_type == text4percent)
            len += 1;
    }
    return len;
}

}  // namespace

// The comparison is by address, so it holds only for the header embedded in the group itself, not
// for a copy of it.
int16_t objects4is_header(const OBJECTS4 *area)
{
    return area != nullptr && area->group != nullptr && area == &area->group->header;
}

extern "C" {

void objectsort4init(OBJECTS4 *area, REPORT4 *report, GROUP4 *group)
{
    if (area == nullptr)
        return;
    area->group = group;
    area->report = report;
    // Only a group's header starts with a height, 333 thousandths of an inch; other areas keep
    // what they had.
    if (group != nullptr && area == &group->header)
        area->height = 333;
}

int16_t objects4height(OBJECTS4 *area, int16_t height)
{
    if (area == nullptr)
        return -1;
    const int16_t old = area->height;
    // A negative height changes nothing, which lets a caller just read the current one.
    if (height >= 0)
        area->height = height;
    return old;
}

OBJECTS4 *objects4first(REPORT4 *report)
{
    return report != nullptr ? &report->page_header : nullptr;
}

// The order is page header, page footer, title, summary, then each group's header and footer in
// list order. Null ends the walk, and also comes back for an area not yet tied to a report.
OBJECTS4 *objects4next(OBJECTS4 *area)
{
    if (area == nullptr || area->report == nullptr)
        return nullptr;
    REPORT4 *report = area->report;
    if (area == &report->page_header)
        return &report->page_footer;
    if (area == &report->page_footer)
        return &report->title;
    if (area == &report->title)
        return &report->summary;
    GROUP4 *next = nullptr;
    if (area == &report->summary) {
        next = static_cast<GROUP4 *>(l4first(&report->groups));
    } else if (area->group != nullptr) {
        if (area == &area->group->header)
            return &area->group->footer;
        // From a footer the walk moves to the following group; after the last group next stays
        // null.
        next = static_cast<GROUP4 *>(l4next(&report->groups, area->group));
    }
    return next != nullptr ? &next->header : nullptr;
}

OBJ4 *obj4first(REPORT4 *report)
{
    // Empty areas are passed over, so null means that no area of the report holds an object.
    for (OBJECTS4 *area = objects4first(report); area != nullptr; area = objects4next(area))
        if (void *first = l4first(&area->list))
            return static_cast<OBJ4 *>(first);
    return nullptr;
}

OBJ4 *obj4next(OBJ4 *obj)
{
    if (obj == nullptr || obj->list == nullptr)
        return nullptr;
    // The rest of the object's own area comes first, then the first object of the next area that
    // has one.
    if (void *next = l4next(&obj->list->list, obj))
        return static_cast<OBJ4 *>(next);
    for (OBJECTS4 *area = objects4next(obj->list); area != nullptr; area = objects4next(area))
        if (void *first = l4first(&area->list))
            return static_cast<OBJ4 *>(first);
    return nullptr;
}

void objects4purge(OBJECTS4 *area)
{
    if (area == nullptr)
        return;
    // Takes the head afresh each time, because obj4free unlinks and releases the node that a
    // stepping loop would still need.
    while (void *first = l4first(&area->list))
        obj4free(static_cast<OBJ4 *>(first));
}

void obj4free(OBJ4 *obj)
{
    if (obj == nullptr || obj->list == nullptr)
        return;
    OBJECTS4 *area = obj->list;
    // Valid because the OBJ4 part sits at the start of TEXT4; the list nodes rely on the same
    // layout.
    auto *text = reinterpret_cast<TEXT4 *>(obj);
    // Unlinking comes before the memory goes back to the pool, so the list never points at a
    // released object.
    l4remove(&area->list, obj);
    u4free(text->date_format);
    // The object owns its parsed expression or its label copy. Fields and totals belong to others
    // and are left alone.
    if (obj->object_type == obj4expr)
        expr4free(text->expr);
    else if (obj->object_type == obj4label)
        u4free(text->ptr);
    REPORT4 *report = area->report;
    if (report != nullptr && report->text_memory != nullptr)
        mem4free(report->text_memory, text);
}

TEXT4 *text4create(OBJECTS4 *area, int16_t x, int16_t y)
{
    if (area == nullptr || area->report == nullptr)
        return nullptr;
    REPORT4 *report = area->report;
    VESK4 *vesk = report->vesk;
    // A pending negative error code blocks every creation until it is cleared.
    if (vesk->error_code < 0)
        return nullptr;
    auto *text = static_cast<TEXT4 *>(mem4create_alloc(vesk, &report->text_memory, 5,
                                                       static_cast<uint16_t>(sizeof(TEXT4)), 5, 0));
    if (text == nullptr) {
        // An error other than a memory error is left standing, so its cause is not overwritten by
        // this message.
        if (vesk->error_code >= 0 || vesk->error_code == err4memory) {
            vesk->error_code = 0;
            e4describe(vesk, err4report, "Unable to Allocate Memory for Text Object", nullptr, nullptr);
        }
        return nullptr;
    }
    memset(text, 0, sizeof *text);
    l4add(&area->list, text);
    // Status 3 draws on every pass; text4display_once switches to the once-only states.
    text->obj.display_status = 3;
    text->obj.x = x;
    text->obj.y = y;
    text->obj.list = area;
    text->alignment = text4left;
    text->display_zero = 1;
    text->style = static_cast<STYLE4 *>(report->styles.selected);
    return text;
}

TEXT4 *text4expr(OBJECTS4 *area, int16_t x, int16_t y, const char *expr)
{
    if (area == nullptr || area->report == nullptr || expr == nullptr)
        return nullptr;
    REPORT4 *report = area->report;
    TEXT4 *text = text4create(area, x, y);
    if (text == nullptr)
        return nullptr;
    text->obj.object_type = obj4expr;
    text->expr = expr4parse(report4data(report), expr);
    if (text->expr == nullptr) {
        // Clearing the code keeps one bad expression from making text4create refuse later objects.
        // The half-built object is then taken out of its area again.
        report->vesk->error_code = 0;
        obj4free(&text->obj);
        return nullptr;
    }
    const int16_t type = expr4type(text->expr);
    if (type == r4num || type == 'F' || type == r4num_doub || type == 'f')
        text->alignment = text4right;
    if (type == r4date || type == r4date_doub)
        text->len = sat16(static_cast<int32_t>(strnlen(report->vesk->date_format, 255)));
    else
        text->len = expr4len(text->expr);
    return text;
}

TEXT4 *text4field(OBJECTS4 *area, int16_t x, int16_t y, FIELD4 *field)
{
    if (field == nullptr)
        return nullptr;
    TEXT4 *text = text4create(area, x, y);
    if (text == nullptr)
        return nullptr;
    text->obj.object_type = obj4field;
    text->field = field;
    text->len = sat16(field->len);
    text->dec = field->dec;
    const int16_t type = field->type;
    if (type == 'N' || type == 'F' || type == 'n' || type == 'f')
        text->alignment = text4right;
    return text;
}

TEXT4 *text4label(OBJECTS4 *area, int16_t x, int16_t y, const char *label)
{
    if (label == nullptr)
        return nullptr;
    TEXT4 *text = text4create(area, x, y);
    if (text == nullptr)
        return nullptr;
    text->obj.object_type = obj4label;
    // The cap makes the cast to 16 bits below lossless; a longer label is cut at 32767 bytes.
    const size_t n = strnlen(label, 32767);
    text->ptr = report4dup(area->report->vesk, label, n);
    if (text->ptr == nullptr) {
        obj4free(&text->obj);
        return nullptr;
    }
    text->len = static_cast<int16_t>(n);
    return text;
}

TEXT4 *text4total(OBJECTS4 *area, int16_t x, int16_t y, TOTAL4 *total)
{
    if (total == nullptr)
        return nullptr;
    TEXT4 *text = text4create(area, x, y);
    if (text == nullptr)
        return nullptr;
    text->obj.object_type = obj4total;
    text->total = total;
    text->alignment = text4right;
    // Without a calculation to measure, the length stays 0 from the creation; text4width_estimate
    // puts 8 in its place.
    if (total->calc_ptr != nullptr && total->calc_ptr->expr != nullptr)
        text->len = expr4len(total->calc_ptr->expr);
    return text;
}

void text4alignment(TEXT4 *text, int16_t alignment)
{
    if (text != nullptr)
        text->alignment = alignment;
}

void text4numeric(TEXT4 *text, int16_t numeric_type)
{
    if (text != nullptr)
        text->numeric_type = numeric_type;
}

void text4len_max(TEXT4 *text, int16_t len_max)
{
    if (text != nullptr)
        text->len_max = len_max;
}

void text4dec(TEXT4 *text, int16_t dec)
{
    if (text != nullptr)
        text->dec = dec;
}

void text4use_brackets(TEXT4 *text, int16_t flag)
{
    if (text != nullptr)
        text->use_brackets = static_cast<char>(flag);
}

void text4display_zero(TEXT4 *text, int16_t flag)
{
    if (text != nullptr)
        text->display_zero = static_cast<char>(flag);
}

int16_t text4date_format(TEXT4 *text, const char *picture)
{
    if (text == nullptr)
        return -1;
    // The old picture goes before the new one is copied, so a failed copy returns -1 and leaves
    // the object on the session's picture, just as passing null does.
    u4free(text->date_format);
    text->date_format = nullptr;
    if (picture == nullptr)
        return 0;
    VESK4 *vesk = text->obj.list != nullptr && text->obj.list->report != nullptr ? text->obj.list->report->vesk
                                                                                 : nullptr;
    text->date_format = report4dup(vesk, picture, strnlen(picture, 255));
    return text->date_format != nullptr ? 0 : -1;
}

STYLE4 *text4style(TEXT4 *text, STYLE4 *style)
{
    if (text == nullptr)
        return nullptr;
    STYLE4 *old = text->style;
    // A null style only queries; the object keeps the one it has.
    if (style != nullptr)
        text->style = style;
    return old;
}

// Sets the length in characters, not the object's w. For expressions, fields and totals a later
// text4len_set or width estimate can replace it.
int16_t text4width(TEXT4 *text, int16_t width)
{
    if (text == nullptr)
        return -1;
    const int16_t old = text->len;
    text->len = width;
    return old;
}

void text4display_once(TEXT4 *text, GROUP4 *group)
{
    if (text == nullptr)
        return;
    text->reset_group = group;
    // Status 2 means armed: obj4display draws once and sets 1, which suppresses further drawing
    // until report4object_rects re-arms it. A null group goes back to drawing every time.
    text->obj.display_status = group != nullptr ? 2 : 3;
}

void text4len_set(TEXT4 *text)
{
    if (text == nullptr)
        return;
    switch (text->obj.object_type) {
    case obj4expr:
        text->len = sat16(expr_len(text));
        break;
    case obj4field:
        if (text->field != nullptr)
            text->len = sat16(text->field->len);
        break;
    case obj4label:
        if (text->ptr != nullptr)
            text->len = sat16(static_cast<int32_t>(strnlen(text->ptr, 32767)));
        break;
    case obj4total:
        text->len = 8;
        break;
    default:
        break;
    }
}

// An explicit w wins, then len_max, then the length by kind. Estimates come out in the unit of the
// metrics passed in, so 15 characters at an average of 80 give 1200; without metrics they are 0.
int16_t text4width_estimate(TEXT4 *text, const TEXTMETRIC4 *metrics)
{
    if (text == nullptr)
        return 0;
    if (text->obj.w > 0)
        return text->obj.w;
    const int32_t ave = metrics != nullptr ? metrics->tmAveCharWidth : 0;
    if (text->len_max > 0)
        return sat16(static_cast<int32_t>(text->len_max) * ave);
    // Labels keep this stored length, while the other kinds are measured again below.
    int32_t len = text->len;
    switch (text->obj.object_type) {
    case obj4total:
        len = 8;
        break;
    case obj4expr:
        len = expr_len(text);
        break;
    case obj4field:
        if (text->field != nullptr)
            len = text->field->len;
        break;
    default:
        break;
    }
    // The estimate also updates the stored length, but not when w or len_max decided the width.
    text->len = sat16(len);
    return sat16(len * ave);
}

}  // extern "C"
