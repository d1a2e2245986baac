// Tables: closing and lookup by alias. Tables are not yet opened by this
// build, so the open-table list of every settings object stays empty; these
// are the entry points the settings object's teardown calls into.
#include "d4int.h"

extern "C" {

int16_t d4close(DATA4 *)
{
    return 0;
}

DATA4 *d4data(VESK4 *vesk, const char *alias)
{
    if (vesk == nullptr || alias == nullptr)
        return nullptr;
    return nullptr;
}

}  // extern "C"
