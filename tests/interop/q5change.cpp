// Changes a table that has a production index (one another tool wrote) with
// the engine, checks the index and prints every tag as the engine walks it,
// for the interop tests of indexes the engine keeps up after another writer.
//
//   q5change TABLE.dbf < changes
//
// One change a line, tab-separated:
//   set <record> <field> <text>      assigns the text (empty: a blank value)
//   append <field>=<text> ...        appends a blank record with these values
//   delete <record>                  marks the record deleted
// Every change is written at once (d4flush). Then d4check runs: a finding
// ends with status 1 (the engine's message on standard error). Output:
// every tag in tag order (q5tool.h).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "d4all.h"
#include "d4data.h"
#include "i4index.h"
#include "q5tool.h"

namespace {

int fail(VESK4 *vesk, const std::string &what) { return q5fail("q5change", vesk, what); }

// Assigns `text` to the field named `name` in the record buffer; false when
// there is no such field.
bool assign(DATA4 *d4, const std::string &name, const std::string &text)
{
    FIELD4 *field = d4field(d4, name.c_str());
    if (field == nullptr)
        return false;
    f4assign_n(field, text.data(), uint16_t(text.size()));
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: q5change TABLE.dbf < changes\n");
        return 2;
    }
    VESK4 vesk;
    d4init(&vesk);
    DATA4 *d4 = d4open(&vesk, argv[1]);
    if (d4 == nullptr || d4->indexes.n_link != 1)
        return fail(&vesk, "d4open");
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty())
            continue;
        const std::vector<std::string> w = q5split(line, '\t');
        if (w[0] == "set" && w.size() == 4) {
            if (d4go(d4, std::stol(w[1])) != 0)
                return fail(&vesk, "d4go " + w[1]);
            if (!assign(d4, w[2], w[3]))
                return fail(&vesk, "field " + w[2]);
        } else if (w[0] == "append") {
            if (d4append_start(d4, 0) != 0)
                return fail(&vesk, "d4append_start");
            d4blank(d4);
            for (size_t i = 1; i < w.size(); i++) {
                const size_t eq = w[i].find('=');
                if (eq == std::string::npos || !assign(d4, w[i].substr(0, eq), w[i].substr(eq + 1)))
                    return fail(&vesk, "value " + w[i]);
            }
            if (d4append(d4) != 0)
                return fail(&vesk, "d4append");
        } else if (w[0] == "delete" && w.size() == 2) {
            if (d4go(d4, std::stol(w[1])) != 0)
                return fail(&vesk, "d4go " + w[1]);
            d4delete(d4);
        } else {
            std::fprintf(stderr, "q5change: change \"%s\"\n", line.c_str());
            return 2;
        }
        if (d4flush(d4) != 0)
            return fail(&vesk, "d4flush after \"" + line + "\"");
    }
    if (d4check(d4) != 0)
        return fail(&vesk, "d4check");
    if (q5print_tags(static_cast<INDEX4 *>(l4first(&d4->indexes))) != 0)
        return fail(&vesk, "the walk of a tag");
    int rc = d4close(d4);
    rc |= d4init_undo(&vesk);
    return rc == 0 ? 0 : 1;
}
