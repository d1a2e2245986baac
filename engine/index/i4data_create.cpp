// Creating the production index of a new table (d4create with a tag list).
// When it fails its file is removed: d4create removes the table as well.
#include "d4dataint.h"
#include "i4int.h"

extern "C" int16_t d4index_create_production(DATA4 *d4, const TAG4INFO *tag_info)
{
    if (d4 == nullptr || d4->vesk == nullptr || tag_info == nullptr)
        return -1;
    if (i4create_for(d4, nullptr, tag_info, 1) != nullptr)
        return 0;
    // A unique refusal that is not an error leaves error_code at ret4unique.
    return d4->vesk->error_code != 0 ? d4->vesk->error_code : -1;
}
