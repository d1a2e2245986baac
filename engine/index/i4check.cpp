// Checking index files against themselves and their table, and listing a
// tag's B-tree.
//
// i4check accounts for every block of the file (each tag header and tree
// block reached once, the free chain in range and without loops, no block
// left over) and then checks every tag: each entry's record number, its key
// against the record's, the order of the keys, every record that belongs in
// the tag having its entry (filters decided by t4filter_passes, as key
// maintenance and rebuilding do), and the separator keys of the branches.
// Findings are reported through the error channel with the texts below and
// make the check fail; the check itself never ends the application.
//
// The dump writes to a file descriptor the caller names (never descriptor 0).
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "i4int.h"
#include "u4le.h"

namespace {

int16_t report(VESK4 *vesk, int16_t code, const char *d1, const char *d2 = nullptr, const char *d3 = nullptr)
{
    return e4describe(vesk, code, d1, d2, d3);
}

// ---------------------------------------------------- block accounting --

// The block slots of the file after its 2048-byte header: slot s holds the
// block at chunk 4 + s * block_chunks.
struct slots {
    INDEX4 *i4;
    F4FLAG  flags;
    int32_t count;
};

// The slot of the block at chunk n, or -1 when n names no slot of the file.
int32_t slot_of(const slots *s, int32_t n)
{
    const int32_t chunks = s->i4->header.block_chunks;
    if (n < I4FIRST_BLOCK || (n - I4FIRST_BLOCK) % chunks != 0)
        return -1;
    const int32_t slot = (n - I4FIRST_BLOCK) / chunks;
    return slot < s->count ? slot : -1;
}

// Flags the slot of the block at chunk n: 0, or 1 when it names no slot or
// was flagged before.
int16_t flag_once(slots *s, int32_t n)
{
    const int32_t slot = slot_of(s, n);
    if (slot < 0 || f4flag_is_set(&s->flags, static_cast<uint32_t>(slot)) != 0)
        return 1;
    return f4flag_set(&s->flags, static_cast<uint32_t>(slot)) == 0 ? 0 : 1;
}

int16_t corrupted_in_check(TAG4 *t4)
{
    return report(t4->vesk, err4result, "Corrupted Index File in Check", t4->alias);
}

// Flags every block of the subtree under the tag's current entry (the root
// from an empty path) and climbs back. 0, or -1 after a report.
int16_t flag_blocks(TAG4 *t4, slots *s)
{
    VESK4 *vesk = t4->vesk;
    const int16_t rc = t4down(t4);
    if (rc == 1)
        return report(vesk, err4result, "Corrupted Index File in Check", t4->alias), -1;
    if (rc != 0) {
        if (vesk->error_code >= 0)
            t4corrupt(t4);
        return -1;
    }
    B4BLOCK *b = t4block_current(t4);
    if (flag_once(s, b->file_block) != 0) {
        if (vesk->error_code >= 0)
            corrupted_in_check(t4);
        return -1;
    }
    if (!b4leaf(b)) {
        const int16_t n = b4n_keys(b);
        for (int16_t i = 0; i <= n; i++) {
            b->key_on = i;
            if (flag_blocks(t4, s) != 0)
                return -1;
        }
    }
    t4up(t4);
    return 0;
}

// 1 when the block in `slot`, reached by no tree and no free link, is one
// TDbf leaves behind every tag header: it lies directly after a tag's header
// block and holds only zero bytes. 0 otherwise, or -1 when it could not be
// read (reported).
int16_t zero_after_header(const slots *s, int32_t slot)
{
    INDEX4 *i4 = s->i4;
    const int32_t chunks = i4->header.block_chunks;
    const int32_t n = I4FIRST_BLOCK + slot * chunks;
    bool after_header = false;
    for (void *p = l4first(&i4->tags); p != nullptr && !after_header; p = l4next(&i4->tags, p))
        after_header = static_cast<TAG4 *>(p)->header_offset / I4CHUNK + chunks == n;
    if (!after_header)
        return 0;
    unsigned char part[I4CHUNK];
    for (int32_t c = 0; c < chunks; c++) {
        const uint16_t got = file4read(&i4->file, i4chunk_offset(n + c), part, sizeof part);
        if (i4->vesk->error_code < 0)
            return -1;
        if (got != sizeof part)
            return 0;
        for (unsigned char byte : part)
            if (byte != 0)
                return 0;
    }
    return 1;
}

int16_t check_blocks(INDEX4 *i4)
{
    VESK4 *vesk = i4->vesk;
    const int32_t len = file4len(&i4->file);
    if (len < 0)
        return -1;
    const int32_t block_rw = i4->header.block_rw;
    const int32_t file_chunks = len / I4CHUNK;
    slots s;
    s.i4 = i4;
    s.count = len > 2048 ? (len - 2048) / block_rw : 0;
    if (f4flag_init(&s.flags, vesk, static_cast<uint32_t>(s.count > 0 ? s.count : 1)) != 0)
        return -1;

    // The free chain: each link a block of the file, none seen twice.
    int32_t n = i4->header.free_list;
    while (n != 0 && n != file_chunks && vesk->error_code >= 0) {
        if (flag_once(&s, n) != 0) {
            if (vesk->error_code >= 0)
                report(vesk, err4index_file, "Corrupted Free Block Chain in Index File", i4->file.name);
            break;
        }
        unsigned char link[4];
        const uint16_t got = file4read(&i4->file, i4chunk_offset(n) + 4, link, 4);
        if (vesk->error_code < 0)
            break;
        if (got != 4) {
            report(vesk, err4index_file, "Corrupted Free Block Chain in Index File", i4->file.name);
            break;
        }
        n = static_cast<int32_t>(u4le32_get(link));
    }

    // Every tag: its header block and its tree.
    unsigned char table[48 * T4DESC_LEN];
    if (vesk->error_code >= 0) {
        const uint16_t got = file4read(&i4->file, 512, table, sizeof table);
        if (vesk->error_code >= 0 && got != sizeof table)
            i4bad_file(i4);
    }
    int32_t slot = 1;
    for (void *p = l4first(&i4->tags); p != nullptr && vesk->error_code >= 0; p = l4next(&i4->tags, p), slot++) {
        TAG4 *t4 = static_cast<TAG4 *>(p);
        T4DESC desc;
        t4desc_get(&desc, table + slot * T4DESC_LEN);
        if (desc.header_pos != t4->header_offset / I4CHUNK || flag_once(&s, desc.header_pos) != 0) {
            if (vesk->error_code >= 0)
                corrupted_in_check(t4);
            break;
        }
        if (t4free_all(t4) != 0)
            break;
        if (flag_blocks(t4, &s) != 0) {
            t4free_all(t4);
            break;
        }
    }

    // Every slot flagged, or the zero block another writer keeps after a tag
    // header.
    if (vesk->error_code >= 0 && s.count > 0 &&
        f4flag_is_all_set(&s.flags, 0, static_cast<uint32_t>(s.count - 1)) != 1 && vesk->error_code >= 0) {
        for (int32_t i = 0; i < s.count && vesk->error_code >= 0; i++) {
            if (f4flag_is_set(&s.flags, static_cast<uint32_t>(i)) != 0)
                continue;
            const int16_t spare = zero_after_header(&s, i);
            if (spare == 0)
                report(vesk, err4result, "Lost Block in Index File", i4->file.name);
            if (spare != 1)
                break;
        }
    }
    u4free(s.flags.flags);
    return vesk->error_code < 0 ? static_cast<int16_t>(-1) : static_cast<int16_t>(0);
}

// ------------------------------------------------------- tag contents --

struct tag_check {
    TAG4   *tag;
    F4FLAG  seen;            // records with an entry
    char    old_key[I4KEY_MAX];
    int32_t old_rec = 0;
    int32_t num_recs = 0;
    int16_t do_compare = 0;
};

// Checks the entry at the tag's current position. 0, or the finding's code
// (or -1).
int16_t check_entry(tag_check *c)
{
    TAG4 *t4 = c->tag;
    VESK4 *vesk = t4->vesk;
    DATA4 *d4 = t4->index->data;
    const char *entry_key = t4key(t4);
    const int32_t rec = t4recno(t4);
    if (entry_key == nullptr || rec < 0)
        return report(vesk, err4result, "t4check()", "No current entry", t4->alias);
    // The record number before the record is loaded.
    if (rec < 1 || rec > c->num_recs)
        return report(vesk, err4info, "Incorrect Record Number in tag:", t4->alias);
    if (f4flag_is_set(&c->seen, static_cast<uint32_t>(rec)) != 0)
        return report(vesk, err4info, "Repeated Record Number in tag:", t4->alias);
    if (f4flag_set(&c->seen, static_cast<uint32_t>(rec)) != 0)
        return -1;

    const size_t key_len = static_cast<size_t>(t4->header.key_len);
    char this_key[I4KEY_MAX];
    memcpy(this_key, entry_key, key_len);
    if (d4go(d4, rec) != 0)
        return -1;
    char key[I4KEY_MAX];
    const int16_t rc = t4record_key(t4, key);
    if (rc != 0)
        return rc;
    // The entry may hold the value in other bytes than the engine writes
    // (another writer's blank date or zero): equal values are up to date.
    if (!k4same(t4, key, this_key))
        return report(vesk, err4result, "Tag is out of date:", t4->alias);

    if (c->do_compare) {
        const int16_t order = t4->cmp(c->old_key, this_key, static_cast<uint16_t>(key_len));
        if (order > 0)
            return report(vesk, err4result, "The tag is out of order:", t4->alias);
        if (order == 0 && t4->header.unique != 0)
            return report(vesk, err4result, "Identical keys in unique key tag:", t4->alias);
    }
    memcpy(c->old_key, this_key, key_len);
    c->old_rec = rec;
    c->do_compare = 1;
    return vesk->error_code < 0 ? static_cast<int16_t>(-1) : static_cast<int16_t>(0);
}

// Every record that belongs in the tag has its entry, and no other record
// has one. 0, or the finding's code (or -1).
int16_t check_records(tag_check *c)
{
    TAG4 *t4 = c->tag;
    VESK4 *vesk = t4->vesk;
    DATA4 *d4 = t4->index->data;
    for (int32_t r = 1; r <= c->num_recs; r++) {
        const int16_t has_entry = f4flag_is_set(&c->seen, static_cast<uint32_t>(r));
        if (has_entry < 0)
            return -1;
        int16_t belongs = 1;
        if (t4->filter != nullptr) {
            if (d4go(d4, r) != 0)
                return -1;
            belongs = t4filter_passes(t4);
            if (belongs < 0)
                return -1;
        }
        if (has_entry && !belongs)
            return report(vesk, err4info, "t4check()", "Record should not be in the tag:", t4->alias);
        if (!belongs || has_entry)
            continue;
        // Without an entry: fine in a unique tag, which leaves out a record
        // whose key it held for another record when the record was written;
        // that other record may have changed its key since, so the key need
        // not be in the tag now.
        if (t4->header.unique != 0)
            continue;
        return report(vesk, err4info, "t4check()", "Record is missing.", t4->alias);
    }
    return 0;
}

// Each leaf's highest key (but the last leaf's) is the separator its
// ancestors hold for it. 0, or the finding's code (or -1).
int16_t check_branches(TAG4 *t4)
{
    VESK4 *vesk = t4->vesk;
    if (t4bottom(t4) != 0)
        return -1;
    if (t4eof(t4))
        return 0;
    const size_t key_len = static_cast<size_t>(t4->header.key_len);
    for (;;) {
        B4BLOCK *leaf = t4block_current(t4);
        if (leaf == nullptr)
            return report(vesk, err4info, "Tag is corrupted", t4->alias);
        const int32_t n = b4n_keys(leaf);
        const int32_t moved = t4skip(t4, -n);
        if (vesk->error_code < 0)
            return -1;
        if (moved != -n)
            return 0;
        leaf = t4block_current(t4);
        const char *key = t4key(t4);
        if (leaf == nullptr || key == nullptr)
            return report(vesk, err4info, "Tag is corrupted", t4->alias);
        for (void *p = l4prev(&t4->blocks, leaf); p != nullptr; p = l4prev(&t4->blocks, p)) {
            B4BLOCK *b = static_cast<B4BLOCK *>(p);
            if (b->key_on < b4n_keys(b)) {
                if (memcmp(b4key_key(b, b->key_on), key, key_len) != 0)
                    return report(vesk, err4info, "Tag is corrupted", t4->alias);
                break;
            }
        }
    }
}

// ---------------------------------------------------------------- dump --

int16_t output(VESK4 *vesk, int32_t hand, const char *text, size_t len)
{
    while (len > 0) {
        const ssize_t n = write(hand, text, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return report(vesk, err4write, "t4dump()", strerror(errno)), -1;
        text += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

int16_t output(VESK4 *vesk, int32_t hand, const char *text) { return output(vesk, hand, text, strlen(text)); }

int16_t dump_do(TAG4 *t4, int32_t hand, int16_t level, int16_t display_all)
{
    VESK4 *vesk = t4->vesk;
    if (t4down(t4) != 0)
        return -1;
    B4BLOCK *b = t4block_current(t4);
    const bool leaf = b4leaf(b) != 0;
    if (leaf && !display_all) {
        t4up(t4);
        return 0;
    }
    char line[128];
    snprintf(line, sizeof line, "\r\n\r\n%s B4BLOCK #: %ld   Level %d\r\n\r\n", leaf ? "Leaf" : "Branch",
             static_cast<long>(b->file_block), static_cast<int>(level));
    if (output(vesk, hand, line) != 0 ||
        output(vesk, hand, leaf ? "Record Number   Key\r\n" : "FILE4 B4BLOCK      Key\r\n") != 0)
        return -1;
    const int16_t n = b4n_keys(b);
    const size_t shown = static_cast<size_t>(t4->header.key_len < 50 ? t4->header.key_len : 50);
    for (int16_t i = 0; i < n; i++) {
        snprintf(line, sizeof line, "\r\n%10ld      ", static_cast<long>(b4recno(b, i)));
        if (output(vesk, hand, line) != 0)
            return -1;
        if (t4->header.type == 'C' && output(vesk, hand, b4key_key(b, i), shown) != 0)
            return -1;
    }
    if (!leaf) {
        snprintf(line, sizeof line, "\r\n%10ld      ", static_cast<long>(b4recno(b, n)));
        if (output(vesk, hand, line) != 0)
            return -1;
        b->key_on = 0;
        do {
            if (dump_do(t4, hand, static_cast<int16_t>(level + 1), display_all) != 0)
                return -1;
        } while (b4skip(b, 1) == 1);
    }
    t4up(t4);
    return 0;
}

}  // namespace

extern "C" {

int16_t t4check(TAG4 *t4)
{
    if (t4 == nullptr || t4->index == nullptr)
        return -1;
    VESK4 *vesk = t4->vesk;
    if (i4usable(t4->index) != 0)
        return -1;
    if (t4pending_flush(t4) != 0)
        return -1;
    DATA4 *d4 = t4->index->data;
    const int16_t written = d4update_record(d4, 1);
    if (written < 0)
        return -1;
    if (written > 0)
        return report(vesk, err4result, "t4check()", "d4flush_record() did not work.");
    const int32_t count = d4reccount(d4);
    if (count < 0)
        return -1;
    if (t4top(t4) != 0)
        return -1;
    if (count == 0) {
        if (!t4eof(t4))
            return report(vesk, err4info, "t4check()", "Database is empty.", t4->alias);
        return 0;
    }

    tag_check c;
    c.tag = t4;
    c.num_recs = count;
    if (f4flag_init(&c.seen, vesk, static_cast<uint32_t>(count)) != 0)
        return -1;
    int16_t rc = 0;
    if (!t4eof(t4)) {
        for (;;) {
            rc = check_entry(&c);
            if (rc != 0)
                break;
            const int32_t moved = t4skip(t4, 1);
            if (moved < 0 || vesk->error_code < 0) {
                rc = -1;
                break;
            }
            if (moved == 0)
                break;
        }
    }
    if (rc == 0)
        rc = check_records(&c);
    u4free(c.seen.flags);
    if (rc == 0)
        rc = check_branches(t4);
    if (rc == 0 && vesk->error_code < 0)
        rc = -1;
    return rc;
}

int16_t i4check(INDEX4 *i4)
{
    if (i4 == nullptr)
        return -1;
    if (i4usable(i4) != 0)
        return -1;
    if (i4update(i4) != 0)
        return -1;
    if (check_blocks(i4) != 0)
        return -1;
    for (void *p = l4first(&i4->tags); p != nullptr; p = l4next(&i4->tags, p))
        if (t4check(static_cast<TAG4 *>(p)) != 0)
            return -1;
    return 0;
}

int16_t d4check(DATA4 *d4)
{
    if (d4 == nullptr)
        return -1;
    if (d4->vesk->error_code < 0)
        return -1;
    for (void *p = l4first(&d4->indexes); p != nullptr; p = l4next(&d4->indexes, p))
        if (i4check(static_cast<INDEX4 *>(p)) != 0)
            return -1;
    return 0;
}

int16_t t4dump(TAG4 *t4, int32_t hand, int16_t display_all)
{
    if (t4 == nullptr)
        return -1;
    VESK4 *vesk = t4->vesk;
    if (vesk->error_code < 0)
        return -1;
    if (hand <= 0)
        return report(vesk, err4parameter, "t4dump()", "No output file descriptor"), -1;
    const int16_t locked = i4lock(t4->index);
    if (locked != 0)
        return locked;
    if (t4free_all(t4) != 0)
        return -1;
    if (output(vesk, hand, "\r\n\r\n") != 0)
        return -1;
    const int16_t rc = dump_do(t4, hand, 0, display_all);
    if (rc != 0)
        t4free_all(t4);
    return rc;
}

}  // extern "C"
