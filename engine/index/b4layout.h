/* The layout of a B-tree block image, in one place (internal).
 *
 * A block image is exactly the block on disk: the key count (16 bits,
 * little-endian), six unused bytes, then the entries, group_len bytes each:
 * a 32-bit number (a record number in a leaf, a child's chunk in a branch)
 * followed by the key bytes. The count and the numbers are read and written
 * through the little-endian helpers, never through a cast of the image. */
#ifndef B4LAYOUT_H
#define B4LAYOUT_H

#include "i4index.h"
#include "u4le.h"

#define B4ENTRY_OFFSET 8  /* the first entry's offset in a block */

#ifdef __cplusplus

/* The key count of a block image. */
inline int16_t b4n_keys(const unsigned char *image) { return static_cast<int16_t>(u4le16_get(image)); }
inline int16_t b4n_keys(const B4BLOCK *b) { return b4n_keys(b->image); }
inline void b4n_keys_set(unsigned char *image, int32_t n) { u4le16_put(image, static_cast<uint16_t>(n)); }
inline void b4n_keys_set(B4BLOCK *b, int32_t n) { b4n_keys_set(b->image, n); }

/* The offset of entry i in a block of entries of group_len bytes. */
inline int32_t b4entry_offset(int32_t group_len, int32_t i) { return B4ENTRY_OFFSET + i * group_len; }

/* The tag's current block: the last on its path (null when there is none). */
inline B4BLOCK *t4block_current(TAG4 *t4) { return static_cast<B4BLOCK *>(l4last(&t4->blocks)); }

#endif

#endif
