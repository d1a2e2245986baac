// The process-wide expression state: the work buffer in which a parse builds
// its entries and an evaluation writes its intermediate results, and the
// registers of the running evaluation. Every settings object of the process
// shares them, unlocked (one thread per process drives the engine); the settings code releases them when the last
// initialised settings object is torn down, so no compiled expression of a
// live settings object can still evaluate into freed memory.
#include <string.h>

#include "e4int.h"

extern "C" {

char *expr4buf = nullptr;
uint32_t expr4buf_len = 0;

char **expr4 = nullptr;
char *expr4constants = nullptr;
EXPR4 *expr4ptr = nullptr;
E4INFO *expr4info_ptr = nullptr;
int expr4calc_depth = 0;
EXPR4CALC *expr4parsing_calc = nullptr;

int16_t expr4buf_grow(VESK4 *vesk, uint32_t len)
{
    if (len <= expr4buf_len)
        return 0;
    // Grow geometrically: a long parse adds entries one at a time.
    uint32_t want = expr4buf_len < 256 ? 256 : expr4buf_len;
    while (want < len)
        want *= 2;
    char *fresh = static_cast<char *>(u4alloc_large(vesk, want));
    if (fresh == nullptr) {
        fresh = static_cast<char *>(u4alloc_large(vesk, len));
        want = len;
    }
    if (fresh == nullptr) {
        if (vesk != nullptr)
            e4(vesk, err4memory, nullptr);
        return err4memory;
    }
    if (expr4buf != nullptr) {
        memcpy(fresh, expr4buf, expr4buf_len);
        u4free(expr4buf);
    }
    expr4buf = fresh;
    expr4buf_len = want;
    d4hooks.shared_release = expr4state_release;  // the last settings' teardown frees it
    return 0;
}

void expr4state_release(void)
{
    u4free(expr4buf);
    expr4buf = nullptr;
    expr4buf_len = 0;
    expr4 = nullptr;
    expr4constants = nullptr;
    expr4ptr = nullptr;
    expr4info_ptr = nullptr;
    expr4calc_depth = 0;
    expr4parsing_calc = nullptr;
}

}  // extern "C"
