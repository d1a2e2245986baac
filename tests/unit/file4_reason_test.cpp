// A file that cannot be opened or created says why, as the last line of the
// message after its name.
#include <gtest/gtest.h>

#include <string>

#include "d4all.h"
#include "q5capture.h"
#include "q5test.h"

namespace {

const FIELD4INFO fields[] = {{"NAME", 'C', 10, 0}, {nullptr, 0, 0, 0}};

std::string last_line(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const size_t nl = text.find_last_of('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

TEST(OpenRefusal, TheMessageSaysWhy)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    MessageCapture capture;
    VESK4 a, b;
    d4init(&a);
    d4init(&b);

    EXPECT_EQ(d4open(&a, "missing"), nullptr);
    ASSERT_GT(capture.count(), 0u);
    EXPECT_NE(capture.last().text.find("missing.dbf"), std::string::npos) << capture.last().text;
    EXPECT_EQ(last_line(capture.last().text), "No such file or directory") << capture.last().text;
    e4set(&a, 0);

    // An exclusive open holds the table against every other open.
    a.exclusive = 1;
    DATA4 *held = d4create(&a, "held", fields, nullptr);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(d4open(&b, "held"), nullptr);
    EXPECT_EQ(e4code(&b), err4open);
    EXPECT_EQ(last_line(capture.last().text), "In use by another process") << capture.last().text;
    e4set(&b, 0);

    // Under safety a create never replaces a file.
    EXPECT_EQ(d4create(&b, "held", fields, nullptr), nullptr);
    EXPECT_EQ(e4code(&b), err4create);
    EXPECT_EQ(last_line(capture.last().text), "The file exists already; the safety switch refuses to replace it")
        << capture.last().text;
    e4set(&b, 0);

    d4close(held);
    d4init_undo(&b);
    d4init_undo(&a);
}

}  // namespace
