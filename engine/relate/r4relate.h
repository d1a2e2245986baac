/* Quenta5 relations: a tree of tables (RELATE4 nodes of one RELATION4), in
 * which the root (master) table is walked record by record and every slave
 * is positioned, for its master's current record, on the record a key
 * expression over the master finds in a tag of the slave (or on the record
 * number the expression gives). The tree stands for a set of record
 * combinations: every root record, times every matching record of each scan
 * slave; exact and approximate slaves give one record (or a blank record)
 * per combination. The walk goes forwards and backwards, can be limited by a
 * query and delivered in the order of a sort expression. Included through
 * d4all.h.
 *
 * Walks read the tables: a record the caller changes during a walk is
 * written by the next move of its table, which may move a tag under the
 * relation's own stepping. Write changed records (d4update_record) before
 * the walk starts. */
#ifndef R4RELATE_H
#define R4RELATE_H

#include "d4base.h"
#include "file4.h"
#include "d4data.h"
#include "expr4.h"
#include "s4sort.h"
#include "i4index.h"
#include "f4flag.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Relation types and error actions. */
#define relate4exact     108 /* the slave record whose key equals the master key */
#define relate4scan      109 /* every slave record whose key equals it */
#define relate4approx    110 /* the first slave key not less than the master key */
#define relate4blank     105 /* a failed look-up gives a blank slave record */
#define relate4skip_rec  106 /* a failed look-up skips the combination */
#define relate4terminate 107 /* a failed look-up stops the walk */

/* Sort markings of a node (sort_type). */
#define relate4sort_kept 108 /* its record numbers are stored with each sorted entry */
#define relate4sort_live 120 /* a scan node the sort key does not need: stepped live */

/* in_sort: the sort is being fed / sorted entries are being read. */
#define relate4sort_feeding 'x'
#define relate4sort_reading 'y'

struct RELATE4_st;
struct RELATION4_st;

struct BITMAP4_st;
struct DATA4LIST_st;

/* What the optimizer notes about one entry of the query. */
typedef struct E4INFO_REPORT_st {
    struct DATA4LIST_st *data_list; /* at the top entry of each conjunct: the
                                       nodes it needs read */
    TAG4                *tag;       /* at the top entry of a sub-expression that
                                       is exactly a root tag's expression */
    /* Beyond the classic layout. */
    char                 answered;  /* at the top entry of a conjunct: the root's
                                       bit array answers it completely */
} E4INFO_REPORT;

/* The relation nodes one conjunct needs positioned. */
typedef struct DATA4LIST_st {
    struct RELATE4_st **pointers;
    uint16_t            mem_allocated; /* bytes allocated for pointers */
    int16_t             pointers_tot;  /* capacity in entries */
    int16_t             pointers_used; /* entries in use */
} DATA4LIST_ST;

/* A query constant: len bytes at offset of the compiled query's buf (len 0:
 * no constant). */
typedef struct CONST4_st {
    LINK4    link;    /* in a not-equal list */
    uint16_t offset;
    uint16_t len;
} CONST4;

/* The compiled query. It is split into its top-level .AND. operands (the
 * conjuncts); those comparing a root tag's expression with a constant are
 * answered through the root's `set`, the rest are evaluated on every
 * combination, those needing the fewest tables first. */
typedef struct L4LOGICAL_st {
    EXPR4               *expr;        /* the parsed query, type L (its conjuncts
                                         may be reordered) */
    E4INFO_REPORT       *info_report; /* one per entry of expr */
    struct RELATION4_st *relation;
    VESK4               *vesk;
    char                *buf;         /* the bytes of the query constants */
    uint16_t             buf_pos;     /* bytes used */
    uint16_t             buf_len;     /* bytes allocated */
} L4LOGICAL;

typedef struct BITMAP4_st BITMAP4;

/* One entry of the scan list. */
typedef struct RELATE4LIST_st {
    LINK4              link;
    struct RELATE4_st *ptr;
} RELATE4LIST;

/* One table whose record number is stored with every sorted entry. */
typedef struct R4DATA_LIST_st {
    LINK4              link;
    DATA4             *data;
    struct RELATE4_st *relate;
} R4DATA_LIST;

/* One node of the tree: one table. */
typedef struct RELATE4_st {
    LINK4                link;           /* in the master's slaves */
    EXPR4               *master_expr;    /* over the master's table; null for the root */
    int16_t              match_len;      /* leading key bytes that must match */
    TAG4                *data_tag;       /* look-up tag; null: the value is a record
                                            number. Root: the tag ordering the walk */
    int16_t              relation_type;  /* relate4exact (default), relate4scan, relate4approx */
    int16_t              sort_type;      /* 0, relate4sort_kept or relate4sort_live */
    int16_t              error_action;   /* relate4blank (default), relate4skip_rec, relate4terminate */
    char                *scan_value;     /* scan node: the key its records match, written by
                                            its own look-up (each scan node keeps its own) */
    int16_t              scan_value_len; /* bytes of that key in force */
    int16_t              is_read;        /* the record is current for this combination */
    DATA4               *data;
    struct RELATE4_st   *master;         /* null for the root */
    LIST4                slaves;         /* in creation order */
    F4FLAG               set;            /* records that can satisfy the query; no
                                            array: every record qualifies */
    struct RELATION4_st *relation;
    VESK4               *vesk;
    char                *old_record;     /* kept by the report writer */
    /* Beyond the classic layout. */
    uint16_t             scan_value_size; /* bytes allocated for scan_value */
} RELATE4;

/* One tree. The root is its first member, so a RELATION4 pointer is also a
 * pointer to the root node. */
typedef struct RELATION4_st {
    RELATE4   relate;          /* the root */
    LIST4     sort_data_list;  /* R4DATA_LIST */
    LIST4     relate_list;     /* the scan list (RELATE4LIST), innermost first,
                                  the root last; selected: the node advanced */
    char     *expr_source;     /* query text or null */
    char      locked;          /* never set */
    SORT4     sort;
    char     *sort_source;     /* sort text or null */
    char     *other_data;      /* sort_other_len bytes: a record number per listed table */
    char      bitmaps_freed;   /* every part of the query is answered by evaluation */
    char      sort_eof_flag;   /* the sorted walk went past its last entry */
    char      sort_done_flag;  /* the sorter has been emptied */
    int16_t   sort_other_len;
    int32_t   sort_rec_to;     /* entries taken from the sorter */
    int32_t   sort_rec_on;     /* 1-based entry the sorted walk stands on */
    int32_t   sort_file_pos;   /* end of the entries kept in sorted_file */
    int32_t   sort_rec_count;  /* entries sorted */
    FILE4     sorted_file;     /* the taken entries, for moving backwards (its
                                  name is the file's own allocated copy) */
    L4LOGICAL log;
    int16_t   is_initialized;
    char      in_sort;         /* 0, relate4sort_feeding or relate4sort_reading */
    char      skip_backwards;  /* moving backwards is allowed */
    MEM4     *relate_memory;
    MEM4     *relate_list_memory;
    MEM4     *data_list_memory;
    /* Beyond the classic layout. */
    EXPR4    *sort_expr;       /* the parsed sort text while the sort is fed */
    struct RELATE4_st *skip_from; /* a look-up refused the combination (skip): the
                                  master of that node, whose record the next move
                                  must change */
    char      sorted_file_open;
    char      query_first;     /* the query is tested before the slaves it does not
                                  need are read (no scan slave, no look-up that stops
                                  the walk: reading them decides nothing then) */
} RELATION4;

/* ---------------------------------------------------------------- tree -- */

/* A new relation whose root is `master`; null on a pending error or no memory. */
Q5_EXPORT RELATE4 *relate4init(DATA4 *master);
/* A slave under `master`, found by `master_expr` in `slave_tag` (null: the
 * expression gives a record number). Null on failure; a tag whose key type
 * differs from the expression's is -720 when relate_error is set. */
Q5_EXPORT RELATE4 *relate4create_slave(RELATE4 *master, DATA4 *slave, const char *master_expr,
                                       TAG4 *slave_tag);
/* Initialises one relation node for the table `data` in the relation. */
Q5_EXPORT void     relate4init_relate(RELATE4 *relate, RELATION4 *relation, DATA4 *data, VESK4 *vesk);
/* relate4type, relate4error_action: set, returning the previous value (-1
 * for a null node). */
Q5_EXPORT int16_t  relate4type(RELATE4 *relate, int16_t relate_type);
Q5_EXPORT int16_t  relate4error_action(RELATE4 *relate, int16_t code);
/* Leading key bytes that must match; len <= 0: the whole key. Returns the
 * length in force (never more than the tag's key), or -1 (a partial length
 * on a tag that is not of type C). */
Q5_EXPORT int16_t  relate4match_len(RELATE4 *relate, int16_t len);
/* Position this node and every node below it for its master's record. */
Q5_EXPORT int16_t  relate4do(RELATE4 *relate);
/* Position this one node (-1 before the relation has been walked). */
Q5_EXPORT int16_t  relate4do_one(RELATE4 *relate);
/* Reads the node's record for its master's current one (the master first when it is not read): 0,
 * ret4skip, ret4terminate, or a negative code. */
Q5_EXPORT int16_t  relate4read_in(RELATE4 *relate);
/* Brings the node and every slave below it up to date for the master's record, moving in
 * `direction`: 0, ret4skip, ret4terminate, or a negative code. */
Q5_EXPORT int16_t  relate4read_rest(RELATE4 *relate, char direction);
/* Position the node for its master's record: direction 0 a plain look-up, 1
 * walking forwards, -1 backwards. 0, 101 (skip), 90 (stop), -710 or -1. */
Q5_EXPORT int16_t  relate4lookup(RELATE4 *relate, char direction);
/* Blank records for the node and its subtree: direction 1 after the end,
 * any other before the start. */
Q5_EXPORT int16_t  relate4blank_set(RELATE4 *relate, char direction);
/* Marks the node and its slaves as not read for the current combination. */
Q5_EXPORT void     relate4set_not_read(RELATE4 *relate);
/* Drops what the relation built for walking. */
Q5_EXPORT void     relate4changed(RELATE4 *relate);
/* Frees the whole relation (closing every table it uses once when asked). */
Q5_EXPORT int16_t  relate4free(RELATE4 *relate, int16_t close_files);
/* Frees the node and its subtree (the root: the whole relation). */
Q5_EXPORT int16_t  relate4free_relate(RELATE4 *relate, int16_t close_files);
/* The node of this subtree whose table is `data` (this node first, then each slave's subtree), or
 * null. */
Q5_EXPORT RELATE4 *relate4lookup_relate(RELATE4 *relate, DATA4 *data);
/* 1 when a node of the whole relation reads the table `data`, else 0. */
Q5_EXPORT int16_t  relate4dbf_in_relation(RELATE4 *relate, DATA4 *data);
/* Pre-order step: 1 down, 0 to a sibling, negative up, 2 the end. */
Q5_EXPORT int16_t  relate4next(RELATE4 **relate);
/* 0: the engine gives no locks. */
Q5_EXPORT int16_t  relate4lock(RELATE4 *relate);
/* 0: the engine gives no locks. */
Q5_EXPORT int16_t  relate4unlock(RELATE4 *relate);

/* --------------------------------------------------------------- walking -- */

/* First / last combination: 0, 3 (none; relate4bottom may give 4), 90 or -1. */
Q5_EXPORT int16_t  relate4top(RELATE4 *relate);
Q5_EXPORT int16_t  relate4bottom(RELATE4 *relate);
/* Moves n combinations: 0, 3, 4, 90 or -1. */
Q5_EXPORT int16_t  relate4skip(RELATE4 *relate, int32_t num_skip);
/* 1 after the walk moved past its last combination, else 0. */
Q5_EXPORT int16_t  relate4eof(RELATE4 *relate);
/* Allows (1) or forbids (0) walking backwards (a sorted walk keeps its entries for it); a change
 * restarts the walk. 0, or -1 for a null node or while an error is in force. */
Q5_EXPORT int16_t  relate4skip_enable(RELATE4 *relate, int16_t do_enable);
/* relate4query_set, relate4sort_set: the query (type L, else -950 when the
 * walk starts) and the sort text; null or empty clears. 0 or -1. */
Q5_EXPORT int16_t  relate4query_set(RELATE4 *relate, const char *expr);
Q5_EXPORT int16_t  relate4sort_set(RELATE4 *relate, const char *expr);
/* Lists the relation's scan nodes (and the root), slaves first, in the order the walk steps them:
 * 0 or -1. */
Q5_EXPORT int16_t  relate4build_scan_list(RELATE4 *relate, RELATION4 *relation);
/* Steps the walk to its next combination, the scan nodes like an odometer: 0, ret4eof, or a
 * negative code. */
Q5_EXPORT int16_t  relate4next_scan_record(RELATION4 *relation);
/* Steps the walk to its previous combination: 0, ret4bof, or a negative code. */
Q5_EXPORT int16_t  relate4prev_scan_record(RELATION4 *relation);
/* Moves a scan node to its next record that its query set holds and whose key still matches its
 * master's: 104 when it moved, ret4eof at the end, or -1. */
Q5_EXPORT int16_t  relate4next_record_in_scan(RELATE4 *relate);
/* Moves a scan node to its previous such record: 104 when it moved, ret4bof at the start, or -1. */
Q5_EXPORT int16_t  relate4prev_record_in_scan(RELATE4 *relate);

/* ---------------------------------------------------------------- sorting -- */

/* Feeds every record combination of the walk, keyed by the relation's sort expression, to the sort
 * engine and prepares the sorted walk: 0, ret4terminate or a negative code. */
Q5_EXPORT int16_t  relate4sort(RELATE4 *relate);
/* Releases the relation's sort state (the sorter, the temporary file of taken entries, the list of
 * tables sorted with); with `delete_sort` the sort text too. */
Q5_EXPORT void     relate4sort_free(RELATION4 *relation, int16_t delete_sort);
/* Positions every table stored with the sorted entries on entry `num` of the sorted order: 0,
 * ret4eof past the last, ret4bof for num <= 0, or a negative code (entries taken before are read
 * again only when skip_backwards was set). */
Q5_EXPORT int16_t  relate4sort_get_record(RELATION4 *relation, int32_t num);
/* The next entry of the sorted walk (relate4sort_get_record): 0, ret4eof, or a negative code. */
Q5_EXPORT int16_t  relate4sort_next_record(RELATION4 *relation);
/* The previous entry of the sorted walk: 0, ret4bof, or a negative code. */
Q5_EXPORT int16_t  relate4sort_prev_record(RELATION4 *relation);

/* -------------------------------------------------------- the optimizer -- */

/* Builds the conjunct lists and answers from the root's tags what can be
 * answered: 0, or -1 (the lists could not be built). */
Q5_EXPORT int16_t  log4bitmap_do(L4LOGICAL *log);
/* Orders the conjuncts: each one's node list first gets the masters of its
 * nodes; then the conjunct needing the fewest nodes not read by those before
 * it goes next, and its nodes are taken off the later lists. 0 or -1. */
Q5_EXPORT int16_t  log4determine_evaluation_order(L4LOGICAL *log);
/* Exchanges the sub-expression ending at entry a with the one ending at
 * entry b (they must not overlap); the entries between stay. 0 or -1. */
Q5_EXPORT int16_t  log4swap_entries(L4LOGICAL *log, int16_t a, int16_t b);
/* The current combination: 1 satisfies the query, 0 not, 90 a look-up
 * stopped the walk, -1 on error. */
Q5_EXPORT int16_t  log4true(L4LOGICAL *log);
/* Adds to list the nodes whose tables' fields the sub-expression ending at
 * info reads (tables outside the relation add nothing). 0, -930 when info
 * is not an entry of the query, or -1. */
Q5_EXPORT int16_t  log4add_to_list(L4LOGICAL *log, E4INFO *info, DATA4LIST_ST *list);
/* Appends the node unless it is null or listed already (growing by 5
 * entries). 0, or -1 while an error is in force or when memory is short. */
Q5_EXPORT int16_t  data_list4add(DATA4LIST_ST *list, VESK4 *vesk, struct RELATE4_st *relate);
/* 1 when the node is in the list, else 0. */
Q5_EXPORT int16_t  data_list4is_in(DATA4LIST_ST *list, struct RELATE4_st *relate);
/* Takes every node of remove_list out of this_list (the last entry fills
 * each gap, so the order is not kept). */
Q5_EXPORT void     data_list4remove(DATA4LIST_ST *this_list, DATA4LIST_ST *remove_list);
/* Adds the masters of every listed node, up to the root. 0 or -1. */
Q5_EXPORT int16_t  data_list4expand_from_db_tree(DATA4LIST_ST *list, VESK4 *vesk);
/* Reads in the listed nodes (relate4read_in), the last listed first: 0,
 * ret4skip or ret4terminate as soon as one gives it, or -1. */
Q5_EXPORT int16_t  data_list4read_records(DATA4LIST_ST *list);
/* 1 for a constant (also STOD and CTOD of constants), else 0. */
Q5_EXPORT int16_t  e4is_constant(E4INFO *info);
/* 1 when the sub-expression ending at info is exactly the expression of a
 * tag of data that the optimizer can use (noted in report->tag), else 0. */
Q5_EXPORT int16_t  e4is_tag(E4INFO_REPORT *report, EXPR4 *expr, E4INFO *info, DATA4 *data);
/* Answers the sub-expression ending at pos from the root's tags into the
 * root's set where it can. 0. */
Q5_EXPORT int16_t  bitmap4evaluate(L4LOGICAL *log, int16_t pos);
/* Evaluates the sub-expression ending at entry pos and stores its result
 * in the query's buf as con; map's type becomes the result's type. 0 or -1. */
Q5_EXPORT int16_t  const4get(CONST4 *con, BITMAP4 *map, L4LOGICAL *log, int16_t pos);
/* The constant's bytes in the query's buf (moved when buf grows), or null. */
Q5_EXPORT char    *const4return(L4LOGICAL *log, CONST4 *con);
/* Grows buf so that len more bytes follow buf_pos, and moves buf_pos past
 * them. 0, or -1 (an error in force, more than 65535 bytes, no memory). */
Q5_EXPORT int16_t  const4mem_alloc(L4LOGICAL *log, uint16_t len);
/* Copies from's bytes to new room at the end of buf as `to` (len 0: `to`
 * is cleared). 0 or -1. */
Q5_EXPORT int16_t  const4duplicate(CONST4 *to, CONST4 *from, L4LOGICAL *log);
/* const4less, const4less_eq: 1 when p1 < p2 (<=), else 0, by map's type:
 * bytes (C and N) over the shorter length, a matching p1 that is shorter
 * counting as less and one that is longer as greater; doubles (n and d) by
 * value; any other type is a severe error (-910). */
Q5_EXPORT int16_t  const4less(CONST4 *p1, CONST4 *p2, BITMAP4 *map);
Q5_EXPORT int16_t  const4less_eq(CONST4 *p1, CONST4 *p2, BITMAP4 *map);
/* 1 when p1 equals p2, else 0: 0 when p1 is shorter; characters over p2's
 * length (types C and N), otherwise the values as doubles. */
Q5_EXPORT int16_t  const4eq(CONST4 *p1, CONST4 *p2, BITMAP4 *map);
/* Moves con into map's not-equal list (as a copy the list owns) unless an
 * equal one is listed; either way con is cleared, but it stays set when the
 * copy cannot be allocated. A con of len 0 is ignored. */
Q5_EXPORT void     const4add_ne(BITMAP4 *map, CONST4 *con);
/* Unlinks con (an entry of a not-equal list) from list and frees it. */
Q5_EXPORT void     const4delete_ne(LIST4 *list, CONST4 *con);

/* Appends an entry naming a table and its relation node to the list: 0, or -1 when memory is
 * short. */
Q5_EXPORT int16_t  r4data_list_add(LIST4 *list, DATA4 *data, RELATE4 *relate);
/* 1 when the node is in the list, else 0. */
Q5_EXPORT int16_t  r4data_list_find(LIST4 *list, RELATE4 *relate);
/* Removes and frees every entry of the list (each listed node's sort_type becomes 0). */
Q5_EXPORT void     r4data_list_free(LIST4 *list);
/* Lists, below and including `relate`, the nodes whose record numbers a sorted entry must hold for
 * the expression `expr` (the nodes whose fields it reads, the ones above them, and the exact and
 * approximate nodes not below an unneeded scan node); returns 1 when `relate` was added, 0 when
 * not, -1 on failure. */
Q5_EXPORT int16_t  r4data_list_build(LIST4 *list, RELATE4 *relate, EXPR4 *expr, int16_t check_type);

#ifdef __cplusplus
}
#endif

#endif
