// Error codes, message layout and the fatal path.
#include <gtest/gtest.h>

#include <string>

#include "q5capture.h"

namespace {

// Every test starts with newly initialised settings, so no error code carries over from one test
// to the next. Messages are read back from capture.
struct ErrorTest : ::testing::Test {
    VESK4 vesk;
    MessageCapture capture;
    void SetUp() override { d4init(&vesk); }
    void TearDown() override { d4init_undo(&vesk); }
};

TEST_F(ErrorTest, MessageLayoutAndStyle)
{
    // The number is right-aligned in four characters, and one that doesn't fit, such as -12345,
    // becomes asterisks. A code without a table text, such as -15, gets no line for it. The first
    // null description ends the list.
    struct Case {
        int16_t code;
        const char *d1, *d2, *d3;
        const char *text;
        uint16_t style;
    } cases[] = {
        {-60, "File Name:", nullptr, nullptr, "Error #:  -60\nOpening File\nFile Name:\n", 0x0010},
        {-920, nullptr, nullptr, nullptr, "Error #: -920\nOut of Memory\n", 0x1010},
        {-15, "a", "b", "c", "Error #:  -15\na\nb\nc\n", 0x0010},
        {-20, "x", nullptr, "ignored after the first null", "Error #:  -20\nCreating File\nx\n", 0x0010},
        {-12345, nullptr, nullptr, nullptr, "Error #: ****\n", 0x0010},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(e4describe(&vesk, c.code, c.d1, c.d2, c.d3), c.code);
        EXPECT_EQ(vesk.error_code, c.code);
        // last() needs at least one message, so an empty capture stops the test here.
        ASSERT_FALSE(capture.messages().empty());
        EXPECT_EQ(capture.last().title, "VESK ERROR");
        EXPECT_EQ(capture.last().text, c.text) << c.code;
        EXPECT_EQ(capture.last().style, c.style);
    }
}

TEST_F(ErrorTest, DescriptionsThatDoNotFitAreLeftOutWithTheRest)
{
    // The first two lines take 27 characters and "File Name:" with its newline 11, so the path
    // would need 38 + 250 + 3 = 291. It is left out, and so is "after", although that would have
    // fitted.
    std::string path(250, 'p');
    e4describe(&vesk, err4open, "File Name:", path.c_str(), "after");
    EXPECT_EQ(capture.last().text, "Error #:  -60\nOpening File\nFile Name:\n");

    // Exactly at the limit: length + description + 3 may reach 256.
    std::string fill(256 - 27 - 3, 'f');
    e4describe(&vesk, err4open, fill.c_str(), nullptr, nullptr);
    EXPECT_EQ(capture.last().text.size(), 27 + fill.size() + 1);
    // One more character makes 27 + 227 + 3 = 257, just over the limit.
    fill += 'f';
    e4describe(&vesk, err4open, fill.c_str(), nullptr, nullptr);
    EXPECT_EQ(capture.last().text, "Error #:  -60\nOpening File\n");
}

TEST_F(ErrorTest, NullSettingsObjectStillShowsTheMessage)
{
    EXPECT_EQ(e4(nullptr, err4read, "File Name:"), err4read);
    EXPECT_EQ(capture.last().text, "Error #:  -70\nReading File\nFile Name:\n");
    EXPECT_EQ(e4code(nullptr), -1);
    EXPECT_EQ(e4set(nullptr, 0), -1);
}

TEST_F(ErrorTest, TextTableAndCodeAccessors)
{
    EXPECT_EQ(e4text(-1), nullptr);
    EXPECT_EQ(e4text(-15), nullptr);
    EXPECT_EQ(e4text(1), nullptr);
    EXPECT_EQ(e4text(0), nullptr);
    EXPECT_STREQ(e4text(-950), "Unexpected Result");
    EXPECT_STREQ(e4text(-422), "IIF() Needs Parameters of Same Length");
    EXPECT_STREQ(e4text(-425), "SUBSTR() and STR() need Constant Parameters");

    e4set(&vesk, -60);
    // e4set returns the code it replaces. The inner call clears -60 and returns it; the outer one
    // puts it back and returns the 0 in between.
    EXPECT_EQ(e4set(&vesk, e4set(&vesk, 0)), 0);
    EXPECT_EQ(e4code(&vesk), -60);
    EXPECT_EQ(e4set(&vesk, 0), -60);
    EXPECT_EQ(capture.count(), 0u);  // setting a code shows nothing
}

TEST_F(ErrorTest, ExitTestDoesNothingWithoutANegativeCode)
{
    // Reaching SUCCEED is the whole check, since an exit would end the test program.
    e4exit_test(&vesk);
    e4set(&vesk, ret4eof);
    e4exit_test(&vesk);
    e4exit_test(nullptr);
    SUCCEED();
}

// Prints title and text in one bracketed form for the patterns below to match. It returns
// normally, so the death each test expects has to come from the code that called the hook.
void quiet_fatal(const char *title, const char *text)
{
    fprintf(stderr, "fatal[%s|%s]\n", title, text);
}

using ErrorDeathTest = ErrorTest;

TEST_F(ErrorDeathTest, FatalPaths)
{
    // In this style each death statement runs in a newly started copy of the test program, so the
    // hook, the error code and the refuse flag set inside it don't reach the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH({ e4hook_fatal(quiet_fatal); e4severe(err4memory, "Memory Error"); },
                 "fatal\\[VESK SEVERE ERROR\\|\r\n\r\nSevere Error Number #: -920\nOut of Memory\nMemory Error\n\\]");
    // A null description is no description.
    EXPECT_DEATH({ e4hook_fatal(quiet_fatal); e4severe(-5, nullptr); },
                 "Severe Error Number #:   -5\n\\]");
    EXPECT_DEATH({ e4hook_fatal(quiet_fatal); e4set(&vesk, -1); e4exit_test(&vesk); },
                 "EXITING APPLICATION");
    // A message that cannot be shown ends the application with "Memory Error".
    EXPECT_DEATH({ e4hook_fatal(quiet_fatal); MessageCapture::refuse() = true; e4(&vesk, err4memory, nullptr); },
                 "fatal\\[VESK ERROR\\|Memory Error\\]");
}

TEST(ErrorHooks, InstallReturnsPreviousAndNullRestoresDefault)
{
    // Passing null installs the default and returns the earlier hook; the next call puts that one
    // back and returns the default.
    E4MESSAGE_HOOK original = e4hook_message(nullptr);
    E4MESSAGE_HOOK def = e4hook_message(original);
    EXPECT_NE(def, nullptr);
    E4FATAL_HOOK fatal = e4hook_fatal(quiet_fatal);
    EXPECT_EQ(e4hook_fatal(nullptr), quiet_fatal);
    // This holds only if the default fatal hook was in force when the test began, because the null
    // above has just installed the default.
    EXPECT_EQ(e4hook_fatal(fatal), fatal);
}

}  // namespace
