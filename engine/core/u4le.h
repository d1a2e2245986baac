/* Little-endian integers inside file bytes (data, memo and index headers,
 * record counts, key values). Internal: not installed.
 *
 * The on-disk formats are little-endian whatever the host is, and their
 * fields sit at byte offsets that need not be aligned, so they are read and
 * written byte by byte here rather than through a structure laid over the
 * bytes. Compiles as C and as C++. */
#ifndef U4LE_H
#define U4LE_H

#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

static inline uint16_t u4le16_get(const void *from)
{
    const unsigned char *b = (const unsigned char *)from;
    return (uint16_t)(b[0] | ((unsigned)b[1] << 8));
}

static inline uint32_t u4le32_get(const void *from)
{
    const unsigned char *b = (const unsigned char *)from;
    return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) |
           ((uint32_t)b[3] << 24);
}

static inline uint64_t u4le64_get(const void *from)
{
    const unsigned char *b = (const unsigned char *)from;
    return (uint64_t)u4le32_get(b) | ((uint64_t)u4le32_get(b + 4) << 32);
}

static inline void u4le16_put(void *to, uint16_t value)
{
    unsigned char *b = (unsigned char *)to;
    b[0] = (unsigned char)(value & 0xffu);
    b[1] = (unsigned char)(value >> 8);
}

static inline void u4le32_put(void *to, uint32_t value)
{
    unsigned char *b = (unsigned char *)to;
    b[0] = (unsigned char)(value & 0xffu);
    b[1] = (unsigned char)((value >> 8) & 0xffu);
    b[2] = (unsigned char)((value >> 16) & 0xffu);
    b[3] = (unsigned char)(value >> 24);
}

static inline void u4le64_put(void *to, uint64_t value)
{
    unsigned char *b = (unsigned char *)to;
    u4le32_put(b, (uint32_t)(value & 0xffffffffu));
    u4le32_put(b + 4, (uint32_t)(value >> 32));
}

/* An IEEE double stored in little-endian byte order (date keys). */
static inline double u4le_double_get(const void *from)
{
    uint64_t bits = u4le64_get(from);
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

static inline void u4le_double_put(void *to, double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    u4le64_put(to, bits);
}

#ifdef __cplusplus
}
#endif

#endif
