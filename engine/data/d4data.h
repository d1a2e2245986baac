/* Quenta5 tables: data files (DBF), their records and fields, and memo files
 * (DBT). Included through d4all.h. */
#ifndef D4DATA_H
#define D4DATA_H

#include "d4base.h"
#include "file4.h"

#ifdef __cplusplus
extern "C" {
#endif

struct INDEX4_st;
typedef struct TAG4INFO_st TAG4INFO;

/* Describes one field to d4create, and is returned by d4field_info. An array
 * ends with a row whose name is null. */
typedef struct FIELD4INFO_st {
    const char *name;
    char        type;
    uint16_t    len;
    uint16_t    dec;
} FIELD4INFO;

/* One field of an open table: a slice of the record buffer. */
typedef struct FIELD4_st {
    char          name[11];  /* as stored in the file, terminated */
    uint16_t      len;
    int16_t       dec;
    int16_t       type;      /* upper-case type letter */
    uint16_t      offset;    /* position in the record (the deletion flag is 0) */
    DATA4        *data;
    struct MEMO4_st *memo;   /* memo text of the current record (M and G fields) */
} FIELD4;

/* The memo file beside a table. */
typedef struct MEMO4FILE_st {
    FILE4    file;
    int16_t  block_size;
    DATA4   *data;
    int16_t  file_lock;
} MEMO4FILE;

/* One open table. */
struct DATA4_st {
    LINK4     link;            /* membership in vesk->data_list */
    uint8_t   version, yy, mm, dd;
    int32_t   num_recs;        /* -1: read from the file when needed */
    uint16_t  header_len;
    char     *record;          /* record_width + 1 bytes, the last always 0 */
    char     *record_old;      /* the current record as stored */
    uint16_t  record_width;
    int16_t   record_changed;
    int32_t   rec_num;         /* -1 none, 0 building a new record */
    int32_t   rec_num_old;
    FILE4     file;
    char      alias[11];
    char      memo_validated;
    VESK4    *vesk;
    int16_t   has_mdx;         /* header byte 28 */
    FIELD4   *fields;
    int16_t   n_fields;
    void     *fields_memo;
    int16_t   n_fields_memo;
    int32_t   locked_record;   /* lock bookkeeping: never consulted */
    int32_t  *locks;
    int16_t   n_locks;
    int16_t   num_locked;
    int16_t   file_lock;
    int16_t   append_lock;
    int16_t   file_changed;    /* data written since the header was last written */
    LIST4     indexes;         /* open index files of this table */
    int16_t   bof_flag, eof_flag;
    int16_t   block_size;
    MEMO4FILE memo_file;
    int32_t   count;           /* record count cached by relation scanning */
    /* Engine bookkeeping beyond the classic layout. */
    int16_t   count_dirty;     /* num_recs changed without the header count written */
    int16_t   unique_refused;  /* the pending record was refused by a unique tag */
    uint32_t  records_read;    /* records d4go has read (a count for the application
                                  to watch; it wraps and is never consulted) */
};

/* ------------------------------------------------- open, create, close -- */

/* Opens the table `name` (the extension DBF is added when it has none) and, when its header says
 * so and auto_open is set, its production index. The table, or null after a failure (reported as
 * open_error says; err4not_data for a file that is not a table). */
Q5_EXPORT DATA4      *d4open(VESK4 *vesk, const char *name);
/* Creates the table `name` with the fields `field_data` (ended by a row whose name is null), its
 * memo file when a field is M or G, and, unless `tag_info` is null, its production index with
 * those tags; then opens it. Under safety an existing file is never replaced. The open table, or
 * null after a failure (every file it made is removed). */
Q5_EXPORT DATA4      *d4create(VESK4 *vesk, const char *name, const FIELD4INFO *field_data,
                               const TAG4INFO *tag_info);
/* Writes a pending record change and the header, closes the table's indexes and memo file and
 * frees the table: 0, or the error code in force at the end. */
Q5_EXPORT int16_t     d4close(DATA4 *data);
/* Closes every open table of the settings object: 0, or -1 when any close
 * failed or an error is in force. */
Q5_EXPORT int16_t     d4close_all(VESK4 *vesk);
/* The table's alias (its file name without directory and extension, upper case, at most 10
 * characters). */
Q5_EXPORT const char *d4alias(DATA4 *data);
/* Sets the table's alias to `alias` (upper case, at most 10 characters). */
Q5_EXPORT void        d4alias_set(DATA4 *data, const char *alias);
/* The field named `field_name` (any case, trailing blanks ignored), or null (err4field_name
 * reported, naming the field and the table, when field_name_error is set). */
Q5_EXPORT FIELD4     *d4field(DATA4 *data, const char *field_name);
/* Field number `j_field`, counting from 1, or null outside 1 to d4num_fields. */
Q5_EXPORT FIELD4     *d4field_j(DATA4 *data, int16_t j_field);
/* The number of the field named `field_name` counting from 1, or -1 (reported as d4field says). */
Q5_EXPORT int16_t     d4field_number(DATA4 *data, const char *field_name);
/* The fields as FIELD4INFO rows ended by a row whose name is null (names point into the open
 * table); free the array with u4free. Null when memory is short or an error is in force. */
Q5_EXPORT FIELD4INFO *d4field_info(DATA4 *data);
/* The number of fields. */
Q5_EXPORT int16_t     d4num_fields(DATA4 *data);
/* The record width in bytes, the deletion mark included. */
Q5_EXPORT int32_t     d4record_width(DATA4 *data);

/* ------------------------------------------------ records by number -- */

/* Writes the current record when it changed, then loads record `rec`: 0, ret4entry when there is
 * no such record (with go_error off), or a negative code (err4read reported). */
Q5_EXPORT int16_t  d4go(DATA4 *data, int32_t rec);
/* Reads record `rec` into the record buffer without writing the current one: 0, ret4entry or a
 * negative code. */
Q5_EXPORT int16_t  d4go_data(DATA4 *data, int32_t rec);
/* A hint that record `rec` will be read soon: with the block cache, its
 * bytes are fetched into the processor's caches when the cache holds them. */
Q5_EXPORT void     d4prefetch(DATA4 *data, int32_t rec);
/* Writes a pending change and positions after the last record with a blank buffer: ret4eof, or a
 * negative code. */
Q5_EXPORT int16_t  d4go_eof(DATA4 *data);
/* Reads record `rec` into the caller's buffer of record_width bytes: 0, ret4entry when it is not
 * in the file in full, or -1. */
Q5_EXPORT int16_t  d4read(DATA4 *data, int32_t rec, char *ptr);
/* Makes record_old hold record `rec` as stored (the image key maintenance compares with): 0 or -1. */
Q5_EXPORT int16_t  d4read_old(DATA4 *data, int32_t rec);
/* The byte offset of record `rec` in the file. */
Q5_EXPORT uint32_t d4record_position(DATA4 *data, int32_t rec);
/* The number of records, or -1 on failure. */
Q5_EXPORT int32_t  d4reccount(DATA4 *data);
/* The current record number: -1 for none, 0 while a new record is being built. */
Q5_EXPORT int32_t  d4recno(DATA4 *data);
/* The record buffer (record_width bytes, the deletion mark first). */
Q5_EXPORT char    *d4record(DATA4 *data);
/* 1 after a move before the first record, else 0. */
Q5_EXPORT int16_t  d4bof(DATA4 *data);
/* 1 after a move past the last record, else 0. */
Q5_EXPORT int16_t  d4eof(DATA4 *data);
/* 1 when the current record is marked deleted, else 0. */
Q5_EXPORT int16_t  d4deleted(DATA4 *data);
/* Marks the current record deleted (written with the next move or flush). */
Q5_EXPORT void     d4delete(DATA4 *data);
/* Takes the deletion mark off the current record. */
Q5_EXPORT void     d4recall(DATA4 *data);
/* Fills the record buffer with blanks (the deletion mark included) and marks it changed. */
Q5_EXPORT void     d4blank(DATA4 *data);
/* Releases the cached B-tree blocks of every tag of the table: 0, or -1 when one could not be
 * written. */
Q5_EXPORT int16_t  d4free_blocks(DATA4 *data);
/* Follows another process's writes: reads the count again and drops what is cached of the table,
 * its memo file and its indexes: 0 or -1. */
Q5_EXPORT int16_t  d4refresh(DATA4 *data);
/* Reads the current record again as the file holds it now (a pending change is kept): 0 or a
 * negative code. */
Q5_EXPORT int16_t  d4refresh_record(DATA4 *data);

/* ------------------------------------------------------------ fields -- */

/* The field's bytes in the record buffer (not terminated; the record is not marked changed). */
Q5_EXPORT char       *f4ptr(FIELD4 *field);
/* A terminated copy of the field's bytes, in a buffer of the settings object that the next f4str
 * overwrites. */
Q5_EXPORT char       *f4str(FIELD4 *field);
/* Copies at most mem_len - 1 bytes of the field into `mem_ptr` and terminates it; returns the
 * number copied. */
Q5_EXPORT uint16_t    f4ncpy(FIELD4 *field, char *mem_ptr, uint16_t mem_len);
/* The field's first byte. */
Q5_EXPORT int16_t     f4char(FIELD4 *field);
/* 1 when the field's first byte is T, t, Y or y, else 0. */
Q5_EXPORT int16_t     f4true(FIELD4 *field);
/* The field's text as a 16-bit integer (-1 while an error is in force). */
Q5_EXPORT int16_t     f4int(FIELD4 *field);
/* The field's text as a 32-bit integer; for a date field its day number. */
Q5_EXPORT int32_t     f4long(FIELD4 *field);
/* The field's text as a double; for a date field its day number. */
Q5_EXPORT double      f4double(FIELD4 *field);
/* f4double into *result; returns 0. */
Q5_EXPORT int16_t     f4double2(FIELD4 *field, double *result);
/* The field's bytes in the record buffer, with the record marked changed: for writing the field
 * directly. */
Q5_EXPORT char       *f4assign_ptr(FIELD4 *field);
/* Fills the field with blanks. */
Q5_EXPORT void        f4blank(FIELD4 *field);
/* Assigns terminated text: f4assign_n with its length. For a memo field the text becomes the memo. */
Q5_EXPORT void        f4assign(FIELD4 *field, const char *str);
/* Copies `ptr_len` bytes to the start of the field, cut at its width and padded with blanks. For a
 * memo field the bytes become the memo. */
Q5_EXPORT void        f4assign_n(FIELD4 *field, const char *ptr, uint16_t ptr_len);
/* Blanks the field and puts `chr` in its first byte. */
Q5_EXPORT void        f4assign_char(FIELD4 *field, int16_t chr);
/* Writes a number right-justified in the field's width (with its decimals); '*'s when it does not
 * fit. */
Q5_EXPORT void        f4assign_int(FIELD4 *field, int16_t i_value);
/* As f4assign_int with a 32-bit value; for a date field the date of that day number. */
Q5_EXPORT void        f4assign_long(FIELD4 *field, int32_t l_value);
/* Writes a number with the field's decimals, halves rounded away from zero, '*'s when it does not
 * fit; for a date field the date of that day number. */
Q5_EXPORT void        f4assign_double(FIELD4 *field, double d_value);
/* Copies the value of `field_from` into `field_to`, converted to the target's type (text, number
 * or date). */
Q5_EXPORT void        f4assign_field(FIELD4 *field_to, FIELD4 *field_from);
/* The table the field belongs to. */
Q5_EXPORT DATA4      *f4data(FIELD4 *field);
/* The field's decimals (0 for types other than N and F). */
Q5_EXPORT int16_t     f4decimals(FIELD4 *field);
/* The field's width in bytes. */
Q5_EXPORT uint16_t    f4len(FIELD4 *field);
/* The field's name (upper case, terminated). */
Q5_EXPORT const char *f4name(FIELD4 *field);
/* The field's type letter (C, N, D, L, M, G; F is reported as N). */
Q5_EXPORT int16_t     f4type(FIELD4 *field);

/* ------------------------------------------- writing and appending -- */

/* Writes the record buffer as record `rec`: every tag first (a unique tag may refuse it: nothing
 * is changed then), then the data. 0, ret4unique, err4unique or another negative code. */
Q5_EXPORT int16_t d4write(DATA4 *data, int32_t rec);
/* Writes the record buffer as record `rec` without touching the indexes: 0 or a negative code. */
Q5_EXPORT int16_t d4write_data(DATA4 *data, int32_t rec);
/* Brings every tag up to date for record `rec` (record_old against the buffer) without writing the
 * data: 0, ret4unique, err4unique or another negative code. */
Q5_EXPORT int16_t d4write_keys(DATA4 *data, int32_t rec);
/* Writes the current record when it has changes (d4write, or d4append for a new one): 0 or the
 * write's result. */
Q5_EXPORT int16_t d4update_record(DATA4 *data, int16_t do_unlock);
/* d4update_record, then writes every tag's changed blocks: 0 or a negative code. */
Q5_EXPORT int16_t d4update(DATA4 *data);
/* d4update_record, then commits the data file: 0 or the first failure. */
Q5_EXPORT int16_t d4flush_data(DATA4 *data);
/* d4flush_data, then flushes every open index of the table: 0, or -1 when an index flush failed. */
Q5_EXPORT int16_t d4flush(DATA4 *data);
/* d4flush of every open table: 0, or the last nonzero result. */
Q5_EXPORT int16_t d4flush_files(VESK4 *vesk);
/* The record buffer's changed flag as it was; `flag` > 0 sets it, 0 clears it, a negative flag
 * only asks. */
Q5_EXPORT int16_t d4changed(DATA4 *data, int16_t flag);
/* Begins a new record (after writing a pending change); the buffer keeps its contents to be
 * changed and then appended with d4append: 0 or the write's result. */
Q5_EXPORT int16_t d4append_start(DATA4 *data, int16_t use_memo_entries);
/* Appends the record buffer as a new record, with its keys in every tag (a unique tag may refuse
 * it: nothing is added then); writes the new count and date into the header. 0, ret4unique,
 * err4unique or another negative code. */
Q5_EXPORT int16_t d4append(DATA4 *data);
/* Appends a blank record: 0 or d4append's result. */
Q5_EXPORT int16_t d4append_blank(DATA4 *data);
/* Writes the record buffer as a new last record without touching the indexes: 0 or a negative
 * code. */
Q5_EXPORT int16_t d4append_data(DATA4 *data);
/* Writes today's date (do_time_stamp) and the record count (do_count) into the header: 0 or a
 * negative code. */
Q5_EXPORT int16_t d4update_header(DATA4 *data, int16_t do_time_stamp, int16_t do_count);

/* ------------------------------------------------------ pack and zap -- */
/* Both rewrite the file in place, cut it after the last record, rebuild every
 * tag of the table's open indexes and write the header's count and date. */

/* Removes the deleted records: the records kept are written to a new file beside the table that
 * replaces it, then every tag is rebuilt and the header's count and date written. 0 or a negative
 * code (the table is as it was when the new file could not be made). */
Q5_EXPORT int16_t d4pack(DATA4 *data);
/* The data part of d4pack, without rebuilding the tags or writing the header: 0 or a negative
 * code. */
Q5_EXPORT int16_t d4pack_data(DATA4 *data);
/* Removes the records r1 to r2 (clipped to the table; nothing for an empty range), as d4pack does:
 * 0 or a negative code. */
Q5_EXPORT int16_t d4zap(DATA4 *data, int32_t r1, int32_t r2);
/* The data part of d4zap, without rebuilding the tags or writing the header: 0 or a negative code. */
Q5_EXPORT int16_t d4zap_data(DATA4 *data, int32_t start_rec, int32_t end_rec);

/* ----------------------------------------------------------- locking -- */
/* Single-user: every lock succeeds at once, every test answers "held". */

/* The locking calls: the engine gives no locks (the sharing mode a file is opened in is its
 * protection), so every d4lock..., d4unlock... and i4lock/i4unlock call succeeds at once without
 * touching a file (0; -1 for a null argument) and every d4lock_test... answers 1, held. */
Q5_EXPORT int16_t d4lock(DATA4 *data, int32_t rec);
Q5_EXPORT int16_t d4lock_all(DATA4 *data);
Q5_EXPORT int16_t d4lock_append(DATA4 *data);
Q5_EXPORT int16_t d4lock_file(DATA4 *data);
Q5_EXPORT int16_t d4lock_group(DATA4 *data, const int32_t *recs, int16_t n_recs);
Q5_EXPORT int16_t d4lock_index(DATA4 *data);
Q5_EXPORT int16_t d4lock_test(DATA4 *data, int32_t rec);
Q5_EXPORT int16_t d4lock_test_append(DATA4 *data);
Q5_EXPORT int16_t d4lock_test_file(DATA4 *data);
Q5_EXPORT int16_t d4lock_test_index(DATA4 *data);
Q5_EXPORT int16_t d4unlock(DATA4 *data);
Q5_EXPORT int16_t d4unlock_append(DATA4 *data);
Q5_EXPORT int16_t d4unlock_data(DATA4 *data);
Q5_EXPORT int16_t d4unlock_file(DATA4 *data);
Q5_EXPORT int16_t d4unlock_index(DATA4 *data);
Q5_EXPORT int16_t d4unlock_records(DATA4 *data);
Q5_EXPORT int16_t d4unlock_files(VESK4 *vesk);
Q5_EXPORT int16_t i4lock(struct INDEX4_st *index);
Q5_EXPORT int16_t i4unlock(struct INDEX4_st *index);

/* -------------------------------------------------------------- memo -- */

/* Makes terminated text the memo of the current record: appended to the memo file at once, its
 * block number put into the record (marked changed). 0 or a negative code. On a field of another
 * type, as f4assign. */
Q5_EXPORT int16_t     f4memo_assign(FIELD4 *field, const char *ptr);
/* Makes `ptr_len` bytes the memo of the current record, as f4memo_assign: 0 or a negative code. */
Q5_EXPORT int16_t     f4memo_assign_n(FIELD4 *field, const char *ptr, uint32_t ptr_len);
/* The memo text of the current record, terminated and owned by the field until the next memo call
 * on it or f4memo_free; null on failure. On a field of another type, as f4str. */
Q5_EXPORT const char *f4memo_str(FIELD4 *field);
/* The memo text of the current record, as f4memo_str (writable; on a field of another type,
 * f4ptr). */
Q5_EXPORT char       *f4memo_ptr(FIELD4 *field);
/* Copies at most len - 1 bytes of the memo text into `mem_ptr` and terminates it; returns the
 * number copied (0 on failure). */
Q5_EXPORT uint32_t    f4memo_ncpy(FIELD4 *field, char *mem_ptr, uint32_t len);
/* The memo text's length in bytes (0 on failure; a field's width for another type). */
Q5_EXPORT uint32_t    f4memo_len(FIELD4 *field);
/* Cuts the memo to `len` bytes or extends it with blanks and writes that as a new memo (nothing
 * for an unchanged length): 0 or a negative code. */
Q5_EXPORT int16_t     f4memo_set_len(FIELD4 *field, uint32_t len);
/* 0: memo assignments are written at once, so nothing is left to write. */
Q5_EXPORT int16_t     f4memo_flush(FIELD4 *field);
/* Releases the memo text loaded for the field. */
Q5_EXPORT void        f4memo_free(FIELD4 *field);

#ifdef __cplusplus
}
#endif

#endif
