// Restructuring the bitmap tree: constraints on one tag under one AND or
// OR meet in one leaf (so that each tag is walked once), by the combination
// rules (r4combine.cpp). Restructuring never changes the records the tree
// stands for. Leaves are merged only where their constants compare by one
// order: numbers, and character constants of one length (a shorter one
// stands for every key that begins with it, which no bound of another
// length expresses); other leaves stay apart and their arrays are combined.
#include <initializer_list>

#include "r4log.h"

namespace {

int16_t constraint_count(BITMAP4 *m)
{
    return static_cast<int16_t>(const4present(&m->eq) + const4present(&m->lt) + const4present(&m->le) +
                                const4present(&m->gt) + const4present(&m->ge) + m->ne.n_link);
}

// Every constant of both leaves has one length (numbers always do).
bool one_order(BITMAP4 *a, BITMAP4 *b)
{
    if (a->type != b->type)
        return false;
    if (a->type != 'C' && a->type != 'N')
        return true;
    uint16_t len = 0;
    for (BITMAP4 *m : {a, b}) {
        for (CONST4 *c : {&m->eq, &m->lt, &m->le, &m->gt, &m->ge}) {
            if (!const4present(c))
                continue;
            if (len != 0 && c->len != len)
                return false;
            len = c->len;
        }
        for (auto *c = static_cast<CONST4 *>(l4first(&m->ne)); c != nullptr;
             c = static_cast<CONST4 *>(l4next(&m->ne, c))) {
            if (len != 0 && c->len != len)
                return false;
            len = c->len;
        }
    }
    return true;
}

}  // namespace

void bitmap4collapse(BITMAP4 *parent)
{
    BITMAP4 *child;
    while ((child = static_cast<BITMAP4 *>(l4first(&parent->children))) != nullptr) {
        if (parent->tag == nullptr)
            parent->tag = child->tag;
        l4remove(&parent->children, child);
        bitmaps4free(child);
    }
    CONST4 *c;
    while ((c = static_cast<CONST4 *>(l4first(&parent->ne))) != nullptr)
        const4delete_ne(&parent->ne, c);
    for (CONST4 *k : {&parent->lt, &parent->le, &parent->gt, &parent->ge, &parent->eq})
        const4clear(k);
    parent->branch = 0;
    parent->no_match = 1;
}

BITMAP4 *bitmap4combine_leafs(BITMAP4 *parent, BITMAP4 *m1, BITMAP4 *m2)
{
    // Under OR a leaf takes one more constraint at a time.
    const bool is_and = m1->and_or == 1;
    if (!is_and && constraint_count(m2) != 1)
        return m2;
    int16_t rc = 0;
    if (is_and) {
        rc = bitmap4combine_and_all(m1, m2);
    } else if (const4present(&m2->eq)) {
        rc = bitmap4combine_or_eq(m1, m2);
    } else if (m2->ne.n_link != 0) {
        rc = bitmap4combine_or_ne(m1, m2);
    } else if (const4present(&m2->lt)) {
        rc = bitmap4combine_or_lt(m1, m2);
    } else if (const4present(&m2->le)) {
        rc = bitmap4combine_or_le(m1, m2);
    } else if (const4present(&m2->gt)) {
        rc = bitmap4combine_or_gt(m1, m2);
    } else if (const4present(&m2->ge)) {
        rc = bitmap4combine_or_ge(m1, m2);
    }
    if (rc < 0) {
        if (m1->log->vesk->error_code >= 0)
            e4(m1->log->vesk, err4memory, nullptr);
        return m2;
    }
    if (rc == 1) {
        bitmap4collapse(parent);
        return nullptr;
    }
    return constraint_count(m2) == 0 ? m1 : m2;
}

// The AND of a copy of the AND leaf with one constraint (con of kind
// con_type: '=' eq, '#' ne, '<' lt, 'l' le, '>' gt, 'g' ge): the new leaf,
// or null when it matches nothing (or on failure, with error_code set).
BITMAP4 *bitmap4constant_combine(BITMAP4 *parent, BITMAP4 *old_and_map, CONST4 *con, int16_t con_type)
{
    L4LOGICAL *log = old_and_map->log;
    BITMAP4 *leaf = bitmap4create(log, old_and_map->relate, 1, 0);
    BITMAP4 *one = bitmap4create(log, old_and_map->relate, 1, 0);
    if (leaf == nullptr || one == nullptr || bitmap4copy(leaf, old_and_map) < 0) {
        bitmap4destroy(leaf);
        bitmap4destroy(one);
        return nullptr;
    }
    leaf->and_or = 1;
    one->tag = old_and_map->tag;
    one->type = old_and_map->type;
    CONST4 c = *con;
    switch (con_type) {
    case '=': one->eq = c; break;
    case '<': one->lt = c; break;
    case 'l': one->le = c; break;
    case '>': one->gt = c; break;
    case 'g': one->ge = c; break;
    default:
        const4add_ne(one, &c);
        if (c.len != 0 && log->vesk->error_code >= 0)
            e4(log->vesk, err4memory, nullptr);
        break;
    }
    const int16_t rc = log->vesk->error_code < 0 ? -1 : bitmap4combine_and_all(leaf, one);
    bitmap4destroy(one);
    (void)parent;
    if (rc != 0) {
        if (rc < 0 && log->vesk->error_code >= 0)
            e4(log->vesk, err4memory, nullptr);
        bitmap4destroy(leaf);
        return nullptr;
    }
    return leaf;
}

// Under an AND branch, an AND leaf and an OR leaf on one tag become the OR
// of the AND leaf with each of the OR leaf's constraints (those that can
// still match); both leave the branch. The node that replaced them, or null
// when none can match (the branch then collapses).
BITMAP4 *bitmap4redistribute_leaf(BITMAP4 *parent, BITMAP4 *map1, BITMAP4 *map2)
{
    L4LOGICAL *log = map1->log;
    BITMAP4 *either = bitmap4create(log, map1->relate, 2, 1);
    if (either == nullptr)
        return nullptr;
    auto keep = [&](CONST4 *c, int16_t kind) {
        if (!const4present(c) || log->vesk->error_code < 0)
            return;
        BITMAP4 *leaf = bitmap4constant_combine(parent, map1, c, kind);
        if (leaf != nullptr)
            l4add(&either->children, leaf);
    };
    keep(&map2->eq, '=');
    keep(&map2->lt, '<');
    keep(&map2->le, 'l');
    keep(&map2->gt, '>');
    keep(&map2->ge, 'g');
    for (auto *c = static_cast<CONST4 *>(l4first(&map2->ne)); c != nullptr;
         c = static_cast<CONST4 *>(l4next(&map2->ne, c)))
        keep(c, '#');
    if (log->vesk->error_code < 0) {
        bitmaps4free(either);
        return map1;  // the caller sees the failure and discards the tree
    }
    l4remove(&parent->children, map2);
    bitmaps4free(map2);
    if (either->children.n_link == 0) {
        bitmaps4free(either);
        bitmap4collapse(parent);
        return nullptr;
    }
    BITMAP4 *result = either;
    if (either->children.n_link == 1) {
        result = static_cast<BITMAP4 *>(l4first(&either->children));
        l4remove(&either->children, result);
        bitmaps4free(either);
    }
    l4add_before(&parent->children, map1, result);
    l4remove(&parent->children, map1);
    bitmaps4free(map1);
    return result;
}

// Merges the leaves of one branch that can meet (same tag, kind and order).
static void merge_children(BITMAP4 *map)
{
    // A leaf of one constraint means the same under AND and OR.
    for (auto *a = static_cast<BITMAP4 *>(l4first(&map->children)); a != nullptr;
         a = static_cast<BITMAP4 *>(l4next(&map->children, a)))
        if (!a->branch && !a->no_match && constraint_count(a) == 1)
            a->and_or = map->and_or;
    for (auto *a = static_cast<BITMAP4 *>(l4first(&map->children)); a != nullptr;
         a = static_cast<BITMAP4 *>(l4next(&map->children, a))) {
        if (a->branch || a->no_match)
            continue;
        for (auto *b = static_cast<BITMAP4 *>(l4next(&map->children, a)); b != nullptr;) {
            auto *next = static_cast<BITMAP4 *>(l4next(&map->children, b));
            if (!b->branch && !b->no_match && b->tag == a->tag && b->and_or == a->and_or &&
                a->and_or == map->and_or && one_order(a, b)) {
                BITMAP4 *kept = bitmap4combine_leafs(map, a, b);
                if (kept == nullptr)
                    return;  // the branch collapsed
                if (kept == a) {
                    l4remove(&map->children, b);
                    bitmaps4free(b);
                }
                if (map->log->vesk->error_code < 0)
                    return;
            }
            b = next;
        }
    }
    if (map->and_or != 1)
        return;
    // An AND leaf and an OR leaf on one tag: distributed.
    for (auto *a = static_cast<BITMAP4 *>(l4first(&map->children)); a != nullptr;) {
        auto *next = static_cast<BITMAP4 *>(l4next(&map->children, a));
        if (!a->branch && !a->no_match && a->and_or == 1) {
            for (auto *b = static_cast<BITMAP4 *>(l4first(&map->children)); b != nullptr;
                 b = static_cast<BITMAP4 *>(l4next(&map->children, b))) {
                if (b == a || b->branch || b->no_match || b->and_or != 2 || b->tag != a->tag || !one_order(a, b))
                    continue;
                if (b == next)
                    next = static_cast<BITMAP4 *>(l4next(&map->children, b));
                BITMAP4 *done = bitmap4redistribute_leaf(map, a, b);
                if (done == nullptr || map->log->vesk->error_code < 0)
                    return;  // collapsed, or failed
                break;
            }
        }
        a = next;
    }
}

BITMAP4 *bitmap4redistribute(BITMAP4 *parent, BITMAP4 *map, char do_shrink)
{
    if (map == nullptr || !map->branch)
        return map;
    // Children first; a child branch of the same kind gives its children up.
    for (auto *c = static_cast<BITMAP4 *>(l4first(&map->children)); c != nullptr;) {
        auto *next = static_cast<BITMAP4 *>(l4next(&map->children, c));
        c = bitmap4redistribute(map, c, do_shrink);
        if (c->branch && c->and_or == map->and_or) {
            BITMAP4 *g;
            while ((g = static_cast<BITMAP4 *>(l4first(&c->children))) != nullptr) {
                l4remove(&c->children, g);
                l4add_before(&map->children, c, g);
            }
            l4remove(&map->children, c);
            bitmaps4free(c);
        }
        c = next;
    }
    if (map->log->vesk->error_code < 0)
        return map;
    merge_children(map);
    if (!map->branch)
        return map;  // collapsed
    if (do_shrink && map->children.n_link == 1) {
        auto *only = static_cast<BITMAP4 *>(l4first(&map->children));
        l4remove(&map->children, only);
        if (only->and_or == 0)
            only->and_or = map->and_or;
        if (parent != nullptr) {
            l4add_before(&parent->children, map, only);
            l4remove(&parent->children, map);
        }
        bitmaps4free(map);
        return only;
    }
    return map;
}

BITMAP4 *bitmap4redistribute_branch(BITMAP4 *parent, BITMAP4 *map)
{
    // A second pass: leaves that met only after the first merged further.
    return bitmap4redistribute(parent, map, 1);
}
