// What the report fuzz targets share: the tables the seeds name, made once,
// and a report file of arbitrary bytes loaded read-only over them.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include "d4all.h"
#include "fuzz_workdir.h"
#include "q5report.h"

namespace fuzz_report {

// The seeds' tables (customer, orders, items), as the report tests make them.
inline void make_tables()
{
    ReportTables tables;
    if (!tables.create())
        abort();
}

// Starts `vesk` and loads the bytes as the report file "fuzz.rep", with the
// tables opened read-only: the report, or null when the load refused it.
inline REPORT4 *load(VESK4 *vesk, const uint8_t *data, size_t size)
{
    fuzz_workdir::write_file("fuzz.rep", data, size);
    d4init(vesk);
    vesk->safety = 0;
    vesk->read_only = 1;
    return report4retrieve(vesk, "fuzz.rep", 1);
}

}  // namespace fuzz_report
