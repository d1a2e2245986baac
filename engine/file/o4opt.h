/* The block cache's internal interface. Internal: not installed.
 *
 * One cache per settings object (vesk->opt) holds blocks of every file that
 * takes part in it. A block is found through the hash lists by (file, block
 * position); each block is on exactly one of avail, dbf_lru, index_lru and
 * other_lru (least recently used first). Dirty blocks leave the cache through
 * the write-collection buffer, which merges consecutive blocks of one file
 * into one platform write.
 *
 * What every cached block of a file keeps true:
 *   - its len is min(block_size, length of the file - pos) and never 0, the
 *     file's length being its logical length `len` while that is known and
 *     its platform length otherwise;
 *   - the bytes of its data past len are zero, so a block that grows (a
 *     write past the end, a longer file) shows zeros where the file has a
 *     gap, as the platform does when a file grows.
 *
 * FILE4 hands reads and writes to the cache through these entry points
 * whenever the file's do_buffer is set. */
#ifndef O4OPT_H
#define O4OPT_H

#include "d4all.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------ file layer entry points */

/* Reads through the cache: the bytes delivered (0 when the read is larger
 * than the cache or failed). */
uint16_t opt4file_read(FILE4 *file, int32_t pos, void *data, uint16_t len);
/* The same with `refresh` in place of the cache's force_current == 1: an
 * unchanged cached block of a shared file is read again from the file. */
uint16_t opt4file_read_with(FILE4 *file, int32_t pos, void *data, uint16_t len, char refresh);

/* A hint that the bytes at `pos` will be read soon: when the cache holds
 * their block, the processor is asked to fetch them now. Reads nothing and
 * changes nothing. */
void opt4file_prefetch(FILE4 *file, int32_t pos);
/* The earlier steps of a prefetch, for bytes needed a little later than
 * opt4file_prefetch's: stage 0 asks for the hash chain's head, stage 1 for
 * the entry it names (the head, asked for earlier, is then at hand), so that
 * the look-up of opt4file_prefetch finds both. Reads nothing else. */
void opt4file_prefetch_early(FILE4 *file, int32_t pos, int16_t stage);

/* Writes into the cache (`changed`: keep the bytes as dirty blocks rather
 * than write them through). The bytes accepted, or -1 when the write is
 * larger than the cache or a block could not be had; 32-bit so that -1
 * differs from 65,535 accepted. */
int32_t opt4file_write(FILE4 *file, int32_t pos, uint16_t len, const void *data, char changed);

/* Drops the cached and collected data of the file from `low_pos` up to
 * `hi_pos` without writing it; a block holding `low_pos` keeps only its bytes
 * before it, and collected bytes before `low_pos` are written out first.
 * 0, or the negative result of that write. */
int16_t opt4file_delete(FILE4 *file, int32_t low_pos, int32_t hi_pos);

/* Writes back (through the collection) and frees the file's whole cached
 * blocks lying entirely in [low_pos, hi_pos): bytes not to be read again
 * soon, such as records an append has moved past, give their blocks to
 * what is still in use. 0, or the failed write-back's result (reported;
 * that block and those after it stay cached). */
int16_t opt4file_release(FILE4 *file, int32_t low_pos, int32_t hi_pos);

/* The file's length changes from `old_len` to `new_len` (file4len_set):
 * shortening drops everything past the new end (opt4file_delete up to the
 * largest position); growing extends the cached block that held the old
 * end (the new bytes are zeros). 0 or negative. */
int16_t opt4file_len_change(FILE4 *file, int32_t old_len, int32_t new_len);

/* A stream wrote `data` ([pos, pos + len)) straight to the disk, around the
 * cache: cached blocks and collected bytes of the range take the new bytes,
 * a block that held the old end of the file grows, and a logical length
 * (`len` >= 0) is raised to cover the range. */
void opt4file_wrote_direct(FILE4 *file, int32_t pos, uint16_t len, const void *data);

/* The cache's list of the file's class (data, index, other), or null. */
LIST4 *opt4file_find_list(FILE4 *file);

/* Writes back the file's dirty blocks on `list` (runs of consecutive
 * blocks are collected into single writes), freeing the file's blocks when
 * `do_free` and every write succeeded: 0 or -1. */
int16_t opt4file_flush_list(FILE4 *file, LIST4 *list, int16_t do_free);

/* Writes out the write-collection buffer: 0, or err4write (reported) with
 * the collection kept for a later attempt. */
int16_t opt4flush_write_buffer(OPT4 *opt);

/* Writes back every dirty block of every file, and frees all blocks when
 * `do_free`: 0 or the last failing result. */
int16_t opt4flush_all(OPT4 *opt, char do_free);

/* Frees every block of the file without writing it and forgets collected
 * bytes of the file: for a file that leaves the cache after its write-back
 * was attempted, so that nothing in the cache names it any more. */
void opt4file_discard(FILE4 *file);

/* Frees every unchanged block of the file: after a written-through write
 * failed, the disk is what the file holds. */
void opt4file_forget_clean(FILE4 *file);

/* ------------------------------------------------------ block operations */

/* The hash list number of (file, pos). */
int32_t opt4file_hash(FILE4 *file, uint32_t pos);

/* The cached block of (file, pos) on hash list `hash_val`, or null. */
OPT4BLOCK *opt4file_return_block(FILE4 *file, int32_t pos, int32_t hash_val);

/* Clears a block: unchanged, empty, no owner, position 0, data zeroed. */
void opt4block_clear(OPT4BLOCK *block);

/* Takes a block from its owner: written back first when `do_flush` and it
 * is changed (through the collection); then off its hash list, off its class
 * list, cleared and put first on avail. 0, or the failed write's result
 * (the block then stays as it was). */
int16_t opt4block_remove(OPT4BLOCK *block, int16_t do_flush);

/* Enters a block taken for (file, pos) on its hash list. */
void opt4block_add(OPT4BLOCK *block, FILE4 *file, int32_t pos);

/* Moves the block whose lru_link is `link` to the most recently used end of
 * the file's class list (`add`: it is on no list yet). */
void opt4file_lru_top(FILE4 *file, LINK4 *link, char add);

/* Moves it to the least recently used end (`del`: off the list instead). */
void opt4file_lru_bottom(FILE4 *file, LINK4 *link, char del);

/* The block to reuse for the file: the first free one, else the least
 * recently used one of a class list in robbing order (any class list when
 * the robbing order names none that has blocks). It is left where it is;
 * opt4file_get_block takes it. Null only when no block exists at all. */
OPT4BLOCK *opt4file_choose_block(FILE4 *file);

/* A clean, empty block for the file, on its class list and on no hash
 * list: a chosen block detached from its previous owner (written back first
 * when changed). Null when that write-back failed (reported). */
OPT4BLOCK *opt4file_get_block(FILE4 *file);

/* Writes the block back: `buffer` through the collection, else straight to
 * the file. 0 or negative; the block is unchanged afterwards on success. */
int16_t opt4block_flush(OPT4BLOCK *block, char buffer);

/* Fills the block (entered for `file` at its pos) from the file: the
 * collection is written out first when it holds bytes of the block. The
 * valid bytes (0 at or past the end of the file), or -1 on failure. */
int32_t opt4file_read_file(FILE4 *file, OPT4BLOCK *block);

/* Read-ahead: caches the buffer-sized window of the file around `pos` with
 * one platform read. 0 or -1. */
int16_t opt4file_read_sp_buffer(FILE4 *file, int32_t pos);

/* Allocates the cache's tables, work buffers and up to `n` buffers: the
 * buffers obtained, or -1 when a table or work buffer cannot be had. */
int32_t opt4init_alloc(VESK4 *vesk, int32_t n);

/* Puts the next buffer's blocks, never used before, on the free list: 1, or
 * 0 when every block has been on a list already. */
int16_t opt4fresh_blocks(OPT4 *opt);
/* Frees everything opt4init_alloc allocated. */
void opt4free_alloc(OPT4 *opt);

/* While a cache operation runs, suspending or starting the cache (as a
 * failed allocation inside it would ask through u4alloc_free) does nothing:
 * block pointers are live. */
int  opt4busy(void);
void opt4busy_enter(void);
void opt4busy_leave(void);

/* Sets the platform length of the file (a temporary file held only in the
 * cache becomes a disk file first): 0, or negative after reporting
 * err4length_set. Runs whatever error_code says. */
int16_t opt4platform_set_size(FILE4 *file, int32_t len);

/* ------------------------------------------------------ platform access */

/* Reads up to `len` bytes at `pos` of the platform file, around the cache
 * (a temporary file held only in the cache has none): the count, or -1
 * after reporting err4read. */
int32_t opt4platform_read(FILE4 *file, int32_t pos, void *data, uint32_t len);

/* Writes `len` bytes at `pos` to the platform file, around the cache and
 * without a commit; a temporary file held only in the cache becomes a disk
 * file first. 0, or negative after reporting. Runs whatever error_code
 * says. */
int16_t opt4platform_write(FILE4 *file, int32_t pos, const void *data, uint32_t len);

/* The platform length of the file (0 for one held only in the cache), or
 * -1 after reporting err4length. */
int32_t opt4platform_len(FILE4 *file);

/* 1 when a write to the file stays in the cache (write buffering is on and
 * the file is cached now), so that it reaches the disk only when the file is
 * flushed or its blocks are evicted; 0 when every write goes to the disk. */
static inline int file4writes_held(const FILE4 *file)
{
    return !file->is_read_only && file->do_buffer && file->write_buffer && file->buffer_writes;
}

#ifdef __cplusplus
}

/* List walking without a call per member (the lists are the engine's
 * circular LIST4: last->n is the first member). */
inline LINK4 *opt4first(const LIST4 *list)
{
    return list->last == nullptr ? nullptr : list->last->n;
}
inline LINK4 *opt4next(const LIST4 *list, const LINK4 *link)
{
    return link == list->last ? nullptr : link->n;
}

/* Marks a cache operation for the lifetime of the object. */
struct opt4busy_scope {
    opt4busy_scope() { opt4busy_enter(); }
    ~opt4busy_scope() { opt4busy_leave(); }
    opt4busy_scope(const opt4busy_scope &) = delete;
    opt4busy_scope &operator=(const opt4busy_scope &) = delete;
};
#endif

#endif
