// Refreshing an index another process may have changed: the header and the
// tags' roots are read again and every cached block of the file is dropped,
// so that the next descent sees the file as it is now.
//
// A writer marks the file (eof 0) while a change is under way (i4close.cpp):
// a reader that finds the mark waits a little for the change to end, and if
// it does not, says the index is being changed instead of calling a sound
// file corrupt.
#include <string.h>
#include <time.h>

#include "i4int.h"
#include "o4opt.h"
#include "u4le.h"

namespace {

// How long a reader waits for another process's change to end: 200 tries,
// 10 ms apart.
constexpr int mark_tries = 200;
constexpr long mark_wait_ns = 10L * 1000 * 1000;

void pause_a_little()
{
    const timespec ts{0, mark_wait_ns};
    nanosleep(&ts, nullptr);
}

}  // namespace

extern "C" {

int16_t i4refresh(INDEX4 *i4)
{
    if (i4 == nullptr)
        return -1;
    VESK4 *vesk = i4->vesk;
    if (vesk->error_code < 0)
        return -1;
    // Our own change, or a file we broke: what we hold is what counts.
    if (i4->marked || i4->broken)
        return 0;
    for (void *p = l4first(&i4->tags); p != nullptr; p = l4next(&i4->tags, p))
        if (t4free_all(static_cast<TAG4 *>(p)) != 0)
            return -1;

    I4HEADER header;
    for (int attempt = 0;; attempt++) {
        if (file4refresh(&i4->file) != 0)
            return -1;
        unsigned char head[I4HEADER_LEN];
        const uint16_t got = file4read(&i4->file, 0, head, I4HEADER_LEN);
        if (vesk->error_code < 0)
            return -1;
        if (got != I4HEADER_LEN)
            return i4bad_file(i4);
        i4header_get(&header, head);
        if (header.eof != 0)
            break;
        if (attempt + 1 >= mark_tries)
            return e4describe(vesk, err4lock, "The index is being changed by another process", i4->file.name,
                              nullptr);
        pause_a_little();
    }
    if (!i4header_valid(&header) || header.num_tags != i4->header.num_tags ||
        header.block_rw != i4->header.block_rw)
        return i4bad_file(i4);
    i4->header.eof = header.eof;
    i4->header.free_list = header.free_list;
    i4->changed = 0;
    for (void *p = l4first(&i4->tags); p != nullptr; p = l4next(&i4->tags, p)) {
        TAG4 *t4 = static_cast<TAG4 *>(p);
        unsigned char bytes[T4HEADER_LEN];
        unsigned char has = 0;
        if (file4read(&i4->file, t4->header_offset, bytes, T4HEADER_LEN) != T4HEADER_LEN ||
            file4read(&i4->file, t4->header_offset + I4TAG_HAS_KEYS, &has, 1) != 1)
            return vesk->error_code < 0 ? -1 : t4corrupt(t4);
        T4HEADER now;
        t4header_get(&now, bytes);
        t4->header.version = now.version;
        t4->header.root = -1;  // read again by the next descent
        t4->has_keys = t4->had_keys = has != 0 ? 1 : 0;
    }
    return 0;
}

}  // extern "C"
