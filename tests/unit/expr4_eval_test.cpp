// Evaluation: every row of the function table through a real expression
// (expression, record values, expected result and type, and the row that
// produced the result), then the value forms, keys and the mended faults.
#include <cmath>
#include <vector>

#include "c4bcd.h"
#include "e4int.h"
#include "expr4_fixture.h"

namespace {

// Parses expression texts against the one-record table of ExprTable, evaluates them and compares
// bytes, numbers, truth values and index keys with fixed expectations. A parsed expression is a
// list of entries ending in the operation that is carried out last. expr4vary hands out a pointer
// to the result, expr4double and expr4true convert it, and expr4key builds its key in
// vesk.stored_key, which the next key overwrites. An error left in vesk.error_code makes
// evaluation return failure values, so tests that provoke one clear it with e4set before going on.
// The last two tests check totals and comparison rows without a table.
struct Case {
    const char *expr;
    // Applied on top of defaults(), so an empty list means the unchanged default record.
    std::vector<std::pair<const char *, const char *>> values;  // record values
    // Upper-case N and D are field bytes as stored, lower-case n and d are 8-byte doubles: AGE
    // alone yields the text " 42", while AGE + 1 yields the double 43.
    char type;
    std::string expected;  // bytes (C, N, D), a number (n, d) or T/F (L)
    int row;               // row of the final entry
};

// The explicit length keeps zero bytes inside the result. TRIM(NAME) gives "Smith" and five zero
// bytes, which a plain conversion from a C string would cut to five characters.
std::string bytes(const char *s, size_t n) { return std::string(s, n); }
// Ten significant digits hold a seven-digit day number such as 2451545 exactly, so std::stod gets
// the same value back in the comparison.
std::string num(double d)
{
    char buf[64];
    snprintf(buf, sizeof(buf), "%.10g", d);
    return buf;
}

// The test framework builds a new fixture object for each test, so changed fields and standing
// errors do not carry over from one test to the next.
class EvalCases : public ExprTable {};

TEST_F(EvalCases, EveryRowOfTheFunctionTable)
{
    // Nine zeroed bytes leave a terminator behind the eight digits of the date, because day_number
    // takes a C string.
    char today[9] = {};
    date4today(today);
    const double now = day_number(today);
    // Base of the date arithmetic rows: BORN + 30 must equal born + 30. A blank date does not take
    // part in arithmetic, so DUE + 30 and DUE - BORN both give 0 and DTOS(DUE+1) is blank.
    const double born = day_number("19950704");
    // Some results are easy to get wrong. Powers group from the left, so 2^3^2 is 8^2 = 64 and not
    // 2^9 = 512. Equality of texts looks at the shorter length: 'AB' = 'ABC' is true, and that
    // pair satisfies both >= and <. STR rounds halves away from zero, 2.5 to 3 and -2.5 to -3.
    // STR(2.5,5,4) has room for three decimals in five characters and gives 2.500. The minus of
    // 'AB  '-'CD' moves the trailing blanks to the end and keeps the length at six.
    const std::vector<Case> cases = {
        {"NAME", {}, 'C', "Smith     ", 0},
        {"UPPER(NAME)", {}, 'C', "SMITH     ", 56},  // row 1 feeds UPPER
        {"MARRIED", {}, 'L', "T", 2},
        {"MARRIED", {{"MARRIED", "y"}}, 'L', "T", 2},
        {"MARRIED", {{"MARRIED", "N"}}, 'L', "F", 2},
        {"BORN = STOD('19950704')", {}, 'L', "T", 29},  // row 3 reads BORN
        {"BORN", {}, 'D', "19950704", 4},
        {"AGE + 1", {}, 'n', "43", 19},  // row 5 reads AGE
        {"AGE", {}, 'N', " 42", 6},
        {"3.5", {}, 'n', "3.5", 8},
        {"'abc'", {}, 'C', "abc", 9},
        {"\"it's\"", {}, 'C', "it's", 9},
        {".TRUE.", {}, 'L', "T", 10},
        {".t.", {}, 'L', "T", 11},
        {".FALSE.", {}, 'L', "F", 12},
        {".F.", {}, 'L', "F", 13},
        {".NOT. FLAG", {}, 'L', "T", 14},
        {".NOT. MARRIED", {}, 'L', "F", 14},
        {"FLAG .OR. MARRIED", {}, 'L', "T", 15},
        {"FLAG .OR. FLAG .OR. FLAG", {}, 'L', "F", 15},
        {"MARRIED .AND. FLAG", {}, 'L', "F", 16},
        {".T. .AND. .T. .AND. MARRIED", {}, 'L', "T", 16},
        {"NAME+CITY", {}, 'C', "Smith     Boston         ", 17},
        {"TRIM(NAME)+CITY", {}, 'C', std::string("SmithBoston         ") + std::string(5, '\0'), 18},
        {"AGE + AMOUNT", {}, 'n', "165.45", 19},
        {"30 + BORN", {}, 'd', num(born + 30), 20},
        {"BORN + 30", {}, 'd', num(born + 30), 21},
        {"DUE + 30", {}, 'd', "0", 21},
        {"'AB  '-'CD'", {}, 'C', "ABCD  ", 22},
        {"AGE - 2", {}, 'n', "40", 23},
        {"BORN - STOD('19950604')", {}, 'n', "30", 24},
        {"DUE - BORN", {}, 'n', "0", 24},
        {"BORN - 4", {}, 'd', num(born - 4), 25},
        {"'AB' = 'ABC'", {}, 'L', "T", 26},
        {"'AC' = 'AB'", {}, 'L', "F", 26},
        {"MARRIED = .T.", {}, 'L', "T", 27},
        {"AGE = 42", {}, 'L', "T", 28},
        {"BORN = BORN", {}, 'L', "T", 29},
        {"'AB' # 'ABC'", {}, 'L', "F", 30},
        {"'AB' <> 'AC'", {}, 'L', "T", 31},
        {"AGE # 41", {}, 'L', "T", 32},
        {"BORN # BORN", {}, 'L', "F", 33},
        {"MARRIED # FLAG", {}, 'L', "T", 34},
        {"'AB' >= 'ABC'", {}, 'L', "T", 35},
        {"'AA' >= 'AB'", {}, 'L', "F", 35},
        {"AGE >= 42", {}, 'L', "T", 36},
        {"BORN >= DATE()", {}, 'L', "F", 37},
        {"'AB' <= 'ABC'", {}, 'L', "T", 38},
        {"AGE <= 41", {}, 'L', "F", 39},
        {"BORN <= DATE()", {}, 'L', "T", 40},
        {"'AB' > 'ABC'", {}, 'L', "F", 41},
        {"'ABC' > 'AB'", {}, 'L', "T", 41},
        {"'a' > 'Z'", {}, 'L', "T", 41},  // the collation puts small letters last
        {"AGE > 41", {}, 'L', "T", 42},
        {"BORN > DATE()", {}, 'L', "F", 43},
        {"'AB' < 'ABC'", {}, 'L', "T", 44},
        {"'ABC' < 'AB'", {}, 'L', "F", 44},
        {"AGE < 41", {}, 'L', "F", 45},
        {"BORN < DATE()", {}, 'L', "T", 46},
        {"2^3^2", {}, 'n', "64", 47},
        {"2**10", {}, 'n', "1024", 48},
        {"AGE*2", {}, 'n', "84", 49},
        {"AGE/4", {}, 'n', "10.5", 50},
        {"'BC' $ 'ABCD'", {}, 'L', "T", 51},
        {"'BC ' $ 'ABCD'", {}, 'L', "F", 51},
        {"'ABCD' $ 'BC'", {}, 'L', "F", 51},
        {"DEL()", {}, 'C', " ", 52},
        {"STR(AMOUNT,8,2)", {}, 'C', "  123.45", 53},
        {"STR(AGE)", {}, 'C', "        42", 53},
        {"STR(2.5)", {}, 'C', "         3", 53},
        {"STR(-2.5)", {}, 'C', "        -3", 53},
        {"STR(2.5,5,4)", {}, 'C', "2.500", 53},
        {"STR(SHORT,3)", {}, 'C', " -7", 53},
        {"SUBSTR(NAME,2,3)", {}, 'C', "mit", 54},
        {"SUBSTR(NAME,3)", {}, 'C', "ith     ", 54},
        {"SUBSTR(NAME,0,3)", {}, 'C', "Smi", 54},
        {"SUBSTR(NAME,20,5)", {}, 'C', "", 54},
        {"UPPER(CITY)", {{"CITY", "\xe9t\xe9"}}, 'C', "\xc9T\xc9            ", 56},
        {"DTOS(BORN)", {}, 'C', "19950704", 57},
        {"DTOS(BORN+1)", {}, 'C', "19950705", 58},
        {"DTOS(DUE+1)", {}, 'C', "        ", 58},
        {"DTOC(BORN)", {}, 'C', "07/04/95", 59},
        {"DTOC(BORN+1)", {}, 'C', "07/05/95", 60},
        {"TRIM(NAME)", {}, 'C', std::string("Smith") + std::string(5, '\0'), 61},
        {"LTRIM('  ab')", {}, 'C', std::string("ab") + std::string(2, '\0'), 62},
        {"LEFT(NAME,3)", {}, 'C', "Smi", 63},
        {"LEFT(LAST,3)+FIRST", {}, 'C', "MilAnna      ", 17},
        {"IIF(MARRIED,'ab','cd')", {}, 'C', "ab", 64},
        {"IIF(FLAG,'ab','cd')", {}, 'C', "cd", 64},
        {"IIF(FLAG,1,2)", {}, 'n', "2", 65},
        {"IIF(FLAG,BORN,BORN+1)", {}, 'd', num(born + 1), 66},
        {"IIF(MARRIED,FLAG,.T.)", {}, 'L', "F", 67},
        {"STOD('20000101')", {}, 'd', "2451545", 68},
        {"STOD(CODE)", {}, 'd', "-1", 68},   // "2000" read as "2000    "
        {"STOD('')", {}, 'd', "0", 68},
        {"CTOD('07/04/95')", {}, 'd', num(born), 69},
        {"CTOD(CODE)", {{"CODE", "07/0"}}, 'd', "-1", 69},
        {"DATE()", {}, 'd', num(now), 70},
        {"DAY(BORN)", {}, 'n', "4", 71},
        {"DAY(BORN+1)", {}, 'n', "5", 72},
        {"MONTH(BORN)", {}, 'n', "7", 73},
        {"MONTH(BORN+31)", {}, 'n', "8", 74},
        {"YEAR(BORN)", {}, 'n', "1995", 75},
        {"YEAR(BORN+366)", {}, 'n', "1996", 76},
        {"DELETED()", {}, 'L', "F", 77},
        {"RECCOUNT()", {}, 'n', "1", 78},
        {"RECNO()", {}, 'n', "1", 79},
        {"VAL('12.5abc')", {}, 'n', "12.5", 80},
        {"VAL(CITY)", {}, 'n', "0", 80},
        {"PAGENO()", {}, 'n', "0", 83},
        {"people->NAME", {}, 'C', "Smith     ", 0},
        {"RATE * 2", {}, 'n', "3", 49},
    };
    for (const Case &c : cases) {
        // Adds the expression to failure messages of this round, since the expectations below do
        // not name it themselves.
        SCOPED_TRACE(c.expr);
        // Must come before the overrides and in each round. The row that sets MARRIED to N would
        // otherwise turn later rows such as .NOT. MARRIED from false to true.
        defaults();
        for (auto &[field, value] : c.values)
            set(field, value);
        EXPR4 *e = expr4parse(d4, c.expr);
        ASSERT_NE(e, nullptr) << (capture.count() ? capture.last().text : "");
        EXPECT_EQ(expr4type(e), c.type);
        // Operands stand before their operator, so the last entry is the outermost operation. This
        // shows which of several rows with the same name was chosen, for example 57 for DTOS(BORN)
        // and 58 for DTOS(BORN+1).
        EXPECT_EQ(e->info[e->info_n - 1].function_i, c.row);
        char *r = nullptr;
        const int16_t len = expr4vary(e, &r);
        // Stops here on a failure, because a length of -1 cast to size_t below would become a huge
        // byte count.
        ASSERT_GE(len, 0);
        switch (c.type) {
        case 'C':
        case 'N':
        case 'D':
            // Compares length and content together, including the zero bytes that TRIM and LTRIM
            // leave at the end.
            EXPECT_EQ(bytes(r, static_cast<size_t>(len)), c.expected);
            break;
        case 'n':
        case 'd':
            EXPECT_EQ(len, 8);
            // Evaluates the expression a second time instead of reading r, so repeated evaluation
            // has to give the same value.
            EXPECT_DOUBLE_EQ(expr4double(e), std::stod(c.expected));
            break;
        case 'L':
            // A failure code is non-zero too and would pass for true here. The check of error_code
            // after the switch catches that.
            EXPECT_EQ(expr4true(e) != 0, c.expected == "T");
            break;
        }
        EXPECT_EQ(vesk.error_code, 0);
        expr4free(e);
    }
}

TEST_F(EvalCases, TimeIsEightCharactersOfHoursMinutesSeconds)
{
    // The result changes with the clock, so TIME() has no row in the table above. Its length, its
    // separators and its row number are checked here instead.
    EXPR4 *e = expr4parse(d4, "TIME()");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->info[0].function_i, 55);
    char *r = nullptr;
    // Must hold before the next line, which copies eight bytes from r.
    ASSERT_EQ(expr4vary(e, &r), 8);
    const std::string t(r, 8);
    EXPECT_EQ(t[2], ':');
    EXPECT_EQ(t[5], ':');
    expr4free(e);
}

TEST_F(EvalCases, DelAndDeletedFollowTheDeletionFlag)
{
    // Both expressions are compiled before the flag changes, so they have to read the record when
    // they are evaluated, not when they are parsed.
    EXPR4 *del = expr4parse(d4, "DEL()");
    EXPR4 *deleted = expr4parse(d4, "DELETED()");
    ASSERT_TRUE(del && deleted);
    // The first byte of a record is its deletion flag. Blank means not deleted, which is why the
    // function table expects " " from DEL() and false from DELETED() on the default record.
    d4->record[0] = '*';
    char *r = nullptr;
    ASSERT_EQ(expr4vary(del, &r), 1);
    EXPECT_EQ(r[0], '*');
    EXPECT_EQ(expr4true(deleted), 1);
    expr4free(del);
    expr4free(deleted);
}

TEST_F(EvalCases, PagenoReadsTheSettingsObject)
{
    EXPR4 *e = expr4parse(d4, "PAGENO()");
    ASSERT_NE(e, nullptr);
    // Set after parsing, so the result can only be 7 if the page number is fetched at evaluation
    // and not folded into the expression as a constant.
    vesk.pageno = 7;
    EXPECT_EQ(expr4double(e), 7.0);
    expr4free(e);
}

// ------------------------------------------------------------ value forms

TEST_F(EvalCases, DoubleOfEachType)
{
    // expr4double also accepts results that are not numbers. Text is read as digits, a date field
    // becomes its day number, and a logical gives 0.0 even though MARRIED holds T.
    struct {
        const char *expr;
        double expected;
    } cases[] = {
        {"'12.5'", 12.5}, {"AMOUNT", 123.45}, {"BORN", day_number("19950704")},
        {"AGE*2", 84},    {"BORN+1", day_number("19950705")}, {"MARRIED", 0.0},
    };
    for (auto &c : cases) {
        EXPR4 *e = expr4parse(d4, c.expr);
        ASSERT_NE(e, nullptr) << c.expr;
        EXPECT_DOUBLE_EQ(expr4double(e), c.expected) << c.expr;
        expr4free(e);
    }
}

TEST_F(EvalCases, TrueOfANonLogicalExpressionIsReported)
{
    EXPR4 *e = expr4parse(d4, "NAME");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(expr4true(e), -950);
    ASSERT_EQ(capture.count(), 1u);
    // The message is built from the error number, its standard text and then the extra lines given
    // by the caller, each ended by a newline.
    EXPECT_EQ(capture.last().text, "Error #: -950\nUnexpected Result\nexpr4true()\nExpecting logical result.\n");
    EXPECT_EQ(vesk.error_code, -950);
    // While the error stands nothing is evaluated.
    char *r = nullptr;
    EXPECT_EQ(expr4vary(e, &r), -1);
    // 0.0 is also a valid result, so a caller can tell this failure from a real zero only by
    // looking at error_code.
    EXPECT_EQ(expr4double(e), 0.0);
    // The same call gave -950 above. Now it gives -1, because the standing error is noticed before
    // the result type is looked at.
    EXPECT_EQ(expr4true(e), -1);
    EXPECT_EQ(expr4key(e, &r), -1);
    expr4free(e);
}

TEST_F(EvalCases, ExecuteRunsOneSubExpression)
{
    EXPR4 *e = expr4parse(d4, "AGE > 30 .AND. NAME = 'Sm'");
    ASSERT_NE(e, nullptr);
    // Entries: AGE 30 > NAME 'Sm' = .AND.
    ASSERT_EQ(e->info_n, 7);
    void *r = nullptr;
    // The index names the last entry of the sub-expression, and its operands are the entries
    // before it. Entry 2 is the > and covers entries 0 to 2, so this evaluates AGE > 30 on its
    // own.
    EXPECT_EQ(expr4execute(e, 2, &r), 0);
    // A logical result is a two-byte integer. Copying it out avoids relying on the alignment of
    // the buffer.
    int16_t v;
    memcpy(&v, r, 2);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(expr4execute(e, 4, &r), 0);
    EXPECT_EQ(std::string(static_cast<char *>(r), 2), "Sm");
    // Valid indexes run from 0 to info_n - 1, here 0 to 6, so 7 is the first one past the end.
    EXPECT_EQ(expr4execute(e, 7, &r), err4parameter);
    // Clears the error of the refused call, so that the next result comes from its own argument
    // check.
    e4set(&vesk, 0);
    EXPECT_EQ(expr4execute(e, -1, &r), err4parameter);
    e4set(&vesk, 0);
    expr4free(e);
}

// ------------------------------------------------------------------ keys

TEST_F(EvalCases, KeysOfEachType)
{
    char *k = nullptr;
    EXPR4 *e = expr4parse(d4, "TRIM(NAME)+CITY");
    ASSERT_NE(e, nullptr);
    // Ten bytes of NAME plus fifteen of CITY. TRIM does not shorten the key, so its length is
    // known from the parsed expression alone.
    EXPECT_EQ(expr4key_len(e), 25);
    ASSERT_EQ(expr4key(e, &k), 25);
    // Compares 26 bytes: the zero bytes left by TRIM have become blanks in the key, and one
    // terminator follows the 25 key bytes.
    EXPECT_EQ(std::string(k, 26), std::string("SmithBoston              ") + '\0');
    // The key lives in the settings object and not in the expression. Callers that need it beyond
    // the next expr4key have to copy it.
    EXPECT_EQ(k, vesk.stored_key);
    expr4free(e);

    e = expr4parse(d4, "DUE");
    ASSERT_EQ(expr4key(e, &k), 8);
    double d;
    memcpy(&d, k, 8);
    // A blank date gets a key far above any calendar day number, so it sorts after the real dates
    // in ascending order.
    EXPECT_EQ(d, 1.0E100);
    // Fixes the stored bytes as well as the value just compared, since keys are handled as raw
    // bytes.
    const unsigned char e100[8] = {0x7D, 0xC3, 0x94, 0x25, 0xAD, 0x49, 0xB2, 0x54};
    EXPECT_EQ(memcmp(k, e100, 8), 0);
    expr4free(e);

    e = expr4parse(d4, "DUE+1");
    ASSERT_EQ(expr4key(e, &k), 8);
    // A blank date that went through arithmetic gets a different key from the blank field above,
    // so the two patterns are pinned separately.
    const unsigned char e300[8] = {0x9C, 0x75, 0x00, 0x88, 0x3C, 0xE4, 0x37, 0x7E};
    EXPECT_EQ(memcmp(k, e300, 8), 0);
    expr4free(e);

    e = expr4parse(d4, "BORN");
    ASSERT_EQ(expr4key(e, &k), 8);
    memcpy(&d, k, 8);
    EXPECT_EQ(d, day_number("19950704"));
    expr4free(e);

    // The language fills the elements not listed with zero, so the comparisons below cover all
    // twelve bytes.
    const unsigned char bcd_123_45[12] = {0x37, 0x15, 0x12, 0x34, 0x50};
    e = expr4parse(d4, "AMOUNT");
    EXPECT_EQ(expr4key_len(e), 12);
    ASSERT_EQ(expr4key(e, &k), 12);
    EXPECT_EQ(memcmp(k, bcd_123_45, 12), 0);
    expr4free(e);

    // The field is converted from its digits and the product from a double. Both must give the
    // same twelve bytes, or a key computed one way would not match one computed the other way.
    e = expr4parse(d4, "AMOUNT*1");
    ASSERT_EQ(expr4key(e, &k), 12);
    EXPECT_EQ(memcmp(k, bcd_123_45, 12), 0);
    expr4free(e);

    e = expr4parse(d4, "MARRIED");
    ASSERT_EQ(expr4key(e, &k), 2);
    expr4free(e);
}

TEST_F(EvalCases, KeyBufferGrowsAfterTheSettingsObjectWasRebuilt)
{
    EXPR4 *e = expr4parse(d4, "NAME+CITY+LAST");
    ASSERT_NE(e, nullptr);
    u4free(vesk.stored_key);
    vesk.stored_key = nullptr;
    // Pointer and length are reset together, because a length left over would claim room in a
    // buffer that no longer exists.
    vesk.stored_key_len = 0;
    char *k = nullptr;
    // The three fields add up to 10 + 15 + 15 = 40 bytes.
    ASSERT_EQ(expr4key(e, &k), 40);
    // One byte more than the key, for the terminator.
    EXPECT_GE(vesk.stored_key_len, 41);
    EXPECT_EQ(std::string(k, 10), "Smith     ");
    expr4free(e);
}

// ----------------------------------------------------- the mended faults

TEST_F(EvalCases, InPlaceRoutinesNeverWriteIntoTheRecord)
{
    // A copy of the whole record, deletion flag included, taken before anything is evaluated.
    const std::string before = record();
    for (const char *text : {"UPPER(LEFT(NAME,3))", "TRIM(LEFT(NAME,5))", "UPPER(NAME)", "LTRIM(NAME)",
                             "LEFT(LAST,3)+FIRST", "SUBSTR(NAME,2,2)+'x'", "TRIM(NAME)-CITY"}) {
        EXPR4 *e = expr4parse(d4, text);
        ASSERT_NE(e, nullptr) << text;
        char *r = nullptr;
        ASSERT_GE(expr4vary(e, &r), 0);
        // Routines that rewrite their operand in place need a copy in the shared work buffer. If
        // UPPER(LEFT(NAME,3)) worked on the field itself, evaluating it would turn Smith into
        // SMIth in the table.
        EXPECT_TRUE(r >= expr4buf && r < expr4buf + expr4buf_len) << text;
        EXPECT_EQ(record(), before) << text;
        expr4free(e);
    }
    EXPR4 *e = expr4parse(d4, "UPPER(LEFT(NAME,3))");
    char *r = nullptr;
    ASSERT_EQ(expr4vary(e, &r), 3);
    EXPECT_EQ(std::string(r, 3), "SMI");
    expr4free(e);
}

TEST_F(EvalCases, NotEqualStoresOneForTrue)
{
    EXPR4 *e = expr4parse(d4, "'A' # 'B'");
    // Checks for exactly 1 and not just for a non-zero value, because the stored value can itself
    // be an operand.
    EXPECT_EQ(expr4true(e), 1);
    expr4free(e);
    // Compares two logical results with each other. A true stored as some other non-zero number
    // would differ from .T. and make this false.
    e = expr4parse(d4, "(AGE # 41) = .T.");
    EXPECT_EQ(expr4true(e), 1);
    expr4free(e);
    e = expr4parse(d4, "('B' # 'A') = .T.");
    EXPECT_EQ(expr4true(e), 1);
    expr4free(e);
}

TEST_F(EvalCases, NumbersCompareAsNumbersNotBytes)
{
    set("AMOUNT", "-0.00");
    // Minus zero and zero are equal as numbers but differ in the sign bit, so comparing the eight
    // bytes would call them different.
    EXPR4 *e = expr4parse(d4, "AMOUNT = 0");
    EXPECT_EQ(expr4true(e), 1);
    expr4free(e);
    e = expr4parse(d4, "AMOUNT # 0");
    EXPECT_EQ(expr4true(e), 0);
    expr4free(e);
    // Minus zero times one is still minus zero in floating point, so the sign has to be dropped
    // when the key is made.
    e = expr4parse(d4, "AMOUNT*1");
    char *k = nullptr;
    ASSERT_EQ(expr4key(e, &k), 12);
    EXPECT_EQ(static_cast<unsigned char>(k[1]), 0x01);  // zero has no sign
    expr4free(e);
}

TEST_F(EvalCases, ComputedDatesOutsideTheCalendarAreBlank)
{
    // 99991231 is the last date that converts, and one day more is blank. 10^300 does not fit an
    // integer, so the range must be tested on the double before it is converted. 0/0 is not a
    // number and fails ordinary range comparisons, yet it has to end up blank too. DTOC keeps its
    // slashes in a blank date.
    struct {
        const char *expr;
        const char *expected;
    } cases[] = {
        {"DTOS(DATE()+10^300)", "        "},   {"DTOS(DATE()+3000000)", "        "},
        {"DTOS(STOD('99991231'))", "99991231"}, {"DTOS(STOD('99991231')+1)", "        "},
        {"DTOS(DATE()-10^300)", "        "},   {"DTOC(BORN-3000000)", "  /  /  "},
        {"DTOS(0/0 + BORN)", "        "},
    };
    for (auto &c : cases) {
        EXPR4 *e = expr4parse(d4, c.expr);
        ASSERT_NE(e, nullptr) << c.expr;
        char *r = nullptr;
        ASSERT_EQ(expr4vary(e, &r), 8) << c.expr;
        EXPECT_EQ(std::string(r, 8), c.expected) << c.expr;
        expr4free(e);
    }
    // The parts of a date outside the calendar are 0, just as its text is blank.
    EXPR4 *e = expr4parse(d4, "YEAR(BORN+10^9)");
    EXPECT_EQ(expr4double(e), 0.0);
    expr4free(e);
    EXPECT_EQ(static_cast<double>(E4DAY_MAX), day_number("99991231"));
}

TEST_F(EvalCases, NonFiniteNumbers)
{
    // A value that has no digits fills the field with asterisks: ten for the default width, then
    // five and six as asked for.
    struct {
        const char *expr;
        const char *expected;
    } strs[] = {{"STR(1/0)", "**********"}, {"STR(-1/0,5)", "*****"}, {"STR(0/0,6,2)", "******"}};
    for (auto &c : strs) {
        EXPR4 *e = expr4parse(d4, c.expr);
        char *r = nullptr;
        ASSERT_GE(expr4vary(e, &r), 0) << c.expr;
        EXPECT_EQ(std::string(r, strlen(c.expected)), c.expected) << c.expr;
        expr4free(e);
    }
    // Not-a-number compares false with everything, itself included, so # is the one comparison
    // that is true for 0/0. The infinities are ordered beyond the finite numbers on their side.
    struct {
        const char *expr;
        int expected;
    } logicals[] = {
        {"1/0 > 5", 1},      {"0/0 < 1", 0},  {"0/0 <= 1", 0}, {"0/0 >= 1", 0},
        {"0/0 > 1", 0},      {"0/0 = 0/0", 0}, {"0/0 # 0/0", 1}, {"-1/0 < 0-10^300", 1},
    };
    for (auto &c : logicals) {
        EXPR4 *e = expr4parse(d4, c.expr);
        EXPECT_EQ(expr4true(e), c.expected) << c.expr;
        expr4free(e);
    }
    unsigned char big[12], small[12], zero[12], nan_key[12];
    EXPR4 *e = expr4parse(d4, "1/0");
    char *k = nullptr;
    ASSERT_EQ(expr4key(e, &k), 12);
    // Copied at once, because the keys that follow are written to the same stored_key buffer.
    memcpy(big, k, 12);
    expr4free(e);
    e = expr4parse(d4, "-1/0");
    ASSERT_EQ(expr4key(e, &k), 12);
    memcpy(small, k, 12);
    expr4free(e);
    e = expr4parse(d4, "0/0");
    ASSERT_EQ(expr4key(e, &k), 12);
    memcpy(nan_key, k, 12);
    expr4free(e);
    c4bcd_from_a(zero, "0", 1);
    unsigned char huge[12];
    c4bcd_from_d(huge, 1.0E308);
    // Infinity must sort above a number close to the largest double, and minus infinity below its
    // negative counterpart, so that key order agrees with numeric order.
    EXPECT_GT(c4bcd_cmp(big, huge, 12), 0);
    EXPECT_LT(c4bcd_cmp(small, huge, 12), 0);
    c4bcd_from_d(huge, -1.0E308);
    EXPECT_LT(c4bcd_cmp(small, huge, 12), 0);
    // Not-a-number has no place in an ordering, so it shares the key of zero.
    EXPECT_EQ(c4bcd_cmp(nan_key, zero, 12), 0);
}

TEST_F(EvalCases, ShortOperandsArePaddedNotOverread)
{
    // A field at the end of the record: reading 8 bytes of it would go past.
    set("CODE", "1999");
    EXPR4 *e = expr4parse(d4, "STOD(CODE)");
    // The four bytes are extended to "1999    ", which is not a date, hence -1 and not the 0 that
    // an empty text gives.
    EXPECT_EQ(expr4double(e), -1.0);
    expr4free(e);
    // Parsed before the field is changed, so the evaluation below has to pick up the new bytes.
    e = expr4parse(d4, "CTOD(CODE)");
    set("CODE", "19/9");
    EXPECT_EQ(expr4double(e), -1.0);
    expr4free(e);
}

TEST_F(EvalCases, WorkBufferSurvivesAnotherSettingsObjectsTeardown)
{
    EXPR4 *e = expr4parse(d4, "UPPER(NAME)+DTOS(BORN)");
    ASSERT_NE(e, nullptr);
    {
        VESK4 other;
        // The work buffer is shared between settings objects. Setting up and tearing down a second
        // one must not release it while e still depends on it.
        d4init(&other);
        d4init_undo(&other);
    }
    ASSERT_NE(expr4buf, nullptr);
    char *r = nullptr;
    ASSERT_EQ(expr4vary(e, &r), 18);
    EXPECT_EQ(std::string(r, 18), "SMITH     19950704");
    // A buffer that is gone or too small is grown before anything is written.
    expr4state_release();
    // The expression stays usable after the release: evaluation obtains a new buffer of at least
    // len_eval bytes. The result is ten bytes of NAME plus eight of the date.
    ASSERT_EQ(expr4vary(e, &r), 18);
    EXPECT_EQ(std::string(r, 18), "SMITH     19950704");
    EXPECT_GE(expr4buf_len, static_cast<uint32_t>(e->len_eval));
    expr4free(e);
}

TEST_F(EvalCases, NullArgumentsGiveFailureValues)
{
    char *r = nullptr;
    // Each function has its own failure value: -1 where a length or status is returned, 0 for
    // lengths, types and doubles, an empty text for the source and a null pointer for parsing.
    EXPECT_EQ(expr4vary(nullptr, &r), -1);
    EXPECT_EQ(expr4execute(nullptr, 0, nullptr), -1);
    EXPECT_EQ(expr4double(nullptr), 0.0);
    EXPECT_EQ(expr4true(nullptr), -1);
    EXPECT_EQ(expr4key(nullptr, &r), -1);
    EXPECT_EQ(expr4key_convert(nullptr, &r, 1, 'C'), -1);
    EXPECT_EQ(expr4key_len(nullptr), 0);
    EXPECT_EQ(expr4len(nullptr), 0);
    EXPECT_EQ(expr4type(nullptr), 0);
    EXPECT_STREQ(expr4source(nullptr), "");
    expr4free(nullptr);
    EXPECT_EQ(total4value(nullptr), 0.0);
    EXPECT_EQ(expr4parse(nullptr, "A"), nullptr);
    EXPECT_EQ(expr4parse(d4, nullptr), nullptr);
    // Null arguments are turned away quietly, without sending a message.
    EXPECT_EQ(capture.count(), 0u);
}

TEST(ExprTotals, ValueByKind)
{
    TOTAL4 t{};
    t.total = 10;
    t.low = 1;
    t.high = 7;
    t.count = 4;
    t.total_type = total4lowest;
    EXPECT_EQ(total4value(&t), 1);
    t.total_type = total4highest;
    EXPECT_EQ(total4value(&t), 7);
    t.total_type = total4count;
    EXPECT_EQ(total4value(&t), 4);
    t.total_type = total4average;
    // 10 divided by 4.
    EXPECT_EQ(total4value(&t), 2.5);
    // An average over no records is 0.0, so the count has to be tested before dividing.
    t.count = 0;
    EXPECT_EQ(total4value(&t), 0.0);
    t.total_type = total4sum;
    EXPECT_EQ(total4value(&t), 10);
    // An unknown kind falls back to the plain total.
    t.total_type = 99;
    EXPECT_EQ(total4value(&t), 10);
}

TEST(ExprFlip, ComplementaryComparisons)
{
    // The rows pair up as >= (35) with < (44) and <= (38) with > (41), and flipping twice returns
    // to the start. Equality (26) maps to itself.
    EXPECT_EQ(expr4compare_flip(35), 44);
    EXPECT_EQ(expr4compare_flip(44), 35);
    EXPECT_EQ(expr4compare_flip(38), 41);
    EXPECT_EQ(expr4compare_flip(41), 38);
    EXPECT_EQ(expr4compare_flip(26), 26);
}

}  // namespace
