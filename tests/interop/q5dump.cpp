// Prints a table as the engine reads it, as JSON, for the interop tests:
// {"version":..,"fields":[[name,type,len,dec],..],"records":[{"deleted":b,"values":{..}},..]}
// Values are raw text (C trimmed on the right, N/F/D trimmed); bytes outside
// ASCII are written as \u00XX (Latin-1 code points).
#include <cstdio>
#include <string>

#include "d4all.h"
#include "d4data.h"

namespace {

void put_string(const char *s, size_t n)
{
    std::putchar('"');
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\')
            std::printf("\\%c", c);
        else if (c < 0x20 || c >= 0x7f)
            std::printf("\\u%04x", c);
        else
            std::putchar(c);
    }
    std::putchar('"');
}

// With `left` set, the eight bytes "  12.50 " give b = 2 and n = 7, so five characters remain. An
// all-blank value stops both loops at b == n and gives an empty string.
std::string trimmed(const char *s, size_t n, bool left)
{
    size_t b = 0;
    while (left && b < n && s[b] == ' ')
        ++b;
    while (n > b && (s[n - 1] == ' ' || s[n - 1] == '\0'))
        --n;
    return std::string(s + b, n - b);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: q5dump TABLE.dbf\n");
        return 2;
    }
    VESK4 vesk;
    d4init(&vesk);
    vesk.read_only = 1;
    DATA4 *d4 = d4open(&vesk, argv[1]);
    if (d4 == nullptr)
        return 1;
    std::printf("{\"version\": %d, \"fields\": [", d4->version);
    int16_t n = d4num_fields(d4);
    for (int16_t j = 1; j <= n; ++j) {
        FIELD4 *f = d4field_j(d4, j);
        std::printf("%s[", j > 1 ? ", " : "");
        put_string(f4name(f), std::string(f4name(f)).size());
        char type = char(f->type);
        std::printf(", \"%c\", %u, %d]", type, unsigned(f4len(f)), int(f4decimals(f)));
    }
    std::printf("], \"records\": [");
    int32_t count = d4reccount(d4);
    for (int32_t rec = 1; rec <= count; ++rec) {
        // A failure here leaves the JSON unterminated on standard output, so a caller must look at
        // the exit status before parsing.
        if (d4go(d4, rec) != 0)
            return 1;
        std::printf("%s\n{\"deleted\": %s, \"values\": {", rec > 1 ? "," : "", d4deleted(d4) ? "true" : "false");
        for (int16_t j = 1; j <= n; ++j) {
            FIELD4 *f = d4field_j(d4, j);
            std::printf("%s", j > 1 ? ", " : "");
            put_string(f4name(f), std::string(f4name(f)).size());
            std::printf(": ");
            std::string v;
            switch (f->type) {
            case 'M':
            case 'G': {
                const char *text = f4memo_str(f);
                // Memo text is copied by its length and not trimmed, so trailing blanks survive.
                v.assign(text, f4memo_len(f));
                break;
            }
            case 'C':
                v = trimmed(f4ptr(f), f4len(f), false);
                break;
            // Every other type lands here, so a blank logical or date prints as "".
            default:
                v = trimmed(f4ptr(f), f4len(f), true);
            }
            put_string(v.data(), v.size());
        }
        std::printf("}}");
    }
    std::printf("\n]}\n");
    int rc = d4close(d4);
    rc |= d4init_undo(&vesk);
    // The memo reads above are not tested one by one; an error code still set at the end turns the
    // status to 1.
    return rc == 0 && vesk.error_code == 0 ? 0 : 1;
}
