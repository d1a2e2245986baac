// Crash test: a child process appends, changes, deletes, recalls and packs
// records of a table with a memo field and a production index; the parent
// kills it with SIGKILL at a random moment, reopens the files and checks what
// survived against what the child reported committed.
//
//   q5crash run MODE KILLS SEED DIR    the parent (the test)
//   q5crash child MODE SEED            the child (started by the parent)
//   q5crash faults MODE STRIDE DIR     the same work in this process, with
//                                      one platform call failing in turn
//
// MODE: 0 no cache; 1 cache without write buffering; 2 cache with write
// buffering and flushes; 3 no cache and no commits at all (commit4never: a
// killed process leaves its writes to the system, which keeps them). In
// modes 0, 1 and 3 every call that returned 0 survives; in mode 2 what the
// last flush reported. Either way the files
// must open (repaired by the engine where it promises to), check clean, hold
// every committed record exactly once with its memo, and no record that the
// child never wrote.
//
// Each record carries its own identity: ID is unique and never reused, REV
// counts its changes, NAME and the memo text follow from ID and REV, so a
// record read back is either one of the states the child gave it or garbage.
//
// Knobs for a look at a failure: Q5_CRASH_KILLS (kills per mode),
// Q5_CRASH_DELAY_US (a fixed delay before each kill), Q5_CRASH_NO_PACK (the
// child never packs), Q5_CRASH_KEEP (the files as the kill left them stay as
// killed.*), Q5_CRASH_LOG (the child's last report goes to this file),
// Q5_FAULT_STRIDE and Q5_FAULT_ONLY=KIND:N (one fault case, with its report).
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "d4all.h"
#include "f4platform.h"

namespace {

const FIELD4INFO k_fields[] = {{"ID", 'N', 9, 0},    {"REV", 'N', 6, 0},    {"NAME", 'C', 24, 0},
                               {"AMOUNT", 'N', 12, 2}, {"NOTE", 'M', 10, 0}, {nullptr, 0, 0, 0}};
const TAG4INFO k_tags[] = {{"ID", "ID", nullptr, 1, 0},
                           {"NAME", "UPPER(NAME)", nullptr, 0, 0},
                           {"AMOUNT", "AMOUNT", ".NOT. DELETED()", 0, 1},
                           {nullptr, nullptr, nullptr, 0, 0}};

std::string name_of(int32_t id, int32_t rev) { return "n" + std::to_string((id * 7919 + rev * 104729) % 1000003) + "-" + std::to_string(rev); }
double amount_of(int32_t id, int32_t rev) { return static_cast<double>((id * 31 + rev * 17) % 100000) / 100.0; }
std::string note_of(int32_t id, int32_t rev)
{
    // From a few bytes to a few memo blocks.
    const size_t n = static_cast<size_t>((id * 13 + rev * 101) % 1500);
    std::string s = "note " + std::to_string(id) + "/" + std::to_string(rev) + ":";
    while (s.size() < n)
        s += static_cast<char>('a' + (s.size() * 7 + static_cast<size_t>(id)) % 26);
    return s;
}

bool cache_mode(int mode) { return mode == 1 || mode == 2; }

void settings_for(VESK4 *vesk, int mode)
{
    vesk->safety = 0;
    if (mode == 3)
        vesk->commit_mode = commit4never;
    if (cache_mode(mode)) {
        vesk->optimize = 1;
        vesk->optimize_write = mode == 2 ? 1 : 0;
        vesk->mem_start_max = 256 * 1024;  // small: evictions happen
    }
}

// ---------------------------------------------------------------- child --

struct Child {
    VESK4 vesk;
    DATA4 *d4 = nullptr;
    FIELD4 *id = nullptr, *rev = nullptr, *name = nullptr, *amount = nullptr, *note = nullptr;
    int mode = 0;

    std::vector<std::string> *log = nullptr;  // in-process runs: the reports go here
    int steps = 4000;

    void say(const std::string &line)
    {
        if (log != nullptr) {
            log->push_back(line);
            return;
        }
        const std::string l = line + "\n";
        if (write(1, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
            _exit(3);
    }
    void fill(int32_t i, int32_t r)
    {
        f4assign_long(id, i);
        f4assign_long(rev, r);
        f4assign(name, name_of(i, r).c_str());
        f4assign_double(amount, amount_of(i, r));
        const std::string n = note_of(i, r);
        f4memo_assign_n(note, n.data(), static_cast<uint32_t>(n.size()));
    }
    int run(int m, uint32_t seed)
    {
        mode = m;
        d4init(&vesk);
        settings_for(&vesk, mode);
        d4 = access("t.dbf", F_OK) == 0 ? d4open(&vesk, "t") : d4create(&vesk, "t", k_fields, k_tags);
        if (d4 == nullptr)
            return 2;
        if (cache_mode(mode))
            d4opt_start(&vesk);
        id = d4field(d4, "ID");
        rev = d4field(d4, "REV");
        name = d4field(d4, "NAME");
        amount = d4field(d4, "AMOUNT");
        note = d4field(d4, "NOTE");
        int32_t next_id = 1;
        for (int32_t r = 1; r <= d4reccount(d4); r++)
            if (d4go(d4, r) == 0 && f4long(id) >= next_id)
                next_id = f4long(id) + 1;
        say("ready");
        std::mt19937 rng(seed);
        for (int step = 0; step < steps; step++) {
            const uint32_t what = rng() % 100;
            const int32_t count = d4reccount(d4);
            if (what < 60 || count == 0) {
                d4append_start(d4, 0);
                d4blank(d4);  // the buffer still holds the last record, deletion mark included
                fill(next_id, 0);
                if (d4append(d4) != 0)
                    return 4;
                say("A " + std::to_string(next_id));
                next_id++;
            } else if (what < 80) {
                const int32_t r = static_cast<int32_t>(rng() % static_cast<uint32_t>(count)) + 1;
                if (d4go(d4, r) != 0)
                    return 5;
                const int32_t i = f4long(id), v = f4long(rev) + 1;
                fill(i, v);
                if (d4flush_data(d4) != 0)  // writes the record (keys, memo, data)
                    return 6;
                say("C " + std::to_string(i) + " " + std::to_string(v));
            } else if (what < 92) {
                const int32_t r = static_cast<int32_t>(rng() % static_cast<uint32_t>(count)) + 1;
                if (d4go(d4, r) != 0)
                    return 7;
                const bool del = d4deleted(d4) == 0;
                if (del)
                    d4delete(d4);
                else
                    d4recall(d4);
                if (d4flush_data(d4) != 0)
                    return 8;
                say((del ? "D " : "R ") + std::to_string(f4long(id)));
            } else if (what < 95) {
                if (getenv("Q5_CRASH_NO_PACK") != nullptr)
                    continue;
                if (d4pack(d4) != 0)
                    return 9;
                say("P");
            } else if (mode == 2) {
                if (d4flush(d4) != 0)
                    return 10;
                say("F");
            }
        }
        if (d4close(d4) != 0)
            return 11;
        d4 = nullptr;
        d4init_undo(&vesk);
        say("closed");
        return 0;
    }
};

// --------------------------------------------------------------- parent --

struct RecState {
    int32_t rev = 0;
    bool deleted = false;
};
using Model = std::map<int32_t, RecState>;

// What a record may hold after a kill: the state the log last committed, or
// (for the one operation that was running, or everything since the last
// flush in mode 2) a later state the child gave it.
struct Expect {
    Model committed;            // promised
    std::map<int32_t, int32_t> max_rev;  // the latest state ever written
    std::map<int32_t, bool> touched;     // changed after the promise point
};

int fail(const std::string &why)
{
    fprintf(stderr, "FAIL: %s\n", why.c_str());
    return 1;
}

// Reads the table the kill left and compares it with what was promised.
// Returns 0, or 1 with the reason printed. `after` receives the table's
// records as the model for the next round.
int check(int mode, const Expect &e, Model *after, std::string *summary)
{
    // Q5_CRASH_KEEP: the files as the kill left them stay beside the table.
    if (getenv("Q5_CRASH_KEEP") != nullptr)
        for (const char *ext : {"dbf", "dbt", "mdx"}) {
            const std::string from = std::string("t.") + ext, to = std::string("killed.") + ext;
            const std::string cmd = "cp " + from + " " + to;
            if (system(cmd.c_str()) != 0)
                return fail("cannot keep " + from);
        }
    VESK4 vesk;
    d4init(&vesk);
    settings_for(&vesk, mode);
    DATA4 *d4 = d4open(&vesk, "t");
    if (d4 == nullptr) {
        const int16_t code = vesk.error_code;
        d4init_undo(&vesk);
        return fail("the table does not open after the kill (error " + std::to_string(code) + ")");
    }
    int result = 0;
    const int16_t ck = d4check(d4);
    if (ck != 0) {
        result = fail("d4check gives " + std::to_string(ck) + " (error " + std::to_string(vesk.error_code) + ")");
        e4set(&vesk, 0);
    }
    FIELD4 *id = d4field(d4, "ID"), *rev = d4field(d4, "REV"), *name = d4field(d4, "NAME"),
           *amount = d4field(d4, "AMOUNT"), *note = d4field(d4, "NOTE");
    Model seen;
    const int32_t count = d4reccount(d4);
    for (int32_t r = 1; r <= count && result == 0; r++) {
        if (d4go(d4, r) != 0) {
            result = fail("record " + std::to_string(r) + " cannot be read");
            break;
        }
        const int32_t i = f4long(id), v = f4long(rev);
        const auto mr = e.max_rev.find(i);
        if (mr == e.max_rev.end() || v < 0 || v > mr->second) {
            result = fail("record " + std::to_string(r) + " is garbage: ID " + std::to_string(i) + " REV " + std::to_string(v));
            break;
        }
        // Mode 2 may lose (or tear) what changed since the last flush.
        const bool may_tear = mode == 2 && e.touched.count(i) != 0;
        if (!may_tear) {
            if (f4str(name) != name_of(i, v) + std::string(24 - name_of(i, v).size(), ' ') ||
                f4double(amount) != amount_of(i, v)) {
                result = fail("record " + std::to_string(r) + " (ID " + std::to_string(i) + ") has torn fields");
                break;
            }
            const std::string n = note_of(i, v);
            if (f4memo_len(note) != n.size() || memcmp(f4memo_str(note), n.data(), n.size()) != 0) {
                result = fail("record " + std::to_string(r) + " (ID " + std::to_string(i) + ") has a wrong memo");
                break;
            }
        }
        if (seen.count(i) != 0) {
            result = fail("ID " + std::to_string(i) + " is in the table twice");
            break;
        }
        seen[i] = {v, d4deleted(d4) != 0};
    }
    // The operation that was running when the kill came may have changed one
    // committed record (a write, a deletion or a recall) or packed deleted
    // records away; nothing else may differ from what was promised.
    int in_flight = 0;
    for (const auto &[i, st] : e.committed) {
        if (result != 0)
            break;
        const bool touched = e.touched.count(i) != 0;
        const auto it = seen.find(i);
        if (it == seen.end()) {
            if (!(touched || st.deleted))
                result = fail("committed ID " + std::to_string(i) + " is missing");
            continue;
        }
        const RecState &got = it->second;
        if (touched) {
            if (got.rev < st.rev)
                result = fail("committed ID " + std::to_string(i) + " went back to REV " + std::to_string(got.rev));
            continue;
        }
        if (got.rev == st.rev && got.deleted == st.deleted)
            continue;
        const bool one_step = (got.rev == st.rev + 1 && got.deleted == st.deleted) ||
                              (got.rev == st.rev && got.deleted != st.deleted);
        if (!one_step || ++in_flight > 1)
            result = fail("committed ID " + std::to_string(i) + " has REV " + std::to_string(got.rev) +
                          (got.deleted ? " deleted" : "") + ", expected " + std::to_string(st.rev) +
                          (st.deleted ? " deleted" : ""));
    }
    // Every tag finds every record by its key.
    if (result == 0) {
        d4tag_select(d4, d4tag(d4, "ID"));
        for (const auto &[i, st] : seen) {
            if (d4seek_double(d4, i) != 0 || f4long(id) != i) {
                result = fail("the ID tag does not find ID " + std::to_string(i));
                break;
            }
        }
    }
    *summary = std::to_string(count) + " records";
    d4close(d4);
    e4set(&vesk, 0);
    d4init_undo(&vesk);
    *after = seen;
    return result;
}

// Applies the child's log to the model: returns the expectation for the
// check.
Expect expect_from(int mode, const Model &start, const std::vector<std::string> &log)
{
    Expect e;
    Model m = start;
    for (const auto &[i, st] : start)
        e.max_rev[i] = st.rev;
    Model promised = m;
    std::map<int32_t, bool> since;  // touched since the promise point
    for (const std::string &line : log) {
        std::istringstream in(line);
        std::string op;
        int32_t i = 0, v = 0;
        in >> op >> i >> v;
        if (op == "A") {
            m[i] = {0, false};
            e.max_rev[i] = 0;
            since[i] = true;
        } else if (op == "C") {
            m[i].rev = v;
            e.max_rev[i] = v;
            since[i] = true;
        } else if (op == "D" || op == "R") {
            m[i].deleted = op == "D";
            since[i] = true;
        } else if (op == "P") {
            for (auto it = m.begin(); it != m.end();)
                it = it->second.deleted ? m.erase(it) : std::next(it);
        }
        if (mode != 2 || op == "F" || op == "closed") {
            promised = m;
            since.clear();
        }
    }
    // The operation that was running when the kill came: the next ID may
    // have been appended; any record may have been written, deleted, recalled
    // or packed away (a change of an existing one stays within max_rev + 1).
    int32_t max_id = 0;
    for (const auto &[i, st] : e.max_rev)
        max_id = std::max(max_id, i);
    e.max_rev[max_id + 1] = 0;
    for (auto &[i, v] : e.max_rev)
        v += 1;
    e.committed = promised;
    e.touched = since;
    return e;
}

int run(int mode, int kills, uint32_t seed, const char *self)
{
    std::mt19937 rng(seed);
    Model model;
    int failures = 0;
    for (int k = 0; k < kills; k++) {
        int out[2];
        if (pipe(out) != 0)
            return fail("pipe");
        const uint32_t child_seed = rng();
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            const std::string m = std::to_string(mode), s = std::to_string(child_seed);
            execl("/proc/self/exe", self, "child", m.c_str(), s.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        // Wait for "ready", then let it work for a random while.
        std::string text;
        char buf[4096];
        while (text.find("ready\n") == std::string::npos) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, static_cast<size_t>(n));
        }
        int delay_us = static_cast<int>(rng() % 60000);
        if (const char *d = getenv("Q5_CRASH_DELAY_US"))
            delay_us = atoi(d);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        kill(pid, SIGKILL);
        for (;;) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, static_cast<size_t>(n));
        }
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            fprintf(stderr, "kill %d: the child failed with %d\n", k, WEXITSTATUS(status));
            failures++;
            break;
        }
        std::vector<std::string> log;
        std::istringstream lines(text);
        for (std::string l; std::getline(lines, l);)
            if (l != "ready")
                log.push_back(l);
        // A line cut by the kill is not a report.
        if (!text.empty() && text.back() != '\n' && !log.empty())
            log.pop_back();
        const Expect e = expect_from(mode, model, log);
        Model after;
        std::string summary;
        if (const char *keep = getenv("Q5_CRASH_LOG")) {
            FILE *f = fopen(keep, "w");
            if (f != nullptr) {
                fputs(text.c_str(), f);
                fclose(f);
            }
        }
        if (check(mode, e, &after, &summary) != 0) {
            fprintf(stderr, "kill %d (mode %d, seed %u, after %d us, %zu operations reported)\n", k, mode,
                    child_seed, delay_us, log.size());
            failures++;
            break;
        }
        printf("kill %d: %zu operations reported, %s\n", k, log.size(), summary.c_str());
        model = after;
    }
    printf("%d passed, %d failed\n", failures == 0 ? kills : 0, failures);
    return failures == 0 ? 0 : 1;
}

// ----------------------------------------------------------- faults --

// The same work in this process, with one platform call failing: each
// write, commit, size change and rename of a run fails in turn (every
// `stride`th). The work stops at the first failure, the files are closed as
// well as they can be, and what is on disk is checked as after a kill: every
// call that returned 0 before the failure is there, nothing else but the
// failed call's own effect.
int faults(int mode, int stride)
{
    auto fresh = [] {
        for (const char *f : {"t.dbf", "t.dbt", "t.mdx"})
            unlink(f);
        if (system("rm -f TEMP*.TMP") != 0)
            return false;
        return true;
    };
    // A table to start from, made without failures.
    auto prepare = [&](Model *start) {
        if (!fresh())
            return false;
        f4seam_reset();
        std::vector<std::string> log;
        Child c;
        c.log = &log;
        c.steps = 40;
        if (c.run(mode, 11) != 0)
            return false;
        std::string summary;
        return check(mode, expect_from(mode, Model{}, log), start, &summary) == 0;
    };
    int failures = 0, runs = 0;
    for (F4OP op : {F4OP_WRITE, F4OP_COMMIT, F4OP_SIZE, F4OP_RENAME}) {
        // How many calls of the kind the work makes.
        Model start;
        if (!prepare(&start))
            return fail("the table to start from cannot be made");
        f4seam_reset();
        {
            std::vector<std::string> log;
            Child c;
            c.log = &log;
            c.steps = 60;
            if (c.run(mode, 12) != 0)
                return fail("the work fails without a failure");
        }
        const int32_t calls = f4seam_count(op);
        // Q5_FAULT_ONLY=KIND:N runs that one case and shows what it did.
        int only_op = -1, only_nth = 0;
        if (const char *only = getenv("Q5_FAULT_ONLY"))
            sscanf(only, "%d:%d", &only_op, &only_nth);
        if (only_op >= 0 && only_op != op)
            continue;
        for (int32_t nth = only_op >= 0 ? only_nth : 1; nth <= calls; nth += stride) {
            if (!prepare(&start))
                return fail("the table to start from cannot be made");
            f4seam_reset();
            f4seam_fail(op, nth, op == F4OP_WRITE ? ENOSPC : EIO);
            std::vector<std::string> log;
            Child c;
            c.log = &log;
            c.steps = 60;
            c.say("ready");
            c.run(mode, 12);
            f4seam_reset();
            // Close what the failure left open; the failure is reported. The
            // half-assigned record of the failed call is given up, as an
            // application would after a failure.
            e4set(&c.vesk, 0);
            if (c.d4 != nullptr) {
                d4changed(c.d4, 0);
                d4close_all(&c.vesk);
                e4set(&c.vesk, 0);
                d4init_undo(&c.vesk);
            }
            log.erase(log.begin());  // "ready"
            const Expect e = expect_from(mode, start, log);
            Model after;
            std::string summary;
            runs++;
            if (only_op >= 0) {
                for (const std::string &l : log)
                    fprintf(stderr, "reported: %s\n", l.c_str());
                if (system("cp t.dbf killed.dbf; cp t.mdx killed.mdx; cp t.dbt killed.dbt") != 0)
                    return fail("cannot keep the files");
            }
            if (check(mode, e, &after, &summary) != 0) {
                fprintf(stderr, "mode %d: call %d of kind %d failing (%zu operations reported)\n", mode, nth,
                        op, log.size());
                failures++;
                break;
            }
            if (only_op >= 0)
                break;
        }
    }
    printf("%d passed, %d failed\n", runs - failures, failures);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 6 && strcmp(argv[1], "run") == 0) {
        if (chdir(argv[5]) != 0)
            return fail(std::string("cannot enter ") + argv[5]);
        int kills = atoi(argv[3]);
        if (const char *more = getenv("Q5_CRASH_KILLS"))
            kills = atoi(more);
        return run(atoi(argv[2]), kills, static_cast<uint32_t>(strtoul(argv[4], nullptr, 10)), argv[0]);
    }
    if (argc >= 5 && strcmp(argv[1], "faults") == 0) {
        if (chdir(argv[4]) != 0)
            return fail(std::string("cannot enter ") + argv[4]);
        // Messages of the failures are expected: keep them off the output.
        e4hook_message([](const char *, const char *, uint16_t) -> int16_t { return 1; });
        int stride = atoi(argv[3]);
        if (const char *all = getenv("Q5_FAULT_STRIDE"))
            stride = atoi(all);
        return faults(atoi(argv[2]), stride < 1 ? 1 : stride);
    }
    if (argc >= 4 && strcmp(argv[1], "child") == 0) {
        // Messages of the engine go to standard error; the log is stdout.
        Child c;
        return c.run(atoi(argv[2]), static_cast<uint32_t>(strtoul(argv[3], nullptr, 10)));
    }
    fprintf(stderr, "usage: q5crash run MODE KILLS SEED DIR | q5crash faults MODE STRIDE DIR\n");
    return 2;
}
