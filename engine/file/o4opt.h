/* The block cache as the file layer sees it. Internal: not installed.
 *
 * FILE4 hands reads and writes to the cache through these entry points
 * whenever the file's do_buffer is set. Until the cache's buffers exist the
 * cache never runs: no file joins it, do_buffer stays 0, and each entry point
 * does what is right for a cache holding nothing. */
#ifndef O4OPT_H
#define O4OPT_H

#include "d4all.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads through the cache: the bytes delivered. */
uint16_t opt4file_read(FILE4 *file, int32_t pos, void *data, uint16_t len);

/* Writes into the cache (`changed`: keep the bytes as dirty blocks rather
 * than write them through). The bytes accepted, or -1 when the write is
 * larger than the cache; 32-bit so that -1 differs from 65,535 accepted. */
int32_t opt4file_write(FILE4 *file, int32_t pos, uint16_t len, const void *data, char changed);

/* Drops the cached data of the file from `low_pos` up to `hi_pos` without
 * writing it; a block holding `low_pos` keeps only its bytes before it. */
int16_t opt4file_delete(FILE4 *file, int32_t low_pos, int32_t hi_pos);

/* A stream wrote [pos, pos + len) straight to the disk, around the cache:
 * cached blocks overlapping the range are dropped, and a logical length
 * (`len` >= 0) is raised to cover the range. */
void opt4file_wrote_direct(FILE4 *file, int32_t pos, uint16_t len);

/* The cache's list of the file's class (data, index, other), or null. */
LIST4 *opt4file_find_list(FILE4 *file);

/* Writes back the file's dirty blocks on `list`, freeing them when
 * `do_free`: 0 or -1. */
int16_t opt4file_flush_list(FILE4 *file, LIST4 *list, int16_t do_free);

/* Writes out the cache's write-collection buffer: 0 or negative. */
int16_t opt4flush_write_buffer(OPT4 *opt);

/* A file joins (`opt_flag` 1 or -1, class `file_type`) or leaves (0) the
 * cache: 0 or negative. */
int16_t file4optimize(FILE4 *file, int16_t opt_flag, int16_t file_type);

#ifdef __cplusplus
}
#endif

#endif
