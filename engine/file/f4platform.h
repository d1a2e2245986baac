/* The Linux file layer under FILE4, and its test seam. Internal: not installed.
 *
 * Every platform file call of the engine goes through here. Names are given
 * in the engine's form ('\' or '/' separators, an optional leading drive
 * letter) and converted at this boundary; a name that does not fit the path
 * buffer fails with ENAMETOOLONG, it is never cut short.
 *
 * Results are 32-bit (64-bit for lengths) so that a failure, -1 with errno
 * set, is never mistaken for a full 65,535-byte transfer. */
#ifndef F4PLATFORM_H
#define F4PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include "u4path.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How a name is looked up. */
#define F4NAME_EXACT    0 /* the converted name as it is (creation) */
#define F4NAME_EXISTING 1 /* when no file has the exact name, a case-insensitive
                             match of the last component in its directory */

/* Converts `name` into `out` (capacity `out_len`). 0, or -1 with errno
 * (ENAMETOOLONG, ENOENT for an empty name). */
int32_t f4p_name(char *out, size_t out_len, const char *name, int how);

/* Opens an existing file (looked up F4NAME_EXISTING) for reading only or for
 * reading and writing, and takes a non-blocking flock: exclusive (LOCK_EX)
 * or shared (LOCK_SH). A shared handle that may write also takes the
 * writer's lock, which one handle holds at a time: readers share a file
 * with at most one writer. A lock held elsewhere fails the open
 * (EWOULDBLOCK). Returns the descriptor, or -1. */
int32_t f4p_open(const char *name, int read_only, int exclusive);

/* Creates a file under its exact name for reading and writing, with the lock
 * of f4p_open. `must_be_new`: O_CREAT|O_EXCL|O_NOFOLLOW, an existing name
 * (or a symlink planted under it) fails with EEXIST and is left alone.
 * Otherwise an existing file is opened without truncation, locked, and only
 * then truncated. Returns the descriptor, or -1. */
int32_t f4p_create(const char *name, int exclusive, int must_be_new);

int32_t f4p_close(int32_t hand);

/* Reads up to `len` bytes at `pos`: the count (short only at the end of the
 * file), or -1. */
int32_t f4p_read(int32_t hand, int64_t pos, void *ptr, uint32_t len);

/* Writes `len` bytes at `pos`: `len`, or -1 (a short write is retried until
 * the bytes are written or the system refuses). */
int32_t f4p_write(int32_t hand, int64_t pos, const void *ptr, uint32_t len);

/* The file's length, or -1. */
int64_t f4p_length(int32_t hand);

/* Sets the length: truncates, or grows with zero bytes. 0 or -1. */
int32_t f4p_set_size(int32_t hand, int64_t len);

/* Commits the file's data and length to the disk (fdatasync). 0 or -1. */
int32_t f4p_commit(int32_t hand);

/* Zeroed memory of `size` bytes in pages of their own, which take no memory
 * until they are first written (the block cache's buffers: a large budget
 * costs only what the cache fills); null when it cannot be had. Freed by
 * f4p_free_pages with the same size. */
void   *f4p_alloc_pages(size_t size);
/* 1 where memory of several pages is best taken as a mapping of its own
 * (f4p_alloc_pages); 0 in a build with AddressSanitizer, which guards the
 * edges of each allocation but not of a mapping. */
#if defined(__SANITIZE_ADDRESS__)
#define F4P_PAGES_MAPPED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define F4P_PAGES_MAPPED 0
#else
#define F4P_PAGES_MAPPED 1
#endif
#else
#define F4P_PAGES_MAPPED 1
#endif
void    f4p_free_pages(void *p, size_t size);
/* Asks for large pages over the whole pages of [p, p + size) when it is
 * memory of several megabytes read at random; a hint the system may ignore. */
void    f4p_advise_random(void *p, size_t size);

/* 1 when the name (looked up F4NAME_EXISTING) exists, else 0. */
int32_t f4p_exists(const char *name);

/* Removes the file the name finds (F4NAME_EXISTING). 0 or -1. */
int32_t f4p_remove(const char *name);

/* Renames `from` (F4NAME_EXISTING) to `to`. When `to` has no exact match but
 * a case-insensitive one, that file is the one replaced. An existing target
 * is replaced atomically. 0 or -1. */
int32_t f4p_rename(const char *from, const char *to);

/* Moves `from` into the place of `to` like f4p_rename; when the two lie on
 * different file systems (EXDEV) the contents are copied into a new file
 * beside `to`, committed, renamed over `to`, and `from` is removed. The
 * target is replaced only once the complete new contents are in place.
 * 0 or -1. */
int32_t f4p_move(const char *from, const char *to);

/* ------------------------------------------------------------ test seam --
 *
 * Counts every platform call by kind, optionally logs them, and can make a
 * chosen call fail with a chosen errno. Always compiled in; costs a counter
 * increment per call when unused. Typical use in a test:
 *
 *     f4seam_reset();                       // counts 0, log on, no failures
 *     f4seam_fail(F4OP_WRITE, 2, ENOSPC);   // the 2nd write from now fails
 *     ... run the code ...
 *     f4seam_count(F4OP_WRITE);             // writes attempted since reset
 *     F4SEAM_CALL c; f4seam_log_at(0, &c);  // c.op, c.hand, c.pos, c.len, c.result
 */

typedef enum F4OP_e {
    F4OP_OPEN = 0,
    F4OP_CREATE,
    F4OP_CLOSE,
    F4OP_READ,
    F4OP_WRITE,
    F4OP_LENGTH,
    F4OP_SIZE,   /* size change */
    F4OP_COMMIT,
    F4OP_REMOVE,
    F4OP_RENAME, /* f4p_rename, and each rename f4p_move makes */
    F4OP_COUNT
} F4OP;

typedef struct F4SEAM_CALL_st {
    int16_t op;     /* F4OP */
    int32_t hand;   /* descriptor, -1 for calls by name */
    int64_t pos;    /* read/write position, new size for F4OP_SIZE, else 0 */
    int64_t len;    /* bytes asked for a read or write, else 0 */
    int64_t result; /* what the call returned */
    int32_t err;    /* errno when the call failed, else 0 */
} F4SEAM_CALL;

/* Clears the counts, the log and every planned failure; logging is switched
 * on (`f4seam_log_enable(0)` switches it off). */
void f4seam_reset(void);

/* The `nth` call of kind `op` from now (1 = the next one) fails with `err`.
 * With `f4seam_fail_from`, that call and every later one of the kind fail.
 * `nth` 0 cancels the plan for the kind. */
void f4seam_fail(F4OP op, int32_t nth, int err);
void f4seam_fail_from(F4OP op, int32_t nth, int err);

/* Calls of the kind made since the last reset. */
int32_t f4seam_count(F4OP op);

/* The log keeps the first F4SEAM_LOG_MAX calls after a reset. */
#define F4SEAM_LOG_MAX 4096
void    f4seam_log_enable(int on);
int32_t f4seam_log_size(void);
/* Copies entry `i` (0 = oldest) into `out`: 0, or -1 when there is none. */
int32_t f4seam_log_at(int32_t i, F4SEAM_CALL *out);

#ifdef __cplusplus
}
#endif

#endif
