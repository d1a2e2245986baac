// The combination rules of the bitmap tree: one constraint of a leaf merged
// into another leaf on the same tag, under AND (the records meeting both)
// or OR (those meeting either). Every rule keeps the records the leaves
// stand for; they are applied only to constants that compare by one order
// (numbers, or character constants of one length).
#include "r4log.h"

namespace {

// The result is negative when a sorts before b, zero when they tie and positive when a sorts after
// b; the rules below rest on that argument order.
int16_t cmp(BITMAP4 *m, CONST4 *a, CONST4 *b) { return const4compare(a, b, m); }

// Moves constant b into slot a (b cleared).
void take(CONST4 *a, CONST4 *b)
{
    *a = *b;
    // Without this, a move between two slots of one leaf, such as lt into le, would leave both
    // present and the leaf would carry two upper bounds.
    const4clear(b);
}

void drop_ne(BITMAP4 *m)
{
    CONST4 *c;
    while ((c = static_cast<CONST4 *>(l4first(&m->ne))) != nullptr)
        const4delete_ne(&m->ne, c);
}

// Not-equal values of m for which `out(v)` holds are dropped.
template <class Fn> void drop_ne_if(BITMAP4 *m, Fn out)
{
    for (auto *c = static_cast<CONST4 *>(l4first(&m->ne)); c != nullptr;) {
        // The successor is fetched first because deleting c takes it off the list that l4next
        // walks.
        auto *next = static_cast<CONST4 *>(l4next(&m->ne, c));
        if (out(c))
            const4delete_ne(&m->ne, c);
        c = next;
    }
}

bool ne_has(BITMAP4 *m, CONST4 *v)
{
    for (auto *c = static_cast<CONST4 *>(l4first(&m->ne)); c != nullptr;
         c = static_cast<CONST4 *>(l4next(&m->ne, c)))
        if (cmp(m, c, v) == 0)
            return true;
    return false;
}

// Same search as ne_has, but it hands back the list's own node, so that the caller can delete that
// one exclusion.
CONST4 *ne_equal(BITMAP4 *m, CONST4 *v)
{
    for (auto *c = static_cast<CONST4 *>(l4first(&m->ne)); c != nullptr;
         c = static_cast<CONST4 *>(l4next(&m->ne, c)))
        if (cmp(m, c, v) == 0)
            return c;
    return nullptr;
}

// Leaves eq and ne alone; a caller that wants the leaf empty must clear those itself, as
// bitmap4combine_or_ne does.
void clear_bounds(BITMAP4 *m)
{
    const4clear(&m->lt);
    const4clear(&m->le);
    const4clear(&m->gt);
    const4clear(&m->ge);
}

// AND leaf: c becomes the only constraint (eq), when the rest admits it.
int16_t and_to_eq(BITMAP4 *m, CONST4 *c)
{
    // An excluded value cannot also be the required one. The result 1 means that no key can
    // satisfy the leaf, and the leaf is then left as it was.
    if (ne_has(m, c))
        return 1;
    // With ge 5 and lt 9, the value 5 passes and the value 9 is refused, since a strict bound also
    // rejects a tie.
    if ((const4present(&m->ge) && cmp(m, c, &m->ge) < 0) || (const4present(&m->gt) && cmp(m, c, &m->gt) <= 0) ||
        (const4present(&m->le) && cmp(m, c, &m->le) > 0) || (const4present(&m->lt) && cmp(m, c, &m->lt) >= 0))
        return 1;
    // The checks above showed that c meets the exclusions and bounds, so eq alone says the same. c
    // must not point into a slot of m, because clear_bounds would wipe it before the move; callers
    // pass a local copy.
    drop_ne(m);
    clear_bounds(m);
    take(&m->eq, c);
    return 0;
}

// Adds "key < c" to an AND leaf. It is also reached from bitmap4combine_and_le, when an exclusion
// turns "at most c" into "below c".
int16_t and_lt_value(BITMAP4 *m, CONST4 *c)
{
    // An eq leaf needs no bound: it either meets the new one and stays unchanged, or nothing
    // matches.
    if (const4present(&m->eq))
        return cmp(m, &m->eq, c) < 0 ? 0 : 1;
    // Exclusions at or above c say nothing more once keys must lie below c: with c = 7, ne 7 and
    // ne 9 go and ne 4 stays.
    drop_ne_if(m, [&](CONST4 *v) { return cmp(m, v, c) >= 0; });
    // The range is empty even on a tie, because c itself is left out: ge 5 with lt 5 holds no key.
    if ((const4present(&m->gt) && cmp(m, &m->gt, c) >= 0) || (const4present(&m->ge) && cmp(m, &m->ge, c) >= 0))
        return 1;
    if (const4present(&m->lt)) {
        if (cmp(m, c, &m->lt) < 0)
            take(&m->lt, c);
    } else if (const4present(&m->le)) {
        // On a tie the strict bound is the narrower one, so le 10 with c = 10 becomes lt 10, while
        // c = 12 leaves le 10 in place.
        if (cmp(m, c, &m->le) <= 0) {
            const4clear(&m->le);
            take(&m->lt, c);
        }
    } else {
        take(&m->lt, c);
    }
    // Covers the case where the existing bound was tighter and c was not moved.
    const4clear(c);
    return 0;
}

// Mirror of and_lt_value for "key > c": the larger lower bound wins, and gt replaces ge on a tie.
int16_t and_gt_value(BITMAP4 *m, CONST4 *c)
{
    if (const4present(&m->eq))
        return cmp(m, &m->eq, c) > 0 ? 0 : 1;
    drop_ne_if(m, [&](CONST4 *v) { return cmp(m, v, c) <= 0; });
    if ((const4present(&m->lt) && cmp(m, &m->lt, c) <= 0) || (const4present(&m->le) && cmp(m, &m->le, c) <= 0))
        return 1;
    if (const4present(&m->gt)) {
        if (cmp(m, c, &m->gt) > 0)
            take(&m->gt, c);
    } else if (const4present(&m->ge)) {
        if (cmp(m, c, &m->ge) >= 0) {
            const4clear(&m->ge);
            take(&m->gt, c);
        }
    } else {
        take(&m->gt, c);
    }
    const4clear(c);
    return 0;
}

// OR leaf: does the union already hold the key v?
bool or_holds(BITMAP4 *m, CONST4 *v)
{
    if (const4present(&m->eq) && cmp(m, &m->eq, v) == 0)
        return true;
    if (const4present(&m->lt) && cmp(m, v, &m->lt) < 0)
        return true;
    if (const4present(&m->le) && cmp(m, v, &m->le) <= 0)
        return true;
    if (const4present(&m->gt) && cmp(m, v, &m->gt) > 0)
        return true;
    if (const4present(&m->ge) && cmp(m, v, &m->ge) >= 0)
        return true;
    // In an OR leaf an ne value stands for all keys but that one, so v is held as soon as it
    // differs from a listed value.
    for (auto *c = static_cast<CONST4 *>(l4first(&m->ne)); c != nullptr;
         c = static_cast<CONST4 *>(l4next(&m->ne, c)))
        if (cmp(m, v, c) != 0)
            return true;
    return false;
}

// OR leaf after a bound changed: eq absorbed by a side, and two sides that
// meet cover every key (1) or every key but one (an ne value).
int16_t or_normalise(BITMAP4 *m)
{
    // eq goes first, because a value that ties with a strict side widens that side, which matters
    // when the sides are compared below. For example, lt 5 with eq 5 becomes le 5, and lt 5 with
    // eq 3 is just lt 5.
    if (const4present(&m->eq)) {
        if ((const4present(&m->lt) && cmp(m, &m->eq, &m->lt) < 0) ||
            (const4present(&m->le) && cmp(m, &m->eq, &m->le) <= 0) ||
            (const4present(&m->gt) && cmp(m, &m->eq, &m->gt) > 0) ||
            (const4present(&m->ge) && cmp(m, &m->eq, &m->ge) >= 0)) {
            const4clear(&m->eq);
        } else if (const4present(&m->lt) && cmp(m, &m->eq, &m->lt) == 0) {
            take(&m->le, &m->lt);
            const4clear(&m->eq);
        } else if (const4present(&m->gt) && cmp(m, &m->eq, &m->gt) == 0) {
            take(&m->ge, &m->gt);
            const4clear(&m->eq);
        }
    }
    CONST4 *lower = const4present(&m->gt) ? &m->gt : (const4present(&m->ge) ? &m->ge : nullptr);
    CONST4 *upper = const4present(&m->lt) ? &m->lt : (const4present(&m->le) ? &m->le : nullptr);
    if (lower == nullptr || upper == nullptr)
        return 0;
    // The sides overlap when the lower bound is under the upper one: gt 3 or lt 5 covers all keys.
    // With gt 5 or lt 3 there is a gap, c is positive and both sides stay.
    const int16_t c = cmp(m, lower, upper);
    if (c < 0)
        return 1;
    if (c == 0) {
        // gt 5 or lt 5 misses only 5. If either side includes the shared value, as in ge 5 or lt
        // 5, nothing is missed and the result is 1.
        if (lower == &m->gt && upper == &m->lt) {
            // Every key but that one.
            CONST4 v = m->gt;
            // The value was copied to v beforehand, since this wipes the gt slot. No eq can be
            // left here: the step above absorbs any value below, above or equal to the shared one.
            clear_bounds(m);
            const4add_ne(m, &v);
            // const4add_ne empties the constant it takes over, so a length that remains means the
            // value was not added.
            return v.len != 0 ? -1 : 0;
        }
        return 1;
    }
    return 0;
}

// OR leaf: the union with "key < c" (below, strict) or "key <= c".
int16_t or_upper(BITMAP4 *m, CONST4 *c, bool strict)
{
    CONST4 *ne = static_cast<CONST4 *>(l4first(&m->ne));
    // The leaf already holds all keys but ne, so the new range matters only if it contains that
    // one. With ne 5, "key < 7" completes the union (1), while "key < 5" adds nothing (0).
    if (ne != nullptr) {
        const int16_t r = cmp(m, ne, c);
        const4clear(c);
        return (strict ? r < 0 : r <= 0) ? 1 : 0;
    }
    if (const4present(&m->lt)) {
        const int16_t r = cmp(m, c, &m->lt);
        // A union keeps the wider bound. On a tie only the inclusive form gains a key: lt 5 with
        // "key <= 5" becomes le 5, but lt 5 with "key < 5" stays.
        if (strict ? r > 0 : r >= 0) {
            const4clear(&m->lt);
            take(strict ? &m->lt : &m->le, c);
        }
    } else if (const4present(&m->le)) {
        // A tie never replaces le, which already includes its own value.
        if (cmp(m, c, &m->le) > 0) {
            const4clear(&m->le);
            take(strict ? &m->lt : &m->le, c);
        }
    } else {
        take(strict ? &m->lt : &m->le, c);
    }
    const4clear(c);
    return or_normalise(m);
}

// Mirror of or_upper for "key > c" (strict) or "key >= c": the smaller bound is the wider one, and
// ge replaces gt on a tie.
int16_t or_lower(BITMAP4 *m, CONST4 *c, bool strict)
{
    CONST4 *ne = static_cast<CONST4 *>(l4first(&m->ne));
    if (ne != nullptr) {
        const int16_t r = cmp(m, ne, c);
        const4clear(c);
        return (strict ? r > 0 : r >= 0) ? 1 : 0;
    }
    if (const4present(&m->gt)) {
        const int16_t r = cmp(m, c, &m->gt);
        if (strict ? r < 0 : r <= 0) {
            const4clear(&m->gt);
            take(strict ? &m->gt : &m->ge, c);
        }
    } else if (const4present(&m->ge)) {
        if (cmp(m, c, &m->ge) < 0) {
            const4clear(&m->ge);
            take(strict ? &m->gt : &m->ge, c);
        }
    } else {
        take(strict ? &m->gt : &m->ge, c);
    }
    const4clear(c);
    return or_normalise(m);
}

}  // namespace

// Like the other single-slot rules here, this does not test that the slot of m2 is filled, so the
// caller must. The constant is copied out and its slot emptied before merging; under AND, 1 means
// that nothing matches.
int16_t bitmap4combine_and_eq(BITMAP4 *m1, BITMAP4 *m2)
{
    CONST4 c = m2->eq;
    const4clear(&m2->eq);
    if (const4present(&m1->eq))
        return cmp(m1, &c, &m1->eq) == 0 ? 0 : 1;
    return and_to_eq(m1, &c);
}

int16_t bitmap4combine_and_lt(BITMAP4 *m1, BITMAP4 *m2)
{
    CONST4 c = m2->lt;
    const4clear(&m2->lt);
    return and_lt_value(m1, &c);
}

int16_t bitmap4combine_and_gt(BITMAP4 *m1, BITMAP4 *m2)
{
    CONST4 c = m2->gt;
    const4clear(&m2->gt);
    return and_gt_value(m1, &c);
}

int16_t bitmap4combine_and_le(BITMAP4 *m1, BITMAP4 *m2)
{
    CONST4 c = m2->le;
    const4clear(&m2->le);
    if (const4present(&m1->eq))
        return cmp(m1, &m1->eq, &c) <= 0 ? 0 : 1;
    if (const4present(&m1->gt) && cmp(m1, &m1->gt, &c) >= 0)
        return 1;
    // A lower bound equal to c leaves one possible key: ge 5 with le 5 becomes eq 5, provided the
    // remaining constraints admit it.
    if (const4present(&m1->ge)) {
        const int16_t r = cmp(m1, &c, &m1->ge);
        if (r < 0)
            return 1;
        if (r == 0)
            return and_to_eq(m1, &c);
    }
    if (CONST4 *v = ne_equal(m1, &c)) {
        // Not equal to c and at most c: below c.
        const4delete_ne(&m1->ne, v);
        return and_lt_value(m1, &c);
    }
    drop_ne_if(m1, [&](CONST4 *v) { return cmp(m1, v, &c) > 0; });
    // An existing lt gives way only to a smaller c. On a tie, lt 5 is already narrower than le 5
    // and stays.
    if (const4present(&m1->lt)) {
        if (cmp(m1, &c, &m1->lt) < 0) {
            const4clear(&m1->lt);
            take(&m1->le, &c);
        }
    } else if (const4present(&m1->le)) {
        if (cmp(m1, &c, &m1->le) < 0)
            take(&m1->le, &c);
    } else {
        take(&m1->le, &c);
    }
    return 0;
}

// Mirror of bitmap4combine_and_le: a tie with le gives eq, and the larger lower bound wins.
int16_t bitmap4combine_and_ge(BITMAP4 *m1, BITMAP4 *m2)
{
    CONST4 c = m2->ge;
    const4clear(&m2->ge);
    if (const4present(&m1->eq))
        return cmp(m1, &m1->eq, &c) >= 0 ? 0 : 1;
    if (const4present(&m1->lt) && cmp(m1, &m1->lt, &c) <= 0)
        return 1;
    if (const4present(&m1->le)) {
        const int16_t r = cmp(m1, &c, &m1->le);
        if (r > 0)
            return 1;
        if (r == 0)
            return and_to_eq(m1, &c);
    }
    // An exclusion of c itself turns "at least c" into "above c"; the node is deleted first
    // because the strict bound expresses it.
    if (CONST4 *v = ne_equal(m1, &c)) {
        const4delete_ne(&m1->ne, v);
        return and_gt_value(m1, &c);
    }
    drop_ne_if(m1, [&](CONST4 *v) { return cmp(m1, v, &c) < 0; });
    if (const4present(&m1->gt)) {
        if (cmp(m1, &c, &m1->gt) > 0) {
            const4clear(&m1->gt);
            take(&m1->ge, &c);
        }
    } else if (const4present(&m1->ge)) {
        if (cmp(m1, &c, &m1->ge) > 0)
            take(&m1->ge, &c);
    } else {
        take(&m1->ge, &c);
    }
    return 0;
}

int16_t bitmap4combine_and_ne(BITMAP4 *m1, BITMAP4 *m2)
{
    CONST4 *v;
    while ((v = static_cast<CONST4 *>(l4first(&m2->ne))) != nullptr) {
        // The value is copied before its node is deleted. Each pass removes the head of the list,
        // so the loop ends; an early return leaves the remaining values in m2.
        CONST4 c = *v;
        const4delete_ne(&m2->ne, v);
        if (const4present(&m1->eq)) {
            if (cmp(m1, &c, &m1->eq) == 0)
                return 1;
            continue;
        }
        // A value the bounds already shut out needs no exclusion: with lt 9, ne 9 and ne 12 are
        // dropped.
        if ((const4present(&m1->ge) && cmp(m1, &c, &m1->ge) < 0) ||
            (const4present(&m1->gt) && cmp(m1, &c, &m1->gt) <= 0) ||
            (const4present(&m1->le) && cmp(m1, &c, &m1->le) > 0) ||
            (const4present(&m1->lt) && cmp(m1, &c, &m1->lt) >= 0))
            continue;
        // Excluding the end of an inclusive range makes that end strict, so ge 5 with ne 5 becomes
        // gt 5 and no list entry is needed.
        if (const4present(&m1->ge) && cmp(m1, &c, &m1->ge) == 0) {
            take(&m1->gt, &m1->ge);
            continue;
        }
        if (const4present(&m1->le) && cmp(m1, &c, &m1->le) == 0) {
            take(&m1->lt, &m1->le);
            continue;
        }
        const4add_ne(m1, &c);
        if (c.len != 0)
            return -1;
    }
    return 0;
}

// Unlike the other rules, this one may return 0 with m2's eq still filled: a leaf has one eq slot,
// so a second separate value cannot be merged. The caller has to look at m2->eq to learn whether
// it was absorbed.
int16_t bitmap4combine_or_eq(BITMAP4 *m1, BITMAP4 *m2)
{
    CONST4 c = m2->eq;
    if (CONST4 *ne = static_cast<CONST4 *>(l4first(&m1->ne))) {
        const4clear(&m2->eq);
        return cmp(m1, ne, &c) == 0 ? 1 : 0;
    }
    if (or_holds(m1, &c)) {
        const4clear(&m2->eq);
        return 0;
    }
    // or_holds has ruled out values inside a range, but a value on a strict edge still fits by
    // making the edge inclusive: lt 5 or eq 5 is le 5.
    if (const4present(&m1->lt) && cmp(m1, &c, &m1->lt) == 0) {
        const4clear(&m2->eq);
        take(&m1->le, &m1->lt);
        return or_normalise(m1);
    }
    if (const4present(&m1->gt) && cmp(m1, &c, &m1->gt) == 0) {
        const4clear(&m2->eq);
        take(&m1->ge, &m1->gt);
        return or_normalise(m1);
    }
    if (!const4present(&m1->eq)) {
        take(&m1->eq, &m2->eq);
        return 0;
    }
    return 0;  // a second value: it stays in map2
}

int16_t bitmap4combine_or_lt(BITMAP4 *m1, BITMAP4 *m2)
{
    CONST4 c = m2->lt;
    const4clear(&m2->lt);
    return or_upper(m1, &c, true);
}

int16_t bitmap4combine_or_le(BITMAP4 *m1, BITMAP4 *m2)
{
    CONST4 c = m2->le;
    const4clear(&m2->le);
    return or_upper(m1, &c, false);
}

int16_t bitmap4combine_or_gt(BITMAP4 *m1, BITMAP4 *m2)
{
    CONST4 c = m2->gt;
    const4clear(&m2->gt);
    return or_lower(m1, &c, true);
}

int16_t bitmap4combine_or_ge(BITMAP4 *m1, BITMAP4 *m2)
{
    CONST4 c = m2->ge;
    const4clear(&m2->ge);
    return or_lower(m1, &c, false);
}

// The result is 1 when m1 supplies the one key that m2 leaves out: ge 5 or ne 5 covers all keys,
// as does ne 4 or ne 5. With lt 3 or ne 5, only ne 5 is left.
int16_t bitmap4combine_or_ne(BITMAP4 *m1, BITMAP4 *m2)
{
    CONST4 *v = static_cast<CONST4 *>(l4first(&m2->ne));
    if (v == nullptr)
        return 0;
    CONST4 c = *v;
    const4delete_ne(&m2->ne, v);
    if (or_holds(m1, &c))
        return 1;  // every key but c, and c too
    // Every key but c, which the rest does not hold: the rest is inside.
    drop_ne(m1);
    clear_bounds(m1);
    const4clear(&m1->eq);
    const4add_ne(m1, &c);
    return c.len != 0 ? -1 : 0;
}

// Copies the constraints, tag, type, and_or and no_match, but not pos or complete. Exclusions are
// added to those `to` already has, and a failure returns -1 with `to` partly filled.
int16_t bitmap4copy(BITMAP4 *to, BITMAP4 *from)
{
    if (to == nullptr || from == nullptr)
        return -1;
    to->type = from->type;
    to->tag = from->tag;
    to->and_or = from->and_or;
    to->no_match = from->no_match;
    to->lt = from->lt;
    to->le = from->le;
    to->gt = from->gt;
    to->ge = from->ge;
    to->eq = from->eq;
    for (auto *c = static_cast<CONST4 *>(l4first(&from->ne)); c != nullptr;
         c = static_cast<CONST4 *>(l4next(&from->ne, c))) {
        // A copy is passed because const4add_ne empties its argument; passing the node itself
        // would damage the list of `from`.
        CONST4 v = *c;
        const4add_ne(to, &v);
        if (v.len != 0)
            return -1;
    }
    return 0;
}

// Every constraint of m2 into the AND leaf m1: 0, 1 (nothing matches) or -1.
int16_t bitmap4combine_and_all(BITMAP4 *m1, BITMAP4 *m2)
{
    int16_t rc = 0;
    // eq goes first, so that later constraints are merely checked against it: with eq 5 taken
    // over, lt 9 returns 0 and lt 4 returns 1. The first nonzero result stops the chain and leaves
    // the constraints not yet reached in m2.
    if (rc == 0 && const4present(&m2->eq))
        rc = bitmap4combine_and_eq(m1, m2);
    if (rc == 0 && m2->ne.n_link != 0)
        rc = bitmap4combine_and_ne(m1, m2);
    if (rc == 0 && const4present(&m2->lt))
        rc = bitmap4combine_and_lt(m1, m2);
    if (rc == 0 && const4present(&m2->le))
        rc = bitmap4combine_and_le(m1, m2);
    if (rc == 0 && const4present(&m2->gt))
        rc = bitmap4combine_and_gt(m1, m2);
    if (rc == 0 && const4present(&m2->ge))
        rc = bitmap4combine_and_ge(m1, m2);
    return rc;
}
