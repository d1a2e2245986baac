// The bitmap tree of a query: built from the comparisons of root tag
// expressions with constants, restructured, turned into the root's bit
// array; and the conjuncts it answers completely.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>

#include "e4int.h"
#include "r4log.h"

namespace {

bool failing(VESK4 *vesk) { return vesk == nullptr || vesk->error_code < 0; }

// Files of this many records or more get no bit array (one bit per record
// plus 2 bytes must fit in 65535 bytes).
constexpr int32_t k_most_records = 0x7FFE8;

enum Kind { k_none, k_eq, k_ne, k_ge, k_le, k_gt, k_lt };

// The constraint kind of a comparison row, or k_none for rows the bitmap
// does not answer (logical operands, and dates: a blank date keys after
// every date but evaluates before them).
Kind kind_of(int16_t row, bool *numeric)
{
    *numeric = false;
    switch (row) {
    case 26: return k_eq;
    case 28: *numeric = true; return k_eq;
    case 30: case 31: return k_ne;
    case 32: *numeric = true; return k_ne;
    case 35: return k_ge;
    case 36: *numeric = true; return k_ge;
    case 38: return k_le;
    case 39: *numeric = true; return k_le;
    case 41: return k_gt;
    case 42: *numeric = true; return k_gt;
    case 44: return k_lt;
    case 45: *numeric = true; return k_lt;
    default: return k_none;
    }
}

// The double is the value of its own 15-digit decimal (what a numeric key
// holds), so that keys and values order alike.
bool fits_key(const char *bytes)
{
    double v;
    memcpy(&v, bytes, sizeof v);
    if (!std::isfinite(v))
        return false;
    char text[40];
    snprintf(text, sizeof text, "%.15g", v);
    return strtod(text, nullptr) == v;
}

// The operator seen from the other side (constant first).
Kind mirrored(Kind k)
{
    switch (k) {
    case k_lt: return k_gt;
    case k_gt: return k_lt;
    case k_le: return k_ge;
    case k_ge: return k_le;
    default: return k;
    }
}

BITMAP4 *comparison_leaf(L4LOGICAL *log, int16_t top, RELATE4 *relate)
{
    EXPR4 *e = log->expr;
    E4INFO *info = e->info + top;
    bool numeric = false;
    Kind kind = kind_of(info->function_i, &numeric);
    if (kind == k_none || info->num_parms != 2 || top < 2)
        return nullptr;
    const int16_t second = static_cast<int16_t>(top - 1);
    const int16_t first = static_cast<int16_t>(second - e->info[second].num_entries);
    if (first < 0 || first - e->info[first].num_entries + 1 < 0)
        return nullptr;
    E4INFO_REPORT *rep = log->info_report;
    int16_t tag_pos, const_pos;
    if (e4is_constant(e->info + second) &&
        e4is_tag(rep != nullptr ? rep + first : nullptr, e, e->info + first, relate->data)) {
        tag_pos = first;
        const_pos = second;
    } else if (e4is_constant(e->info + first) &&
               e4is_tag(rep != nullptr ? rep + second : nullptr, e, e->info + second, relate->data)) {
        tag_pos = second;
        const_pos = first;
        kind = mirrored(kind);
    } else {
        return nullptr;
    }
    TAG4 *tag = nullptr;
    if (rep != nullptr)
        tag = rep[tag_pos].tag;
    if (tag == nullptr) {
        E4INFO_REPORT r{};
        e4is_tag(&r, e, e->info + tag_pos, relate->data);
        tag = r.tag;
    }
    if (tag == nullptr || tag->header.type != (numeric ? 'N' : 'C'))
        return nullptr;
    BITMAP4 *leaf = bitmap4create(log, relate, 0, 0);
    if (leaf == nullptr)
        return nullptr;
    leaf->tag = tag;
    leaf->pos = top;
    CONST4 con{};
    if (const4get(&con, leaf, log, const_pos) < 0) {
        bitmap4destroy(leaf);
        return nullptr;
    }
    const bool text = leaf->type == r4str;
    // A number whose key (its 15-digit decimal) stands for another value
    // than the constant compares differently in the tag.
    if (numeric && leaf->type == r4num_doub && con.len == 8 && !fits_key(const4return(log, &con))) {
        bitmap4destroy(leaf);
        return nullptr;
    }
    // A character constant must be a non-empty prefix of the key: a longer
    // one ties with a key equal to its first key_len bytes, which a seek
    // cannot express.
    if ((numeric && (leaf->type != r4num_doub || con.len != 8)) || (!numeric && !text) ||
        (text && (con.len == 0 || con.len > tag->header.key_len))) {
        bitmap4destroy(leaf);
        return nullptr;
    }
    // A key that begins with a shorter character constant is greater than it.
    if (kind == k_gt && text && con.len < tag->header.key_len)
        kind = k_ge;
    switch (kind) {
    case k_eq: leaf->eq = con; break;
    case k_ge: leaf->ge = con; break;
    case k_le: leaf->le = con; break;
    case k_gt: leaf->gt = con; break;
    case k_lt: leaf->lt = con; break;
    case k_ne:
        const4add_ne(leaf, &con);
        if (con.len != 0) {
            bitmap4destroy(leaf);
            e4(log->vesk, err4memory, nullptr);
            return nullptr;
        }
        break;
    default: break;
    }
    leaf->complete = 1;
    return leaf;
}

// The relation's nodes include one that stops the walk when its look-up
// fails: leaving out root records would leave out that stop too.
bool has_terminating_node(RELATE4 *relate)
{
    for (RELATE4 *on = relate; on != nullptr; relate4next(&on))
        if (on->master != nullptr && on->error_action == relate4terminate)
            return true;
    return false;
}

void quiet_memory(VESK4 *vesk)
{
    if (vesk->error_code == err4memory)
        vesk->error_code = 0;
}

}  // namespace

BITMAP4 *bitmap4create(L4LOGICAL *log, RELATE4 *relate, char and_or, char branch)
{
    VESK4 *vesk = log->vesk;
    if (vesk->bitmap_memory == nullptr)
        return nullptr;
    auto *map = static_cast<BITMAP4 *>(mem4alloc2(vesk->bitmap_memory, vesk));
    if (map == nullptr) {
        if (vesk->error_code >= 0)
            e4(vesk, err4memory, nullptr);
        return nullptr;
    }
    memset(map, 0, sizeof *map);
    map->log = log;
    map->relate = relate;
    map->and_or = and_or;
    map->branch = branch;
    map->pos = -1;
    return map;
}

void bitmap4destroy(BITMAP4 *map)
{
    if (map == nullptr)
        return;
    CONST4 *c;
    while ((c = static_cast<CONST4 *>(l4first(&map->ne))) != nullptr)
        const4delete_ne(&map->ne, c);
    mem4free(map->log->vesk->bitmap_memory, map);
}

void bitmaps4free(BITMAP4 *map)
{
    if (map == nullptr)
        return;
    BITMAP4 *child;
    while ((child = static_cast<BITMAP4 *>(l4first(&map->children))) != nullptr) {
        l4remove(&map->children, child);
        bitmaps4free(child);
    }
    bitmap4destroy(map);
}

void bitmap4free(L4LOGICAL *log, BITMAP4 *map)
{
    bitmaps4free(map);
    if (log != nullptr) {
        u4free(log->buf);
        log->buf = nullptr;
        log->buf_pos = 0;
        log->buf_len = 0;
    }
}

BITMAP4 *bitmap4can(L4LOGICAL *log, int16_t *pos, RELATE4 *relate)
{
    EXPR4 *e = log->expr;
    const int16_t top = *pos;
    if (top < 0 || top >= e->info_n || failing(log->vesk))
        return nullptr;
    E4INFO *info = e->info + top;
    *pos = static_cast<int16_t>(top - info->num_entries);
    const int16_t row = info->function_i;
    if (row == E4AND || row == E4OR) {
        const char and_or = row == E4AND ? 1 : 2;
        BITMAP4 *branch = bitmap4create(log, relate, and_or, 1);
        if (branch == nullptr)
            return nullptr;
        branch->pos = top;
        bool complete = true;
        int16_t p = static_cast<int16_t>(top - 1);
        for (int16_t i = 0; i < info->num_parms && p >= 0; ++i) {
            BITMAP4 *child = bitmap4can(log, &p, relate);
            if (failing(log->vesk) || (child == nullptr && and_or == 2)) {
                bitmaps4free(child);
                bitmaps4free(branch);
                return nullptr;
            }
            if (child == nullptr) {
                complete = false;  // the operand is tested record by record
                continue;
            }
            if (!child->branch && child->and_or == 0)
                child->and_or = and_or;
            complete = complete && child->complete;
            l4add(&branch->children, child);
        }
        if (branch->children.n_link == 0) {
            bitmaps4free(branch);
            return nullptr;
        }
        branch->complete = complete ? 1 : 0;
        return branch;
    }
    return comparison_leaf(log, top, relate);
}

BITMAP4 *bitmap4init(L4LOGICAL *log, int16_t pos)
{
    RELATION4 *relation = log->relation;
    RELATE4 *root = &relation->relate;
    VESK4 *vesk = log->vesk;
    if (vesk->bitmap_disable || d4reccount(root->data) >= k_most_records || has_terminating_node(root)) {
        relation->bitmaps_freed = 1;
        return nullptr;
    }
    if (vesk->bitmap_memory == nullptr) {
        vesk->bitmap_memory = mem4create(vesk, 10, static_cast<uint16_t>(sizeof(BITMAP4)), 5, 0);
        if (vesk->bitmap_memory == nullptr)
            return nullptr;
    }
    BITMAP4 *map = bitmap4can(log, &pos, root);
    if (map == nullptr)
        quiet_memory(vesk);
    return map;
}

extern "C" int16_t bitmap4evaluate(L4LOGICAL *log, int16_t pos)
{
    if (log == nullptr || log->expr == nullptr || failing(log->vesk))
        return 0;
    VESK4 *vesk = log->vesk;
    RELATION4 *relation = log->relation;
    RELATE4 *root = &relation->relate;
    BITMAP4 *map = bitmap4init(log, pos);
    if (map == nullptr) {
        quiet_memory(vesk);
        bitmap4free(log, nullptr);
        return 0;
    }
    // The conjuncts the tree stands for exactly, noted before restructuring
    // merges their constraints.
    int16_t count = log4conjuncts(log, nullptr, 0);
    auto *answered = static_cast<int16_t *>(u4alloc(static_cast<int32_t>(sizeof(int16_t)) * (count + 1)));
    int16_t n_answered = 0;
    if (answered == nullptr) {
        bitmap4free(log, map);
        return 0;
    }
    const int16_t last = static_cast<int16_t>(log->expr->info_n - 1);
    if (pos == last && log->expr->info[last].function_i == E4AND && map->pos == last) {
        for (auto *c = static_cast<BITMAP4 *>(l4first(&map->children)); c != nullptr;
             c = static_cast<BITMAP4 *>(l4next(&map->children, c)))
            if (c->complete && n_answered < count)
                answered[n_answered++] = c->pos;
    } else if (map->complete && map->pos == pos) {
        answered[n_answered++] = pos;
    }
    F4FLAG *flags = nullptr;
    map = bitmap4redistribute(nullptr, map, 1);
    if (map != nullptr && !failing(vesk))
        map = bitmap4redistribute_branch(nullptr, map);
    if (map != nullptr && !failing(vesk))
        flags = bitmap4generate(map);
    bitmap4free(log, map);
    if (flags != nullptr && !failing(vesk)) {
        u4free(root->set.flags);
        root->set = *flags;
        root->set.vesk = vesk;
        for (int16_t k = 0; k < n_answered; ++k)
            if (log->info_report != nullptr)
                log->info_report[answered[k]].answered = 1;
    } else {
        // Whatever failed, nothing of the tree is used: every conjunct is
        // tested record by record.
        if (flags != nullptr)
            u4free(flags->flags);
        relation->bitmaps_freed = 1;
    }
    u4free(flags);
    u4free(answered);
    quiet_memory(vesk);
    return 0;
}
