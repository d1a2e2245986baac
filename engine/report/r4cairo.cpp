// The cairo surfaces of report output: PDF and PostScript print jobs and the
// preview's PNG pages. Not built yet: each refuses.
#include "r4surface.h"

namespace {
surface4 *refuse(std::string *why)
{
    if (why != nullptr)
        *why = "this output is not available";
    return nullptr;
}
}  // namespace

surface4 *surface4pdf(const char *, std::string *why) { return refuse(why); }
surface4 *surface4postscript(const char *, std::string *why) { return refuse(why); }
surface4 *surface4preview(const char *, std::string *why) { return refuse(why); }
