// Creating an index file for a table from a list of tag descriptions, and
// building every tag at once.
//
// Every description is checked, and every expression parsed, before the file
// is created, so that a refused request leaves nothing behind:
//  - at most 47 tags (the tag table has 47 slots);
//  - a tag name is cut to 10 characters and upper-cased; an empty name, or
//    one equal to another tag's after that, is refused;
//  - key and filter texts of at most 220 characters (the room a tag header
//    gives each);
//  - a key of 1 to 100 bytes, of character, numeric or date type; a filter
//    of logical type;
// each refusal err4parameter (-930) with a description (a logical key is
// err4info, -910, as for a file that holds one). A file that is already
// open as an index of the table is not overwritten.
//
// The block size is mem_size_block in whole chunks, between 2 (the smallest
// block that holds a tag header with its filter text) and 32 chunks.
//
// Once the file exists, anything that fails (a unique refusal, a write, no
// memory) closes the index and removes the file, so that no half-built file
// is left to block the next attempt. For a production index the table's
// header byte 28 is set only when the index is complete, as the last step.
#include <string.h>

#include "i4int.h"
#include "o4opt.h"
#include "u4path.h"

namespace {

constexpr int32_t chunks_min = 2;
constexpr int32_t chunks_max = 32;

bool cache_running(const VESK4 *vesk) { return vesk->has_opt && vesk->opt.num_buffers != 0; }

int16_t refuse(VESK4 *vesk, const char *what, const char *name)
{
    return e4describe(vesk, err4parameter, "i4create()", what, name);
}

bool blank_text(const char *s)
{
    if (s == nullptr)
        return true;
    for (; *s != '\0'; s++)
        if (*s != ' ')
            return false;
    return true;
}

// The tag name as the file keeps it: at most 10 characters, upper case.
void tag_alias(char *alias, const char *name)
{
    size_t n = 0;
    for (; n < 10 && name[n] != '\0'; n++)
        alias[n] = c4ascii_upper(name[n]);
    while (n > 0 && alias[n - 1] == ' ')
        n--;
    alias[n] = '\0';
}

// Checks the list of descriptions: 0 with the count in *count, or the
// refusal reported.
int16_t check_descriptions(VESK4 *vesk, const TAG4INFO *info, int32_t *count)
{
    char aliases[I4MAX_TAGS][11];
    int32_t n = 0;
    for (const TAG4INFO *t = info; t->name != nullptr; t++, n++) {
        if (n == I4MAX_TAGS)
            return refuse(vesk, "More than 47 tags", nullptr);
        tag_alias(aliases[n], t->name);
        if (aliases[n][0] == '\0')
            return refuse(vesk, "Tag name is empty", t->name);
        for (int32_t k = 0; k < n; k++)
            if (strcmp(aliases[k], aliases[n]) == 0)
                return refuse(vesk, "Tag name used twice", aliases[n]);
        if (blank_text(t->expression))
            return refuse(vesk, "Tag expression is empty", aliases[n]);
        if (strlen(t->expression) > I4TAG_EXPR_MAX)
            return refuse(vesk, "Tag expression longer than 220 characters", aliases[n]);
        if (t->filter != nullptr && strlen(t->filter) > I4TAG_EXPR_MAX)
            return refuse(vesk, "Tag filter longer than 220 characters", aliases[n]);
    }
    *count = n;
    return 0;
}

// One tag from its description, its expressions parsed and checked: the
// TAG4 (on the index's list), or null with the failure reported.
TAG4 *tag_from_info(INDEX4 *i4, const TAG4INFO *info)
{
    VESK4 *vesk = i4->vesk;
    auto *t4 = static_cast<TAG4 *>(mem4alloc2(vesk->tag_memory, vesk));
    if (t4 == nullptr) {
        e4(vesk, err4memory, nullptr);
        return nullptr;
    }
    memset(t4, 0, sizeof *t4);
    t4->vesk = vesk;
    t4->index = i4;
    l4add(&i4->tags, t4);
    tag_alias(t4->alias, info->name);
    t4->header.type_code = 0x10;
    if (info->unique != 0) {
        t4->header.type_code = static_cast<char>(t4->header.type_code + I4TYPE_UNIQUE);
        t4->header.unique = 0x4000;
        // Only the three unique behaviours exist; any other value drops the
        // duplicate as ret4unique_continue does.
        t4->unique_error = info->unique;
        if (t4->unique_error != err4unique && t4->unique_error != ret4unique)
            t4->unique_error = ret4unique_continue;
    }
    if (info->descending != 0)
        t4->header.type_code = static_cast<char>(t4->header.type_code + I4TYPE_DESCENDING);
    t4->header.root = -1;

    t4->expr = expr4parse(i4->data, info->expression);
    if (t4->expr == nullptr) {
        if (vesk->error_code >= 0)
            refuse(vesk, "Tag expression cannot be parsed", t4->alias);
        return nullptr;
    }
    switch (t4->expr->type) {
    case r4str:
    case r4num:
    case r4num_doub:
    case r4date:
    case r4date_doub:
        break;
    default:
        e4describe(vesk, err4info, "Invalid key type in index file", t4->alias, nullptr);
        return nullptr;
    }
    const int16_t key_len = expr4key_len(t4->expr);
    if (key_len < 1 || key_len > I4KEY_MAX) {
        refuse(vesk, "Key length must be 1 to 100 bytes", t4->alias);
        return nullptr;
    }
    if (!blank_text(info->filter)) {
        t4->filter = expr4parse(i4->data, info->filter);
        if (t4->filter == nullptr) {
            if (vesk->error_code >= 0)
                refuse(vesk, "Tag filter cannot be parsed", t4->alias);
            return nullptr;
        }
        if (t4->filter->type != r4log) {
            refuse(vesk, "Tag filter is not logical", t4->alias);
            return nullptr;
        }
    }
    return t4;
}

// Sets or clears the table's production-index flag: byte 28 of its header
// only (byte 29 belongs to the language driver).
int16_t mark_table(DATA4 *d4, unsigned char flag)
{
    if (file4write(&d4->file, 28, &flag, 1) != 0)
        return -1;
    d4->has_mdx = flag;
    return 0;
}

// A failed production index must not stay announced by the table: the flag
// is cleared (the error in force is kept). 1 when the table no longer
// announces an index.
bool unmark_table(DATA4 *d4)
{
    e4code_save keep(d4->vesk, e4restore::always);
    return mark_table(d4, 0) == 0;
}

}  // namespace

extern "C" {

INDEX4 *i4create_for(DATA4 *d4, const char *file_name, const TAG4INFO *tag_data, int16_t table_is_new)
{
    if (d4 == nullptr || d4->vesk == nullptr || tag_data == nullptr)
        return nullptr;
    VESK4 *vesk = d4->vesk;
    if (vesk->error_code < 0)
        return nullptr;
    vesk->error_code = 0;

    int32_t n_tags = 0;
    if (check_descriptions(vesk, tag_data, &n_tags) != 0)
        return nullptr;

    // The name: the caller's or the table's, with the extension MDX in
    // place of its own (in the case of the name).
    char name[U4PATH_MAX];
    if (i4name_make(vesk, name, file_name != nullptr ? file_name : d4->file.name, 1, "i4create()") != 0)
        return nullptr;
    if (d4index(d4, name) != nullptr) {
        refuse(vesk, "The file is open as an index of the table", name);
        return nullptr;
    }
    INDEX4 *i4 = i4setup(d4);
    if (i4 == nullptr)
        return nullptr;

    const bool cache = cache_running(vesk);
    if (cache)
        d4opt_suspend(vesk);
    // Whether the table's flag may announce this file: it did before (a
    // production index of the same name was replaced), or marking began.
    bool announced = file_name == nullptr && d4->has_mdx != 0;
    bool complete = false;
    auto fail = [&](bool created) -> INDEX4 * {
        // The file goes, unless the table may still announce it and it is
        // complete: a table whose flag names a missing file does not open.
        // (A new table that fails to get its index is removed itself.)
        if (created && announced && !unmark_table(d4) && complete && !table_is_new)
            created = false;
        i4release(i4, created ? 1 : 0);
        if (cache)
            d4opt_start(vesk);
        return nullptr;
    };

    I4HEADER *h = &i4->header;
    h->two = 2;
    u4yymmdd(h->create_date);
    memcpy(h->yymmdd, h->create_date, 3);
    h->is_production = file_name == nullptr ? 1 : 0;
    h->num_slots = 48;
    h->slot_size = 32;
    char base[U4PATH_MAX];
    if (d4->file.name != nullptr && u4name_piece(base, sizeof base, d4->file.name, 0, 0) == 0) {
        for (size_t k = 0; k < sizeof h->data_name - 1 && base[k] != '\0'; k++)
            h->data_name[k] = c4ascii_upper(base[k]);
    }
    int32_t chunks = vesk->mem_size_block / I4CHUNK;
    chunks = chunks < chunks_min ? chunks_min : chunks > chunks_max ? chunks_max : chunks;
    h->block_chunks = static_cast<int16_t>(chunks);
    h->block_rw = static_cast<int16_t>(chunks * I4CHUNK);
    h->num_tags = n_tags;
    h->eof = I4FIRST_BLOCK;

    if (i4setup_blocks(i4) != 0)
        return fail(false);
    for (int32_t k = 0; k < n_tags; k++)
        if (tag_from_info(i4, tag_data + k) == nullptr)
            return fail(false);

    const int16_t created = file4create(&i4->file, vesk, name, 1);
    if (created != 0) {
        if (created > 0)
            vesk->error_code = created;
        return fail(false);
    }

    const int16_t rc = i4reindex(i4);
    if (rc == ret4unique)
        vesk->error_code = ret4unique;
    if (rc != 0 || vesk->error_code != 0)
        return fail(true);

    complete = true;
    if (file4optimize(&i4->file, vesk->optimize, opt4index) != 0 || vesk->error_code != 0)
        return fail(true);
    // Last: the table announces its production index only once the index
    // is complete.
    if (h->is_production) {
        announced = true;
        if (mark_table(d4, 1) != 0)
            return fail(true);
    }
    l4add(&d4->indexes, i4);
    if (cache)
        d4opt_start(vesk);
    return i4;
}

INDEX4 *i4create(DATA4 *d4, const char *file_name, const TAG4INFO *tag_data)
{
    return i4create_for(d4, file_name, tag_data, 0);
}

}  // extern "C"
