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
#include "q5navtable.h"
#include "q5test.h"

namespace {

using SeekTest = NavTableTest;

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
