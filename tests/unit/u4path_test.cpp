// Long file names: every file of a table (data, memo, production and other
// indexes) works under a deep directory, and a name longer than the path
// limit is refused with an error that names it, by tables and indexes alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "d4all.h"
#include "q5capture.h"
#include "q5test.h"
#include "u4path.h"

namespace {

const FIELD4INFO fields[] = {{"NAME", 'C', 10, 0}, {"AGE", 'N', 3, 0}, {"NOTE", 'M', 10, 0}, {nullptr, 0, 0, 0}};
const TAG4INFO production[] = {{"NAME", "NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
const TAG4INFO extra[] = {{"AGE", "AGE", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};

struct PathTest : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
    }
    void TearDown() override
    {
        e4set(&vesk, 0);
        d4init_undo(&vesk);
    }
    std::string last_text() const { return capture.count() != 0 ? capture.last().text : ""; }

    // A relative directory of about `length` characters, made of several
    // levels (each name below the file system's 255).
    static std::string deep_directory(size_t length)
    {
        std::string path;
        for (char c = 'a'; path.size() < length; c++) {
            if (!path.empty())
                path += '/';
            path += std::string(std::min<size_t>(60, length - path.size()), c);
        }
        std::filesystem::create_directories(path);
        return path;
    }

    void append(DATA4 *d4, const char *name, const char *age)
    {
        ASSERT_EQ(d4append_start(d4, 0), 0);
        f4assign(d4field(d4, "NAME"), name);
        f4assign(d4field(d4, "AGE"), age);
        ASSERT_EQ(d4append(d4), 0);
    }
};

TEST_F(PathTest, EveryFileOfATableWorksUnderADeepDirectory)
{
    const std::string base = deep_directory(320) + "/people";
    ASSERT_GT(base.size(), 325u);

    DATA4 *d4 = d4create(&vesk, base.c_str(), fields, production);
    ASSERT_NE(d4, nullptr) << last_text();
    append(d4, "SMITH", "42");
    append(d4, "JONES", "17");
    INDEX4 *other = i4create(d4, (base + "_age").c_str(), extra);
    ASSERT_NE(other, nullptr) << last_text();
    EXPECT_EQ(d4index(d4, (base + "_age.mdx").c_str()), other);
    EXPECT_EQ(d4close(d4), 0);
    EXPECT_TRUE(file_exists(base + ".dbf"));
    EXPECT_TRUE(file_exists(base + ".dbt"));
    EXPECT_TRUE(file_exists(base + ".mdx"));
    EXPECT_TRUE(file_exists(base + "_age.mdx"));

    // Reopened: the production index with the table, the other by name.
    d4 = d4open(&vesk, base.c_str());
    ASSERT_NE(d4, nullptr) << last_text();
    ASSERT_NE(d4tag(d4, "NAME"), nullptr);
    other = i4open(d4, (base + "_age").c_str());
    ASSERT_NE(other, nullptr) << last_text();
    ASSERT_NE(d4tag(d4, "AGE"), nullptr);
    EXPECT_EQ(d4reindex(d4), 0);
    EXPECT_EQ(d4check(d4), 0);
    d4tag_select(d4, d4tag(d4, "NAME"));
    EXPECT_EQ(d4seek(d4, "SMITH"), 0);
    EXPECT_EQ(d4recno(d4), 1);
    d4tag_select(d4, d4tag(d4, "AGE"));
    EXPECT_EQ(d4seek_double(d4, 17), 0);
    EXPECT_EQ(d4recno(d4), 2);
    EXPECT_EQ(d4close(d4), 0);
    EXPECT_EQ(e4code(&vesk), 0);
}

// Names that do not fit the path limit, with or without the extension the
// engine adds, are refused before any file is made; nothing is cut short.
// (The message says why; a name this long does not fit a message's text.)
TEST_F(PathTest, NamesLongerThanTheLimitAreRefusedNamingTheFile)
{
    DATA4 *d4 = d4create(&vesk, "people", fields, nullptr);
    ASSERT_NE(d4, nullptr);
    const std::string huge(U4PATH_MAX + 10, 'x');
    const std::string no_room = std::string(U4PATH_MAX - 3, 'y');  // fits only without ".mdx"
    for (const std::string &name : {huge, no_room}) {
        SCOPED_TRACE(name.size());
        EXPECT_EQ(i4create(d4, name.c_str(), extra), nullptr);
        EXPECT_EQ(e4code(&vesk), err4parameter);
        EXPECT_NE(last_text().find("File name too long"), std::string::npos) << last_text();
        e4set(&vesk, 0);
        EXPECT_EQ(i4open(d4, name.c_str()), nullptr);
        EXPECT_EQ(e4code(&vesk), err4parameter);
        EXPECT_NE(last_text().find("File name too long"), std::string::npos) << last_text();
        e4set(&vesk, 0);
        EXPECT_EQ(d4create(&vesk, name.c_str(), fields, production), nullptr);
        EXPECT_EQ(e4code(&vesk), err4create);
        EXPECT_NE(last_text().find("File Name:"), std::string::npos) << last_text();
        e4set(&vesk, 0);
    }
    EXPECT_EQ(d4->indexes.n_link, 0);
    EXPECT_EQ(d4close(d4), 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 2);  // people.dbf, people.dbt
}

}  // namespace
