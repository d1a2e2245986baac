// Generating the bit array of a bitmap tree from the root's tags: each
// range of a leaf is marked by walking its keys in the tag (from the
// shorter side) into an array of its own; the arrays are combined.
#include <string.h>

#include "r4log.h"

namespace {

bool failing(VESK4 *vesk) { return vesk == nullptr || vesk->error_code < 0; }

// The constant as a search key of the leaf's tag: a character constant as
// a partial key of its own length, a number converted to the tag's keys.
bool make_bound(BITMAP4 *map, CONST4 *con, char kind, BITMAP4_BOUND *b)
{
    b->kind = kind;
    TAG4 *tag = map->tag;
    char *bytes = const4return(map->log, con);
    if (map->type == 'C') {
        if (con->len > tag->header.key_len)
            return false;
        memcpy(b->key, bytes, con->len);
        b->len = static_cast<int16_t>(con->len);
        return true;
    }
    char *p = bytes;
    const int16_t len = expr4key_convert(tag->expr, &p, static_cast<int16_t>(con->len), map->type);
    if (len < 0 || len != tag->header.key_len || len > I4KEY_MAX)
        return false;
    memcpy(b->key, p, static_cast<size_t>(len));
    b->len = len;
    return true;
}

int16_t key_cmp(TAG4 *tag, const BITMAP4_BOUND &b)
{
    const char *key = t4key(tag);
    return tag->cmp(key, b.key, static_cast<uint16_t>(b.len));
}

// The key under the tag lies below the range's lower bound / above its
// upper bound.
bool below(TAG4 *tag, const BITMAP4_BOUND &lo)
{
    if (lo.kind == 0)
        return false;
    const int16_t c = key_cmp(tag, lo);
    return lo.kind == '>' ? c <= 0 : c < 0;
}

bool above(TAG4 *tag, const BITMAP4_BOUND &hi)
{
    if (hi.kind == 0)
        return false;
    const int16_t c = key_cmp(tag, hi);
    return hi.kind == '<' ? c >= 0 : c > 0;
}

}  // namespace

// Positions the tag on the first key not below `lo` (t4eof when none): a
// seek for the constant, then past the keys equal to it for a `gt` bound.
int16_t bitmap4seek(TAG4 *tag, const BITMAP4_BOUND &lo)
{
    if (lo.kind == 0)
        return t4top(tag) < 0 ? -1 : 0;
    const int16_t rc = t4seek(tag, lo.key, lo.len);
    if (rc < 0)
        return -1;
    while (!t4eof(tag) && below(tag, lo)) {
        const int32_t moved = t4skip(tag, 1);
        if (moved < 0 || failing(tag->vesk))
            return -1;
        if (moved == 0) {
            b4go_eof(t4block(tag));
            break;
        }
    }
    return 0;
}

namespace {

// Positions the tag on the first key above `hi` (t4eof when none).
int16_t to_end(TAG4 *tag, const BITMAP4_BOUND &hi)
{
    BITMAP4_BOUND lo = hi;
    lo.kind = hi.kind == '<' ? 'g' : '>';
    return bitmap4seek(tag, lo);
}

double position(TAG4 *tag)
{
    if (t4eof(tag))
        return 1.0;
    const double p = t4position(tag);
    return p < 0.0 ? 0.0 : p;
}

// Marks the records of the keys from where the tag stands while `inside`
// holds (to the end of the tag when it always does).
template <class Fn> int16_t mark_while(TAG4 *tag, F4FLAG *flags, Fn inside)
{
    while (!t4eof(tag) && inside()) {
        const int32_t rec = t4recno(tag);
        if (rec >= 1 && static_cast<uint32_t>(rec) <= flags->num_flags)
            if (f4flag_set(flags, static_cast<uint32_t>(rec)) < 0)
                return -1;
        const int32_t moved = t4skip(tag, 1);
        if (moved < 0 || failing(tag->vesk))
            return -1;
        if (moved == 0)
            break;
    }
    return 0;
}

}  // namespace

// Marks the records whose keys lie between lo and hi into a fresh array;
// when they cover more than half of the tag the records outside are marked
// and the array inverted.
int16_t bitmap4flag_range(BITMAP4 *map, F4FLAG *flags, const BITMAP4_BOUND &lo, const BITMAP4_BOUND &hi)
{
    TAG4 *tag = map->tag;
    if (lo.kind == 0 && hi.kind == 0) {
        f4flag_flip_returns(flags);  // every record
        return 0;
    }
    if (bitmap4seek(tag, lo) < 0)
        return -1;
    const double p0 = lo.kind == 0 ? 0.0 : position(tag);
    double p1 = 1.0;
    if (hi.kind != 0) {
        if (to_end(tag, hi) < 0)
            return -1;
        p1 = position(tag);
    }
    if (p1 - p0 > 0.5) {
        if (hi.kind != 0 && mark_while(tag, flags, [] { return true; }) < 0)
            return -1;
        if (lo.kind != 0) {
            if (t4top(tag) < 0)
                return -1;
            if (mark_while(tag, flags, [&] { return below(tag, lo); }) < 0)
                return -1;
        }
        f4flag_flip_returns(flags);
        return 0;
    }
    if (bitmap4seek(tag, lo) < 0)
        return -1;
    return mark_while(tag, flags, [&] { return !above(tag, hi); });
}

namespace {

int16_t fresh(BITMAP4 *map, F4FLAG *f)
{
    VESK4 *vesk = map->log->vesk;
    const int32_t count = d4reccount(map->relate->data);
    if (count < 0)
        return -1;
    if (r4fail_now()) {
        e4(vesk, err4memory, nullptr);
        return -1;
    }
    if (f4flag_init(f, vesk, static_cast<uint32_t>(count) + 1) == 0)
        return 0;
    if (vesk->error_code != err4memory)
        return -1;
    // Short of memory: the block cache gives its buffers up.
    vesk->error_code = 0;
    if (vesk->has_opt)
        d4opt_suspend(vesk);
    return f4flag_init(f, vesk, static_cast<uint32_t>(count) + 1);
}

// One constraint's records in an array of its own, combined into `into`.
int16_t range_into(BITMAP4 *map, F4FLAG *into, bool first, bool is_or, const BITMAP4_BOUND &lo, const BITMAP4_BOUND &hi,
                   bool invert)
{
    F4FLAG part{};
    if (fresh(map, &part) < 0)
        return -1;
    int16_t rc = bitmap4flag_range(map, &part, lo, hi);
    if (rc == 0 && invert)
        f4flag_flip_returns(&part);
    if (rc == 0) {
        if (first) {
            u4free(into->flags);
            *into = part;
            return 0;
        }
        rc = is_or ? f4flag_or(into, &part) : f4flag_and(into, &part);
    }
    u4free(part.flags);
    return rc < 0 ? -1 : 0;
}

}  // namespace

int16_t bitmap4flag_generate(BITMAP4 *map, int16_t mode, F4FLAG *flags)
{
    if (map == nullptr || flags == nullptr || failing(map->log->vesk))
        return -1;
    if (flags->flags == nullptr && fresh(map, flags) < 0)
        return -1;
    if (map->no_match) {
        if (mode == 2)
            f4flag_flip_returns(flags);  // every record
        return 0;
    }
    bool first = true;
    const bool is_or = mode == 2;
    auto add = [&](CONST4 *lo_c, char lo_k, CONST4 *hi_c, char hi_k, bool invert) -> int16_t {
        BITMAP4_BOUND lo, hi;
        if (lo_c != nullptr && !make_bound(map, lo_c, lo_k, &lo))
            return -1;
        if (hi_c != nullptr && !make_bound(map, hi_c, hi_k, &hi))
            return -1;
        const int16_t rc = range_into(map, flags, first, is_or, lo, hi, invert);
        first = false;
        return rc;
    };
    if (!is_or) {
        CONST4 *lo = const4present(&map->gt) ? &map->gt : (const4present(&map->ge) ? &map->ge : nullptr);
        CONST4 *hi = const4present(&map->lt) ? &map->lt : (const4present(&map->le) ? &map->le : nullptr);
        int16_t rc;
        if (const4present(&map->eq))
            rc = add(&map->eq, 'g', &map->eq, 'l', false);
        else
            rc = add(lo, lo == &map->gt ? '>' : 'g', hi, hi == &map->lt ? '<' : 'l', false);
        if (rc < 0)
            return -1;
    } else {
        // OR: every constraint a range of its own.
        if (const4present(&map->lt) && add(nullptr, 0, &map->lt, '<', false) < 0)
            return -1;
        if (const4present(&map->le) && add(nullptr, 0, &map->le, 'l', false) < 0)
            return -1;
        if (const4present(&map->gt) && add(&map->gt, '>', nullptr, 0, false) < 0)
            return -1;
        if (const4present(&map->ge) && add(&map->ge, 'g', nullptr, 0, false) < 0)
            return -1;
        if (const4present(&map->eq) && add(&map->eq, 'g', &map->eq, 'l', false) < 0)
            return -1;
    }
    // Each excluded key is a range of its own (taken out under AND).
    for (auto *c = static_cast<CONST4 *>(l4first(&map->ne)); c != nullptr;
         c = static_cast<CONST4 *>(l4next(&map->ne, c)))
        if (add(c, 'g', c, 'l', true) < 0)
            return -1;
    return 0;
}

F4FLAG *bitmap4generate(BITMAP4 *map)
{
    if (map == nullptr)
        return nullptr;
    VESK4 *vesk = map->log->vesk;
    if (!map->branch) {
        auto *flags = static_cast<F4FLAG *>(u4alloc(static_cast<int32_t>(sizeof(F4FLAG))));
        if (flags == nullptr)
            return nullptr;
        memset(flags, 0, sizeof *flags);
        if (bitmap4flag_generate(map, map->and_or == 2 ? 2 : 1, flags) < 0 || failing(vesk)) {
            u4free(flags->flags);
            u4free(flags);
            return nullptr;
        }
        return flags;
    }
    // A branch: the children's arrays combined into the first; a child that
    // fails fails the branch.
    F4FLAG *result = nullptr;
    for (auto *c = static_cast<BITMAP4 *>(l4first(&map->children)); c != nullptr;
         c = static_cast<BITMAP4 *>(l4next(&map->children, c))) {
        F4FLAG *part = bitmap4generate(c);
        if (part == nullptr) {
            if (result != nullptr)
                u4free(result->flags);
            u4free(result);
            return nullptr;
        }
        if (result == nullptr) {
            result = part;
            continue;
        }
        const int16_t rc = map->and_or == 1 ? f4flag_and(result, part) : f4flag_or(result, part);
        u4free(part->flags);
        u4free(part);
        if (rc < 0) {
            u4free(result->flags);
            u4free(result);
            return nullptr;
        }
    }
    return result;
}
