/* Internal seams between the table, field, memo and index code (not installed). */
#ifndef D4DATAINT_H
#define D4DATAINT_H

#include "d4int.h"
#include "d4data.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the data file's bytes ------------------------------------------------
 * A 32-byte header, one 32-byte descriptor per field, the header terminator
 * (header_len bytes in all), then the records, each record_width bytes with
 * the deletion mark first, then the end-of-file byte. Numbers are
 * little-endian (u4le.h). */
enum {
    /* header */
    D4HEADER_VERSION = 0,      /* 0x03; 0x83 or 0x8B with a memo file */
    D4HEADER_DATE = 1,         /* 3 bytes: year - 1900, month, day of the last update */
    D4HEADER_NUM_RECS = 4,     /* 32 bits: record count */
    D4HEADER_LEN = 8,          /* 16 bits: bytes before the first record */
    D4HEADER_RECORD_LEN = 10,  /* 16 bits: record width, deletion mark included */
    D4HEADER_HAS_MDX = 28,     /* 1 when a production index belongs to the table */
    D4HEADER_LANGUAGE = 29,    /* another writer's language byte (kept as it is) */
    D4HEADER_SIZE = 32,
    /* field descriptor */
    D4DESC_NAME = 0,           /* up to 10 characters, zero-filled to 11 bytes */
    D4DESC_NAME_MAX = 10,
    D4DESC_TYPE = 11,
    D4DESC_LEN = 16,           /* field length (its low byte for C fields) */
    D4DESC_DEC = 17,           /* decimals (the length's high byte for C fields) */
    D4DESC_SIZE = 32
};
#define D4HEADER_END    0x0D  /* after the last descriptor */
#define D4FILE_END      0x1A  /* after the last record */
#define D4RECORD_DELETED '*'  /* deletion mark of a deleted record */
#define D4RECORD_KEPT    ' '  /* deletion mark of a record in use */

/* The record count, read again from the header first when `rec` lies past
 * the count known so far and another process may have appended (the table
 * is shared): a record number from an index or a move past the end is
 * checked against the count the file has now. */
int32_t d4reccount_covering(DATA4 *d4, int32_t rec);

/* 1 for the field types whose text lives in the memo file (M and G). */
static inline int f4is_memo(const FIELD4 *f) { return f->type == 'M' || f->type == 'G'; }

/* ---- memo files (engine/data/m4memo.cpp) ---------------------------------
 * A table with M or G fields keeps its memo file open in memo_file while the
 * table is open; the field's ten characters hold the memo's block number. */

/* Creates the memo file `name` with its header; the caller closes it. */
int16_t memo4file_create(MEMO4FILE *m4file, VESK4 *vesk, DATA4 *d4, const char *name);
/* Opens the memo file beside an open table (called by d4open when the table
 * has memo fields); 0, or a failure already reported. */
int16_t memo4file_open(DATA4 *d4, const char *dbf_name);
/* Closes the memo file and releases the fields' memo buffers. */
int16_t memo4file_close(DATA4 *d4);
/* Flushes the memo file (d4flush). */
int16_t memo4file_flush(DATA4 *d4);

/* ---- index maintenance (filled in by the index code) ---------------------
 * Brings every tag of every open index of the table up to date for record
 * `rec`, whose stored image is in record_old and new image in record: old
 * keys out, new keys in, and on a unique refusal every tag restored.
 * Returns 0, ret4unique, err4unique or another negative code. */
int16_t d4index_write_keys(DATA4 *d4, int32_t rec);
/* Adds the keys of the new record `rec` (the record buffer) to every tag;
 * on a refusal removes what it added. 0, ret4unique or a negative code. */
int16_t d4index_append_keys(DATA4 *d4, int32_t rec);
/* Takes out again the keys d4index_append_keys added for record `rec` when
 * the record itself could not be written. The error in force stays; 0, or -1
 * when some key could not be removed. */
int16_t d4index_append_undo(DATA4 *d4, int32_t rec);
/* Ends a table write or append: every index whose writes are not buffered
 * is made whole on disk and its change mark ended (i4commit). Runs whatever
 * error is in force, which it keeps; 0, or -1 when an index could not be
 * committed (it stays marked, and is rebuilt when next opened). */
int16_t d4index_commit(DATA4 *d4);
/* Marks every index of the table as changing on disk (i4mark), before the
 * table's records are replaced under it (pack, zap). 0, or -1. */
int16_t d4index_mark(DATA4 *d4);
/* Reads every index of the table again as the file holds it (i4refresh);
 * 0, or the first failure. */
int16_t d4index_refresh(DATA4 *d4);
/* Closes every index of the table; 0 or the last failure. */
int16_t d4index_close_all(DATA4 *d4);
/* Flushes every index of the table; -1 when any flush failed. */
int16_t d4index_flush_all(DATA4 *d4);
/* Writes every tag's changed blocks (d4update). */
int16_t d4index_update_all(DATA4 *d4);
/* Opens the production index when the header flags one (d4open); 0, or a
 * failure already reported. */
int16_t d4index_open_production(DATA4 *d4);
/* Creates the production index of a new table from its tag list (d4create);
 * 0, or a failure already reported. */
int16_t d4index_create_production(DATA4 *d4, const TAG4INFO *tag_info);
/* Releases the cached B-tree blocks of every tag. */
int16_t d4index_free_blocks(DATA4 *d4);

/* ---- explicit forms of public operations --------------------------------
 * What the public function takes from the settings is a parameter here. */

/* d4read; `current`: the bytes as the file holds them now, not a cached
 * block another process may have changed since (file4read_with). */
int16_t d4read_with(DATA4 *d4, int32_t rec, char *ptr, int16_t current);
/* d4go and d4go_data; a record that cannot be read is reported (err4read)
 * when `report`, else ret4entry (d4go and d4go_data pass go_error). */
int16_t d4go_with(DATA4 *d4, int32_t rec, int16_t report);
/* The three steps of asking the cache for records ahead of a walk: recs[0]
 * (farthest) gets its hash chain's head asked for, recs[1] its entry, recs[2]
 * its bytes (d4prefetch). A record number below 1 is passed over. */
void    d4prefetch_ahead(DATA4 *d4, const int32_t recs[3]);
int16_t d4go_data_with(DATA4 *d4, int32_t rec, int16_t report);
/* d4field_number; an unknown name is reported (err4field_name) when
 * `report` (d4field_number passes field_name_error). */
int16_t d4field_number_with(DATA4 *d4, const char *field_name, int16_t report);

#ifdef __cplusplus
}

/* For as long as this lives the table's record buffer is `record` and its
 * stored image `record_old` (expressions and key maintenance read them
 * there); both come back at the end of the scope. */
class d4images_scope {
public:
    d4images_scope(DATA4 *d4, char *record, char *record_old)
        : d4_(d4), record_(d4->record), record_old_(d4->record_old)
    {
        d4->record = record;
        d4->record_old = record_old;
    }
    ~d4images_scope()
    {
        d4_->record = record_;
        d4_->record_old = record_old_;
    }
    d4images_scope(const d4images_scope &) = delete;
    d4images_scope &operator=(const d4images_scope &) = delete;

private:
    DATA4 *d4_;
    char  *record_;
    char  *record_old_;
};
#endif

#endif
