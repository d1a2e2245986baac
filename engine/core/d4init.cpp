// The settings object: defaults, teardown, and the library's load hook.
#include <stdlib.h>
#include <string.h>

#include "d4int.h"

// Loading the library initialises the process-wide pool registry. Unloading
// does nothing: pools live until the process ends or mem4reset is called.
__attribute__((constructor)) static void q5_library_load()
{
    mem4init();
}

namespace {

// The initialised settings objects of the process. State shared by all of
// them (the expression work buffer) is released only when the last one is
// torn down; a set rather than a count keeps a repeated d4init or
// d4init_undo of one object from releasing it under another. Process-wide
// and not locked: one thread per process drives the engine.
struct user_set {
    VESK4 **items = nullptr;
    size_t count = 0;
    size_t capacity = 0;
};
user_set users;

void users_add(VESK4 *vesk)
{
    for (size_t i = 0; i < users.count; ++i)
        if (users.items[i] == vesk)
            return;
    if (users.count == users.capacity) {
        size_t capacity = users.capacity == 0 ? 4 : users.capacity * 2;
        auto **grown = static_cast<VESK4 **>(realloc(users.items, capacity * sizeof(VESK4 *)));
        if (grown == nullptr)
            return;  // not tracked: the shared state is then simply never released
        users.items = grown;
        users.capacity = capacity;
    }
    users.items[users.count++] = vesk;
}

// Returns true when `vesk` was the last initialised settings object.
bool users_remove(VESK4 *vesk)
{
    for (size_t i = 0; i < users.count; ++i)
        if (users.items[i] == vesk) {
            users.items[i] = users.items[--users.count];
            return users.count == 0;
        }
    return false;
}

}  // namespace

extern "C" {

// Process-wide, set by the modules above (d4int.h): one thread per process drives the engine.
D4HOOKS d4hooks = {nullptr, nullptr, nullptr, nullptr, nullptr};

void d4init(VESK4 *vesk)
{
    if (vesk == nullptr)
        return;
    users_add(vesk);
    memset(vesk, 0, sizeof(*vesk));
    vesk->optimize_write = -1;
    vesk->do_opt = 1;
    vesk->default_unique_error = ret4unique_continue;
    memcpy(vesk->date_format, "MM/DD/YY", 9);
    vesk->mem_size_block = 1024;
    vesk->mem_size_sort_pool = 61440;
    vesk->mem_size_sort_buffer = 4096;
    vesk->mem_size_buffer = 16384;
    vesk->mem_size_memo = 512;
    vesk->mem_size_memo_expr = 1024;
    vesk->mem_expand_block = 10;
    vesk->mem_expand_data = 5;
    vesk->mem_expand_index = 5;
    vesk->mem_expand_tag = 10;
    vesk->mem_start_data = 5;
    vesk->mem_start_block = 10;
    vesk->mem_start_index = 5;
    vesk->mem_start_tag = 10;
    vesk->mem_start_max = 0x000F0000;
    vesk->auto_open = 1;
    vesk->auto_repair = 1;
    vesk->create_error = 1;
    vesk->expr_error = 1;
    vesk->field_name_error = 1;
    vesk->go_error = 1;
    vesk->open_error = 1;
    vesk->optimize = -1;
    vesk->relate_error = 1;
    vesk->safety = 1;
    vesk->skip_error = 1;
    vesk->tag_name_error = 1;
    vesk->lock_attempts = -1;
    vesk->do_index_verify = 1;
}

static void release_pool(MEM4 **pool)
{
    mem4release(*pool);
    *pool = nullptr;
}

int16_t d4init_undo(VESK4 *vesk)
{
    if (vesk == nullptr)
        return -1;
    // Teardown must write back what is pending even while an error is in
    // force: a negative code would make every write-back refuse at once.
    {
        e4code_save keep(vesk, e4restore::unless_set);
        if (d4hooks.cache_suspend != nullptr)
            d4hooks.cache_suspend(vesk);
        if (d4hooks.close_all != nullptr)
            d4hooks.close_all(vesk);
        release_pool(&vesk->index_memory);
        release_pool(&vesk->bitmap_memory);
        release_pool(&vesk->data_memory);
        release_pool(&vesk->tag_memory);
        u4free(vesk->field_buffer);
        vesk->field_buffer = nullptr;
        vesk->buf_len = 0;
        u4free(vesk->stored_key);
        vesk->stored_key = nullptr;
        vesk->stored_key_len = 0;
        mem4forget_vesk(vesk);
        if (users_remove(vesk) && d4hooks.shared_release != nullptr)
            d4hooks.shared_release();
    }
    return vesk->error_code;
}

int32_t u4switch(void)
{
    return 0x00046024;
}

}  // extern "C"
