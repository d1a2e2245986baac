// Named calculations: creation, look-up, use inside expressions (rows 81 and
// 82), renaming, deletion, and the guards against self-reference, stale
// layouts and deleted calculations.
#include <string>

#include "e4int.h"
#include "expr4_fixture.h"

namespace {

class Calc : public ExprTable {
protected:
    EXPR4CALC *make(const char *name, const char *text)
    {
        EXPR4 *e = expr4parse(d4, text);
        EXPECT_NE(e, nullptr) << text;
        if (e == nullptr)
            return nullptr;
        EXPR4CALC *c = expr4calc_create(&vesk, e, name);
        EXPECT_NE(c, nullptr);
        return c;
    }
    std::string eval(EXPR4 *e)
    {
        char *r = nullptr;
        const int16_t len = expr4vary(e, &r);
        return len < 0 ? std::string("<fail>") : std::string(r, static_cast<size_t>(len));
    }
};

TEST_F(Calc, NamesAreUpperCaseAndAtMostNineteenCharacters)
{
    EXPR4CALC *c = make("total_price", "AGE*2");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "TOTAL_PRICE");
    EXPECT_EQ(expr4calc_lookup(&vesk, "Total_Price", 11), c);
    EXPECT_EQ(expr4calc_lookup(&vesk, "TOTAL", 5), nullptr);
    EXPECT_EQ(expr4calc_lookup(&vesk, "Total_Price_and_more", 11), c);
    EXPR4CALC *long_name = make("ABCDEFGHIJKLMNOPQRSTUVWXY", "AGE");
    EXPECT_STREQ(long_name->name, "ABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(expr4calc_lookup(&vesk, "ABCDEFGHIJKLMNOPQRSTUVWXY", 25), long_name);
    // Duplicates are allowed; the first one created is found.
    EXPR4CALC *dup = make("TOTAL_PRICE", "AGE*3");
    EXPECT_NE(dup, c);
    EXPECT_EQ(expr4calc_lookup(&vesk, "total_price", 11), c);
    EXPECT_EQ(expr4calc_lookup(nullptr, "X", 1), nullptr);
    EXPECT_EQ(expr4calc_lookup(&vesk, nullptr, 1), nullptr);
    EXPECT_EQ(expr4calc_create(nullptr, nullptr, "X"), nullptr);
}

TEST_F(Calc, LoneFieldsBecomeNumbers)
{
    EXPR4CALC *n = make("N5", "SHORT");
    EXPECT_EQ(n->expr->type, 'n');
    EXPECT_EQ(n->expr->len, 8);
    EXPECT_GE(n->expr->len_eval, 9);
    EXPECT_EQ(n->expr->info[0].function_i, 5);
    EXPR4CALC *d = make("DUE", "BORN");
    EXPECT_EQ(d->expr->type, 'd');
    EXPECT_EQ(d->expr->info[0].function_i, 3);
    EXPR4CALC *c = make("NM", "NAME");
    EXPECT_EQ(c->expr->type, 'C');

    EXPR4 *e = expr4parse(d4, "N5() * 2");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(expr4double(e), -14.0);
    expr4free(e);
    e = expr4parse(d4, "DTOS(DUE() + 30)");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(eval(e), "19950803");
    expr4free(e);
}

TEST_F(Calc, UseInsideExpressions)
{
    make("NM", "NAME");
    make("DOUBLE_AGE", "AGE*2");
    make("IS_OLD", "AGE > 40");
    EXPR4 *e = expr4parse(d4, "UPPER(NM())+'|'+STR(DOUBLE_AGE(),4)");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->info[0].function_i, 81);
    const std::string before = record();
    EXPECT_EQ(eval(e), "SMITH     |  84");
    EXPECT_EQ(record(), before);  // UPPER worked on a copy
    expr4free(e);

    e = expr4parse(d4, "IS_OLD() .AND. .NOT. FLAG");
    EXPECT_EQ(expr4true(e), 1);
    expr4free(e);

    // A calculation result concatenated moves its NUL fill like TRIM.
    make("TNAME", "TRIM(NAME)");
    e = expr4parse(d4, "TNAME()+CITY");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->info[e->info_n - 1].function_i, 18);
    EXPECT_EQ(e->has_trim, 1);
    char *k = nullptr;
    ASSERT_EQ(expr4key(e, &k), 25);
    EXPECT_EQ(std::string(k, 25), "SmithBoston              ");
    expr4free(e);

    // Calculations nest.
    make("QUAD_AGE", "DOUBLE_AGE() * 2");
    e = expr4parse(d4, "QUAD_AGE() + DOUBLE_AGE()");
    EXPECT_EQ(expr4double(e), 252.0);
    expr4free(e);
    // The calculation's own expression still evaluates on its own after a
    // nested use moved its results.
    EXPR4CALC *dbl = expr4calc_lookup(&vesk, "DOUBLE_AGE", 10);
    EXPECT_EQ(expr4double(dbl->expr), 84.0);
}

TEST_F(Calc, ReportTotalsAreReadThroughTheirCalculation)
{
    EXPR4CALC *c = make("SUM_AGE", "AGE");
    TOTAL4 total{};
    total.calc_ptr = c;
    total.total_type = total4sum;
    total.total = 126;
    l4add(&vesk.total_list, &total);
    c->total = &total;
    EXPR4 *e = expr4parse(d4, "SUM_AGE() / 3");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->info[0].function_i, 82);
    EXPECT_EQ(expr4double(e), 42.0);
    // A total no longer in the list is not read.
    l4remove(&vesk.total_list, &total);
    c->total = nullptr;
    EXPECT_EQ(expr4double(e), 0.0);
    EXPECT_EQ(vesk.error_code, err4result);
    e4set(&vesk, 0);
    expr4free(e);
}

TEST_F(Calc, SelfReferenceIsRefused)
{
    EXPR4CALC *a = make("A", "AGE+1");
    EXPR4CALC *b = make("B", "A()*2");
    ASSERT_TRUE(a && b);
    // Renaming AGE to B() in A's own expression would make A refer to B and
    // B to A: the evaluation stops at the re-entry.
    ASSERT_EQ(expr4calc_name_change(&a->expr, "AGE", "B()"), 0);
    EXPECT_STREQ(expr4source(a->expr), "B()+1");
    EXPR4 *e = expr4parse(d4, "A()");
    ASSERT_NE(e, nullptr);
    // B() was compiled against A's old layout, so the cycle already stops
    // there; the inner result is zeroed: B() = 0, A() = 0 + 1.
    EXPECT_EQ(expr4double(e), 1.0);
    EXPECT_EQ(vesk.error_code, err4result);
    e4set(&vesk, 0);
    expr4free(e);

    // A calculation met again while it runs stops with -440.
    EXPR4CALC *r = make("R", "AGE*3");
    e = expr4parse(d4, "R()+1");
    ASSERT_NE(e, nullptr);
    r->busy = 1;
    EXPECT_EQ(expr4double(e), 1.0);
    EXPECT_EQ(vesk.error_code, err4overflow);
    r->busy = 0;
    e4set(&vesk, 0);
    EXPECT_EQ(expr4double(e), 127.0);
    expr4free(e);

    // A calculation being compiled again cannot refer to itself.
    EXPR4CALC *c = make("C", "AGE");
    EXPECT_EQ(expr4calc_name_change(&c->expr, "AGE", "C()"), -1);
    EXPECT_EQ(vesk.error_code, err4overflow);
    EXPECT_STREQ(expr4source(c->expr), "AGE");
    e4set(&vesk, 0);
}

TEST_F(Calc, ChangedCalculationIsNotEvaluatedIntoTheOldSpace)
{
    EXPR4CALC *c = make("SMALL", "LEFT(NAME,2)");
    EXPR4 *e = expr4parse(d4, "SMALL()+CITY");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(eval(e), "SmBoston         ");
    // The calculation's expression is replaced by a longer one.
    ASSERT_EQ(expr4calc_name_change(&c->expr, "NAME", "LAST"), 0);
    ASSERT_EQ(expr4calc_name_change(&c->expr, "2", "12"), 0);
    EXPECT_STREQ(expr4source(c->expr), "LEFT(LAST,12)");
    const std::string got = eval(e);
    EXPECT_EQ(vesk.error_code, err4result);
    // The zeroed result is NUL fill, which moves behind CITY.
    EXPECT_EQ(got, "Boston         " + std::string(2, '\0'));
    e4set(&vesk, 0);
    expr4free(e);
}

TEST_F(Calc, DeletedCalculationIsNotEvaluated)
{
    EXPR4CALC *c = make("GONE", "AGE*2");
    EXPR4 *e = expr4parse(d4, "GONE()+1");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(expr4double(e), 85.0);
    expr4calc_delete(c);
    // The pool unit is reused by a calculation of another shape.
    make("OTHER", "NAME+CITY+LAST");
    EXPECT_EQ(expr4double(e), 1.0);
    EXPECT_EQ(vesk.error_code, err4result);
    e4set(&vesk, 0);
    expr4free(e);
}

TEST_F(Calc, RenameRewritesWholeNames)
{
    EXPR4 *e = expr4parse(d4, "AGE*2+AGEX");
    EXPECT_EQ(e, nullptr);  // AGEX is no field
    e4set(&vesk, 0);
    make("QTY", "AGE");
    make("QTYX", "AGE+1");
    make("AMOUNTC", "AGE*10");
    e = expr4parse(d4, "QTY()*2+QTYX()+LEN('QTY')");
    EXPECT_EQ(e, nullptr);
    e4set(&vesk, 0);
    e = expr4parse(d4, "QTY()*2+QTYX()+VAL('QTY 1')");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(expr4calc_name_change(&e, "qty", "AMOUNTC"), 0);
    EXPECT_STREQ(expr4source(e), "AMOUNTC()*2+QTYX()+VAL('AMOUNTC 1')");
    EXPECT_EQ(expr4double(e), 840.0 + 43.0);
    EXPR4 *same = e;
    EXPECT_EQ(expr4calc_name_change(&e, "NOTTHERE", "X"), 1);
    EXPECT_EQ(e, same);
    // A failed re-parse keeps the old expression and says so.
    EXPECT_EQ(expr4calc_name_change(&e, "AMOUNTC", "NOSUCH"), -1);
    EXPECT_EQ(e, same);
    EXPECT_EQ(vesk.error_code, err4function);
    e4set(&vesk, 0);
    EXPECT_EQ(expr4calc_name_change(&e, "", "X"), -1);
    EXPECT_EQ(expr4calc_name_change(&e, nullptr, "X"), -1);
    EXPECT_EQ(expr4calc_name_change(&e, "QTYX", nullptr), -1);
    EXPECT_EQ(expr4calc_name_change(nullptr, "A", "B"), -1);
    expr4free(e);
}

TEST_F(Calc, DeleteAndReset)
{
    EXPR4CALC *a = make("A", "AGE");
    make("B", "NAME");
    make("C", "BORN");
    EXPECT_EQ(vesk.calc_list.n_link, 3);
    expr4calc_delete(a);
    EXPECT_EQ(vesk.calc_list.n_link, 2);
    EXPECT_EQ(expr4calc_lookup(&vesk, "A", 1), nullptr);
    expr4calc_delete(nullptr);
    expr4calc_reset(&vesk);
    EXPECT_EQ(vesk.calc_list.n_link, 0);
    expr4calc_reset(nullptr);
}

TEST_F(Calc, ResultPositionShiftsEveryEntry)
{
    EXPR4CALC *c = make("S", "NAME+CITY");
    expr4calc_result_pos(c, 100);
    EXPECT_EQ(c->cur_result_pos, 100);
    EXPECT_EQ(c->expr->info[0].result_pos, 100);
    EXPECT_EQ(c->expr->info[1].result_pos, 110);
    expr4calc_result_pos(c, 0);
    EXPECT_EQ(c->expr->info[1].result_pos, 10);
    // A shift that would leave 16 bits is refused.
    expr4calc_result_pos(c, 32760);
    EXPECT_EQ(c->cur_result_pos, 0);
    expr4calc_result_pos(nullptr, 5);
}

}  // namespace
