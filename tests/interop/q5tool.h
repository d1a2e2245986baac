// Helpers of the engine's tools for the index interop tests (q5index,
// q5change): splitting input lines, reporting a failed call, and printing
// every tag of an index as the engine walks it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "d4all.h"

inline std::vector<std::string> q5split(const std::string &line, char sep)
{
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == sep)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// Says on standard error which call of the tool failed; returns 1.
inline int q5fail(const char *tool, VESK4 *vesk, const std::string &what)
{
    std::fprintf(stderr, "%s: %s failed (error %d)\n", tool, what.c_str(), vesk->error_code);
    return 1;
}

// Prints every tag in tag order:
//   TAG <name> <type> <descending 0|1> <unique 0|1>
//   <key bytes in hex> TAB <record number>
//   END <keys>
// 0, or -1 when a walk fails.
inline int q5print_tags(INDEX4 *i4)
{
    for (void *p = l4first(&i4->tags); p != nullptr; p = l4next(&i4->tags, p)) {
        TAG4 *t4 = static_cast<TAG4 *>(p);
        std::printf("TAG %s %c %d %d\n", t4alias(t4), char(t4type(t4)), t4is_descending(t4) ? 1 : 0,
                    t4->header.unique != 0 ? 1 : 0);
        long n = 0;
        if (t4top(t4) != 0)
            return -1;
        while (!t4eof(t4)) {
            const unsigned char *key = reinterpret_cast<const unsigned char *>(t4key(t4));
            for (int k = 0; k < t4->header.key_len; k++)
                std::printf("%02x", key[k]);
            std::printf("\t%ld\n", long(t4recno(t4)));
            n++;
            if (t4skip(t4, 1) != 1)
                break;
        }
        std::printf("END %ld\n", n);
    }
    return 0;
}
