// Buffered sequential reading and writing. Each stream fills or drains the
// caller's buffer with large platform transfers aligned to 1,024-byte file
// boundaries, around the block cache (whose blocks of the file are written
// back and released when the stream starts). Without a usable buffer (none,
// or one shorter than 1,024 bytes) the stream falls back to file4read and
// file4write.
#include <string.h>

#include "f4platform.h"
#include "o4opt.h"

namespace {

constexpr uint16_t seq_align = 1024;

uint16_t usable(uint16_t len)
{
    return static_cast<uint16_t>(len - len % seq_align);
}

// The part of the first window that brings the position to an aligned one.
uint16_t first_window(uint16_t total, int32_t start)
{
    return static_cast<uint16_t>(total - static_cast<uint32_t>(start) % seq_align);
}

bool stream_ok(const FILE4 *file)
{
    return file != nullptr && file->vesk != nullptr && file->vesk->error_code >= 0;
}

// One platform read of the next window. false after a reported failure.
bool refill(FILE4SEQ_READ *r)
{
    FILE4 *file = r->file;
    int32_t got = 0;
    if (file->file_created) {
        uint32_t want = r->next_read_len;
        if (r->pos < 0) {
            file4read_error(file);
            return false;
        }
        if (static_cast<int64_t>(r->pos) + want > INT32_MAX)
            want = static_cast<uint32_t>(INT32_MAX - r->pos);
        got = f4p_read(file->hand, r->pos, r->buffer, want);
        if (got < 0) {
            file4read_error(file);
            return false;
        }
    }
    // A temporary file held only in the cache has nothing on the disk.
    r->working = r->avail = static_cast<uint16_t>(got);
    r->pos += got;
    r->next_read_len = r->total;
    return true;
}

}  // namespace

extern "C" {

int16_t file4seq_read_init(FILE4SEQ_READ *seq, FILE4 *file, int32_t start_pos, void *buffer,
                           uint16_t buffer_len)
{
    if (seq == nullptr)
        return -1;
    memset(seq, 0, sizeof *seq);
    if (file == nullptr)
        return -1;
    seq->file = file;
    const int16_t rc = file4low_flush(file, 1);
    const uint16_t total = usable(buffer_len);
    if (buffer != nullptr && total != 0) {
        seq->buffer = static_cast<char *>(buffer);
        seq->total = total;
        seq->next_read_len = first_window(total, start_pos);
    }
    seq->pos = start_pos;
    return rc < 0 ? rc : 0;
}

uint16_t file4seq_read(FILE4SEQ_READ *seq, void *ptr, uint16_t len)
{
    if (seq == nullptr || !stream_ok(seq->file) || (ptr == nullptr && len != 0))
        return 0;
    if (seq->buffer == nullptr) {
        const uint16_t got = file4read(seq->file, seq->pos, ptr, len);
        seq->pos += got;
        return got;
    }
    char *out = static_cast<char *>(ptr);
    uint16_t done = 0;
    while (done < len) {
        if (seq->avail == 0) {
            if (!refill(seq))
                return 0;
            if (seq->avail == 0)
                break;  // end of file
        }
        uint16_t take = static_cast<uint16_t>(len - done);
        if (take > seq->avail)
            take = seq->avail;
        memcpy(out + done, seq->buffer + (seq->working - seq->avail), take);
        seq->avail = static_cast<uint16_t>(seq->avail - take);
        done = static_cast<uint16_t>(done + take);
    }
    return done;
}

int16_t file4seq_read_all(FILE4SEQ_READ *seq, void *ptr, uint16_t len)
{
    if (seq == nullptr || seq->file == nullptr || seq->file->vesk == nullptr)
        return -1;
    VESK4 *vesk = seq->file->vesk;
    if (vesk->error_code < 0)
        return -1;
    if (file4seq_read(seq, ptr, len) == len && vesk->error_code >= 0)
        return 0;
    if (vesk->error_code < 0)
        return vesk->error_code;  // reported by the failed read
    return file4read_error(seq->file);
}

int16_t file4seq_write_init(FILE4SEQ_WRITE *seq, FILE4 *file, int32_t start_offset, void *ptr,
                            uint16_t ptr_len)
{
    if (seq == nullptr)
        return -1;
    memset(seq, 0, sizeof *seq);
    if (file == nullptr)
        return -1;
    seq->file = file;
    const int16_t rc = file4low_flush(file, 1);
    const uint16_t total = usable(ptr_len);
    if (ptr != nullptr && total != 0) {
        seq->buffer = static_cast<char *>(ptr);
        seq->total = total;
        seq->working = seq->avail = first_window(total, start_offset);
    }
    seq->pos = start_offset;
    return rc < 0 ? rc : 0;
}

int16_t file4seq_write(FILE4SEQ_WRITE *seq, const void *buffer, uint16_t ptr_len)
{
    if (seq == nullptr || !stream_ok(seq->file) || (buffer == nullptr && ptr_len != 0))
        return -1;
    if (seq->buffer == nullptr) {
        const int16_t rc = file4write(seq->file, seq->pos, buffer, ptr_len);
        // Past the last 32-bit offset the write was refused; the position stops there.
        const int64_t next = static_cast<int64_t>(seq->pos) + ptr_len;
        seq->pos = next > INT32_MAX ? INT32_MAX : static_cast<int32_t>(next);
        return rc;
    }
    const char *in = static_cast<const char *>(buffer);
    uint16_t left = ptr_len;
    while (left != 0) {
        if (seq->avail == 0 && file4seq_write_flush(seq) < 0)
            return -1;
        uint16_t take = left < seq->avail ? left : seq->avail;
        memcpy(seq->buffer + (seq->working - seq->avail), in, take);
        seq->avail = static_cast<uint16_t>(seq->avail - take);
        in += take;
        left = static_cast<uint16_t>(left - take);
    }
    return 0;
}

int16_t file4seq_write_flush(FILE4SEQ_WRITE *seq)
{
    if (seq == nullptr || !stream_ok(seq->file))
        return -1;
    if (seq->buffer == nullptr)
        return 0;
    FILE4 *file = seq->file;
    VESK4 *vesk = file->vesk;
    const uint16_t n = static_cast<uint16_t>(seq->working - seq->avail);
    if (n != 0) {
        if ((file->do_buffer == 1 && file->buffer_writes == 1) || !file->file_created) {
            // Kept in the cache; or a temporary file held only in the cache,
            // which file4write turns into a disk file first.
            if (file4write(file, seq->pos, seq->buffer, n) != 0)
                return vesk->error_code < 0 ? vesk->error_code : e4(vesk, err4write, file->name);
        } else {
            if (seq->pos < 0 || static_cast<int64_t>(seq->pos) + n > INT32_MAX ||
                f4p_write(file->hand, seq->pos, seq->buffer, n) != n)
                return e4(vesk, err4write, file->name);
            opt4file_wrote_direct(file, seq->pos, n, seq->buffer);
        }
    }
    seq->pos += n;
    seq->working = seq->avail = seq->total;
    return 0;
}

int16_t file4seq_write_repeat(FILE4SEQ_WRITE *seq, int32_t num_repeat, char ch)
{
    if (seq == nullptr || !stream_ok(seq->file))
        return -1;
    char block[512];
    memset(block, ch, sizeof block);
    while (num_repeat > static_cast<int32_t>(sizeof block)) {
        if (file4seq_write(seq, block, sizeof block) < 0)
            return -1;
        num_repeat -= static_cast<int32_t>(sizeof block);
    }
    if (num_repeat <= 0)
        return 0;
    return file4seq_write(seq, block, static_cast<uint16_t>(num_repeat));
}

}  // extern "C"
