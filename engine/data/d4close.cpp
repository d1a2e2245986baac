// Closing a table or every table, and finding an open table by its alias.
//
// Closing works through every step even after a failure: the pending record
// is written, the header's date (and its record count when that changed
// without being written) brought up to date, the indexes, the memo file and
// the data file closed, and the memory returned. The result is the error code
// in force when the close began, unless a later step failed.
#include <string.h>

#include "d4dataint.h"

extern "C" {

int16_t d4close(DATA4 *d4)
{
    if (d4 == nullptr || d4->vesk == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    const int16_t saved = e4set(vesk, 0);
    int16_t result = saved;

    // A record that a unique tag refused with the error message is not
    // offered again: the error that refused it is still in force.
    if (d4->unique_refused && saved == err4unique)
        d4->record_changed = 0;

    const bool open = file4open_test(&d4->file) != 0;
    if (open && d4->record != nullptr) {
        const int16_t rc = d4update(d4);
        if (rc < 0)
            result = vesk->error_code < 0 ? vesk->error_code : rc;
        e4set(vesk, 0);
        // A pending record that stays refused is lost with the close; say so.
        if (d4->unique_refused && result >= 0)
            result = ret4unique;
        if (d4->file_changed || d4->count_dirty) {
            if (d4update_header(d4, 1, d4->count_dirty ? 1 : 0) != 0)
                result = vesk->error_code < 0 ? vesk->error_code : -1;
            e4set(vesk, 0);
        }
    }

    if (d4index_close_all(d4) != 0)
        result = vesk->error_code < 0 ? vesk->error_code : -1;
    e4set(vesk, 0);
    if (memo4file_close(d4) != 0)
        result = vesk->error_code < 0 ? vesk->error_code : -1;
    e4set(vesk, 0);

    if (open)
        l4remove(&vesk->data_list, d4);
    if (file4close(&d4->file) != 0)
        result = vesk->error_code < 0 ? vesk->error_code : -1;

    u4free(d4->record);
    u4free(d4->record_old);
    u4free(d4->fields);
    d4->record = d4->record_old = nullptr;
    d4->fields = nullptr;
    mem4free(vesk->data_memory, d4);

    vesk->error_code = result;
    return result;
}

// Every open table of the settings object, in the order of opening; also
// the settings' teardown (d4init_undo, through d4hooks.close_all).
int16_t d4close_all(VESK4 *vesk)
{
    if (vesk == nullptr)
        return -1;
    int16_t result = 0;
    LINK4 *next = nullptr;
    for (LINK4 *link = static_cast<LINK4 *>(l4first(&vesk->data_list)); link != nullptr; link = next) {
        next = static_cast<LINK4 *>(l4next(&vesk->data_list, link));
        if (d4close(reinterpret_cast<DATA4 *>(link)) < 0)
            result = -1;
    }
    if (vesk->error_code < 0)
        result = -1;
    return result;
}

// The first open table, in the order of opening, whose alias is the given
// name (at most 11 characters of it, in upper case).
DATA4 *d4data(VESK4 *vesk, const char *alias)
{
    if (vesk == nullptr || alias == nullptr)
        return nullptr;
    char want[12];
    const size_t n = strnlen(alias, 11);
    memcpy(want, alias, n);
    want[n] = '\0';
    c4upper(want);
    for (void *p = l4first(&vesk->data_list); p != nullptr; p = l4next(&vesk->data_list, p)) {
        DATA4 *d4 = static_cast<DATA4 *>(p);
        if (strcmp(d4->alias, want) == 0)
            return d4;
    }
    return nullptr;
}

}  // extern "C"
