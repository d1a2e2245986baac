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
    /* The spares' file block numbers side by side, so that a descent finds
     * a spare without walking the list: slot i is in use when bit i of
     * spare_used is set. Spares beyond the 64 slots are counted in
     * spares_unslotted (the list is then walked). */
    uint64_t     spare_used;
    uint64_t     spare_leafy;  /* slots whose spare is a leaf or holds no block */
    int32_t      spares_unslotted;
    uint32_t     spare_clock;  /* counts additions: spare_age orders the slots */
    int32_t      spare_no[64];
    uint32_t     spare_age[64];
    struct B4BLOCK_st *spare_at[64];
    /* Keys of appended records not yet in the tree: pending_n entries of
     * key_len bytes and a 32-bit record number, gathered while the index's
     * writes stay in the cache (a tag that is not unique) and inserted in
     * key order before the tag is used in any other way (t4pending_insert),
     * so that every reader sees the tag as if each had been added at once. */
    char        *pending;
    int32_t      pending_n;
    int32_t      pending_max;
    int16_t      pending_busy; /* the gathered keys are being inserted */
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

/* Opens the index file `file_name` of the table (the extension MDX added when it has none; null:
 * the table's production index) with its tags: the index, or null after a failure (err4index_file
 * for a file that is not one). */
Q5_EXPORT INDEX4   *i4open(DATA4 *data, const char *file_name);
/* Fills a new TAG4 from its slot of the tag table (header, expressions, comparison): 0 or -1. */
Q5_EXPORT int16_t   t4init(TAG4 *tag, INDEX4 *index, const T4DESC *slot);
/* Writes the index's pending changes and closes it with its tags: 0, the error in force on entry,
 * or the first failure. */
Q5_EXPORT int16_t   i4close(INDEX4 *index);
/* i4update, then commits the index file: 0 or a negative code. */
Q5_EXPORT int16_t   i4flush(INDEX4 *index);
/* Writes the index header and every tag's changed blocks: 0 or -1. */
Q5_EXPORT int16_t   i4update(INDEX4 *index);
/* Writes the index header when it changed: 0 or -1. */
Q5_EXPORT int16_t   i4update_header(INDEX4 *index);
/* A free block for the index: one from the free list, or a new one at the end of the file. Its
 * chunk number, or a negative code. */
Q5_EXPORT int32_t   i4extend(INDEX4 *index);
/* Puts block `block_no` on the index's free list: 0 or -1. */
Q5_EXPORT int16_t   i4shrink(INDEX4 *index, int32_t block_no);
/* The tag named `tag_name` (any case, 10 characters at most), or null (err4tag_name reported when
 * tag_name_error is set). */
Q5_EXPORT TAG4     *i4tag(INDEX4 *index, const char *tag_name);
/* The tags as TAG4INFO rows, ended by an all-zero row (names and expressions point into the open
 * index); free the array with u4free. Null on failure. */
Q5_EXPORT TAG4INFO *i4tag_info(INDEX4 *index);
/* The tag's name (upper case). */
Q5_EXPORT const char *t4alias(TAG4 *tag);
/* ret4descending (10) for a descending tag, else 0. */
Q5_EXPORT int16_t   t4is_descending(TAG4 *tag);
/* The tag's unique_error (err4unique, ret4unique or ret4unique_continue) when it is unique, else
 * 0. */
Q5_EXPORT int16_t   t4unique(TAG4 *tag);
/* The tag's key type: 'C', 'N' or 'D'. */
Q5_EXPORT int16_t   t4type(TAG4 *tag);
/* The key bytes at the tag's position (key_len of them, not terminated), or null when there is
 * none. */
Q5_EXPORT char     *t4key(TAG4 *tag);
/* Notices another writer's change to the tag's index (its header's change counter) and reads what
 * changed again: 0 or -1. Nothing to do while this process holds the index's writes. */
Q5_EXPORT int16_t   t4version_check(TAG4 *tag, int16_t do_seek);
/* As t4version_check, for every tag of the index. */
Q5_EXPORT int16_t   i4version_check(INDEX4 *index, int16_t do_seek);
/* The open index of the table named `index_name` (compared without extension, in upper case), or
 * null. */
Q5_EXPORT INDEX4   *d4index(DATA4 *data, const char *index_name);
/* The table's data file and its open index files join (1 or -1) or leave
 * (0) the block cache: 0, or -1 when any of them failed. */
Q5_EXPORT int16_t   d4optimize(DATA4 *data, int16_t opt_flag);
/* Write buffering (1 or -1 buffer, 0 write through) of the table's data
 * file and its open index files: 0, or -1 when any of them failed. */
Q5_EXPORT int16_t   d4optimize_write(DATA4 *data, int16_t opt_flag);

/* ------------------------------------------------------- B-tree blocks -- */

/* A zeroed B-tree block of the tag for file block `block_no`, or null (err4memory reported). */
Q5_EXPORT B4BLOCK    *b4alloc(TAG4 *tag, int32_t block_no);
/* Returns a block to its pool. */
Q5_EXPORT void        b4free(B4BLOCK *block);
/* Writes a changed block to the file: 0 or a negative code. */
Q5_EXPORT int16_t     b4flush(B4BLOCK *block);
/* Positions the block past its last entry. */
Q5_EXPORT void        b4go_eof(B4BLOCK *block);
/* Inserts the entry (key, number) at the block's position: 0 or -1. */
Q5_EXPORT int16_t     b4insert(B4BLOCK *block, const void *key, int32_t num);
/* The address of entry `i_key` of the block. */
Q5_EXPORT B4KEY_DATA *b4key(B4BLOCK *block, int16_t i_key);
/* The key bytes of entry `i_key`. */
Q5_EXPORT char       *b4key_key(B4BLOCK *block, int16_t i_key);
/* The last valid position: n_keys - 1 in a leaf, n_keys in a branch. */
Q5_EXPORT int16_t     b4lastpos(B4BLOCK *block);
/* 1 when the block is a leaf, else 0. */
Q5_EXPORT int16_t     b4leaf(B4BLOCK *block);
/* The number of entry `i_key` (a record in a leaf, a child block in a branch). */
Q5_EXPORT int32_t     b4recno(B4BLOCK *block, int16_t i_key);
/* Removes the entry at the block's position. */
Q5_EXPORT void        b4remove(B4BLOCK *block);
/* Binary search of the block for the first key not below `search_key` (over `len` bytes): 0 on an
 * equal key, ret4after on a greater one or past the end. */
Q5_EXPORT int16_t     b4seek(B4BLOCK *block, const void *search_key, int16_t len);
/* Moves the block's position by up to `n` entries: the number moved (negative backwards). */
Q5_EXPORT int32_t     b4skip(B4BLOCK *block, int32_t n);
/* Reads block `block_no` of the index into `block` (from the cache or the file), checking it
 * against its parent: 0 or a negative code. */
Q5_EXPORT int16_t     i4read_block(FILE4 *file, int32_t block_no, B4BLOCK *parent, B4BLOCK *block);

/* ------------------------------------------------------ tag navigation -- */

/* Descends one level from the current block (the root when the path is empty): 0 moved, 1 already
 * in a leaf, or a negative code. */
Q5_EXPORT int16_t     t4down(TAG4 *tag);
/* Leaves the current block (kept as a spare): 0, or 1 when the path is empty. */
Q5_EXPORT int16_t     t4up(TAG4 *tag);
/* Leaves every block of the path and loads the root: 0 or a negative code. */
Q5_EXPORT int16_t     t4up_to_root(TAG4 *tag);
/* Positions the tag on its first key (past the end of an empty tag): 0 or -1. */
Q5_EXPORT int16_t     t4top(TAG4 *tag);
/* Positions the tag on its last key: 0 or -1. */
Q5_EXPORT int16_t     t4bottom(TAG4 *tag);
/* Positions the tag on the first key equal to `search_key` over `len` bytes: 0 when found,
 * ret4after on the next greater key, ret4eof past the last; -1 on failure. */
Q5_EXPORT int16_t     t4seek(TAG4 *tag, const void *search_key, int16_t len);
/* Moves the tag by `n` keys (backwards for negative n): the number of keys moved (fewer at either
 * end), or -n on failure. */
Q5_EXPORT int32_t     t4skip(TAG4 *tag, int32_t n);
/* Positions the tag on the entry of `key` and record `rec`: 0 when found; 1 when the key is there
 * without that record; ret4after or ret4eof when the key is not there; -1 on failure. */
Q5_EXPORT int16_t     t4go(TAG4 *tag, const char *key, int32_t rec);
/* 1 when the tag is past its last key, else 0. */
Q5_EXPORT int16_t     t4eof(TAG4 *tag);
/* The record number at the tag's position (0 past the end), or -2 without a leaf position. */
Q5_EXPORT int32_t     t4recno(TAG4 *tag);
/* The record number of the entry `ahead` places after the current one when
 * it lies in the same leaf and its key equals `key` over `len` bytes by the
 * tag's comparison (`len` 0: whatever its key); else 0. Moves nothing: for
 * reading ahead. */
Q5_EXPORT int32_t     t4recno_ahead(TAG4 *tag, int16_t ahead, const void *key, int16_t len);
/* The entry at the tag's position. */
Q5_EXPORT B4KEY_DATA *t4key_data(TAG4 *tag);
/* The current block of the tag's path. */
Q5_EXPORT B4BLOCK    *t4block(TAG4 *tag);
/* Evaluates the tag's key expression for the table's current record; *ptr points at the key (in
 * the settings object's key buffer). Returns the key length, or -1. */
Q5_EXPORT int16_t     t4expr_key(TAG4 *tag, char **ptr);
/* Reports err4index_file naming the tag (an index that no longer matches its table) and returns
 * that code. */
Q5_EXPORT int16_t     t4out_of_date(TAG4 *tag);
/* Writes the tag's changed blocks and, when it moved, its root pointer: 0 or -1. */
Q5_EXPORT int16_t     t4update(TAG4 *tag);
/* t4update, then releases the tag's spare blocks: 0 or -1. */
Q5_EXPORT int16_t     t4free_saved(TAG4 *tag);
/* Releases every block of the tag, its path too (the tag is left without a position): 0 or -1. */
Q5_EXPORT int16_t     t4free_all(TAG4 *tag);
/* The tag's position as a fraction from 0.0 (first key) to 1.0 (last key); -1.0 while an error is
 * in force. */
Q5_EXPORT double      t4position(TAG4 *tag);
/* t4position into *result: 0, or -1 when it is negative. */
Q5_EXPORT int16_t     t4position2(TAG4 *tag, double *result);
/* Positions the tag at the fraction `pos` of its keys: 0 or -1. */
Q5_EXPORT int16_t     t4position_set(TAG4 *tag, double pos);

/* ------------------------------------------- key insertion and removal -- */

/* Adds the entry (key, record `rec`): 0; ret4unique or ret4unique_continue for a duplicate a
 * unique tag refuses; err4unique (reported); -1 on other failures. */
Q5_EXPORT int16_t     t4add(TAG4 *tag, const char *key, int32_t rec);
/* Adds the entry of the table's current record as record `rec` (nothing when the tag's filter
 * leaves it out): t4add's results. */
Q5_EXPORT int16_t     t4add_calc(TAG4 *tag, int32_t rec);
/* Removes the entry (key, record `rec`): 0, ret4entry when the tag has no such entry, or a
 * negative code. */
Q5_EXPORT int16_t     t4remove(TAG4 *tag, const char *key, int32_t rec);
/* Removes the entry of the current record's key for record `rec`: t4remove's results. */
Q5_EXPORT int16_t     t4remove_calc(TAG4 *tag, int32_t rec);
/* Removes the entry at the tag's position: 0 or -1. */
Q5_EXPORT int16_t     t4remove_current(TAG4 *tag);
/* Splits a full block into two, the new one taking the upper half: the new block, or null. */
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
/* Converts an evaluated result of type `type` and `len` bytes, in *ptr, into the key of the
 * expression's tag type (in the key buffer, *ptr set to it): the key length, or -1. */
Q5_EXPORT int16_t     expr4key_convert(EXPR4 *e, char **ptr, int16_t len, int16_t type);
/* The length of the keys of the expression (0 for none), by its result type: the text length, 12
 * for numbers, 8 for dates. */
Q5_EXPORT int16_t     expr4key_len(EXPR4 *e);
/* Sets the tag's comparison and conversions (cmp, stok, dtok) for the key type 'C', 'N' or 'D' and
 * its direction: the key type, or err4info (reported) for another type. */
Q5_EXPORT int16_t     t4init_seek_conv(TAG4 *tag, int16_t key_type);
/* Compares two 12-byte decimal keys: negative, 0 or positive. */
Q5_EXPORT int16_t     c4bcd_cmp(const void *a, const void *b, uint16_t len);
/* The 12-byte decimal key of the number in the first `len` characters of `text`. */
Q5_EXPORT void        c4bcd_from_a(void *result, const char *text, int16_t len);
/* The 12-byte decimal key of `value`. */
Q5_EXPORT void        c4bcd_from_d(void *result, double value);
/* Compares two date keys (doubles): positive, 0 (closer than 1.0E-13) or negative. */
Q5_EXPORT int16_t     t4cmp_doub(const void *data_key, const void *search_key, uint16_t len);
/* t4cmp_doub reversed, for descending tags. */
Q5_EXPORT int16_t     t4desc_cmp_doub(const void *data_key, const void *search_key, uint16_t len);
/* c4bcd_cmp reversed, for descending tags. */
Q5_EXPORT int16_t     t4desc_bcd_cmp(const void *data_key, const void *search_key, uint16_t len);
/* u4memcmp reversed, for descending tags. */
Q5_EXPORT int16_t     t4desc_memcmp(const void *data_key, const void *search_key, uint16_t len);
/* The date key (a day number as a double) of CCYYMMDD text. */
Q5_EXPORT void        t4str_to_date_mdx(void *result, const char *input, int16_t len);
/* A double copied as the key, unchanged. */
Q5_EXPORT void        t4no_change_double(void *result, double value);
/* The first `len` characters of `input` copied as the key, unchanged. */
Q5_EXPORT void        t4no_change_str(void *result, const char *input, int16_t len);

/* ------------------------------------------ creation and rebuilding -- */

/* Creates an index file (`file_name` null: the table's production index, replacing one of that
 * name) with the tags `tag_data`, and builds their keys from the table: the open index, or null
 * after a failure (the file is removed). */
Q5_EXPORT INDEX4     *i4create(DATA4 *data, const char *file_name, const TAG4INFO *tag_data);
/* Rebuilds every tag of the index from the table: 0; ret4unique when a unique tag with that
 * unique_error met a duplicate; err4unique (reported); -1 on other failures. */
Q5_EXPORT int16_t     i4reindex(INDEX4 *index);
/* Rebuilds every open index of the table (i4reindex): 0, or -1 at the first failure. */
Q5_EXPORT int16_t     d4reindex(DATA4 *data);

/* ------------------------------------------ tag-ordered navigation -- */

/* The tag named `tag_name` in any open index of the table (any case), or null (err4tag_name
 * reported when tag_name_error is set). */
Q5_EXPORT TAG4       *d4tag(DATA4 *data, const char *tag_name);
/* The selected tag, else the first tag of the first open index, else null. */
Q5_EXPORT TAG4       *d4tag_default(DATA4 *data);
/* The tag after `tag` over every open index (null: the first tag), or null after the last. */
Q5_EXPORT TAG4       *d4tag_next(DATA4 *data, TAG4 *tag);
/* The tag before `tag` (null: the last tag), or null before the first. */
Q5_EXPORT TAG4       *d4tag_prev(DATA4 *data, TAG4 *tag);
/* Selects the tag whose order the table's moves follow; null selects record-number order. */
Q5_EXPORT void        d4tag_select(DATA4 *data, TAG4 *tag);
/* The selected tag, or null for record-number order. */
Q5_EXPORT TAG4       *d4tag_selected(DATA4 *data);
/* Seeks `search` in the default tag (d4tag_default) and loads that record: 0 when a key equals it
 * (a character key compares the text's length, a prefix), ret4after on the next greater key,
 * ret4eof past the last; ret4no_tag without a tag; a negative code on failure. */
Q5_EXPORT int16_t     d4seek(DATA4 *data, const char *search);
/* d4seek of a number in a numeric or date tag (compared over the whole key): the same results; a
 * character tag refuses it. */
Q5_EXPORT int16_t     d4seek_double(DATA4 *data, double value);
/* Loads the first record in the selected tag's order (record order without one): 0, ret4eof for an
 * empty table or tag, or a negative code. */
Q5_EXPORT int16_t     d4top(DATA4 *data);
/* Loads the last record in the selected order: 0, ret4eof, or a negative code. */
Q5_EXPORT int16_t     d4bottom(DATA4 *data);
/* Moves `n` records in the selected order: 0, ret4eof past the last (a blank buffer), ret4bof
 * before the first (the first stays loaded), or a negative code. */
Q5_EXPORT int16_t     d4skip(DATA4 *data, int32_t n);
/* The current record's position in the selected order as a fraction (0.0 first, 1.0 last, 1.1 at
 * the end), or a negative value on failure. */
Q5_EXPORT double      d4position(DATA4 *data);
/* d4position into *result: 0, or -1 when it is negative. */
Q5_EXPORT int16_t     d4position2(DATA4 *data, double *result);
/* Loads the record at the fraction `pos` of the selected order: the result of that move. */
Q5_EXPORT int16_t     d4position_set(DATA4 *data, double pos);

/* ----------------------------------------------- checks and the dump -- */

/* Checks every open index of the table against it (i4check): 0 when sound, -1 at the first finding
 * or failure (each finding reported). */
Q5_EXPORT int16_t     d4check(DATA4 *data);
/* Writes the index's pending changes, checks its blocks and free list, then every tag (t4check): 0
 * when sound, -1 at the first finding (reported) or failure. */
Q5_EXPORT int16_t     i4check(INDEX4 *index);
/* Compares the tag with the table: every record has its key once, in order, and nothing else: 0
 * when sound; after a finding, reported as an error, a negative code. */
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

/* Sets up a filtered walk of the table that leaves out the records `routine` rejects (it is called
 * with `routine_data`). */
Q5_EXPORT void        x4init_work(X4FILTER *filter, DATA4 *data, X4ROUTINE routine, void *routine_data);
/* x4top: the first (x4bottom: the last) record that passes: ret4success; ret4eof when none does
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
/* x4seek, x4seek_double: d4seek (d4seek_double), then forwards to the first passing record:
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
