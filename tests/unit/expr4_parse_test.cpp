// The parser: the compiled layout (entries, rows, lengths, positions), the
// precedence rules, every parse error with its exact code and message, and
// the limits that keep outside input from overrunning anything.
#include <string>
#include <vector>

#include "e4int.h"
#include "expr4_fixture.h"

namespace {

// Checks what the parser builds from a text and how it refuses one. An accepted text becomes a
// list of entries with operands before their operator, and rows() reduces that list to function
// table rows for comparison. A text that must fail goes through Parse::fails, which checks the
// null result, the error code and a single message, then clears the error so that the next parse
// can run. The last two tests call the table lookup and the text scanner directly, without a
// table.
std::vector<int> rows(const EXPR4 *e)
{
    std::vector<int> out;
    for (int i = 0; i < e->info_n; i++)
        out.push_back(e->info[i].function_i);
    return out;
}

class Parse : public ExprTable {
protected:
    // Parses text that must fail; returns the message the hook received.
    std::string fails(const char *text, int16_t code)
    {
        // While an error stands, parsing returns null without a report, so a leftover code would
        // hide the failure expected here.
        e4set(&vesk, 0);
        // Counted relative to this call, because one test may provoke many failures.
        const size_t before = capture.count();
        EXPR4 *e = expr4parse(d4, text);
        EXPECT_EQ(e, nullptr) << text;
        // Releases an expression that was accepted by mistake; for the expected null pointer this
        // does nothing.
        expr4free(e);
        EXPECT_EQ(vesk.error_code, code) << text;
        EXPECT_EQ(capture.count(), before + 1) << text;
        std::string msg = capture.count() > before ? capture.last().text : "";
        e4set(&vesk, 0);
        return msg;
    }
    static std::string message(int16_t code, const char *text, std::vector<std::string> lines)
    {
        // Room for the longest 16-bit value, -32768, with its terminator.
        char digits[8];
        snprintf(digits, sizeof(digits), "%d", code);
        std::string m = std::string("Error #: ") + digits + "\n" + text + "\n";
        for (auto &l : lines)
            m += l + "\n";
        return m;
    }
};

TEST_F(Parse, ConcatenationOfTwoFieldsIsThreeEntries)
{
    EXPR4 *e = expr4parse(d4, "NAME+CITY");
    ASSERT_NE(e, nullptr);
    // Both fields come first and the + that joins them last.
    EXPECT_EQ(rows(e), (std::vector<int>{1, 1, 17}));
    EXPECT_EQ(expr4len(e), 25);
    EXPECT_EQ(expr4type(e), 'C');
    EXPECT_EQ(e->info[0].result_pos, 0);
    EXPECT_EQ(e->info[1].result_pos, 10);
    // The + entry records the length of its first operand, 10, which is also where the second one
    // was placed.
    EXPECT_EQ(e->info[2].i1, 10);
    // Counts the entry itself and those of its operands, so a whole sub-expression can be skipped
    // in one step.
    EXPECT_EQ(e->info[2].num_entries, 3);
    // 25 result bytes and one more.
    EXPECT_EQ(e->len_eval, 26);
    EXPECT_STREQ(expr4source(e), "NAME+CITY");
    EXPECT_EQ(e->num_parms, 0);
    expr4free(e);
    e = expr4parse(d4, "NAME-CITY");
    EXPECT_EQ(rows(e), (std::vector<int>{1, 1, 22}));
    expr4free(e);
}

TEST_F(Parse, PrecedenceAndGrouping)
{
    // A chain of .AND. becomes one entry with three operands, while arithmetic adds an entry for
    // each operator, grouped from the left. .AND. binds tighter than .OR.. .NOT. takes in a whole
    // comparison, so .NOT. AGE = AGE negates the result of =, but it stops before .AND..
    struct {
        const char *text;
        std::vector<int> rows;
        int parms_last;
    } cases[] = {
        {"MARRIED .AND. FLAG .AND. MARRIED", {2, 2, 2, 16}, 3},
        {"MARRIED .AND. FLAG .OR. FLAG .AND. MARRIED", {2, 2, 16, 2, 2, 16, 15}, 2},
        {"2^3^2", {8, 8, 47, 8, 47}, 2},
        {".NOT. AGE = AGE", {5, 5, 28, 14}, 1},
        {".NOT. MARRIED .AND. FLAG", {2, 14, 2, 16}, 2},
        {"5.AND.MARRIED", {}, 0},  // fails: 5 is not logical (checked below)
        {"AGE + 2 * 3", {5, 8, 8, 49, 19}, 2},
        {"(AGE + 2) * 3", {5, 8, 19, 8, 49}, 2},
        {"AGE - 1 - 1", {5, 8, 23, 8, 23}, 2},
        {"BORN = DATE()", {3, 70, 29}, 2},
        {"IIF(FLAG,1,2)", {2, 8, 8, 65}, 3},
        {"A->NAME", {}, 0},
    };
    for (auto &c : cases) {
        // An empty list marks a text that is not parsed in this loop.
        if (c.rows.empty())
            continue;
        EXPR4 *e = expr4parse(d4, c.text);
        ASSERT_NE(e, nullptr) << c.text;
        EXPECT_EQ(rows(e), c.rows) << c.text;
        EXPECT_EQ(e->info[e->info_n - 1].num_parms, c.parms_last) << c.text;
        expr4free(e);
    }
    // 5.AND.x reads the number 5 and then the operator.
    EXPECT_NE(fails("5.AND.MARRIED", err4sub_type), "");
}

TEST_F(Parse, FoldedArguments)
{
    EXPR4 *e = expr4parse(d4, "STR(AGE)");
    // Constant arguments are stored in the STR entry itself, the width in len and the decimals in
    // i1. Without arguments the width is 10 with no decimals.
    EXPECT_EQ(e->info[1].len, 10);
    EXPECT_EQ(e->info[1].i1, 0);
    expr4free(e);
    e = expr4parse(d4, "STR(AGE,5,4)");
    EXPECT_EQ(e->info[1].len, 5);
    // Four decimals were asked for, but a width of 5 leaves 5 - 2 = 3 beside the point and one
    // leading digit.
    EXPECT_EQ(e->info[1].i1, 3);
    expr4free(e);
    e = expr4parse(d4, "STR(AGE,-3)");
    // A negative width counts as not given and falls back to 10.
    EXPECT_EQ(e->info[1].len, 10);
    expr4free(e);
    e = expr4parse(d4, "SUBSTR(NAME,0,3)");
    // i1 is an offset from zero while the text counts from one. A start of 0 is treated like the
    // first character.
    EXPECT_EQ(e->info[1].i1, 0);
    EXPECT_EQ(e->info[1].len, 3);
    expr4free(e);
    e = expr4parse(d4, "SUBSTR(NAME,20,5)");
    // The start lies behind the ten bytes of NAME, so the result is empty and not an error.
    EXPECT_EQ(e->info[1].len, 0);
    expr4free(e);
    e = expr4parse(d4, "SUBSTR(NAME,1,-5)");
    EXPECT_EQ(e->info[1].len, 0);
    expr4free(e);
    e = expr4parse(d4, "SUBSTR(NAME,-70000,99999)");
    // Both numbers are too large for 16 bits and must be limited before they are stored: the start
    // becomes offset 0 and the length the full ten bytes.
    EXPECT_EQ(e->info[1].i1, 0);
    EXPECT_EQ(e->info[1].len, 10);
    expr4free(e);
    e = expr4parse(d4, "LEFT(NAME,-1)");
    EXPECT_EQ(e->info[1].len, 0);
    expr4free(e);
    // Folded constants leave the constant area.
    e = expr4parse(d4, "STR(AGE,5,2)");
    // Just AGE and STR remain, because the two constants have no entries of their own.
    EXPECT_EQ(e->info_n, 2);
    expr4free(e);
}

TEST_F(Parse, CaseAndBlanks)
{
    EXPR4 *e = expr4parse(d4, "  upper ( name )\t+ dtos(born)  ");
    ASSERT_NE(e, nullptr);
    // Ten bytes of NAME and eight of the date text. Blanks and tabs around names, brackets and
    // operators add nothing.
    EXPECT_EQ(expr4len(e), 18);
    expr4free(e);
    e = expr4parse(d4, "DATE( )");
    ASSERT_NE(e, nullptr);
    expr4free(e);
    e = expr4parse(d4, "PEOPLE -> NAME");
    EXPECT_EQ(e, nullptr);  // the field name follows the arrow at once
    // The failed parse left its error standing, which would make the next one return null as well.
    e4set(&vesk, 0);
    e = expr4parse(d4, "People->age");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(expr4type(e), 'N');
    expr4free(e);
}

TEST_F(Parse, EveryErrorWithItsMessage)
{
    // The last column lists the lines that follow the standard text, usually the expression and
    // sometimes a name before it or the function after it.
    struct {
        const char *text;
        int16_t code;
        const char *message;
        std::vector<std::string> lines;
    } cases[] = {
        {"UPPER(NAME", err4comma_bracket, "Comma or Bracket Expected", {"UPPER(NAME"}},
        {"NAME)", err4incomplete, "Expression not Complete", {"NAME)"}},
        {"AGE > 30) .OR. FLAG", err4incomplete, "Expression not Complete", {"AGE > 30) .OR. FLAG"}},
        {"NAME, CITY", err4incomplete, "Expression not Complete", {"NAME, CITY"}},
        {"X9->NAME", err4data_name, "Data File Name not Located", {"X9", "X9->NAME"}},
        {"IIF(FLAG,'ab','abc')", err4iif_length, "IIF() Needs Parameters of Same Length",
         {"IIF(FLAG,'ab','abc')"}},
        {"STR(AGE,5+1)", err4constant_parameter, "SUBSTR() and STR() need Constant Parameters",
         {"STR(AGE,5+1)"}},
        {"SUBSTR(NAME,AGE,2)", err4constant_parameter, "SUBSTR() and STR() need Constant Parameters",
         {"SUBSTR(NAME,AGE,2)"}},
        {"UPPER(NAME,CITY)", err4parameter_count, "Number of Parameters is Wrong",
         {"UPPER(NAME,CITY)", "Function", "UPPER"}},
        {"DATE(1)", err4parameter_count, "Number of Parameters is Wrong", {"DATE(1)", "Function", "DATE"}},
        {"SUBSTR(NAME)", err4parameter_count, "Number of Parameters is Wrong",
         {"SUBSTR(NAME)", "Function", "SUBSTR"}},
        {"LEFT(NAME)", err4parameter_count, "Number of Parameters is Wrong", {"LEFT(NAME)", "Function", "LEFT"}},
        {"STR(AGE,1,2,3)", err4parameter_count, "Number of Parameters is Wrong",
         {"STR(AGE,1,2,3)", "Function", "STR"}},
        {"(NAME", err4right_bracket, "Right Bracket Missing", {"(NAME"}},
        {"UPPER(", err4right_bracket, "Right Bracket Missing", {"UPPER("}},
        {"NAME + AGE", err4sub_type, "Sub-expression Type is Wrong", {"NAME + AGE"}},
        {"UPPER(AGE)", err4sub_type, "Sub-expression Type is Wrong", {"UPPER(AGE)"}},
        {"NOTES", err4sub_type, "Sub-expression Type is Wrong", {"Memo Field"}},
        {"FOO()", err4function, "Unrecognized Function", {"FOO()"}},
        {"NAME ! CITY", err4operator, "Unrecognized Operator", {"NAME ! CITY"}},
        {"1.5E3", err4operator, "Unrecognized Operator", {"1.5E3"}},
        {"NAME .NOT. FLAG", err4operator, "Unrecognized Operator", {"NAME .NOT. FLAG"}},
        {"NAME +", err4value, "Unrecognized Value", {"NAME +"}},
        {"", err4value, "Unrecognized Value", {""}},
        {"ABCDEFGHIJK", err4value, "Unrecognized Value", {"ABCDEFGHIJK"}},
        {"people->", err4value, "Unrecognized Value", {"people->"}},
        {"'abc", err4unterminated, "Unterminated String", {"'abc"}},
        {"\"abc'", err4unterminated, "Unterminated String", {"\"abc'"}},
        {"NOPE", err4field_name, "Unrecognized Field Name", {}},
    };
    for (auto &c : cases) {
        const std::string got = fails(c.text, c.code);
        // The rest of this message is not fixed here, so just its beginning is compared. Searching
        // backwards from position 0 can match only at the start.
        if (c.code == err4field_name)
            EXPECT_EQ(got.rfind(message(c.code, c.message, {}), 0), 0u) << got;
        else
            EXPECT_EQ(got, message(c.code, c.message, c.lines)) << c.text;
    }
}

TEST_F(Parse, LimitsAreReported)
{
    // 20 values pending at once.
    std::string deep;
    // Each round leaves a 1 waiting for the bracket to its right. With the innermost 1 that makes
    // 19 + 1 = 20 pending values.
    for (int i = 0; i < 19; i++)
        deep += "1+(";
    deep += "1";
    for (int i = 0; i < 19; i++)
        deep += ")";
    EXPECT_EQ(fails(deep.c_str(), err4overflow), message(err4overflow, "Overflow while Evaluating Expression", {}));
    std::string ok;
    // One level less keeps 19 values pending, which is accepted, so this and the case above
    // enclose the limit.
    for (int i = 0; i < 18; i++)
        ok += "1+(";
    ok += "1";
    for (int i = 0; i < 18; i++)
        ok += ")";
    EXPR4 *e = expr4parse(d4, ok.c_str());
    ASSERT_NE(e, nullptr);
    // Eighteen ones plus the innermost one.
    EXPECT_EQ(expr4double(e), 19.0);
    expr4free(e);

    // 65 pending operators.
    EXPECT_EQ(fails((std::string(65, '(') + "1" + std::string(65, ')')).c_str(), err4memory),
              message(err4memory, "Out of Memory", {}));
    // A chain of .NOT. is bounded by the operator stack, not the C++ stack.
    std::string nots;
    for (int i = 0; i < 64; i++)
        nots += ".NOT. ";
    e = expr4parse(d4, (nots + "FLAG").c_str());
    ASSERT_NE(e, nullptr);
    // An even number of negations, 64, gives FLAG back unchanged, which is false.
    EXPECT_EQ(expr4true(e), 0);
    expr4free(e);
    // One .NOT. more than the 64 that were just accepted.
    fails((nots + ".NOT. FLAG").c_str(), err4memory);
    std::string many_nots;
    // 6000 times five bytes plus FLAG is 30,004 bytes. That is below the limit on the text, so the
    // operator stack is what stops it.
    for (int i = 0; i < 6000; i++)
        many_nots += ".NOT.";
    fails((many_nots + "FLAG").c_str(), err4memory);

    // The constant area holds 512 bytes.
    fails(("'" + std::string(600, 'a') + "'").c_str(), err4memory);
    e = expr4parse(d4, ("'" + std::string(500, 'a') + "'").c_str());
    ASSERT_NE(e, nullptr);
    expr4free(e);

    // Offsets beyond 16 bits are refused before they wrap.
    fails("IIF(FLAG,STR(AGE,16000)+STR(AGE,16000),STR(AGE,16000)+STR(AGE,16000))", err4overflow);
    // Does not fit 32 bits either, so the limit must be checked before the number is narrowed.
    fails("STR(AGE,10000000000)", err4overflow);
    fails("STR(AGE,32767)", err4overflow);

    // The text: 32,767 bytes at most.
    fails(std::string(40000, ' ').append("AGE").c_str(), err4overflow);
    // Starts with one byte and grows by two, so it stops at exactly 32,767 bytes, the longest text
    // allowed.
    std::string chain = "X";
    while (chain.size() + 2 <= 32767)
        chain += "+X";
    e = expr4parse(d4, chain.c_str());
    ASSERT_NE(e, nullptr);
    // 16,384 fields and 16,383 plus signs. With X at 1, the sum equals the number of fields.
    EXPECT_EQ(e->info_n, 32767);
    EXPECT_EQ(expr4double(e), 16384.0);
    expr4free(e);
}

TEST_F(Parse, LimitOverflowIsReportedEvenWhenExpressionErrorsAreOff)
{
    // With this switch at 0 a faulty expression just returns null, leaving neither an error code
    // nor a message. Exceeding a limit is reported regardless, as the second half shows.
    vesk.expr_error = 0;
    EXPR4 *e = expr4parse(d4, "NAME +");
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(vesk.error_code, 0);
    EXPECT_EQ(capture.count(), 0u);
    e = expr4parse(d4, "STR(AGE,32767)");
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(vesk.error_code, err4overflow);
    EXPECT_EQ(capture.count(), 1u);
}

TEST_F(Parse, NothingIsParsedWhileAnErrorStands)
{
    e4set(&vesk, -10);
    // Refused before the text is looked at: NAME would be valid, and no second message is sent.
    EXPECT_EQ(expr4parse(d4, "NAME"), nullptr);
    EXPECT_EQ(capture.count(), 0u);
}

TEST_F(Parse, LenientParseIgnoresTrailingText)
{
    EXPR4 *e = expr4parse_lenient(d4, "AGE > 30) .OR. X");
    ASSERT_NE(e, nullptr);
    // Parsing ends at the bracket that has no partner, so the entries cover AGE > 30 alone.
    EXPECT_EQ(rows(e), (std::vector<int>{5, 8, 42}));
    // The source keeps the whole text, including the part that was not compiled.
    EXPECT_STREQ(expr4source(e), "AGE > 30) .OR. X");
    expr4free(e);
    e = expr4parse_lenient(d4, "NAME, anything");
    ASSERT_NE(e, nullptr);
    expr4free(e);
    // The strict parser allows blanks at the end, but no other trailing text.
    e = expr4parse(d4, "NAME   ");
    ASSERT_NE(e, nullptr);
    expr4free(e);
}

TEST_F(Parse, LayoutKeepsRoomForNumbersReadInPlace)
{
    // A 5-byte numeric field read as a double writes 8 bytes.
    EXPR4 *e = expr4parse(d4, "STR(SHORT,3)");
    ASSERT_NE(e, nullptr);
    // The result has three bytes and the field five, but the double in between needs eight, plus
    // one more.
    EXPECT_GE(e->len_eval, 9);
    expr4free(e);
    e = expr4parse(d4, "SHORT + SHORT");
    // The second operand starts at 8 and not at 5, the width of the field. Otherwise writing the
    // first one as a double would run into it.
    EXPECT_EQ(e->info[1].result_pos, 8);
    expr4free(e);
}

TEST(ExprLookup, FunctionTable)
{
    const E4FUNCTIONS *table = nullptr;
    expr4functions(&table);
    ASSERT_EQ(table, v4functions);
    int n = 0;
    // The table has no stored length and ends at the entry with code -1.
    while (table[n].code != -1)
        n++;
    // Rows therefore run from 0 to 83. The row numbers expected throughout these tests depend on
    // this order, so an inserted row would shift those behind it.
    EXPECT_EQ(n, 84);
    EXPECT_STREQ(table[63].name, "LEFT");
    EXPECT_EQ(table[63].code, 240);
    EXPECT_EQ(table[17].priority, 7);
    EXPECT_EQ(table[17].name_len, 1);
    // -1 stands for any number of operands, which lets a chain of .OR. share one entry.
    EXPECT_EQ(table[15].num_parms, -1);
    EXPECT_EQ(table[64].type[0], 'L');

    // With a length of -1 the text may go on after the operator, so the longer operator has to
    // win: <> must not be taken for <, nor ** for *.
    EXPECT_EQ(e4lookup("<>", -1, 15, 51), 31);
    EXPECT_EQ(e4lookup("<=x", -1, 15, 51), 38);
    EXPECT_EQ(e4lookup("<x", -1, 15, 51), 44);
    EXPECT_EQ(e4lookup(">=", -1, 15, 51), 35);
    EXPECT_EQ(e4lookup("**", -1, 15, 51), 48);
    EXPECT_EQ(e4lookup("*", -1, 15, 51), 49);
    EXPECT_EQ(e4lookup(".and.", -1, 15, 51), 16);
    EXPECT_EQ(e4lookup("upper", 5, 52, 84), 56);
    // With a length given the whole name must match, so a known name with a letter added is not
    // found.
    EXPECT_EQ(e4lookup("upperx", 6, 52, 84), -1);
    // Row 58 has the same name. The lookup returns the first of them, and the choice by operand
    // type is made later.
    EXPECT_EQ(e4lookup("DTOS", 4, 52, 84), 57);
    // DEL in row 52 is the beginning of this name, so comparing just the shorter length would stop
    // there.
    EXPECT_EQ(e4lookup("DELETED", 7, 0, 200), 77);
    EXPECT_EQ(e4lookup(nullptr, 3, 0, 84), -1);
    // Never reads past a short text without a terminator.
    char *one = new char[1]{'S'};
    EXPECT_EQ(e4lookup(one, 1, 52, 84), -1);
    delete[] one;
}

TEST(ExprScan, BytesCompareAsSignedCharacters)
{
    S4SCAN s;
    s4scan_init(&s, "\xe9  x");
    // The result is the number of characters passed over. The first byte lies outside 1 to blank,
    // so the scan does not move.
    EXPECT_EQ(s4scan_range(&s, 1, ' '), 0);
    s.pos = 1;
    EXPECT_EQ(s4scan_range(&s, 1, ' '), 2);
    EXPECT_EQ(s4scan_char(&s), 'x');
    // The character is not there, so the search passes the x and stops at the end of the text.
    EXPECT_EQ(s4scan_search(&s, 'q'), 1);
    EXPECT_EQ(s4scan_char(&s), '\0');
}

}  // namespace
