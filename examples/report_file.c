/* A report definition saved to a report file and loaded back: sales by city,
 * a group per city with a subtotal, a grand total in the summary, a caption
 * line in the page header and one detail line per sale.
 *
 * Build against an installed library:
 *     cc report_file.c $(pkg-config --cflags --libs quenta5)
 *
 * A report is built over a relation (here a single table, walked in the
 * order of its CITY tag). Its layout has four fixed areas (page header and
 * footer, title, summary) and, for every break group, a header and a footer;
 * text objects sit in the areas at positions in thousandths of an inch.
 * Totals are named calculations that accumulate while a report runs. The
 * report file keeps all of it, with the names of the tables and indexes it
 * needs, so that loading it opens them again. */
#include <stdio.h>

#include "d4all.h" /* installed as <quenta5/d4all.h> */

static const FIELD4INFO sales_fields[] = {
    {"CITY", 'C', 10, 0}, {"REP", 'C', 10, 0}, {"AMOUNT", 'N', 9, 2}, {"SOLD", 'D', 8, 0}, {NULL, 0, 0, 0}};
static const TAG4INFO sales_tags[] = {{"CITY", "CITY", NULL, 0, 0}, {NULL, NULL, NULL, 0, 0}};

static void add_sale(DATA4 *d4, const char *city, const char *rep, double amount, const char *sold)
{
    d4append_start(d4, 0);
    d4blank(d4);
    f4assign(d4field(d4, "CITY"), city);
    f4assign(d4field(d4, "REP"), rep);
    f4assign_double(d4field(d4, "AMOUNT"), amount);
    f4assign(d4field(d4, "SOLD"), sold);
    d4append(d4);
}

static const char *kind_name(int16_t kind)
{
    static const char *names[] = {"expression", "label", "field", "total"};
    return kind >= 0 && kind <= 3 ? names[kind] : "?";
}

/* Lists an area's objects: kind, position and what they show. */
static void list_area(const char *title, OBJECTS4 *area)
{
    printf("  %s (height %d):\n", title, area->height);
    for (TEXT4 *t = (TEXT4 *)l4first(&area->list); t != NULL; t = (TEXT4 *)l4next(&area->list, t)) {
        const char *what = t->obj.object_type == obj4expr    ? expr4source(t->expr)
                           : t->obj.object_type == obj4label ? t->ptr
                           : t->obj.object_type == obj4field ? f4name(t->field)
                                                             : t->total->calc_ptr->name;
        printf("    %-10s at %5d,%3d  %-14s style %s\n", kind_name(t->obj.object_type), t->obj.x, t->obj.y, what,
               t->style != NULL ? t->style->name : "none");
    }
}

int main(void)
{
    VESK4 vesk;
    d4init(&vesk);
    vesk.safety = 0; /* the example may run twice in one folder */

    DATA4 *sales = d4create(&vesk, "sales", sales_fields, sales_tags);
    if (sales == NULL)
        return 1; /* the reason was shown through the message hook */
    add_sale(sales, "Porto", "Alvarez", 120.00, "20240105");
    add_sale(sales, "Leeds", "Morgan", 250.50, "20240112");
    add_sale(sales, "Porto", "Silva", 99.90, "20240201");
    add_sale(sales, "Leeds", "Chen", 410.00, "20240214");

    /* ---- build */
    d4tag_select(sales, d4tag(sales, "CITY"));
    RELATE4 *root = relate4init(sales);
    REPORT4 *report = report4init(root);
    if (report == NULL)
        return 1;
    style4default_create(report); /* "PlainText": 12-point monospace */
    LOGFONT bold;
    font4stock(&bold);
    bold.lfWeight = 700;
    STYLE4 *heading = style4create(report, "Heading", &bold);

    GROUP4 *by_city = group4create(report);
    group4name_set(by_city, "CITY");
    group4expr(by_city, "CITY");
    GROUP4 *detail = group4create(report); /* no expression: one line per record */
    group4name_set(detail, "DETAIL");
    objects4height(&by_city->footer, 250);

    TOTAL4 *city_sum = total4create(report, "CITY_SUM", "AMOUNT", total4sum);
    TOTAL4 *grand = total4create(report, "GRAND", "AMOUNT", total4sum);
    total4reset_level(city_sum, by_city); /* restarts for every city */

    objects4height(&report->page_header, 300);
    text4style(text4label(&report->page_header, 0, 0, "Sales by city"), heading);
    text4expr(&by_city->header, 0, 0, "CITY");
    text4expr(&detail->header, 500, 0, "REP");
    text4date_format(text4expr(&detail->header, 2000, 0, "SOLD"), "DD.MM.CCYY");
    text4dec(text4field(&detail->header, 3500, 0, d4field(sales, "AMOUNT")), 2);
    TEXT4 *sub = text4total(&by_city->footer, 3500, 0, city_sum);
    text4dec(sub, 2);
    objects4height(&report->summary, 300);
    text4label(&report->summary, 0, 0, "Total");
    TEXT4 *all = text4total(&report->summary, 3500, 0, grand);
    text4dec(all, 2);
    text4numeric(all, text4dollar);

    /* ---- save, free, load */
    if (report4save(report, "sales") != 0) /* sales.rep */
        return 1;
    report4free(report, 1, 1); /* the relation and its tables go with it */

    report = report4retrieve(&vesk, "sales", 1); /* opens sales.dbf and sales.mdx again */
    if (report == NULL)
        return 1;

    /* ---- list */
    printf("report %s over %s (tag %s)\n", report->report_name, d4alias(report->relate->data),
           report->relate->data_tag != NULL ? t4alias(report->relate->data_tag) : "none");
    for (STYLE4 *s = (STYLE4 *)l4first(&report->styles); s != NULL; s = (STYLE4 *)l4next(&report->styles, s))
        printf("style %-10s %s, weight %d%s\n", s->name, s->lf.lfFaceName, s->lf.lfWeight,
               (void *)s == report->styles.selected ? " (default)" : "");
    for (EXPR4CALC *c = (EXPR4CALC *)l4first(&vesk.calc_list); c != NULL; c = (EXPR4CALC *)l4next(&vesk.calc_list, c))
        printf("total %-9s = sum of %s, restarts %s\n", c->name, expr4source(c->expr),
               c->total->reset_level != NULL ? "for every CITY" : "never");
    list_area("page header", &report->page_header);
    for (GROUP4 *g = (GROUP4 *)l4first(&report->groups); g != NULL; g = (GROUP4 *)l4next(&report->groups, g)) {
        printf("group %d %s, breaks on %s\n", g->position, g->label, g->expr != NULL ? expr4source(g->expr) : "every record");
        list_area("header", &g->header);
        list_area("footer", &g->footer);
    }
    list_area("summary", &report->summary);

    /* What the objects show, for each record in the tag's order. */
    GROUP4 *g_detail = group4lookup(report, "DETAIL");
    for (int16_t rc = relate4top(report->relate); rc == 0; rc = relate4skip(report->relate, 1)) {
        printf("  ");
        for (TEXT4 *t = (TEXT4 *)l4first(&g_detail->header.list); t != NULL; t = (TEXT4 *)l4next(&g_detail->header.list, t)) {
            const char *text;
            int32_t n = text4display_text(t, &text);
            printf("%.*s  ", (int)n, text);
        }
        printf("\n");
    }

    report4free(report, 1, 1);
    return d4init_undo(&vesk);
}
