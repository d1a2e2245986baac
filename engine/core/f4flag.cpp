// Bit arrays over record numbers or block slots.
//
// The array of n flags has n / 8 + 2 bytes. Arrays of up to 65,535 bytes
// (the query bitmaps' limit, 524,263 flags) come from the capped allocator;
// the index check also needs arrays for larger tables, which are allocated
// beyond that limit.
#include <string.h>

#include "d4int.h"
#include "f4flag.h"

namespace {

constexpr int32_t capped_max = 65535;

// Flag n lies in byte n / 8, so n / 8 + 1 bytes would cover it and the last byte is spare: n = 16
// gives 4 bytes, with flag 16 in byte 2.
inline size_t array_bytes(uint32_t n) { return static_cast<size_t>(n) / 8 + 2; }

inline bool raw_bit(const F4FLAG *f, uint32_t r) { return (f->flags[r >> 3] >> (r & 7)) & 1; }

inline bool pending(const F4FLAG *f) { return f->vesk != nullptr && f->vesk->error_code < 0; }

// Checks that the flags up to `last` may be used: 0, -1 while an error is
// pending (the array is released then), or -910 reported with `who`.
int16_t usable_range(F4FLAG *f, uint64_t last, const char *who)
{
    // The pending error is tested first, so that the report below does not replace its code with
    // err4info. u4free accepts null, so coming here again after the release does nothing more.
    if (pending(f)) {
        u4free(f->flags);
        f->flags = nullptr;
        return -1;
    }
    // A null array is reported even for flag 0, which is what happens after f4flag_init with n =
    // 0. The report stores a negative code in vesk, so unless that is cleared, the next call that
    // gets here releases the array.
    if (f->flags == nullptr || last > f->num_flags)
        return e4describe(f->vesk, err4info, who, nullptr, nullptr);
    return 0;
}

inline int16_t usable(F4FLAG *f, uint32_t r, const char *who) { return usable_range(f, r, who); }

// Checks two arrays for a combination: 0, -1 while an error is pending, or
// -910 reported when either is missing or their sizes differ.
int16_t combinable(F4FLAG *a, F4FLAG *b, const char *who)
{
    // Either array can supply the settings object, so a missing one is still reported through the
    // other. Unlike usable_range, a pending error leaves both arrays allocated.
    VESK4 *vesk = a != nullptr ? a->vesk : (b != nullptr ? b->vesk : nullptr);
    if (vesk != nullptr && vesk->error_code < 0)
        return -1;
    if (a == nullptr || b == nullptr || a->flags == nullptr || b->flags == nullptr ||
        a->num_flags != b->num_flags)
        return e4describe(vesk, err4info, who, "Bit arrays of different sizes", nullptr);
    return 0;
}

// Whether a bit in [first, last] (inside the array) reads as `value`,
// skipping whole bytes where it can.
bool holds_bit(F4FLAG *f, uint32_t first, uint32_t last, bool value)
{
    const unsigned char other = value ? 0x00 : 0xFF;  // a byte holding no such bit
    // The index is 64-bit so that it can pass last = 0xFFFFFFFF and end the loop; a 32-bit index
    // would wrap to 0.
    for (uint64_t i = first; i <= last;) {
        // A byte is judged whole only when all eight flags are in the range. For 5 to 20, flags 5
        // to 7 are read singly, byte 1 whole (20 - 8 >= 7), and 16 to 20 singly (20 - 16 < 7).
        if ((i & 7) == 0 && last - i >= 7) {
            if (f->flags[i >> 3] != other)
                return true;
            i += 8;
        } else {
            if (raw_bit(f, static_cast<uint32_t>(i)) == value)
                return true;
            i++;
        }
    }
    return false;
}

}  // namespace

extern "C" {

int16_t f4flag_init(F4FLAG *f, VESK4 *vesk, uint32_t n)
{
    if (f == nullptr)
        return -1;
    // Clearing comes before the failure returns, so flags is null after any of them and may be
    // passed to u4free. An array the structure already holds must be released beforehand, since
    // its pointer is lost here.
    memset(f, 0, sizeof *f);
    f->vesk = vesk;
    f->num_flags = n;
    if (vesk == nullptr || vesk->error_code < 0)
        return -1;
    if (n == 0)
        return 0;
    const size_t bytes = array_bytes(n);
    // Both allocators return zero-filled blocks that u4free releases; the size decides only which
    // one accepts it.
    void *p = bytes <= static_cast<size_t>(capped_max) ? u4alloc_free(vesk, static_cast<int32_t>(bytes))
                                                        : u4alloc_large(vesk, bytes);
    if (p == nullptr) {
        e4(vesk, err4memory, "F4FLAG");
        return -1;
    }
    f->flags = static_cast<unsigned char *>(p);
    return 0;
}

int16_t f4flag_set(F4FLAG *f, uint32_t r)
{
    if (f == nullptr)
        return -1;
    const int16_t rc = usable(f, r, "f4flag_set()");
    if (rc != 0)
        return rc;
    f->flags[r >> 3] = static_cast<unsigned char>(f->flags[r >> 3] | (1u << (r & 7)));
    return 0;
}

int16_t f4flag_reset(F4FLAG *f, uint32_t r)
{
    if (f == nullptr)
        return -1;
    const int16_t rc = usable(f, r, "f4flag_reset()");
    if (rc != 0)
        return rc;
    f->flags[r >> 3] = static_cast<unsigned char>(f->flags[r >> 3] & ~(1u << (r & 7)));
    return 0;
}

int16_t f4flag_is_set(F4FLAG *f, uint32_t r)
{
    if (f == nullptr)
        return -1;
    const int16_t rc = usable(f, r, "f4flag_is_set()");
    if (rc != 0)
        return rc;
    return raw_bit(f, r) ? 1 : 0;
}

int16_t f4flag_set_range(F4FLAG *f, uint32_t r, uint32_t count)
{
    if (f == nullptr)
        return -1;
    // An empty range is settled before the bounds check, since r + count - 1 would name the flag
    // before r, or wrap when r is 0.
    if (count == 0)
        return pending(f) ? -1 : 0;
    // Widening r before the addition keeps the sum from wrapping, so an end beyond 32 bits is
    // reported as out of range.
    const uint64_t last = static_cast<uint64_t>(r) + count - 1;
    const int16_t rc = usable_range(f, last, "f4flag_set()");
    if (rc != 0)
        return rc;
    uint64_t i = r;
    // Single bits are set up to a byte boundary, whole bytes by memset, and the rest singly. With
    // r = 5 and count = 12, last is 16: flags 5 to 7, then byte 1, then flag 16.
    for (; i <= last && (i & 7) != 0; i++)
        f->flags[i >> 3] = static_cast<unsigned char>(f->flags[i >> 3] | (1u << (i & 7)));
    if (i <= last) {
        const uint64_t whole = (last - i + 1) / 8;
        memset(f->flags + (i >> 3), 0xFF, static_cast<size_t>(whole));
        i += whole * 8;
    }
    for (; i <= last; i++)
        f->flags[i >> 3] = static_cast<unsigned char>(f->flags[i >> 3] | (1u << (i & 7)));
    return 0;
}

int16_t f4flag_is_all_set(F4FLAG *f, uint32_t first, uint32_t last)
{
    if (f == nullptr)
        return -1;
    if (first > last)
        return pending(f) ? -1 : 1;
    const int16_t rc = usable_range(f, last, "f4flag_is_all_set()");
    if (rc != 0)
        return rc;
    // The search is for a clear bit, so it stops at the first counterexample. Raw bits are read;
    // is_flip has no effect here.
    return holds_bit(f, first, last, false) ? 0 : 1;
}

int16_t f4flag_is_any_set(F4FLAG *f, uint32_t first, uint32_t last)
{
    if (f == nullptr)
        return -1;
    if (first > last)
        return pending(f) ? -1 : 0;
    const int16_t rc = usable_range(f, last, "f4flag_is_any_set()");
    if (rc != 0)
        return rc;
    return holds_bit(f, first, last, true) ? 1 : 0;
}

int16_t f4flag_and(F4FLAG *a, F4FLAG *b)
{
    const int16_t rc = combinable(a, b, "f4flag_and()");
    if (rc != 0)
        return rc;
    const size_t n = array_bytes(a->num_flags);
    const unsigned char fa = a->is_flip ? 0xFF : 0x00;
    const unsigned char fb = b->is_flip ? 0xFF : 0x00;
    // XOR with 0xFF applies the inversion while reading, and b is left unchanged. If a holds 0x0F
    // flipped and b holds 0x3C plain, the result is 0xF0 & 0x3C = 0x30.
    for (size_t i = 0; i < n; i++)
        a->flags[i] = static_cast<unsigned char>((a->flags[i] ^ fa) & (b->flags[i] ^ fb));
    // The inversion is now part of the stored bits; leaving is_flip set would apply it twice.
    a->is_flip = 0;
    return 0;
}

int16_t f4flag_or(F4FLAG *a, F4FLAG *b)
{
    const int16_t rc = combinable(a, b, "f4flag_or()");
    if (rc != 0)
        return rc;
    const size_t n = array_bytes(a->num_flags);
    const unsigned char fa = a->is_flip ? 0xFF : 0x00;
    const unsigned char fb = b->is_flip ? 0xFF : 0x00;
    for (size_t i = 0; i < n; i++)
        a->flags[i] = static_cast<unsigned char>((a->flags[i] ^ fa) | (b->flags[i] ^ fb));
    a->is_flip = 0;
    return 0;
}

void f4flag_flip_returns(F4FLAG *f)
{
    if (f != nullptr)
        f->is_flip = f->is_flip ? 0 : 1;
}

void f4flag_set_all(F4FLAG *f)
{
    if (f == nullptr || f->flags == nullptr)
        return;
    memset(f->flags, 0xFF, (static_cast<size_t>(f->num_flags) + 7) / 8);
}

// Neither a pending error nor a missing array is reported here, in contrast to f4flag_is_set.
int16_t f4flag_is_set_flip(F4FLAG *f, uint32_t r)
{
    if (f == nullptr || f->flags == nullptr)
        return 1;
    const bool bit = r <= f->num_flags && raw_bit(f, r);
    return (bit != (f->is_flip != 0)) ? 1 : 0;
}

uint32_t f4flag_get_next_flip(F4FLAG *f, uint32_t r, char direction)
{
    if (f == nullptr || f->flags == nullptr || r > f->num_flags)
        return 0;
    // A byte whose eight flags all read clear.
    const unsigned char clear = f->is_flip ? 0xFF : 0x00;
    const bool flip = f->is_flip != 0;
    if (direction >= 0) {
        // With num_flags = 20, only flag 17 set and r = 3, flags 3 to 7 are tested, byte 1 is
        // skipped, and 17 - 3 = 14 is returned.
        for (uint64_t i = r; i <= f->num_flags;) {
            if ((i & 7) == 0 && f->flags[i >> 3] == clear) {
                i += 8;
                continue;
            }
            if (raw_bit(f, static_cast<uint32_t>(i)) != flip)
                return static_cast<uint32_t>(i - r);
            i++;
        }
        return f->num_flags - r + 1;
    }
    for (uint32_t i = r; i >= 1;) {
        // Going down, a byte can be skipped only from its highest flag, where i % 8 is 7.
        if ((i & 7) == 7 && f->flags[i >> 3] == clear) {
            // In byte 0, i is 7 and subtracting 8 would wrap the unsigned index, so the search
            // ends as if it had reached flag 0.
            if (i < 8)
                break;
            i -= 8;
            continue;
        }
        if (raw_bit(f, i) != flip)
            return r - i;
        i--;
    }
    return r;
}

}  // extern "C"
