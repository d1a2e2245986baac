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

/* The data layer's close of one table (a DATA4 begins with its link in the
 * settings object's data_list). */
int16_t d4close(DATA4 *data);

/* The expression work buffer and evaluation state are shared by every
 * settings object of the process; they are released when the last
 * initialised settings object is torn down. */
void expr4state_release(void);

/* Block cache entry points used by the core. */
int16_t d4opt_start(VESK4 *vesk);

#ifdef __cplusplus
}
#endif

#endif
