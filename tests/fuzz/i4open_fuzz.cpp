// Opens a table whose production index is made of arbitrary bytes, walks
// every tag both ways, seeks in it, checks it, and changes a few records so
// that keys are added and removed. A malformed index must be refused with an
// error, never read or written out of bounds.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "d4all.h"
#include "fuzz_workdir.h"
#include "i4index.h"

namespace {

using fuzz_workdir::quiet;
using fuzz_workdir::write_file;

// The table every input's index belongs to, kept as bytes and rewritten for
// each run (a run may change it).
char *table_bytes;
size_t table_size;

void make_table()
{
    VESK4 vesk;
    d4init(&vesk);
    vesk.safety = 0;
    static const FIELD4INFO fields[] = {
        {"NAME", 'C', 12, 0}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0}, {nullptr, 0, 0, 0}};
    DATA4 *d4 = d4create(&vesk, "fuzz.dbf", fields, nullptr);
    if (d4 == nullptr)
        abort();
    const char *names[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"};
    for (int i = 0; i < 40; ++i) {
        d4append_start(d4, 0);
        f4assign(d4field_j(d4, 1), names[i % 8]);
        f4assign_double(d4field_j(d4, 2), (i * 37 % 101) - 50.25);
        f4assign_long(d4field_j(d4, 3), 2451545 + i * 13);
        d4append(d4);
    }
    d4close(d4);
    d4init_undo(&vesk);
    FILE *f = fopen("fuzz.dbf", "rb");
    if (f == nullptr)
        abort();
    fseek(f, 0, SEEK_END);
    table_size = size_t(ftell(f));
    fseek(f, 0, SEEK_SET);
    table_bytes = static_cast<char *>(malloc(table_size));
    if (fread(table_bytes, 1, table_size, f) != table_size)
        abort();
    fclose(f);
    table_bytes[28] = 1;  // the production index flag
}

void walk(DATA4 *d4, TAG4 *tag)
{
    d4tag_select(d4, tag);
    int n = 0;
    for (int16_t rc = d4top(d4); rc == 0 && n < 500; rc = d4skip(d4, 1))
        ++n;
    for (int16_t rc = d4bottom(d4); rc == 0 && n < 1000; rc = d4skip(d4, -1))
        ++n;
    d4seek(d4, "delta");
    d4seek_double(d4, 12.5);
    d4position_set(d4, 0.5);
    d4position(d4);
    e4set(d4->vesk, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_workdir::enter("q5fuzz");
    e4hook_message(quiet);
    make_table();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    write_file("fuzz.dbf", table_bytes, table_size);
    write_file("fuzz.mdx", data, size);

    VESK4 vesk;
    d4init(&vesk);
    vesk.go_error = 0;
    vesk.safety = 0;
    DATA4 *d4 = d4open(&vesk, "fuzz.dbf");
    if (d4 != nullptr) {
        for (TAG4 *tag = d4tag_next(d4, nullptr); tag != nullptr; tag = d4tag_next(d4, tag))
            walk(d4, tag);
        d4check(d4);
        e4set(&vesk, 0);
        // Changing keys adds and removes entries in every tag.
        for (int32_t rec = 1; rec <= 3; ++rec) {
            if (d4go(d4, rec * 7) != 0)
                break;
            f4assign(d4field_j(d4, 1), rec == 2 ? "zulu" : "aardvark");
            f4assign_double(d4field_j(d4, 2), rec * 1000.5);
            d4delete(d4);
        }
        d4append_blank(d4);
        e4set(&vesk, 0);
        d4close(d4);
    }
    e4set(&vesk, 0);
    d4init_undo(&vesk);
    return 0;
}
