// Tests of the converter's name and date helpers.
#include "l4rules.h"
#include "listmig_support.h"

#include <gtest/gtest.h>

using namespace lmtest;

namespace {

TEST(ConverterDates, StoredDatesBecomeMonthDayYear) {
  struct Case {
    const char *stored;
    int32_t width;
    const char *text;
  } cases[] = {
      {"19930704", 8, "07/04/93"},
      {"20000229", 8, "02/29/00"},
      {"19851201", 8, "12/01/85"},
      {"        ", 8, "00/00/00"},
      {"00000000", 8, "00/00/00"},
      {"1993 7 4", 8, "07/04/93"},   // blanks before a digit are skipped
      {"19937 4 ", 8, "07/04/93"},   // a digit then a blank reads the digit
      {"19xx07ab", 8, "07/00/00"},   // unreadable parts are 00
      {"19-30704", 8, "07/04/00"},   // no negative parts
      {"1993070", 7, "07/00/93"},    // a narrow field: missing characters are blanks
      {"199307", 6, "07/00/93"},
      {"19", 2, "00/00/00"},
      {"", 0, "00/00/00"},
      {"1993070412", 10, "07/04/93"},  // characters past the eighth do not count
  };
  for (const Case &c : cases) {
    char text[9] = {};
    list4_date_text(c.stored, c.width, text);
    EXPECT_STREQ(text, c.text) << c.stored;
  }
}

TEST(ConverterNames, OutputNamesAreTheBaseNameInTheCurrentDirectory) {
  struct Case {
    const char *full;
    const char *data;
    const char *caption;
  } cases[] = {
      {"/a/b/MYLIST.TGB", "MYLIST.tgd", "MYLIST.tgx"},
      {"/a/b/people.dbf", "people.tgd", "people.tgx"},
      {"/a/b/list", "list.tgd", "list.tgx"},
      {"/a/b.c/list", "list.tgd", "list.tgx"},
      {"/a/b/x.y.z", "x.y.tgd", "x.y.tgx"},
      {"/a/b/.hidden", ".hidden.tgd", ".hidden.tgx"},
      {"/a/b/LIST.tgd", "LIST.tgd", "LIST.tgx"},
  };
  for (const Case &c : cases) {
    char *data = nullptr, *caption = nullptr;
    ASSERT_EQ(list4_output_names(c.full, &data, &caption), 0);
    EXPECT_STREQ(data, c.data) << c.full;
    EXPECT_STREQ(caption, c.caption) << c.full;
    std::free(data);
    std::free(caption);
  }
}

TEST(ConverterNames, TheInputBecomesAFullPath) {
  TempDir dir;
  std::filesystem::create_directory(dir.path / "sub");
  std::filesystem::create_directory(dir.path / "real");
  std::filesystem::create_directory(dir.path / "real" / "deep");
  std::filesystem::create_directory_symlink(dir.path / "real" / "deep", dir.path / "link");
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path / "sub");
  const std::string base = dir.path.string();
  struct Case {
    std::string argument, full;
  } cases[] = {
      {"x.dbf", base + "/sub/x.dbf"},
      {"./x.dbf", base + "/sub/x.dbf"},
      {"../x.dbf", base + "/x.dbf"},
      {base + "/real/../sub/x.dbf", base + "/sub/x.dbf"},
      {"..\\real\\x.dbf", base + "/real/x.dbf"},
      {"C:..\\x.dbf", base + "/x.dbf"},
      // ".." after a link goes where the system goes: up from the link's target.
      {"../link/../y.dbf", base + "/real/y.dbf"},
      // A directory that does not exist is resolved by the text alone.
      {"nodir/../nodir2/./z.dbf", base + "/sub/nodir2/z.dbf"},
      {"/x.dbf", "/x.dbf"},
  };
  for (const Case &c : cases) {
    char *full = list4_full_path(c.argument.c_str());
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(std::string(full), c.full) << c.argument;
    std::free(full);
  }
  std::filesystem::current_path(old);
}

}  // namespace
