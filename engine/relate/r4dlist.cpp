// The relation nodes one conjunct of a query needs positioned before its
// fields can be read (DATA4LIST_ST), and reading them in.
#include <string.h>

#include "r4log.h"

extern "C" {

// A list holds distinct relation nodes in a pointer array that grows by five. Expansion appends
// the masters of the listed nodes, and reading runs from the end backwards: a list of just D, with
// master M under root R, becomes D, M, R and is read as R, M, D. Removal takes out nodes that
// another list already covers. Expansion therefore has to come before removal and reading.
int16_t data_list4add(DATA4LIST_ST *list, VESK4 *vesk, RELATE4 *relate)
{
    if (list == nullptr || vesk == nullptr || vesk->error_code < 0)
        return -1;
    if (relate == nullptr || data_list4is_in(list, relate))
        return 0;
    if (list->pointers_used >= list->pointers_tot) {
        const int32_t bytes = (static_cast<int32_t>(list->pointers_tot) + 5) * static_cast<int32_t>(sizeof(RELATE4 *));
        if (bytes > 0xFFFF)
            return -1;
        char *p = reinterpret_cast<char *>(list->pointers);
        // Size and address are worked on in locals and stored only after success, so a failed
        // growth leaves the list's own fields as they were.
        uint16_t have = list->mem_allocated;
        if (u4alloc_again(vesk, &p, &have, static_cast<uint16_t>(bytes)) < 0)
            return -1;
        list->pointers = reinterpret_cast<RELATE4 **>(p);
        list->mem_allocated = have;
        list->pointers_tot = static_cast<int16_t>(list->pointers_tot + 5);
    }
    list->pointers[list->pointers_used++] = relate;
    return 0;
}

int16_t data_list4is_in(DATA4LIST_ST *list, RELATE4 *relate)
{
    if (list == nullptr)
        return 0;
    for (int16_t i = 0; i < list->pointers_used; ++i)
        if (list->pointers[i] == relate)
            return 1;
    return 0;
}

void data_list4remove(DATA4LIST_ST *this_list, DATA4LIST_ST *remove_list)
{
    if (this_list == nullptr || remove_list == nullptr)
        return;
    for (int16_t i = 0; i < this_list->pointers_used;) {
        if (data_list4is_in(remove_list, this_list->pointers[i])) {
            // The last entry fills the gap, so order is not kept, and i stays put because the
            // moved entry has yet to be tested.
            this_list->pointers[i] = this_list->pointers[this_list->pointers_used - 1];
            this_list->pointers_used--;
        } else {
            ++i;
        }
    }
}

int16_t data_list4expand_from_db_tree(DATA4LIST_ST *list, VESK4 *vesk)
{
    if (list == nullptr)
        return 0;
    // The start index is fixed before masters are appended; they need no visit of their own, as
    // the inner loop already climbs to the top.
    for (int16_t i = static_cast<int16_t>(list->pointers_used - 1); i >= 0; --i)
        for (RELATE4 *m = list->pointers[i]->master; m != nullptr; m = m->master)
            if (data_list4add(list, vesk, m) < 0)
                return -1;
    return 0;
}

int16_t data_list4read_records(DATA4LIST_ST *list)
{
    if (list == nullptr)
        return 0;
    for (int16_t i = static_cast<int16_t>(list->pointers_used - 1); i >= 0; --i) {
        const int16_t rc = relate4read_in(list->pointers[i]);
        // Skip and terminate are passed on unchanged for log4true to tell apart; the nodes not yet
        // reached stay unread.
        if (rc == ret4skip || rc == ret4terminate)
            return rc;
        if (rc < 0)
            return -1;
    }
    return 0;
}

}  // extern "C"
