// Writes a table with the engine from a plain-text description on standard
// input, for the interop tests.
//
//   line 1:   the fields, tab-separated, each "NAME TYPE LEN DEC"
//   then:     one record a line: the deletion mark ("*" or blank), then one
//             value a field, tab-separated, with \n, \t and \\ escaped.
//             N and F values are numbers (empty: blank); D values CCYYMMDD;
//             L values one character; M values the memo text.
// With --pack, the deleted records are packed away at the end; --memo3 writes a
// dBASE III memo table (version 0x83) and --language N the language byte N.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "d4all.h"
#include "d4data.h"

namespace {

std::vector<std::string> split_tabs(const std::string &line)
{
    std::vector<std::string> out(1);
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\t') {
            out.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            char e = line[++i];
            out.back() += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else {
            out.back() += c;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    bool pack = false, memo3 = false, usage = argc < 2;
    long language = 0;
    for (int i = 2; i < argc && !usage; ++i) {
        const std::string a = argv[i];
        if (a == "--pack")
            pack = true;
        else if (a == "--memo3")
            memo3 = true;
        else if (a == "--language" && i + 1 < argc)
            language = std::strtol(argv[++i], nullptr, 0);
        else
            usage = true;
    }
    if (usage) {
        std::fprintf(stderr, "usage: q5make TABLE.dbf [--pack] [--memo3] [--language N] < description\n");
        return 2;
    }
    std::string line;
    if (!std::getline(std::cin, line))
        return 2;
    std::vector<std::string> names;
    std::vector<FIELD4INFO> info;
    for (const std::string &def : split_tabs(line)) {
        std::istringstream in(def);
        std::string name, type;
        unsigned len = 0, dec = 0;
        in >> name >> type >> len >> dec;
        names.push_back(name);
        info.push_back(FIELD4INFO{nullptr, type[0], uint16_t(len), uint16_t(dec)});
    }
    for (size_t i = 0; i < info.size(); ++i)
        info[i].name = names[i].c_str();
    info.push_back(FIELD4INFO{nullptr, 0, 0, 0});

    VESK4 vesk;
    d4init(&vesk);
    vesk.safety = 0;
    vesk.create_memo_dbase3 = memo3 ? 1 : 0;
    vesk.create_language = static_cast<int16_t>(language);
    DATA4 *d4 = d4create(&vesk, argv[1], info.data(), nullptr);
    if (d4 == nullptr)
        return 1;
    while (std::getline(std::cin, line)) {
        std::vector<std::string> values = split_tabs(line);
        if (values.size() != names.size() + 1) {
            std::fprintf(stderr, "q5make: record with %zu values\n", values.size() - 1);
            return 2;
        }
        d4append_start(d4, 0);
        d4blank(d4);
        for (size_t i = 0; i < names.size(); ++i) {
            FIELD4 *field = d4field_j(d4, int16_t(i + 1));
            const std::string &v = values[i + 1];
            switch (info[i].type) {
            case 'N':
            case 'F':
                if (!v.empty())
                    f4assign_double(field, c4atod(v.c_str(), int16_t(v.size())));
                break;
            case 'M':
            case 'G':
                if (!v.empty())
                    f4memo_assign_n(field, v.data(), uint32_t(v.size()));
                break;
            default:
                f4assign_n(field, v.data(), uint16_t(v.size()));
            }
        }
        if (d4append(d4) != 0)
            return 1;
        if (values[0] == "*") {
            d4delete(d4);
            if (d4write(d4, d4recno(d4)) != 0)
                return 1;
        }
    }
    if (pack && d4pack(d4) != 0)
        return 1;
    int rc = d4close(d4);
    rc |= d4init_undo(&vesk);
    return rc == 0 ? 0 : 1;
}
