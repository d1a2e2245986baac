// Intrusive circular doubly linked lists. Members are identified by the
// address of their LINK4; list operations never allocate or free.
#include <assert.h>

#include "d4int.h"

namespace {

// The pointer must be the address of the LINK4 itself, as no offset is applied. A member linked
// through a later LINK4 is passed, and returned, by that link's address.
LINK4 *as_link(const void *p)
{
    return static_cast<LINK4 *>(const_cast<void *>(p));
}

// A sole member points to itself both ways, so the other routines can follow n and p without null
// checks.
bool add_to_empty(LIST4 *list, LINK4 *item)
{
    if (list->last != nullptr)
        return false;
    list->last = item;
    item->n = item;
    item->p = item;
    list->n_link = 1;
    return true;
}

void link_after(LINK4 *anchor, LINK4 *item)
{
    // The item's own links are set first because anchor->n is overwritten last and still leads to
    // the old successor until then. With one member, anchor->n is the anchor itself and the result
    // is a ring of two.
    item->p = anchor;
    item->n = anchor->n;
    anchor->n->p = item;
    anchor->n = item;
}

}  // namespace

extern "C" {

void l4add(LIST4 *list, void *item)
{
    if (list == nullptr || item == nullptr)
        return;
    l4add_after(list, list->last, item);
}

void l4add_after(LIST4 *list, void *anchor, void *item)
{
    if (list == nullptr || item == nullptr)
        return;
    LINK4 *link = as_link(item);
    assert(link != list->last);
    if (add_to_empty(list, link))
        return;
    // In a list that has members, a null anchor leaves the item unlinked and the count unchanged;
    // in an empty list the anchor is ignored.
    if (anchor == nullptr)
        return;
    link_after(as_link(anchor), link);
    if (anchor == list->last)
        list->last = link;
    ++list->n_link;
}

void l4add_before(LIST4 *list, void *anchor, void *item)
{
    if (list == nullptr || item == nullptr)
        return;
    LINK4 *link = as_link(item);
    assert(link != list->last);
    if (add_to_empty(list, link))
        return;
    if (anchor == nullptr)
        return;
    // Before the first member means after the last one in the ring. `last` stays put, so the item
    // becomes last->n, the new first.
    link_after(as_link(anchor)->p, link);
    ++list->n_link;
}

void *l4first(const LIST4 *list)
{
    if (list == nullptr || list->last == nullptr)
        return nullptr;
    return list->last->n;
}

void *l4last(const LIST4 *list)
{
    return list != nullptr ? list->last : nullptr;
}

void *l4next(const LIST4 *list, const void *link)
{
    if (list == nullptr || list->last == nullptr)
        return nullptr;
    if (link == nullptr)
        return list->last->n;
    // The ring has no natural end, so comparing with `last` is what stops a traversal.
    if (link == list->last)
        return nullptr;
    return as_link(link)->n;
}

void *l4prev(const LIST4 *list, const void *link)
{
    if (list == nullptr || list->last == nullptr)
        return nullptr;
    if (link == nullptr)
        return list->last;
    if (link == list->last->n)
        return nullptr;
    return as_link(link)->p;
}

void l4remove(LIST4 *list, void *item)
{
    if (list == nullptr || item == nullptr)
        return;
    assert(list->n_link > 0);
    LINK4 *link = as_link(item);
    // The mark moves to the predecessor, which for the first member is the last one, and becomes
    // null when the sole member goes.
    if (list->selected == item)
        list->selected = link->p != link ? link->p : nullptr;
    link->p->n = link->n;
    link->n->p = link->p;
    // A sole member still points to itself after the relinking above, which is how the list is
    // recognised as becoming empty.
    if (link == list->last)
        list->last = list->last->p == list->last ? nullptr : link->p;
    --list->n_link;
}

void *l4pop(LIST4 *list)
{
    if (list == nullptr || list->last == nullptr)
        return nullptr;
    LINK4 *item = list->last;
    l4remove(list, item);
    return item;
}

int16_t l4seek(const LIST4 *list, const void *item)
{
    for (void *link = l4next(list, nullptr); link != nullptr; link = l4next(list, link))
        if (link == item)
            return 1;
    return 0;
}

}  // extern "C"
