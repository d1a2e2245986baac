// Writing an open index back and closing it: the file header, the tags'
// changed blocks and header bytes, the free list, and the broken mark.
//
// The in-memory header is the authoritative copy while the file is open. It
// reaches the file through i4update_header whenever the index is updated,
// flushed or closed, so that a reopened file never hands out a block still
// in use. A broken index (invalidated on disk by an operation that stopped
// part-way) keeps its header's eof at 0: no header write happens until a
// complete rebuild calls i4validate.
#include <string.h>

#include "i4int.h"
#include "o4opt.h"
#include "u4le.h"

namespace {

// A block number that is freed, or handed out for a new block, no longer
// holds what a tag's spare copy of it says: every spare forgets it (a
// changed one is not written back either).
void forget_spares(INDEX4 *i4, int32_t n)
{
    for (void *p = l4first(&i4->tags); p != nullptr; p = l4next(&i4->tags, p)) {
        TAG4 *t4 = static_cast<TAG4 *>(p);
        for (void *q = l4first(&t4->saved); q != nullptr; q = l4next(&t4->saved, q)) {
            B4BLOCK *b = static_cast<B4BLOCK *>(q);
            if (b->file_block == n)
                t4spare_forget(t4, b);
        }
    }
}

// 1 when chunk n is a tag header block of this index.
bool is_tag_header(const INDEX4 *i4, int32_t n)
{
    for (void *p = l4first(&i4->tags); p != nullptr; p = l4next(&i4->tags, p))
        if (static_cast<const TAG4 *>(p)->header_offset == n * I4CHUNK)
            return true;
    return false;
}

}  // namespace

extern "C" {

int16_t i4block_in_range(const INDEX4 *i4, int32_t n)
{
    if (i4 == nullptr)
        return 0;
    const int32_t chunks = i4->header.block_chunks;
    if (chunks <= 0 || n < I4FIRST_BLOCK || n > i4->header.eof - chunks)
        return 0;
    if (n > I4CHUNK_LIMIT - chunks)
        return 0;
    return (n - I4FIRST_BLOCK) % chunks == 0 ? 1 : 0;
}

int16_t i4usable(INDEX4 *i4)
{
    if (i4 == nullptr)
        return -1;
    if (i4->vesk->error_code < 0)
        return -1;
    if (i4->broken)
        return i4bad_file(i4);
    return 0;
}

// ------------------------------------------------------- change mark --

int16_t i4mark(INDEX4 *i4)
{
    if (i4 == nullptr)
        return -1;
    if (i4->marked)
        return 0;
    const unsigned char zero[4] = {0, 0, 0, 0};
    if (file4write(&i4->file, 32, zero, 4) != 0)
        return -1;
    // Written through, the write committed itself; a buffered one is
    // committed now, before any block of the change can reach the disk.
    if (file4writes_held(&i4->file) && file4flush(&i4->file) < 0)
        return -1;
    i4->marked = 1;
    return 0;
}

int16_t i4write(INDEX4 *i4, int32_t pos, const void *ptr, uint16_t len)
{
    if (i4 == nullptr)
        return -1;
    if (i4mark(i4) != 0)
        return -1;
    return file4write(&i4->file, pos, ptr, len);
}

int16_t i4commit(INDEX4 *i4, int16_t even_buffered)
{
    if (i4 == nullptr)
        return -1;
    if (!i4->marked || i4->broken)
        return 0;
    if (file4writes_held(&i4->file) && !even_buffered)
        return 0;
    if (i4->vesk->error_code < 0)
        return -1;
    for (void *p = l4first(&i4->tags); p != nullptr; p = l4next(&i4->tags, p))
        if (t4update(static_cast<TAG4 *>(p)) != 0)
            return -1;
    return i4update_header(i4);
}

// ------------------------------------------------------- broken mark --

int16_t i4invalidate(INDEX4 *i4)
{
    if (i4 == nullptr)
        return -1;
    i4->broken = 1;
    i4->marked = 1;
    const unsigned char zero[4] = {0, 0, 0, 0};
    if (file4write(&i4->file, 32, zero, 4) != 0)
        return -1;
    return file4flush(&i4->file) < 0 ? -1 : 0;
}

int16_t t4fail_broken(TAG4 *t4)
{
    VESK4 *vesk = t4->vesk;
    bool failed_before;
    {
        e4code_save keep(vesk, e4restore::always);
        failed_before = keep.saved() < 0;
        i4invalidate(t4->index);
    }
    // The change stopped part-way: a failure is in force afterwards.
    if (!failed_before)
        vesk->error_code = -1;
    return -1;
}

void i4validate(INDEX4 *i4)
{
    if (i4 == nullptr)
        return;
    i4->broken = 0;
    i4->marked = 0;  // the rebuild wrote the true header last
    i4->changed = 1;
}

int16_t t4release(TAG4 *t4)
{
    if (t4 == nullptr)
        return -1;
    VESK4 *vesk = t4->vesk;
    int16_t rc = 0;
    if (t4->index != nullptr && t4->index->block_memory != nullptr) {
        rc = t4free_all(t4);
        // Whatever could not be written is released all the same: the tag
        // is going away.
        e4code_save keep(vesk, e4restore::always);
        while (B4BLOCK *b = static_cast<B4BLOCK *>(l4pop(&t4->blocks)))
            mem4free(t4->index->block_memory, b);
        while (B4BLOCK *b = t4spare_pop(t4))
            mem4free(t4->index->block_memory, b);
    }
    expr4free(t4->expr);
    expr4free(t4->filter);
    t4->expr = t4->filter = nullptr;
    t4pending_free(t4);
    mem4free(vesk->tag_memory, t4);
    return rc;
}

// ------------------------------------------------------------- header --

int16_t i4update_header(INDEX4 *i4)
{
    if (i4 == nullptr)
        return -1;
    VESK4 *vesk = i4->vesk;
    if (vesk->error_code < 0)
        return -1;
    if (i4->broken)
        return 0;
    // Blocks of a change that the cache could not write back and dropped:
    // the tree on disk is not whole, and the mark must stay until a rebuild.
    if (i4->marked && i4->file.writes_lost) {
        i4->broken = 1;
        return 0;
    }
    // The header that ends a change mark goes last, after the blocks and tag
    // header bytes it covers: buffered blocks are written and committed
    // first, and the header is committed before the mark counts as gone.
    const bool ends_mark = i4->marked != 0;
    if (ends_mark) {
        // The keys name records of the table: the table's buffered records
        // and its count reach the disk before the index says it is whole.
        DATA4 *d4 = i4->data;
        if (d4 != nullptr && file4open_test(&d4->file) && !d4->file.is_read_only) {
            if (d4->count_dirty && d4update_header(d4, 1, 1) != 0)
                return -1;
            if (file4writes_held(&d4->file) && file4flush(&d4->file) < 0)
                return -1;
        }
        if (file4writes_held(&i4->file) && file4flush(&i4->file) < 0)
            return -1;
        i4->changed = 1;
    }
    for (void *p = l4first(&i4->tags); p != nullptr; p = l4next(&i4->tags, p)) {
        TAG4 *t4 = static_cast<TAG4 *>(p);
        if (t4->changed != 1)
            continue;
        t4->header.version = static_cast<uint8_t>(t4->header.version + 1);
        t4->changed = 0;
        const unsigned char version = t4->header.version;
        if (file4write(&i4->file, t4->header_offset + 20, &version, 1) != 0)
            return -1;
        if (t4->had_keys != t4->has_keys) {
            const unsigned char has = t4->has_keys;
            if (file4write(&i4->file, t4->header_offset + I4TAG_HAS_KEYS, &has, 1) != 0)
                return -1;
            t4->had_keys = t4->has_keys;
        }
    }
    if (i4->changed) {
        unsigned char head[I4HEADER_LEN];
        i4header_put(&i4->header, head);
        head[I4LANGUAGE_OFFSET] = i4->language;
        if (file4write(&i4->file, 0, head, I4HEADER_LEN) != 0)
            return -1;
        i4->changed = 0;
    }
    if (ends_mark) {
        if (file4writes_held(&i4->file) && file4flush(&i4->file) < 0)
            return -1;
        i4->marked = 0;
    }
    return 0;
}

int16_t i4update(INDEX4 *i4)
{
    if (i4 == nullptr)
        return -1;
    if (i4->vesk->error_code < 0)
        return -1;
    // The blocks first, then the header that covers them.
    int16_t result = 0;
    for (void *p = l4first(&i4->tags); p != nullptr; p = l4next(&i4->tags, p)) {
        TAG4 *t4 = static_cast<TAG4 *>(p);
        if (t4update(t4) != 0)
            result = -1;
        else
            t4->header.root = -1;
    }
    if (result != 0)
        return result;
    return i4update_header(i4);
}

int16_t i4flush(INDEX4 *i4)
{
    if (i4 == nullptr)
        return -1;
    const int16_t rc = i4update(i4);
    if (rc != 0)
        return rc;
    return file4flush(&i4->file);
}

// -------------------------------------------------------------- close --

int16_t i4close(INDEX4 *i4)
{
    if (i4 == nullptr)
        return -1;
    VESK4 *vesk = i4->vesk;
    int16_t result = vesk->error_code;
    DATA4 *d4 = i4->data;
    const bool listed = d4 != nullptr && l4seek(&d4->indexes, i4);

    auto note = [&](int16_t rc) {
        if (rc != 0 && result >= 0)
            result = vesk->error_code < 0 ? vesk->error_code : rc;
        e4set(vesk, 0);
    };
    if (listed)
        note(d4update(d4));
    else
        e4set(vesk, 0);
    // The header and every tag reach the file even when the table's update
    // failed.
    if (file4open_test(&i4->file))
        note(i4update(i4));

    // Every tag is released; the first failure is the result.
    while (TAG4 *t4 = static_cast<TAG4 *>(l4pop(&i4->tags)))
        note(t4release(t4));

    if (i4->block_memory != nullptr)
        mem4release(i4->block_memory);
    i4->block_memory = nullptr;

    if (listed) {
        const bool selected = d4->indexes.selected == i4;
        l4remove(&d4->indexes, i4);
        // Closing the index of the selected tag leaves record-number order.
        if (selected || d4->indexes.selected == i4)
            d4->indexes.selected = nullptr;
    }
    if (file4open_test(&i4->file))
        note(file4close(&i4->file));

    mem4free(vesk->index_memory, i4);
    vesk->error_code = result;
    return result;
}

// --------------------------------------------------------- free blocks --

int32_t i4extend(INDEX4 *i4)
{
    if (i4 == nullptr)
        return -1;
    VESK4 *vesk = i4->vesk;
    if (vesk->error_code < 0)
        return -1;
    const int32_t chunks = i4->header.block_chunks;
    while (i4->header.free_list != 0) {
        const int32_t n = i4->header.free_list;
        // A link that cannot name a free block drops the chain.
        if (!i4block_in_range(i4, n) || is_tag_header(i4, n)) {
            i4->header.free_list = 0;
            i4->changed = 1;
            break;
        }
        unsigned char link[4];
        const uint16_t got = file4read(&i4->file, i4chunk_offset(n) + 4, link, 4);
        if (vesk->error_code < 0)
            return -1;
        if (got == 0) {
            i4->header.free_list = 0;
            i4->changed = 1;
            break;
        }
        if (got != 4)
            return file4read_error(&i4->file);
        int32_t next = static_cast<int32_t>(u4le32_get(link));
        if (next == n)
            next = 0;
        i4->header.free_list = next;
        i4->changed = 1;
        forget_spares(i4, n);
        return n;
    }
    const int32_t n = i4->header.eof;
    if (n > I4CHUNK_LIMIT - chunks)
        return e4describe(vesk, err4write, "Index file would grow past 2 GiB", i4->file.name, nullptr);
    i4->header.eof = n + chunks;
    i4->changed = 1;
    forget_spares(i4, n);
    return n;
}

int16_t i4shrink(INDEX4 *i4, int32_t block_no)
{
    if (i4 == nullptr)
        return -1;
    VESK4 *vesk = i4->vesk;
    if (vesk->error_code < 0)
        return -1;
    if (!i4block_in_range(i4, block_no) || is_tag_header(i4, block_no))
        return i4bad_file(i4);
    unsigned char link[4];
    u4le32_put(link, static_cast<uint32_t>(i4->header.free_list));
    if (i4write(i4, i4chunk_offset(block_no) + 4, link, 4) != 0)
        return -1;
    forget_spares(i4, block_no);
    i4->header.free_list = block_no;
    i4->changed = 1;
    return 0;
}

}  // extern "C"
