/* Quenta5 list types: intrusive circular doubly linked lists (the l4
 * functions are declared in d4base.h). Included through d4all.h. */
#ifndef L4LIST_H
#define L4LIST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A list link; every list member begins with one (a member may hold further
 * links at other positions). The list is circular through n and p. */
typedef struct LINK4_st {
    struct LINK4_st *n;
    struct LINK4_st *p;
} LINK4;

typedef struct LIST4_st {
    LINK4  *last;      /* last member, null when empty; last->n is the first */
    void   *selected;  /* member marked current by the owner */
    int32_t n_link;    /* member count */
} LIST4;

#ifdef __cplusplus
}
#endif

#endif
