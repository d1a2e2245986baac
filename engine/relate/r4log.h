/* Internal declarations of the query optimizer (not installed): the bitmap
 * tree that answers conditions on the root's tags.
 *
 * A leaf holds constraints on one tag: with and_or 1 the records whose key
 * meets every constraint (a range between gt/ge and lt/le, or exactly eq,
 * less the ne keys), with and_or 2 those whose key meets at least one.
 * Character keys are compared over the constant's length (a key that begins
 * with the constant equals it) under the collation v4map, as the tags order
 * them. A branch stands for the AND or the OR of its children. A tree built
 * from a query stands for a superset of the records that satisfy it; a node
 * marked `complete` stands for exactly those records. */
#ifndef R4LOG_H
#define R4LOG_H

#include "r4int.h"

#ifdef __cplusplus

struct BITMAP4_st {
    LINK4      link;      /* in the parent's children */
    LINK4      eval;
    char       branch;    /* 1 branch, 0 leaf */
    char       and_or;    /* 1 AND, 2 OR, 0 not known yet (a leaf takes its parent's) */
    char       evaluated, finished, save_count, flip_base, pure_map;
    char       no_match;  /* collapsed: no record under AND, every record under OR */
    L4LOGICAL *log;
    RELATE4   *relate;    /* the root */
    BITMAP4   *base;
    int16_t    type;      /* type code of the leaf's constants */
    LIST4      children;
    TAG4      *tag;
    CONST4     lt, le, gt, ge, eq;
    LIST4      ne;
    /* Beyond the classic layout. */
    int16_t    pos;       /* top entry of the sub-expression the node was built from */
    char       complete;  /* stands for exactly the records that satisfy it */
};

/* Pool units of the settings object's bitmap_memory: nodes and ne entries. */
BITMAP4 *bitmap4create(L4LOGICAL *log, RELATE4 *relate, char and_or, char branch);
void     bitmap4destroy(BITMAP4 *map);
void     bitmaps4free(BITMAP4 *map);
void     bitmap4free(L4LOGICAL *log, BITMAP4 *map);
BITMAP4 *bitmap4init(L4LOGICAL *log, int16_t pos);
BITMAP4 *bitmap4can(L4LOGICAL *log, int16_t *pos, RELATE4 *relate);

/* Restructuring: same-tag constraints under one AND or OR meet in one leaf
 * where that is exact. Never changes the records the tree stands for. */
void     bitmap4collapse(BITMAP4 *parent);
BITMAP4 *bitmap4redistribute(BITMAP4 *parent, BITMAP4 *map, char do_shrink);
BITMAP4 *bitmap4redistribute_branch(BITMAP4 *parent, BITMAP4 *map);
BITMAP4 *bitmap4redistribute_leaf(BITMAP4 *parent, BITMAP4 *map1, BITMAP4 *map2);
BITMAP4 *bitmap4combine_leafs(BITMAP4 *parent, BITMAP4 *map1, BITMAP4 *map2);
/* The combination rules: map2's constraint of one kind into map1. 1 when
 * map1 can then match nothing (AND) or everything (OR), else 0; -1 on
 * failure. */
int16_t  bitmap4combine_and_eq(BITMAP4 *map1, BITMAP4 *map2);
int16_t  bitmap4combine_and_lt(BITMAP4 *map1, BITMAP4 *map2);
int16_t  bitmap4combine_and_le(BITMAP4 *map1, BITMAP4 *map2);
int16_t  bitmap4combine_and_gt(BITMAP4 *map1, BITMAP4 *map2);
int16_t  bitmap4combine_and_ge(BITMAP4 *map1, BITMAP4 *map2);
int16_t  bitmap4combine_and_ne(BITMAP4 *map1, BITMAP4 *map2);
int16_t  bitmap4combine_or_eq(BITMAP4 *map1, BITMAP4 *map2);
int16_t  bitmap4combine_or_lt(BITMAP4 *map1, BITMAP4 *map2);
int16_t  bitmap4combine_or_le(BITMAP4 *map1, BITMAP4 *map2);
int16_t  bitmap4combine_or_gt(BITMAP4 *map1, BITMAP4 *map2);
int16_t  bitmap4combine_or_ge(BITMAP4 *map1, BITMAP4 *map2);
int16_t  bitmap4combine_or_ne(BITMAP4 *map1, BITMAP4 *map2);
/* Every constraint of map2 into the AND leaf map1 (the rules in turn). */
int16_t  bitmap4combine_and_all(BITMAP4 *map1, BITMAP4 *map2);
int16_t  bitmap4copy(BITMAP4 *to, BITMAP4 *from);
BITMAP4 *bitmap4constant_combine(BITMAP4 *parent, BITMAP4 *old_and_map, CONST4 *con, int16_t con_type);

/* One end of a range in a tag: the kind of bound and its search key. */
struct BITMAP4_BOUND {
    char    kind = 0;  /* 0 none; '>' gt, 'g' ge, '<' lt, 'l' le */
    char    key[I4KEY_MAX + 1] = {};
    int16_t len = 0;   /* bytes compared */
};
int16_t  bitmap4seek(TAG4 *tag, const BITMAP4_BOUND &lo);
int16_t  bitmap4flag_range(BITMAP4 *map, F4FLAG *flags, const BITMAP4_BOUND &lo, const BITMAP4_BOUND &hi);

/* Generation: the records a node stands for, as a bit array over the root's
 * records (null on failure, with the tree's arrays freed). */
F4FLAG  *bitmap4generate(BITMAP4 *map);
int16_t  bitmap4flag_generate(BITMAP4 *map, int16_t mode, F4FLAG *flags);

/* Constant helpers. */
inline bool const4present(const CONST4 *c) { return c->len != 0; }
inline void const4clear(CONST4 *c) { c->offset = 0; c->len = 0; }
/* -1, 0 or 1: p1 against p2 by the leaf's type (characters over the shorter
 * length under v4map; numbers as doubles). */
int16_t  const4compare(CONST4 *p1, CONST4 *p2, BITMAP4 *map);

/* A seam for the tests: while positive it counts down at every allocation
 * of a bit array or a conjunct list, and the allocation that brings it to 0
 * fails as if memory had run out. */
extern int32_t r4fail_countdown;
inline bool r4fail_now() { return r4fail_countdown > 0 && --r4fail_countdown == 0; }

/* The relation's query through the optimizer: r4query_init's second half
 * and r4query_free's. */
int16_t  log4init(L4LOGICAL *log);
void     log4free(L4LOGICAL *log);
/* Conjunct tops from the last backwards: the number of conjuncts, their top
 * entries written to tops (at most max). */
int16_t  log4conjuncts(L4LOGICAL *log, int16_t *tops, int16_t max);

#endif

#endif
