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
/* Blank date keys: from a date field ('D') and from a computed date ('d'). */
#define I4BLANK_DATE_FIELD 1.0E100
#define I4BLANK_DATE_CALC  1.0E300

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

/* ---- block numbers (i4close.cpp) ---------------------------------------- */

/* 1 when `block_no` may name a B-tree block of this file: 4 <= n, n plus the
 * block's chunks within eof, and (n - 4) a multiple of block_chunks. */
int16_t i4block_in_range(const INDEX4 *index, int32_t block_no);
/* Byte offset of a chunk (the caller has checked the range). */
static inline int32_t i4chunk_offset(int32_t chunk) { return chunk * I4CHUNK; }

/* ---- failures (i4open.cpp) ----------------------------------------------- */

/* Reports -310 "Not a Correct Index File" with the index file's name;
 * returns -310. */
int16_t i4bad_file(INDEX4 *index);
/* Reports -310 with "Corrupt index file" and the tag name; returns -310. */
int16_t t4corrupt(TAG4 *tag);

/* ---- the broken mark (i4close.cpp) --------------------------------------- */

/* Invalidates the file on disk before a multi-block change that must not be
 * seen half-done: writes 0 over the header's eof (bytes 32-35), commits the
 * file, and sets broken. 0, or -1 (broken is set all the same). */
int16_t i4invalidate(INDEX4 *index);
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
/* Number of blocks on the tag's path. */
static inline int16_t t4depth(const TAG4 *tag) { return tag->blocks.n_link; }

#ifdef __cplusplus
}
#endif

#endif
