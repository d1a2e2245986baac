// Index maintenance as seen by the table code, for a build without index
// files: no table ever has an open index, so there are no keys to bring up to
// date, nothing to flush or close, and a production index can be neither
// opened nor created. A table whose header flags a production index opens
// without it.
#include "d4dataint.h"

extern "C" {

int16_t d4index_write_keys(DATA4 *, int32_t) { return 0; }
int16_t d4index_append_keys(DATA4 *, int32_t) { return 0; }
int16_t d4index_close_all(DATA4 *) { return 0; }
int16_t d4index_flush_all(DATA4 *) { return 0; }
int16_t d4index_update_all(DATA4 *) { return 0; }
int16_t d4index_open_production(DATA4 *) { return 0; }
int16_t d4index_free_blocks(DATA4 *) { return 0; }

int16_t d4index_create_production(DATA4 *d4, const TAG4INFO *)
{
    if (d4 == nullptr)
        return -1;
    return e4(d4->vesk, err4parameter, "Index files are not available in this build");
}

}  // extern "C"
