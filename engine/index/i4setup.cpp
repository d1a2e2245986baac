// Setting up an INDEX4 and releasing one that never joined its table's list:
// the steps i4open and i4create share. The file name, the settings object's
// pools of indexes and tags, the zeroed object, the pool of its B-tree
// blocks; and, when an open or a creation fails part-way, the release of
// whatever of that was set up (tags, block pool, file, the object).
#include <string.h>

#include "i4int.h"
#include "u4path.h"

extern "C" {

int16_t i4name_make(VESK4 *vesk, char *name, const char *from, int16_t replace, const char *caller)
{
    const size_t n = from != nullptr ? strnlen(from, U4PATH_MAX) : U4PATH_MAX;
    if (n < U4PATH_MAX) {
        memcpy(name, from, n + 1);
        if (u4name_ext(name, U4PATH_MAX, "MDX", replace) == 0)
            return 0;
    }
    name[0] = '\0';
    return e4describe(vesk, err4parameter, caller, "File name too long", from);
}

INDEX4 *i4setup(DATA4 *d4)
{
    VESK4 *vesk = d4->vesk;
    if (vesk->index_memory == nullptr)
        vesk->index_memory = mem4create(vesk, static_cast<int16_t>(vesk->mem_start_index), sizeof(INDEX4),
                                        vesk->mem_expand_index, 0);
    if (vesk->tag_memory == nullptr)
        vesk->tag_memory = mem4create(vesk, static_cast<int16_t>(vesk->mem_start_tag), sizeof(TAG4),
                                      vesk->mem_expand_tag, 0);
    auto *i4 = vesk->index_memory != nullptr && vesk->tag_memory != nullptr
                   ? static_cast<INDEX4 *>(mem4alloc2(vesk->index_memory, vesk))
                   : nullptr;
    if (i4 == nullptr) {
        e4(vesk, err4memory, nullptr);
        return nullptr;
    }
    memset(i4, 0, sizeof *i4);
    i4->data = d4;
    i4->vesk = vesk;
    i4->file.hand = -1;
    return i4;
}

int16_t i4setup_blocks(INDEX4 *i4)
{
    // A unit is a B4BLOCK and the block's image; a pool chunk holds at most
    // 64 KiB.
    VESK4 *vesk = i4->vesk;
    const uint32_t unit = static_cast<uint32_t>(sizeof(B4BLOCK)) + static_cast<uint32_t>(i4->header.block_rw);
    const int32_t per_chunk = static_cast<int32_t>((65535u - sizeof(LINK4)) / ((unit + 7u) & ~7u));
    const int32_t start = vesk->mem_start_block < per_chunk ? vesk->mem_start_block : per_chunk;
    const int32_t expand = vesk->mem_expand_block < per_chunk ? vesk->mem_expand_block : per_chunk;
    i4->block_memory = mem4create(vesk, static_cast<int16_t>(start > 0 ? start : 1), static_cast<uint16_t>(unit),
                                  static_cast<int16_t>(expand > 0 ? expand : 1), 0);
    if (i4->block_memory == nullptr)
        return e4(vesk, err4memory, "B4BLOCK");
    return 0;
}

void i4release(INDEX4 *i4, int16_t remove_file)
{
    VESK4 *vesk = i4->vesk;
    e4code_save keep(vesk, e4restore::always);
    while (TAG4 *t = static_cast<TAG4 *>(l4pop(&i4->tags)))
        t4release(t);
    if (i4->block_memory != nullptr)
        mem4release(i4->block_memory);
    i4->block_memory = nullptr;
    if (file4open_test(&i4->file)) {
        char name[U4PATH_MAX];
        name[0] = '\0';
        if (remove_file && i4->file.name != nullptr && strlen(i4->file.name) < sizeof name)
            strcpy(name, i4->file.name);
        file4close(&i4->file);
        if (name[0] != '\0')
            u4remove(name);
    }
    mem4free(vesk->index_memory, i4);
}

}  // extern "C"
