// The function table: every operand kind, operator and function of the
// expression language, one row per type variant. Rows of one code are
// variants of one operator or function; the first row whose parameter types
// match wins, so the order of the rows is part of the language.
#include "e4int.h"

namespace {

// Builds one table row at compile time. The reference to a four-character array makes the compiler
// refuse a type string that is not exactly three letters plus the terminator, which is why short
// ones are padded with blanks, as in "L  ".
constexpr E4FUNCTIONS row(E4FUNCTION f, const char *name, int16_t code, int8_t priority,
                          char result, int8_t parms, const char (&types)[4])
{
    // Value-initialising first gives every member a definite value, which a constant expression
    // needs.
    E4FUNCTIONS r{};
    r.function_ptr = f;
    r.name = name;
    r.code = code;
    // The length is counted by hand because strlen is not guaranteed to be usable in a constant
    // expression. A null name keeps length 0; "SUBSTR" gives 6.
    uint8_t n = 0;
    if (name != nullptr)
        while (name[n] != '\0')
            n++;
    r.name_len = n;
    r.priority = priority;
    r.return_type = result;
    r.num_parms = parms;
    // The terminator in types[3] is dropped, so type[] is not a C string and must be read by
    // index.
    r.type[0] = types[0];
    r.type[1] = types[1];
    r.type[2] = types[2];
    return r;
}

}  // namespace

extern "C" {

// A compiled entry stores its row number in function_i, so inserting or moving a row shifts the
// meaning of every number after it; the index comments and the named row constants must move
// along. A nameless row continues the operator or function above it: for "+" with a number and a
// date, code 25 passes over rows 17 to 19 and matches "nd " at row 20, giving 'd'. Row 18 repeats
// the types of row 17, so a first-match search stops at 17. Longer operators stand above the
// shorter ones they begin with ("**" before "*", "<>" and "<=" before "<"), otherwise a match by
// the row's own length would take the short one.
constexpr E4FUNCTIONS v4functions[] = {
    /*  0 */ row(e4field_add, nullptr, 0, 0, 'C', 0, "   "),   // character field
    /*  1 */ row(e4field_copy, nullptr, 1, 0, 'C', 0, "   "),  // character field, copied
    /*  2 */ row(e4field_log, nullptr, 2, 0, 'L', 0, "   "),   // logical field
    /*  3 */ row(e4field_date_d, nullptr, 3, 0, 'd', 0, "   "),  // date field as number
    /*  4 */ row(e4field_add, nullptr, 4, 0, 'D', 0, "   "),   // date field
    /*  5 */ row(e4field_num_d, nullptr, 5, 0, 'n', 0, "   "),  // numeric field as number
    /*  6 */ row(e4field_add, nullptr, 6, 0, 'N', 0, "   "),   // numeric field
    /*  7 */ row(nullptr, nullptr, 7, 0, 'C', 0, "   "),       // reserved, never produced
    /*  8 */ row(e4copy_constant, nullptr, 8, 0, 'n', 0, "   "),  // numeric constant
    /*  9 */ row(e4copy_constant, nullptr, 9, 0, 'C', 0, "   "),  // character constant
    /* 10 */ row(expr4true_function, ".TRUE.", 14, 0, 'L', 0, "   "),
    /* 11 */ row(expr4true_function, ".T.", 14, 0, 'L', 0, "   "),
    /* 12 */ row(e4false, ".FALSE.", 16, 0, 'L', 0, "   "),
    /* 13 */ row(e4false, ".F.", 16, 0, 'L', 0, "   "),
    /* 14 */ row(e4not, ".NOT.", 18, 5, 'L', 1, "L  "),
    /* 15 */ row(e4or, ".OR.", 20, 3, 'L', -1, "L  "),
    /* 16 */ row(e4and, ".AND.", 22, 4, 'L', -1, "L  "),
    /* 17 */ row(e4parm_remove, "+", 25, 7, 'C', 2, "CC "),
    /* 18 */ row(e4concat_trim, nullptr, 25, 7, 'C', 2, "CC "),
    /* 19 */ row(e4add, nullptr, 25, 7, 'n', 2, "nn "),
    /* 20 */ row(e4add_date, nullptr, 25, 7, 'd', 2, "nd "),
    /* 21 */ row(e4add_date, nullptr, 25, 7, 'd', 2, "dn "),
    /* 22 */ row(e4concat_two, "-", 30, 7, 'C', 2, "CC "),
    /* 23 */ row(e4sub, nullptr, 30, 7, 'n', 2, "nn "),
    /* 24 */ row(e4sub_date, nullptr, 30, 7, 'n', 2, "dd "),
    /* 25 */ row(e4sub_date, nullptr, 30, 7, 'd', 2, "dn "),
    /* 26 */ row(e4equal, "=", 40, 6, 'L', 2, "CC "),
    /* 27 */ row(e4equal, nullptr, 40, 6, 'L', 2, "LL "),
    /* 28 */ row(e4equal_doub, nullptr, 40, 6, 'L', 2, "nn "),
    /* 29 */ row(e4equal_doub, nullptr, 40, 6, 'L', 2, "dd "),
    /* 30 */ row(e4not_equal, "#", 50, 6, 'L', 2, "CC "),
    /* 31 */ row(e4not_equal, "<>", 50, 6, 'L', 2, "CC "),
    /* 32 */ row(e4not_equal_doub, nullptr, 50, 6, 'L', 2, "nn "),
    /* 33 */ row(e4not_equal_doub, nullptr, 50, 6, 'L', 2, "dd "),
    /* 34 */ row(e4not_equal, nullptr, 50, 6, 'L', 2, "LL "),
    /* 35 */ row(e4greater_eq, ">=", 60, 6, 'L', 2, "CC "),
    /* 36 */ row(e4greater_eq_doub, nullptr, 60, 6, 'L', 2, "nn "),
    /* 37 */ row(e4greater_eq_doub, nullptr, 60, 6, 'L', 2, "dd "),
    /* 38 */ row(e4less_eq, "<=", 70, 6, 'L', 2, "CC "),
    /* 39 */ row(e4less_eq_doub, nullptr, 70, 6, 'L', 2, "nn "),
    /* 40 */ row(e4less_eq_doub, nullptr, 70, 6, 'L', 2, "dd "),
    /* 41 */ row(e4greater, ">", 80, 6, 'L', 2, "CC "),
    /* 42 */ row(e4greater_doub, nullptr, 80, 6, 'L', 2, "nn "),
    /* 43 */ row(e4greater_doub, nullptr, 80, 6, 'L', 2, "dd "),
    /* 44 */ row(e4less, "<", 90, 6, 'L', 2, "CC "),
    /* 45 */ row(e4less_doub, nullptr, 90, 6, 'L', 2, "nn "),
    /* 46 */ row(e4less_doub, nullptr, 90, 6, 'L', 2, "dd "),
    /* 47 */ row(e4power, "^", 100, 9, 'n', 2, "nn "),
    /* 48 */ row(e4power, "**", 100, 9, 'n', 2, "nn "),
    /* 49 */ row(e4multiply, "*", 102, 8, 'n', 2, "nn "),
    /* 50 */ row(e4divide, "/", 105, 8, 'n', 2, "nn "),
    /* 51 */ row(e4contain, "$", 110, 6, 'L', 2, "CC "),
    /* 52 */ row(e4del, "DEL", 130, 0, 'C', 0, "   "),
    /* 53 */ row(e4str, "STR", 140, 0, 'C', 1, "n  "),
    /* 54 */ row(e4substr, "SUBSTR", 150, 0, 'C', 1, "C  "),
    /* 55 */ row(e4time, "TIME", 160, 0, 'C', 0, "   "),
    /* 56 */ row(e4upper, "UPPER", 170, 0, 'C', 1, "C  "),
    /* 57 */ row(e4copy_parm, "DTOS", 180, 0, 'C', 1, "D  "),
    /* 58 */ row(e4dtos_doub, nullptr, 180, 0, 'C', 1, "d  "),
    /* 59 */ row(e4dtoc, "DTOC", 200, 0, 'C', 1, "D  "),
    /* 60 */ row(e4dtoc_doub, nullptr, 200, 0, 'C', 1, "d  "),
    /* 61 */ row(e4trim, "TRIM", 220, 0, 'C', 1, "C  "),
    /* 62 */ row(e4ltrim, "LTRIM", 230, 0, 'C', 1, "C  "),
    /* 63 */ row(e4substr, "LEFT", 240, 0, 'C', 1, "C  "),
    /* 64 */ row(e4iif, "IIF", 250, 0, 'C', 3, "LCC"),
    /* 65 */ row(e4iif, nullptr, 250, 0, 'n', 3, "Lnn"),
    /* 66 */ row(e4iif, nullptr, 250, 0, 'd', 3, "Ldd"),
    /* 67 */ row(e4iif, nullptr, 250, 0, 'L', 3, "LLL"),
    /* 68 */ row(e4stod, "STOD", 260, 0, 'd', 1, "C  "),
    /* 69 */ row(e4ctod, "CTOD", 270, 0, 'd', 1, "C  "),
    /* 70 */ row(e4date, "DATE", 280, 0, 'd', 0, "   "),
    /* 71 */ row(e4day, "DAY", 290, 0, 'n', 1, "D  "),
    /* 72 */ row(e4day_doub, nullptr, 290, 0, 'n', 1, "d  "),
    /* 73 */ row(e4month, "MONTH", 310, 0, 'n', 1, "D  "),
    /* 74 */ row(e4month_doub, nullptr, 310, 0, 'n', 1, "d  "),
    /* 75 */ row(e4year, "YEAR", 340, 0, 'n', 1, "D  "),
    /* 76 */ row(e4year_doub, nullptr, 340, 0, 'n', 1, "d  "),
    /* 77 */ row(e4deleted, "DELETED", 350, 0, 'L', 0, "   "),
    /* 78 */ row(e4reccount, "RECCOUNT", 360, 0, 'n', 0, "   "),
    /* 79 */ row(e4recno, "RECNO", 370, 0, 'n', 0, "   "),
    /* 80 */ row(e4val, "VAL", 380, 0, 'n', 1, "C  "),
    /* 81 */ row(e4calc_function, nullptr, 390, 0, 0, 0, "   "),  // named calculation
    /* 82 */ row(e4calc_total, nullptr, 400, 0, 'n', 0, "   "),    // report total
    /* 83 */ row(e4pageno, "PAGENO", 410, 0, 'n', 0, "   "),
    /* 84 */ row(nullptr, nullptr, -1, 0, 0, 0, "   "),           // end of table
};

}  // extern "C"

namespace {

// Includes the end row, so the last usable row number is table_rows - 2, or 83.
constexpr int table_rows = sizeof(v4functions) / sizeof(v4functions[0]);
static_assert(table_rows == 85, "the function table has 85 rows");
// This count leaves out the end row, and so is also that row's index: 85 - 1 = 84.
static_assert(E4FUNCTION_COUNT == 84);

// Evaluated by the static_assert below, so a badly edited table stops the build and costs nothing
// at run time. The loop leaves out the end row, which is tested separately at the end.
constexpr bool rows_consistent()
{
    // Only the end row has a negative code; codes never decrease; a row
    // without a name shares the code of the row above it (fields and
    // constants excepted, which are found by number).
    for (int i = 0; i < table_rows - 1; i++) {
        // A negative code in the middle would end a scan early and hide the rows below it.
        if (v4functions[i].code < 0)
            return false;
        // Equal neighbours are allowed, since variants share a code; the ordering keeps the
        // variants of one code adjacent. The i > 0 test keeps row 0 from reading before the array.
        if (i > 0 && v4functions[i].code < v4functions[i - 1].code)
            return false;
        // Named calculations and report totals have neither a name nor a shared code (390 and
        // 400), hence the two exceptions. Any other nameless row with a new code would belong to
        // no named operator or function.
        if (i > E4STRING && v4functions[i].name == nullptr && i != E4CALC_FUNCTION &&
            i != E4TOTAL && v4functions[i].code != v4functions[i - 1].code)
            return false;
        // The longest names now reach exactly 8 characters, as RECCOUNT does; nameless rows are
        // skipped.
        if (v4functions[i].name != nullptr && v4functions[i].name_len > 8)
            return false;
    }
    return v4functions[table_rows - 1].code == -1;
}
// A failure here tells only that some row breaks a rule, not which one.
static_assert(rows_consistent());
// These checks tie the row constants to the table, so that a shifted row is noticed when it lands
// in another code group.
static_assert(v4functions[E4CONCATENATE].code == 25 && v4functions[E4CONCAT_TWO].code == 30);
static_assert(v4functions[E4LEFT].code == 240 && v4functions[E4IIF].num_parms == 3);
// The four character comparisons form complementary pairs: 60 with 90 (>= and <) and 70 with 80
// (<= and >).
static_assert(v4functions[E4GREATER_EQ].code == 60 && v4functions[E4LESS_EQ].code == 70 &&
              v4functions[E4GREATER].code == 80 && v4functions[E4LESS].code == 90);
// Both DTOS rows must stay in code 180: one takes a date as text, the other as a double.
static_assert(v4functions[E4TIME].code == 160 && v4functions[E4DTOS].code == 180 &&
              v4functions[E4DTOS_DOUB].code == 180);
// Higher binds tighter, so in a .OR. b .AND. c the .AND. is grouped first, and .NOT. a .AND. b
// negates only a.
static_assert(v4functions[E4OR].priority == 3 && v4functions[E4AND].priority == 4 &&
              v4functions[E4NOT].priority == 5);

}  // namespace

// Hands out the address of the static table itself, not a copy: the caller must not free it, and
// can walk it until a row with code -1.
extern "C" void expr4functions(const E4FUNCTIONS **fptr)
{
    // A null fptr makes the call do nothing.
    if (fptr != nullptr)
        *fptr = v4functions;
}
