// The tables whose record numbers are stored with every sorted entry of a
// relation (R4DATA_LIST).
#include <string.h>

#include "r4int.h"

namespace {

// The expression reads a field of the table.
bool reads_table(const EXPR4 *expr, const DATA4 *data)
{
    for (int16_t i = 0; i < expr->info_n; ++i) {
        const FIELD4 *field = expr->info[i].field_ptr;
        if (field != nullptr && field->data == data)
            return true;
    }
    return false;
}

// A node with more than one scan slave: each of those slaves is stored with
// the sorted entries (only one of them stands on real records at a time, and
// the entry says which).
bool has_scan_siblings(const RELATE4 *relate)
{
    if (relate->master == nullptr || relate->relation_type != relate4scan)
        return false;
    int n = 0;
    for (auto *s = static_cast<RELATE4 *>(l4first(&relate->master->slaves)); s != nullptr;
         s = static_cast<RELATE4 *>(l4next(&relate->master->slaves, s)))
        n += s->relation_type == relate4scan ? 1 : 0;
    return n > 1;
}

}  // namespace

extern "C" {

int16_t r4data_list_add(LIST4 *list, DATA4 *data, RELATE4 *relate)
{
    if (list == nullptr || relate == nullptr)
        return -1;
    auto *entry = static_cast<R4DATA_LIST *>(u4alloc_free(relate->vesk, static_cast<int32_t>(sizeof(R4DATA_LIST))));
    if (entry == nullptr)
        return -1;
    memset(entry, 0, sizeof *entry);
    entry->data = data;
    entry->relate = relate;
    l4add(list, entry);
    return 0;
}

int16_t r4data_list_find(LIST4 *list, RELATE4 *relate)
{
    if (list == nullptr)
        return 0;
    for (auto *entry = static_cast<R4DATA_LIST *>(l4first(list)); entry != nullptr;
         entry = static_cast<R4DATA_LIST *>(l4next(list, entry)))
        if (entry->relate == relate)
            return 1;
    return 0;
}

void r4data_list_free(LIST4 *list)
{
    if (list == nullptr)
        return;
    R4DATA_LIST *entry;
    while ((entry = static_cast<R4DATA_LIST *>(l4pop(list))) != nullptr) {
        if (entry->relate != nullptr)
            entry->relate->sort_type = 0;
        u4free(entry);
    }
}

int16_t r4data_list_build(LIST4 *list, RELATE4 *relate, EXPR4 *expr, int16_t check_type)
{
    if (list == nullptr || relate == nullptr || expr == nullptr)
        return -1;
    int16_t must_add = reads_table(expr, relate->data) || has_scan_siblings(relate) ? 1 : 0;
    relate->sort_type = relate4sort_kept;
    int16_t pass = check_type;
    if (must_add)
        pass = relate4exact;
    else if (relate->relation_type == relate4scan)
        pass = relate4scan;
    else if (check_type != relate4scan)
        must_add = 1;
    for (auto *slave = static_cast<RELATE4 *>(l4first(&relate->slaves)); slave != nullptr;
         slave = static_cast<RELATE4 *>(l4next(&relate->slaves, slave))) {
        const int16_t rc = r4data_list_build(list, slave, expr, pass);
        if (rc < 0)
            return -1;
        if (rc == 1)
            must_add = 1;
    }
    if (must_add) {
        if (r4data_list_add(list, relate->data, relate) < 0)
            return -1;
    } else if (relate->relation_type == relate4scan) {
        relate->sort_type = relate4sort_live;
    }
    return must_add;
}

}  // extern "C"
