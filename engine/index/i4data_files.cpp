// Index files as seen by the table code: opening the production index,
// flushing, updating and closing every index of a table, releasing the
// tags' cached blocks, and the table's files joining and leaving the block
// cache (d4optimize, d4optimize_write: a file-layer call for the data file
// and for each index file, which only this module can walk).
#include "d4dataint.h"
#include "i4int.h"

extern "C" {

// Opens the production index when the table's header flags one. A file
// whose own header says it is not a production index is closed again at
// once and the table opens without it.
int16_t d4index_open_production(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    INDEX4 *i4 = i4open(d4, nullptr);
    if (i4 == nullptr)
        return d4->vesk->error_code != 0 ? d4->vesk->error_code : -1;
    if (i4->header.is_production == 0)
        return i4close(i4) < 0 ? -1 : 0;
    return 0;
}

// Closes every index, from the last; every one is closed whatever happens to
// the others. 0, or the last failure.
int16_t d4index_close_all(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    int16_t result = 0;
    while (INDEX4 *i4 = static_cast<INDEX4 *>(l4last(&d4->indexes))) {
        const int16_t rc = i4close(i4);
        if (rc != 0)
            result = rc;
        e4set(vesk, 0);
    }
    if (result < 0)
        vesk->error_code = result;
    return result;
}

int16_t d4index_flush_all(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    int16_t result = 0;
    for (void *p = l4first(&d4->indexes); p != nullptr; p = l4next(&d4->indexes, p))
        if (i4flush(static_cast<INDEX4 *>(p)) != 0)
            result = -1;
    return result;
}

// Every index's header and every tag's changed blocks reach the file.
int16_t d4index_update_all(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    int16_t result = 0;
    for (void *p = l4first(&d4->indexes); p != nullptr; p = l4next(&d4->indexes, p))
        if (i4update(static_cast<INDEX4 *>(p)) != 0)
            result = -1;
    return result;
}

int16_t d4index_free_blocks(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    int16_t result = 0;
    for (void *p = l4first(&d4->indexes); p != nullptr; p = l4next(&d4->indexes, p)) {
        INDEX4 *i4 = static_cast<INDEX4 *>(p);
        for (void *t = l4first(&i4->tags); t != nullptr; t = l4next(&i4->tags, t))
            if (t4free_all(static_cast<TAG4 *>(t)) != 0)
                result = -1;
    }
    return result;
}

int16_t d4index_refresh(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    for (void *p = l4first(&d4->indexes); p != nullptr; p = l4next(&d4->indexes, p))
        if (i4refresh(static_cast<INDEX4 *>(p)) != 0)
            return -1;
    return 0;
}

int16_t d4optimize(DATA4 *data, int16_t opt_flag)
{
    if (data == nullptr)
        return -1;
    // Every file is tried, so that leaving the cache writes each one back.
    int16_t result = file4optimize(&data->file, opt_flag, opt4dbf) < 0 ? -1 : 0;
    for (void *p = l4first(&data->indexes); p != nullptr; p = l4next(&data->indexes, p))
        if (file4optimize(&static_cast<INDEX4 *>(p)->file, opt_flag, opt4index) < 0)
            result = -1;
    return result;
}

int16_t d4optimize_write(DATA4 *data, int16_t opt_flag)
{
    if (data == nullptr)
        return -1;
    int16_t result = file4optimize_write(&data->file, opt_flag) < 0 ? -1 : 0;
    for (void *p = l4first(&data->indexes); p != nullptr; p = l4next(&data->indexes, p))
        if (file4optimize_write(&static_cast<INDEX4 *>(p)->file, opt_flag) < 0)
            result = -1;
    return result;
}

}  // extern "C"
