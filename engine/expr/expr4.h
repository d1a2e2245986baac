/* Quenta5 expressions: dBASE expressions over fields compiled into a postfix
 * form (EXPR4), evaluated against the current record, converted into index
 * keys, and named calculations that other expressions use like functions.
 * Included through d4all.h. */
#ifndef EXPR4_H
#define EXPR4_H

#include "d4base.h"

#ifdef __cplusplus
extern "C" {
#endif

struct FIELD4_st;
struct GROUP4_st;
struct REPORT4_st;

/* Value type codes of expression results. */
#define r4str  'C' /* character: fixed-length bytes, not terminated */
#define r4num  'N' /* numeric field as its text */
#define r4date 'D' /* date field as CCYYMMDD text */
#define r4num_doub  'n' /* number: 8-byte IEEE double */
#define r4date_doub 'd' /* day number as an 8-byte double; 0 is the blank date */
#define r4log  'L' /* logical: 16-bit integer, 0 false, nonzero true */

/* Kinds of report totals (total_type). */
#define total4lowest  11
#define total4highest 12
#define total4count   13
#define total4average 14
#define total4sum     15

/* An evaluating routine of the function table. Routines take their operands
 * from the running evaluation and leave one result. */
typedef void (*E4FUNCTION)(void);

/* One operand, operator or function of a compiled expression. */
typedef struct E4INFO_st {
    struct FIELD4_st *field_ptr;   /* field rows 0 to 6 */
    void      *p1;                 /* see the function table's rows */
    int16_t    len;                /* length of this entry's result */
    int16_t    num_entries;        /* entries of the sub-expression ending here */
    int16_t    num_parms;          /* operands */
    int16_t    result_pos;         /* where the result goes in the work buffer */
    int16_t    i1;                 /* field offset, constant offset, decimals, start ... */
    int16_t    function_i;         /* row of v4functions */
    E4FUNCTION function;           /* that row's routine */
    /* Bookkeeping beyond the classic layout: for a reference to a named
     * calculation, the work space, length and type the calculation had when
     * this expression was compiled. */
    int16_t    calc_space;
    int16_t    calc_len;
    int16_t    calc_type;
} E4INFO;

/* A compiled expression: one block holding this header, the entries, the
 * constant area and the source text. */
typedef struct e4expr_st {
    E4INFO  *info;        /* entries in postfix order */
    int16_t  info_n;
    char    *source;      /* terminated copy of the text */
    char    *constants;   /* constant area */
    int16_t  len;         /* length of the result */
    int16_t  type;        /* type code of the result */
    DATA4   *data;        /* default data file of field names */
    VESK4   *vesk;
    char     has_trim;    /* TRIM, LTRIM or a named calculation is used */
    int16_t  len_eval;    /* work-buffer bytes the evaluation needs */
    int16_t  num_parms;   /* always 0 */
} EXPR4;

/* One row of the function table. */
typedef struct E4FUNCTIONS_st {
    E4FUNCTION  function_ptr;
    const char *name;        /* upper case; null for a type variant */
    int16_t     code;        /* rows of one code are variants; -1 ends the table */
    uint8_t     name_len;
    int8_t      priority;    /* operators: higher binds tighter */
    char        return_type;
    int8_t      num_parms;   /* -1: two or more, all of type[0] */
    char        type[3];
} E4FUNCTIONS;

struct TOTAL4_st;

/* A named calculation. */
typedef struct EXPR4CALC_st {
    LINK4             link;          /* in the settings object's calc_list */
    EXPR4            *expr;          /* owned */
    struct TOTAL4_st *total;         /* attached report total, or null */
    char              name[20];      /* upper case, terminated */
    int16_t           cur_result_pos;
    /* Bookkeeping beyond the classic layout. */
    int16_t           busy;          /* being evaluated (guards self-reference) */
    VESK4            *vesk;          /* the settings object it was created under */
} EXPR4CALC;

/* A running report total (owned by the report model; read by expressions
 * through total4value and named-calculation references). */
typedef struct TOTAL4_st {
    LINK4              link;         /* in the settings object's total_list */
    EXPR4CALC         *calc_ptr;     /* the calculation holding name and expression */
    int16_t            total_type;
    struct GROUP4_st  *reset_level;
    struct REPORT4_st *report;
    double             total;
    double             low;
    double             high;
    int32_t            count;
} TOTAL4;

/* ---------------------------------------------------------------- parse -- */

/* Compiles `source` against the default data file `data`; null on any
 * failure (reported through data's settings object when expr_error is set;
 * -440 always). Null data or source gives null without a report. Text after
 * the expression (after a closing bracket or comma at the top level) is
 * refused with -410. */
Q5_EXPORT EXPR4  *expr4parse(DATA4 *data, const char *source);
/* The row of v4functions from start_i to end_i whose name matches str
 * (str_len < 0: the row's own length decides), or -1. */
Q5_EXPORT int16_t e4lookup(const char *str, int16_t str_len, int16_t start_i, int16_t end_i);
/* Stores the address of the function table (read-only). */
Q5_EXPORT void    expr4functions(const E4FUNCTIONS **fptr);

/* ----------------------------------------------------------- evaluation -- */

/* Results point into a work buffer shared by every expression of the process.
 * They stay valid until the next evaluation or parse; keep a copy. (The index
 * keys of an expression, expr4key and its family, are the index module's:
 * i4index.h.) */

/* Evaluates; *result points at e->len bytes. Returns the length, or -1 (and
 * nothing evaluated) while the settings object holds an error. */
Q5_EXPORT int16_t expr4vary(EXPR4 *e, char **result);
/* Evaluates the sub-expression ending at entry pos; returns error_code. */
Q5_EXPORT int16_t expr4execute(EXPR4 *e, int16_t pos, void **result);
/* Evaluates and gives the result as a number (a day number for dates; the text's number for
 * character results); 0 when evaluation fails. */
Q5_EXPORT double  expr4double(EXPR4 *e);
/* The logical result (nonzero true); -1 when evaluation fails; -950 (reported)
 * for an expression that is not logical. */
Q5_EXPORT int16_t expr4true(EXPR4 *e);
/* The length of the expression's result in bytes (the width of its text form for N and D). */
Q5_EXPORT int16_t expr4len(EXPR4 *e);
/* The type code of the expression's result (r4str, r4num, r4date, r4num_doub, r4date_doub or
 * r4log). */
Q5_EXPORT int16_t expr4type(EXPR4 *e);
/* The expression's source text. */
Q5_EXPORT const char *expr4source(EXPR4 *e);
/* Frees a compiled expression; null is ignored. */
Q5_EXPORT void    expr4free(EXPR4 *e);
/* The row of the complementary character comparison (>= with <, <= with >). */
Q5_EXPORT int16_t expr4compare_flip(int16_t function_i);
/* The current value of a report total of the kind total_type (sum, count, average, lowest,
 * highest). */
Q5_EXPORT double  total4value(TOTAL4 *t);

/* --------------------------------------------------- named calculations -- */

/* Names `expr` as a calculation that other expressions use like a function (NAME()); the
 * calculation owns `expr` from then on. Null when memory is short. */
Q5_EXPORT EXPR4CALC *expr4calc_create(VESK4 *vesk, EXPR4 *expr, const char *name);
/* The named calculation whose name is the first `name_len` characters of `name` (compared in upper
 * case), or null. */
Q5_EXPORT EXPR4CALC *expr4calc_lookup(VESK4 *vesk, const char *name, uint16_t name_len);
/* Removes a named calculation and frees its expression; a calculation that is not live is ignored. */
Q5_EXPORT void       expr4calc_delete(EXPR4CALC *calc);
/* Deletes every named calculation of the settings object. */
Q5_EXPORT void       expr4calc_reset(VESK4 *vesk);
/* Makes a calculation that is a lone numeric or date field give a double (a number, a day number),
 * so that its result serves wherever a number or a computed date is wanted. */
Q5_EXPORT void       expr4calc_massage(EXPR4CALC *calc);
/* Sets where in the shared work buffer the calculation leaves its result (the buffer grows to hold
 * it). */
Q5_EXPORT void       expr4calc_result_pos(EXPR4CALC *calc, int16_t new_result_pos);
/* Renames old_name to new_name in the text of *expr_on and compiles it again:
 * 0 when replaced, 1 when the name does not occur, -1 on failure (the old
 * expression stays). */
Q5_EXPORT int16_t    expr4calc_name_change(EXPR4 **expr_on, const char *old_name,
                                           const char *new_name);

#ifdef __cplusplus
}
#endif

#endif
