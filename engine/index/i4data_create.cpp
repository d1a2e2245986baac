// Creating the production index of a new table (d4create with a tag list).
// Index creation is not built yet.
#include "d4dataint.h"

extern "C" int16_t d4index_create_production(DATA4 *d4, const TAG4INFO *)
{
    if (d4 == nullptr)
        return -1;
    return e4(d4->vesk, err4parameter, "Index files are not available in this build");
}
