// Creating the production index of a new table (d4create with a tag list).
#include "d4dataint.h"
#include "i4index.h"

extern "C" int16_t d4index_create_production(DATA4 *d4, const TAG4INFO *tag_info)
{
    if (d4 == nullptr || d4->vesk == nullptr || tag_info == nullptr)
        return -1;
    if (i4create(d4, nullptr, tag_info) != nullptr)
        return 0;
    // A unique refusal that is not an error leaves error_code at ret4unique.
    return d4->vesk->error_code != 0 ? d4->vesk->error_code : -1;
}
