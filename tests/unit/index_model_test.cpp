// The whole index stack against a plain model: a table with a character tag
// (unique), a numeric tag (descending) and a date tag (filtered on the
// deletion flag) goes through thousands of seeded random appends, field
// changes, deletions and recalls across several close/reopen cycles and one
// rebuild. After every cycle each tag, walked forwards and backwards, holds
// exactly the records the model computes in the model's order; random seeks
// (by text and by number) and skips land where the model says, skips made
// right after the current record's key changed included; d4check passes; and
// at the end an independent reader (Perl XBase::Index) walks every tag to the
// same records.
//
// The model knows the maintenance rules: a changed key leaves its tag and
// comes back in at its new place, before the equal keys already there; the
// unique tag leaves out a key it already holds; the filtered tag holds only
// records that are not deleted; a rebuild orders equal keys by record number
// and keeps the first record of each unique key.
//
// Q5_MODEL_SEED=<n> runs one more seed; a failure names its seed.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "d4all.h"
#include "i4int.h"
#include "q5capture.h"
#include "q5test.h"

namespace fs = std::filesystem;

namespace {

constexpr int name_len = 8;

const FIELD4INFO fields[] = {
    {"NAME", 'C', name_len, 0}, {"AMOUNT", 'N', 7, 2}, {"BORN", 'D', 8, 0}, {nullptr, 0, 0, 0}};

const TAG4INFO tags[] = {
    {"NAME", "NAME", nullptr, ret4unique_continue, 0},
    {"AMT", "AMOUNT", nullptr, 0, 1},
    {"BORN", "BORN", ".NOT. DELETED()", 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

enum TagId { T_NAME, T_AMT, T_BORN, N_TAGS };
const char *const tag_names[N_TAGS] = {"NAME", "AMT", "BORN"};

struct Rec {
    std::string name;   // name_len characters, blank-padded
    int cents = 0;
    std::string born;   // CCYYMMDD, or 8 blanks
    bool deleted = false;
    bool operator==(const Rec &) const = default;
};

// Sort key of a blank date: after every date.
std::string born_key(const Rec &r) { return r.born[0] == ' ' ? std::string("~") : r.born; }

// Tag order of two records' keys: < 0, 0, > 0.
int key_cmp(int tag, const Rec &a, const Rec &b)
{
    switch (tag) {
    case T_NAME:
        return a.name.compare(b.name);
    case T_AMT:  // descending
        return b.cents < a.cents ? -1 : b.cents > a.cents ? 1 : 0;
    default:
        return born_key(a).compare(born_key(b));
    }
}

bool passes(int tag, const Rec &r) { return tag != T_BORN || !r.deleted; }

struct Model {
    std::vector<Rec> recs;                 // record n at n - 1
    std::map<int32_t, long> member[N_TAGS]; // record -> insertion sequence
    long seq = 0;

    const Rec &rec(int32_t n) const { return recs[static_cast<size_t>(n - 1)]; }

    void add_key(int tag, int32_t n, const Rec &r)
    {
        if (!passes(tag, r))
            return;
        if (tag == T_NAME)
            for (const auto &[m, s] : member[tag])
                if (m != n && key_cmp(tag, rec(m), r) == 0)
                    return;  // the unique tag keeps the key it has
        member[tag][n] = ++seq;
    }
    void append(const Rec &r)
    {
        recs.push_back(r);
        const int32_t n = static_cast<int32_t>(recs.size());
        for (int t = 0; t < N_TAGS; t++)
            add_key(t, n, r);
    }
    void write(int32_t n, const Rec &now)
    {
        const Rec old = rec(n);
        recs[static_cast<size_t>(n - 1)] = now;
        for (int t = 0; t < N_TAGS; t++) {
            if (passes(t, old) == passes(t, now) && key_cmp(t, old, now) == 0)
                continue;
            member[t].erase(n);
            add_key(t, n, now);
        }
    }
    // A rebuild: equal keys by record number, the first of a unique key kept.
    void rebuild()
    {
        for (int t = 0; t < N_TAGS; t++) {
            member[t].clear();
            for (int32_t n = 1; n <= static_cast<int32_t>(recs.size()); n++) {
                const size_t before = member[t].size();
                add_key(t, n, rec(n));
                if (member[t].size() != before)
                    member[t][n] = -n;  // below every later insertion
            }
        }
    }
    // The tag's records in order: by key, then the latest insertion first.
    std::vector<int32_t> order(int tag) const
    {
        std::vector<std::pair<int32_t, long>> v(member[tag].begin(), member[tag].end());
        std::sort(v.begin(), v.end(), [&](const auto &a, const auto &b) {
            const int c = key_cmp(tag, rec(a.first), rec(b.first));
            return c != 0 ? c < 0 : a.second > b.second;
        });
        std::vector<int32_t> out;
        for (const auto &e : v)
            out.push_back(e.first);
        return out;
    }
};

struct Outcome {
    int16_t result;
    int32_t rec;   // loaded record (not after the end)
    int16_t bof;
};

// Where d4skip(n) from record `from` lands, by the model.
Outcome skip_expect(const Model &m, int tag, int32_t from, int32_t n)
{
    const std::vector<int32_t> order = m.order(tag);
    const int32_t size = static_cast<int32_t>(order.size());
    if (n == 0)
        return {0, from, 0};
    const auto at = std::find(order.begin(), order.end(), from);
    int64_t target;
    if (at != order.end()) {
        target = (at - order.begin()) + int64_t(n);
    } else {
        if (size == 0)
            return {ret4eof, 0, 1};
        // The entry after the record's place (the first key not below its
        // key) is already one step forwards.
        int32_t p = 0;
        while (p < size && key_cmp(tag, m.rec(order[static_cast<size_t>(p)]), m.rec(from)) < 0)
            p++;
        target = n > 0 ? int64_t(p) + n - 1 : int64_t(p) + n;
    }
    if (target >= size)
        return {ret4eof, 0, 0};
    if (target < 0)
        return {ret4bof, order[0], 1};
    return {0, order[static_cast<size_t>(target)], 0};
}

struct ModelRun {
    uint32_t seed;
    std::mt19937 rng;
    VESK4 &vesk;
    Model model;
    DATA4 *d4 = nullptr;
    FIELD4 *f_name = nullptr, *f_amount = nullptr, *f_born = nullptr;
    TAG4 *tag[N_TAGS] = {};
    std::string table;

    // With the block cache started and write buffering on, the tags that are
    // not unique gather appended keys and insert them later.
    bool buffered = false;
    int32_t most_gathered = 0;  // the most keys a tag held gathered at once
    bool room_filled = false;   // a tag's room for gathered keys was full

    ModelRun(uint32_t s, VESK4 &v) : seed(s), rng(s), vesk(v), table("model" + std::to_string(s)) {}

    int rand_int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool chance(int percent) { return rand_int(1, 100) <= percent; }

    std::string rand_name()
    {
        std::string s;
        const int len = rand_int(1, 5);
        for (int i = 0; i < len; i++)
            s += static_cast<char>('A' + rand_int(0, 3));
        s.resize(name_len, ' ');
        return s;
    }
    static std::string date_of(int day)  // day 0..55: 1995-01-01 .. 1995-02-28
    {
        char buf[16];
        snprintf(buf, sizeof buf, "1995%02d%02d", day < 28 ? 1 : 2, day % 28 + 1);
        return buf;
    }
    std::string rand_born() { return chance(10) ? std::string(8, ' ') : date_of(rand_int(0, 55)); }
    int rand_cents() { return rand_int(-300, 300) * (chance(20) ? 7 : 1); }
    Rec rand_rec() { return {rand_name(), rand_cents(), rand_born(), false}; }

    void bind()
    {
        f_name = d4field(d4, "NAME");
        f_amount = d4field(d4, "AMOUNT");
        f_born = d4field(d4, "BORN");
        for (int t = 0; t < N_TAGS; t++)
            tag[t] = d4tag(d4, tag_names[t]);
    }
    void put(const Rec &r)
    {
        f4assign(f_name, r.name.c_str());
        f4assign_double(f_amount, r.cents / 100.0);
        f4assign(f_born, r.born.c_str());
        if (r.deleted)
            d4delete(d4);
        else
            d4recall(d4);
    }
    std::string where() const { return "seed " + std::to_string(seed); }

    // ------------------------------------------------------- operations --

    void append()
    {
        const Rec r = rand_rec();
        ASSERT_EQ(d4append_start(d4, 0), 0) << where();
        put(r);
        ASSERT_EQ(d4append(d4), 0) << where();
        model.append(r);
        for (int t = 0; t < N_TAGS; t++) {
            most_gathered = std::max(most_gathered, tag[t]->pending_n);
            room_filled = room_filled || (tag[t]->pending_max > 0 && tag[t]->pending_n == tag[t]->pending_max);
        }
    }

    // Changes one or more fields of a random record, or its deletion flag;
    // the change is written at once, by a flush, or by the next movement.
    void change()
    {
        const int32_t n = rand_int(1, static_cast<int>(model.recs.size()));
        ASSERT_EQ(d4go(d4, n), 0) << where();
        Rec r = model.rec(n);
        if (chance(25)) {
            r.deleted = !r.deleted;
        } else {
            if (chance(50))
                r.name = rand_name();
            if (chance(50))
                r.cents = rand_cents();
            if (chance(50))
                r.born = rand_born();
        }
        put(r);
        model.write(n, r);
        switch (rand_int(0, 2)) {
        case 0:
            ASSERT_EQ(d4write(d4, n), 0) << where();
            break;
        case 1:
            ASSERT_EQ(d4flush(d4), 0) << where();
            break;
        default:
            break;  // the next movement writes it
        }
    }

    // A seek and a skip in a random tag, checked against the model. Half
    // of the skips start right after the current record was changed.
    void navigate()
    {
        const int t = rand_int(0, N_TAGS - 1);
        d4tag_select(d4, tag[t]);
        check_seek(t);
        if (::testing::Test::HasFatalFailure())
            return;
        const int32_t from = rand_int(1, static_cast<int>(model.recs.size()));
        ASSERT_EQ(d4go(d4, from), 0) << where();
        if (chance(50)) {
            Rec r = model.rec(from);
            if (t == T_NAME)
                r.name = rand_name();
            else if (t == T_AMT)
                r.cents = rand_cents();
            else if (chance(50))
                r.deleted = !r.deleted;
            else
                r.born = rand_born();
            put(r);
            model.write(from, r);
        }
        const int32_t n = rand_int(-6, 6);
        const Outcome want = skip_expect(model, t, from, n);
        const int16_t rc = d4skip(d4, n);
        ASSERT_EQ(rc, want.result) << where() << " tag " << tag_names[t] << " from " << from << " by " << n;
        if (rc == ret4eof) {
            ASSERT_EQ(d4eof(d4), 1) << where();
        } else {
            ASSERT_EQ(d4recno(d4), want.rec) << where() << " tag " << tag_names[t] << " from " << from << " by " << n;
        }
        ASSERT_EQ(d4bof(d4), want.bof) << where() << " tag " << tag_names[t] << " from " << from << " by " << n;
    }

    // -------------------------------------------------------------- checks --

    void check_seek(int t)
    {
        const std::vector<int32_t> order = model.order(t);
        // The first entry whose key is not below the search, its exactness.
        auto expect = [&](auto cmp) -> Outcome {
            for (int32_t r : order) {
                const int c = cmp(model.rec(r));
                if (c >= 0)
                    return {static_cast<int16_t>(c == 0 ? 0 : ret4after), r, 0};
            }
            return {ret4eof, 0, 0};
        };
        Outcome want{};
        int16_t got;
        std::string what;
        if (t == T_NAME) {
            std::string text = rand_name();
            text.resize(static_cast<size_t>(rand_int(0, name_len + 2)), chance(50) ? ' ' : 'B');
            const size_t len = std::min(text.size(), static_cast<size_t>(name_len));
            want = expect([&](const Rec &r) { return r.name.compare(0, len, text, 0, len); });
            got = d4seek(d4, text.c_str());
            what = "'" + text + "'";
        } else if (t == T_AMT) {
            const int cents = rand_cents();
            want = expect([&](const Rec &r) { return r.cents > cents ? -1 : r.cents < cents ? 1 : 0; });
            char text[32];
            snprintf(text, sizeof text, "%.2f", cents / 100.0);
            got = chance(50) ? d4seek(d4, text) : d4seek_double(d4, cents / 100.0);
            what = text;
        } else {
            const std::string date = date_of(rand_int(0, 55));
            const std::string text = chance(10) ? std::string("19941231") : chance(10) ? "19950315" : date;
            want = expect([&](const Rec &r) { return born_key(r).compare(text); });
            got = chance(50) ? d4seek(d4, text.c_str()) : d4seek_double(d4, static_cast<double>(date4long(text.c_str())));
            what = text;
        }
        ASSERT_EQ(got, want.result) << where() << " seek " << tag_names[t] << " " << what;
        if (got != ret4eof)
            ASSERT_EQ(d4recno(d4), want.rec) << where() << " seek " << tag_names[t] << " " << what;
        else
            ASSERT_EQ(d4eof(d4), 1) << where();
    }

    void check_walks()
    {
        for (int t = 0; t < N_TAGS; t++) {
            const std::vector<int32_t> want = model.order(t);
            d4tag_select(d4, tag[t]);
            std::vector<int32_t> fwd, back;
            int16_t rc = d4top(d4);
            while (rc == 0) {
                fwd.push_back(d4recno(d4));
                rc = d4skip(d4, 1);
            }
            ASSERT_EQ(rc, ret4eof) << where();
            ASSERT_EQ(fwd, want) << where() << " forwards in " << tag_names[t];
            rc = d4bottom(d4);
            while (rc == 0) {
                back.push_back(d4recno(d4));
                rc = d4skip(d4, -1);
            }
            ASSERT_EQ(rc, want.empty() ? ret4eof : ret4bof) << where();
            std::reverse(back.begin(), back.end());
            ASSERT_EQ(back, want) << where() << " backwards in " << tag_names[t];
        }
        d4tag_select(d4, nullptr);
    }

    void check_index()
    {
        ASSERT_EQ(d4check(d4), 0) << where();
        ASSERT_EQ(e4code(&vesk), 0) << where();
    }

    // An independent reader walks every tag of the closed index file: the
    // interop suite's dump when it is there, else a small walker of our own.
    void check_interop()
    {
        const fs::path tests = fs::path(__FILE__).parent_path().parent_path();
        const fs::path dump = tests / "interop" / "tools" / "xbase_index_dump.pl";
        const fs::path walker = tests / "support" / "xbase_tags.pl";
        const bool use_dump = fs::exists(dump);
        const std::string out = table + ".tags.txt";
        const std::string cmd = use_dump ? "perl '" + dump.string() + "' '" + table + ".mdx' > '" + out + "'"
                                         : "perl '" + walker.string() + "' '" + table + ".mdx' NAME AMT BORN > '" +
                                               out + "'";
        ASSERT_EQ(system(cmd.c_str()), 0) << where() << ": " << cmd;
        std::map<std::string, std::vector<int32_t>> walked;
        std::istringstream in(read_whole_file(out));
        std::string line, current;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            if (use_dump) {
                // TAG <name> ..., then <hex> TAB <record> TAB <key> rows.
                if (line.rfind("TAG ", 0) == 0) {
                    ls >> current >> current;
                    walked[current];
                } else if (const size_t tab = line.find('\t'); tab != std::string::npos && !current.empty()) {
                    walked[current].push_back(std::stoi(line.substr(tab + 1)));
                }
            } else {
                // <name> <record> <record> ...
                ls >> current;
                std::vector<int32_t> &recs = walked[current];
                for (int32_t r; ls >> r;)
                    recs.push_back(r);
            }
        }
        ASSERT_EQ(walked.size(), static_cast<size_t>(N_TAGS)) << where() << ": " << cmd;
        for (int t = 0; t < N_TAGS; t++)
            ASSERT_EQ(walked[tag_names[t]], model.order(t)) << where() << ": XBase::Index walks " << tag_names[t];
    }

    void open()
    {
        d4 = d4open(&vesk, table.c_str());
        ASSERT_NE(d4, nullptr) << where();
        if (buffered) {
            ASSERT_EQ(d4optimize_write(d4, 1), 0) << where();
        }
        bind();
        for (int t = 0; t < N_TAGS; t++)
            ASSERT_NE(tag[t], nullptr) << where();
    }

    void run(int cycles, int ops, bool interop)
    {
        d4 = d4create(&vesk, table.c_str(), fields, tags);
        ASSERT_NE(d4, nullptr) << where();
        if (buffered) {
            ASSERT_EQ(d4optimize_write(d4, 1), 0) << where();
        }
        bind();
        for (int t = 0; t < N_TAGS; t++)
            ASSERT_NE(tag[t], nullptr) << where();
        for (int cycle = 0; cycle < cycles; cycle++) {
            for (int op = 0; op < ops; op++) {
                const int pick = model.recs.size() < 20 ? 0 : rand_int(1, 100);
                if (buffered && chance(2)) {
                    // A run of appends: the gathered keys fill their room.
                    for (int k = rand_int(50, 700); k > 0 && !::testing::Test::HasFatalFailure(); k--)
                        append();
                } else if (pick <= 40)
                    append();
                else if (pick <= 85)
                    change();
                else
                    navigate();
                if (::testing::Test::HasFatalFailure())
                    return;
            }
            check_walks();
            if (::testing::Test::HasFatalFailure())
                return;
            check_index();
            if (::testing::Test::HasFatalFailure())
                return;
            ASSERT_EQ(d4close(d4), 0) << where();
            open();
            if (::testing::Test::HasFatalFailure())
                return;
            if (cycle == cycles / 2) {
                ASSERT_EQ(d4reindex(d4), 0) << where();
                bind();
                model.rebuild();
            }
            check_walks();
            if (::testing::Test::HasFatalFailure())
                return;
        }
        check_index();
        ASSERT_EQ(d4close(d4), 0) << where();
        d4 = nullptr;
        if (interop)
            check_interop();
    }
};

bool xbase_available()
{
    return system("perl -MXBase::Index -e 1 > /dev/null 2>&1") == 0;
}

struct IndexModel : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
        // The model orders names by bytes: the collation must agree for
        // the characters used.
        ASSERT_LT(u4memcmp(" ", "A", 1), 0);
        ASSERT_LT(u4memcmp("A", "B", 1), 0);
        ASSERT_LT(u4memcmp("C", "D", 1), 0);
    }
    void TearDown() override
    {
        e4set(&vesk, 0);
        d4init_undo(&vesk);
    }
    void run_seed(uint32_t seed, bool buffered = false)
    {
        SCOPED_TRACE("seed " + std::to_string(seed) + (buffered ? ", write buffering" : ""));
        if (buffered) {
            // A small cache: the keys a tag gathers fill their share of it
            // (a few hundred) and are inserted in the middle of the run too.
            vesk.mem_start_max = 64 * 1024;
            ASSERT_EQ(d4opt_start(&vesk), 0);
        }
        ModelRun run(seed, vesk);
        run.buffered = buffered;
        run.run(4, 500, xbase_available());
        if (buffered) {
            // The tags gathered keys, and filled their room at least once.
            EXPECT_GT(run.most_gathered, 100);
            EXPECT_TRUE(run.room_filled);
        }
        EXPECT_EQ(capture.count(), 0u) << "seed " << seed << ": "
                                       << (capture.count() ? capture.last().text : std::string());
    }
};

TEST_F(IndexModel, Seed1) { run_seed(1); }
TEST_F(IndexModel, Seed2) { run_seed(20260101); }
TEST_F(IndexModel, Seed3) { run_seed(4242); }
TEST_F(IndexModel, WriteBufferingSeed4) { run_seed(77, true); }
TEST_F(IndexModel, WriteBufferingSeed5) { run_seed(31337, true); }

TEST_F(IndexModel, SeedFromTheEnvironment)
{
    const char *s = getenv("Q5_MODEL_SEED");
    if (s == nullptr)
        GTEST_SKIP() << "Q5_MODEL_SEED not set";
    run_seed(static_cast<uint32_t>(strtoul(s, nullptr, 10)), getenv("Q5_MODEL_BUFFERED") != nullptr);
}

// The independent reader is part of the model runs above when Perl's
// XBase::Index is installed; this says so when it is not.
TEST_F(IndexModel, InteropReaderIsAvailable)
{
    if (!xbase_available())
        GTEST_SKIP() << "perl with XBase::Index (libdbd-xbase-perl) is not installed";
    SUCCEED();
}

}  // namespace
