// The process-wide expression work state. Expressions are not built yet, so
// there is nothing to release.
#include "d4int.h"

extern "C" void expr4state_release(void)
{
}
