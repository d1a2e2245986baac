// Rebuilding an index file from its table: every tag's keys are sorted and
// written bottom-up into B-tree blocks, then the tag table, the tag headers
// and the file header are written.
//
// Layout written. Tag header i (list order, from 0) lies at chunk
// 4 + i * block_chunks; the key blocks of the tags follow the last tag header,
// one tag after another, each tree written leaves first and its root last.
// Leaves hold keys_max keys (the last leaf of a tag fewer); a branch holds
// keys_max keys and a last-child pointer. When the sorted keys run out, the
// last leaf and each partly filled branch above it are written, and a branch
// level that holds no key is skipped: the last child of a branch may then lie
// more than one level below it. Every reader of this engine walks any depth.
//
// Safety. A rebuild overwrites the blocks the old trees used. Before the first
// of them is written the file is invalidated on disk (its header's eof is 0,
// which i4open refuses) and the INDEX4 is marked broken; only when every block,
// the tag table and every tag header are on disk and committed is the header
// with its true eof written (and committed again), and the index made usable.
// Any failure on the way, a unique refusal included, leaves a file that opens
// as refused until a rebuild completes.
//
// The table. A changed record in the buffer is written first (its keys go to
// the other open indexes; the index being rebuilt takes its keys from the
// file). The rebuild reads records through the table's record buffer, so
// afterwards the table is left unpositioned: no record, a blank buffer,
// nothing pending.
#include <string.h>

#include "d4dataint.h"
#include "i4int.h"
#include "s4sort.h"
#include "u4le.h"

namespace {

// Bytes of the header area before the first tag header: the file header and
// zeros to 512, the tag table to 2048.
constexpr int32_t header_area = I4FIRST_BLOCK * I4CHUNK;
// Slot 0 of the tag table is all zero but its right-child byte.
constexpr int32_t slot0_right_child = 512 + 17;
// The sequential reader and writer share one buffer of at least this size.
constexpr uint16_t buffer_min = 61440;

// State of one rebuild.
struct R4REINDEX {
    INDEX4  *index;
    DATA4   *data;
    VESK4   *vesk;
    TAG4    *tag;            // the tag being built
    int16_t  n_tags;
    int16_t  lastblock_inc;  // chunks per block
    int32_t  blocklen;       // block_rw
    int32_t  grouplen, valuelen, keysmax;  // of the tag being built
    int32_t  lastblock;      // chunk of the block written last
    SORT4    sort;
    FILE4SEQ_WRITE seqwrite;
    char    *buffer;
    uint16_t buffer_len;
    unsigned char *start_block;  // n_blocks images, level 0 (leaves) first
    int16_t  n_blocks;
    int32_t  min_keysmax;
    unsigned char last_key[I4KEY_MAX];  // highest key of the leaf written last
};

inline unsigned char *level_image(R4REINDEX *r, int32_t level)
{
    return r->start_block + static_cast<size_t>(level) * static_cast<size_t>(r->blocklen);
}
inline unsigned char *entry_of(R4REINDEX *r, unsigned char *image, int32_t i)
{
    return image + b4entry_offset(r->grouplen, i);
}

bool cache_running(const VESK4 *vesk) { return vesk->has_opt && vesk->opt.num_buffers != 0; }

// Releases a tag's blocks without writing them: the trees they belong to are
// about to be replaced.
void drop_blocks(TAG4 *t4)
{
    MEM4 *pool = t4->index->block_memory;
    while (B4BLOCK *b = static_cast<B4BLOCK *>(l4pop(&t4->blocks)))
        mem4free(pool, b);
    while (B4BLOCK *b = t4spare_pop(t4))
        mem4free(pool, b);
    t4->root_write = 0;
    t4pending_drop(t4);  // the rebuild takes every record's key from the table
}

void state_free(R4REINDEX *r)
{
    sort4free(&r->sort);
    u4free(r->buffer);
    r->buffer = nullptr;
    u4free(r->start_block);
    r->start_block = nullptr;
}

// Writes the record pending in the buffer with `index` kept out of the
// table's list, so that the other indexes get its keys and this one (which is
// rebuilt from the file) is not touched. 0 or the write's result.
int16_t write_pending(DATA4 *d4, INDEX4 *index)
{
    if (!d4->record_changed)
        return 0;
    LIST4 *list = &d4->indexes;
    if (index == nullptr || !l4seek(list, index))
        return d4update_record(d4, 0);
    void *const selected = list->selected;
    void *const prev = l4prev(list, index);
    l4remove(list, index);
    const int16_t rc = d4update_record(d4, 0);
    if (prev != nullptr)
        l4add_after(list, prev, index);
    else if (l4first(list) != nullptr)
        l4add_before(list, l4first(list), index);
    else
        l4add(list, index);
    list->selected = selected;
    return rc;
}

// No record, a blank buffer, nothing pending.
void leave_unpositioned(DATA4 *d4)
{
    memset(d4->record, ' ', d4->record_width);
    memset(d4->record_old, ' ', d4->record_width);
    d4->rec_num = -1;
    d4->rec_num_old = -1;
    d4->record_changed = 0;
    d4->unique_refused = 0;
    d4->bof_flag = 0;
    d4->eof_flag = 0;
}

// ------------------------------------------------------------ set-up --

// Every tag's header values from its expression; the smallest keys_max.
int16_t tag_headers_calc(R4REINDEX *r)
{
    INDEX4 *i4 = r->index;
    r->min_keysmax = 0x7FFF;
    r->n_tags = 0;
    for (void *p = l4first(&i4->tags); p != nullptr; p = l4next(&i4->tags, p)) {
        TAG4 *t4 = static_cast<TAG4 *>(p);
        const int16_t key_len = expr4key_len(t4->expr);
        if (key_len <= 0 || key_len > I4KEY_MAX)
            return e4describe(r->vesk, err4parameter, "Key length must be 1 to 100 bytes", t4->alias, nullptr);
        const char type = t4key_type(t4->expr);
        const int16_t rc = t4init_seek_conv(t4, type);
        if (rc < 0)
            return rc;
        T4HEADER *h = &t4->header;
        memset(h->dummy1, 0, sizeof h->dummy1);
        memset(h->dummy2, 0, sizeof h->dummy2);
        memset(h->dummy3, 0, sizeof h->dummy3);
        h->dummy4 = 0;
        h->type = type;
        h->key_len = key_len;
        h->group_len = static_cast<int16_t>((key_len + 7) & ~3);
        h->keys_max = static_cast<int16_t>((r->blocklen - 12) / h->group_len);
        t4->insert_max = t4insert_max_calc(h, static_cast<int16_t>(r->blocklen));
        if (h->keys_max < r->min_keysmax)
            r->min_keysmax = h->keys_max;
        t4->has_keys = 0;
        t4->had_keys = 1;
        r->n_tags++;
    }
    r->lastblock_inc = static_cast<int16_t>(r->blocklen / I4CHUNK);
    r->lastblock = (r->n_tags - 1) * r->lastblock_inc + I4FIRST_BLOCK;
    return 0;
}

// One image per tree level: enough levels for the record count with the
// smallest keys_max, plus the leaf level and one to spare.
int16_t blocks_alloc(R4REINDEX *r)
{
    const int32_t count = d4reccount(r->data);
    if (count < 0)
        return -1;
    int32_t levels = 2;
    if (r->min_keysmax >= 2)
        for (int32_t n = count / r->min_keysmax; n > 0; n /= r->min_keysmax)
            levels++;
    r->n_blocks = static_cast<int16_t>(levels);
    r->start_block = static_cast<unsigned char *>(
        u4alloc_large(r->vesk, static_cast<size_t>(levels) * static_cast<size_t>(r->blocklen)));
    if (r->start_block == nullptr)
        return e4(r->vesk, err4memory, "Reindexing");
    return 0;
}

// ------------------------------------------------------------- keys in --

// Reads every record and sorts its key, in (key, record number) order under
// the tag's comparison. Records a filter rejects are left out; deleted
// records are indexed like any other.
int16_t supply_keys(R4REINDEX *r)
{
    TAG4 *t4 = r->tag;
    DATA4 *d4 = r->data;
    VESK4 *vesk = r->vesk;
    const int32_t count = d4reccount(d4);
    if (count < 0)
        return -1;
    if (sort4init(&r->sort, vesk, static_cast<int16_t>(r->valuelen), 0) != 0)
        return -1;
    r->sort.cmp = t4->cmp;
    if (count == 0)
        return 0;
    FILE4SEQ_READ seq;
    const uint32_t start = d4record_position(d4, 1);
    if (start == 0 || file4seq_read_init(&seq, &d4->file, static_cast<int32_t>(start), r->buffer, r->buffer_len) < 0)
        return -1;
    for (int32_t rec = 1; rec <= count; rec++) {
        if (file4seq_read_all(&seq, d4->record, d4->record_width) != 0)
            return -1;
        d4->rec_num = rec;
        if (t4->filter != nullptr) {
            const int16_t passes = t4filter_passes(t4);
            if (passes < 0)
                return -1;
            if (passes == 0)
                continue;
            t4->has_keys = 1;
            t4->had_keys = 0;
        }
        char *key = nullptr;
        if (t4expr_key(t4, &key) != r->valuelen || key == nullptr)
            return vesk->error_code < 0 ? vesk->error_code : e4describe(vesk, err4info, "Key length changed", t4->alias, nullptr);
        if (sort4put(&r->sort, rec, key, nullptr) != 0)
            return -1;
    }
    return 0;
}

// ---------------------------------------------------------- blocks out --

// Writes one level image as the next block of the file.
int16_t block_write(R4REINDEX *r, const unsigned char *image)
{
    const int32_t next = r->lastblock + r->lastblock_inc;
    if (next > I4CHUNK_LIMIT - r->lastblock_inc)
        return e4describe(r->vesk, err4write, "The index file would grow past 2 GiB",
                          r->index->file.name, nullptr);
    if (file4seq_write(&r->seqwrite, image, static_cast<uint16_t>(r->blocklen)) != 0)
        return -1;
    r->lastblock = next;
    return 0;
}

// The leaf is full: write it and carry its highest key up, writing each full
// branch on the way.
int16_t todisk(R4REINDEX *r)
{
    unsigned char *leaf = level_image(r, 0);
    memcpy(r->last_key, entry_of(r, leaf, b4n_keys(leaf) - 1) + 4, static_cast<size_t>(r->valuelen));
    for (int32_t level = 0;; level++) {
        unsigned char *image = level_image(r, level);
        if (block_write(r, image) != 0)
            return -1;
        if (level != 0)
            memset(image, 0, static_cast<size_t>(r->blocklen));
        if (level + 1 >= r->n_blocks)
            return e4describe(r->vesk, err4info, "Reindexing", "Tree deeper than planned", r->tag->alias);
        unsigned char *up = level_image(r, level + 1);
        const int32_t n = b4n_keys(up);
        unsigned char *e = entry_of(r, up, n);
        u4le32_put(e, static_cast<uint32_t>(r->lastblock));
        if (n < r->keysmax) {
            memcpy(e + 4, r->last_key, static_cast<size_t>(r->valuelen));
            b4n_keys_set(up, n + 1);
            return 0;
        }
        // That level is full: the entry stays its last-child pointer and the
        // level is written in the next round.
    }
}

int16_t add(R4REINDEX *r, int32_t rec, const void *key)
{
    unsigned char *leaf = level_image(r, 0);
    int32_t n = b4n_keys(leaf);
    if (n >= r->keysmax) {
        if (todisk(r) != 0)
            return -1;
        memset(leaf, 0, static_cast<size_t>(r->blocklen));
        n = 0;
    }
    unsigned char *e = entry_of(r, leaf, n);
    u4le32_put(e, static_cast<uint32_t>(rec));
    memcpy(e + 4, key, static_cast<size_t>(r->valuelen));
    b4n_keys_set(leaf, n + 1);
    return 0;
}

// The last leaf (empty only for an empty tag), then every branch level that
// holds a key, each given the block written just before as its last child.
// The block written last is the root.
int16_t finish(R4REINDEX *r)
{
    if (block_write(r, level_image(r, 0)) != 0)
        return -1;
    for (int32_t level = 1; level < r->n_blocks; level++) {
        unsigned char *image = level_image(r, level);
        const int32_t n = b4n_keys(image);
        if (n == 0)
            continue;
        u4le32_put(entry_of(r, image, n), static_cast<uint32_t>(r->lastblock));
        if (block_write(r, image) != 0)
            return -1;
    }
    return 0;
}

// Takes the sorted keys and writes the tag's tree after the blocks already
// written. A unique tag keeps the first of equal keys (the lowest record
// number) or stops, as its unique_error says.
int16_t write_keys(R4REINDEX *r)
{
    TAG4 *t4 = r->tag;
    VESK4 *vesk = r->vesk;
    r->grouplen = t4->header.group_len;
    r->valuelen = t4->header.key_len;
    r->keysmax = t4->header.keys_max;
    memset(r->start_block, 0, static_cast<size_t>(r->n_blocks) * static_cast<size_t>(r->blocklen));
    if (sort4get_init(&r->sort) != 0)
        return -1;
    if (file4seq_write_init(&r->seqwrite, &r->index->file, (r->lastblock + r->lastblock_inc) * I4CHUNK, r->buffer,
                            r->buffer_len) < 0)
        return -1;

    const bool unique = t4->header.unique != 0;
    unsigned char prev[I4KEY_MAX];
    bool have_prev = false;
    for (;;) {
        int32_t rec = 0;
        void *key = nullptr;
        void *info = nullptr;
        const int16_t rc = sort4get(&r->sort, &rec, &key, &info);
        if (rc == 1)
            break;
        if (rc != 0)
            return -1;
        if (unique) {
            if (have_prev && t4->cmp(prev, key, static_cast<uint16_t>(r->valuelen)) == 0) {
                if (t4->unique_error == err4unique)
                    return e4describe(vesk, err4unique, "Creating Tag", t4->alias, nullptr);
                if (t4->unique_error == ret4unique)
                    return ret4unique;
                continue;  // dropped
            }
            memcpy(prev, key, static_cast<size_t>(r->valuelen));
            have_prev = true;
        }
        if (add(r, rec, key) != 0)
            return -1;
    }
    if (finish(r) != 0 || file4seq_write_flush(&r->seqwrite) != 0)
        return -1;
    t4->header.root = r->lastblock;
    return vesk->error_code < 0 ? -1 : 0;
}

// ------------------------------------------------------------ headers --

// Builds the name tree over the tags (slot numbers from 1, in list order):
// each name is placed below slot 1 by comparing the 11-byte names.
void name_tree(TAG4 *const *tags, int32_t n, unsigned char *left, unsigned char *right, unsigned char *parent)
{
    for (int32_t i = 0; i <= n; i++)
        left[i] = right[i] = parent[i] = 0;
    for (int32_t k = 2; k <= n; k++) {
        char name_k[11] = {};
        memcpy(name_k, tags[k - 1]->alias, strnlen(tags[k - 1]->alias, 10));
        int32_t node = 1;
        for (;;) {
            char name_node[11] = {};
            memcpy(name_node, tags[node - 1]->alias, strnlen(tags[node - 1]->alias, 10));
            unsigned char *next = u4memcmp(name_k, name_node, 11) < 0 ? &left[node] : &right[node];
            if (*next == 0) {
                *next = static_cast<unsigned char>(k);
                parent[k] = static_cast<unsigned char>(node);
                break;
            }
            node = *next;
        }
    }
}

// One tag header block into `block` (blocklen bytes).
void tag_header_image(R4REINDEX *r, const TAG4 *t4, unsigned char *block)
{
    memset(block, 0, static_cast<size_t>(r->blocklen));
    t4header_put(&t4->header, block);
    const char *expr = expr4source(t4->expr);
    memcpy(block + I4TAG_EXPR_OFFSET, expr, strnlen(expr, I4TAG_EXPR_MAX));
    if (t4->filter != nullptr) {
        block[I4TAG_HAS_FILTER] = 1;
        block[I4TAG_HAS_KEYS] = t4->has_keys ? 1 : 0;
        // Only a block that reaches past the filter text holds it; smaller
        // blocks never carry a filter (none is read from them).
        if (r->blocklen >= I4TAG_FILTER_OFFSET + I4TAG_EXPR_MAX + 1) {
            const char *filter = expr4source(t4->filter);
            memcpy(block + I4TAG_FILTER_OFFSET, filter, strnlen(filter, I4TAG_EXPR_MAX));
        }
    }
}

// The tag table and every tag header, then the file's length, committed;
// only then the file header with the true eof, committed again.
int16_t tag_headers_write(R4REINDEX *r)
{
    INDEX4 *i4 = r->index;
    VESK4 *vesk = r->vesk;
    TAG4 *tags[I4MAX_TAGS];
    int32_t n = 0;
    for (void *p = l4first(&i4->tags); p != nullptr && n < I4MAX_TAGS; p = l4next(&i4->tags, p))
        tags[n++] = static_cast<TAG4 *>(p);

    unsigned char left[I4MAX_TAGS + 1], right[I4MAX_TAGS + 1], parent[I4MAX_TAGS + 1];
    name_tree(tags, n, left, right, parent);

    unsigned char table[header_area - I4CHUNK] = {};
    table[slot0_right_child - I4CHUNK] = 1;
    for (int32_t i = 0; i < n; i++) {
        TAG4 *t4 = tags[i];
        T4DESC d;
        memset(&d, 0, sizeof d);
        d.header_pos = I4FIRST_BLOCK + i * r->lastblock_inc;
        memcpy(d.tag, t4->alias, strnlen(t4->alias, 10));
        d.x1000 = 0x1000;
        d.left_chld = static_cast<char>(left[i + 1]);
        d.right_chld = static_cast<char>(right[i + 1]);
        d.parent = static_cast<char>(parent[i + 1]);
        d.x2 = 2;
        d.index_type = t4->header.type;
        t4desc_put(&d, table + (I4SLOTS_OFFSET - I4CHUNK) + i * T4DESC_LEN);
        t4->header_offset = i4chunk_offset(d.header_pos);
    }

    if (file4seq_write_init(&r->seqwrite, &i4->file, I4CHUNK, r->buffer, r->buffer_len) < 0)
        return -1;
    if (file4seq_write(&r->seqwrite, table, sizeof table) != 0)
        return -1;
    unsigned char *block = level_image(r, 0);
    for (int32_t i = 0; i < n; i++) {
        tag_header_image(r, tags[i], block);
        if (file4seq_write(&r->seqwrite, block, static_cast<uint16_t>(r->blocklen)) != 0)
            return -1;
    }
    if (file4seq_write_flush(&r->seqwrite) != 0)
        return -1;

    I4HEADER *h = &i4->header;
    h->two = 2;
    u4yymmdd(h->yymmdd);
    h->num_slots = 48;
    h->slot_size = 32;
    h->num_tags = n;
    h->eof = r->lastblock + r->lastblock_inc;
    h->free_list = 0;
    if (file4len_set(&i4->file, h->eof * I4CHUNK) != 0 || file4flush(&i4->file) != 0)
        return -1;
    unsigned char head[I4CHUNK] = {};
    i4header_put(h, head);
    if (file4write(&i4->file, 0, head, sizeof head) != 0 || file4flush(&i4->file) != 0)
        return -1;
    return vesk->error_code < 0 ? -1 : 0;
}

// A production index marks, in the table's field descriptors, each field
// that a tag has as its whole key expression (byte 31 of the descriptor).
// The index is complete before this; a failure here is reported and
// returned but leaves the index sound.
int16_t field_markers_write(INDEX4 *i4)
{
    if (!i4->header.is_production)
        return 0;
    DATA4 *d4 = i4->data;
    for (void *p = l4first(&i4->tags); p != nullptr; p = l4next(&i4->tags, p)) {
        TAG4 *t4 = static_cast<TAG4 *>(p);
        const int16_t j = d4field_number_with(d4, expr4source(t4->expr), 0);
        if (j <= 0)
            continue;
        const unsigned char one = 1;
        if (file4write(&d4->file, 32 * j + 31, &one, 1) != 0)
            return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

int16_t i4reindex(INDEX4 *i4)
{
    if (i4 == nullptr || i4->vesk == nullptr || i4->data == nullptr)
        return -1;
    VESK4 *vesk = i4->vesk;
    DATA4 *d4 = i4->data;
    if (vesk->error_code < 0)
        return -1;
    vesk->mode |= opt4mode_reindex;

    int16_t rc = write_pending(d4, i4);
    if (rc != 0)
        return rc;

    const bool cache = cache_running(vesk);
    if (cache)
        d4opt_suspend(vesk);

    R4REINDEX r;
    memset(&r, 0, sizeof r);
    r.sort.file.hand = -1;
    r.index = i4;
    r.data = d4;
    r.vesk = vesk;
    r.blocklen = i4->header.block_rw;
    r.buffer_len = vesk->mem_size_sort_buffer > buffer_min ? vesk->mem_size_sort_buffer : buffer_min;
    r.buffer = static_cast<char *>(u4alloc(r.buffer_len));
    if (r.buffer == nullptr)
        rc = e4(vesk, err4memory, "Reindexing");
    if (rc == 0)
        rc = tag_headers_calc(&r);
    if (rc == 0)
        rc = blocks_alloc(&r);
    // From here on the old trees are overwritten: the file is refused until
    // the rebuild is complete.
    if (rc == 0 && i4invalidate(i4) != 0)
        rc = -1;
    if (rc == 0) {
        for (void *p = l4first(&i4->tags); p != nullptr; p = l4next(&i4->tags, p))
            drop_blocks(static_cast<TAG4 *>(p));
        for (void *p = l4first(&i4->tags); rc == 0 && p != nullptr; p = l4next(&i4->tags, p)) {
            r.tag = static_cast<TAG4 *>(p);
            r.tag->header.version = static_cast<uint8_t>(r.tag->header.version + 1);
            r.valuelen = r.tag->header.key_len;
            rc = supply_keys(&r);
            if (rc == 0)
                rc = write_keys(&r);
            sort4free(&r.sort);
        }
    }
    if (rc == 0)
        rc = tag_headers_write(&r);
    if (rc == 0) {
        i4validate(i4);
        i4->language = 0;  // in the engine's collation now, as the header says
        for (void *p = l4first(&i4->tags); p != nullptr; p = l4next(&i4->tags, p)) {
            TAG4 *t4 = static_cast<TAG4 *>(p);
            t4->changed = 0;
            t4->had_keys = t4->has_keys;
        }
        rc = field_markers_write(i4);
    }
    state_free(&r);
    leave_unpositioned(d4);
    if (cache)
        d4opt_start(vesk);
    if (rc == 0 && vesk->error_code < 0)
        rc = -1;
    return rc;
}

int16_t d4reindex(DATA4 *d4)
{
    if (d4 == nullptr || d4->vesk == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    if (vesk->error_code < 0)
        return -1;

    // Every index is rebuilt from the file: the pending record goes to the
    // file alone.
    if (d4->record_changed) {
        LIST4 saved = d4->indexes;
        memset(&d4->indexes, 0, sizeof d4->indexes);
        const int16_t rc = d4update_record(d4, 0);
        d4->indexes = saved;
        if (rc != 0)
            return rc;
    }

    const bool cache = cache_running(vesk);
    if (cache)
        d4opt_suspend(vesk);
    // The first result that is not 0 is returned. A unique refusal that is
    // not an error (ret4unique) leaves that index refused and goes on with
    // the next; a negative result ends the work.
    int16_t result = 0;
    for (void *p = l4first(&d4->indexes); p != nullptr; p = l4next(&d4->indexes, p)) {
        const int16_t rc = i4reindex(static_cast<INDEX4 *>(p));
        if (rc != 0 && result == 0)
            result = rc;
        if (rc < 0)
            break;
    }
    if (cache)
        d4opt_start(vesk);
    return result;
}

}  // extern "C"
