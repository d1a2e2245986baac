// Describing an open index: its tags by name, their descriptions, the tag
// accessors, finding an open index of a table by name, and the one rule that
// decides whether a record belongs in a filtered tag.
#include <string.h>

#include "file4int.h"
#include "i4int.h"
#include "o4opt.h"
#include "u4path.h"

namespace {

// The name with its directory and without its extension, upper-cased, into
// out (capacity len). False when it does not fit.
bool index_key_name(char *out, size_t len, const char *name)
{
    const size_t n = strlen(name);
    if (n + 1 > len)
        return false;
    // The extension starts at the last '.' after the last separator.
    size_t end = n;
    for (size_t i = n; i > 0; i--) {
        const char c = name[i - 1];
        if (c == '/' || c == '\\' || c == ':')
            break;
        if (c == '.') {
            end = i - 1;
            break;
        }
    }
    for (size_t i = 0; i < end; i++)
        out[i] = name[i] == '\\' ? '/' : c4ascii_upper(name[i]);
    out[end] = '\0';
    return true;
}

}  // namespace

extern "C" {

TAG4 *i4tag(INDEX4 *i4, const char *tag_name)
{
    if (i4 == nullptr || tag_name == nullptr)
        return nullptr;
    char want[11];
    size_t n = 0;
    for (; n < 10 && tag_name[n] != '\0'; n++)
        want[n] = c4ascii_upper(tag_name[n]);
    want[n] = '\0';
    for (void *p = l4first(&i4->tags); p != nullptr; p = l4next(&i4->tags, p)) {
        TAG4 *t4 = static_cast<TAG4 *>(p);
        if (strcmp(t4->alias, want) == 0)
            return t4;
    }
    if (i4->vesk->tag_name_error)
        e4describe(i4->vesk, err4tag_name, tag_name, nullptr, nullptr);
    return nullptr;
}

TAG4INFO *i4tag_info(INDEX4 *i4)
{
    if (i4 == nullptr)
        return nullptr;
    VESK4 *vesk = i4->vesk;
    if (vesk->error_code < 0)
        return nullptr;
    const int32_t n = i4->tags.n_link;
    auto *info = static_cast<TAG4INFO *>(u4alloc_free(vesk, (n + 1) * static_cast<int32_t>(sizeof(TAG4INFO))));
    if (info == nullptr) {
        e4(vesk, err4memory, nullptr);
        return nullptr;
    }
    int32_t i = 0;
    for (void *p = l4first(&i4->tags); p != nullptr; p = l4next(&i4->tags, p), i++) {
        TAG4 *t4 = static_cast<TAG4 *>(p);
        info[i].name = t4->alias;
        info[i].expression = expr4source(t4->expr);
        info[i].filter = t4->filter != nullptr ? expr4source(t4->filter) : nullptr;
        info[i].unique = t4unique(t4);
        info[i].descending = static_cast<uint16_t>(t4is_descending(t4));
    }
    memset(&info[n], 0, sizeof(TAG4INFO));
    return info;
}

const char *t4alias(TAG4 *t4)
{
    return t4 != nullptr ? t4->alias : nullptr;
}

int16_t t4is_descending(TAG4 *t4)
{
    if (t4 == nullptr)
        return 0;
    return (t4->header.type_code & I4TYPE_DESCENDING) ? ret4descending : 0;
}

int16_t t4unique(TAG4 *t4)
{
    if (t4 == nullptr)
        return 0;
    return t4->header.unique != 0 ? t4->unique_error : 0;
}

int16_t t4type(TAG4 *t4)
{
    return t4 != nullptr ? t4->header.type : 0;
}

char *t4key(TAG4 *t4)
{
    if (t4 == nullptr || t4->vesk->error_code < 0)
        return nullptr;
    B4BLOCK *b = t4block(t4);
    if (b == nullptr)
        return nullptr;
    const int16_t n_keys = b4n_keys(b);
    if (b->key_on < 0 || b->key_on >= n_keys)
        return nullptr;
    return b4key_key(b, b->key_on);
}

// Another process may write an index this one only reads (one writer, any
// number of readers): before a walk starts, the header's end and free list
// and each tag's root and change counter are read from the file, and when
// any of them moved the index is read again (i4refresh). A writer's own
// files, and files opened exclusively, cannot change behind its back.
// The check itself: the header, and the tags' headers (only `only`'s when
// given: a walk of one tag needs no other tag's state).
static int16_t version_check(INDEX4 *i4, TAG4 *only)
{
    if (i4 == nullptr || i4->vesk == nullptr)
        return -1;
    if (!i4->file.is_read_only || i4->file.is_exclusive || i4->broken)
        return 0;
    if (i4->vesk->error_code < 0)
        return -1;
    unsigned char head[I4HEADER_LEN];
    if (file4read_with(&i4->file, 0, head, I4HEADER_LEN, 1) != I4HEADER_LEN)
        return i4->vesk->error_code < 0 ? -1 : i4refresh(i4);
    I4HEADER now;
    i4header_get(&now, head);
    bool moved = now.eof != i4->header.eof || now.free_list != i4->header.free_list;
    for (void *p = only != nullptr ? only : l4first(&i4->tags); !moved && p != nullptr;
         p = only != nullptr ? nullptr : l4next(&i4->tags, p)) {
        TAG4 *t4 = static_cast<TAG4 *>(p);
        unsigned char bytes[T4HEADER_LEN];
        if (file4read_with(&i4->file, t4->header_offset, bytes, T4HEADER_LEN, 1) != T4HEADER_LEN)
            return i4->vesk->error_code < 0 ? -1 : i4refresh(i4);
        T4HEADER tag_now;
        t4header_get(&tag_now, bytes);
        moved = tag_now.version != t4->header.version ||
                (t4->header.root > 0 && tag_now.root != t4->header.root);
    }
    if (!moved)
        return 0;
    // The writer changed the table too: its count and cached blocks go.
    DATA4 *d4 = i4->data;
    if (d4 != nullptr && !d4->file.is_exclusive) {
        if (!d4->count_dirty)
            d4->num_recs = -1;
        if (file4refresh(&d4->file) != 0)
            return -1;
    }
    return i4refresh(i4);
}

int16_t i4version_check(INDEX4 *i4, int16_t)
{
    return version_check(i4, nullptr);
}

// A writer that buffers its writes has the only copy that counts.
int16_t t4version_check(TAG4 *t4, int16_t)
{
    if (t4 == nullptr)
        return 0;
    if (file4writes_held(&t4->index->file))
        return 0;
    return version_check(t4->index, t4);
}

INDEX4 *d4index(DATA4 *d4, const char *index_name)
{
    if (d4 == nullptr || index_name == nullptr)
        return nullptr;
    char want[U4PATH_MAX];
    if (!index_key_name(want, sizeof want, index_name))
        return nullptr;
    for (void *p = l4first(&d4->indexes); p != nullptr; p = l4next(&d4->indexes, p)) {
        INDEX4 *i4 = static_cast<INDEX4 *>(p);
        char have[U4PATH_MAX];
        if (i4->file.name != nullptr && index_key_name(have, sizeof have, i4->file.name) &&
            strcmp(have, want) == 0)
            return i4;
    }
    return nullptr;
}

int16_t t4filter_passes(TAG4 *t4)
{
    if (t4 == nullptr)
        return -1;
    if (t4->filter == nullptr)
        return 1;
    char *result = nullptr;
    if (expr4vary(t4->filter, &result) < 0 || t4->vesk->error_code < 0)
        return -1;
    if (t4->filter->type != r4log || result == nullptr) {
        e4describe(t4->vesk, err4result, "Filter should be Logical", t4->alias, nullptr);
        return -1;
    }
    int16_t value;
    memcpy(&value, result, sizeof value);
    return value != 0 ? 1 : 0;
}

}  // extern "C"
