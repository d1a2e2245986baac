// Key maintenance for record writes and appends. No table has an open index
// yet, so there are no keys to bring up to date.
#include "d4dataint.h"

extern "C" {

int16_t d4index_write_keys(DATA4 *, int32_t) { return 0; }
int16_t d4index_append_keys(DATA4 *, int32_t) { return 0; }

}  // extern "C"
