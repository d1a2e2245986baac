/* The file layer's internal entry points (not installed): opening and
 * creating with explicit options, temporary files, joining the block cache
 * with an explicit write mode, and the consistency check of a FILE4's cache
 * fields.
 *
 * The public file4open, file4create, file4temp and file4optimize take their
 * options from the settings object; the engine's own callers that need other
 * options pass them here instead of changing the settings around the call. */
#ifndef FILE4INT_H
#define FILE4INT_H

#include "d4int.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How a file is opened or created. */
typedef struct FILE4OPEN_OPTIONS_st {
    char read_only;  /* open for reading only (file4open) */
    char exclusive;  /* exclusive sharing */
    char report;     /* a failure is reported (err4open / err4create); else
                        ret4no_open / ret4no_create is returned unreported */
    char safety;     /* an existing file is refused (file4create) */
} FILE4OPEN_OPTIONS;

/* The options file4open and file4create take from the settings:
 * read_only == 1, exclusive, open_error or create_error, safety. */
FILE4OPEN_OPTIONS file4open_options(const VESK4 *vesk);
FILE4OPEN_OPTIONS file4create_options(const VESK4 *vesk);

/* file4open and file4create with the given options. */
int16_t file4open_with(FILE4 *file, VESK4 *vesk, const char *name, int16_t do_alloc,
                       const FILE4OPEN_OPTIONS *options);
int16_t file4create_with(FILE4 *file, VESK4 *vesk, const char *name, int16_t do_alloc,
                         const FILE4OPEN_OPTIONS *options);

/* file4temp; `on_disk`: a disk file is made even where the file could live
 * in the cache alone (a file already on the cache's lists keeps its place
 * and its blocks there). file4temp passes the cache's force_current. */
int16_t file4temp_with(FILE4 *file, VESK4 *vesk, char *buf, int16_t auto_remove, int16_t on_disk);

/* Creates a new temporary file "TEMPnnnn.TMP" exclusively, its name written
 * into `name` after the first `dir_len` bytes (a folder the caller put
 * there; `name` holds at least dir_len + 13 bytes); a taken number moves on
 * to the next. 0, ret4no_create unreported, or negative. */
int16_t file4create_temp_name(FILE4 *file, VESK4 *vesk, char *name, size_t dir_len, int16_t do_alloc);

/* file4read; `refresh`: unchanged cached blocks of a shared file are read
 * again from the file (file4read passes the cache's force_current == 1). */
uint16_t file4read_with(FILE4 *file, int32_t pos, void *ptr, uint16_t ptr_len, int16_t refresh);

/* A temporary file held only in the cache gets its disk file (under its
 * name), keeping its cached blocks; runs whatever error is in force, which
 * is kept unless this fails. 0 (also for a file that has its disk file);
 * err4write for a file without one that is not temporary; otherwise
 * negative after reporting. */
int16_t file4make_disk(FILE4 *file);

/* file4low_flush with `durable` 1: committed even when the settings'
 * commit_mode is commit4never (a file about to replace another). */
int16_t file4flush_with(FILE4 *file, int16_t do_free, int16_t durable);

/* opt4file_prefetch_early for a file the cache holds. */
void    file4prefetch_early(FILE4 *file, int32_t pos, int16_t stage);

/* file4optimize with the write buffering (`write_flag`, as for
 * file4optimize_write) a joining file takes, instead of optimize_write. */
int16_t file4optimize_with(FILE4 *file, int16_t opt_flag, int16_t file_type, int16_t write_flag);

#ifdef __cplusplus
}

/* A temporary file that so far lives only in the block cache: open, but
 * with no platform file (and no descriptor) behind it. */
inline bool file4cache_only(const FILE4 *file)
{
    return file->file_created == 0 && file->is_temp != 0;
}

/* Checks that the cache fields of an open FILE4 agree with each other and
 * with its settings' cache (class, do_buffer, write buffering, logical
 * length, list membership); a disagreement is a fault of the engine
 * (Q5_ASSERT). Run at the file layer's entry points in builds that enforce
 * invariants; nothing in the others. */
#ifdef Q5_INVARIANTS
void file4check_cache_fields(const FILE4 *file);
#else
inline void file4check_cache_fields(const FILE4 *) {}
#endif
#endif

#endif
