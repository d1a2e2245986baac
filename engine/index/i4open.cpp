// Opening an index file: the file header, the tag table and each tag's
// header block, with every value checked before it is used.
//
// The file's structures are decoded here field by field (little-endian); no
// structure is laid over file bytes. A header or tag header that fails a
// check is err4index_file (-310) with the file name, and the open fails as a
// whole: the index, its file and every tag already set up are released, and
// nothing stays in the table's list of indexes.
#include <stddef.h>
#include <string.h>

#include "i4int.h"
#include "o4opt.h"
#include "u4le.h"
#include "u4path.h"

static_assert(sizeof(I4HEADER) == 48, "the file header has 48 bytes");
static_assert(sizeof(T4DESC) == 32, "a tag-table slot has 32 bytes");
static_assert(sizeof(T4HEADER) == 24, "a tag header begins with 24 bytes");
static_assert(offsetof(B4BLOCK, image) % 8 == 0, "block images are 8-byte aligned");

namespace {

// A text field of the tag header: at most `max` characters up to the first
// zero byte, trailing blanks removed, into `out` (max + 1 bytes).
void header_text(char *out, const unsigned char *from, size_t max)
{
    size_t n = 0;
    while (n < max && from[n] != 0) {
        out[n] = static_cast<char>(from[n]);
        n++;
    }
    while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\t'))
        n--;
    out[n] = '\0';
}

// The free chain is walked once at open: a link out of range or a chain
// longer than the file has blocks (a loop) drops the whole chain, so that
// i4extend never hands out a block that is in use. Dropping only loses the
// free blocks for reuse.
void free_chain_check(INDEX4 *i4)
{
    int32_t n = i4->header.free_list;
    if (n == 0)
        return;
    const int32_t chunks = i4->header.block_chunks;
    const int32_t limit = (i4->header.eof - I4FIRST_BLOCK) / chunks + 1;
    for (int32_t steps = 0; n != 0; steps++) {
        if (steps > limit || !i4block_in_range(i4, n)) {
            i4->header.free_list = 0;
            return;
        }
        for (void *p = l4first(&i4->tags); p != nullptr; p = l4next(&i4->tags, p))
            if (static_cast<TAG4 *>(p)->header_offset == i4chunk_offset(n)) {
                i4->header.free_list = 0;
                return;
            }
        unsigned char link[4];
        const uint16_t got = file4read(&i4->file, i4chunk_offset(n) + 4, link, 4);
        if (i4->vesk->error_code < 0)
            return;
        if (got != 4) {
            i4->header.free_list = 0;
            return;
        }
        n = static_cast<int32_t>(u4le32_get(link));
    }
}

}  // namespace

extern "C" {

// ------------------------------------------------------- byte images --

void i4header_get(I4HEADER *h, const unsigned char *b)
{
    memset(h, 0, sizeof *h);
    h->two = static_cast<char>(b[0]);
    memcpy(h->yymmdd, b + 1, 3);
    memcpy(h->data_name, b + 4, 12);
    memcpy(h->dummy1, b + 16, 4);
    h->block_chunks = static_cast<int16_t>(u4le16_get(b + 20));
    h->block_rw = static_cast<int16_t>(u4le16_get(b + 22));
    h->is_production = static_cast<char>(b[24]);
    h->num_slots = static_cast<char>(b[25]);
    h->slot_size = static_cast<int16_t>(u4le16_get(b + 26));
    // Other writers keep a 16-bit count here and a language byte at 31.
    h->num_tags = static_cast<int16_t>(u4le16_get(b + 28));
    h->eof = static_cast<int32_t>(u4le32_get(b + 32));
    h->free_list = static_cast<int32_t>(u4le32_get(b + 36));
    memcpy(h->zero, b + 40, 4);
    memcpy(h->create_date, b + 44, 3);
    h->blank = static_cast<char>(b[47]);
}

void i4header_put(const I4HEADER *h, unsigned char *b)
{
    memset(b, 0, I4HEADER_LEN);
    b[0] = static_cast<unsigned char>(h->two);
    memcpy(b + 1, h->yymmdd, 3);
    memcpy(b + 4, h->data_name, 12);
    memcpy(b + 16, h->dummy1, 4);
    u4le16_put(b + 20, static_cast<uint16_t>(h->block_chunks));
    u4le16_put(b + 22, static_cast<uint16_t>(h->block_rw));
    b[24] = static_cast<unsigned char>(h->is_production);
    b[25] = static_cast<unsigned char>(h->num_slots);
    u4le16_put(b + 26, static_cast<uint16_t>(h->slot_size));
    u4le32_put(b + 28, static_cast<uint32_t>(h->num_tags));
    u4le32_put(b + 32, static_cast<uint32_t>(h->eof));
    u4le32_put(b + 36, static_cast<uint32_t>(h->free_list));
    memcpy(b + 40, h->zero, 4);
    memcpy(b + 44, h->create_date, 3);
    b[47] = static_cast<unsigned char>(h->blank);
}

void t4desc_get(T4DESC *d, const unsigned char *b)
{
    memset(d, 0, sizeof *d);
    d->header_pos = static_cast<int32_t>(u4le32_get(b));
    memcpy(d->tag, b + 4, 10);
    d->x1000 = static_cast<int16_t>(u4le16_get(b + 14));
    d->left_chld = static_cast<char>(b[16]);
    d->right_chld = static_cast<char>(b[17]);
    d->parent = static_cast<char>(b[18]);
    d->x2 = static_cast<char>(b[19]);
    d->index_type = static_cast<char>(b[20]);
    memcpy(d->zeros, b + 21, 11);
}

void t4desc_put(const T4DESC *d, unsigned char *b)
{
    u4le32_put(b, static_cast<uint32_t>(d->header_pos));
    memcpy(b + 4, d->tag, 10);
    u4le16_put(b + 14, static_cast<uint16_t>(d->x1000));
    b[16] = static_cast<unsigned char>(d->left_chld);
    b[17] = static_cast<unsigned char>(d->right_chld);
    b[18] = static_cast<unsigned char>(d->parent);
    b[19] = static_cast<unsigned char>(d->x2);
    b[20] = static_cast<unsigned char>(d->index_type);
    memcpy(b + 21, d->zeros, 11);
}

void t4header_get(T4HEADER *h, const unsigned char *b)
{
    memset(h, 0, sizeof *h);
    h->root = static_cast<int32_t>(u4le32_get(b));
    memcpy(h->dummy1, b + 4, 4);
    h->type_code = static_cast<char>(b[8]);
    h->type = static_cast<char>(b[9]);
    memcpy(h->dummy2, b + 10, 2);
    h->key_len = static_cast<int16_t>(u4le16_get(b + 12));
    h->keys_max = static_cast<int16_t>(u4le16_get(b + 14));
    memcpy(h->dummy3, b + 16, 2);
    h->group_len = static_cast<int16_t>(u4le16_get(b + 18));
    h->version = b[20];
    h->dummy4 = static_cast<char>(b[21]);
    h->unique = static_cast<int16_t>(u4le16_get(b + 22));
}

void t4header_put(const T4HEADER *h, unsigned char *b)
{
    u4le32_put(b, static_cast<uint32_t>(h->root));
    memcpy(b + 4, h->dummy1, 4);
    b[8] = static_cast<unsigned char>(h->type_code);
    b[9] = static_cast<unsigned char>(h->type);
    memcpy(b + 10, h->dummy2, 2);
    u4le16_put(b + 12, static_cast<uint16_t>(h->key_len));
    u4le16_put(b + 14, static_cast<uint16_t>(h->keys_max));
    memcpy(b + 16, h->dummy3, 2);
    u4le16_put(b + 18, static_cast<uint16_t>(h->group_len));
    b[20] = h->version;
    b[21] = static_cast<unsigned char>(h->dummy4);
    u4le16_put(b + 22, static_cast<uint16_t>(h->unique));
}

// ------------------------------------------------------------ checks --

int16_t i4header_valid(const I4HEADER *h)
{
    if (h == nullptr)
        return 0;
    if (h->block_chunks <= 0 || h->block_chunks > 32)
        return 0;
    if (static_cast<int32_t>(h->block_rw) != static_cast<int32_t>(h->block_chunks) * I4CHUNK)
        return 0;
    if (h->num_tags < 0 || h->num_tags > I4MAX_TAGS)
        return 0;
    if (h->eof <= 0 || h->eof > I4CHUNK_LIMIT)
        return 0;
    return 1;
}

int16_t t4header_valid(const T4HEADER *h, int16_t block_rw)
{
    if (h == nullptr)
        return 0;
    const int32_t key_len = h->key_len;
    if (key_len < 1 || key_len > I4KEY_MAX)
        return 0;
    if (h->type == 'N' && key_len != 12)
        return 0;
    if (h->type == 'D' && key_len != 8)
        return 0;
    if (h->group_len != ((key_len + 7) & ~3))
        return 0;
    if (h->keys_max < 3)
        return 0;
    if (static_cast<int32_t>(h->keys_max) * h->group_len > static_cast<int32_t>(block_rw) - B4ENTRY_OFFSET)
        return 0;
    return 1;
}

int16_t t4insert_max_calc(const T4HEADER *h, int16_t block_rw)
{
    if (h == nullptr || h->group_len <= 0)
        return 0;
    const int32_t room = (static_cast<int32_t>(block_rw) - 12) / h->group_len;
    return static_cast<int16_t>(h->keys_max < room ? h->keys_max : room);
}

int16_t i4bad_file(INDEX4 *i4)
{
    return e4describe(i4->vesk, err4index_file, i4->file.name != nullptr ? i4->file.name : "",
                      nullptr, nullptr);
}

int16_t t4corrupt(TAG4 *t)
{
    return e4describe(t->vesk, err4index_file, "Corrupt index file", t->alias, nullptr);
}

// ---------------------------------------------------------- collation --

// Language drivers whose writers order character keys other than the
// engine's collation: 0x03 and 0x57 in plain byte order, 0x58 and 0x59
// (Western European and Spanish ANSI) with punctuation first and each small
// letter before its capital. Other values (0, or a driver whose order is not
// known, such as 0x1B) record nothing the engine can hold against the file:
// there d4check finding keys out of order is the answer.
int16_t i4order_foreign(const INDEX4 *i4)
{
    switch (i4->language) {
    case 0x03:
    case 0x57:
    case 0x58:
    case 0x59:
        return 1;
    default:
        return 0;
    }
}

int16_t t4order_foreign(const TAG4 *t)
{
    return t->header.type == 'C' && i4order_foreign(t->index) ? 1 : 0;
}

int16_t t4order_refused(TAG4 *t)
{
    return e4describe(t->vesk, err4index_file, "Index ordered under another collation, rebuild it (d4reindex):",
                      t->index->file.name != nullptr ? t->index->file.name : "", t->alias);
}

// -------------------------------------------------------------- t4init --

int16_t t4init(TAG4 *t4, INDEX4 *i4, const T4DESC *slot)
{
    if (t4 == nullptr || i4 == nullptr || slot == nullptr)
        return -1;
    VESK4 *vesk = i4->vesk;
    t4->index = i4;
    t4->vesk = vesk;
    t4->path_sound = 0;
    if (vesk->error_code < 0)
        return -1;
    // Only the three unique behaviours exist; any other setting drops the
    // duplicate as ret4unique_continue does.
    t4->unique_error = vesk->default_unique_error;
    if (t4->unique_error != err4unique && t4->unique_error != ret4unique)
        t4->unique_error = ret4unique_continue;
    t4->cmp = u4memcmp;

    size_t n = 0;
    for (; n < 10 && slot->tag[n] != '\0'; n++)
        t4->alias[n] = c4ascii_upper(slot->tag[n]);
    while (n > 0 && t4->alias[n - 1] == ' ')
        n--;
    t4->alias[n] = '\0';

    const int32_t block_rw = i4->header.block_rw;
    if (slot->header_pos < I4FIRST_BLOCK || slot->header_pos >= i4->header.eof)
        return i4bad_file(i4);
    t4->header_offset = i4chunk_offset(slot->header_pos);

    // The header block up to the end of the filter text (or of the block).
    unsigned char buf[I4TAG_FILTER_OFFSET + I4TAG_EXPR_MAX + 1];
    const uint16_t want = static_cast<uint16_t>(block_rw < static_cast<int32_t>(sizeof buf) ? block_rw : sizeof buf);
    const uint16_t got = file4read(&i4->file, t4->header_offset, buf, want);
    if (vesk->error_code < 0)
        return -1;
    if (got != want)
        return i4bad_file(i4);
    t4header_get(&t4->header, buf);
    t4->header.root = -1;
    if (!t4header_valid(&t4->header, i4->header.block_rw))
        return i4bad_file(i4);
    t4->insert_max = t4insert_max_calc(&t4->header, i4->header.block_rw);

    char text[I4TAG_EXPR_MAX + 1];
    header_text(text, buf + I4TAG_EXPR_OFFSET, I4TAG_EXPR_MAX);
    t4->expr = expr4parse(i4->data, text);
    if (t4->expr == nullptr)
        return vesk->error_code < 0 ? vesk->error_code : -1;
    if (expr4key_len(t4->expr) != t4->header.key_len || t4key_type(t4->expr) == 0 ||
        (t4key_type(t4->expr) != t4->header.type && (t4->header.type == 'C' || t4->header.type == 'N' ||
                                                      t4->header.type == 'D')))
        return i4bad_file(i4);

    t4->has_keys = t4->had_keys = buf[I4TAG_HAS_KEYS] != 0 ? 1 : 0;

    const int16_t rc = t4init_seek_conv(t4, t4->header.type);
    if (rc < 0)
        return rc;

    // The filter text lies at byte 762, which only a block of 983 bytes or
    // more holds; with smaller blocks those bytes belong to the next block.
    if (buf[I4TAG_HAS_FILTER] == 1 && block_rw >= I4TAG_FILTER_OFFSET + I4TAG_EXPR_MAX + 1) {
        header_text(text, buf + I4TAG_FILTER_OFFSET, I4TAG_EXPR_MAX);
        if (text[0] != '\0') {
            t4->filter = expr4parse(i4->data, text);
            if (t4->filter == nullptr)
                return vesk->error_code < 0 ? vesk->error_code : -1;
            if (t4->filter->type != r4log)
                return e4describe(vesk, err4index_file, "Filter should be Logical", i4->file.name, nullptr);
        }
    }
    return 0;
}

// -------------------------------------------------------------- i4open --

namespace {

// Reads the file header, the tag table and every tag header of the index
// file `name` into `i4`: 0, or a failure reported (the caller releases).
int16_t i4load(INDEX4 *i4, const char *name)
{
    VESK4 *vesk = i4->vesk;
    if (file4open(&i4->file, vesk, name, 1) != 0)
        return -1;

    unsigned char head[I4HEADER_LEN];
    const uint16_t got = file4read(&i4->file, 0, head, I4HEADER_LEN);
    if (vesk->error_code < 0)
        return -1;
    i4header_get(&i4->header, head);
    i4->language = head[I4LANGUAGE_OFFSET];
    // An eof of 0 is the mark of a change (or a rebuild) that never ended:
    // the trees cannot be trusted, but the tag table and the tag headers
    // can, and they are all a rebuild needs. Until then the file's own
    // length bounds where a tag header may lie.
    const bool left_marked = got == I4HEADER_LEN && i4->header.eof == 0;
    if (left_marked) {
        const int32_t len = file4len(&i4->file);
        i4->header.eof = len > 0 ? (len / I4CHUNK < I4CHUNK_LIMIT ? len / I4CHUNK : I4CHUNK_LIMIT) : 0;
        i4->header.free_list = 0;
        i4->broken = 1;
        i4->marked = 1;
    }
    if (got != I4HEADER_LEN || !i4header_valid(&i4->header))
        return i4bad_file(i4);

    unsigned char slots[I4SLOTS_LEN];
    const int32_t slot_bytes = i4->header.num_tags * T4DESC_LEN;
    if (slot_bytes > 0) {
        const uint16_t got_slots = file4read(&i4->file, I4SLOTS_OFFSET, slots, static_cast<uint16_t>(slot_bytes));
        if (vesk->error_code < 0)
            return -1;
        if (got_slots != slot_bytes)
            return i4bad_file(i4);
    }

    // Blocks are allocated before the tags so that a tag header's values can
    // be used at once.
    if (i4setup_blocks(i4) != 0)
        return -1;

    for (int32_t i = 0; i < i4->header.num_tags; i++) {
        auto *t4 = static_cast<TAG4 *>(mem4alloc2(vesk->tag_memory, vesk));
        if (t4 == nullptr)
            return e4(vesk, err4memory, nullptr);
        T4DESC slot;
        t4desc_get(&slot, slots + i * T4DESC_LEN);
        l4add(&i4->tags, t4);
        if (t4init(t4, i4, &slot) != 0) {
            if (vesk->error_code >= 0)
                e4(vesk, err4index_file, i4->file.name);
            return -1;
        }
    }

    if (!left_marked)
        free_chain_check(i4);
    if (vesk->error_code < 0)
        return -1;
    file4optimize(&i4->file, vesk->optimize, opt4index);
    return vesk->error_code < 0 ? -1 : 0;
}

// An index left mid-change: rebuilt at once when it may be written and the
// settings ask for it, else reported. Either way the index stays open with
// its table, refusing its tags until a rebuild completes; the open itself
// succeeds (the message has said what is wrong).
void repair_or_report(INDEX4 *i4)
{
    VESK4 *vesk = i4->vesk;
    if (vesk->auto_repair && !i4->file.is_read_only && !i4->data->file.is_read_only) {
        const int16_t rc = i4reindex(i4);
        if (rc == 0)
            return;
        if (rc == ret4unique)  // refused without a message of its own
            e4describe(vesk, err4index_file, "The index was left unfinished and its rebuild was refused",
                       i4->file.name, nullptr);
    } else {
        e4describe(vesk, err4index_file, "The index was left unfinished: rebuild it with d4reindex",
                   i4->file.name, nullptr);
    }
    e4set(vesk, 0);
}

}  // namespace

INDEX4 *i4open(DATA4 *d4, const char *file_name)
{
    if (d4 == nullptr || d4->vesk == nullptr)
        return nullptr;
    VESK4 *vesk = d4->vesk;
    if (vesk->error_code < 0)
        return nullptr;

    // The name: the caller's, with the extension MDX only when it has none,
    // or the table's with its extension replaced. The case of a path is
    // never changed; an added extension takes the case of the name.
    char name[U4PATH_MAX];
    if (i4name_make(vesk, name, file_name != nullptr ? file_name : d4->file.name, file_name == nullptr ? 1 : 0,
                    "i4open()") != 0)
        return nullptr;
    INDEX4 *i4 = i4setup(d4);
    if (i4 == nullptr)
        return nullptr;
    if (i4load(i4, name) != 0) {
        i4release(i4, 0);
        return nullptr;
    }
    l4add(&d4->indexes, i4);
    if (i4->marked)  // found left mid-change
        repair_or_report(i4);
    return i4;
}

}  // extern "C"
