/* Quenta5 file layer: file handles and sequential streams.
 * Included through d4all.h. */
#ifndef FILE4_H
#define FILE4_H

#include "d4base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An open file. Embedded in its owner (table, index, memo file, sort, report). */
typedef struct FILE4_st {
    LINK4    link;          /* membership in the cache's list of files */
    int32_t  hash_init;     /* cache: base offset in the hash space, -1 unset */
    int32_t  len;           /* cache: logical length while writes are buffered, else -1 */
    char     type;          /* cache class: 0 none, 1 data, 2 index, 3 other */
    char     buffer_writes; /* cache: writes are kept in the cache now */
    int16_t  do_buffer;     /* reads and writes go through the cache */
    char    *name;          /* the name as opened or created */
    VESK4   *vesk;
    int32_t  hand;          /* platform descriptor; -1 when closed */
    char     is_temp;       /* removed when closed */
    char     is_exclusive;
    char     is_read_only;
    char     do_alloc_free; /* name is a private copy freed at close */
    char     write_buffer;  /* cache: write buffering was asked for */
    char     file_created;  /* 1 when a platform file exists behind the handle */
    /* Beyond the classic layout. */
    char     writes_lost;   /* cache: changed bytes of the file were dropped
                               because their write-back failed; set until the
                               file is closed */
} FILE4;

typedef struct FILE4SEQ_READ_st {
    FILE4   *file;
    int32_t  pos;           /* file position of the next platform read */
    char    *buffer;        /* null: unbuffered */
    uint16_t next_read_len;
    uint16_t total;         /* usable buffer size, whole kilobytes */
    uint16_t working;       /* bytes the last platform read delivered */
    uint16_t avail;         /* of those, bytes not yet handed out */
} FILE4SEQ_READ;

typedef struct FILE4SEQ_WRITE_st {
    FILE4   *file;
    int32_t  pos;           /* file position where the buffered bytes go */
    char    *buffer;        /* null: unbuffered */
    uint16_t total;
    uint16_t working;       /* size of the current window */
    uint16_t avail;         /* free bytes left in the window */
} FILE4SEQ_WRITE;

/* Opens the file `name` (matched case-insensitively in its folder when the exact name is missing)
 * as the settings' read_only and exclusive switches say; with `do_alloc` the handle keeps its own
 * copy of the name. 0; err4open (reported with the system's reason, open_error on) or ret4no_open
 * (open_error off); err4memory; -1 while an error is in force. */
Q5_EXPORT int16_t  file4open(FILE4 *file, VESK4 *vesk, const char *name, int16_t do_alloc);
/* Creates the file `name`; under safety an existing file is refused (O_EXCL), otherwise it is
 * emptied. 0; err4create (reported with the system's reason, create_error on) or ret4no_create
 * (create_error off); err4memory; -1 while an error is in force. */
Q5_EXPORT int16_t  file4create(FILE4 *file, VESK4 *vesk, const char *name, int16_t do_alloc);
/* 1 when the handle is open, else 0. */
Q5_EXPORT int16_t  file4open_test(FILE4 *file);
/* Writes back what the block cache holds of the file, closes it (removing a temporary file) and
 * frees its name: 0, or -1 when an error is in force afterwards. */
Q5_EXPORT int16_t  file4close(FILE4 *file);
/* Reads up to `ptr_len` bytes at `pos`: the number read (fewer at the end of the file); 0 after a
 * failure (err4read reported) or while an error is in force. */
Q5_EXPORT uint16_t file4read(FILE4 *file, int32_t pos, void *ptr, uint16_t ptr_len);
/* A hint that the bytes at `pos` will be read soon (see opt4file_prefetch):
 * with the block cache, a cached block's bytes are fetched into the
 * processor's caches; otherwise nothing happens. */
Q5_EXPORT void     file4prefetch(FILE4 *file, int32_t pos);
/* Reads exactly `ptr_len` bytes at `pos`: 0; err4read (reported) when fewer came; -1 while an
 * error is in force. */
Q5_EXPORT int16_t  file4read_all(FILE4 *file, int32_t pos, void *ptr, uint16_t ptr_len);
/* Reports err4read with the file's name; returns err4read. */
Q5_EXPORT int16_t  file4read_error(FILE4 *file);
/* Writes `ptr_len` bytes at `pos` (through the block cache when the file takes part): 0, or
 * err4write (reported; err4parameter for a read-only file); -1 while an error is in force. */
Q5_EXPORT int16_t  file4write(FILE4 *file, int32_t pos, const void *ptr, uint16_t ptr_len);
/* The file's length in bytes (as the block cache sees it), or -1 (err4length reported). */
Q5_EXPORT int32_t  file4len(FILE4 *file);
/* Makes the file `new_len` bytes long: 0, or err4length_set (reported; err4parameter for a read-
 * only file); -1 while an error is in force. */
Q5_EXPORT int16_t  file4len_set(FILE4 *file, int32_t new_len);
/* Writes back what the block cache holds of the file and commits it to the disk (fdatasync): 0 or
 * a negative code. */
Q5_EXPORT int16_t  file4flush(FILE4 *file);
/* file4flush that commits whatever the settings' commit_mode says: for a
 * file that is about to replace another. */
Q5_EXPORT int16_t  file4flush_durable(FILE4 *file);
/* file4flush; with `do_free` the file's cached blocks are released too. */
Q5_EXPORT int16_t  file4low_flush(FILE4 *file, int16_t do_free);
/* Drops what the block cache holds of the file (after writing back this process's own changes), so
 * that the next read sees another process's writes: 0 or a negative code. */
Q5_EXPORT int16_t  file4refresh(FILE4 *file);
/* 0: the engine gives no byte-range locks. */
Q5_EXPORT int16_t  file4lock(FILE4 *file, int32_t pos, int32_t len);
/* 0: the engine gives no byte-range locks. */
Q5_EXPORT int16_t  file4unlock(FILE4 *file, int32_t pos, int32_t len);
/* Creates a new temporary file TEMPnnnn.TMP in the current folder; its name goes into `buf` (13
 * bytes) unless that is null (the handle then keeps its own copy). With `auto_remove` it is
 * removed when closed, and while the block cache runs it may live only in the cache until a block
 * must reach the disk. 0, err4create (reported) or -1. */
Q5_EXPORT int16_t  file4temp(FILE4 *file, VESK4 *vesk, char *buf, int16_t auto_remove);
/* Puts the contents of `from` in place of `keep`: both are written back and committed, `from` is
 * renamed over keep's file, and `keep` stays open under its name with the new contents. 0, -1,
 * err4parameter or err4rename (reported). */
Q5_EXPORT int16_t  file4replace(FILE4 *keep, FILE4 *from);

/* Removing and renaming files by name, through the platform's name rules:
 * 0 or -1. */
Q5_EXPORT int16_t  u4remove(const char *name);
/* Renames the file `old_name` to `new_name` through the name rules (replacing a file of that
 * name): 0 or -1. */
Q5_EXPORT int16_t  u4rename(const char *old_name, const char *new_name);

/* Starts reading `file` from `start_pos` through the caller's buffer (null: unbuffered): 0, or -1
 * while an error is in force. */
Q5_EXPORT int16_t  file4seq_read_init(FILE4SEQ_READ *seq, FILE4 *file, int32_t start_pos,
                                      void *buffer, uint16_t buffer_len);
/* The next `len` bytes of the stream: the number delivered (fewer at the end of the file; 0 after
 * a reported failure or while an error is in force). */
Q5_EXPORT uint16_t file4seq_read(FILE4SEQ_READ *seq, void *ptr, uint16_t len);
/* Exactly the next `len` bytes: 0; err4read (reported) when fewer came; -1 while an error is in
 * force. */
Q5_EXPORT int16_t  file4seq_read_all(FILE4SEQ_READ *seq, void *ptr, uint16_t len);
/* Starts writing `file` from `start_offset` through the caller's buffer (null: unbuffered): 0, or
 * -1 while an error is in force. */
Q5_EXPORT int16_t  file4seq_write_init(FILE4SEQ_WRITE *seq, FILE4 *file, int32_t start_offset,
                                       void *ptr, uint16_t ptr_len);
/* Appends `ptr_len` bytes to the stream: 0, or the negative result of a failed write. */
Q5_EXPORT int16_t  file4seq_write(FILE4SEQ_WRITE *seq, const void *buffer, uint16_t ptr_len);
/* Writes the buffered bytes: 0 or err4write. */
Q5_EXPORT int16_t  file4seq_write_flush(FILE4SEQ_WRITE *seq);
/* Appends `num_repeat` copies of `ch` (nothing for 0 or less): 0 or a negative code. */
Q5_EXPORT int16_t  file4seq_write_repeat(FILE4SEQ_WRITE *seq, int32_t num_repeat, char ch);

/* ---------------------------------------------------------- block cache --
 * One cache per settings object holds blocks of the data, index and other
 * files that take part in it; it is off until d4opt_start. */

/* Starts the cache with the settings' block, buffer and memory sizes:
 * 0, or -1 when it cannot start (the engine then works without it). */
Q5_EXPORT int16_t  d4opt_start(VESK4 *vesk);
/* Writes back every dirty block and releases the cache's memory; the files
 * stay listed and use the cache again at the next start. 0 or
 * err4opt_remove (reported) when any write-back failed. */
Q5_EXPORT int16_t  d4opt_suspend(VESK4 *vesk);
/* Recomputes the robbing order of the class lists from the access-pattern
 * bits collected in vesk->mode. */
Q5_EXPORT int16_t  d4update_prio(VESK4 *vesk);
/* Sets the robbing order: modes[i] ('1' data, '2' index, '3' other) names
 * prio[i], prio[0] being robbed last; other characters leave prio[i]. */
Q5_EXPORT int16_t  opt4set_priority(OPT4 *opt, const char *modes);
/* A file joins (1 or -1) the cache as class `file_type` (1 data, 2 index,
 * 3 other) or leaves it (0), its blocks written back first. */
Q5_EXPORT int16_t  file4optimize(FILE4 *file, int16_t opt_flag, int16_t file_type);
/* A file's write buffering: 1 or -1 keep writes in the cache, 0 write
 * through (what is buffered is flushed first; its result is returned). */
Q5_EXPORT int16_t  file4optimize_write(FILE4 *file, int16_t opt_flag);
/* Switches buffering of a file that asked for it on (1) or off (0, flushing
 * first) for a while; no effect on other files. */
Q5_EXPORT int16_t  file4set_write_opt(FILE4 *file, int16_t opt_flag);

#ifdef __cplusplus
}
#endif

#endif
