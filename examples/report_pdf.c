/* The shortest way from a table to a printed report: sales grouped by city,
 * one line per sale, a subtotal under every city and the grand total at the
 * end, written to sales.pdf.
 *
 * Build against an installed library:
 *     cc report_pdf.c $(pkg-config --cflags --libs quenta5)
 *
 * The printer name says where the report goes: a name ending in .pdf is a
 * PDF file (US Letter; A4 with QUENTA5_PAPER=a4). Positions and heights are
 * thousandths of an inch. */
#include <stdio.h>

#include "d4all.h" /* installed as <quenta5/d4all.h> */

/* An amount column: two decimals, right-aligned in a box 1.2 in wide, so
 * that the lines' amounts and the totals end at the same place. */
static void amount(TEXT4 *text)
{
    text4dec(text, 2);
    text->obj.w = 1200;
}

int main(void)
{
    static const FIELD4INFO fields[] = {
        {"CITY", 'C', 10, 0}, {"REP", 'C', 10, 0}, {"AMOUNT", 'N', 9, 2}, {NULL, 0, 0, 0}};
    static const TAG4INFO tags[] = {{"CITY", "CITY+REP", NULL, 0, 0}, {NULL, NULL, NULL, 0, 0}};
    static const struct { const char *city, *rep; double amount; } sales_made[] = {
        {"Porto", "Alvarez", 120.00}, {"Leeds", "Morgan", 250.50}, {"Porto", "Silva", 99.90},
        {"Leeds", "Chen", 410.00},    {"Lyon", "Martin", 1830.25}, {"Porto", "Costa", 75.00}};

    VESK4 vesk;
    d4init(&vesk);
    vesk.safety = 0; /* the example may run twice in one folder */
    DATA4 *sales = d4create(&vesk, "sales", fields, tags);
    if (sales == NULL)
        return 1; /* the reason was shown through the message hook */
    for (size_t i = 0; i < sizeof sales_made / sizeof sales_made[0]; i++) {
        d4append_start(sales, 0);
        d4blank(sales);
        f4assign(d4field(sales, "CITY"), sales_made[i].city);
        f4assign(d4field(sales, "REP"), sales_made[i].rep);
        f4assign_double(d4field(sales, "AMOUNT"), sales_made[i].amount);
        d4append(sales);
    }

    d4tag_select(sales, d4tag(sales, "CITY")); /* the report walks the cities in order */
    REPORT4 *report = report4init(relate4init(sales));
    style4default_create(report); /* "PlainText": 12-point monospace */

    GROUP4 *city = group4create(report); /* breaks when CITY changes */
    group4expr(city, "CITY");
    GROUP4 *line = group4create(report); /* no expression: one line per record */
    TOTAL4 *subtotal = total4create(report, "SUBTOTAL", "AMOUNT", total4sum);
    total4reset_level(subtotal, city); /* starts again for every city */
    TOTAL4 *grand = total4create(report, "GRAND", "AMOUNT", total4sum);

    objects4height(&report->page_header, 500);
    text4label(&report->page_header, 0, 0, "Sales by city");
    text4expr(&report->page_header, 6000, 0, "'Page '+LTRIM(STR(PAGENO(),4))");
    text4expr(&city->header, 0, 0, "CITY");
    objects4height(&line->header, 200);
    text4expr(&line->header, 500, 0, "REP");
    amount(text4field(&line->header, 2500, 0, d4field(sales, "AMOUNT")));
    objects4height(&city->footer, 400);
    text4label(&city->footer, 500, 0, "Subtotal");
    amount(text4total(&city->footer, 2500, 0, subtotal));
    objects4height(&report->summary, 300);
    text4label(&report->summary, 0, 0, "Total");
    amount(text4total(&report->summary, 2500, 0, grand));

    report4output(report, 0, "sales.pdf", 0); /* 0: print (1 would be the PNG preview) */
    int16_t rc = report4do(report);
    if (rc == 0)
        printf("sales.pdf: %ld page(s)\n", (long)vesk.pageno);
    report4free(report, 1, 1); /* with the relation and the table */
    d4init_undo(&vesk);
    return rc == 0 ? 0 : 1;
}
