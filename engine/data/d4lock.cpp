// The locking calls of a single-user engine: every lock is granted at once
// without touching a file, every test answers "held", every unlock succeeds.
// The only protection against other processes is the sharing mode a file is
// opened with (the exclusive setting).
#include "d4dataint.h"

extern "C" {

int16_t d4lock(DATA4 *d4, int32_t) { return d4 != nullptr ? 0 : -1; }
int16_t d4lock_all(DATA4 *d4) { return d4 != nullptr ? 0 : -1; }
int16_t d4lock_append(DATA4 *d4) { return d4 != nullptr ? 0 : -1; }
int16_t d4lock_file(DATA4 *d4) { return d4 != nullptr ? 0 : -1; }
int16_t d4lock_group(DATA4 *d4, const int32_t *, int16_t) { return d4 != nullptr ? 0 : -1; }
int16_t d4lock_index(DATA4 *d4) { return d4 != nullptr ? 0 : -1; }

int16_t d4lock_test(DATA4 *d4, int32_t) { return d4 != nullptr ? 1 : -1; }
int16_t d4lock_test_append(DATA4 *d4) { return d4 != nullptr ? 1 : -1; }
int16_t d4lock_test_file(DATA4 *d4) { return d4 != nullptr ? 1 : -1; }
int16_t d4lock_test_index(DATA4 *d4) { return d4 != nullptr ? 1 : -1; }

int16_t d4unlock(DATA4 *d4) { return d4 != nullptr ? 0 : -1; }
int16_t d4unlock_append(DATA4 *d4) { return d4 != nullptr ? 0 : -1; }
int16_t d4unlock_data(DATA4 *d4) { return d4 != nullptr ? 0 : -1; }
int16_t d4unlock_file(DATA4 *d4) { return d4 != nullptr ? 0 : -1; }
int16_t d4unlock_index(DATA4 *d4) { return d4 != nullptr ? 0 : -1; }
int16_t d4unlock_records(DATA4 *d4) { return d4 != nullptr ? 0 : -1; }
int16_t d4unlock_files(VESK4 *vesk) { return vesk != nullptr ? 0 : -1; }

int16_t i4lock(struct INDEX4_st *index) { return index != nullptr ? 0 : -1; }
int16_t i4unlock(struct INDEX4_st *index) { return index != nullptr ? 0 : -1; }

}  // extern "C"
