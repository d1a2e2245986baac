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

Q5_EXPORT DATA4      *d4open(VESK4 *vesk, const char *name);
Q5_EXPORT DATA4      *d4create(VESK4 *vesk, const char *name, const FIELD4INFO *field_data,
                               const TAG4INFO *tag_info);
Q5_EXPORT int16_t     d4close(DATA4 *data);
/* Closes every open table of the settings object: 0, or -1 when any close
 * failed or an error is in force. */
Q5_EXPORT int16_t     d4close_all(VESK4 *vesk);
Q5_EXPORT const char *d4alias(DATA4 *data);
Q5_EXPORT void        d4alias_set(DATA4 *data, const char *alias);
Q5_EXPORT FIELD4     *d4field(DATA4 *data, const char *field_name);
Q5_EXPORT FIELD4     *d4field_j(DATA4 *data, int16_t j_field);
Q5_EXPORT int16_t     d4field_number(DATA4 *data, const char *field_name);
Q5_EXPORT FIELD4INFO *d4field_info(DATA4 *data);
Q5_EXPORT int16_t     d4num_fields(DATA4 *data);
Q5_EXPORT int32_t     d4record_width(DATA4 *data);

/* ------------------------------------------------ records by number -- */

Q5_EXPORT int16_t  d4go(DATA4 *data, int32_t rec);
Q5_EXPORT int16_t  d4go_data(DATA4 *data, int32_t rec);
Q5_EXPORT int16_t  d4go_eof(DATA4 *data);
Q5_EXPORT int16_t  d4read(DATA4 *data, int32_t rec, char *ptr);
Q5_EXPORT int16_t  d4read_old(DATA4 *data, int32_t rec);
Q5_EXPORT uint32_t d4record_position(DATA4 *data, int32_t rec);
Q5_EXPORT int32_t  d4reccount(DATA4 *data);
Q5_EXPORT int32_t  d4recno(DATA4 *data);
Q5_EXPORT char    *d4record(DATA4 *data);
Q5_EXPORT int16_t  d4bof(DATA4 *data);
Q5_EXPORT int16_t  d4eof(DATA4 *data);
Q5_EXPORT int16_t  d4deleted(DATA4 *data);
Q5_EXPORT void     d4delete(DATA4 *data);
Q5_EXPORT void     d4recall(DATA4 *data);
Q5_EXPORT void     d4blank(DATA4 *data);
Q5_EXPORT int16_t  d4free_blocks(DATA4 *data);
Q5_EXPORT int16_t  d4refresh(DATA4 *data);
Q5_EXPORT int16_t  d4refresh_record(DATA4 *data);

/* ------------------------------------------------------------ fields -- */

Q5_EXPORT char       *f4ptr(FIELD4 *field);
Q5_EXPORT char       *f4str(FIELD4 *field);
Q5_EXPORT uint16_t    f4ncpy(FIELD4 *field, char *mem_ptr, uint16_t mem_len);
Q5_EXPORT int16_t     f4char(FIELD4 *field);
Q5_EXPORT int16_t     f4true(FIELD4 *field);
Q5_EXPORT int16_t     f4int(FIELD4 *field);
Q5_EXPORT int32_t     f4long(FIELD4 *field);
Q5_EXPORT double      f4double(FIELD4 *field);
Q5_EXPORT int16_t     f4double2(FIELD4 *field, double *result);
Q5_EXPORT char       *f4assign_ptr(FIELD4 *field);
Q5_EXPORT void        f4blank(FIELD4 *field);
Q5_EXPORT void        f4assign(FIELD4 *field, const char *str);
Q5_EXPORT void        f4assign_n(FIELD4 *field, const char *ptr, uint16_t ptr_len);
Q5_EXPORT void        f4assign_char(FIELD4 *field, int16_t chr);
Q5_EXPORT void        f4assign_int(FIELD4 *field, int16_t i_value);
Q5_EXPORT void        f4assign_long(FIELD4 *field, int32_t l_value);
Q5_EXPORT void        f4assign_double(FIELD4 *field, double d_value);
Q5_EXPORT void        f4assign_field(FIELD4 *field_to, FIELD4 *field_from);
Q5_EXPORT DATA4      *f4data(FIELD4 *field);
Q5_EXPORT int16_t     f4decimals(FIELD4 *field);
Q5_EXPORT uint16_t    f4len(FIELD4 *field);
Q5_EXPORT const char *f4name(FIELD4 *field);
Q5_EXPORT int16_t     f4type(FIELD4 *field);

/* ------------------------------------------- writing and appending -- */

Q5_EXPORT int16_t d4write(DATA4 *data, int32_t rec);
Q5_EXPORT int16_t d4write_data(DATA4 *data, int32_t rec);
Q5_EXPORT int16_t d4write_keys(DATA4 *data, int32_t rec);
Q5_EXPORT int16_t d4update_record(DATA4 *data, int16_t do_unlock);
Q5_EXPORT int16_t d4update(DATA4 *data);
Q5_EXPORT int16_t d4flush_data(DATA4 *data);
Q5_EXPORT int16_t d4flush(DATA4 *data);
Q5_EXPORT int16_t d4flush_files(VESK4 *vesk);
Q5_EXPORT int16_t d4changed(DATA4 *data, int16_t flag);
Q5_EXPORT int16_t d4append_start(DATA4 *data, int16_t use_memo_entries);
Q5_EXPORT int16_t d4append(DATA4 *data);
Q5_EXPORT int16_t d4append_blank(DATA4 *data);
Q5_EXPORT int16_t d4append_data(DATA4 *data);
Q5_EXPORT int16_t d4update_header(DATA4 *data, int16_t do_time_stamp, int16_t do_count);

/* ------------------------------------------------------ pack and zap -- */
/* Both rewrite the file in place, cut it after the last record, rebuild every
 * tag of the table's open indexes and write the header's count and date. */

Q5_EXPORT int16_t d4pack(DATA4 *data);
Q5_EXPORT int16_t d4pack_data(DATA4 *data);
Q5_EXPORT int16_t d4zap(DATA4 *data, int32_t r1, int32_t r2);
Q5_EXPORT int16_t d4zap_data(DATA4 *data, int32_t start_rec, int32_t end_rec);

/* ----------------------------------------------------------- locking -- */
/* Single-user: every lock succeeds at once, every test answers "held". */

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

Q5_EXPORT int16_t     f4memo_assign(FIELD4 *field, const char *ptr);
Q5_EXPORT int16_t     f4memo_assign_n(FIELD4 *field, const char *ptr, uint32_t ptr_len);
Q5_EXPORT const char *f4memo_str(FIELD4 *field);
Q5_EXPORT char       *f4memo_ptr(FIELD4 *field);
Q5_EXPORT uint32_t    f4memo_ncpy(FIELD4 *field, char *mem_ptr, uint32_t len);
Q5_EXPORT uint32_t    f4memo_len(FIELD4 *field);
Q5_EXPORT int16_t     f4memo_set_len(FIELD4 *field, uint32_t len);
Q5_EXPORT int16_t     f4memo_flush(FIELD4 *field);
Q5_EXPORT void        f4memo_free(FIELD4 *field);

#ifdef __cplusplus
}
#endif

#endif
