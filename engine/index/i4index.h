/* Quenta5 indexes: production index files (MDX), their tags, B-tree blocks,
 * key types, tag-ordered navigation of tables, creation, rebuilding and the
 * consistency check, and walks that leave out records an application rejects.
 *
 * An index file is addressed in 512-byte chunks; every block number stored
 * in it counts chunks. It begins with a 48-byte header (I4HEADER), a table of
 * 48 slots of 32 bytes from byte 512 (slot 0 a header slot, slots 1 to 47 the
 * tags, T4DESC), and one header block per tag (T4HEADER in its first 24
 * bytes). The B-tree blocks follow. Every integer in the file is
 * little-endian; the structures below are the decoded, in-memory forms and
 * are never laid over file bytes. */
#ifndef I4INDEX_H
#define I4INDEX_H

#include "d4base.h"
#include "file4.h"
#include "d4data.h"
#include "expr4.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ----------------------------------------------------------- file format -- */

/* The file header, bytes 0 to 47. */
typedef struct I4HEADER_st {
    char     two;            /* 2 */
    char     yymmdd[3];      /* date of the last rebuild: year - 1900, month, day */
    char     data_name[12];  /* base name of the table, upper case, zero-padded */
    char     dummy1[4];
    int16_t  block_chunks;   /* B-tree block size in chunks, 1 to 32 */
    int16_t  block_rw;       /* B-tree block size in bytes: block_chunks * 512 */
    char     is_production;  /* 1 for the table's production index */
    char     num_slots;      /* 48 */
    int16_t  slot_size;      /* 32 */
    int32_t  num_tags;       /* 0 to 47 (only the 16 bits at 28 are read) */
    int32_t  eof;            /* first chunk past the used file */
    int32_t  free_list;      /* first free block, 0 for none */
    char     zero[4];
    char     create_date[3]; /* yymmdd of creation */
    char     blank;
} I4HEADER;

/* One slot of the tag table (32 bytes at 512 + 32 * slot). */
typedef struct T4DESC_st {
    int32_t  header_pos;     /* chunk of the tag's header block */
    char     tag[10];        /* tag name, upper case, zero-padded */
    int16_t  x1000;          /* 0x1000 */
    char     left_chld;      /* name tree: slot of the left child, 0 none */
    char     right_chld;     /* slot of the right child, 0 none */
    char     parent;         /* slot of the parent, 0 for the root */
    char     x2;             /* 2 */
    char     index_type;     /* 'C', 'N' or 'D' */
    char     zeros[11];
} T4DESC;

/* The first 24 bytes of a tag's header block. */
typedef struct T4HEADER_st {
    int32_t  root;           /* chunk of the root block; -1 in memory: not read yet */
    char     dummy1[4];
    char     type_code;      /* 0x10, + 0x40 unique, + 0x08 descending */
    char     type;           /* 'C', 'N' or 'D' */
    char     dummy2[2];
    int16_t  key_len;        /* key bytes, 1 to 100 */
    int16_t  keys_max;       /* entries a block may hold */
    char     dummy3[2];
    int16_t  group_len;      /* bytes per entry: (key_len + 7) & ~3 */
    uint8_t  version;        /* change counter, wraps at 256 */
    char     dummy4;
    int16_t  unique;         /* 0x4000 for a unique tag, else 0 */
} T4HEADER;

/* Tag header bytes beyond the first 24. */
#define I4TAG_EXPR_OFFSET      24   /* key expression text, 221 bytes */
#define I4TAG_HAS_FILTER       245  /* 1 when the tag has a filter */
#define I4TAG_HAS_KEYS         246  /* filtered tag: 1 when it holds a key */
#define I4TAG_FILTER_OFFSET    762  /* filter text, 221 bytes */
#define I4TAG_EXPR_MAX         220  /* characters of either text */

#define I4CHUNK                512  /* bytes per chunk */
#define I4MAX_TAGS             47
#define I4KEY_MAX              100  /* bytes of the longest key */
#define I4TYPE_UNIQUE          0x40
#define I4TYPE_DESCENDING      0x08

/* ------------------------------------------------------------- objects -- */

struct TAG4_st;
struct B4BLOCK_st;

/* A key comparison: negative when the data key sorts before the search key,
 * 0 when equal, positive when after, over `len` bytes. */
typedef int16_t (*T4CMP_FUNC)(const void *data_key, const void *search_key, uint16_t len);
/* Search text of `len` characters into a key. */
typedef void (*T4STOK_FUNC)(void *result, const char *input, int16_t len);
/* A double into a key. */
typedef void (*T4DTOK_FUNC)(void *result, double value);

/* One open index file. */
typedef struct INDEX4_st {
    LINK4    link;           /* membership in the table's indexes list */
    FILE4    file;
    DATA4   *data;
    VESK4   *vesk;
    LIST4    tags;           /* TAG4 in tag-table order; selected: the index's tag */
    I4HEADER header;         /* authoritative while open; written by i4update_header */
    MEM4    *block_memory;   /* B4BLOCK units of sizeof(B4BLOCK) + block_rw */
    int16_t  file_locked;    /* never set: locks are no-ops */
    int32_t  changed;        /* the header must be written */
    /* Engine bookkeeping beyond the classic layout. */
    int16_t  broken;         /* the file was invalidated on disk by a rebuild or a
                                tree change that stopped part-way: every tag
                                operation fails with -310 until a rebuild ends */
    uint8_t  language;       /* header byte 31: the language driver another writer
                                recorded, 0 for none; written back with the
                                header, 0 after a rebuild */
    int16_t  marked;         /* the header on disk says a change is under way
                                (its eof is 0) until the change is whole on disk */
} INDEX4;

/* One tag. */
typedef struct TAG4_st {
    LINK4        link;       /* membership in the index's tags list */
    EXPR4       *expr;       /* key expression */
    EXPR4       *filter;     /* filter expression or null */
    int16_t      unique_error; /* err4unique, ret4unique or ret4unique_continue */
    INDEX4      *index;
    T4CMP_FUNC   cmp;
    T4STOK_FUNC  stok;
    T4DTOK_FUNC  dtok;       /* null for character tags */
    VESK4       *vesk;
    char         alias[11];  /* tag name, upper case, terminated */
    uint8_t      had_keys;   /* header byte 246 as last written */
    uint8_t      has_keys;   /* its current value */
    LIST4        blocks;     /* the path: root first, current block last */
    T4HEADER     header;
    int32_t      header_offset; /* byte offset of the tag header */
    int16_t      root_write; /* the root pointer must be written by t4update */
    LIST4        saved;      /* spare blocks kept for reuse */
    int32_t      changed;    /* keys changed since the last header update */
    /* Engine bookkeeping beyond the classic layout. */
    int16_t      insert_max; /* most entries a block is given:
                                min(keys_max, (block_rw - 12) / group_len) */
    int16_t      path_sound; /* 1: the path ends at a leaf a seek reached and the
                                tag has not changed since, so the next seek may
                                stay in that leaf when the key lies within it */
} TAG4;

/* Describes a tag to i4create; returned by i4tag_info. An array ends with a
 * row whose name is null. */
struct TAG4INFO_st {
    const char *name;
    const char *expression;
    const char *filter;      /* null for none */
    int16_t     unique;      /* 0 not unique, else the unique_error to use */
    uint16_t    descending;  /* 0 ascending; i4tag_info reports ret4descending */
};

/* One key entry as it lies in a block image: the 32-bit number
 * (little-endian: read it with b4recno) and key_len key bytes. */
typedef struct B4KEY_DATA_st {
    int32_t num;             /* record number in a leaf, child block in a branch */
    char    value[4];        /* key bytes (key_len of them) */
} B4KEY_DATA;

/* One B-tree block in memory. The image is the block exactly as on disk,
 * block_rw bytes, 8-byte aligned: n_keys (16 bits), 6 unused bytes, then
 * entries of group_len bytes from offset 8. */
typedef struct B4BLOCK_st {
    LINK4           link;       /* in the tag's blocks stack or saved list */
    struct TAG4_st *tag;
    int32_t         file_block; /* chunk in the file; -1: matches no file block */
    int16_t         changed;    /* the image must be written before reuse */
    int16_t         key_on;     /* current entry */
    unsigned char   image[];    /* block_rw bytes */
} B4BLOCK;

/* ------------------------------------------ index files, open and close -- */

Q5_EXPORT INDEX4   *i4open(DATA4 *data, const char *file_name);
Q5_EXPORT int16_t   t4init(TAG4 *tag, INDEX4 *index, const T4DESC *slot);
Q5_EXPORT int16_t   i4close(INDEX4 *index);
Q5_EXPORT int16_t   i4flush(INDEX4 *index);
Q5_EXPORT int16_t   i4update(INDEX4 *index);
Q5_EXPORT int16_t   i4update_header(INDEX4 *index);
Q5_EXPORT int32_t   i4extend(INDEX4 *index);
Q5_EXPORT int16_t   i4shrink(INDEX4 *index, int32_t block_no);
Q5_EXPORT TAG4     *i4tag(INDEX4 *index, const char *tag_name);
Q5_EXPORT TAG4INFO *i4tag_info(INDEX4 *index);
Q5_EXPORT const char *t4alias(TAG4 *tag);
Q5_EXPORT int16_t   t4is_descending(TAG4 *tag);
Q5_EXPORT int16_t   t4unique(TAG4 *tag);
Q5_EXPORT int16_t   t4type(TAG4 *tag);
Q5_EXPORT char     *t4key(TAG4 *tag);
Q5_EXPORT int16_t   t4version_check(TAG4 *tag, int16_t do_seek);
Q5_EXPORT int16_t   i4version_check(INDEX4 *index, int16_t do_seek);
Q5_EXPORT INDEX4   *d4index(DATA4 *data, const char *index_name);
/* The table's data file and its open index files join (1 or -1) or leave
 * (0) the block cache: 0, or -1 when any of them failed. */
Q5_EXPORT int16_t   d4optimize(DATA4 *data, int16_t opt_flag);
/* Write buffering (1 or -1 buffer, 0 write through) of the table's data
 * file and its open index files: 0, or -1 when any of them failed. */
Q5_EXPORT int16_t   d4optimize_write(DATA4 *data, int16_t opt_flag);

/* ------------------------------------------------------- B-tree blocks -- */

Q5_EXPORT B4BLOCK    *b4alloc(TAG4 *tag, int32_t block_no);
Q5_EXPORT void        b4free(B4BLOCK *block);
Q5_EXPORT int16_t     b4flush(B4BLOCK *block);
Q5_EXPORT void        b4go_eof(B4BLOCK *block);
Q5_EXPORT int16_t     b4insert(B4BLOCK *block, const void *key, int32_t num);
Q5_EXPORT B4KEY_DATA *b4key(B4BLOCK *block, int16_t i_key);
Q5_EXPORT char       *b4key_key(B4BLOCK *block, int16_t i_key);
Q5_EXPORT int16_t     b4lastpos(B4BLOCK *block);
Q5_EXPORT int16_t     b4leaf(B4BLOCK *block);
Q5_EXPORT int32_t     b4recno(B4BLOCK *block, int16_t i_key);
Q5_EXPORT void        b4remove(B4BLOCK *block);
Q5_EXPORT int16_t     b4seek(B4BLOCK *block, const void *search_key, int16_t len);
Q5_EXPORT int32_t     b4skip(B4BLOCK *block, int32_t n);
Q5_EXPORT int16_t     i4read_block(FILE4 *file, int32_t block_no, B4BLOCK *parent, B4BLOCK *block);

/* ------------------------------------------------------ tag navigation -- */

Q5_EXPORT int16_t     t4down(TAG4 *tag);
Q5_EXPORT int16_t     t4up(TAG4 *tag);
Q5_EXPORT int16_t     t4up_to_root(TAG4 *tag);
Q5_EXPORT int16_t     t4top(TAG4 *tag);
Q5_EXPORT int16_t     t4bottom(TAG4 *tag);
Q5_EXPORT int16_t     t4seek(TAG4 *tag, const void *search_key, int16_t len);
Q5_EXPORT int32_t     t4skip(TAG4 *tag, int32_t n);
Q5_EXPORT int16_t     t4go(TAG4 *tag, const char *key, int32_t rec);
Q5_EXPORT int16_t     t4eof(TAG4 *tag);
Q5_EXPORT int32_t     t4recno(TAG4 *tag);
/* The record number of the entry `ahead` places after the current one when
 * it lies in the same leaf and its key equals `key` over `len` bytes by the
 * tag's comparison (`len` 0: whatever its key); else 0. Moves nothing: for
 * reading ahead. */
Q5_EXPORT int32_t     t4recno_ahead(TAG4 *tag, int16_t ahead, const void *key, int16_t len);
Q5_EXPORT B4KEY_DATA *t4key_data(TAG4 *tag);
Q5_EXPORT B4BLOCK    *t4block(TAG4 *tag);
Q5_EXPORT int16_t     t4expr_key(TAG4 *tag, char **ptr);
Q5_EXPORT int16_t     t4out_of_date(TAG4 *tag);
Q5_EXPORT int16_t     t4update(TAG4 *tag);
Q5_EXPORT int16_t     t4free_saved(TAG4 *tag);
Q5_EXPORT int16_t     t4free_all(TAG4 *tag);
Q5_EXPORT double      t4position(TAG4 *tag);
Q5_EXPORT int16_t     t4position2(TAG4 *tag, double *result);
Q5_EXPORT int16_t     t4position_set(TAG4 *tag, double pos);

/* ------------------------------------------- key insertion and removal -- */

Q5_EXPORT int16_t     t4add(TAG4 *tag, const char *key, int32_t rec);
Q5_EXPORT int16_t     t4add_calc(TAG4 *tag, int32_t rec);
Q5_EXPORT int16_t     t4remove(TAG4 *tag, const char *key, int32_t rec);
Q5_EXPORT int16_t     t4remove_calc(TAG4 *tag, int32_t rec);
Q5_EXPORT int16_t     t4remove_current(TAG4 *tag);
Q5_EXPORT B4BLOCK    *t4split(TAG4 *tag, B4BLOCK *old_block);

/* ------------------------------------------- key types and comparison -- */

/* Index keys of expressions. An expression hands out a typed value
 * (expr4vary, EXPR4.type); these turn it into the key a tag stores: the
 * value's bytes for character results (trailing zero bytes of a trimming
 * expression become blanks), a 12-byte decimal for numbers, a little-endian
 * double day number for dates. expr4key evaluates and converts; the key lies
 * in the settings object's stored_key buffer (terminated), valid until the
 * next key conversion. Both return the key length, or -1. expr4key_len is
 * the length of the expression's keys (0 for no expression). */
Q5_EXPORT int16_t     expr4key(EXPR4 *e, char **ptr);
Q5_EXPORT int16_t     expr4key_convert(EXPR4 *e, char **ptr, int16_t len, int16_t type);
Q5_EXPORT int16_t     expr4key_len(EXPR4 *e);
Q5_EXPORT int16_t     t4init_seek_conv(TAG4 *tag, int16_t key_type);
Q5_EXPORT int16_t     c4bcd_cmp(const void *a, const void *b, uint16_t len);
Q5_EXPORT void        c4bcd_from_a(void *result, const char *text, int16_t len);
Q5_EXPORT void        c4bcd_from_d(void *result, double value);
Q5_EXPORT int16_t     t4cmp_doub(const void *data_key, const void *search_key, uint16_t len);
Q5_EXPORT int16_t     t4desc_cmp_doub(const void *data_key, const void *search_key, uint16_t len);
Q5_EXPORT int16_t     t4desc_bcd_cmp(const void *data_key, const void *search_key, uint16_t len);
Q5_EXPORT int16_t     t4desc_memcmp(const void *data_key, const void *search_key, uint16_t len);
Q5_EXPORT void        t4str_to_date_mdx(void *result, const char *input, int16_t len);
Q5_EXPORT void        t4no_change_double(void *result, double value);
Q5_EXPORT void        t4no_change_str(void *result, const char *input, int16_t len);

/* ------------------------------------------ creation and rebuilding -- */

Q5_EXPORT INDEX4     *i4create(DATA4 *data, const char *file_name, const TAG4INFO *tag_data);
Q5_EXPORT int16_t     i4reindex(INDEX4 *index);
Q5_EXPORT int16_t     d4reindex(DATA4 *data);

/* ------------------------------------------ tag-ordered navigation -- */

Q5_EXPORT TAG4       *d4tag(DATA4 *data, const char *tag_name);
Q5_EXPORT TAG4       *d4tag_default(DATA4 *data);
Q5_EXPORT TAG4       *d4tag_next(DATA4 *data, TAG4 *tag);
Q5_EXPORT TAG4       *d4tag_prev(DATA4 *data, TAG4 *tag);
Q5_EXPORT void        d4tag_select(DATA4 *data, TAG4 *tag);
Q5_EXPORT TAG4       *d4tag_selected(DATA4 *data);
Q5_EXPORT int16_t     d4seek(DATA4 *data, const char *search);
Q5_EXPORT int16_t     d4seek_double(DATA4 *data, double value);
Q5_EXPORT int16_t     d4top(DATA4 *data);
Q5_EXPORT int16_t     d4bottom(DATA4 *data);
Q5_EXPORT int16_t     d4skip(DATA4 *data, int32_t n);
Q5_EXPORT double      d4position(DATA4 *data);
Q5_EXPORT int16_t     d4position2(DATA4 *data, double *result);
Q5_EXPORT int16_t     d4position_set(DATA4 *data, double pos);

/* ----------------------------------------------- checks and the dump -- */

Q5_EXPORT int16_t     d4check(DATA4 *data);
Q5_EXPORT int16_t     i4check(INDEX4 *index);
Q5_EXPORT int16_t     t4check(TAG4 *tag);
/* Writes a listing of the tag's B-tree to the open file descriptor `hand`. */
Q5_EXPORT int16_t     t4dump(TAG4 *tag, int32_t hand, int16_t display_all);

/* --------------------------------------------------------- tag filters -- */

/* A walk of a table, in the selected tag's order or in record order, that
 * leaves out the records an application's routine rejects. The routine is
 * called with the table on the record in question (its buffer loaded; at the
 * end of the table, once, with the blank record) and answers
 * ret4filter_keep or ret4filter_out; any other answer stops the walk and is
 * returned to the caller unchanged. The position is the table's own. */
typedef int16_t (*X4ROUTINE)(void *routine_data);

typedef struct X4FILTER_st {
    DATA4     *data;
    X4ROUTINE  routine;
    void      *routine_data;
} X4FILTER;

Q5_EXPORT void        x4init_work(X4FILTER *filter, DATA4 *data, X4ROUTINE routine, void *routine_data);
/* The first (last) record that passes: ret4success; ret4eof when none does
 * (then both bof_flag and eof_flag are set); or another code. */
Q5_EXPORT int16_t     x4top(X4FILTER *filter);
Q5_EXPORT int16_t     x4bottom(X4FILTER *filter);
/* Moves over n passing records: ret4success, ret4eof (after the end),
 * ret4bof (backwards past the first passing record, which stays loaded), or
 * another code; -1 while an error is pending. */
Q5_EXPORT int16_t     x4skip(X4FILTER *filter, int32_t n);
/* d4go, then the routine: ret4success when the record passes, ret4entry when
 * it is rejected (it stays loaded), or the code of d4go or the routine. */
Q5_EXPORT int16_t     x4go(X4FILTER *filter, int32_t rec);
/* d4seek (d4seek_double), then forwards to the first passing record:
 * ret4success when its key equals the searched one under the tag's
 * comparison, exactly as d4seek decides a match; ret4after when it has
 * another key; ret4eof; or another code. */
Q5_EXPORT int16_t     x4seek(X4FILTER *filter, const char *search);
Q5_EXPORT int16_t     x4seek_double(X4FILTER *filter, double value);
/* The second half of both seeks: from the record the seek loaded (its result
 * `seek_result`, ret4success or ret4after), forwards to the first passing
 * record; after an exact match its key (of the default tag) is compared with
 * the search key `key` over `len` bytes by the tag's comparison. */
Q5_EXPORT int16_t     x4seek_do(X4FILTER *filter, int16_t seek_result, const void *key, int16_t len);
/* The routine's answer for the current record. A filter without a routine
 * is reported as -910 ("x4filter_test()") and that code returned. */
Q5_EXPORT int16_t     x4filter_test(X4FILTER *filter);
/* From the current record in direction 1 or -1 (d4skip) to the first one
 * the routine does not reject: the routine's answer, or d4skip's result
 * (ret4eof, ret4bof, a failure) when it is not ret4success. */
Q5_EXPORT int16_t     x4find_good(X4FILTER *filter, int16_t direction);
/* d4go_eof, then the routine once with the blank record: ret4eof when it
 * keeps or rejects it, else its answer (or d4go_eof's other result). */
Q5_EXPORT int16_t     x4filter_go_eof(X4FILTER *filter);

#ifdef __cplusplus
}
#endif

#endif
