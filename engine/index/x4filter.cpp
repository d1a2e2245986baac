// Filtered walks: the table moves as d4top, d4skip, d4go and d4seek move it
// (in the selected tag's order or in record order), and every record it
// reaches is shown to the application's routine, which keeps it or sends the
// walk on to the next one in the same direction.
//
// A seek that matched exactly may have to move past the matching records the
// routine rejects; whether the record it ends on still has the searched key
// is decided as d4seek decides it: the record's key (encoded as the tag
// stores it) against the search key (converted as d4seek converts it) under
// the tag's own comparison. So a zero matches every zero however it was
// written, numbers match by value to the digits a key holds, and an empty
// date text (day 0) never matches a blank date (keyed after every date).
#include <string.h>

#include "d4dataint.h"
#include "i4int.h"

namespace {

// The table's record the skip started from, loaded again without reporting
// a record that cannot be read.
int16_t reload_quiet(DATA4 *d4, int32_t rec)
{
    return d4go_with(d4, rec, 0);
}

// Nothing passes: the end of the table, which is also its beginning.
int16_t none_passes(X4FILTER *f)
{
    const int16_t rc = x4filter_go_eof(f);
    if (rc == ret4eof)
        f->data->bof_flag = 1;
    return rc;
}

bool usable(const X4FILTER *f)
{
    return f != nullptr && f->data != nullptr && f->data->vesk != nullptr;
}

}  // namespace

extern "C" {

void x4init_work(X4FILTER *f, DATA4 *data, X4ROUTINE routine, void *routine_data)
{
    if (f == nullptr)
        return;
    f->data = data;
    f->routine = routine;
    f->routine_data = routine_data;
}

int16_t x4filter_test(X4FILTER *f)
{
    if (!usable(f))
        return -1;
    if (f->routine == nullptr)
        return e4describe(f->data->vesk, err4info, "x4filter_test()", nullptr, nullptr);
    return f->routine(f->routine_data);
}

int16_t x4find_good(X4FILTER *f, int16_t direction)
{
    if (!usable(f))
        return -1;
    const int32_t step = direction < 0 ? -1 : 1;
    for (;;) {
        const int16_t answer = x4filter_test(f);
        if (answer != ret4filter_out)
            return answer;
        const int16_t rc = d4skip(f->data, step);
        if (rc != ret4success)
            return rc;
    }
}

int16_t x4filter_go_eof(X4FILTER *f)
{
    if (!usable(f))
        return -1;
    const int16_t rc = d4go_eof(f->data);
    if (rc != ret4eof)
        return rc;
    const int16_t answer = x4filter_test(f);
    return answer == ret4filter_keep || answer == ret4filter_out ? ret4eof : answer;
}

int16_t x4top(X4FILTER *f)
{
    if (!usable(f))
        return -1;
    const int16_t rc = d4top(f->data);
    if (rc != 0)
        return rc;
    const int16_t good = x4find_good(f, 1);
    if (good == ret4filter_keep)
        return ret4success;
    if (good == ret4eof)
        return none_passes(f);
    return good;
}

int16_t x4bottom(X4FILTER *f)
{
    if (!usable(f))
        return -1;
    const int16_t rc = d4bottom(f->data);
    if (rc != 0)
        return rc;
    const int16_t good = x4find_good(f, -1);
    if (good == ret4filter_keep)
        return ret4success;
    if (good == ret4bof)
        return none_passes(f);
    return good;
}

int16_t x4skip(X4FILTER *f, int32_t n)
{
    if (!usable(f))
        return -1;
    DATA4 *d4 = f->data;
    if (d4->vesk->error_code < 0)
        return -1;
    const int16_t direction = n < 0 ? -1 : 1;
    const int64_t steps = n < 0 ? -int64_t(n) : int64_t(n);
    for (int64_t i = 0; i < steps; i++) {
        const int32_t from = d4->rec_num;
        const bool from_end = d4->eof_flag != 0;
        int16_t rc = d4skip(d4, direction);
        if (rc == ret4success)
            rc = x4find_good(f, direction);
        if (rc == ret4filter_keep)
            continue;
        if (rc != ret4eof && rc != ret4bof)
            return rc;
        if (direction > 0)
            return x4filter_go_eof(f);
        // Before the first passing record: back where the step began (the
        // end of the table when nothing passes).
        const int16_t back = from_end ? d4go_eof(d4) : reload_quiet(d4, from);
        if (back != 0 && back != ret4eof)
            return back;
        d4->bof_flag = 1;
        return ret4bof;
    }
    if (direction < 0)
        return d4->bof_flag ? ret4bof : ret4success;
    return d4->eof_flag ? ret4eof : ret4success;
}

int16_t x4go(X4FILTER *f, int32_t rec)
{
    if (!usable(f))
        return -1;
    const int16_t rc = d4go(f->data, rec);
    if (rc != 0)
        return rc;
    const int16_t answer = x4filter_test(f);
    if (answer == ret4filter_out)
        return ret4entry;
    if (answer == ret4filter_keep)
        return ret4success;
    return answer;
}

int16_t x4seek_do(X4FILTER *f, int16_t seek_result, const void *key, int16_t len)
{
    if (!usable(f))
        return -1;
    const int16_t good = x4find_good(f, 1);
    if (good != ret4filter_keep)
        return good;
    if (seek_result == ret4after)
        return ret4after;
    // The records of an exact match may all have been left out: the one
    // reached is a match only when its own key is still the searched one.
    TAG4 *t4 = d4tag_default(f->data);
    if (t4 == nullptr)
        return ret4no_tag;
    if (key == nullptr || len < 0 || len > t4->header.key_len)
        return -1;
    char record_key[I4KEY_MAX + 8];
    if (t4record_key(t4, record_key) != 0)
        return -1;
    return t4->cmp(record_key, key, static_cast<uint16_t>(len)) == 0 ? ret4success : ret4after;
}

int16_t x4seek(X4FILTER *f, const char *search)
{
    if (!usable(f) || search == nullptr)
        return -1;
    DATA4 *d4 = f->data;
    const int16_t rc = d4seek(d4, search);
    if (rc != ret4success && rc != ret4after)
        return rc;
    TAG4 *t4 = d4tag_default(d4);
    if (t4 == nullptr)
        return ret4no_tag;
    char key[I4KEY_MAX + 8];
    const int16_t len = t4seek_key(t4, search, key);
    return x4seek_do(f, rc, key, len);
}

int16_t x4seek_double(X4FILTER *f, double value)
{
    if (!usable(f))
        return -1;
    DATA4 *d4 = f->data;
    const int16_t rc = d4seek_double(d4, value);
    if (rc != ret4success && rc != ret4after)
        return rc;
    TAG4 *t4 = d4tag_default(d4);
    if (t4 == nullptr || t4->dtok == nullptr)
        return -1;
    char key[I4KEY_MAX + 8];
    memset(key, 0, sizeof key);
    t4->dtok(key, value);
    return x4seek_do(f, rc, key, t4->header.key_len);
}

}  // extern "C"
