// Choosing a tag and seeking in it: tags by name across every open index,
// walks forwards and backwards over the tags, the default and the selected
// tag, seeks by text (character prefixes, numbers, dates) and by number, in
// ascending, descending, filtered, unique and empty tags, ret4after and
// ret4eof, and leaf record numbers the table cannot hold.
//
// The indexes are built by hand over a ten-record table: multi-level trees of
// three keys a leaf, equal keys by ascending record number.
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

struct Row {
    const char *name;
    const char *amount;
    const char *born;  // "" for a blank date
};

const Row rows[] = {
    {"SMITH", "12.50", "19900105"}, {"JONES", "-3.00", "19851231"}, {"BROWN", "100.00", "20000229"},
    {"SMYTHE", "0.00", ""},         {"ADAMS", "12.50", "19900105"}, {"JONES", "7.25", "19700101"},
    {"ZED", "-40.00", "20231130"},  {"SMALL", "55.00", "19990909"}, {"BAKER", "3.00", "19900106"},
    {"CLARK", "12.49", "19751010"},
};
constexpr int n_rows = 10;

const FIELD4INFO fields[] = {
    {"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0}, {nullptr, 0, 0, 0}};

struct TagSpec {
    const char *name;
    const char *expr;
    char type;
    bool descending;
    bool unique;
    const char *filter;              // null for none
    std::function<bool(int)> passes; // by record number
};

std::string key_of(char type, int rec)
{
    const Row &r = rows[rec - 1];
    if (type == 'C')
        return q5mdx::key_c(r.name, 10);
    if (type == 'N')
        return q5mdx::key_n(r.amount);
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
void add_tag(q5mdx::File &f, const TagSpec &s, int per_leaf = 3, int per_branch = 2)
{
    q5mdx::Tag t;
    t.name = s.name;
    t.expr = s.expr;
    t.type = s.type;
    t.key_len = s.type == 'C' ? 10 : s.type == 'N' ? 12 : 8;
    t.descending = s.descending;
    t.unique = s.unique;
    if (s.filter != nullptr)
        t.filter = s.filter;
    const int tag = f.add_tag(t);
    std::vector<q5mdx::Entry> keys;
    for (int rec = 1; rec <= n_rows; rec++)
        if (!s.passes || s.passes(rec))
            keys.push_back({key_of(s.type, rec), rec});
    std::stable_sort(keys.begin(), keys.end(), [&](const q5mdx::Entry &a, const q5mdx::Entry &b) {
        const int16_t c = cmp_of(s.type, a.key, b.key);
        return s.descending ? c > 0 : c < 0;
    });
    if (s.unique)
        keys.erase(std::unique(keys.begin(), keys.end(),
                               [&](const q5mdx::Entry &a, const q5mdx::Entry &b) {
                                   return cmp_of(s.type, a.key, b.key) == 0;
                               }),
                   keys.end());
    f.tags[static_cast<size_t>(tag)].root = f.tree(tag, keys, per_leaf, per_branch);
    f.tags[static_cast<size_t>(tag)].has_keys = keys.empty() ? 0 : 1;
}

double amount_of(int rec) { return std::stod(rows[rec - 1].amount); }

const std::vector<TagSpec> &people_tags()
{
    static const std::vector<TagSpec> tags = {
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

struct SeekTest : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;
    DATA4 *d4 = nullptr;
    INDEX4 *people = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
        d4 = d4create(&vesk, "people", fields, nullptr);
        ASSERT_NE(d4, nullptr);
        for (const Row &r : rows) {
            ASSERT_EQ(d4append_start(d4, 0), 0);
            f4assign(d4field(d4, "NAME"), r.name);
            f4assign_double(d4field(d4, "AMOUNT"), std::stod(r.amount));
            f4assign(d4field(d4, "BORN"), r.born[0] != '\0' ? r.born : "        ");
            ASSERT_EQ(d4append(d4), 0);
        }
        q5mdx::File f(2);
        for (const TagSpec &s : people_tags())
            add_tag(f, s);
        write_whole_file("people.mdx", f.finish());
        people = i4open(d4, nullptr);
        ASSERT_NE(people, nullptr);
        ASSERT_EQ(e4code(&vesk), 0);
    }
    void TearDown() override
    {
        e4set(&vesk, 0);
        d4init_undo(&vesk);
    }

    // Opens a second hand-made index file `name`.mdx with these tags.
    INDEX4 *open_more(const char *name, const std::vector<TagSpec> &tags)
    {
        q5mdx::File f(2);
        f.is_production = 0;
        for (const TagSpec &s : tags)
            add_tag(f, s);
        write_whole_file(std::string(name) + ".mdx", f.finish());
        return i4open(d4, name);
    }
    TAG4 *tag(const char *name) { return d4tag(d4, name); }
    std::string name_now() const
    {
        std::string s(d4->record + 1, 10);
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
    bool buffer_blank() const { return std::string(d4->record, d4->record_width) == std::string(d4->record_width, ' '); }
};

// ------------------------------------------------------------ selection --

TEST_F(SeekTest, TagsAreFoundByNameInEveryIndexAndWalkedInOrder)
{
    ASSERT_NE(open_more("empty", {}), nullptr);
    ASSERT_NE(open_more("more", {{"M1", "NAME", 'C', false, false, nullptr, {}},
                                 {"M2", "BORN", 'D', false, false, nullptr, {}}}),
              nullptr);

    const std::vector<std::string> all = {"NAME", "DNAME", "AMT", "BORN", "FBORN", "UNAME", "NONE", "M1", "M2"};
    std::vector<std::string> fwd, back;
    for (TAG4 *t = d4tag_next(d4, nullptr); t != nullptr; t = d4tag_next(d4, t))
        fwd.push_back(t4alias(t));
    for (TAG4 *t = d4tag_prev(d4, nullptr); t != nullptr; t = d4tag_prev(d4, t))
        back.push_back(t4alias(t));
    EXPECT_EQ(fwd, all);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, all);

    struct Case {
        const char *asked;
        const char *found;  // null: not found
    } cases[] = {
        {"NAME", "NAME"}, {"fborn", "FBORN"}, {"m2", "M2"}, {"Uname", "UNAME"},
        {"NAME      ", "NAME"},      // blanks after the name
        {"FBORNXXXXXYY", nullptr},  // ten characters compared: "FBORNXXXXX"
        {"", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asked);
        vesk.tag_name_error = 0;
        TAG4 *t = d4tag(d4, c.asked);
        if (c.found == nullptr) {
            EXPECT_EQ(t, nullptr);
        } else {
            ASSERT_NE(t, nullptr);
            EXPECT_STREQ(t4alias(t), c.found);
        }
    }
    EXPECT_EQ(e4code(&vesk), 0);
    EXPECT_EQ(capture.count(), 0u);

    vesk.tag_name_error = 1;
    EXPECT_EQ(d4tag(d4, "NoSuchTag"), nullptr);
    EXPECT_EQ(e4code(&vesk), err4tag_name);
    ASSERT_EQ(capture.count(), 1u);
    EXPECT_NE(capture.last().text.find("NoSuchTag"), std::string::npos);
    EXPECT_NE(capture.last().text.find("Tag Name not Found"), std::string::npos);
}

TEST_F(SeekTest, TheDefaultTagIsTheSelectedOneElseTheFirst)
{
    EXPECT_EQ(d4tag_selected(d4), nullptr);
    EXPECT_STREQ(t4alias(d4tag_default(d4)), "NAME");
    d4tag_select(d4, tag("BORN"));
    EXPECT_STREQ(t4alias(d4tag_selected(d4)), "BORN");
    EXPECT_STREQ(t4alias(d4tag_default(d4)), "BORN");
    EXPECT_EQ(d4->indexes.selected, people);
    d4tag_select(d4, nullptr);
    EXPECT_EQ(d4tag_selected(d4), nullptr);
    EXPECT_STREQ(t4alias(d4tag_default(d4)), "NAME");

    // Null arguments are answered without a crash.
    EXPECT_EQ(d4tag(nullptr, "NAME"), nullptr);
    EXPECT_EQ(d4tag(d4, nullptr), nullptr);
    EXPECT_EQ(d4tag_next(nullptr, nullptr), nullptr);
    EXPECT_EQ(d4tag_prev(nullptr, nullptr), nullptr);
    EXPECT_EQ(d4tag_default(nullptr), nullptr);
    EXPECT_EQ(d4tag_selected(nullptr), nullptr);
    d4tag_select(nullptr, nullptr);
    EXPECT_EQ(d4seek(nullptr, "A"), -1);
    EXPECT_EQ(d4seek(d4, nullptr), -1);
    EXPECT_EQ(d4seek_double(nullptr, 1.0), -1);
}

// A table without indexes has no tag to seek in: ret4no_tag, no error.
TEST_F(SeekTest, WithoutATagASeekAnswersNoTag)
{
    DATA4 *plain = d4create(&vesk, "plain", fields, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(d4tag_default(plain), nullptr);
    EXPECT_EQ(d4tag_next(plain, nullptr), nullptr);
    EXPECT_EQ(d4seek(plain, "A"), ret4no_tag);
    EXPECT_EQ(d4seek_double(plain, 1.0), ret4no_tag);
    EXPECT_EQ(e4code(&vesk), 0);
    // A tag of another table is neither walked from nor selected.
    EXPECT_EQ(d4tag_next(plain, tag("NAME")), nullptr);
    d4tag_select(plain, tag("NAME"));
    EXPECT_EQ(e4code(&vesk), err4parameter);
    EXPECT_EQ(d4tag_selected(plain), nullptr);
}

// ---------------------------------------------------------------- seeks --

struct SeekCase {
    const char *tag;
    const char *text;
    int16_t result;
    int32_t rec;  // the record loaded (ignored for ret4eof)
};

TEST_F(SeekTest, SeeksByTextLandOnTheFirstKeyAtOrAfterTheSearch)
{
    const SeekCase cases[] = {
        // Character: prefixes as long as the text, at most the key.
        {"NAME", "SM", 0, 8},
        {"NAME", "SMI", 0, 1},
        {"NAME", "SMZ", ret4after, 7},
        {"NAME", "JONES", 0, 2},
        {"NAME", "JONESX", ret4after, 8},
        {"NAME", "", 0, 5},
        {"NAME", "AB", ret4after, 5},
        {"NAME", "B", 0, 9},
        {"NAME", "ZZ", ret4eof, 0},
        {"NAME", "SMITH     XYZ", 0, 1},
        // Descending character: the first key in descending order.
        {"DNAME", "SM", 0, 4},
        {"DNAME", "SN", ret4after, 4},
        {"DNAME", "JONES", 0, 2},
        {"DNAME", "A", 0, 5},
        {"DNAME", "AA", ret4eof, 0},
        {"DNAME", "ZZ", ret4after, 7},
        // Descending numeric, whole keys.
        {"AMT", "12.5", 0, 1},
        {"AMT", "12.50", 0, 1},
        {"AMT", "  +00012.500", 0, 1},
        {"AMT", "50", ret4after, 1},
        {"AMT", "1000", ret4after, 3},
        {"AMT", "-3", 0, 2},
        {"AMT", "0", 0, 4},
        {"AMT", "-100", ret4eof, 0},
        // Dates as CCYYMMDD; the blank date sorts last.
        {"BORN", "19900105", 0, 1},
        {"BORN", "19900107", ret4after, 8},
        {"BORN", "20240101", ret4after, 4},
        {"BORN", "19600101", ret4after, 6},
        {"BORN", "", ret4after, 6},
        // Filtered: records 2, 4 and 7 are not in the tag.
        {"FBORN", "19851231", ret4after, 1},
        {"FBORN", "20231130", ret4eof, 0},
        {"FBORN", "19700101", 0, 6},
        // Unique: one JONES, the first.
        {"UNAME", "JONES", 0, 2},
        {"UNAME", "JONES ", 0, 2},
        // Empty.
        {"NONE", "A", ret4eof, 0},
        {"NONE", "", ret4eof, 0},
    };
    for (const SeekCase &c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " '" + c.text + "'");
        d4tag_select(d4, tag(c.tag));
        ASSERT_EQ(d4go(d4, 3), 0);
        ASSERT_EQ(d4seek(d4, c.text), c.result);
        if (c.result == ret4eof) {
            EXPECT_EQ(d4eof(d4), 1);
            EXPECT_EQ(d4bof(d4), 0);
            EXPECT_EQ(d4recno(d4), n_rows + 1);
            EXPECT_TRUE(buffer_blank());
        } else {
            EXPECT_EQ(d4recno(d4), c.rec);
            EXPECT_EQ(d4eof(d4), 0);
            EXPECT_EQ(d4bof(d4), 0);
            EXPECT_EQ(name_now(), rows[c.rec - 1].name);
        }
    }
    EXPECT_EQ(e4code(&vesk), 0);
    EXPECT_EQ(capture.count(), 0u);
}

TEST_F(SeekTest, SeeksByNumberUseTheTagsConversion)
{
    const double leap = static_cast<double>(date4long("20000229"));
    struct Case {
        const char *tag;
        double value;
        int16_t result;
        int32_t rec;
    } cases[] = {
        {"AMT", 12.49, 0, 10},  {"AMT", 7.25, 0, 6},         {"AMT", 12.5, 0, 1},
        {"AMT", 200.0, ret4after, 3}, {"AMT", -41.0, ret4eof, 0}, {"AMT", 0.0, 0, 4},
        {"BORN", leap, 0, 3},   {"BORN", leap + 0.5, ret4after, 7}, {"BORN", 1.0E100, 0, 4},
        {"FBORN", leap + 1.0, ret4eof, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.value));
        d4tag_select(d4, tag(c.tag));
        ASSERT_EQ(d4seek_double(d4, c.value), c.result);
        if (c.result == ret4eof)
            EXPECT_EQ(d4eof(d4), 1);
        else
            EXPECT_EQ(d4recno(d4), c.rec);
    }
    EXPECT_EQ(e4code(&vesk), 0);
}

// A number has no key in a character tag: the call is refused.
TEST_F(SeekTest, SeekByNumberRefusesACharacterTag)
{
    d4tag_select(d4, tag("NAME"));
    ASSERT_EQ(d4go(d4, 4), 0);
    EXPECT_EQ(d4seek_double(d4, 12.5), err4parameter);
    EXPECT_EQ(e4code(&vesk), err4parameter);
    ASSERT_EQ(capture.count(), 1u);
    EXPECT_NE(capture.last().text.find("d4seek_double(): character tag"), std::string::npos);
    EXPECT_EQ(d4recno(d4), 4);
    // And with the error in force every seek fails at once.
    EXPECT_EQ(d4seek(d4, "SMITH"), -1);
    EXPECT_EQ(d4seek_double(d4, 1.0), -1);
    EXPECT_EQ(d4recno(d4), 4);
}

// With no tag selected the first tag of the first index is used.
TEST_F(SeekTest, SeekWithoutASelectionUsesTheFirstTag)
{
    EXPECT_EQ(d4seek(d4, "CL"), 0);
    EXPECT_EQ(d4recno(d4), 10);
    EXPECT_EQ(d4tag_selected(d4), nullptr);
}

// A leaf entry naming a record beyond the table is a corrupt index, not a
// blank record; one naming record 0 or below is refused when its block is
// read.
TEST_F(SeekTest, LeafRecordNumbersOutsideTheTableAreACorruptIndex)
{
    for (int32_t bad : {n_rows + 1, 99, INT32_MAX, 0, -7}) {
        SCOPED_TRACE(bad);
        e4set(&vesk, 0);
        capture.messages().clear();
        ASSERT_EQ(d4go(d4, 1), 0);
        q5mdx::File f(2);
        f.is_production = 0;
        q5mdx::Tag t;
        t.name = "BAD";
        t.expr = "NAME";
        const int i = f.add_tag(t);
        f.tags[0].root = f.tree(i, {{q5mdx::key_c("ADAMS", 10), 5}, {q5mdx::key_c("BAKER", 10), bad}}, 3, 2);
        const std::string name = "bad" + std::to_string(bad < 0 ? -bad : bad) + (bad < 0 ? "n" : "");
        write_whole_file(name + ".mdx", f.finish());
        INDEX4 *i4 = i4open(d4, name.c_str());
        ASSERT_NE(i4, nullptr);
        d4tag_select(d4, i4tag(i4, "BAD"));
        if (bad >= 1) {
            EXPECT_EQ(d4seek(d4, "ADAMS"), 0);
            EXPECT_EQ(d4recno(d4), 5);
            EXPECT_EQ(d4seek(d4, "B"), err4index_file);
        } else {
            EXPECT_EQ(d4seek(d4, "ADAMS"), -1);
        }
        EXPECT_EQ(e4code(&vesk), err4index_file);
        ASSERT_GE(capture.count(), 1u);
        EXPECT_NE(capture.last().text.find("BAD"), std::string::npos);
        EXPECT_EQ(d4recno(d4), bad >= 1 ? 5 : 1);  // nothing else was loaded
        e4set(&vesk, 0);
        ASSERT_EQ(i4close(i4), 0);
    }
}

}  // namespace
