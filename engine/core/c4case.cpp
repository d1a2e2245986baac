// Case conversion of Windows-1252 text through fixed tables.
//
// The engine's character set is Windows-1252 whatever the process locale is:
// besides a-z, the accented letters change case too (e.g. 0xE4 <-> 0xC4,
// 0x9A <-> 0x8A, 0xFF <-> 0x9F). Letters without a counterpart in the set
// (0xDF sharp s, 0xB5 micro sign, 0x83 f with hook) stay as they are, and so
// do the multiplication and division signs 0xD7 and 0xF7.

#include "d4all.h"

#include <array>

namespace {

using Table = std::array<unsigned char, 256>;

constexpr Table make_upper()
{
    Table t{};
    for (int c = 0; c < 256; c++)
        t[c] = static_cast<unsigned char>(c);
    for (int c = 'a'; c <= 'z'; c++)
        t[c] = static_cast<unsigned char>(c - 0x20);
    for (int c = 0xE0; c <= 0xFE; c++) {
        if (c != 0xF7)
            t[c] = static_cast<unsigned char>(c - 0x20);
    }
    t[0x9A] = 0x8A;  // s caron
    t[0x9C] = 0x8C;  // oe
    t[0x9E] = 0x8E;  // z caron
    t[0xFF] = 0x9F;  // y diaeresis
    return t;
}

constexpr Table make_lower()
{
    const Table up = make_upper();
    Table t{};
    for (int c = 0; c < 256; c++)
        t[c] = static_cast<unsigned char>(c);
    for (int c = 0; c < 256; c++) {
        if (up[c] != c)
            t[up[c]] = static_cast<unsigned char>(c);
    }
    return t;
}

constexpr Table k_upper = make_upper();
constexpr Table k_lower = make_lower();

static_assert(k_upper['a'] == 'A' && k_lower['Z'] == 'z');
static_assert(k_upper[0xE4] == 0xC4 && k_lower[0xC4] == 0xE4);
static_assert(k_upper[0xDF] == 0xDF && k_upper[0xF7] == 0xF7 && k_lower[0xD7] == 0xD7);

// Every letter that changes case comes back unchanged through the other table.
constexpr bool round_trips()
{
    for (int c = 0; c < 256; c++) {
        if (k_upper[c] != c && k_lower[k_upper[c]] != c)
            return false;
        if (k_lower[c] != c && k_upper[k_lower[c]] != c)
            return false;
    }
    return true;
}
static_assert(round_trips());

void convert(char *str, const Table &t)
{
    if (str == nullptr)
        return;
    for (unsigned char *p = reinterpret_cast<unsigned char *>(str); *p != 0; p++)
        *p = t[*p];
}

}  // namespace

extern "C" {

void c4upper(char *str) { convert(str, k_upper); }

void c4lower(char *str) { convert(str, k_lower); }

}  // extern "C"
