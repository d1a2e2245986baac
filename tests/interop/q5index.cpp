// Writes a table and its production index with the engine from a plain-text
// description on standard input, then prints every tag as the engine walks
// it after reopening, for the index interop tests.
//
//   q5index TABLE.dbf BLOCK_BYTES [--reindex] [--pack] < description
//
//   line 1:   the fields, tab-separated, each "NAME TYPE LEN DEC"
//   line 2:   the tags, tab-separated, each "NAME|EXPRESSION|FILTER|UNIQUE|DESC"
//             (FILTER may be empty; UNIQUE the unique_error value or 0; DESC 0 or 1)
//   then:     one record a line: the deletion mark ("*" or blank), then one
//             value a field, tab-separated. N values are numbers (empty:
//             blank); D values CCYYMMDD; L values one character.
//
// The records are appended first, then the index is created (and, with
// --reindex, rebuilt once more; with --pack, the deleted records are packed
// away, which rebuilds it too). Output: every tag in tag order (q5tool.h).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "d4all.h"
#include "d4data.h"
#include "i4index.h"
#include "q5tool.h"

namespace {

int fail(VESK4 *vesk, const std::string &what) { return q5fail("q5index", vesk, what); }

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: q5index TABLE.dbf BLOCK_BYTES [--reindex] [--pack] < description\n");
        return 2;
    }
    bool reindex = false, pack = false;
    for (int i = 3; i < argc; ++i) {
        reindex |= std::strcmp(argv[i], "--reindex") == 0;
        pack |= std::strcmp(argv[i], "--pack") == 0;
    }
    std::string line;
    if (!std::getline(std::cin, line))
        return 2;
    std::vector<std::string> names;
    std::vector<FIELD4INFO> fields;
    for (const std::string &def : q5split(line, '\t')) {
        std::istringstream in(def);
        std::string name, type;
        unsigned len = 0, dec = 0;
        in >> name >> type >> len >> dec;
        names.push_back(name);
        fields.push_back(FIELD4INFO{nullptr, type[0], uint16_t(len), uint16_t(dec)});
    }
    for (size_t i = 0; i < fields.size(); ++i)
        fields[i].name = names[i].c_str();
    fields.push_back(FIELD4INFO{nullptr, 0, 0, 0});

    if (!std::getline(std::cin, line))
        return 2;
    std::vector<std::vector<std::string>> tag_text;
    for (const std::string &def : q5split(line, '\t')) {
        tag_text.push_back(q5split(def, '|'));
        if (tag_text.back().size() != 5) {
            std::fprintf(stderr, "q5index: tag description \"%s\"\n", def.c_str());
            return 2;
        }
    }
    std::vector<TAG4INFO> tags;
    for (const auto &t : tag_text)
        tags.push_back(TAG4INFO{t[0].c_str(), t[1].c_str(), t[2].empty() ? nullptr : t[2].c_str(),
                                int16_t(std::stoi(t[3])), uint16_t(std::stoi(t[4]))});
    tags.push_back(TAG4INFO{nullptr, nullptr, nullptr, 0, 0});

    VESK4 vesk;
    d4init(&vesk);
    vesk.safety = 0;
    vesk.mem_size_block = uint16_t(std::stoi(argv[2]));
    DATA4 *d4 = d4create(&vesk, argv[1], fields.data(), nullptr);
    if (d4 == nullptr)
        return fail(&vesk, "d4create");
    while (std::getline(std::cin, line)) {
        std::vector<std::string> values = q5split(line, '\t');
        if (values.size() != names.size() + 1) {
            std::fprintf(stderr, "q5index: record with %zu values\n", values.size() - 1);
            return 2;
        }
        d4append_start(d4, 0);
        d4blank(d4);
        for (size_t i = 0; i < names.size(); ++i) {
            FIELD4 *field = d4field_j(d4, int16_t(i + 1));
            const std::string &v = values[i + 1];
            if (fields[i].type == 'N' || fields[i].type == 'F') {
                if (!v.empty())
                    f4assign_double(field, c4atod(v.c_str(), int16_t(v.size())));
            } else {
                f4assign_n(field, v.data(), uint16_t(v.size()));
            }
        }
        if (d4append(d4) != 0)
            return fail(&vesk, "d4append");
        if (values[0] == "*") {
            d4delete(d4);
            if (d4write(d4, d4recno(d4)) != 0)
                return fail(&vesk, "d4write");
        }
    }
    if (i4create(d4, nullptr, tags.data()) == nullptr)
        return fail(&vesk, "i4create");
    if (reindex && d4reindex(d4) != 0)
        return fail(&vesk, "d4reindex");
    if (pack && d4pack(d4) != 0)
        return fail(&vesk, "d4pack");
    if (d4close(d4) != 0)
        return fail(&vesk, "d4close");

    d4 = d4open(&vesk, argv[1]);
    if (d4 == nullptr || d4->indexes.n_link != 1)
        return fail(&vesk, "d4open");
    if (q5print_tags(static_cast<INDEX4 *>(l4first(&d4->indexes))) != 0)
        return fail(&vesk, "the walk of a tag");
    int rc = d4close(d4);
    rc |= d4init_undo(&vesk);
    return rc == 0 ? 0 : 1;
}
