// Test helpers for reports: three related tables in a temporary folder, and
// a text dump of everything a report holds (to compare two reports).
#pragma once

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "d4all.h"

// customer (ID, NAME, CITY, SINCE, ACTIVE) -> orders (CUST_ID, ORDER_NO,
// AMOUNT) -> items (ORDER_NO, QTY, PRICE), each with a production index.
struct ReportTables {
    // Value-initialised because the destructor passes it to d4init_undo() even when create() was
    // never called.
    VESK4  vesk{};
    DATA4 *customer = nullptr;
    DATA4 *orders = nullptr;
    DATA4 *items = nullptr;

    static void add(DATA4 *d4, std::initializer_list<std::pair<const char *, std::string>> values)
    {
        // The order matters: start the append, blank the buffer, assign, then append. Blanking
        // keeps fields missing from the list from carrying over data of an earlier record.
        d4append_start(d4, 0);
        d4blank(d4);
        for (auto &v : values)
            f4assign(d4field(d4, v.first), v.second.c_str());
        d4append(d4);
    }

    // Creates the tables in folder (which must exist; "" for the current one).
    bool create(const std::string &folder = "")
    {
        d4init(&vesk);
        vesk.safety = 0;
        static const FIELD4INFO cf[] = {{"ID", 'N', 4, 0},     {"NAME", 'C', 16, 0}, {"CITY", 'C', 12, 0},
                                        {"SINCE", 'D', 8, 0},  {"ACTIVE", 'L', 1, 0}, {nullptr, 0, 0, 0}};
        static const TAG4INFO ct[] = {{"NAME", "UPPER(NAME)", nullptr, 0, 0},
                                      {"CITY", "CITY", nullptr, 0, 0},
                                      {"ID", "ID", nullptr, 0, 0},
                                      {nullptr, nullptr, nullptr, 0, 0}};
        static const FIELD4INFO of[] = {
            {"CUST_ID", 'N', 4, 0}, {"ORDER_NO", 'N', 6, 0}, {"AMOUNT", 'N', 9, 2}, {nullptr, 0, 0, 0}};
        static const TAG4INFO ot[] = {{"CUST_ID", "CUST_ID", nullptr, 0, 0},
                                      {"ORDER_NO", "ORDER_NO", nullptr, 0, 0},
                                      {nullptr, nullptr, nullptr, 0, 0}};
        static const FIELD4INFO itf[] = {
            {"ORDER_NO", 'N', 6, 0}, {"QTY", 'N', 4, 0}, {"PRICE", 'N', 8, 2}, {nullptr, 0, 0, 0}};
        static const TAG4INFO itt[] = {{"ORDER_NO", "ORDER_NO", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
        // The folder is simply put in front of the name, so it must end with a separator: "tmp/"
        // gives "tmp/customer", while "tmp" would give "tmpcustomer".
        customer = d4create(&vesk, (folder + "customer").c_str(), cf, ct);
        orders = d4create(&vesk, (folder + "orders").c_str(), of, ot);
        items = d4create(&vesk, (folder + "items").c_str(), itf, itt);
        if (customer == nullptr || orders == nullptr || items == nullptr)
            return false;
        // Customer 1 leads to order 1001 and on to one item. Customer 2 leads to order 1002, which
        // has no item, so the last link of the chain also meets a missing match.
        add(customer, {{"ID", "1"}, {"NAME", "Morgan"}, {"CITY", "Leeds"}, {"SINCE", "19990301"}, {"ACTIVE", "T"}});
        add(customer, {{"ID", "2"}, {"NAME", "Alvarez"}, {"CITY", "Porto"}, {"SINCE", "20040715"}, {"ACTIVE", "N"}});
        add(orders, {{"CUST_ID", "1"}, {"ORDER_NO", "1001"}, {"AMOUNT", "250.5"}});
        add(orders, {{"CUST_ID", "2"}, {"ORDER_NO", "1002"}, {"AMOUNT", "19.99"}});
        add(items, {{"ORDER_NO", "1001"}, {"QTY", "3"}, {"PRICE", "12.5"}});
        // Flushes so that the rows and keys reach the files; a failure here makes create() fail as
        // well.
        return d4flush_files(&vesk) == 0;
    }

    // customer (tag NAME) -> orders by CUST_ID (scan) -> items by ORDER_NO.
    RELATE4 *relation()
    {
        RELATE4 *root = relate4init(customer);
        // The tag is selected in the table and also recorded in the root node, from which
        // dump_report() prints it.
        d4tag_select(customer, d4tag(customer, "NAME"));
        root->data_tag = d4tag(customer, "NAME");
        // The expression "ID" belongs to the master table, and its value is looked up in the
        // slave's CUST_ID tag. The items node works the same way with ORDER_NO.
        RELATE4 *o = relate4create_slave(root, orders, "ID", d4tag(orders, "CUST_ID"));
        // A customer may have several orders, and a scan relation visits each of them. The two
        // slaves get different types and error actions, so a dump shows if they were swapped.
        relate4type(o, relate4scan);
        relate4error_action(o, relate4skip_rec);
        RELATE4 *i = relate4create_slave(o, items, "ORDER_NO", d4tag(items, "ORDER_NO"));
        relate4error_action(i, relate4terminate);
        relate4type(i, relate4approx);
        return root;
    }

    // A report built on these tables keeps pointers to vesk and to the relation, so it must not be
    // used after this object is gone.
    ~ReportTables() { d4init_undo(&vesk); }
};

// Builds a report using every feature of the model (the round-trip report
// of the report-file tests).
inline REPORT4 *build_full_report(ReportTables &t)
{
    RELATE4 *root = t.relation();
    relate4query_set(root, "CUSTOMER->ID > 0");
    relate4sort_set(root, "CUSTOMER->CITY");
    REPORT4 *r = report4init(root);
    // Null means that no report was made. A later failure to create a calculation returns the
    // report as far as it was built, so a non-null result alone does not prove it complete.
    if (r == nullptr)
        return nullptr;
    // One font record serves both styles. Each style holds its own LOGFONT4, so the changes made
    // below for the heading leave "Plain" with the stock font.
    LOGFONT4 lf;
    font4stock(&lf);
    STYLE4 *plain = style4create(r, "Plain", &lf);
    lf.lfHeight = -200;
    lf.lfWeight = 700;
    lf.lfItalic = 1;
    lf.lfUnderline = 1;
    lf.lfPitchAndFamily = 0x22;
    strcpy(lf.lfFaceName, "Arial");
    STYLE4 *bold = style4create(r, "Bold Heading", &lf);
    style4color(bold, RGB(200, 10, 20));
    bold->iptsize = 14;
    // The lengths are passed explicitly because the first sequence contains a zero byte: ESC ( s 3
    // B, NUL and x make 7 bytes, and a length found by strlen would stop at 5.
    style4codes(bold, "\x1b(s3B\x00x", 7, "\x1b(s0B", 5);
    // The literal is split because E is a hexadecimal digit: written as one string, the escape
    // would swallow it and no longer mean ESC followed by E.
    style4codes(plain, nullptr, 0, "\x1b" "E", 2);
    style4default_set(r, plain);
    // Neighbouring settings get different values, such as 3, 4 and 5 for the sensitivities, so
    // that a comparison of dumps reveals two fields exchanged when saving or loading.
    r->margin_left = 250;
    r->margin_right = 125;
    r->report_width = 7500;
    report4symbols_numeric(r, '.', ',');
    report4currency(r, 'E');
    report4leading_zero(r, 1);
    report4display(r, 0);
    r->hide_info = 1;
    r->units = units4inches;
    r->sensitivity_x = 3;
    r->sensitivity_y = 4;
    r->sensitivity_adjust = 5;
    r->sheight = 66;
    r->swidth = 132;
    r->use_styles = 1;

    GROUP4 *by_city = group4create(r);
    GROUP4 *by_cust = group4create(r);
    GROUP4 *detail = group4create(r);  // no expression: the detail band
    group4name_set(by_city, "BYCITY");
    // by_cust and detail keep the label " ": saving numbers the second.
    by_city->swap_header = 1;
    by_city->repeat_header = 1;
    // Sets the flags that by_city leaves alone, so the four flags in the dump lines of the groups
    // tell which one was lost or moved.
    by_cust->swap_footer = 1;
    by_cust->reset_page = 1;
    objects4height(&by_city->footer, 200);
    objects4height(&detail->header, 180);

    // Calculations that use calculations, and totals of every kind.
    EXPR4CALC *amt = expr4calc_create(&t.vesk, expr4parse(t.customer, "ORDERS->AMOUNT"), "AMT");
    EXPR4CALC *amt2 = expr4calc_create(&t.vesk, expr4parse(t.customer, "AMT() * 2"), "AMT2");
    if (amt == nullptr || amt2 == nullptr)
        return r;
    // Builds a chain of three: the total uses AMT2(), which uses AMT(), which reads the field.
    // Order 1001 with 250.5 thus adds 501 to the sum.
    TOTAL4 *sum = total4create(r, "SUMAMT", "AMT2()", total4sum);
    TOTAL4 *low = total4create(r, "LOWAMT", "AMT()", total4lowest);
    TOTAL4 *high = total4create(r, "HIGHAMT", "ORDERS->AMOUNT", total4highest);
    TOTAL4 *count = total4create(r, "COUNT", "1", total4count);
    TOTAL4 *avg = total4create(r, "AVGQTY", "ITEMS->QTY", total4average);
    // Two totals reset at different groups and the other three get no reset level, so both cases
    // are covered.
    total4reset_level(sum, by_city);
    total4reset_level(count, by_cust);
    // A group expression that uses a calculation.
    group4expr(by_city, "CITY");
    // Joins two strings of fixed width. Customer 1 with order 1001 gives "   1" and "   250.50",
    // 13 characters in all.
    group4expr(by_cust, "STR(ID,4)+STR(AMT(),9,2)");

    // From here on, objects of all four kinds (label, expression, total and field) are spread over
    // the page, title, summary and group areas, with differing formats.
    TEXT4 *t1 = text4label(&r->page_header, 10, 20, "Sales by city");
    text4style(t1, bold);
    text4alignment(t1, text4center);
    t1->obj.w = 4000;
    TEXT4 *t2 = text4expr(&r->page_footer, 0, 0, "PAGENO()");
    (void)t2;
    TEXT4 *t3 = text4expr(&r->title, 0, 0, "SINCE");
    // With this format the date 19990301 reads 01.03.1999.
    text4date_format(t3, "DD.MM.CCYY");
    text4expr(&r->summary, 100, 0, "'Total'");
    // Refers to the total made above, so the total must exist before the object that shows it.
    TEXT4 *t5 = text4total(&r->summary, 2000, 0, sum);
    text4numeric(t5, text4dollar);
    text4use_brackets(t5, 1);
    text4dec(t5, 2);
    TEXT4 *t6 = text4expr(&by_city->header, 0, 0, "CITY");
    text4display_once(t6, by_cust);
    text4total(&by_city->footer, 0, 0, low);
    text4total(&by_city->footer, 900, 0, high);
    TEXT4 *t9 = text4total(&by_city->footer, 1800, 0, avg);
    text4numeric(t9, text4exponent);
    text4dec(t9, 3);
    text4total(&by_cust->footer, 0, 0, count);
    TEXT4 *f1 = text4field(&detail->header, 0, 0, d4field(t.orders, "AMOUNT"));
    text4numeric(f1, text4percent);
    text4display_zero(f1, 0);
    text4len_max(f1, 12);
    TEXT4 *f2 = text4field(&detail->header, 1500, 0, d4field(t.items, "QTY"));
    text4alignment(f2, text4left);
    // An expression over two fields of the items table, as opposed to the plain field objects
    // before it. Its settings, including the date format on a numeric value, are there to be
    // stored and compared.
    TEXT4 *f3 = text4expr(&detail->header, 3000, 0, "ITEMS->PRICE * ITEMS->QTY");
    text4display_once(f3, by_city);
    text4date_format(f3, "CCYY");
    // Set directly in the object, so that the dump has a status to show for it.
    f3->obj.display_status = 1;
    text4label(&detail->footer, 0, 0, "--");
    return r;
}

// Declared separately to carry the attribute, which lets the compiler check the arguments against
// the format: parameter 2 is the format and the variable arguments start at 3.
inline void dump_add(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
inline void dump_add(std::string &out, const char *fmt, ...)
{
    // A line holds at most 1023 characters; vsnprintf cuts off the rest and still terminates the
    // text.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out += buf;
    out += '\n';
}

inline const char *dump_area_name(REPORT4 *r, OBJECTS4 *a)
{
    // Shared by all calls, so the name of a group area is valid until the next such call. The
    // caller formats it at once.
    static char buf[40];
    // Areas are recognised by address. The four areas of the report itself must be ruled out
    // first, because the last step reads a->group.
    if (a == &r->page_header) return "page_header";
    if (a == &r->page_footer) return "page_footer";
    if (a == &r->title) return "title";
    if (a == &r->summary) return "summary";
    snprintf(buf, sizeof buf, "%s of group %d", a == &a->group->header ? "header" : "footer", a->group->position);
    return buf;
}

// Everything a report holds, one line per thing.
inline std::string dump_report(REPORT4 *r)
{
    std::string out;
    VESK4 *vesk = r->vesk;
    RELATE4 *root = r->relate;
    // The report may hold any node of the relation, so climb to the top to dump the whole tree.
    while (root->master != nullptr)
        root = root->master;
    // The loop has no step of its own: relate4next() moves n to the next node, and a result of 2
    // ends the walk.
    for (RELATE4 *n = root; n != nullptr;) {
        // File names are part of the dump, so two reports compare equal only when their index
        // files carry the same names.
        std::string indexes;
        for (void *p = l4first(&n->data->indexes); p; p = l4next(&n->data->indexes, p))
            indexes += std::string(" ") + static_cast<INDEX4 *>(p)->file.name;
        dump_add(out, "node %s tag=%s master=%s match=%d type=%d error=%d master_of=%s indexes:%s", d4alias(n->data),
                 n->data_tag ? n->data_tag->alias : "-", n->master_expr ? expr4source(n->master_expr) : "-",
                 n->match_len, n->relation_type, n->error_action, n->master ? d4alias(n->master->data) : "-",
                 indexes.c_str());
        if (relate4next(&n) == 2)
            break;
    }
    RELATION4 *rel = root->relation;
    // A missing query or sort is printed as empty text, since a null pointer must not reach %s.
    dump_add(out, "query=%s sort=%s", rel->expr_source ? rel->expr_source : "", rel->sort_source ? rel->sort_source : "");
    dump_add(out, "margins %d %d %d %d width %d symbols %d %d %d lz %d", r->margin_top, r->margin_bottom,
             r->margin_left, r->margin_right, r->report_width, r->decimal_point, r->thousand_separator,
             r->currency_sym, r->leading_zero);
    dump_add(out, "screen %d hide %d units %d sens %d %d %d size %d %d styles %d handle %d", r->to_screen,
             r->hide_info, r->units, r->sensitivity_x, r->sensitivity_y, r->sensitivity_adjust, r->sheight,
             r->swidth, r->use_styles, r->output_handle);
    for (void *p = l4first(&r->styles); p; p = l4next(&r->styles, p)) {
        STYLE4 *s = static_cast<STYLE4 *>(p);
        // The codes are byte sequences with a length, not terminated strings; a style without
        // codes gives an empty string. The dump prints the length next to the text.
        std::string before(s->codes_before ? s->codes_before : "", s->codes_before ? s->codes_before_len : 0);
        std::string after(s->codes_after ? s->codes_after : "", s->codes_after ? s->codes_after_len : 0);
        dump_add(out, "style %s face=%s h=%d w=%d esc=%d or=%d wt=%d it=%d ul=%d so=%d cs=%d op=%d cp=%d q=%d pf=%d "
                 "color=%06x pt=%d before=%d:%s after=%d:%s%s",
                 s->name, s->lf.lfFaceName, s->lf.lfHeight, s->lf.lfWidth, s->lf.lfEscapement, s->lf.lfOrientation,
                 s->lf.lfWeight, s->lf.lfItalic, s->lf.lfUnderline, s->lf.lfStrikeOut, s->lf.lfCharSet,
                 s->lf.lfOutPrecision, s->lf.lfClipPrecision, s->lf.lfQuality, s->lf.lfPitchAndFamily,
                 static_cast<unsigned>(s->color), s->iptsize, s->codes_before_len, before.c_str(), s->codes_after_len,
                 after.c_str(), p == r->styles.selected ? " (default)" : "");
    }
    for (void *p = l4first(&r->groups); p; p = l4next(&r->groups, p)) {
        GROUP4 *g = static_cast<GROUP4 *>(p);
        dump_add(out, "group %d '%s' expr=%s heights %d %d flags %d %d %d %d", g->position, g->label,
                 g->expr ? expr4source(g->expr) : "-", g->header.height, g->footer.height, g->swap_header,
                 g->repeat_header, g->swap_footer, g->reset_page);
    }
    // Calculations hang on the engine's object, not on the report, so this lists all those present
    // there. One that belongs to a total also shows the type and reset group of that total.
    for (void *p = l4first(&vesk->calc_list); p; p = l4next(&vesk->calc_list, p)) {
        EXPR4CALC *c = static_cast<EXPR4CALC *>(p);
        dump_add(out, "calc %s = %s type %c total %d reset %s", c->name, expr4source(c->expr), expr4type(c->expr),
                 c->total ? c->total->total_type : 0,
                 c->total && c->total->reset_level ? c->total->reset_level->label : "-");
    }
    // Takes the areas in the engine's own order and, within each, the objects in list order, so a
    // change of order shows up as a difference.
    for (OBJECTS4 *a = objects4first(r); a; a = objects4next(a)) {
        dump_add(out, "area %s height %d objects %d", dump_area_name(r, a), a->height, a->list.n_link);
        for (void *p = l4first(&a->list); p; p = l4next(&a->list, p)) {
            TEXT4 *t = static_cast<TEXT4 *>(p);
            std::string content;
            // The kind decides which member describes the object: 0 an expression, 1 fixed text, 2
            // a field, printed like ORDERS->AMOUNT, and otherwise a total, named by its
            // calculation.
            switch (t->obj.object_type) {
            case 0: content = expr4source(t->expr); break;
            case 1: content = t->ptr; break;
            case 2: content = std::string(d4alias(t->field->data)) + "->" + t->field->name; break;
            default: content = t->total->calc_ptr->name; break;
            }
            dump_add(out, "  obj kind %d '%s' at %d,%d w %d style %s align %d num %d dec %d max %d br %d zero %d "
                     "status %d reset %s date %s",
                     t->obj.object_type, content.c_str(), t->obj.x, t->obj.y, t->obj.w,
                     t->style ? t->style->name : "-", t->alignment, t->numeric_type, t->dec, t->len_max,
                     t->use_brackets, t->display_zero, t->obj.display_status,
                     t->reset_group ? t->reset_group->label : "-", t->date_format ? t->date_format : "-");
        }
    }
    // Holds names and values but no addresses, so reports built separately can be compared as
    // plain strings.
    return out;
}
