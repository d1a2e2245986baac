// Moving through a table in the selected order: the first and the last
// record, skipping by a count, and positions as fractions. Each works in
// the selected tag's order, or in record-number order when no tag is
// selected.
//
// In tag order the tag's own position is only a hint: a key insertion or
// removal (any write) leaves it unknown, and the table may have been moved
// by record number since. A skip therefore checks that the tag stands on the
// current record and otherwise finds the record's entry again from its key
// before it moves.
//
// The flag rules: the end of the table (eof_flag) is reached by moving past
// the last record; bof_flag is set when a backward move stops on the first
// record, and at the end of an empty table or tag. A tag that is not empty
// never sets bof_flag at its end, even when the current record is one the
// tag leaves out.
#include <math.h>
#include <string.h>

#include "d4dataint.h"
#include "i4int.h"

namespace {

// After the end: d4go_eof, with bof_flag also set when `empty` says so.
int16_t go_eof(DATA4 *d4, bool empty)
{
    const int16_t rc = d4go_eof(d4);
    if (rc == ret4eof && empty)
        d4->bof_flag = 1;
    return rc;
}

// The end of an empty tag, or of an empty table.
int16_t go_eof_empty(DATA4 *d4) { return go_eof(d4, true); }

// d4go without reporting a record that cannot be read.
int16_t go_quiet(DATA4 *d4, int32_t rec)
{
    return d4go_with(d4, rec, 0);
}

// The tag's first or last record (t4top or t4bottom already run).
int16_t tag_end_record(DATA4 *d4, TAG4 *t4, int16_t rc)
{
    if (rc != 0)
        return rc;
    if (t4eof(t4))
        return go_eof_empty(d4);
    return d4go_tag_record(d4, t4);
}

// True when the tag holds no key. Moves the tag (to its first key).
int16_t tag_is_empty(TAG4 *t4)
{
    if (t4top(t4) != 0)
        return -1;
    return t4eof(t4) ? 1 : 0;
}

// The tag has reached its end during a skip: after the last record, with
// bof_flag only when the tag is empty.
int16_t skip_to_end(DATA4 *d4, TAG4 *t4)
{
    const int16_t empty = tag_is_empty(t4);
    if (empty < 0)
        return -1;
    return go_eof(d4, empty == 1);
}

int16_t skip_record_order(DATA4 *d4, int32_t n)
{
    VESK4 *vesk = d4->vesk;
    vesk->mode = static_cast<uint8_t>(vesk->mode | opt4mode_data_skip);
    d4->bof_flag = 0;
    const int64_t wide = int64_t(d4->rec_num) + n;
    const int32_t target = wide > INT32_MAX ? INT32_MAX : wide < INT32_MIN ? INT32_MIN : int32_t(wide);

    if (target > 0) {
        const int16_t rc = go_quiet(d4, target);
        if (rc >= 0 && rc != ret4entry)
            return rc;
    }
    const int32_t count = d4reccount_covering(d4, target);
    if (count > 0 && target <= count) {
        if (target < 1) {
            // On the first record: the beginning, and never also the end
            // (even when the skip started after the end).
            const int16_t rc = d4go(d4, 1);
            if (rc != 0)
                return rc;
            d4->bof_flag = 1;
            return ret4bof;
        }
        // A record within the file that could not be read: again, reported.
        return d4go(d4, target);
    }
    if (count < 0)
        return -1;
    if (count == 0) {
        const int16_t rc = go_eof_empty(d4);
        if (rc != ret4eof)
            return rc;
        return n >= 0 ? ret4eof : ret4bof;
    }
    return d4go_eof(d4);
}

int16_t skip_tag_order(DATA4 *d4, TAG4 *t4, int32_t n)
{
    VESK4 *vesk = d4->vesk;
    if (d4->eof_flag) {
        if (n >= 0)
            return d4go_eof(d4);
        // From the end: the last record is the first step back.
        const int16_t rc = d4bottom(d4);
        if (rc == ret4eof) {
            const int16_t again = go_eof_empty(d4);
            return again == ret4eof ? ret4bof : again;
        }
        if (rc != 0)
            return rc;
        n++;
    }

    d4->bof_flag = 0;
    if (d4->record_changed) {
        const int16_t rc = d4update_record(d4, 1);
        if (rc != 0)
            return rc < 0 ? -1 : rc;
    }
    if (t4version_check(t4, 0) < 0)
        return -1;
    if (n == 0)
        return ret4success;

    if (t4recno(t4) != d4->rec_num) {
        int16_t rc = d4go(d4, d4->rec_num);
        if (rc != 0)
            return rc;
        char *expr_key = nullptr;
        const int16_t len = t4expr_key(t4, &expr_key);
        if (len < 0 || expr_key == nullptr)
            return -1;
        // t4go runs its own seeks; keep the key apart from shared buffers.
        char key[I4KEY_MAX + 8];
        memcpy(key, expr_key, static_cast<size_t>(len < I4KEY_MAX ? len : I4KEY_MAX));
        rc = t4go(t4, key, d4->rec_num);
        if (rc < 0)
            return -1;
        // Not in the tag: the tag stands on the entry after the record's
        // place, which is already one step forwards.
        if (rc > 0 && n > 0)
            n--;
    }

    int32_t skipped = 0;
    if (n != 0) {
        skipped = t4skip(t4, n);
        if (vesk->error_code < 0)
            return -1;
    }
    if (n > 0 && skipped != n)
        return d4go_eof(d4);
    if (t4eof(t4))
        return skip_to_end(d4, t4);
    // A walk one record at a time reads the records in the tag's order, at
    // places of the table only the tag knows: the cache is asked for the
    // next ones in steps, so that their memory fetches overlap this one.
    if (n == 1) {
        const int32_t recs[3] = {t4recno_ahead(t4, 12, nullptr, 0), t4recno_ahead(t4, 6, nullptr, 0),
                                 t4recno_ahead(t4, 2, nullptr, 0)};
        d4prefetch_ahead(d4, recs);
    }
    const int16_t rc = d4go_tag_record(d4, t4);
    if (rc != 0)
        return rc;
    if (skipped == n)
        return ret4success;
    d4->bof_flag = 1;
    return ret4bof;
}

}  // namespace

extern "C" {

int16_t d4go_tag_record(DATA4 *d4, TAG4 *t4)
{
    const int32_t rec = t4recno(t4);
    const int32_t count = d4reccount_covering(d4, rec);
    if (count < 0)
        return -1;
    if (rec < 1 || rec > count)
        return t4corrupt(t4);
    return d4go(d4, rec);
}

int16_t d4top(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    if (vesk->error_code < 0)
        return -1;
    if (TAG4 *t4 = d4tag_selected(d4); t4 != nullptr) {
        const int16_t rc = d4update_record(d4, 1);
        if (rc != 0)
            return rc;
        if (t4version_check(t4, 1) < 0)
            return -1;
        return tag_end_record(d4, t4, t4top(t4));
    }
    const int16_t rc = go_quiet(d4, 1);
    if (rc <= 0)
        return rc;
    const int32_t count = d4reccount(d4);
    if (count < 0)
        return -1;
    if (count == 0)
        return go_eof_empty(d4);
    return d4go(d4, 1);
}

int16_t d4bottom(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    if (vesk->error_code < 0)
        return -1;
    const int16_t rc = d4update_record(d4, 1);
    if (rc != 0)
        return rc;
    if (TAG4 *t4 = d4tag_selected(d4); t4 != nullptr) {
        if (t4version_check(t4, 1) < 0)
            return -1;
        return tag_end_record(d4, t4, t4bottom(t4));
    }
    const int32_t count = d4reccount(d4);
    if (count < 0)
        return -1;
    if (count == 0)
        return go_eof_empty(d4);
    return d4go(d4, count);
}

int16_t d4skip(DATA4 *d4, int32_t n)
{
    if (d4 == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    if (vesk->error_code < 0)
        return -1;
    if (d4->rec_num < 1) {
        if (vesk->skip_error == 1)
            e4describe(vesk, err4info, "Skip must be made from valid record number", nullptr, nullptr);
        return -1;
    }
    TAG4 *t4 = d4tag_selected(d4);
    if (t4 == nullptr)
        return skip_record_order(d4, n);
    return skip_tag_order(d4, t4, n);
}

double d4position(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1.0;
    VESK4 *vesk = d4->vesk;
    if (vesk->error_code < 0)
        return -1.0;
    if (d4->eof_flag)
        return 1.1;
    TAG4 *t4 = d4tag_selected(d4);
    if (t4 != nullptr && d4->rec_num >= 1) {
        if (t4recno(t4) == d4->rec_num)
            return t4position(t4);
        char *expr_key = nullptr;
        const int16_t len = t4expr_key(t4, &expr_key);
        if (len < 0 || expr_key == nullptr)
            return -1.0;
        char key[I4KEY_MAX + 8];
        memcpy(key, expr_key, static_cast<size_t>(len < I4KEY_MAX ? len : I4KEY_MAX));
        const int16_t rc = t4seek(t4, key, len);
        if (rc == ret4success || rc == ret4after || rc == ret4eof)
            return t4position(t4);
        return -1.0;
    }
    const int32_t count = d4reccount(d4);
    if (count < 0)
        return -1.0;
    if (count == 0 || d4->rec_num < 1)
        return 0.0;
    if (count == 1)
        return double(d4->rec_num) - 1.0;
    return (double(d4->rec_num) - 1.0) / (double(count) - 1.0);
}

int16_t d4position2(DATA4 *d4, double *result)
{
    if (d4 == nullptr || result == nullptr)
        return -1;
    const double pos = d4position(d4);
    *result = pos;
    return pos >= 0.0 ? 0 : -1;
}

int16_t d4position_set(DATA4 *d4, double pos)
{
    if (d4 == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    if (vesk->error_code < 0)
        return -1;
    if (isnan(pos))
        return e4describe(vesk, err4parameter, "d4position_set()", "Position is not a number", nullptr);
    if (pos > 1.0)
        return d4go_eof(d4);
    if (pos <= 0.0)
        return d4top(d4);
    TAG4 *t4 = d4tag_selected(d4);
    if (t4 != nullptr) {
        // The record is written before the tag is positioned: writing may
        // change the tree the position is taken in.
        int16_t rc = d4update_record(d4, 1);
        if (rc != 0)
            return rc;
        rc = t4position_set(t4, pos);
        if (rc != 0)
            return rc;
        if (t4eof(t4))
            return d4go_eof(d4);
        return d4go_tag_record(d4, t4);
    }
    const int32_t count = d4reccount(d4);
    if (count < 0)
        return -1;
    if (count == 0)
        return d4go_eof(d4);
    const double at = pos * (double(count) - 1.0) + 1.5;
    int32_t rec = at >= double(count) ? count : static_cast<int32_t>(at);
    if (rec < 1)
        rec = 1;
    return d4go(d4, rec);
}

}  // extern "C"
