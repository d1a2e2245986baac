// The engine's internal guards: the error code kept around clean-up work
// (e4code_save), explicit open and create options instead of changed
// settings, the invariant checks (Q5_ASSERT, the cache fields of a FILE4),
// and the one ASCII upper-case helper.
#include <gtest/gtest.h>

#include <string>

#include "d4all.h"
#include "file4int.h"
#include "q5capture.h"
#include "q5test.h"

namespace {

// ------------------------------------------------------------ e4code_save --

struct RestoreCase {
    e4restore how;
    int16_t before;   // the code in force when the clean-up begins
    int16_t cleanup;  // what the clean-up leaves (0: nothing)
    int16_t after;    // the code in force afterwards
};

TEST(E4CodeSave, ClearsDuringTheScopeAndRestoresAsAsked)
{
    const RestoreCase cases[] = {
        // unless_set: a code of the clean-up's own stays.
        {e4restore::unless_set, -310, 0, -310},
        {e4restore::unless_set, -310, -60, -60},
        {e4restore::unless_set, 70, 0, 70},
        {e4restore::unless_set, 0, -20, -20},
        // keep_failure: an earlier failure wins over the clean-up's.
        {e4restore::keep_failure, -310, -60, -310},
        {e4restore::keep_failure, 70, -60, -60},
        {e4restore::keep_failure, 0, 0, 0},
        {e4restore::keep_failure, 0, -20, -20},
        // always: the saved code, whatever the clean-up left.
        {e4restore::always, -310, -60, -310},
        {e4restore::always, 0, -60, 0},
        {e4restore::always, 25, 0, 25},
    };
    for (const RestoreCase &c : cases) {
        VESK4 vesk{};
        vesk.error_code = c.before;
        {
            e4code_save keep(&vesk, c.how);
            EXPECT_EQ(vesk.error_code, 0);
            EXPECT_EQ(keep.saved(), c.before);
            vesk.error_code = c.cleanup;
        }
        EXPECT_EQ(vesk.error_code, c.after)
            << "how " << static_cast<int>(c.how) << ", before " << c.before << ", clean-up " << c.cleanup;
    }
}

// --------------------------------------------------------- open options --

// A settings object in a fresh directory; `f` is closed at the end.
struct OptionsTest : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;
    FILE4 f{};

    OptionsTest() { d4init(&vesk); }
    ~OptionsTest() override
    {
        e4set(&vesk, 0);
        file4close(&f);
        d4init_undo(&vesk);
    }
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    // The settings the options must leave alone.
    std::string settings() const
    {
        return std::to_string(vesk.exclusive) + "/" + std::to_string(vesk.read_only) + "/" +
               std::to_string(vesk.open_error) + "/" + std::to_string(vesk.create_error) + "/" +
               std::to_string(vesk.safety) + "/" + std::to_string(vesk.optimize_write);
    }
};

TEST_F(OptionsTest, TheSettingsGiveThePublicCallsTheirOptions)
{
    vesk.read_only = 1;
    vesk.exclusive = 0;
    vesk.open_error = 0;
    vesk.create_error = 1;
    vesk.safety = 0;
    FILE4OPEN_OPTIONS open = file4open_options(&vesk);
    EXPECT_EQ(open.read_only, 1);
    EXPECT_EQ(open.exclusive, 0);
    EXPECT_EQ(open.report, 0);
    FILE4OPEN_OPTIONS create = file4create_options(&vesk);
    EXPECT_EQ(create.read_only, 0);
    EXPECT_EQ(create.report, 1);
    EXPECT_EQ(create.safety, 0);
    // read_only counts only when it is exactly 1.
    vesk.read_only = 2;
    EXPECT_EQ(file4open_options(&vesk).read_only, 0);
}

TEST_F(OptionsTest, OpenAndCreateFollowTheirOptionsNotTheSettings)
{
    write_whole_file("have.dat", "abc");
    const std::string before = settings();

    FILE4OPEN_OPTIONS o = file4open_options(&vesk);
    o.read_only = 1;
    ASSERT_EQ(file4open_with(&f, &vesk, "have.dat", 0, &o), 0);
    EXPECT_EQ(f.is_read_only, 1);
    EXPECT_EQ(file4close(&f), 0);

    // Unreported although open_error is on.
    o.report = 0;
    EXPECT_EQ(file4open_with(&f, &vesk, "missing.dat", 0, &o), ret4no_open);
    EXPECT_EQ(capture.count(), 0u);
    e4set(&vesk, 0);

    // Refused under the option's safety although the settings' is off.
    vesk.safety = 0;
    FILE4OPEN_OPTIONS c = file4create_options(&vesk);
    c.safety = 1;
    c.report = 0;
    EXPECT_EQ(file4create_with(&f, &vesk, "have.dat", 0, &c), ret4no_create);
    EXPECT_EQ(read_whole_file("have.dat"), "abc");
    EXPECT_EQ(capture.count(), 0u);
    e4set(&vesk, 0);
    vesk.safety = 1;
    EXPECT_EQ(settings(), before);
}

TEST_F(OptionsTest, TemporaryFilesAndReplacementLeaveTheSettingsAsTheyWere)
{
    vesk.exclusive = 0;
    vesk.create_error = 1;
    vesk.open_error = 0;
    vesk.optimize_write = 0;
    const std::string before = settings();
    FILE4 g{};
    ASSERT_EQ(file4temp(&f, &vesk, nullptr, 0), 0);
    EXPECT_EQ(settings(), before);
    ASSERT_EQ(file4write(&f, 0, "new", 3), 0);
    write_whole_file("keep.dat", "old");
    ASSERT_EQ(file4open(&g, &vesk, "keep.dat", 0), 0);
    ASSERT_EQ(file4replace(&g, &f), 0);
    EXPECT_EQ(settings(), before);
    EXPECT_EQ(read_whole_file("keep.dat"), "new");
    EXPECT_EQ(file4close(&g), 0);
}

TEST_F(OptionsTest, ACacheHeldTemporaryFileGetsItsDiskFileOnDemand)
{
    vesk.mem_start_max = 6 * 4096;
    ASSERT_EQ(d4opt_start(&vesk), 0);
    char name[16] = {};
    ASSERT_EQ(file4temp(&f, &vesk, name, 1), 0);
    ASSERT_TRUE(file4cache_only(&f));
    ASSERT_EQ(file4write(&f, 0, "cached", 6), 0);
    EXPECT_FALSE(file_exists(name));

    // Made a disk file with a failure in force: the failure stays.
    vesk.error_code = -310;
    EXPECT_EQ(file4make_disk(&f), 0);
    EXPECT_EQ(vesk.error_code, -310);
    e4set(&vesk, 0);
    EXPECT_FALSE(file4cache_only(&f));
    EXPECT_TRUE(file_exists(name));
    char back[6] = {};
    EXPECT_EQ(file4read_all(&f, 0, back, 6), 0);
    EXPECT_EQ(std::string(back, 6), "cached");
    // A file that has its disk file is left as it is.
    EXPECT_EQ(file4make_disk(&f), 0);
}

// ------------------------------------------------------------ invariants --

TEST(Invariants, ACheckedConditionThatHoldsDoesNothing)
{
    int evaluated = 0;
    Q5_ASSERT(++evaluated == 1);
#ifdef Q5_INVARIANTS
    EXPECT_EQ(evaluated, 1);
#else
    // Compiled out: the condition is not even evaluated.
    EXPECT_EQ(evaluated, 0);
#endif
}

#ifdef Q5_INVARIANTS
TEST(InvariantsDeathTest, ABrokenConditionStopsTheProgramNamingIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Q5_ASSERT(1 + 1 == 3), "invariant failed: 1 \\+ 1 == 3");
}

TEST(InvariantsDeathTest, CacheFieldsThatDisagreeAreCaught)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    VESK4 vesk;
    d4init(&vesk);
    FILE4 f{};
    ASSERT_EQ(file4create(&f, &vesk, "one.dat", 0), 0);
    file4check_cache_fields(&f);  // a file outside the cache is consistent

    // Reading through the cache without taking part in it.
    FILE4 bad = f;
    bad.do_buffer = 1;
    EXPECT_DEATH(file4check_cache_fields(&bad), "invariant failed");
    // Buffering writes that were never asked for.
    bad = f;
    bad.type = 3;
    bad.link.n = bad.link.p = &bad.link;
    bad.buffer_writes = 1;
    EXPECT_DEATH(file4check_cache_fields(&bad), "invariant failed");
    // A class outside 0 to 3.
    bad = f;
    bad.type = 7;
    EXPECT_DEATH(file4check_cache_fields(&bad), "invariant failed");
    // A class without a place on the cache's list of files.
    bad = f;
    bad.type = 2;
    EXPECT_DEATH(file4check_cache_fields(&bad), "invariant failed");

    // Joined and left again, the file is consistent at every step.
    vesk.mem_start_max = 6 * 4096;
    ASSERT_EQ(d4opt_start(&vesk), 0);
    ASSERT_EQ(file4optimize(&f, 1, 3), 0);
    file4check_cache_fields(&f);
    ASSERT_EQ(file4optimize_write(&f, 1), 0);
    file4check_cache_fields(&f);
    ASSERT_EQ(file4optimize(&f, 0, 0), 0);
    file4check_cache_fields(&f);
    EXPECT_EQ(file4close(&f), 0);
    d4init_undo(&vesk);
}
#endif

// ------------------------------------------------------------ ASCII case --

TEST(AsciiUpper, OnlyTheAsciiLettersChange)
{
    EXPECT_EQ(c4ascii_upper('a'), 'A');
    EXPECT_EQ(c4ascii_upper('z'), 'Z');
    EXPECT_EQ(c4ascii_upper('A'), 'A');
    EXPECT_EQ(c4ascii_upper('`'), '`');
    EXPECT_EQ(c4ascii_upper('{'), '{');
    EXPECT_EQ(c4ascii_upper('5'), '5');
    EXPECT_EQ(c4ascii_upper(static_cast<char>(0xE4)), static_cast<char>(0xE4));  // not a Windows-1252 fold
    static_assert(c4ascii_upper('m') == 'M');
}

}  // namespace
