/* Quenta5 external sort: SORT4.
 *
 * Sorts an unbounded stream of fixed-length entries. Each entry is
 *
 *     sort key (sort_len bytes) | record number (int32, little-endian) | info (info_len bytes)
 *
 * tot_len = sort_len + 4 + info_len bytes, stored and spooled in exactly this
 * form. The order is the key under `cmp` (u4memcmp, the collating comparison,
 * unless the caller replaces it after sort4init), then the record number
 * ascending (as a signed 32-bit number).
 *
 * Entries are collected in memory chunks; when a run's storage is full the run
 * is sorted (addresses only) and written to a temporary spool file
 * (TEMPnnnn.TMP, removed when the sort is freed); at the end the spools are
 * merged. Use:
 *
 *     SORT4 sort;
 *     sort4init(&sort, vesk, key_len, info_len);   // 0, -1, or -920 (freed)
 *     sort.cmp = my_cmp;                           // optional
 *     sort4put(&sort, rec, key, info);             // per entry; < 0 ends the sort (freed)
 *     sort4get_init(&sort);                        // ends collection
 *     while ((rc = sort4get(&sort, &rec, &key, &info)) == 0) { ... }
 *     // rc 1: all delivered, the sort is already freed; rc < 0: failure
 *     sort4free(&sort);                            // always safe, also on a freed sort
 *
 * A SORT4 embeds the spool FILE4, which the file layer may link into the
 * block cache's lists: do not move or copy a SORT4 between sort4init and
 * sort4free. Every failure that is reported frees the sort (the spool file
 * is closed and removed); sort4free on a freed (zeroed) sort does nothing.
 * Included through d4all.h. */
#ifndef S4SORT_H
#define S4SORT_H

#include "d4base.h"
#include "file4.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A relation node (the relation module defines it). */
struct RELATE4_st;

/* Key comparison: (data, search, length) -> negative, 0 or positive. */
typedef int16_t S4CMP_FUNC(const void *data, const void *search, uint16_t len);

/* One spool (sorted run on disk) during the merge. */
typedef struct S4SPOOL_st {
    char    *ptr;     /* its buffer of spool_mem_len bytes */
    uint32_t pos;     /* offset of the current entry in the buffer */
    uint32_t len;     /* bytes in the buffer */
    int32_t  disk;    /* file position of the next unread byte; -1 when nothing is left */
    int16_t  spool_i; /* spool number, 0 for the first written */
} S4SPOOL;

typedef struct SORT4_st {
    VESK4          *vesk;
    FILE4           file;              /* the spool file; hand -1 while none exists */
    char            file_name_buf[14]; /* its name */
    FILE4SEQ_WRITE  seqwrite;          /* writer on the spool file */
    char           *seqwrite_buffer;   /* its buffer; null once collection ended */

    S4SPOOL        *spool_pointer;     /* merge: active spools, ordered by current entry */
    int16_t         spools_n;          /* active spools */
    int16_t         spools_max;        /* spools written */

    char          **pointers;          /* entry addresses of the current run */
    int32_t         pointers_i;        /* next entry to deliver when nothing was spooled */
    int32_t         pointers_used;     /* entries collected in the current run */
    int32_t         pointers_init;     /* entries for which storage exists */
    int32_t         pointers_max;      /* capacity of the pointer array */

    LIST4           pool;              /* storage chunks (each begins with its LINK4) */
    MEM4           *pool_memory;       /* unused: chunks come straight from the allocator */
    int16_t         pool_n;            /* chunks held */
    int32_t         pool_entries;      /* entries per chunk */

    uint16_t        sort_len;
    int32_t         spool_disk_len;    /* bytes of one full spool on disk */
    uint16_t        spool_mem_len;     /* bytes of one spool's merge buffer */
    uint16_t        info_offset;       /* sort_len + 4 */
    uint16_t        info_len;
    uint16_t        tot_len;           /* sort_len + 4 + info_len */
    int32_t         is_mem_avail;      /* 0 once a chunk could not be had */
    S4CMP_FUNC     *cmp;
} SORT4;

/* Starts a sort: 0; -1 while an error is pending; -930 for lengths that do
 * not make an entry (negative, or an entry longer than 65,535 bytes); -920
 * "Sorting" when memory cannot be had (the sort is freed). */
Q5_EXPORT int16_t sort4init(SORT4 *sort, VESK4 *vesk, int16_t sort_len, int16_t info_len);
/* The two halves of sort4init: sort4init_set sets the fields (0 or -930, reported), then
 * sort4init_alloc allocates the write buffer and the pointer array (0, or
 * -920 unreported). */
Q5_EXPORT int16_t sort4init_set(SORT4 *sort, VESK4 *vesk, int16_t sort_len, int16_t info_len);
Q5_EXPORT int16_t sort4init_alloc(SORT4 *sort);
/* Adds the entry slots of a storage block of `len` bytes to the pointer array
 * (never beyond pointers_max): 0, or -1 for a null sort, block or array. */
Q5_EXPORT int16_t sort4init_pointers(SORT4 *sort, char *avail_mem, uint32_t len);
/* sort4init that first tries to win memory back (sort4free_extra) when it is
 * short. `relate` is the relation node whose query bitmaps may be released;
 * it may be null. */
Q5_EXPORT int16_t sort4init_free(SORT4 *sort, VESK4 *vesk, int16_t sort_len, int16_t info_len,
                                 struct RELATE4_st *relate);

/* Copies one entry in: 0 or a negative code (the sort is then freed). `key`
 * may be null only when sort_len is 0, `info` only when info_len is 0. */
Q5_EXPORT int16_t sort4put(SORT4 *sort, int32_t rec, const void *key, const void *info);
/* Sorts the current run and appends it to the spool file: 0 or negative
 * (the sort is then freed). */
Q5_EXPORT int16_t s4flush(SORT4 *sort);
/* Sorts `num` entry addresses in place: key by `cmp` over `sort_len` bytes,
 * then the record number stored after the key. */
Q5_EXPORT void    s4quick(char **pointers, uint16_t num, S4CMP_FUNC *cmp, uint16_t sort_len);

/* Ends collection and prepares delivery: 0; -1; -920 "Sorting" (freed). */
Q5_EXPORT int16_t sort4get_init(SORT4 *sort);
/* sort4get_init that tries to win memory back when the merge is short of it. */
Q5_EXPORT int16_t sort4get_init_free(SORT4 *sort, struct RELATE4_st *relate);
/* Sorts the collected entries in memory for delivery (nothing was spooled). */
Q5_EXPORT int16_t sort4get_mem_init(SORT4 *sort);
/* Sets up the merge of the spools. `prev_call` 1 retries after a memory
 * shortage without flushing again. 0; -1 (reported, the sort is freed); or
 * -920 unreported when memory is short (the caller reports or retries). */
Q5_EXPORT int16_t sort4spools_init(SORT4 *sort, int16_t prev_call);
/* Advances the front spool and re-inserts it in order: 0, or negative
 * (reported; the sort is freed). */
Q5_EXPORT int16_t s4next_spool_entry(SORT4 *sort);
/* Removes the front spool from the merge table: 0, or -1 for a null sort. */
Q5_EXPORT int16_t s4delete_spool_entry(SORT4 *sort);

/* Delivers the next entry: 0 with *rec set and *key / *info pointing into the
 * sort's storage (valid until the next call; *info is valid, and empty, with
 * an info length of 0); 1 when everything was delivered (the sort is freed);
 * -1 on failure. */
Q5_EXPORT int16_t sort4get(SORT4 *sort, int32_t *rec, void **key, void **info);
/* Same, giving the address of the whole entry. */
Q5_EXPORT int16_t sort4get_ptr_ptr(SORT4 *sort, char **entry);

/* Releases all memory, closes and removes the spool file, zeroes the object
 * (spool handle -1). 0, or -1 when an error is in force afterwards. */
Q5_EXPORT int16_t sort4free(SORT4 *sort);
/* Tries to make memory available for a sort that could not get it: 1 when
 * something was released (worth a retry), 0 when nothing more can be. */
Q5_EXPORT int16_t sort4free_extra(VESK4 *vesk, struct RELATE4_st *relate);
/* Releases the query bitmaps of a relation node and its slaves: 0, or -1
 * for a null node. */
Q5_EXPORT int16_t relate4free_bitmaps(struct RELATE4_st *relate);

#ifdef __cplusplus
}
#endif

#endif
