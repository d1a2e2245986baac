/* Quenta5 bit arrays (F4FLAG): one bit per record number or per block slot,
 * used by the query bitmaps and by the index check. A core utility, so that
 * the index module below the relations can use it. Included through d4all.h.
 *
 * Flag r is bit r % 8 (bit 0 the lowest) of byte r / 8. An array covers the
 * flags 0 to num_flags and has num_flags / 8 + 2 bytes, all zero at first.
 * For records, flag r stands for record r and flag 0 for no record. With
 * is_flip set every bit reads inverted through the *_flip functions and in
 * the combinations; f4flag_is_set reads the raw bit.
 *
 * The array is released with u4free(flag.flags). */
#ifndef F4FLAG_H
#define F4FLAG_H

#include "d4base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct F4FLAG_st {
    VESK4         *vesk;
    unsigned char *flags;     /* the bit array, or null */
    uint32_t       num_flags; /* highest flag number covered */
    int16_t        is_flip;   /* 1: every bit reads inverted */
} F4FLAG;

/* Zeroes the structure, sets vesk and num_flags = n and allocates the array
 * unless n is 0. 0, or -1 on a pending error or no memory (-920 reported). */
Q5_EXPORT int16_t  f4flag_init(F4FLAG *flag, VESK4 *vesk, uint32_t n);
/* Set / clear / read flag r (f4flag_set, f4flag_reset, f4flag_is_set). A
 * flag above num_flags, or no array, is -910 reported with the function's
 * name. While an error is pending the array is released and -1 returned.
 * f4flag_is_set: 1 when the raw bit is set, 0 when not. */
Q5_EXPORT int16_t  f4flag_set(F4FLAG *flag, uint32_t r);
Q5_EXPORT int16_t  f4flag_reset(F4FLAG *flag, uint32_t r);
Q5_EXPORT int16_t  f4flag_is_set(F4FLAG *flag, uint32_t r);
/* Sets `count` flags from r: 0, or -910 (reported) when they do not all fit. */
Q5_EXPORT int16_t  f4flag_set_range(F4FLAG *flag, uint32_t r, uint32_t count);
/* 1 when every flag from first through last is set (also for first > last),
 * 0 at the first that is not, -1 (or the reported code) on error. */
Q5_EXPORT int16_t  f4flag_is_all_set(F4FLAG *flag, uint32_t first, uint32_t last);
/* 1 when some flag from first through last is set, 0 when none is (also for
 * first > last), a negative code on error. */
Q5_EXPORT int16_t  f4flag_is_any_set(F4FLAG *flag, uint32_t first, uint32_t last);
/* f4flag_and, f4flag_or: combine the second array into the first, each read
 * through its is_flip; the result is stored plainly (is_flip of the first
 * cleared). Arrays of different sizes, or a missing array, change nothing
 * and are -910 reported. 0 on success. */
Q5_EXPORT int16_t  f4flag_and(F4FLAG *flag_ptr, F4FLAG *and_ptr);
Q5_EXPORT int16_t  f4flag_or(F4FLAG *flag_ptr, F4FLAG *or_ptr);
/* Toggles is_flip. */
Q5_EXPORT void     f4flag_flip_returns(F4FLAG *flag);
/* Sets the flags 0 to num_flags (the first (num_flags + 7) / 8 bytes become
 * 255, and the bits of flag num_flags's byte up to it). */
Q5_EXPORT void     f4flag_set_all(F4FLAG *flag);
/* 1 when there is no array (every record qualifies); else flag r as it reads
 * through is_flip (0 for a flag beyond num_flags). */
Q5_EXPORT int16_t  f4flag_is_set_flip(F4FLAG *flag, uint32_t r);
/* Distance from r to the nearest flag at or after r (direction 1) or at or
 * before r (direction -1) that reads set through is_flip. 0 when there is no
 * array or r > num_flags. Forwards, num_flags - r + 1 when none is set up to
 * num_flags; backwards, r when none is set down to flag 1 (flag 0 stands for
 * no record). */
Q5_EXPORT uint32_t f4flag_get_next_flip(F4FLAG *flag, uint32_t r, char direction);

#ifdef __cplusplus
}
#endif

#endif
