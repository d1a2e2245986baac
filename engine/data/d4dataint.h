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

#ifdef __cplusplus
}
#endif

#endif
