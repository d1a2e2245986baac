/* Includes the installed header both ways and calls one function under
 * each of its two exported names. */
#include <quenta5/d4all.h>
#include "d4all.h"

int D4INIT(VESK4 *vesk);

int main(void)
{
    VESK4 vesk;
    D4INIT(&vesk);
    return d4init_undo(&vesk) == 0 && u4switch() == 0x00046024 ? 0 : 1;
}
