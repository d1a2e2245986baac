// Runs the engine's checks and a few changes on a table and its production
// index written by another tool, for the index interop tests.
//
//   q5check TABLE.dbf COMMAND...
//
// The commands run in order on the one open table; each prints one line a
// result (messages the engine shows are printed on the same line, newlines
// as " / "):
//   check              d4check:            CHECK <rc> [<message>]
//   tags               t4check of each tag: TAGCHECK <tag> <rc> [<message>]
//   walk               each tag in order:  WALK <tag> <keys> <distinct records> <in order 0|1>
//   write REC NAME     NAME of record REC: WRITE <rc> [<message>]
//   append NAME CODE   a new record:       APPEND <rc> [<message>]
//   reindex            d4reindex:          REINDEX <rc> [<message>]
// "in order" compares each key with the one before it by the tag's own
// comparison. After a refused change the record's buffer is dropped and the
// error cleared, so that the next command starts afresh.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "d4all.h"
#include "d4data.h"
#include "i4index.h"

namespace {

std::string messages;

int16_t record(const char *, const char *text, uint16_t)
{
    std::string t = text != nullptr ? text : "";
    for (char &c : t)
        if (c == '\n' || c == '\r')
            c = ' ';
    messages += (messages.empty() ? "" : " / ") + t;
    return 1;
}

void print(const char *what, int rc)
{
    std::printf("%s %d%s%s\n", what, rc, messages.empty() ? "" : " ", messages.c_str());
    messages.clear();
}

void settle(VESK4 *vesk, DATA4 *d4, int rc)
{
    if (rc != 0) {
        d4changed(d4, 0);
        e4set(vesk, 0);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: q5check TABLE.dbf COMMAND...\n");
        return 2;
    }
    e4hook_message(&record);
    VESK4 vesk;
    d4init(&vesk);
    DATA4 *d4 = d4open(&vesk, argv[1]);
    if (d4 == nullptr) {
        print("OPEN", vesk.error_code);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string cmd = argv[i];
        if (cmd == "check") {
            const int rc = d4check(d4);
            print("CHECK", rc);
            settle(&vesk, d4, rc);
        } else if (cmd == "tags" || cmd == "walk") {
            for (TAG4 *t = d4tag_next(d4, nullptr); t != nullptr; t = d4tag_next(d4, t)) {
                if (cmd == "tags") {
                    const int rc = t4check(t);
                    print(("TAGCHECK " + std::string(t4alias(t))).c_str(), rc);
                    settle(&vesk, d4, rc);
                    continue;
                }
                d4tag_select(d4, t);
                const int len = t->header.key_len;
                std::vector<char> previous;
                std::set<long> records;
                long keys = 0;
                int in_order = 1;
                for (int rc = d4top(d4); rc == 0 && !d4eof(d4); rc = d4skip(d4, 1)) {
                    const char *key = t4key(t);
                    if (key == nullptr)
                        break;
                    if (!previous.empty() && t->cmp(previous.data(), key, uint16_t(len)) > 0)
                        in_order = 0;
                    previous.assign(key, key + len);
                    records.insert(d4recno(d4));
                    keys++;
                }
                std::printf("WALK %s %ld %zu %d\n", t4alias(t), keys, records.size(), in_order);
                settle(&vesk, d4, vesk.error_code);
            }
            d4tag_select(d4, nullptr);
        } else if (cmd == "write" && i + 2 < argc) {
            const long rec = std::atol(argv[++i]);
            const char *name = argv[++i];
            int rc = d4go(d4, rec);
            if (rc == 0) {
                f4assign(d4field(d4, "NAME"), name);
                rc = d4write(d4, rec);
            }
            print("WRITE", rc);
            settle(&vesk, d4, rc);
        } else if (cmd == "append" && i + 2 < argc) {
            int rc = d4append_start(d4, 0);
            if (rc == 0) {
                d4blank(d4);
                f4assign(d4field(d4, "NAME"), argv[i + 1]);
                f4assign(d4field(d4, "CODE"), argv[i + 2]);
                rc = d4append(d4);
            }
            i += 2;
            print("APPEND", rc);
            settle(&vesk, d4, rc);
        } else if (cmd == "reindex") {
            const int rc = d4reindex(d4);
            print("REINDEX", rc);
            settle(&vesk, d4, rc);
        } else {
            std::fprintf(stderr, "q5check: unknown command %s\n", cmd.c_str());
            return 2;
        }
    }
    const int rc = d4close(d4);
    print("CLOSE", rc);
    d4init_undo(&vesk);
    return rc == 0 ? 0 : 1;
}
