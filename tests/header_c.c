/* The public header compiles as C and its entry points link from C. */
#include "d4all.h"

int main(void)
{
    VESK4 vesk;
    d4init(&vesk);
    return d4init_undo(&vesk) == 0 && u4switch() == 0x00046024 ? 0 : 1;
}
