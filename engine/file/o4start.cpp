// Starting the block cache. The cache's buffers are not built yet: it never
// starts, so no file joins it and has_opt stays 0.
#include "d4int.h"

extern "C" int16_t d4opt_start(VESK4 *)
{
    return -1;
}
