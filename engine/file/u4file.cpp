// Removing and renaming files by name, through the platform's name rules
// (separators, drive letters, the case-insensitive match of an existing name).
#include "d4all.h"
#include "f4platform.h"

extern "C" {

int16_t u4remove(const char *name)
{
    if (name == nullptr)
        return -1;
    return f4p_remove(name) == 0 ? 0 : -1;
}

int16_t u4rename(const char *old_name, const char *new_name)
{
    if (old_name == nullptr || new_name == nullptr)
        return -1;
    return f4p_rename(old_name, new_name) == 0 ? 0 : -1;
}

}  // extern "C"
