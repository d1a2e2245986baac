/* Internal declarations of the expression module (not installed). */
#ifndef E4INT_H
#define E4INT_H

#include "d4int.h"
#include "date4int.h"
#include "expr4.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Rows of v4functions the parser and evaluator refer to by number. */
enum {
    E4FIELD_STR = 0,
    E4FIELD_STR_COPY = 1,
    E4FIELD_LOG = 2,
    E4FIELD_DATE_D = 3,
    E4FIELD_DATE_S = 4,
    E4FIELD_NUM_D = 5,
    E4FIELD_NUM_S = 6,
    E4DOUBLE = 8,
    E4STRING = 9,
    E4FIRST_LOG = 10,   /* .TRUE. .T. .FALSE. .F. .NOT. */
    E4LAST_LOG = 14,
    E4NOT = 14,
    E4OR = 15,
    E4AND = 16,
    E4FIRST_OPERATOR = 15,
    E4CONCATENATE = 17,
    E4CONCAT_TRIM = 18,
    E4CONCAT_TWO = 22,
    E4GREATER_EQ = 35,  /* >= */
    E4LESS_EQ = 38,     /* <= */
    E4GREATER = 41,     /* > */
    E4LESS = 44,        /* < */
    E4LAST_OPERATOR = 51,
    E4FIRST_FUNCTION = 52,
    E4DEL = 52,
    E4STR = 53,
    E4SUBSTR = 54,
    E4TIME = 55,
    E4UPPER = 56,
    E4DTOS = 57,
    E4DTOS_DOUB = 58,
    E4DTOC = 59,
    E4DTOC_DOUB = 60,
    E4TRIM = 61,
    E4LTRIM = 62,
    E4LEFT = 63,
    E4IIF = 64,
    E4CTOD = 69,
    E4DELETED = 77,
    E4RECCOUNT = 78,
    E4RECNO = 79,
    E4CALC_FUNCTION = 81,
    E4TOTAL = 82,
    E4FUNCTION_COUNT = 84  /* rows before the end row */
};

/* Limits of one compiled expression. */
#define E4TEXT_MAX      32767  /* bytes of source text */
#define E4ENTRIES_MAX   32767  /* entries */
#define E4EVAL_MAX      32767  /* bytes of work buffer (len_eval) */
#define E4CONSTANTS_LEN 512    /* constant area */
#define E4OP_STACK_LEN  128    /* operator stack: 64 entries */
#define E4SLOTS         20     /* operand slots (at most 19 in use) */
#define E4CALC_DEPTH    32     /* nesting of named calculations at evaluation */

extern const E4FUNCTIONS v4functions[];

/* ------------------------------------------------ process-wide state --
 * Shared by every settings object of the process and not locked: one thread
 * per process drives the engine (parsing and evaluation are not reentrant).
 * The work buffer holds the entries during a parse and the intermediate
 * results during an evaluation. It only grows; it is released when the last
 * initialised settings object is torn down (expr4state_release, installed as
 * d4hooks.shared_release). */
extern char       *expr4buf;
extern uint32_t    expr4buf_len;
/* The running evaluation: next free operand slot, constants, expression and
 * entry; and the nesting depth of named calculations. */
extern char      **expr4;
extern char       *expr4constants;
extern EXPR4      *expr4ptr;
extern E4INFO     *expr4info_ptr;
extern int         expr4calc_depth;
/* The calculation whose expression is being compiled again (a reference to
 * it is refused), or null. */
extern EXPR4CALC  *expr4parsing_calc;

/* Grows the work buffer to at least `len` bytes (its contents are kept);
 * 0, or -920 reported through vesk. */
int16_t expr4buf_grow(VESK4 *vesk, uint32_t len);
/* Frees the work buffer and clears the evaluation state. */
void expr4state_release(void);

/* ------------------------------------------------------------- parse -- */

typedef struct S4SCAN_st {
    const char *ptr;
    int16_t     pos;
    int16_t     len;
} S4SCAN;

typedef struct S4STACK_st {
    char    *ptr;
    int16_t  pos;       /* bytes used */
    int16_t  len;       /* capacity */
    int16_t  do_extend; /* always 0: fixed capacity */
    VESK4   *vesk;
} S4STACK;

typedef struct E4PARSE_st {
    EXPR4   expr;
    S4STACK constants;
    S4SCAN  scan;
    S4STACK op;
    VESK4  *vesk;
    /* Bookkeeping beyond the classic layout. */
    int16_t lenient;     /* text after a top-level ')' or ',' is ignored */
    int16_t pending_not; /* .NOT. operators waiting for their operand */
} E4PARSE;

/* As expr4parse, but text after a top-level ')' or ',' ends the expression
 * without being examined. For expressions read from index files, which
 * were stored under that rule. */
EXPR4 *expr4parse_lenient(DATA4 *data, const char *source);

void    s4scan_init(S4SCAN *s, const char *text);
char    s4scan_char(S4SCAN *s);
int16_t s4scan_range(S4SCAN *s, int16_t lo, int16_t hi);
int16_t s4scan_search(S4SCAN *s, char c);

/* The operator stack holds rows of v4functions and these markers below
 * every row. */
enum {
    E4OP_END = -2,      /* get_operator: no operator follows (end, ')' or ',') */
    E4OP_EMPTY = -3,    /* s4stack_cur of an empty stack */
    E4OP_BRACKET = -5,  /* an open bracket or argument list */
    E4OP_ONE_MORE = -6  /* a repeated .AND./.OR.: one operand more for it */
};

int16_t s4stack_push_int(S4STACK *s, int16_t value);
int16_t s4stack_push_str(S4STACK *s, const void *bytes, int16_t len);
int16_t s4stack_pop(S4STACK *s);
int16_t s4stack_cur(S4STACK *s);

/* Resolves types, result lengths and work-buffer positions of the entries
 * built so far; 0 or -1 (reported). */
int16_t e4massage(E4PARSE *p);
E4INFO *e4function_add(EXPR4 *e, int16_t row);
void    e4function_pop(EXPR4 *e);

/* -------------------------------------------------------- evaluation -- */

/* Computed dates outside 1 .. 9999-12-31 are blank. */
#define E4DAY_MAX DATE4DAY_MAX

/* The evaluating routines of v4functions (e4eval.cpp). */
void e4field_add(void);
void e4field_copy(void);
void e4field_log(void);
void e4field_date_d(void);
void e4field_num_d(void);
void e4copy_constant(void);
void expr4true_function(void);
void e4false(void);
void e4not(void);
void e4or(void);
void e4and(void);
void e4parm_remove(void);
void e4concat_trim(void);
void e4concat_two(void);
void e4add(void);
void e4add_date(void);
void e4sub(void);
void e4sub_date(void);
void e4equal(void);
void e4equal_doub(void);
void e4not_equal(void);
void e4not_equal_doub(void);
void e4greater_eq(void);
void e4greater_eq_doub(void);
void e4less_eq(void);
void e4less_eq_doub(void);
void e4greater(void);
void e4greater_doub(void);
void e4less(void);
void e4less_doub(void);
void e4power(void);
void e4multiply(void);
void e4divide(void);
void e4contain(void);
void e4del(void);
void e4str(void);
void e4substr(void);
void e4time(void);
void e4upper(void);
void e4copy_parm(void);
void e4dtos_doub(void);
void e4dtoc(void);
void e4dtoc_doub(void);
void e4trim(void);
void e4ltrim(void);
void e4iif(void);
void e4stod(void);
void e4ctod(void);
void e4date(void);
void e4day(void);
void e4day_doub(void);
void e4month(void);
void e4month_doub(void);
void e4year(void);
void e4year_doub(void);
void e4deleted(void);
void e4reccount(void);
void e4recno(void);
void e4val(void);
void e4calc_function(void);
void e4calc_total(void);
void e4pageno(void);

/* Runs entries first .. last of e (the caller has set up nothing); *result
 * receives the last result. `nested`: inside a named calculation's
 * evaluation, where the work buffer must not move. 0, or -1 when nothing
 * could be run. */
int16_t e4run(EXPR4 *e, int32_t first, int32_t last, char **result, int nested);

/* Saturating day-number conversion: the CCYYMMDD text of a computed day
 * number, blank outside 1 .. 9999-12-31 (and for NaN). */
void e4date_assign(char *date, double day_number);

/* Is `calc` still a defined calculation of vesk? */
int16_t expr4calc_is_live(VESK4 *vesk, const EXPR4CALC *calc);

#ifdef __cplusplus
}
#endif

#endif
