/* Numeric index keys: 12-byte binary-coded decimals (internal).
 *
 * Byte 0 is the decimal exponent plus 52 (the value is 0.d1d2... times
 * 10^(byte 0 - 52)); byte 1 holds the sign in bit 7, the count of stored
 * digits without trailing zeros in bits 6 to 2, and 1 in bit 0; bytes 2 to 11
 * hold up to 20 digits, two per byte, most significant first. Zero has no
 * digits and no sign; the engine writes every zero as 34 01 00 ..., and the
 * comparison ignores the exponent byte of a zero another writer made. */
#ifndef C4BCD_H
#define C4BCD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define C4BCD_LEN 12

/* The key of the number written in the first `len` characters of `text`. */
void c4bcd_from_a(void *result, const char *text, int16_t len);
/* The key of a double, from its 15 significant digits (halves rounded away
 * from zero). +infinity gives a key above every number, -infinity one below
 * every number, NaN the key of zero. */
void c4bcd_from_d(void *result, double value);
/* Orders two keys: negative, 0 or positive (the length is not used). */
int16_t c4bcd_cmp(const void *a, const void *b, uint16_t len);

#ifdef __cplusplus
}
#endif

#endif
