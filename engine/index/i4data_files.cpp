// Index files as seen by the table code: opening the production index,
// flushing, updating and closing every index of a table. No index file is
// opened yet, so a table whose header flags a production index opens without it.
#include "d4dataint.h"

extern "C" {

int16_t d4index_close_all(DATA4 *) { return 0; }
int16_t d4index_flush_all(DATA4 *) { return 0; }
int16_t d4index_update_all(DATA4 *) { return 0; }
int16_t d4index_open_production(DATA4 *) { return 0; }
int16_t d4index_free_blocks(DATA4 *) { return 0; }

}  // extern "C"
