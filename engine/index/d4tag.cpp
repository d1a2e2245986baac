// Choosing the order a table is walked in: finding a tag by name, the
// default tag, walking every tag of every open index forwards and
// backwards, and selecting a tag (or record-number order).
//
// The selection lives in two places: the table's indexes.selected names the
// index that holds the selected tag and that index's tags.selected names the
// tag. d4tag_select keeps every other index's tags.selected null, so when
// the selected index is closed (and the list hands the selection to the
// previous index) that index has no selected tag, which is record-number
// order: closing the index of the selected tag never puts another index's
// tag in charge silently.
#include <string.h>

#include "i4int.h"

namespace {

// The first index after `from` (the first of all with null) that has tags,
// or null.
INDEX4 *index_with_tags_after(DATA4 *d4, INDEX4 *from)
{
    for (void *p = l4next(&d4->indexes, from); p != nullptr; p = l4next(&d4->indexes, p)) {
        INDEX4 *i4 = static_cast<INDEX4 *>(p);
        if (i4->tags.n_link > 0)
            return i4;
    }
    return nullptr;
}

INDEX4 *index_with_tags_before(DATA4 *d4, INDEX4 *from)
{
    for (void *p = l4prev(&d4->indexes, from); p != nullptr; p = l4prev(&d4->indexes, p)) {
        INDEX4 *i4 = static_cast<INDEX4 *>(p);
        if (i4->tags.n_link > 0)
            return i4;
    }
    return nullptr;
}

// True when the tag belongs to an index that is open on this table.
bool tag_of_table(DATA4 *d4, const TAG4 *t4)
{
    return t4 != nullptr && t4->index != nullptr && t4->index->data == d4 &&
           l4seek(&d4->indexes, t4->index) != 0;
}

}  // namespace

extern "C" {

TAG4 *d4tag(DATA4 *d4, const char *tag_name)
{
    if (d4 == nullptr || tag_name == nullptr)
        return nullptr;
    char want[11];
    size_t n = 0;
    for (; n < 10 && tag_name[n] != '\0'; n++)
        want[n] = c4ascii_upper(tag_name[n]);
    while (n > 0 && want[n - 1] == ' ')
        n--;
    want[n] = '\0';
    for (TAG4 *t4 = d4tag_next(d4, nullptr); t4 != nullptr; t4 = d4tag_next(d4, t4))
        if (strcmp(t4->alias, want) == 0)
            return t4;
    if (d4->vesk->tag_name_error)
        e4describe(d4->vesk, err4tag_name, tag_name, nullptr, nullptr);
    return nullptr;
}

TAG4 *d4tag_default(DATA4 *d4)
{
    if (d4 == nullptr)
        return nullptr;
    TAG4 *t4 = d4tag_selected(d4);
    return t4 != nullptr ? t4 : d4tag_next(d4, nullptr);
}

TAG4 *d4tag_next(DATA4 *d4, TAG4 *t4)
{
    if (d4 == nullptr)
        return nullptr;
    if (t4 == nullptr) {
        INDEX4 *i4 = index_with_tags_after(d4, nullptr);
        return i4 != nullptr ? static_cast<TAG4 *>(l4first(&i4->tags)) : nullptr;
    }
    if (!tag_of_table(d4, t4))
        return nullptr;
    INDEX4 *i4 = t4->index;
    if (void *next = l4next(&i4->tags, t4); next != nullptr)
        return static_cast<TAG4 *>(next);
    i4 = index_with_tags_after(d4, i4);
    return i4 != nullptr ? static_cast<TAG4 *>(l4first(&i4->tags)) : nullptr;
}

TAG4 *d4tag_prev(DATA4 *d4, TAG4 *t4)
{
    if (d4 == nullptr)
        return nullptr;
    if (t4 == nullptr) {
        INDEX4 *i4 = index_with_tags_before(d4, nullptr);
        return i4 != nullptr ? static_cast<TAG4 *>(l4last(&i4->tags)) : nullptr;
    }
    if (!tag_of_table(d4, t4))
        return nullptr;
    INDEX4 *i4 = t4->index;
    if (void *prev = l4prev(&i4->tags, t4); prev != nullptr)
        return static_cast<TAG4 *>(prev);
    i4 = index_with_tags_before(d4, i4);
    return i4 != nullptr ? static_cast<TAG4 *>(l4last(&i4->tags)) : nullptr;
}

void d4tag_select(DATA4 *d4, TAG4 *t4)
{
    if (d4 == nullptr)
        return;
    if (t4 != nullptr && !tag_of_table(d4, t4)) {
        e4describe(d4->vesk, err4parameter, "d4tag_select()", "Tag of another table", t4->alias);
        return;
    }
    for (void *p = l4first(&d4->indexes); p != nullptr; p = l4next(&d4->indexes, p))
        static_cast<INDEX4 *>(p)->tags.selected = nullptr;
    if (t4 == nullptr) {
        d4->indexes.selected = nullptr;
        return;
    }
    t4->index->tags.selected = t4;
    d4->indexes.selected = t4->index;
}

TAG4 *d4tag_selected(DATA4 *d4)
{
    if (d4 == nullptr)
        return nullptr;
    INDEX4 *i4 = static_cast<INDEX4 *>(d4->indexes.selected);
    if (i4 == nullptr)
        return nullptr;
    // An index without a selected tag (the one the selection passed to when
    // the selected index was closed) means record-number order.
    TAG4 *t4 = static_cast<TAG4 *>(i4->tags.selected);
    if (t4 == nullptr || t4->index != i4)
        return nullptr;
    return t4;
}

}  // extern "C"
