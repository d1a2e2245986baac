// Printing to a CUPS queue. Not built yet: a queue name refuses.
#include "r4surface.h"

surface4 *surface4cups(const char *, std::string *why)
{
    if (why != nullptr)
        *why = "printing to a queue is not available";
    return nullptr;
}
