// The block cache's entry points used by the file layer. The cache's buffers
// are not built yet, so it never runs: nothing is ever cached, no file joins,
// and each entry point does what is right for an empty, stopped cache.
#include "o4opt.h"

extern "C" {

uint16_t opt4file_read(FILE4 *, int32_t, void *, uint16_t)
{
    return 0;
}

int32_t opt4file_write(FILE4 *, int32_t, uint16_t, const void *, char)
{
    return -1;
}

int16_t opt4file_delete(FILE4 *, int32_t, int32_t)
{
    return 0;
}

void opt4file_wrote_direct(FILE4 *file, int32_t pos, uint16_t len)
{
    if (file == nullptr || file->type == 0 || file->len < 0)
        return;
    const int64_t end = static_cast<int64_t>(pos) + len;
    if (end > file->len && end <= INT32_MAX)
        file->len = static_cast<int32_t>(end);
}

LIST4 *opt4file_find_list(FILE4 *file)
{
    if (file == nullptr || file->vesk == nullptr)
        return nullptr;
    OPT4 &opt = file->vesk->opt;
    switch (file->type) {
    case 1: return &opt.dbf_lru;
    case 2: return &opt.index_lru;
    case 3: return &opt.other_lru;
    default: return nullptr;
    }
}

int16_t opt4file_flush_list(FILE4 *, LIST4 *, int16_t)
{
    return 0;
}

int16_t opt4flush_write_buffer(OPT4 *)
{
    return 0;
}

int16_t file4optimize(FILE4 *file, int16_t, int16_t)
{
    return file == nullptr ? -1 : 0;
}

int16_t d4opt_suspend(VESK4 *vesk)
{
    if (vesk == nullptr)
        return -1;
    // Nothing is buffered while the cache has no buffers.
    return 0;
}

}  // extern "C"
