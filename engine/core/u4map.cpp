// The engine's collating order of bytes, comparison through it, and the
// characters allowed in object names.

#include "d4all.h"

#include <cstdint>
#include <cstring>

// Collating weight of each byte value (row value plus column is the byte).
// In weight order: 159, blank, 160, the digits, each capital letter followed
// by its accented capitals, the small letters likewise, punctuation and
// symbols, the control characters 0-31, then the codes 127-158.
extern "C" constexpr unsigned char v4map[256] = {
    /*   0 */ 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209,
    /*  16 */ 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223, 224, 225,
    /*  32 */   1, 156, 162, 170, 157, 135, 154, 163, 123, 124, 136, 132, 167, 133, 152, 153,
    /*  48 */   3,   4,   5,   6,   7,   8,   9,  10,  11,  12, 168, 169, 129, 131, 130, 171,
    /*  64 */ 174,  13,  20,  21,  23,  24,  29,  30,  31,  32,  37,  39,  40,  41,  42,  44,
    /*  80 */  50,  51,  52,  53,  54,  55,  60,  61,  62,  63,  66, 125, 172, 126, 151, 173,
    /*  96 */ 164,  67,  74,  75,  77,  78,  83,  84,  85,  86,  91,  93,  94,  95,  96,  98,
    /* 112 */ 104, 105, 106, 107, 109, 110, 115, 116, 117, 118, 122, 127, 155, 128, 150, 226,
    /* 128 */ 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240, 241, 242,
    /* 144 */ 243, 165, 166, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255,   0,
    /* 160 */   2, 175, 158, 159, 160, 161, 176, 177, 178, 179, 181, 147, 149, 134, 180, 183,
    /* 176 */ 140, 139, 142, 143, 184, 185, 186, 187, 188, 141, 182, 148, 144, 145, 146, 189,
    /* 192 */  16,  15,  17,  19,  14,  18, 192,  22,  27,  26,  28,  25,  35,  34,  36,  33,
    /* 208 */  38,  43,  47,  46,  48,  49,  45, 137, 190,  58,  57,  59,  56,  64,  65, 108,
    /* 224 */  70,  69,  71,  73,  68,  72, 193,  76,  81,  80,  82,  79,  89,  88,  90,  87,
    /* 240 */  92,  97, 101, 100, 102, 103,  99, 138, 191, 113, 112, 114, 111, 120, 121, 119,
};

namespace {

// Each byte has its own weight: equal weights mean equal bytes, which lets
// the comparison skip equal runs without looking the weights up.
constexpr bool weights_distinct()
{
    bool seen[256] = {};
    for (unsigned char w : v4map) {
        if (seen[w])
            return false;
        seen[w] = true;
    }
    return true;
}
static_assert(weights_distinct());
static_assert(v4map[159] == 0 && v4map[32] == 1 && v4map[160] == 2 && v4map[48] == 3);
static_assert(v4map[65] < v4map[0xC4] && v4map[0xC4] < v4map[66] && v4map[90] < v4map[97]);

}  // namespace

extern "C" {

// A null pointer sorts before any text; two null pointers compare equal.
int16_t u4memcmp(const void *s1, const void *s2, uint16_t len)
{
    if (len == 0 || s1 == s2)
        return 0;
    if (s1 == nullptr)
        return -1;
    if (s2 == nullptr)
        return 1;
    const auto *a = static_cast<const unsigned char *>(s1);
    const auto *b = static_cast<const unsigned char *>(s2);
    size_t i = 0;
    const size_t n = len;
    // Skip the equal prefix eight bytes at a time.
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y)
            break;
    }
    for (; i < n; i++) {
        if (a[i] != b[i])
            return v4map[a[i]] < v4map[b[i]] ? -1 : 1;
    }
    return 0;
}

int16_t u4ptr_equal(const void *p1, const void *p2) { return p1 == p2 ? 1 : 0; }

int16_t u4name_char(unsigned char ch)
{
    return ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
            ch == '&' || ch == '@' || ch == '_')
               ? 1
               : 0;
}

}  // extern "C"
