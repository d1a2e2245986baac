/* Memo files (DBT) behind the M and G fields of an open table. Internal: not
 * installed.
 *
 * A memo field's bytes in the record hold the number of the memo's first
 * block as right-justified digits; blanks (or zeros) mean "no memo". The memo
 * file has a header in block 0 and the memo texts in the blocks after it,
 * in one of two layouts, chosen by the table's version byte:
 *
 *   dBASE III (version 0x03, 0x83): 512-byte blocks; a text runs from the
 *     start of its block to the first 0x1A byte (written as 1A 1A) or the end
 *     of the file.
 *   dBASE IV (version 0x8B and other versions with bit 0x08, or not ending
 *     in 3): the block size is in header bytes 20-21 (0 means 512); a memo
 *     block begins FF FF 08 00 and a 32-bit length that counts those 8 bytes
 *     and the text after them. A block without that signature is read the
 *     dBASE III way.
 *
 * Header bytes 0-3 hold the next free block. Memos are written only into
 * newly appended blocks after the end of the file, never over existing ones:
 * a record change that is dropped before it is written still finds its old
 * memo intact. The header's next free block is brought up to date after
 * each memo written; the space of memos no record points to any more is
 * not reused.
 */
#ifndef M4MEMO_H
#define M4MEMO_H

#include "d4dataint.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MEMO4_FORMAT_III 3
#define MEMO4_FORMAT_IV  4

#define MEMO4_HEADER_LEN     24u    /* header bytes written at creation */
#define MEMO4_IV_BLOCK_HEAD  8u     /* FF FF 08 00 + 32-bit length */
#define MEMO4_BLOCK_MIN      32u
#define MEMO4_BLOCK_MAX      65536u
#define MEMO4_BLOCK_III      512u

/* The text of one memo field, as loaded for the current record. */
struct MEMO4_st {
    char     *buf;         /* u4alloc_large; holds `off` bytes, the text and its terminator */
    uint32_t  cap;         /* bytes in buf */
    uint32_t  off;         /* where the text starts in buf (a dBASE IV block header precedes it) */
    uint32_t  len;         /* text length */
    int16_t   loaded;      /* buf holds the memo of (rec_num, block) */
    int32_t   rec_num;     /* record the text was loaded for */
    uint32_t  block;       /* block the text was loaded from; 0 no memo */
    FIELD4   *field;
};
typedef struct MEMO4_st MEMO4;

/* Memo-file state of an open table; DATA4.fields_memo points here. */
typedef struct MEMO4STATE_st {
    uint32_t block_size;
    uint32_t next_block;   /* header bytes 0-3 as last read or written */
    int16_t  format;       /* MEMO4_FORMAT_III or MEMO4_FORMAT_IV */
    int16_t  n_memo;       /* entries in memos */
    MEMO4   *memos;
} MEMO4STATE;

/* The layout used for a table with this version byte. */
int16_t memo4format_of(uint8_t version);

/* Loads the current record's memo of `field` into its MEMO4 when the field's
 * block number or the record changed since it was loaded. 0, or a negative
 * code (already reported when it is a failure of this call). */
int16_t memo4load(FIELD4 *field);

/* Writes `src_len` bytes of `src`, followed by blanks up to `total_len`
 * bytes, as a new memo of `field` in newly appended blocks, and puts the
 * new block number into the field (blanks when `total_len` is 0). `src` may
 * point into the field's own memo text. 0 or a negative code. */
int16_t memo4write(FIELD4 *field, const char *src, uint32_t src_len, uint32_t total_len);

/* Releases the text buffer of one memo field. */
void memo4free_text(MEMO4 *memo);

#ifdef __cplusplus
}
#endif

#endif
