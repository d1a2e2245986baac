/* Internal helpers shared by the index modules (not installed).
 *
 * Contents of an index file are outside input. Whatever do_index_verify says,
 * every count, length, block number, pointer and free-list link read from a
 * file is checked before it is used; a bad value is err4index_file (-310),
 * reported with the file name (header values) or with "Corrupt index file"
 * and the tag name (block contents), never a crash.
 *
 * Conventions used by these helpers:
 *  - chunk numbers are int32; a byte offset is chunk * 512 and must stay
 *    below 2 GiB (I4CHUNK_LIMIT);
 *  - a "broken" index (INDEX4.broken) has been invalidated on disk (its
 *    header's eof written as 0) by an operation that stopped part-way; every
 *    tag operation refuses it with -310 and no header write restores it
 *    until i4validate is called by a completed rebuild. */
#ifndef I4INT_H
#define I4INT_H

#include "d4int.h"
#include "date4int.h"
#include "i4index.h"
#include "b4layout.h"

#ifdef __cplusplus
extern "C" {
#endif

#define I4HEADER_LEN      48
#define T4DESC_LEN        32
#define T4HEADER_LEN      24
#define I4SLOTS_OFFSET    544   /* slot 1 of the tag table */
#define I4SLOTS_LEN       1504  /* slots 1 to 47 */
#define I4FIRST_BLOCK     4     /* chunk of the first block after the tag table */
#define I4DEPTH_MAX       32    /* deepest path a descent may build */
/* Chunks addressable with 32-bit byte offsets: a block must end at or before
 * byte 2^31 - 1, so block n of c chunks needs n + c <= I4CHUNK_LIMIT. */
#define I4CHUNK_LIMIT     4194303

/* ---- keys (k4key.cpp) ------------------------------------------------------
 * The one encoder of index keys: a typed value of an expression (type code
 * and bytes, as expr4vary gives them) becomes the key a tag stores, and the
 * tag's search conversions (stok, dtok) build keys of the same form.
 *  - 'C' (and any other type): the bytes as they are; with `trims`, trailing
 *    zero bytes become blanks.
 *  - 'N' text, 'n' double: 12-byte decimals (c4bcd.h); every zero is keyed
 *    34 01 00 ... .
 *  - 'D' CCYYMMDD text, 'd' day number: the day number as a little-endian
 *    double. The blank date of a date field is keyed I4BLANK_DATE_FIELD (the
 *    value date4format_mdx gives), a computed blank date (day number 0, or
 *    NaN) I4BLANK_DATE_CALC; an invalid date field -1.0.
 * Other writers key a blank date field with other values above the last day
 * of the calendar (one writes 000000f3ffff1342, about 2.1E10): every date key
 * above DATE4DAY_MAX and below I4BLANK_DATE_CALC compares as
 * I4BLANK_DATE_FIELD, and a NaN as I4BLANK_DATE_CALC (k4date_get). */
#define I4BLANK_DATE_FIELD DATE4BLANK_MDX
#define I4BLANK_DATE_CALC  1.0E300
#define I4DATE_KEY_LEN     8

/* The key length of a value of type `type` that is `len` bytes long. */
int16_t k4len(int16_t type, int16_t len);
/* Writes the key of the value into `out` (room for k4len bytes); returns the
 * key length. `value` may overlap `out`. */
int16_t k4encode(char *out, int16_t type, const char *value, int16_t len, int16_t trims);
/* The day number a date key compares as (the blank dates above). */
double k4date_get(const void *key);
/* 1 when two keys of the tag hold the same value (whatever bytes another
 * writer chose for it: a zero's exponent byte, a blank date), else 0. */
int16_t k4same(const TAG4 *tag, const void *a, const void *b);

/* ---- removal for the record writer (t4remove.cpp) ------------------------ */

/* Removes record rec's entry as t4remove does; when the key leads to no
 * entry of the record, the entry is looked for by the record number among
 * all entries (not in a unique tag that holds the key for other records,
 * which leaves such a record without an entry). 0, ret4entry when the record
 * has no entry, or a negative code. */
int16_t t4remove_record(TAG4 *tag, const char *key, int32_t rec);

/* ---- byte images of the file structures (i4open.cpp) ---------------------
 * Decoded and encoded field by field, little-endian. get: from the file's
 * bytes into the structure; put: the structure into bytes. The 16 bits at
 * header byte 28 are the tag count (bytes 30-31 may hold another writer's
 * language byte); put writes num_tags as 32 bits. */
void i4header_get(I4HEADER *header, const unsigned char *bytes);
void i4header_put(const I4HEADER *header, unsigned char *bytes);
void t4desc_get(T4DESC *desc, const unsigned char *bytes);
void t4desc_put(const T4DESC *desc, unsigned char *bytes);
void t4header_get(T4HEADER *header, const unsigned char *bytes);
void t4header_put(const T4HEADER *header, unsigned char *bytes);

/* 1 when the file header may be used: block_rw = block_chunks * 512,
 * 0 < block_chunks <= 32, 0 <= num_tags <= 47, eof > 0 and eof within the
 * 32-bit limit. Else 0. */
int16_t i4header_valid(const I4HEADER *header);
/* 1 when a tag header may be used with blocks of block_rw bytes:
 * 1 <= key_len <= 100 (N: 12, D: 8, C any), group_len = (key_len + 7) & ~3,
 * keys_max >= 3 and keys_max * group_len <= block_rw - 8. Else 0. */
int16_t t4header_valid(const T4HEADER *header, int16_t block_rw);
/* The most entries a block of this tag is given by an insertion:
 * min(keys_max, (block_rw - 12) / group_len), so that the zero entry after
 * the last key of a leaf always fits. */
int16_t t4insert_max_calc(const T4HEADER *header, int16_t block_rw);

/* ---- collation (i4open.cpp) ----------------------------------------------
 * Header byte 31 is where other writers record a language driver, which
 * decides how they order character keys; the engine writes 0 there (no
 * driver: its own collation). A driver known to order character keys other
 * than the engine's collation does gives the index's character tags an order
 * the engine must not maintain: key changes in them are refused until a
 * rebuild (which writes 0). Numeric and date keys do not depend on it. */
#define I4LANGUAGE_OFFSET 31
/* 1 when the index records a collation that differs from the engine's. */
int16_t i4order_foreign(const INDEX4 *index);
/* 1 when the tag is a character tag of such an index. */
int16_t t4order_foreign(const TAG4 *tag);
/* Reports -310 with "Index ordered under another collation, rebuild it
 * (d4reindex):", the index file's name and the tag name; returns -310. */
int16_t t4order_refused(TAG4 *tag);

/* ---- block numbers (i4close.cpp) ---------------------------------------- */

/* 1 when `block_no` may name a B-tree block of this file: 4 <= n, n plus the
 * block's chunks within eof, and (n - 4) a multiple of block_chunks. */
int16_t i4block_in_range(const INDEX4 *index, int32_t block_no);
/* Byte offset of a chunk (the caller has checked the range). */
static inline int32_t i4chunk_offset(int32_t chunk) { return chunk * I4CHUNK; }

/* ---- tag navigation by table (d4skip.cpp) -------------------------------- */

/* Loads the record the tag stands on. A record number that the table cannot
 * hold (below 1 or beyond the record count) means the index does not match
 * its table: -310 with the tag's name. Otherwise d4go's result. */
int16_t d4go_tag_record(DATA4 *data, TAG4 *tag);

/* The search key of a seek by text (d4seek.cpp): the text converted by the
 * tag's stok into `key` (I4KEY_MAX + 8 bytes, zeroed first). Returns the
 * length a seek compares: the text's length, at most key_len, for a
 * character tag (a prefix), key_len for numeric and date tags. */
int16_t t4seek_key(TAG4 *tag, const char *search, char *key);

/* The key type a key expression produces, as a tag header names it ('C',
 * 'N' or 'D'); 0 for a type no tag can have. */
static inline char t4key_type(const EXPR4 *expr)
{
    switch (expr->type) {
    case r4str: return 'C';
    case r4num:
    case r4num_doub: return 'N';
    case r4date:
    case r4date_doub: return 'D';
    default: return 0;
    }
}

/* ---- failures (i4open.cpp) ----------------------------------------------- */

/* Reports -310 "Not a Correct Index File" with the index file's name;
 * returns -310. */
int16_t i4bad_file(INDEX4 *index);
/* Reports -310 with "Corrupt index file" and the tag name; returns -310. */
int16_t t4corrupt(TAG4 *tag);

/* ---- the change mark (i4close.cpp) ----------------------------------------
 * A B-tree change writes several blocks, and its header (eof, free list) and
 * tag headers must agree with them; a process killed in between would leave
 * a tree that no reader can trust. So before the first byte of a change
 * reaches the file, the header on disk is marked: 0 is written over its eof
 * (bytes 32-35) and committed. The mark stays until the change is whole on
 * disk: every changed block written, then the true header written and
 * committed. Without write buffering that is at the end of each table write
 * or append (d4index_commit); with buffering, at the next flush or close.
 * An index found marked at open was left mid-change: it opens broken and is
 * rebuilt from its tag definitions (d4open does so when the table is
 * writable and auto_repair is set). Other tools refuse a file whose eof is 0,
 * so they never read a half-changed tree either. */

/* Writes bytes of a B-tree change: marks the file first (when it is not
 * marked yet), then writes. 0, or -1. */
int16_t i4write(INDEX4 *index, int32_t pos, const void *ptr, uint16_t len);
/* Marks the file on disk as changing (see above). 0, or -1. */
int16_t i4mark(INDEX4 *index);
/* Makes a marked file whole on disk and ends the mark: every tag's changed
 * blocks and root, then the header, each committed in that order. Without
 * write buffering only when `buffered_too` is 0; with it, always. 0, or -1. */
int16_t i4commit(INDEX4 *index, int16_t buffered_too);

/* Reads the file as another process left it (i4refresh.cpp): the header and
 * the tags' roots again, every cached block dropped. A file marked by a
 * change under way elsewhere is waited for (about two seconds), then
 * refused with err4lock. An index this process is changing keeps its own
 * state. 0, or a failure reported. */
int16_t i4refresh(INDEX4 *index);

/* ---- the broken mark (i4close.cpp) --------------------------------------- */

/* Invalidates the file on disk before a multi-block change that must not be
 * seen half-done: writes 0 over the header's eof (bytes 32-35), commits the
 * file, and sets broken. 0, or -1 (broken is set all the same). */
int16_t i4invalidate(INDEX4 *index);
/* A change of the tag's tree stopped part-way (insertion, removal): the
 * index is invalidated (i4invalidate, run whatever error is in force), and
 * the failure in force stays, or -1 is set when there was none. Returns -1. */
int16_t t4fail_broken(TAG4 *tag);
/* Ends the broken state after a complete rebuild: the next i4update_header
 * writes the whole header (changed is set). */
void i4validate(INDEX4 *index);
/* 0 when the index may be used; -310 (reported with the file name) when it
 * is broken. Also -1 while an error is pending. */
int16_t i4usable(INDEX4 *index);

/* ---- filters (i4tag.cpp) --------------------------------------------------
 * Whether the record in the table's buffer belongs in the tag: 1 when the tag
 * has no filter or the filter's logical value is nonzero, 0 when it is 0, -1
 * when the evaluation failed (error_code < 0). The one membership rule used by
 * key maintenance, rebuild and check alike. */
int16_t t4filter_passes(TAG4 *tag);

/* ---- setting up and releasing (i4setup.cpp) -----------------------------
 * Shared by i4open and i4create for an index that has not yet joined its
 * table's list of indexes. */

/* The index file's name into `name` (U4PATH_MAX bytes): `from` with the
 * extension MDX added when it has none, or in place of its own when
 * `replace`. A name that does not fit is refused: err4parameter with the
 * caller's name, "File name too long" and the name; `name` is then empty. */
int16_t i4name_make(VESK4 *vesk, char *name, const char *from, int16_t replace, const char *caller);
/* The settings object's pools of indexes and tags (created when missing) and
 * a zeroed INDEX4 of the table, its file marked closed; null after err4memory. */
INDEX4 *i4setup(DATA4 *data);
/* The pool of the index's B-tree blocks, sized by header.block_rw:
 * 0, or err4memory ("B4BLOCK"). */
int16_t i4setup_blocks(INDEX4 *index);
/* i4create, for a table just created when `table_is_new` (d4create): the
 * index file is then removed whenever the creation fails, even where a table
 * that stays would still announce it, since the table goes too. */
INDEX4 *i4create_for(DATA4 *data, const char *file_name, const TAG4INFO *tag_data, int16_t table_is_new);
/* Releases what i4setup and the caller set up: every tag on the index's
 * list, the block pool, the file (removed when `remove_file`, for a file the
 * caller created), and the object. The error in force is kept. */
void i4release(INDEX4 *index, int16_t remove_file);

/* ---- tag release (i4close.cpp) ------------------------------------------- */

/* Releases a tag taken off its index's list: t4free_all (changed blocks are
 * written), both expressions, and the TAG4 back to its pool. Returns the
 * t4free_all result; the tag is released whatever it is. */
int16_t t4release(TAG4 *tag);

/* ---- navigation internals (t4nav.cpp) ------------------------------------ */

/* The chunk number of the tag's root: the in-memory root, or the 4-byte root
 * pointer read from the tag header when it is not known. Checked against the
 * file (i4block_in_range); -310 reported otherwise. Returns the chunk, or a
 * negative code. */
int32_t t4root_get(TAG4 *tag);
/* The tag's key for the record in the table's buffer, copied into `out`
 * (key_len bytes). 0; -1 when the evaluation failed; err4result (reported)
 * when the expression gave a key of another length. */
int16_t t4record_key(TAG4 *tag, char *out);

/* Keys gathered for appended records (TAG4.pending). t4add_gathered is
 * t4add_calc that gathers the key when the tag allows it. t4pending_insert
 * inserts what was gathered, in key order (0 or -1; a failure part-way
 * leaves the index broken); t4pending_drop forgets it (a rebuild reads every
 * record); t4pending_free releases the buffer. */
int16_t t4add_gathered(TAG4 *tag, int32_t rec);
/* The key the record buffer gives the tag when the record belongs in it
 * (its filter passes): 1 with the key in `key`, 0 when it does not belong,
 * -1 after a failure. */
int16_t t4record_entry_key(TAG4 *tag, char *key);
/* Sorts n addresses of entries laid out as the sort's (sort_len key bytes,
 * then a 32-bit record number) by key under cmp, then by record number. */
void    s4sort_addresses(VESK4 *vesk, char **entries, int32_t n, S4CMP_FUNC *cmp, uint16_t sort_len);
int16_t t4pending_insert(TAG4 *tag);
void    t4pending_drop(TAG4 *tag);
void    t4pending_free(TAG4 *tag);
/* Every way into a tag's tree but the gathering itself starts here. */
static inline int16_t t4pending_flush(TAG4 *tag)
{
    return tag->pending_n != 0 && !tag->pending_busy ? t4pending_insert(tag) : 0;
}

/* The tag's spare blocks (TAG4.saved with its slot table): a block joins
 * or leaves them only through these. t4spare_forget makes a spare hold no
 * file block (its number was freed or handed out again). */
void     t4spare_add(TAG4 *tag, B4BLOCK *block);
void     t4spare_remove(TAG4 *tag, B4BLOCK *block);
B4BLOCK *t4spare_pop(TAG4 *tag);
void     t4spare_forget(TAG4 *tag, B4BLOCK *block);
/* Number of blocks on the tag's path. */
static inline int16_t t4depth(const TAG4 *tag) { return tag->blocks.n_link; }

#ifdef __cplusplus
}
#endif

#endif
