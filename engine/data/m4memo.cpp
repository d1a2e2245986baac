// Memo files: creating the DBT beside a new table, opening it beside an open
// table, and reading and appending memo blocks (the layouts are described in
// m4memo.h).
//
// Everything read from a memo file is outside input: block sizes, block
// numbers and lengths are checked against the file before they are used,
// and a bad value is reported (err4not_data for a bad header, err4read for a
// bad block) with the file's name. All file offsets are computed in 64 bits
// and must stay within the 32-bit offsets of the file layer.
#include <string.h>

#include "m4memo.h"
#include "u4le.h"
#include "u4path.h"

namespace {

constexpr uint32_t k_chunk = 32768;  // bytes per file4read / file4write call
constexpr uint32_t k_first_read = 8192;
constexpr uint8_t k_iv_sig[4] = {0xFF, 0xFF, 0x08, 0x00};
constexpr uint8_t k_eot = 0x1A;

MEMO4STATE *state_of(DATA4 *d4) { return static_cast<MEMO4STATE *>(d4->fields_memo); }


const char *memo_name(DATA4 *d4)
{
    const char *n = d4->memo_file.file.name;
    return n != nullptr ? n : "Unknown Name";
}

int16_t bad_block(DATA4 *d4, const char *what)
{
    return e4describe(d4->vesk, err4read, "File Name:", memo_name(d4), what);
}

// The field's block number: leading and trailing blanks (or zero bytes)
// around decimal digits; all blanks, or only zeros, is block 0 (no memo).
// False for anything else, or a number beyond 32 bits.
bool parse_block(const char *p, uint32_t len, uint32_t *out)
{
    uint32_t i = 0;
    while (i < len && (p[i] == ' ' || p[i] == '\0'))
        i++;
    uint64_t v = 0;
    while (i < len && p[i] >= '0' && p[i] <= '9') {
        v = v * 10 + static_cast<uint64_t>(p[i] - '0');
        if (v > UINT32_MAX)
            return false;
        i++;
    }
    while (i < len && (p[i] == ' ' || p[i] == '\0'))
        i++;
    if (i != len)
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Makes room for `need` bytes in the memo's buffer, keeping its first
// `keep` bytes. The buffer grows at least by half so that reading a long
// text chunk by chunk stays linear.
int16_t reserve(VESK4 *vesk, MEMO4 *m, uint64_t need, uint32_t keep)
{
    if (need <= m->cap)
        return 0;
    if (need > static_cast<uint64_t>(INT32_MAX) + 1)
        return e4(vesk, err4memory, "Memo text");
    uint64_t cap = static_cast<uint64_t>(m->cap) + m->cap / 2;
    if (cap < need)
        cap = need;
    if (cap > static_cast<uint64_t>(INT32_MAX) + 1)
        cap = static_cast<uint64_t>(INT32_MAX) + 1;
    char *fresh = static_cast<char *>(u4alloc_large(vesk, static_cast<size_t>(cap)));
    if (fresh == nullptr)
        return e4(vesk, err4memory, "Memo text");
    if (keep > 0 && m->buf != nullptr)
        memcpy(fresh, m->buf, keep);
    u4free(m->buf);
    m->buf = fresh;
    m->cap = static_cast<uint32_t>(cap);
    return 0;
}

// Reads `len` bytes at `pos` into `to`, in pieces the file layer takes.
int16_t read_span(FILE4 *file, uint64_t pos, char *to, uint64_t len)
{
    while (len > 0) {
        const uint32_t n = len < k_chunk ? static_cast<uint32_t>(len) : k_chunk;
        const int16_t rc =
            file4read_all(file, static_cast<int32_t>(pos), to, static_cast<uint16_t>(n));
        if (rc != 0)
            return rc < 0 ? rc : -1;
        pos += n;
        to += n;
        len -= n;
    }
    return 0;
}

int16_t write_span(FILE4 *file, uint64_t pos, const char *from, uint64_t len)
{
    while (len > 0) {
        const uint32_t n = len < k_chunk ? static_cast<uint32_t>(len) : k_chunk;
        const int16_t rc =
            file4write(file, static_cast<int32_t>(pos), from, static_cast<uint16_t>(n));
        if (rc != 0)
            return rc < 0 ? rc : -1;
        pos += n;
        from += n;
        len -= n;
    }
    return 0;
}

void set_empty(MEMO4 *m)
{
    m->off = 0;
    m->len = 0;
    if (m->buf != nullptr)
        m->buf[0] = '\0';
}

// Releases the memo-file state of a table and unlinks its fields.
void drop_state(DATA4 *d4)
{
    MEMO4STATE *st = state_of(d4);
    if (st == nullptr)
        return;
    for (int16_t i = 0; i < st->n_memo; i++) {
        memo4free_text(&st->memos[i]);
        if (st->memos[i].field != nullptr)
            st->memos[i].field->memo = nullptr;
    }
    u4free(st->memos);
    u4free(st);
    d4->fields_memo = nullptr;
}

}  // namespace

extern "C" {

int16_t memo4format_of(uint8_t version)
{
    return (version & 0x08) == 0 && (version & 0x07) == 3 ? MEMO4_FORMAT_III : MEMO4_FORMAT_IV;
}

void memo4free_text(MEMO4 *memo)
{
    if (memo == nullptr)
        return;
    u4free(memo->buf);
    memo->buf = nullptr;
    memo->cap = 0;
    memo->off = 0;
    memo->len = 0;
    memo->loaded = 0;
}

// The header lives in a fixed 24-byte buffer whatever the block size is;
// the block size is only a value written into it.
int16_t memo4file_create(MEMO4FILE *m4file, VESK4 *vesk, DATA4 *d4, const char *name)
{
    if (m4file == nullptr || vesk == nullptr || name == nullptr)
        return -1;
    if (vesk->error_code < 0)
        return -1;
    m4file->data = d4;
    if (vesk->create_memo_dbase3) {
        // dBASE III: a 512-byte header block holding the next free block
        // and the version 3 at byte 16; the texts follow in 512-byte blocks.
        uint8_t header[MEMO4_BLOCK_III] = {};
        u4le32_put(header + 0, 1);
        header[16] = 0x03;
        m4file->block_size = MEMO4_BLOCK_III;
        const int16_t rc = file4create(&m4file->file, vesk, name, 1);
        if (rc != 0)
            return rc;
        return file4write(&m4file->file, 0, header, MEMO4_BLOCK_III);
    }
    const uint16_t block_size = vesk->mem_size_memo;
    if (block_size < MEMO4_BLOCK_MIN)
        return e4describe(vesk, err4parameter, "File Name:", name,
                          "Memo block size (mem_size_memo) below 32 bytes");

    uint8_t header[MEMO4_HEADER_LEN] = {};
    u4le32_put(header + 0, 1);
    char piece[U4PATH_MAX];
    if (u4name_piece(piece, sizeof piece, name, 0, 0) == 0) {
        for (int i = 0; i < 8 && piece[i] != '\0'; i++) {
            header[8 + i] = static_cast<uint8_t>(c4ascii_upper(piece[i]));
        }
    }
    u4le16_put(header + 18, 0x0102);
    u4le16_put(header + 20, block_size);
    m4file->block_size = block_size <= INT16_MAX ? static_cast<int16_t>(block_size) : 0;

    const int16_t rc = file4create(&m4file->file, vesk, name, 1);
    if (rc != 0)
        return rc;
    return file4write(&m4file->file, 0, header, MEMO4_HEADER_LEN);
}

int16_t memo4file_open(DATA4 *d4, const char *dbf_name)
{
    if (d4 == nullptr || d4->vesk == nullptr || dbf_name == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    if (vesk->error_code < 0)
        return -1;
    if (d4->fields_memo != nullptr || file4open_test(&d4->memo_file.file))
        memo4file_close(d4);

    int16_t n_memo = 0;
    for (int16_t i = 0; i < d4->n_fields; i++)
        if (f4is_memo(&d4->fields[i]))
            n_memo++;
    if (n_memo == 0)
        return 0;

    char name[U4PATH_MAX + 8];
    const size_t name_len = strnlen(dbf_name, sizeof name);
    if (name_len + 5 > sizeof name)
        return e4describe(vesk, err4open, "File Name:", dbf_name, nullptr);
    memcpy(name, dbf_name, name_len + 1);
    if (u4name_ext(name, static_cast<int16_t>(sizeof name), "DBT", 1) != 0)
        return e4describe(vesk, err4open, "File Name:", dbf_name, nullptr);

    MEMO4FILE *mf = &d4->memo_file;
    mf->data = d4;
    int16_t rc = file4open(&mf->file, vesk, name, 1);
    if (rc != 0)
        return rc;

    uint8_t header[MEMO4_HEADER_LEN] = {};
    const uint16_t got = file4read(&mf->file, 0, header, MEMO4_HEADER_LEN);
    if (vesk->error_code < 0) {
        file4close(&mf->file);
        return -1;
    }
    const int16_t format = memo4format_of(d4->version);
    uint32_t block_size = MEMO4_BLOCK_III;
    if (format == MEMO4_FORMAT_IV && got >= 22 && u4le16_get(header + 20) != 0)
        block_size = u4le16_get(header + 20);
    const uint32_t next_block = got >= 4 ? u4le32_get(header) : 0;
    const char *bad = nullptr;
    if (got < 4)
        bad = "Memo file header is incomplete";
    else if (block_size < MEMO4_BLOCK_MIN || block_size > MEMO4_BLOCK_MAX)
        bad = "Memo block size out of range";
    else if (static_cast<uint64_t>(next_block) * block_size > INT32_MAX)
        bad = "Memo next free block out of range";
    if (bad != nullptr) {
        e4describe(vesk, err4not_data, "File Name:", name, bad);
        file4close(&mf->file);
        return err4not_data;
    }

    auto *st = static_cast<MEMO4STATE *>(u4alloc_large(vesk, sizeof(MEMO4STATE)));
    auto *memos = static_cast<MEMO4 *>(u4alloc_large(vesk, sizeof(MEMO4) * static_cast<size_t>(n_memo)));
    if (st == nullptr || memos == nullptr) {
        u4free(st);
        u4free(memos);
        file4close(&mf->file);
        return e4(vesk, err4memory, name);
    }
    st->block_size = block_size;
    st->next_block = next_block;
    st->format = format;
    st->n_memo = n_memo;
    st->memos = memos;
    int16_t j = 0;
    for (int16_t i = 0; i < d4->n_fields; i++) {
        FIELD4 *f = &d4->fields[i];
        if (!f4is_memo(f))
            continue;
        memos[j].field = f;
        memos[j].rec_num = -1;
        f->memo = &memos[j];
        j++;
    }
    d4->fields_memo = st;
    // The public member is 16-bit; the state holds the size in full.
    mf->block_size = block_size <= INT16_MAX ? static_cast<int16_t>(block_size) : 0;
    return 0;
}

int16_t memo4file_close(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    drop_state(d4);
    if (!file4open_test(&d4->memo_file.file))
        return 0;
    return file4close(&d4->memo_file.file);
}

int16_t memo4file_flush(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    if (!file4open_test(&d4->memo_file.file))
        return 0;
    return file4flush(&d4->memo_file.file);
}

int16_t memo4load(FIELD4 *field)
{
    DATA4 *d4 = field->data;
    MEMO4 *m = field->memo;
    MEMO4STATE *st = state_of(d4);
    VESK4 *vesk = d4->vesk;

    uint32_t block = 0;
    if (!parse_block(d4->record + field->offset, field->len, &block))
        return bad_block(d4, "Memo field does not hold a block number");
    if (m->loaded && m->rec_num == d4->rec_num && m->block == block)
        return 0;
    if (vesk->error_code < 0)
        return -1;
    m->loaded = 0;
    if (block == 0) {
        set_empty(m);
    } else {
        FILE4 *file = &d4->memo_file.file;
        const int32_t file_len = file4len(file);
        if (file_len < 0)
            return -1;
        const uint64_t pos = static_cast<uint64_t>(block) * st->block_size;
        if (pos >= static_cast<uint64_t>(file_len))
            return bad_block(d4, "Memo block beyond the end of the file");
        const uint64_t avail = static_cast<uint64_t>(file_len) - pos;
        uint32_t got = avail < k_first_read ? static_cast<uint32_t>(avail) : k_first_read;
        if (reserve(vesk, m, got + 1, 0) != 0)
            return err4memory;
        int16_t rc = read_span(file, pos, m->buf, got);
        if (rc != 0)
            return rc;
        const auto *b = reinterpret_cast<const uint8_t *>(m->buf);
        if (got >= MEMO4_IV_BLOCK_HEAD && memcmp(b, k_iv_sig, 4) == 0) {
            const uint32_t total = u4le32_get(b + 4);
            if (total < MEMO4_IV_BLOCK_HEAD || total > avail)
                return bad_block(d4, "Memo length out of range");
            if (reserve(vesk, m, static_cast<uint64_t>(total) + 1, got) != 0)
                return err4memory;
            if (total > got) {
                rc = read_span(file, pos + got, m->buf + got, total - got);
                if (rc != 0)
                    return rc;
            }
            m->off = MEMO4_IV_BLOCK_HEAD;
            m->len = total - MEMO4_IV_BLOCK_HEAD;
        } else {
            // Text up to the first end-of-text byte, or to the end of the file.
            const void *eot = memchr(m->buf, k_eot, got);
            while (eot == nullptr && got < avail) {
                const uint64_t left = avail - got;
                const uint32_t n = left < k_chunk ? static_cast<uint32_t>(left) : k_chunk;
                if (reserve(vesk, m, static_cast<uint64_t>(got) + n + 1, got) != 0)
                    return err4memory;
                rc = read_span(file, pos + got, m->buf + got, n);
                if (rc != 0)
                    return rc;
                eot = memchr(m->buf + got, k_eot, n);
                got += n;
            }
            m->off = 0;
            m->len = eot != nullptr ? static_cast<uint32_t>(static_cast<const char *>(eot) - m->buf)
                                    : got;
        }
        m->buf[m->off + m->len] = '\0';
    }
    m->block = block;
    m->rec_num = d4->rec_num;
    m->loaded = 1;
    return 0;
}

int16_t memo4write(FIELD4 *field, const char *src, uint32_t src_len, uint32_t total_len)
{
    DATA4 *d4 = field->data;
    MEMO4 *m = field->memo;
    MEMO4STATE *st = state_of(d4);
    VESK4 *vesk = d4->vesk;
    if (vesk->error_code < 0)
        return -1;
    if (src_len > total_len)
        src_len = total_len;

    if (total_len == 0) {
        f4blank(field);
        set_empty(m);
        m->block = 0;
        m->rec_num = d4->rec_num;
        m->loaded = 1;
        return 0;
    }

    FILE4 *file = &d4->memo_file.file;
    const int32_t file_len = file4len(file);
    if (file_len < 0)
        return -1;
    const uint64_t bs = st->block_size;
    const bool iv = st->format == MEMO4_FORMAT_IV;
    const uint64_t head = iv ? MEMO4_IV_BLOCK_HEAD : 0;
    const uint64_t used = head + total_len + (iv ? 0 : 2);
    const uint64_t n_blocks = (used + bs - 1) / bs;
    // New blocks go after everything the file holds. The header's next free
    // block agrees with that in the files every writer makes; taking the
    // file's end instead means a stale or damaged header value can neither
    // make a new memo overwrite an old one nor leave a gap of unused blocks.
    uint64_t start = (static_cast<uint64_t>(file_len) + bs - 1) / bs;
    if (start < 1)
        start = 1;
    const uint64_t end_block = start + n_blocks;
    if (end_block * bs > INT32_MAX)
        return e4describe(vesk, err4write, "File Name:", memo_name(d4),
                          "Memo file would grow beyond 2 GB");

    // The block number must fit the field's width.
    char digits[20];
    int n_digits = 0;
    for (uint64_t v = start; v > 0; v /= 10)
        digits[n_digits++] = static_cast<char>('0' + v % 10);
    if (static_cast<uint32_t>(n_digits) > field->len)
        return e4describe(vesk, err4parameter, "File Name:", memo_name(d4),
                          "Memo block number does not fit the memo field");

    // Lay the whole block image out in the field's buffer; the source may
    // lie in that same buffer.
    const uint64_t image = iv ? n_blocks * bs : used;
    const uint64_t need = image + 1;
    m->loaded = 0;
    if (need > m->cap) {
        if (need > static_cast<uint64_t>(INT32_MAX) + 1)
            return e4(vesk, err4memory, "Memo text");
        char *fresh = static_cast<char *>(u4alloc_large(vesk, static_cast<size_t>(need)));
        if (fresh == nullptr)
            return e4(vesk, err4memory, "Memo text");
        if (src_len > 0)
            memcpy(fresh + head, src, src_len);
        u4free(m->buf);
        m->buf = fresh;
        m->cap = static_cast<uint32_t>(need);
    } else if (src_len > 0) {
        memmove(m->buf + head, src, src_len);
    }
    auto *b = reinterpret_cast<uint8_t *>(m->buf);
    memset(b + head + src_len, ' ', total_len - src_len);
    if (iv) {
        memcpy(b, k_iv_sig, 4);
        u4le32_put(b + 4, static_cast<uint32_t>(head + total_len));
        memset(b + head + total_len, 0, static_cast<size_t>(image - head - total_len));
    } else {
        b[total_len] = k_eot;
        b[total_len + 1] = k_eot;
    }

    int16_t rc = write_span(file, start * bs, m->buf, image);
    if (rc != 0)
        return rc;
    uint8_t next[4];
    u4le32_put(next, static_cast<uint32_t>(end_block));
    rc = file4write(file, 0, next, 4);
    if (rc != 0)
        return rc < 0 ? rc : -1;
    st->next_block = static_cast<uint32_t>(end_block);

    char *p = f4assign_ptr(field);
    memset(p, ' ', field->len);
    for (int i = 0; i < n_digits; i++)
        p[field->len - 1 - i] = digits[i];

    m->off = static_cast<uint32_t>(head);
    m->len = total_len;
    m->buf[head + total_len] = '\0';
    m->block = static_cast<uint32_t>(start);
    m->rec_num = d4->rec_num;
    m->loaded = 1;
    return 0;
}

}  // extern "C"
