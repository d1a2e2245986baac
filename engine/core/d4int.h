/* Internal declarations shared by the engine's modules (not installed). */
#ifndef D4INT_H
#define D4INT_H

#include "d4all.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Uncapped zero-filled allocation for internal tables whose size grew only
 * because pointers are 8 bytes (field tables, cache tables). Freed with u4free. */
void *u4alloc_large(VESK4 *vesk, size_t n);

/* Pools remember the settings object of their first creator; a settings object
 * being torn down is forgotten so that no pool keeps a dangling pointer. */
void mem4forget_vesk(VESK4 *vesk);

/* What the modules above the core do for it. The core calls none of them
 * directly: each module installs its entry here when it first has work of
 * this kind (the file layer when a cache starts, the data layer when a table
 * opens, the expression module when its shared state is first allocated); a
 * hook left null means there is nothing to do. Process-wide, like all shared
 * state of the engine: one thread per process drives the engine.
 *   cache_suspend, cache_start  the block cache (d4opt_suspend, d4opt_start):
 *                               memory recovery and teardown;
 *   close_all                   closing every table of a settings object
 *                               (d4close_all), at teardown;
 *   shared_release              releasing the expression work buffer and
 *                               evaluation state, shared by every settings
 *                               object, when the last one is torn down. */
typedef struct D4HOOKS_st {
    int16_t (*cache_suspend)(VESK4 *vesk);
    int16_t (*cache_start)(VESK4 *vesk);
    int16_t (*close_all)(VESK4 *vesk);
    void (*shared_release)(void);
} D4HOOKS;
extern D4HOOKS d4hooks;

#ifdef __cplusplus
}
#endif

#endif
