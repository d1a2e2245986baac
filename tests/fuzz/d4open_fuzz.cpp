// Opens a table made of arbitrary bytes (with a memo file made of the tail
// of the input) and reads every field of every record. A malformed file must
// be refused with an error, never read out of bounds.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "d4all.h"
#include "fuzz_workdir.h"
#include "d4data.h"

namespace {

using fuzz_workdir::quiet;
using fuzz_workdir::write_file;

volatile size_t read_sink;  // keeps the reads from being optimised away


}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_workdir::enter("q5fuzz");
    e4hook_message(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first two bytes say where the memo file's bytes begin.
    size_t split = size;
    if (size >= 2) {
        split = 2 + ((size_t(data[0]) << 8 | data[1]) % (size - 1));
        if (split > size)
            split = size;
    }
    write_file("fuzz.dbf", data + (size >= 2 ? 2 : 0), split - (size >= 2 ? 2 : 0));
    write_file("fuzz.dbt", data + split, size - split);

    VESK4 vesk;
    d4init(&vesk);
    vesk.read_only = 1;
    vesk.go_error = 0;
    DATA4 *d4 = d4open(&vesk, "fuzz.dbf");
    if (d4 != nullptr) {
        int32_t count = d4reccount(d4);
        if (count > 2000)
            count = 2000;
        for (int32_t rec = 1; rec <= count + 1; ++rec) {
            if (d4go(d4, rec) != 0)
                break;
            for (int16_t j = 1; j <= d4num_fields(d4); ++j) {
                FIELD4 *f = d4field_j(d4, j);
                size_t sink = strlen(f4str(f));
                sink += size_t(f4long(f)) + size_t(f4double(f) != 0) + size_t(f4true(f));
                if (f->type == 'M' || f->type == 'G')
                    sink += strlen(f4memo_str(f)) + f4memo_len(f);
                read_sink = sink;
            }
            e4set(&vesk, 0);
        }
        d4close(d4);
    }
    e4set(&vesk, 0);
    d4init_undo(&vesk);
    return 0;
}
