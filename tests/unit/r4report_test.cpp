// The report model: one report per settings object, areas, groups, text
// objects, totals, styles and fonts, the default layout, and the displayed
// text of objects (number formatting as one table of cases).
#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "q5report.h"
#include "q5test.h"
#include "report4int.h"

namespace {

// Takes the library's messages without showing them, since many tests below provoke errors on
// purpose and check the error code instead.
int16_t quiet(const char *, const char *, uint16_t)
{
    return 1;
}

// Supplies the test tables and their relation. The report itself is left to make(), because some
// tests change the settings first or need more than one report in turn.
class ReportModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = e4hook_message(quiet);
        ASSERT_TRUE(dir_.ok());
        ASSERT_TRUE(t_.create());
        root_ = t_.relation();
        ASSERT_NE(root_, nullptr);
    }
    void TearDown() override
    {
        // The report frees the relation with it, so only one of the two calls may run. A test that
        // frees either one itself sets its pointer to null for this reason.
        if (report_ != nullptr)
            report4free(report_, 1, 0);
        else if (root_ != nullptr)
            relate4free(root_, 0);
        e4hook_message(previous_);
    }
    // Records the report for TearDown. A call that is expected to fail must use report4init
    // directly, or the null would replace the pointer to the live report.
    REPORT4 *make()
    {
        report_ = report4init(root_);
        return report_;
    }
    // Declared before the tables, so it is destroyed after them.
    TempDir        dir_;
    ReportTables   t_;
    RELATE4       *root_ = nullptr;
    REPORT4       *report_ = nullptr;
    E4MESSAGE_HOOK previous_ = nullptr;
};

TEST_F(ReportModel, OneReportAtATimeWithItsDefaults)
{
    REPORT4 *r = make();
    ASSERT_NE(r, nullptr);
    // In thousandths of an inch: 8 inches wide, with margins of about a sixth of an inch.
    EXPECT_EQ(r->report_width, 8000);
    EXPECT_EQ(r->margin_top, 166);
    EXPECT_EQ(r->margin_bottom, 166);
    EXPECT_EQ(r->decimal_point, '.');
    EXPECT_EQ(r->thousand_separator, ',');
    EXPECT_EQ(r->currency_sym, '$');
    EXPECT_EQ(r->sheight, 25);
    EXPECT_EQ(r->swidth, 80);
    EXPECT_EQ(r->output_handle, 1);
    EXPECT_EQ(r->to_screen, 1);
    EXPECT_EQ(r->styles.selected, nullptr);
    EXPECT_EQ(r->page_header.height, 0);

    // The settings object already has a report, so a second is refused with null and an error
    // code.
    EXPECT_EQ(report4init(root_), nullptr);
    EXPECT_EQ(e4code(&t_.vesk), err4report);
    // The error is cleared so that it does not affect the calls that follow.
    e4set(&t_.vesk, 0);
    EXPECT_EQ(report_->relate, root_);  // the first is untouched
    // A first flag of 0 leaves the relation alive, which lets the next make() build on the same
    // root.
    report4free(report_, 0, 0);
    report_ = nullptr;
    EXPECT_NE(make(), nullptr);
}

// After a report, tables open their production indexes again (so that
// writes keep them current).
TEST_F(ReportModel, FreeRestoresAutoOpen)
{
    // Set to 1 explicitly, so that the change to 0 by the new report and the return to 1 after it
    // can both be seen.
    t_.vesk.auto_open = 1;
    make();
    EXPECT_EQ(t_.vesk.auto_open, 0);
    report4free(report_, 0, 0);
    report_ = nullptr;
    EXPECT_EQ(t_.vesk.auto_open, 1);
    // The flag of 1 closes the tables as well, so that the customer table can be opened afresh
    // below.
    relate4free(root_, 1);
    root_ = nullptr;
    DATA4 *d4 = d4open(&t_.vesk, "customer");
    ASSERT_NE(d4, nullptr);
    // One index without asking for it means that the production index was opened along with the
    // table.
    EXPECT_EQ(d4->indexes.n_link, 1);
    d4close(d4);
}

// The saved records of a run are freed once, even when the relation stays.
TEST_F(ReportModel, FreeKeepingTheRelationClearsSavedRecords)
{
    make();
    // relate4next moves r to the next relation of the tree and returns 2 at the end, so the loop
    // has to stop on that value.
    for (RELATE4 *r = root_; r != nullptr;) {
        // Gives every relation a block of the kind a run leaves behind, for report4free to
        // release.
        r->old_record = static_cast<char *>(u4alloc(16));
        if (relate4next(&r) == 2)
            break;
    }
    report4free(report_, 0, 0);
    report_ = nullptr;
    for (RELATE4 *r = root_; r != nullptr;) {
        // The pointer must be cleared as well as its block freed, or the next report4free would
        // free the same block twice.
        EXPECT_EQ(r->old_record, nullptr);
        if (relate4next(&r) == 2)
            break;
    }
    ASSERT_NE(make(), nullptr);  // and a second report frees them again without harm
}

TEST_F(ReportModel, GroupsLabelsAndPositions)
{
    REPORT4 *r = make();
    GROUP4 *g1 = group4create(r), *g2 = group4create(r), *g3 = group4create(r);
    ASSERT_TRUE(g1 && g2 && g3);
    // Positions count from 1 in order of creation, the outermost group first.
    EXPECT_EQ(g1->position, 1);
    EXPECT_EQ(g2->position, 2);
    EXPECT_EQ(g3->position, 3);
    EXPECT_STREQ(g1->label, " ");
    EXPECT_STREQ(g2->label, " ");
    EXPECT_EQ(g1->header.height, 333);
    EXPECT_EQ(g1->footer.height, 0);
    // A label holds 11 characters: the 15 given are cut, and the number kept is returned.
    EXPECT_EQ(group4name_set(g2, "ABCDEFGHIJKLMNO"), 11);
    EXPECT_STREQ(g2->label, "ABCDEFGHIJK");
    EXPECT_EQ(group4lookup(r, "ABCDEFGHIJK"), g2);
    EXPECT_EQ(group4lookup(r, "abcdefghijk"), nullptr);
    // All unnamed groups share the blank label, so the lookup gives the first of them.
    EXPECT_EQ(group4lookup(r, " "), g1);
    EXPECT_EQ(group4expr(g1, "CITY"), 0);
    EXPECT_NE(g1->expr, nullptr);
    EXPECT_EQ(group4expr(g1, "NO_SUCH_FIELD"), -1);
    e4set(&t_.vesk, 0);
    EXPECT_NE(g1->expr, nullptr);  // the old expression stays
    // A blank expression is not an error: it removes the one that was set.
    EXPECT_EQ(group4expr(g1, "   "), 0);
    EXPECT_EQ(g1->expr, nullptr);
}

TEST_F(ReportModel, AreasAndObjectsInReportOrder)
{
    REPORT4 *r = make();
    // With no groups yet, the summary is the last area of the report.
    EXPECT_EQ(objects4next(&r->summary), nullptr);
    EXPECT_EQ(obj4first(r), nullptr);
    GROUP4 *g1 = group4create(r), *g2 = group4create(r);
    // The order of the walk: the four report areas, then the header and footer of each group from
    // the outside in.
    OBJECTS4 *want[] = {&r->page_header, &r->page_footer, &r->title, &r->summary,
                        &g1->header,     &g1->footer,     &g2->header, &g2->footer};
    OBJECTS4 *a = objects4first(r);
    for (OBJECTS4 *w : want) {
        EXPECT_EQ(a, w);
        a = objects4next(a);
    }
    EXPECT_EQ(a, nullptr);
    // The object that should come last is created first, so the walk has to follow the areas and
    // not the order of creation.
    TEXT4 *x1 = text4label(&g2->footer, 0, 0, "last");
    TEXT4 *x2 = text4label(&r->title, 0, 0, "first");
    TEXT4 *x3 = text4label(&r->title, 10, 0, "second");
    // Empty areas are passed over, both here and between objects.
    EXPECT_EQ(obj4first(r), &x2->obj);
    EXPECT_EQ(obj4next(&x2->obj), &x3->obj);
    EXPECT_EQ(obj4next(&x3->obj), &x1->obj);
    EXPECT_EQ(obj4next(&x1->obj), nullptr);
    objects4purge(&r->title);
    EXPECT_EQ(r->title.list.n_link, 0);
    // With the title emptied, the walk goes straight on to the object in the inner group's footer.
    EXPECT_EQ(obj4first(r), &x1->obj);
}

TEST_F(ReportModel, TextObjectsOfEveryKind)
{
    REPORT4 *r = make();
    OBJECTS4 *area = &r->title;
    TEXT4 *e = text4expr(area, 5, 6, "NAME");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->obj.display_status, 3);
    EXPECT_EQ(e->display_zero, 1);
    EXPECT_EQ(e->alignment, text4left);
    // The length comes from the expression's width, here the 16 characters of NAME.
    EXPECT_EQ(e->len, 16);
    TEXT4 *n = text4expr(area, 0, 0, "ID");
    EXPECT_EQ(n->alignment, text4right);
    TEXT4 *d = text4expr(area, 0, 0, "SINCE");
    // A date takes the length of the format it is shown in, not of its stored form.
    EXPECT_EQ(d->len, static_cast<int16_t>(strlen(t_.vesk.date_format)));
    TEXT4 *f = text4field(area, 0, 0, d4field(t_.orders, "AMOUNT"));
    EXPECT_EQ(f->len, 9);
    EXPECT_EQ(f->dec, 2);
    EXPECT_EQ(f->alignment, text4right);
    TEXT4 *l = text4label(area, 0, 0, "Hello");
    EXPECT_EQ(l->len, 5);
    TOTAL4 *tot = total4create(r, "SUM_ID", "ID", total4sum);
    ASSERT_NE(tot, nullptr);
    TEXT4 *tt = text4total(area, 0, 0, tot);
    EXPECT_EQ(tt->alignment, text4right);
    EXPECT_EQ(tt->len, expr4len(tot->calc_ptr->expr));
    // Computes the length again for displayed numbers, which changes it from the expression's own
    // length to 8.
    text4len_set(tt);
    EXPECT_EQ(tt->len, 8);
    EXPECT_EQ(area->list.n_link, 6);

    // An unparsable expression adds nothing and leaves no error.
    EXPECT_EQ(text4expr(area, 0, 0, "NAME +"), nullptr);
    EXPECT_EQ(e4code(&t_.vesk), 0);
    // Still six: the failed object was not left in the area's list.
    EXPECT_EQ(area->list.n_link, 6);
    EXPECT_EQ(total4create(r, "BAD", "NOPE(", total4sum), nullptr);
    EXPECT_EQ(e4code(&t_.vesk), 0);

    // Without a group there is nothing to reset on, so the status stays at 3. With one it becomes
    // 2 and the group is remembered.
    text4display_once(e, static_cast<GROUP4 *>(nullptr));
    EXPECT_EQ(e->obj.display_status, 3);
    GROUP4 *g = group4create(r);
    text4display_once(e, g);
    EXPECT_EQ(e->reset_group, g);
    EXPECT_EQ(e->obj.display_status, 2);
    EXPECT_EQ(text4date_format(e, "DD.MM.CCYY"), 0);
    EXPECT_STREQ(e->date_format, "DD.MM.CCYY");
    EXPECT_EQ(text4date_format(e, nullptr), 0);
    EXPECT_EQ(e->date_format, nullptr);
    // Returns the previous length while setting the new one.
    EXPECT_EQ(text4width(e, 30), 16);
    EXPECT_EQ(e->len, 30);
}

// Setters of a missing object do nothing.
TEST_F(ReportModel, SettersOfAMissingObjectDoNothing)
{
    // These calls return nothing to compare; getting past them without a crash is the check.
    text4alignment(nullptr, 1);
    text4numeric(nullptr, 1);
    text4len_max(nullptr, 1);
    text4dec(nullptr, 1);
    text4use_brackets(nullptr, 1);
    text4display_zero(nullptr, 1);
    text4display_once(nullptr, nullptr);
    text4len_set(nullptr);
    total4reset_level(nullptr, nullptr);
    total4value_reset(nullptr);
    total4value_update(nullptr, nullptr);
    style4color(nullptr, 1);
    report4leading_zero(nullptr, 1);
    report4parent(nullptr, 1);
    objectsort4init(nullptr, nullptr, nullptr);
    objects4purge(nullptr);
    obj4free(nullptr);
    report4free(nullptr, 1, 1);
    // Functions that return a value give null or 0 for a missing object.
    EXPECT_EQ(text4style(nullptr, nullptr), nullptr);
    EXPECT_EQ(text4width_estimate(nullptr, nullptr), 0);
    EXPECT_EQ(report4currency(nullptr, '$'), 0);
    EXPECT_EQ(report4symbols_numeric(nullptr, ',', '.'), 0);
    EXPECT_EQ(group4name_set(nullptr, "x"), 0);
}

TEST_F(ReportModel, TotalsAccumulateAndResetAtTheirLevel)
{
    REPORT4 *r = make();
    GROUP4 *g1 = group4create(r), *g2 = group4create(r), *g3 = group4create(r);
    TOTAL4 *avg = total4create(r, "AVG_ID", "ID", total4average);
    TOTAL4 *low = total4create(r, "LOW_ID", "ID", total4lowest);
    ASSERT_TRUE(avg && low);
    // With nothing counted the average is 0, not a division by zero.
    EXPECT_EQ(total4value(avg), 0.0);
    // The lowest value starts from a huge number, so that the first record replaces it.
    EXPECT_EQ(total4value(low), 1.7e308);
    EXPECT_EQ(total4lookup(r, "AVG_ID"), avg);
    EXPECT_EQ(total4lookup(r, "NONE"), nullptr);
    // The total restarts when g2 changes or when any group outside it does.
    total4reset_level(avg, g2);
    ASSERT_EQ(d4go(t_.customer, 1), 0);
    total4value_update(avg, nullptr);
    total4value_update(avg, g3);  // an inner change keeps the total
    EXPECT_EQ(avg->count, 2);
    // The reset comes first and the current record is added after it, so the count is 1 and not 0.
    total4value_update(avg, g2);  // the reset level restarts it
    EXPECT_EQ(avg->count, 1);
    total4value_update(avg, nullptr);
    total4value_update(avg, g1);  // so does an outer change
    EXPECT_EQ(avg->count, 1);
    ASSERT_EQ(d4go(t_.customer, 2), 0);
    // The count was 1 with ID 1 in the sum; adding ID 2 gives 3 / 2 = 1.5.
    total4value_update(avg, nullptr);
    // Updated only here, on customer 2, so the lowest ID it has seen is 2.
    total4value_update(low, nullptr);
    EXPECT_DOUBLE_EQ(total4value(avg), 1.5);
    EXPECT_DOUBLE_EQ(total4value(low), 2.0);
    EXPECT_EQ(avg->total_type, total4average);
}

TEST_F(ReportModel, StylesAndTheDefaultStyle)
{
    REPORT4 *r = make();
    LOGFONT4 lf;
    font4stock(&lf);
    EXPECT_EQ(style4default_create(r), 0);
    ASSERT_NE(r->def_style, nullptr);
    EXPECT_STREQ(r->def_style->name, "PlainText");
    EXPECT_EQ(r->def_style->lf.lfHeight, 0);
    EXPECT_EQ(r->styles.selected, r->def_style);
    EXPECT_EQ(style4default_create(r), 0);  // styles exist: nothing more
    EXPECT_EQ(r->styles.n_link, 1);
    report4free(report_, 0, 0);
    report_ = nullptr;

    r = make();
    STYLE4 *red = style4create(r, "RedTextWithAVeryLongName", &lf);
    ASSERT_NE(red, nullptr);
    // Names are cut to 19 characters.
    EXPECT_STREQ(red->name, "RedTextWithAVeryLon");
    // The first style created becomes the selected one; later ones do not take its place.
    EXPECT_EQ(r->styles.selected, red);
    STYLE4 *other = style4create(r, "Other", &lf);
    EXPECT_EQ(r->styles.selected, red);
    style4color(red, RGB(255, 0, 0));
    // A colour of 0 leaves the earlier colour standing, so red is still 0xff, the value of
    // RGB(255, 0, 0).
    style4color(red, 0);
    EXPECT_EQ(red->color, 0xffu);
    EXPECT_EQ(style4lookup(r, "Other"), other);
    EXPECT_EQ(style4lookup(r, "other"), nullptr);
    TEXT4 *t = text4label(&r->title, 0, 0, "x");
    EXPECT_EQ(t->style, red);
    // Returns the style selected until now, as text4style below does for a single object.
    EXPECT_EQ(style4default_set(r, other), red);
    EXPECT_EQ(style4default_set(r, nullptr), other);
    EXPECT_EQ(text4style(t, other), red);
    EXPECT_EQ(text4style(t, nullptr), other);
    // The literals are split because E and F are hexadecimal digits and would otherwise be read as
    // part of the \x1b escape. Lengths are passed separately, 2 bytes each.
    EXPECT_EQ(style4codes(other, "\x1b" "E", 2, "\x1b" "F", 2), 0);
    EXPECT_EQ(other->codes_before_len, 2);
}

// The stock font is a 12-point monospace face measured as a classic GDI
// would: on the layout's surface (1000 units per inch) its em is 166.67
// units and every character of the monospace face advances 0.6 em.
TEST_F(ReportModel, StockFontMetrics)
{
    REPORT4 *r = make();
    ASSERT_EQ(style4default_create(r), 0);
    TEXTMETRIC4 tm;
    ASSERT_EQ(style4metrics(r->def_style, 1000, &tm), 0);
    // 0.6 of the 166.67-unit em is 100.
    EXPECT_EQ(tm.tmAveCharWidth, 100);
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_GT(tm.tmAscent, tm.tmDescent);
    EXPECT_GT(tm.tmDescent, 0);
    EXPECT_GE(tm.tmHeight, 167);
    EXPECT_NE(std::string(font4file(r->def_style->hFont)).find("Liberation"), std::string::npos)
        << font4file(r->def_style->hFont);
    // Twice the points, twice the sizes (within rounding).
    LOGFONT4 lf = r->def_style->lf;
    // A negative height in a LOGFONT asks for the em size rather than the cell height; 333
    // thousandths of an inch is about 24 points.
    lf.lfHeight = -333;
    STYLE4 *big = style4create(r, "Big", &lf);
    TEXTMETRIC4 tm2;
    ASSERT_EQ(style4metrics(big, 1000, &tm2), 0);
    EXPECT_NEAR(tm2.tmAveCharWidth, 200, 1);
    // Each character advances 0.6 * 333 = 199.8 units, so four of them come to about 799.
    EXPECT_NEAR(font4text_width(big->hFont, 1000, "abcd", 4), 4 * 199.8, 1);
}

// A LOGFONT is matched by face, weight and slant; the classic faces find
// their metric-compatible Liberation faces.
TEST_F(ReportModel, FontsAreMatchedFromTheirDescription)
{
    REPORT4 *r = make();
    struct Case {
        const char *face;
        int16_t     weight;
        uint8_t     italic;
        const char *file;
    } cases[] = {{"Courier New", 400, 0, "LiberationMono-Regular"}, {"Arial", 700, 0, "LiberationSans-Bold"},
                 {"Times New Roman", 400, 1, "LiberationSerif-Italic"}, {"Arial", 700, 1, "LiberationSans-BoldItalic"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // Everything not set below stays zero, so the four cases differ only in face, weight and
        // slant.
        LOGFONT4 lf{};
        strcpy(lf.lfFaceName, c.face);
        lf.lfWeight = c.weight;
        lf.lfItalic = c.italic;
        STYLE4 *s = style4create(r, c.file, &lf);
        ASSERT_NE(s, nullptr);
        EXPECT_NE(std::string(font4file(s->hFont)).find(c.file), std::string::npos) << font4file(s->hFont);
    }
    // Arial's 'x' is narrower than Courier New's at the same size.
    TEXTMETRIC4 mono, sans;
    // Styles are listed in order of creation: the first is Courier New and the second is the bold
    // Arial.
    ASSERT_EQ(style4metrics(static_cast<STYLE4 *>(l4first(&r->styles)), 1000, &mono), 0);
    ASSERT_EQ(style4metrics(static_cast<STYLE4 *>(l4next(&r->styles, l4first(&r->styles))), 1000, &sans), 0);
    EXPECT_LT(sans.tmAveCharWidth, mono.tmAveCharWidth);
    EXPECT_EQ(sans.tmWeight, 700);
}

TEST_F(ReportModel, WidthEstimates)
{
    REPORT4 *r = make();
    TEXTMETRIC4 tm{};
    tm.tmAveCharWidth = 100;
    TEXT4 *e = text4expr(&r->title, 0, 0, "NAME");
    // 16 characters of 100 units each.
    EXPECT_EQ(text4width_estimate(e, &tm), 1600);
    // A width set on the object is used as it is, ahead of any estimate from the characters.
    e->obj.w = 777;
    EXPECT_EQ(text4width_estimate(e, &tm), 777);
    e->obj.w = 0;
    text4len_max(e, 5);
    EXPECT_EQ(text4width_estimate(e, &tm), 500);
    // 30000 * 100 would be 3,000,000, so the result stops at 32767 instead of wrapping round.
    text4len_max(e, 30000);  // 16-bit widths saturate
    EXPECT_EQ(text4width_estimate(e, &tm), 32767);
    text4len_max(e, -3);  // a negative limit (from a damaged file) limits nothing
    EXPECT_EQ(text4width_estimate(e, &tm), 1600);
    // Numeric text: room for separators and decimals.
    TEXT4 *n = text4expr(&r->title, 0, 0, "STR(ID,9,2)");
    ASSERT_NE(n, nullptr);
    TEXT4 *amount = text4expr(&r->title, 0, 0, "ORDERS->AMOUNT");
    ASSERT_NE(amount, nullptr);
    if (expr4type(amount->expr) == r4num) {
        text4dec(amount, 2);
        text4len_set(amount);
        // For a width of 9 this is 3 + 9 - 1 + 3 = 14 characters: the separators, the width less
        // one, then the point with its two decimals.
        EXPECT_EQ(amount->len, 9 / 3 + 9 - 1 + 3);
        text4numeric(amount, text4exponent);
        text4len_set(amount);
        // The exponent form needs less room: 14 / 10 + 6 = 7 characters.
        EXPECT_EQ(amount->len, (9 / 3 + 9 - 1 + 3) / 10 + 6);
    }
    TEXT4 *tt = text4total(&r->title, 0, 0, total4create(r, "T", "ID", total4sum));
    // A total is estimated at 8 characters, the length text4len_set gives it.
    EXPECT_EQ(text4width_estimate(tt, &tm), 800);
    TEXT4 *l = text4label(&r->title, 0, 0, "abc");
    EXPECT_EQ(text4width_estimate(l, &tm), 300);
}

TEST_F(ReportModel, DefaultLayoutIsOneLinePerRecord)
{
    REPORT4 *r = make();
    ASSERT_EQ(style4default_create(r), 0);
    ASSERT_EQ(report4layout(r), 0);
    GROUP4 *g = static_cast<GROUP4 *>(l4first(&r->groups));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->header.height, 333);
    EXPECT_EQ(r->page_header.height, 333);
    // Columns run on until the report's width (8000) is passed; the rest of
    // that table's fields are left out and the next table begins. Widths:
    // customer 600, 2400, 3800, 4800, 5600; orders 6500, 7500, 8800 (past
    // the width, but the table has no more fields); items 9800, and no more.
    ASSERT_EQ(g->header.list.n_link, 9);
    ASSERT_EQ(r->page_header.list.n_link, 9);
    auto *last = static_cast<TEXT4 *>(l4last(&g->header.list));
    EXPECT_STREQ(expr4source(last->expr), "ITEMS->ORDER_NO");
    // This is where the column starts. The figures above are where columns end, so the ninth runs
    // from 8800 to 9800.
    EXPECT_EQ(last->obj.x, 8800);
    auto *value = static_cast<TEXT4 *>(l4first(&g->header.list));
    auto *label = static_cast<TEXT4 *>(l4first(&r->page_header.list));
    EXPECT_STREQ(expr4source(value->expr), "CUSTOMER->ID");
    // Numbers are set to the right and character fields, such as the second column, to the left.
    EXPECT_EQ(value->alignment, text4right);
    EXPECT_STREQ(label->ptr, "ID");
    // Columns: the wider of value and caption plus two characters.
    auto *value2 = static_cast<TEXT4 *>(l4next(&g->header.list, value));
    // CUSTOMER->ID (N 4): 4 / 3 + 4 - 1 = 4 characters, wider than "ID".
    EXPECT_EQ(value2->obj.x, 4 * 100 + 2 * 100);
    EXPECT_EQ(value2->alignment, text4left);
}

TEST(ReportText, U4ncatIsBounded)
{
    char t[8] = "abc";
    // The size includes the terminator, so 8 bytes leave room for four more letters after "abc".
    // The resulting length is returned.
    EXPECT_EQ(u4ncat(t, "defghij", sizeof t), 7);
    EXPECT_STREQ(t, "abcdefg");
    // With no terminator to append at, the text counts as full: its size is returned and nothing
    // is written.
    char full[4] = {'w', 'x', 'y', 'z'};  // not terminated inside its size
    EXPECT_EQ(u4ncat(full, "q", sizeof full), 4);
    EXPECT_EQ(memcmp(full, "wxyz", 4), 0);
}

// The number rules, including every example of the format's table.
struct NumberCase {
    // The fields follow the order of the rows below: value, decimals, form, three switches,
    // separator and expected text.
    double      v;
    int16_t     dec;
    int16_t     form;
    bool        brackets, leading_zero, zero_shown;
    // A 0 here means that thousands are not separated.
    char        thousands;
    const char *want;
};

// Each row sets every option, so it can be read alone. Percent multiplies by 100 before rounding,
// so 0.256 gives 25.6% and 0.0004, being 0.04%, gives .0%.
const NumberCase number_cases[] = {
    {1234567.891, 2, text4number, false, false, true, ',', "1,234,567.89"},
    {-1234.5, 2, text4number, true, false, true, ',', "(1,234.50)"},
    {0.5, 2, text4number, false, false, true, ',', ".50"},
    {0.5, 2, text4number, false, true, true, ',', "0.50"},
    {-0.5, 2, text4number, false, false, true, ',', "-.50"},
    {-0.5, 2, text4number, true, false, true, ',', "(.50)"},
    {0.05, 2, text4number, false, false, true, ',', ".05"},
    {12.5, 2, text4dollar, false, false, true, ',', "$12.50"},
    {0.256, 1, text4percent, false, false, true, ',', "25.6%"},
    {12345.678, 2, text4exponent, false, false, true, ',', "1.23e4"},
    {1234.5, 2, text4number, false, false, true, 0, "1234.50"},
    // Zero: nothing when zeros are hidden, else a point and the decimals.
    {0.0, 2, text4number, false, false, false, ',', ""},
    {0.0, 2, text4number, false, false, true, ',', ".00"},
    {0.0, 2, text4number, false, true, true, ',', "0.00"},
    {0.0, 0, text4number, false, false, true, ',', "0"},
    // A value that rounds to zero, and a negative zero, show no sign.
    {-0.0, 2, text4number, false, false, true, ',', ".00"},
    {-0.001, 2, text4number, true, false, true, ',', ".00"},
    {-0.4, 0, text4number, false, false, true, ',', "0"},
    // Halves round away from zero on the exact value.
    {0.125, 2, text4number, false, false, true, ',', ".13"},
    {2.5, 0, text4number, false, false, true, ',', "3"},
    {-2.5, 0, text4number, false, false, true, ',', "-3"},
    {1.005, 2, text4number, false, false, true, ',', "1.00"},         // 1.00499999... as a double
    {999.995, 2, text4number, false, false, true, ',', "1,000.00"},  // 999.99500000000000454...
    {999999.5, 0, text4number, false, false, true, ',', "1,000,000"},
    {123, 0, text4number, false, false, true, ',', "123"},
    {1234, 0, text4number, false, false, true, ',', "1,234"},
    {-12.5, 2, text4dollar, true, false, true, ',', "($12.50)"},
    {-0.256, 1, text4percent, false, false, true, ',', "-25.6%"},
    {0.0004, 1, text4percent, false, false, true, ',', ".0%"},
    // Exponent form: signs as for plain numbers, small values show.
    {-12345.678, 2, text4exponent, false, false, true, ',', "-1.23e4"},
    {-12345.678, 2, text4exponent, true, false, true, ',', "(1.23e4)"},
    {1.2e-10, 2, text4exponent, false, false, true, ',', "1.20e-10"},
    {0.05, 2, text4exponent, false, false, true, ',', "5.00e-2"},
    {0.0, 2, text4exponent, false, false, true, ',', "0.00e0"},
    {9.999, 2, text4exponent, false, false, true, ',', "1.00e1"},  // digits 1000, point after two
};

TEST_F(ReportModel, NumberFormatting)
{
    REPORT4 *r = make();
    // A label is enough, because the value is passed to the conversion directly and only the
    // object's format settings matter.
    TEXT4 *t = text4label(&r->title, 0, 0, "n");
    for (const NumberCase &c : number_cases) {
        SCOPED_TRACE(c.want);
        text4dec(t, c.dec);
        text4numeric(t, c.form);
        text4use_brackets(t, c.brackets);
        text4display_zero(t, c.zero_shown);
        // The leading zero and the separator belong to the report, while the other settings belong
        // to the text object.
        r->leading_zero = c.leading_zero;
        r->thousand_separator = c.thousands;
        char out[TEXT4CONV_LEN];
        const int16_t n = text4conv_double(t, c.v, out);
        // Compared by the returned length, so stray characters after the text would show up only
        // if they were counted.
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.want);
    }
}

// Formatting never writes past the buffer it is given, however large the
// number or the decimals.
TEST_F(ReportModel, NumberFormattingIsBounded)
{
    REPORT4 *r = make();
    TEXT4 *t = text4label(&r->title, 0, 0, "n");
    text4dec(t, 2);
    // The extra bytes are filled with a known letter, so a write past the stated length can be
    // seen at the first of them.
    char out[TEXT4CONV_LEN + 8];
    memset(out, 'Z', sizeof out);
    const int16_t n = text4conv_double(t, 1e300, out);
    EXPECT_EQ(n, 301 + 100 + 3);  // 301 digits, 100 separators, the point and 2 decimals
    EXPECT_EQ(out[TEXT4CONV_LEN], 'Z');
    text4dec(t, 30000);  // clamped to 30 decimals
    // The longest case: 309 digits, 102 separators, a sign, a point and 30 decimals come to 443
    // characters.
    EXPECT_LE(text4conv_double(t, -1.7e308, out), TEXT4CONV_LEN);
    EXPECT_EQ(out[TEXT4CONV_LEN], 'Z');
    char small[10];
    memset(small, 'Z', sizeof small);
    text4dec(t, 2);
    // The limit counts text characters only: all 5 are used, and no terminator is written into the
    // sixth.
    EXPECT_EQ(text4conv_double_n(t, 1234567.891, small, 5), 5);
    EXPECT_EQ(std::string(small, 5), "1,234");
    EXPECT_EQ(small[5], 'Z');
    text4dec(t, -4);
    // 12.6 is rounded to "13", hence two characters.
    EXPECT_EQ(text4conv_double_n(t, 12.6, small, 10), 2);  // negative decimals count as 0
}

TEST_F(ReportModel, DisplayedTextOfEveryKind)
{
    REPORT4 *r = make();
    ASSERT_EQ(d4go(t_.customer, 1), 0);
    ASSERT_EQ(d4go(t_.orders, 1), 0);
    const char *out = nullptr;
    // Evaluates the object for the current record at each call, so one object can be checked again
    // after a move. A negative length means failure and is kept apart from empty text.
    auto shown = [&](TEXT4 *t) {
        const int32_t n = text4display_text(t, &out);
        return n < 0 ? std::string("<fail>") : std::string(out, static_cast<size_t>(n));
    };
    OBJECTS4 *a = &r->title;
    TEXT4 *name = text4expr(a, 0, 0, "NAME");
    // Trailing blanks of a character field are kept; only an expression such as TRIM removes them.
    EXPECT_EQ(shown(name), "Morgan          ");
    TEXT4 *trimmed = text4expr(a, 0, 0, "TRIM(NAME)+'!'");
    EXPECT_EQ(shown(trimmed), "Morgan!");
    TEXT4 *since = text4expr(a, 0, 0, "SINCE");
    text4date_format(since, "DD.MM.CCYY");
    EXPECT_EQ(shown(since), "01.03.1999");
    // A calculated date is formatted in the same way as a stored one.
    TEXT4 *since_d = text4expr(a, 0, 0, "SINCE+1");
    text4date_format(since_d, "CCYY-MM-DD");
    EXPECT_EQ(shown(since_d), "1999-03-02");
    TEXT4 *active = text4expr(a, 0, 0, "ACTIVE");
    EXPECT_EQ(shown(active), "T");
    TEXT4 *id = text4expr(a, 0, 0, "ID");
    EXPECT_EQ(shown(id), "1");
    TEXT4 *amount = text4field(a, 0, 0, d4field(t_.orders, "AMOUNT"));
    EXPECT_EQ(shown(amount), "250.50");
    TEXT4 *flag = text4field(a, 0, 0, d4field(t_.customer, "ACTIVE"));
    TEXT4 *date_field = text4field(a, 0, 0, d4field(t_.customer, "SINCE"));
    text4date_format(date_field, "MM/DD/YY");
    EXPECT_EQ(shown(date_field), "03/01/99");
    TEXT4 *city = text4field(a, 0, 0, d4field(t_.customer, "CITY"));
    EXPECT_EQ(shown(city), "Leeds       ");
    // The limit cuts the displayed text and not only the estimated width.
    text4len_max(city, 3);
    EXPECT_EQ(shown(city), "Lee");
    TEXT4 *empty = text4expr(a, 0, 0, "TRIM(' ')");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(shown(empty), "");
    TEXT4 *label = text4label(a, 0, 0, "Customers");
    EXPECT_EQ(shown(label), "Customers");
    // For a label the set width cuts the text as well.
    text4width(label, 4);
    EXPECT_EQ(shown(label), "Cust");
    TOTAL4 *sum = total4create(r, "SUM_AMT", "ORDERS->AMOUNT", total4sum);
    ASSERT_NE(sum, nullptr);
    // One update with orders record 1 current, so the total equals that record's amount.
    total4value_update(sum, nullptr);
    TEXT4 *tt = text4total(a, 0, 0, sum);
    text4dec(tt, 1);
    EXPECT_EQ(shown(tt), "250.5");
    // A logical field shows the character stored.
    ASSERT_EQ(d4go(t_.customer, 2), 0);
    EXPECT_EQ(shown(flag), "N");
    // The logical expression shows T or F from its value, unlike the field above, which shows the
    // stored N.
    EXPECT_EQ(shown(active), "F");
    // A blank date displays as nothing, both as a field and as an expression, instead of a format
    // filled with blanks.
    f4assign(d4field(t_.customer, "SINCE"), "        ");
    EXPECT_EQ(shown(date_field), "");
    EXPECT_EQ(shown(since), "");
}

}  // namespace
