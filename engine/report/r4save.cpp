// Saving a report: the relation, the report record, styles, groups, named
// calculations and totals, every area with its objects, the query, the sort
// and the report's name, each written byte by byte in the file's layout.
// The file is written under a temporary name beside the target and renamed
// into place once it is complete, so a failed save leaves no half file.
#include <string.h>

#include "f4platform.h"
#include "r4file.h"
#include "report4int.h"
#include "u4le.h"
#include "u4path.h"

namespace {

namespace f = r4file;

// Writes a report as one sequential byte stream. report4save opens a temporary file, sets up a
// buffered writer and passes it to write_report, which calls write_relation and write_area for the
// nested parts. Fixed-size records are zeroed, filled at the offsets in r4file and followed by
// strings, with presence flags and counts in the records telling which items come next. No write
// is checked on its own: errors gather in the shared error_code, which report4save tests once
// everything has been written. The order of the writes is the file format, so moving one changes
// the layout.
struct out {
    FILE4SEQ_WRITE seq;
    void bytes(const void *p, size_t n) { file4seq_write(&seq, p, static_cast<uint16_t>(n)); }
    void i16(int16_t v)
    {
        unsigned char b[2];
        u4le16_put(b, static_cast<uint16_t>(v));
        bytes(b, 2);
    }
    // A string item: the length, the bytes and a NUL.
    void str(const char *s)
    {
        // A null string is stored as an empty one, three bytes in all, so the item is never
        // missing from the stream. "AB" takes five bytes: two for the length, two characters and
        // the NUL.
        if (s == nullptr)
            s = "";
        // 32767 is the largest int16_t, so the stored length can't turn negative; a longer string
        // is cut there.
        size_t n = strnlen(s, 32767);
        i16(static_cast<int16_t>(n));
        bytes(s, n);
        bytes("", 1);
    }
    // A code item: the length, the codes and the byte after them (a NUL).
    void codes(const char *c, int16_t n)
    {
        // The length must not be negative, since the cast to size_t would make it huge.
        // write_report calls this only with a non-null pointer and a positive length.
        i16(n);
        bytes(c, static_cast<size_t>(n));
        bytes("", 1);
    }
};

void put16(unsigned char *rec, int at, int16_t v)
{
    u4le16_put(rec + at, static_cast<uint16_t>(v));
}

// Only whether the pointer is set goes into the record. What it points to, where the layout needs
// it, is written after the record under the same test.
void put_flag(unsigned char *rec, int at, const void *p)
{
    u4le32_put(rec + at, p != nullptr ? 1u : 0u);
}

// Fills just the object count and the height, leaving other bytes alone, so the caller must pass
// zeroed memory. It serves both for an area's own record and for the copies embedded in the report
// and group records.
void area_image(unsigned char *rec, const OBJECTS4 *area)
{
    put16(rec, f::area::n_link, static_cast<int16_t>(area->list.n_link));
    put16(rec, f::area::height, area->height);
}

void style_image(unsigned char *rec, const STYLE4 *style)
{
    // Callers pass uninitialised buffers, so the clearing also supplies the NULs behind the
    // shortened names. A null style ends up as an all-zero record.
    memset(rec, 0, f::style::size);
    if (style == nullptr)
        return;
    memcpy(rec + f::style::name, style->name, strnlen(style->name, f::style::name_len - 1));
    const LOGFONT4 &lf = style->lf;
    put16(rec, f::style::lf_height, lf.lfHeight);
    put16(rec, f::style::lf_width, lf.lfWidth);
    put16(rec, f::style::lf_escapement, lf.lfEscapement);
    put16(rec, f::style::lf_orientation, lf.lfOrientation);
    put16(rec, f::style::lf_weight, lf.lfWeight);
    rec[f::style::lf_italic] = lf.lfItalic;
    rec[f::style::lf_underline] = lf.lfUnderline;
    rec[f::style::lf_strike_out] = lf.lfStrikeOut;
    rec[f::style::lf_char_set] = lf.lfCharSet;
    rec[f::style::lf_out_precision] = lf.lfOutPrecision;
    rec[f::style::lf_clip_precision] = lf.lfClipPrecision;
    rec[f::style::lf_quality] = lf.lfQuality;
    rec[f::style::lf_pitch_and_family] = lf.lfPitchAndFamily;
    memcpy(rec + f::style::lf_face_name, lf.lfFaceName, strnlen(lf.lfFaceName, f::style::face_len - 1));
    u4le32_put(rec + f::style::color, style->color);
    put16(rec, f::style::iptsize, style->iptsize);
    // A missing code string is recorded with length 0 whatever its length field says, which agrees
    // with write_report leaving out the code item in that case.
    put16(rec, f::style::codes_before_len, style->codes_before != nullptr ? style->codes_before_len : 0);
    put16(rec, f::style::codes_after_len, style->codes_after != nullptr ? style->codes_after_len : 0);
}

// Writes the relations in the order relate4next visits them. That call moves r on and returns a
// step, which is stored after each relation so the shape of the tree can be followed again.
void write_relation(out &o, RELATE4 *root)
{
    for (RELATE4 *r = root; r != nullptr;) {
        DATA4 *data = r->data;
        o.str(data->file.name);
        // The root walks in the order of its table's selected tag.
        TAG4 *tag = r->data_tag;
        // Only a relation without a master is affected. A root with no selected tag falls back on
        // its data_tag, as every slave does.
        if (r->master == nullptr && d4tag_selected(data) != nullptr)
            tag = d4tag_selected(data);
        unsigned char rec[f::relate::size] = {};
        put_flag(rec, f::relate::master_expr, r->master_expr);
        put16(rec, f::relate::match_len, r->match_len);
        // The flag is taken from the tag chosen above, not from r->data_tag, so it agrees with
        // whether an alias is written further down.
        put_flag(rec, f::relate::data_tag, tag);
        put16(rec, f::relate::relation_type, r->relation_type);
        put16(rec, f::relate::error_action, r->error_action);
        o.bytes(rec, sizeof rec);
        o.i16(static_cast<int16_t>(data->indexes.n_link));
        for (void *p = l4first(&data->indexes); p != nullptr; p = l4next(&data->indexes, p))
            o.str(static_cast<INDEX4 *>(p)->file.name);
        if (tag != nullptr)
            o.str(tag->alias);
        if (r->master_expr != nullptr)
            o.str(expr4source(r->master_expr));
        const int16_t step = relate4next(&r);
        // The step is written before it is tested, so the value that ends the walk is in the file
        // too.
        o.i16(step);
        if (step == 2 || step < -1000)
            break;
    }
}

// Writes the area record with its object count, then for each object a text record, a style
// record, two numbers and the strings its type calls for.
void write_area(out &o, const OBJECTS4 *area)
{
    unsigned char rec[f::area::size] = {};
    area_image(rec, area);
    o.bytes(rec, sizeof rec);
    for (void *p = l4first(&area->list); p != nullptr; p = l4next(&area->list, p)) {
        // Every object is read as a TEXT4 whatever its kind; object_type decides below which of
        // its pointers is used.
        auto *t = static_cast<TEXT4 *>(p);
        unsigned char obj[f::text::size] = {};
        put16(obj, f::text::object_type, t->obj.object_type);
        put16(obj, f::text::x, t->obj.x);
        put16(obj, f::text::y, t->obj.y);
        put16(obj, f::text::w, t->obj.w);
        put16(obj, f::text::display_status, t->obj.display_status);
        put16(obj, f::text::len_max, t->len_max);
        put16(obj, f::text::len, t->len);
        put16(obj, f::text::dec, t->dec);
        put16(obj, f::text::alignment, t->alignment);
        put16(obj, f::text::numeric_type, t->numeric_type);
        obj[f::text::use_brackets] = static_cast<unsigned char>(t->use_brackets);
        obj[f::text::display_zero] = static_cast<unsigned char>(t->display_zero);
        put_flag(obj, f::text::date_format, t->date_format);
        put_flag(obj, f::text::reset_group, t->reset_group);
        o.bytes(obj, sizeof obj);
        // The object carries a full copy of its style record rather than a reference by name. The
        // code strings themselves are not written here.
        unsigned char style[f::style::size];
        style_image(style, t->style);
        o.bytes(style, sizeof style);
        // Length and decimals are in the text record as well, but this second pair is part of the
        // layout; dropping it would shift everything after it.
        o.i16(t->len);
        o.i16(t->dec);
        // The number of strings depends on the type alone: a field writes two, the table alias and
        // the field name, and every other type writes one. Null pointers therefore yield empty
        // strings instead of skipped ones.
        switch (t->obj.object_type) {
        case obj4expr:
            o.str(t->expr != nullptr ? expr4source(t->expr) : "");
            break;
        case obj4label:
            o.str(t->ptr);
            break;
        case obj4field:
            o.str(t->field != nullptr ? d4alias(t->field->data) : "");
            o.str(t->field != nullptr ? t->field->name : "");
            break;
        // Totals land here, along with any type not listed above, and are stored by the name of
        // their calculation.
        default:
            o.str(t->total != nullptr && t->total->calc_ptr != nullptr ? t->total->calc_ptr->name : "");
            break;
        }
        // This label and the date format are present only when flagged in the text record, and in
        // this order.
        if (t->reset_group != nullptr)
            o.str(t->reset_group->label);
        if (t->date_format != nullptr)
            o.str(t->date_format);
    }
}

// Writes the whole report in file order. Group records come before the calculations and areas
// because those refer to groups by label.
void write_report(out &o, REPORT4 *report)
{
    VESK4 *vesk = report->vesk;
    o.bytes(f::signature, 2);
    RELATE4 *root = report4root(report);
    write_relation(o, root);

    unsigned char rec[f::report::size] = {};
    // These counts stand ahead of the style and group lists, which have no end marker of their
    // own.
    put16(rec, f::report::groups_n, static_cast<int16_t>(report->groups.n_link));
    put16(rec, f::report::styles_n, static_cast<int16_t>(report->styles.n_link));
    // Only counts and heights go in here; the same four areas are written with their objects near
    // the end.
    area_image(rec + f::report::page_header, &report->page_header);
    area_image(rec + f::report::page_footer, &report->page_footer);
    area_image(rec + f::report::title, &report->title);
    area_image(rec + f::report::summary, &report->summary);
    put16(rec, f::report::margin_top, report->margin_top);
    put16(rec, f::report::margin_bottom, report->margin_bottom);
    put16(rec, f::report::margin_left, report->margin_left);
    put16(rec, f::report::report_width, report->report_width);
    put16(rec, f::report::margin_right, report->margin_right);
    rec[f::report::decimal_point] = static_cast<unsigned char>(report->decimal_point);
    rec[f::report::thousand_separator] = static_cast<unsigned char>(report->thousand_separator);
    rec[f::report::currency_sym] = static_cast<unsigned char>(report->currency_sym);
    rec[f::report::leading_zero] = static_cast<unsigned char>(report->leading_zero);
    put16(rec, f::report::to_screen, report->to_screen);
    put16(rec, f::report::hide_info, report->hide_info);
    put16(rec, f::report::units, report->units);
    put16(rec, f::report::sensitivity_x, report->sensitivity_x);
    put16(rec, f::report::sensitivity_y, report->sensitivity_y);
    put16(rec, f::report::sensitivity_adjust, report->sensitivity_adjust);
    put16(rec, f::report::sheight, report->sheight);
    put16(rec, f::report::swidth, report->swidth);
    put16(rec, f::report::output_handle, report->output_handle);
    put16(rec, f::report::use_styles, report->use_styles);
    o.bytes(rec, sizeof rec);

    for (void *p = l4first(&report->styles); p != nullptr; p = l4next(&report->styles, p)) {
        auto *style = static_cast<STYLE4 *>(p);
        unsigned char srec[f::style::size];
        style_image(srec, style);
        o.bytes(srec, sizeof srec);
        // The item is left out when there are no codes, and the zero length in the style record
        // just written shows that.
        if (style->codes_before != nullptr && style->codes_before_len > 0)
            o.codes(style->codes_before, style->codes_before_len);
        if (style->codes_after != nullptr && style->codes_after_len > 0)
            o.codes(style->codes_after, style->codes_after_len);
    }
    // The default style is stored by name, empty when none is selected.
    auto *def = static_cast<STYLE4 *>(report->styles.selected);
    o.str(def != nullptr ? def->name : "");

    for (void *p = l4first(&report->groups); p != nullptr; p = l4next(&report->groups, p)) {
        auto *g = static_cast<GROUP4 *>(p);
        // This must run for all groups before any label is used as a reference, since totals and
        // objects later in the file name their reset group by it.
        group4unique_label(g);
        unsigned char grec[f::group::size] = {};
        put16(grec, f::group::position, g->position);
        area_image(grec + f::group::header, &g->header);
        put16(grec, f::group::swap_header, g->swap_header);
        put16(grec, f::group::repeat_header, g->repeat_header);
        area_image(grec + f::group::footer, &g->footer);
        put16(grec, f::group::swap_footer, g->swap_footer);
        put16(grec, f::group::reset_page, g->reset_page);
        memcpy(grec + f::group::label, g->label, strnlen(g->label, f::group::label_len - 1));
        o.bytes(grec, sizeof grec);
        o.str(g->expr != nullptr ? expr4source(g->expr) : "");
    }

    // The calculations come from the list in vesk, not from the report, so every one in that list
    // is saved.
    o.i16(static_cast<int16_t>(vesk->calc_list.n_link));
    for (void *p = l4first(&vesk->calc_list); p != nullptr; p = l4next(&vesk->calc_list, p)) {
        auto *calc = static_cast<EXPR4CALC *>(p);
        unsigned char crec[f::calc::size] = {};
        put_flag(crec, f::calc::total, calc->total);
        memcpy(crec + f::calc::name, calc->name, strnlen(calc->name, f::calc::name_len - 1));
        put16(crec, f::calc::cur_result_pos, calc->cur_result_pos);
        o.bytes(crec, sizeof crec);
        // The total's record and reset label sit between the calculation record and its
        // expression, present only when the flag above is set. A null reset_level becomes an empty
        // label.
        if (TOTAL4 *t = calc->total) {
            unsigned char trec[f::total::size] = {};
            put16(trec, f::total::total_type, t->total_type);
            u4le_double_put(trec + f::total::total, t->total);
            u4le_double_put(trec + f::total::low, t->low);
            u4le_double_put(trec + f::total::high, t->high);
            u4le32_put(trec + f::total::count, static_cast<uint32_t>(t->count));
            o.bytes(trec, sizeof trec);
            o.str(t->reset_level != nullptr ? t->reset_level->label : "");
        }
        o.str(calc->expr != nullptr ? expr4source(calc->expr) : "");
    }

    // This second pass keeps the order of the group records, so each header and footer pair can be
    // matched by position.
    for (void *p = l4first(&report->groups); p != nullptr; p = l4next(&report->groups, p)) {
        write_area(o, &static_cast<GROUP4 *>(p)->header);
        write_area(o, &static_cast<GROUP4 *>(p)->footer);
    }
    write_area(o, &report->page_header);
    write_area(o, &report->page_footer);
    write_area(o, &report->title);
    write_area(o, &report->summary);

    RELATION4 *relation = root->relation;
    o.str(relation->expr_source);
    o.str(relation->sort_source);
    o.str(report->report_name);
}

}  // namespace

extern "C" {

// Returns 0 once the file is in place and nonzero otherwise. It refuses to start while an error is
// already pending in vesk.
int16_t report4save(REPORT4 *report, const char *file_name)
{
    if (report == nullptr || file_name == nullptr || report->relate == nullptr)
        return -1;
    VESK4 *vesk = report->vesk;
    if (vesk->error_code < 0)
        return -1;
    report->relate = report4root(report);

    char name[U4PATH_MAX];
    const size_t n = strnlen(file_name, sizeof name);
    // Five bytes are kept for ".REP" and its NUL: a name of 8 characters needs 13.
    if (n + 5 > sizeof name || n == 0) {
        return e4describe(vesk, err4create, "File Name:", file_name, "the name is too long");
    }
    memcpy(name, file_name, n + 1);
    u4name_ext(name, static_cast<int16_t>(sizeof name), "REP", 0);

    // An existing report is kept under the safety switch.
    FILE4 file;
    if (vesk->safety && f4p_exists(name)) {
        const int16_t rc = file4create(&file, vesk, name, 0);
        if (rc == 0) {
            file4close(&file);
        } else {
            // The refusal is passed on in the return value only; a code left here would make the
            // next call stop at its first check.
            vesk->error_code = 0;
            return rc < 0 ? rc : err4create;
        }
    }
    char temp[U4PATH_MAX];
    memcpy(temp, name, strlen(name) + 1);
    // The result must be the old length plus the four suffix characters, which shows nothing was
    // cut: "SALES.REP" has 9 and must become 13.
    if (u4ncat(temp, ".~q5", sizeof temp) != strlen(name) + 4)
        return e4describe(vesk, err4create, "File Name:", name, "the name is too long");
    const int16_t saved_safety = vesk->safety;
    // Safety is off just for this call so a leftover temporary file doesn't block the save, and it
    // is restored before the result is looked at.
    vesk->safety = 0;
    const int16_t rc = file4create(&file, vesk, temp, 1);
    vesk->safety = saved_safety;
    if (rc != 0) {
        vesk->error_code = 0;
        return rc < 0 ? rc : err4create;
    }

    // The name the report keeps: from its last separator on.
    const char *tail = name;
    for (const char *p = name; *p != '\0'; p++)
        if (*p == '\\' || *p == '/')
            tail = p;
    // The copy is made before the old name is freed, so a failed allocation keeps the old name and
    // the save goes on. It has to happen before write_report, which stores report_name as its last
    // item.
    if (char *copy = report4dup(vesk, tail, strlen(tail))) {
        u4free(report->report_name);
        report->report_name = copy;
    } else {
        vesk->error_code = 0;
    }

    out o;
    char buffer[2048];
    file4seq_write_init(&o.seq, &file, 0, buffer, sizeof buffer);
    write_report(o, report);
    // The writer's buffer must reach the file before the file itself is flushed; both steps are
    // skipped after an error.
    if (vesk->error_code >= 0)
        file4seq_write_flush(&o.seq);
    if (vesk->error_code >= 0)
        file4flush(&file);
    // Closed on success and failure alike, and before the rename, since Windows may refuse to
    // rename an open file.
    file4close(&file);
    int16_t result = vesk->error_code < 0 ? vesk->error_code : 0;
    if (result == 0 && u4rename(temp, name) < 0)
        result = e4describe(vesk, err4rename, "File Name:", name, nullptr);
    if (result != 0) {
        // Holds the error code across the removal, so deleting the temporary file doesn't replace
        // the error that caused it.
        e4code_save keep(vesk, e4restore::always);
        u4remove(temp);
    }
    return result;
}

}  // extern "C"
