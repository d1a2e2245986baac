// A ten-record table with production-style indexes built by hand (multi-level
// trees of three keys a leaf, equal keys by ascending record number), shared by
// the tests of tag selection, seeking and skipping.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "d4all.h"
#include "i4int.h"
#include "q5capture.h"
#include "q5mdx.h"
#include "q5test.h"

namespace {

// One record as text. SetUp() writes these values into the table and key_of() makes index keys
// from the same ones, so table and index agree.
struct Row {
    const char *name;
    const char *amount;
    const char *born;  // "" for a blank date
};

// Position plus one is the record number. The data holds ties on purpose: JONES is in records 2
// and 6, and records 1 and 5 share both amount and date. Record 4 has a blank date.
const Row rows[] = {
    {"SMITH", "12.50", "19900105"}, {"JONES", "-3.00", "19851231"}, {"BROWN", "100.00", "20000229"},
    {"SMYTHE", "0.00", ""},         {"ADAMS", "12.50", "19900105"}, {"JONES", "7.25", "19700101"},
    {"ZED", "-40.00", "20231130"},  {"SMALL", "55.00", "19990909"}, {"BAKER", "3.00", "19900106"},
    {"CLARK", "12.49", "19751010"},
};
// Must equal the length of rows, since add_tag() loops up to it.
constexpr int n_rows = 10;

const FIELD4INFO fields[] = {
    {"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0}, {nullptr, 0, 0, 0}};

struct TagDef {
    const char *name;
    const char *expr;
    char type;
    bool descending;
    bool unique;
    const char *filter;              // null for none
    // An empty function lets all records through. The filter text is not evaluated here, so this
    // function must select the same records as that expression.
    std::function<bool(int)> passes; // by record number
};

std::string key_of(char type, int rec)
{
    const Row &r = rows[rec - 1];
    if (type == 'C')
        return q5mdx::key_c(r.name, 10);
    if (type == 'N')
        return q5mdx::key_n(r.amount);
    // A blank date gets a key far above any day number, so record 4 comes last in ascending BORN
    // order.
    return q5mdx::key_d(r.born[0] == '\0' ? 1.0E100 : static_cast<double>(date4long(r.born)));
}

int16_t cmp_of(char type, const std::string &a, const std::string &b)
{
    if (type == 'C')
        return u4memcmp(a.data(), b.data(), 10);
    if (type == 'N')
        return c4bcd_cmp(a.data(), b.data(), 12);
    return t4cmp_doub(a.data(), b.data(), 8);
}

// Adds a tag holding the table's keys in tag order.
void add_tag(q5mdx::File &f, const TagDef &s, int per_leaf = 3, int per_branch = 2)
{
    q5mdx::Tag t;
    t.name = s.name;
    t.expr = s.expr;
    t.type = s.type;
    // These lengths must match those used by key_of() and cmp_of().
    t.key_len = s.type == 'C' ? 10 : s.type == 'N' ? 12 : 8;
    t.descending = s.descending;
    t.unique = s.unique;
    if (s.filter != nullptr)
        t.filter = s.filter;
    // The tag has to exist before its tree, because tree() looks up the key length by tag index;
    // the root is filled in afterwards.
    const int tag = f.add_tag(t);
    std::vector<q5mdx::Entry> keys;
    for (int rec = 1; rec <= n_rows; rec++)
        if (!s.passes || s.passes(rec))
            keys.push_back({key_of(s.type, rec), rec});
    // Swapping the sign instead of reversing the result keeps equal keys in ascending record order
    // for descending tags too: DNAME lists JONES as 2, then 6.
    std::stable_sort(keys.begin(), keys.end(), [&](const q5mdx::Entry &a, const q5mdx::Entry &b) {
        const int16_t c = cmp_of(s.type, a.key, b.key);
        return s.descending ? c > 0 : c < 0;
    });
    // Runs after the sort because std::unique compares neighbours. The first of equal keys stays,
    // so UNAME keeps JONES of record 2, drops 6 and has nine keys.
    if (s.unique)
        keys.erase(std::unique(keys.begin(), keys.end(),
                               [&](const q5mdx::Entry &a, const q5mdx::Entry &b) {
                                   return cmp_of(s.type, a.key, b.key) == 0;
                               }),
                   keys.end());
    // With the default sizes, ten keys make leaves of 3, 3, 3 and 1. The first three go under a
    // branch, while the last rises alone to the root, so leaves lie at different depths.
    f.tags[static_cast<size_t>(tag)].root = f.tree(tag, keys, per_leaf, per_branch);
    f.tags[static_cast<size_t>(tag)].has_keys = keys.empty() ? 0 : 1;
}

double amount_of(int rec) { return std::stod(rows[rec - 1].amount); }

const std::vector<TagDef> &people_tags()
{
    // FBORN holds seven records, leaving out 2, 4 and 7. No amount exceeds 1000, so NONE is an
    // empty tree.
    static const std::vector<TagDef> tags = {
        {"NAME", "NAME", 'C', false, false, nullptr, {}},
        {"DNAME", "NAME", 'C', true, false, nullptr, {}},
        {"AMT", "AMOUNT", 'N', true, false, nullptr, {}},
        {"BORN", "BORN", 'D', false, false, nullptr, {}},
        {"FBORN", "BORN", 'D', false, false, "AMOUNT > 0", [](int rec) { return amount_of(rec) > 0; }},
        {"UNAME", "NAME", 'C', false, true, nullptr, {}},
        {"NONE", "NAME", 'C', false, false, "AMOUNT > 1000", [](int rec) { return amount_of(rec) > 1000; }},
    };
    return tags;
}

struct NavTableTest : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;
    DATA4 *d4 = nullptr;
    INDEX4 *people = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
        // Created without tags; the index comes from the hand-made file written below.
        d4 = d4create(&vesk, "people", fields, nullptr);
        ASSERT_NE(d4, nullptr);
        for (const Row &r : rows) {
            // Records are appended in the order of rows, which gives them the numbers that the
            // hand-made keys refer to.
            ASSERT_EQ(d4append_start(d4, 0), 0);
            f4assign(d4field(d4, "NAME"), r.name);
            f4assign_double(d4field(d4, "AMOUNT"), std::stod(r.amount));
            f4assign(d4field(d4, "BORN"), r.born[0] != '\0' ? r.born : "        ");
            ASSERT_EQ(d4append(d4), 0);
        }
        q5mdx::File f(2);
        for (const TagDef &s : people_tags())
            add_tag(f, s);
        // Must be on disk before i4open(), and is written after the appends, so its keys already
        // cover all ten records.
        write_whole_file("people.mdx", f.finish());
        people = i4open(d4, nullptr);
        ASSERT_NE(people, nullptr);
        ASSERT_EQ(e4code(&vesk), 0);
    }
    void TearDown() override
    {
        // Clears any error that a test provoked before the engine is shut down.
        e4set(&vesk, 0);
        d4init_undo(&vesk);
    }

    // Opens a second hand-made index file `name`.mdx with these tags.
    INDEX4 *open_more(const char *name, const std::vector<TagDef> &tags)
    {
        q5mdx::File f(2);
        f.is_production = 0;
        for (const TagDef &s : tags)
            add_tag(f, s);
        write_whole_file(std::string(name) + ".mdx", f.finish());
        return i4open(d4, name);
    }
    TAG4 *tag(const char *name) { return d4tag(d4, name); }
    std::string name_now() const
    {
        // Skips the deletion flag in the first byte of the record; NAME is the first field.
        std::string s(d4->record + 1, 10);
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
    // Compares the whole record, deletion flag included.
    bool buffer_blank() const { return std::string(d4->record, d4->record_width) == std::string(d4->record_width, ' '); }
};

}  // namespace
