/* Quenta5 file layer: the block cache's state. One cache per settings object,
 * which embeds it (vesk->opt) and keeps the cache's switches (optimize,
 * optimize_write, has_opt, do_opt) and its access-pattern bits (mode).
 * Included through d4all.h (d4base.h). */
#ifndef O4CACHE_H
#define O4CACHE_H

#include <stdint.h>

#include "l4list.h"

#ifdef __cplusplus
extern "C" {
#endif

struct FILE4_st;

/* The classes of files in the cache (FILE4.type, the file_type of
 * file4optimize); each class has its own least-recently-used list. */
#define opt4none   0   /* not in the cache */
#define opt4dbf    1   /* data files */
#define opt4index  2   /* index files */
#define opt4other  3   /* every other file (temporary, sort, memo) */

/* The access-pattern bits that operations OR into the settings' mode; the
 * cache's robbing order (d4update_prio) follows the highest bit set. */
#define opt4mode_go        0x01  /* record positioning */
#define opt4mode_data_skip 0x02  /* skipping through a data file */
#define opt4mode_tag_skip  0x04  /* skipping through a tag */
#define opt4mode_tag_seek  0x08  /* seeking in a tag */
#define opt4mode_append    0x10  /* appending records */
#define opt4mode_key       0x20  /* updating the keys of a written record */
#define opt4mode_reindex   0x40  /* rebuilding an index */
#define opt4mode_start     0x80  /* the cache was started */

/* One cached block: 64 bytes, one processor cache line in the block table,
 * with what a look-up compares first. */
typedef struct OPT4BLOCK_st {
    struct OPT4BLOCK_st *hash_next; /* the next block on its hash chain */
    struct FILE4_st *file;
    void            *data;
    int32_t          pos;
    uint16_t         len;
    char             changed;
    char             spare;
    LINK4            lru_link;  /* avail or one class list */
    uint32_t         lru_stamp; /* the cache's lru_clock when it was last put at
                                   the top of its class list */
    uint32_t         spare2;
    uint64_t         spare3;
} OPT4BLOCK;

typedef struct OPT4_st {
    int32_t          num_buffers;
    uint32_t         block_size;
    uint32_t         buffer_size;
    uint32_t         hash_trail;
    uint32_t         num_blocks;
    LIST4            avail;
    LIST4            dbf_lru;
    LIST4            index_lru;
    LIST4            other_lru;
    LIST4           *prio[3];
    uint8_t          old_mode;
    uint8_t          do_update;
    uint8_t          check_count;
    int32_t          min_link;
    char           **buffers;
    OPT4BLOCK       *blocks;
    char             block_power;
    uint32_t         num_lists;  /* hash chains, a power of two */
    uint32_t         mask;
    struct OPT4BLOCK_st **chains; /* the first block of each hash chain: 8
                                     bytes a chain keep the table small
                                     enough to stay in the processor's cache */
    char             num_shift;
    uint16_t         max_blocks;
    LIST4            opt_files;
    char             is_skip;
    char             force_current;
    char            *read_buffer;
    char            *write_buffer;
    uint32_t         write_start_pos;
    uint32_t         write_cur_pos;
    uint16_t         write_block_count;
    struct FILE4_st *write_file;
    uint32_t         lru_clock; /* counts uses of blocks (see lru_stamp) */
    void            *blocks_alloc; /* the allocation `blocks` lies in, aligned
                                      to 64 bytes */
    char            *buffer_pages; /* every buffer in one mapping of
                                      buffer_pages_size bytes, or null when
                                      each buffer is an allocation of its own */
    size_t           buffer_pages_size;
    uint32_t         fresh_next;   /* blocks from here on were never on a
                                      list: their entries are zero and hold
                                      no buffer yet (see opt4fresh_blocks) */
    size_t           tables_size;  /* nonzero: the block entries and the chain
                                      heads lie in one mapping of this size
                                      (blocks_alloc), else each is an
                                      allocation of its own */
} OPT4;

#ifdef __cplusplus
}
#endif

#endif
