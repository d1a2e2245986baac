// Block allocation: zero-filled blocks of at most 65,535 bytes, with a hidden
// header by which u4free recognises its own blocks, and the variants that win
// memory back from the block cache, report, or grow a buffer.
#include <stdlib.h>
#include <string.h>

#include "d4int.h"

namespace {

constexpr uint64_t block_magic = 0x51354b4f4c42ull;  // marks a live block
constexpr uint64_t freed_magic = 0x51354545524611ull;
constexpr int32_t alloc_max = 65535;

// 16 bytes keep the returned address aligned for any engine structure.
struct block_header {
    uint64_t magic;
    uint64_t size;
};
static_assert(sizeof(block_header) == 16);

void *platform_alloc(size_t n)
{
    auto *header = static_cast<block_header *>(calloc(1, sizeof(block_header) + n));
    if (header == nullptr)
        return nullptr;
    header->magic = block_magic;
    header->size = n;
    return header + 1;
}

}  // namespace

extern "C" {

void *u4alloc(int32_t n)
{
    if (n < 0 || n > alloc_max)
        return nullptr;
    return platform_alloc(static_cast<size_t>(n));
}

void *u4alloc_large(VESK4 *vesk, size_t n)
{
    void *p = platform_alloc(n);
    if (p == nullptr && vesk != nullptr && vesk->has_opt && d4hooks.cache_suspend != nullptr) {
        d4hooks.cache_suspend(vesk);
        p = platform_alloc(n);
        d4hooks.cache_start(vesk);
    }
    return p;
}

void u4free(void *ptr)
{
    if (ptr == nullptr)
        return;
    block_header *header = static_cast<block_header *>(ptr) - 1;
    // A block this allocator did not hand out, or one already released, is
    // a broken heap: the engine cannot go on.
    if (header->magic != block_magic)
        e4severe(err4memory, "Memory Error");
    header->magic = freed_magic;
    free(header);
}

void *u4alloc_free(VESK4 *vesk, int32_t n)
{
    void *p = u4alloc(n);
    if (p == nullptr && n >= 0 && n <= alloc_max && vesk != nullptr && vesk->has_opt &&
        d4hooks.cache_suspend != nullptr) {
        d4hooks.cache_suspend(vesk);
        p = u4alloc(n);
        d4hooks.cache_start(vesk);
    }
    return p;
}

void *u4alloc_er(VESK4 *vesk, int32_t n)
{
    void *p = u4alloc_free(vesk, n);
    if (p == nullptr && vesk != nullptr)
        e4(vesk, err4memory, nullptr);
    return p;
}

int16_t u4alloc_again(VESK4 *vesk, char **ptr, uint16_t *len, uint16_t new_len)
{
    if (ptr == nullptr || len == nullptr)
        return -1;
    if (new_len <= *len)
        return 0;
    char *fresh = static_cast<char *>(u4alloc_free(vesk, new_len));
    if (fresh == nullptr) {
        if (vesk != nullptr)
            e4(vesk, err4memory, nullptr);
        return err4memory;
    }
    if (*ptr != nullptr) {
        memcpy(fresh, *ptr, *len);
        u4free(*ptr);
    }
    *ptr = fresh;
    *len = new_len;
    return 0;
}

}  // extern "C"
