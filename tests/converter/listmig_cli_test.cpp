// End-to-end tests: run the built listmig in a fresh directory and compare its
// messages, exit codes and output files byte for byte.
#include "listmig_support.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>

using namespace lmtest;

namespace {

// Both paths come from macros the build has to define: the program to run and the directory
// holding the sample tables.
const std::string kProgram = LISTMIG_PATH;
const std::string kData = LISTMIG_TEST_DATA;

// Compared byte for byte with the program's output, so a change to the usage wording in the
// program must be made here too. The same holds for the other message constants below.
const std::string kUsage =
    "Usage:     listmig FILE\n"
    "           converts the dBASE III table FILE (a list of the DOS\n"
    "           label programs, or any dBASE III table) into the two\n"
    "           list files of Tagsmith in the current directory.\n"
    "           For example:\n\n"
    "           listmig mylist.tgb\n\n"
    "           converts mylist.tgb to mylist.tgd and mylist.tgx.\n"
    "           listmig -h (or --help) shows this text.\n";
// Starts with a newline because some error messages do not end with one. "Error opening X."
// followed by this text ends its own line, while a message that already has its newline is
// followed by a blank line.
const std::string kCanceled = "\nConversion canceled.\n";
const std::string kProgress = "\n           Conversion in progress...\n";

// `input` is the full path the program prints, even when the argument was relative; `base` is the
// bare list name, since the two list files are named relative to the current directory.
std::string success(const std::string &input, const std::string &base) {
  return "\n           Conversion of " + input + "\n           to " + base + ".tgd and " + base +
         ".tgx completed successfully.\n";
}

// The text ends with a blank and a newline after the question mark, and the answer itself never
// shows up in the captured output, so whatever the program prints next follows directly.
std::string prompt(const std::string &name) {
  return "\nDo you want to replace the existing " + name + "? \n";
}

// Checks the banner's layout (its wording is free) and returns what follows it:
// three lines, a blank line, two lines, a blank line; the first line starts
// with the program name, a colon and two blanks, the others with 11 blanks.
std::string after_banner(const std::string &out) {
  // The seven lines are split off one by one, with `pos` left just past the last newline. The
  // remainder returned at the end is therefore exactly what the program printed after the banner.
  std::vector<std::string> lines;
  size_t pos = 0;
  for (int i = 0; i < 7; ++i) {
    size_t nl = out.find('\n', pos);
    // Output with fewer than seven lines is recorded as a failure, and the empty string returned
    // stops the index accesses below from reading lines that were not collected.
    if (nl == std::string::npos) {
      ADD_FAILURE() << "banner cut short: " << out;
      return "";
    }
    lines.push_back(out.substr(pos, nl - pos));
    pos = nl + 1;
  }
  // The prefix is ten characters long, so the free text must start at index 10. The size is tested
  // again before indexing because EXPECT_GT records a failure without leaving the function.
  EXPECT_EQ(lines[0].rfind("LISTMIG:  ", 0), 0u) << lines[0];
  EXPECT_GT(lines[0].size(), 10u);
  if (lines[0].size() > 10) {
    EXPECT_NE(lines[0][10], ' ');
  }
  // These are the banner's text lines; indexes 3 and 6 are the blank ones. Exactly 11 blanks are
  // required: the first 11 characters must be blank and the twelfth must not be.
  for (int i : {1, 2, 4, 5}) {
    EXPECT_EQ(lines[i].rfind(std::string(11, ' '), 0), 0u) << "line " << i + 1 << ": " << lines[i];
    EXPECT_GT(lines[i].size(), 11u) << "line " << i + 1;
    if (lines[i].size() > 11) {
      EXPECT_NE(lines[i][11], ' ') << "line " << i + 1;
    }
  }
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[6], "");
  return out.substr(pos);
}

// Wraps run_program for the usual case of running listmig inside the test's own directory. It also
// checks that standard error stays empty, so tests that call run_program directly have to check
// that themselves if they care.
RunResult run(const TempDir &dir, const std::vector<std::string> &args, const RunOptions &options = {}) {
  RunResult r = run_program(kProgram, dir.path.string(), args, options);
  EXPECT_EQ(r.err, "") << "nothing goes to standard error";
  return r;
}

// Compares a list data file with the expected records; its date must be
// today's (read before and after the run).
void expect_list_file(const std::string &name, const std::vector<std::vector<std::string>> &records,
                      Ymd before, Ymd after) {
  // The expected file is built with the date found in the output, so the byte comparison covers
  // everything except the date, which is checked separately against the two days. A run that
  // crosses midnight then still passes. The ASSERT needs four bytes because the date follows the
  // first byte of a dBASE header; it leaves only this helper, not the calling test.
  Bytes got = read_file(name);
  ASSERT_GE(got.size(), 4u) << name;
  Ymd date = header_date(got);
  EXPECT_TRUE(date == before || date == after) << name;
  EXPECT_EQ(got, list_data_file(records, date)) << name;
}

// The table most tests convert: every field type, a deleted record in the
// middle, a field wider than a column, and a floating number field.
std::vector<Field> mixed_fields() {
  // The order matters: mixed_records, kMixedList, kMixedWarnings and the caption list in the tests
  // all follow it. A field added here needs a value in every record and a column in the expected
  // list, plus a warning unless it is a character field of at most 50.
  return {{"NAME", 'C', 20},    {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8}, {"ACTIVE", 'L', 1},
          {"NOTES", 'M', 10},   {"LONGTEXT", 'C', 60},  {"RATE", 'F', 8, 3}};
}

// Sixty characters, matching the width of LONGTEXT. Cut at fifty it ends with the word "at", so
// the expected column has no trailing blank that could hide a cut made one character too early.
const std::string kSixty = "This text is sixty characters long and gets cut at fifty ch.";

std::vector<Record> mixed_records() {
  // Besides ordinary values, the records hold a blank date, a blank number, a logical "?" and a
  // memo reference, each of which has its own expected form in kMixedList. Bob is deleted and sits
  // between kept records, so a converter that stopped at him or copied him would be noticed.
  return {
      {false, {"Alice", "     12.50", "19930704", "T", "         1", kSixty, "   1.250"}},
      {true, {"Bob", "     -3.25", "19851201", "F", "          ", "deleted", "  -0.500"}},
      {false, {"Carol", "1000000.00", "        ", "F", "         3", "short", "        "}},
      {false, {"Dave", "      0.00", "20000229", "?", "          ", "", "  99.999"}},
  };
}

// What mixed_records must become. Bob is missing, numbers keep their leading blanks, the blank
// date reads 00/00/00, the blank RATE is empty and memo columns are empty even where the table
// holds a block number. Rows list seven values; the other eight of the list's fifteen columns are
// expected to be empty.
const std::vector<std::vector<std::string>> kMixedList = {
    {"Alice", "     12.50", "07/04/93", "T", "", kSixty.substr(0, 50), "   1.250"},
    {"Carol", "1000000.00", "00/00/00", "F", "", "short", ""},
    {"Dave", "      0.00", "02/29/00", "?", "", "", "  99.999"},
};

// One line per field that does not carry over unchanged, in field order. NAME has no line because
// it is a character field of 20, within the 50 a column holds.
const std::string kMixedWarnings =
    "The AMOUNT field, which is a numeric field, will be converted to text.\n"
    "The BORN field, which is a date field, will be converted to text.\n"
    "The ACTIVE field, which is a logical field, will be converted to T or F.\n"
    "The NOTES field, which is a memo field will be left blank.\n"
    "The LONGTEXT field, which is wider than 50 characters, will be truncated.\n"
    "The RATE field, which is a numeric field, will be converted to text.\n";

// A bare call counts as an error with exit code 1, unlike -h, which prints the same usage and
// exits with 0.
TEST(Listmig, NoArgumentPrintsTheUsage) {
  TempDir dir;
  RunResult r = run(dir, {});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(after_banner(r.out), kUsage);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "no file is touched";
}

// The input is placed in a subdirectory so that two things can be told apart: the list files are
// made in the current directory, while the success message names the input by its full path
// although the argument was relative.
TEST(Listmig, ConvertsEveryFieldType) {
  TempDir dir;
  std::filesystem::create_directory(dir.path / "in");
  write_file(dir / "in/LIST.DBF", make_table(mixed_fields(), mixed_records()));
  Ymd before = today();
  RunResult r = run(dir, {"in/LIST.DBF"});
  Ymd after = today();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(after_banner(r.out), kMixedWarnings + kProgress + success(dir / "in/LIST.DBF", "LIST"));
  // The list lands in the current directory, not beside the input.
  EXPECT_FALSE(exists(dir / "in/LIST.tgd"));
  expect_list_file(dir / "LIST.tgd", kMixedList, before, after);
  EXPECT_EQ(read_file(dir / "LIST.tgx"),
            caption_file({"NAME", "AMOUNT", "BORN", "ACTIVE", "NOTES", "LONGTEXT", "RATE"}));
}

TEST(Listmig, HelpAndExtraArguments) {
  // -h and --help show the usage (and are never taken as file names);
  // more than one argument is refused with the usage; no file is touched.
  struct Case {
    // Asking for help succeeds with 0, but --help together with a file name is refused like two
    // file names would be: the number of arguments is checked before their meaning. `before_usage`
    // is the extra line printed ahead of the usage in the refused cases.
    std::vector<std::string> args;
    int exit_code;
    std::string before_usage;
  } cases[] = {
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"a.dbf", "more", "args"}, 1, "listmig converts one file; name only that file.\n\n"},
      {{"--help", "a.dbf"}, 1, "listmig converts one file; name only that file.\n\n"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    // A valid a.dbf is present in each case, so a missing a.tgd shows that the program declined to
    // convert, not that it had nothing to read. The check for -h.tgd covers the option being used
    // as a file name.
    write_file(dir / "a.dbf", make_table({{"A", 'C', 3}}, {{false, {"abc"}}}));
    RunResult r = run(dir, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0];
    EXPECT_EQ(after_banner(r.out), c.before_usage + kUsage) << c.args[0];
    EXPECT_FALSE(exists(dir / "a.tgd")) << c.args[0];
    EXPECT_FALSE(exists(dir / "-h.tgd")) << c.args[0];
  }
}

TEST(Listmig, CaptionsFollowTheNumberOfFields) {
  struct Case {
    const char *what;
    // The counts lie on both sides of the limit of 15 columns: 15 must give no warning, 20 must
    // warn and drop fields 16 to 20. A table without fields is accepted too and yields records
    // whose columns are all empty.
    int fields;
    std::string first_name;  // name of field 1 as stored (11 bytes: no NUL)
  } cases[] = {
      {"no fields", 0, ""},
      {"3 fields", 3, "F01"},
      {"15 fields", 15, "F01"},
      {"20 fields", 20, "F01"},
      {"an 11-character name", 2, "ABCDEFGHIJK"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    std::vector<Field> fields;
    std::vector<std::string> names;
    // Fields are named F01, F02 and so on, with `first_name` replacing the first. Only the first
    // 15 names go into the expected captions, and the loop below limits the expected columns in
    // the same way.
    for (int i = 1; i <= c.fields; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%02d", i);
      fields.push_back(Field{i == 1 ? c.first_name : name, 'C', 2});
      if (i <= 15) names.push_back(fields.back().name);
    }
    Record rec;
    std::vector<std::string> columns;
    for (int i = 1; i <= c.fields; ++i) {
      rec.values.push_back(std::to_string(i % 100));
      if (i <= 15) columns.push_back(rec.values.back());
    }
    // The same record is written twice, so a mistake in stepping over the fields beyond the
    // fifteenth would shift the second record and show up in its columns.
    write_file(dir / "t.dbf", make_table(fields, {rec, rec}));
    Ymd before = today();
    RunResult r = run(dir, {"t.dbf"});
    Ymd after = today();
    EXPECT_EQ(r.exit_code, 0) << c.what;
    std::string warn = c.fields > 15 ? "There are more than 15 fields in " + (dir / "t.dbf") +
                                           "\nonly the first 15 will be converted.\n"
                                     : "";
    EXPECT_EQ(after_banner(r.out), warn + kProgress + success(dir / "t.dbf", "t")) << c.what;
    EXPECT_EQ(read_file(dir / "t.tgx"), caption_file(names)) << c.what;
    expect_list_file(dir / "t.tgd", {columns, columns}, before, after);
  }
}

TEST(Listmig, AnEmptyTableGivesAnEmptyList) {
  TempDir dir;
  write_file(dir / "e.dbf", make_table({{"A", 'C', 3}}, {}));
  Ymd before = today();
  RunResult r = run(dir, {"e.dbf"});
  Ymd after = today();
  EXPECT_EQ(r.exit_code, 0);
  expect_list_file(dir / "e.tgd", {}, before, after);
  // A list without records is 547 bytes: a 32-byte header, 16 descriptors of 32 bytes (PRCNT and
  // FLD1 to FLD15), and three more bytes. 32 + 512 + 3 = 547.
  EXPECT_EQ(read_file(dir / "e.tgd").size(), 547u);
}

TEST(Listmig, AllDeletedRecordsGiveAnEmptyList) {
  TempDir dir;
  // The header counts two records although none is to be copied, so this takes the path that reads
  // records and drops them, unlike the empty table above.
  write_file(dir / "d.dbf", make_table({{"A", 'C', 3}}, {{true, {"one"}}, {true, {"two"}}}));
  Ymd before = today();
  RunResult r = run(dir, {"d.dbf"});
  Ymd after = today();
  EXPECT_EQ(r.exit_code, 0);
  expect_list_file(dir / "d.tgd", {}, before, after);
}

TEST(Listmig, UnknownFieldTypesAreLeftBlankWithAWarning) {
  TempDir dir;
  // The unknown field comes first, so the test also shows that its four bytes are stepped over:
  // NAME must still read "abcd" and stay in the second column. The binary value holds no zero
  // byte, since a string literal would end there.
  write_file(dir / "u.dbf", make_table({{"PIC", 'B', 4}, {"NAME", 'C', 4}}, {{false, {"\x01\x02\x03\x04", "abcd"}}}));
  Ymd before = today();
  RunResult r = run(dir, {"u.dbf"});
  Ymd after = today();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(after_banner(r.out),
            "The PIC field, which is of a type the list cannot hold, will be left blank.\n" + kProgress +
                success(dir / "u.dbf", "u"));
  expect_list_file(dir / "u.tgd", {{"", "abcd"}}, before, after);
}

TEST(Listmig, ManyRecordsCrossSeveralWindows) {
  TempDir dir;
  std::vector<Record> recs;
  std::vector<std::vector<std::string>> list;
  // Every seventh record is deleted, 17 of the 123, which leaves 106. Reading and writing
  // therefore get out of step: the position of a record in the input differs from its position in
  // the list from record 8 on.
  for (int i = 1; i <= 123; ++i) {
    bool deleted = i % 7 == 0;
    recs.push_back(Record{deleted, {"name " + std::to_string(i), std::to_string(i)}});
    if (!deleted) list.push_back({"name " + std::to_string(i), fit(std::to_string(i), 6, true)});
  }
  // The records are appended by hand to an empty table. The last byte, the end mark, is taken off
  // first and put back after the records, and the record count at offset 4 is then set to 123.
  // Left out, the count would still say that the table is empty.
  Bytes table = make_table({{"NAME", 'C', 30}, {"NUM", 'N', 6}}, {});
  table.pop_back();
  for (const Record &r : recs) {
    // A record is one flag byte, "*" for deleted or a blank, followed by the fields at their full
    // widths: 1 + 30 + 6 = 37 bytes with nothing between them.
    std::string s = std::string(r.deleted ? "*" : " ") + fit(r.values[0], 30) + fit(r.values[1], 6, true);
    table.insert(table.end(), s.begin(), s.end());
  }
  table.push_back(0x1A);
  put32(table, 4, 123);
  write_file(dir / "many.dbf", table);
  Ymd before = today();
  RunResult r = run(dir, {"many.dbf"});
  Ymd after = today();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(after_banner(r.out), "The NUM field, which is a numeric field, will be converted to text.\n" +
                                     kProgress + success(dir / "many.dbf", "many"));
  expect_list_file(dir / "many.tgd", list, before, after);
}

// Tables written by independent dBASE writers (copied into the test data).
TEST(Listmig, ConvertsTablesOfIndependentWriters) {
  // The same people come out differently depending on the writer. In the gdal table ACTIVE is a
  // numeric field, so its values arrive as the text "1" or "*", where the other two have a logical
  // field giving "T" or "?".
  struct Case {
    const char *file;
    std::vector<std::string> captions;
    std::string warnings;
    std::vector<std::vector<std::string>> list;
  } cases[] = {
      {"perl_people03.dbf",
       {"NAME", "AMOUNT", "BORN", "ACTIVE"},
       "The AMOUNT field, which is a numeric field, will be converted to text.\n"
       "The BORN field, which is a date field, will be converted to text.\n"
       "The ACTIVE field, which is a logical field, will be converted to T or F.\n",
       {{"Alice", "     12.50", "01/31/90", "T"},
        {"Carol", "1000000.00", "00/00/00", "?"},
        {"Dave", "      0.00", "02/29/00", "T"}}},
      {"gdal_people.dbf",
       {"NAME", "AMOUNT", "BORN", "ACTIVE"},
       "The AMOUNT field, which is a numeric field, will be converted to text.\n"
       "The BORN field, which is a date field, will be converted to text.\n"
       "The ACTIVE field, which is a numeric field, will be converted to text.\n",
       {{"Alice", "     12.50", "01/31/90", "1"},
        {"Carol", "1000000.00", "00/00/00", "*"},
        {"Dave", "      0.00", "02/29/00", "1"}}},
      {"pydbf_people83.dbf",
       {"NAME", "AMOUNT", "BORN", "ACTIVE", "NOTES"},
       "The AMOUNT field, which is a numeric field, will be converted to text.\n"
       "The BORN field, which is a date field, will be converted to text.\n"
       "The ACTIVE field, which is a logical field, will be converted to T or F.\n"
       "The NOTES field, which is a memo field will be left blank.\n",
       {{"Alice", "     12.50", "01/31/90", "T"},
        {"Carol", "1000000.00", "00/00/00", "?"},
        {"Dave", "      0.00", "02/29/00", "T"}}},
  };
  for (const Case &c : cases) {
    TempDir dir;
    std::string input = kData + "/" + c.file;
    // The sample is copied so that the run works on a file in the temporary directory. The copy is
    // compared with the original afterwards, which would show a converter that wrote to its input.
    std::filesystem::copy_file(input, dir / c.file);
    // Drops the four characters of ".dbf": gdal_people.dbf becomes gdal_people, the base name of
    // both list files. A sample with an extension of another length would need a different cut.
    std::string base = std::string(c.file).substr(0, std::strlen(c.file) - 4);
    Ymd before = today();
    RunResult r = run(dir, {c.file});
    Ymd after = today();
    EXPECT_EQ(r.exit_code, 0) << c.file;
    EXPECT_EQ(after_banner(r.out), c.warnings + kProgress + success(dir / c.file, base)) << c.file;
    expect_list_file(dir / (base + ".tgd"), c.list, before, after);
    EXPECT_EQ(read_file(dir / (base + ".tgx")), caption_file(c.captions)) << c.file;
    EXPECT_EQ(read_file(dir / c.file), read_file(input)) << "the input is only read";
  }
}

// Runs an independent reader on a list data file; returns its output, or
// skips when the reader is not installed.
std::string independent_read(const TempDir &dir, const std::string &program,
                             const std::vector<std::string> &args) {
  RunResult r = run_program(program, dir.path.string(), args);
  // A reader that fails gives a text starting with FAILED, which cannot equal the expected lines,
  // so its exit code and error output appear in the test's failure message.
  return r.exit_code == 0 ? r.out : "FAILED(" + std::to_string(r.exit_code) + "): " + r.err;
}

// True only if the interpreter exists at this fixed path and can import the module. The path is
// checked first, so nothing is started on a machine without it.
bool have_python_module(const char *module) {
  TempDir dir;
  return access("/usr/bin/python3", X_OK) == 0 &&
         run_program("/usr/bin/python3", dir.path.string(), {"-c", std::string("import ") + module}).exit_code == 0;
}

TEST(Listmig, IndependentReadersReadTheList) {
  TempDir dir;
  write_file(dir / "LIST.DBF", make_table(mixed_fields(), mixed_records()));
  ASSERT_EQ(run(dir, {"LIST.DBF"}).exit_code, 0);
  // Builds the text the three reader scripts print: "T" for the logical first field, then fifteen
  // columns, each after a bar. Trailing blanks are removed here because the scripts strip them
  // too, while leading blanks stay, as in "|     12.50". A change to this format has to be made in
  // each script as well.
  std::string expected;
  for (const auto &rec : kMixedList) {
    expected += "T";
    for (size_t k = 0; k < 15; ++k) {
      std::string v = k < rec.size() ? rec[k] : "";
      while (!v.empty() && v.back() == ' ') v.pop_back();
      expected += "|" + v;
    }
    expected += "\n";
  }
  // Records whether at least one reader was found. Each one is optional, and the test is reported
  // as skipped only if none of them could be run.
  bool any = false;
  if (have_python_module("dbfread")) {
    any = true;
    const char *script =
        "import sys, dbfread\n"
        "t = dbfread.DBF(sys.argv[1], char_decode_errors='strict')\n"
        "assert [f.name for f in t.fields] == ['PRCNT'] + ['FLD%d' % k for k in range(1, 16)]\n"
        "for r in t:\n"
        "    v = list(r.values())\n"
        "    print(('T' if v[0] is True else repr(v[0])) + '|' + '|'.join(s.rstrip() for s in v[1:]))\n";
    EXPECT_EQ(independent_read(dir, "/usr/bin/python3", {"-c", script, dir / "LIST.tgd"}), expected) << "dbfread";
  }
  if (have_python_module("dbf")) {
    any = true;
    const char *script =
        "import sys, shutil, dbf\n"
        "shutil.copyfile(sys.argv[1], 'copy.dbf')  # this reader wants the .dbf extension\n"
        "t = dbf.Table('copy.dbf'); t.open(dbf.READ_ONLY)\n"
        "for r in t:\n"
        "    v = list(r)\n"
        "    print(('T' if v[0] is True else repr(v[0])) + '|' + '|'.join(s.rstrip() for s in v[1:]))\n"
        "t.close()\n";
    EXPECT_EQ(independent_read(dir, "/usr/bin/python3", {"-c", script, dir / "LIST.tgd"}), expected)
        << "python3-dbf";
  }
  if (access("/usr/bin/perl", X_OK) == 0 &&
      run_program("/usr/bin/perl", dir.path.string(), {"-MXBase", "-e", "1"}).exit_code == 0) {
    any = true;
    const char *script =
        "my $t = XBase->new($ARGV[0]) or die XBase->errstr;\n"
        "for my $i (0 .. $t->last_record) {\n"
        "  my ($del, @v) = $t->get_record($i);\n"
        "  next if $del;\n"
        "  my $p = shift @v;\n"
        "  s/\\s+$// for @v;\n"
        "  print(($p ? 'T' : 'F'), '|', join('|', @v), \"\\n\");\n"
        "}\n";
    EXPECT_EQ(independent_read(dir, "/usr/bin/perl", {"-MXBase", "-e", script, dir / "LIST.tgd"}), expected)
        << "Perl XBase";
  }
  if (!any) GTEST_SKIP() << "no independent DBF reader installed";
}

TEST(Listmig, TheReplaceQuestion) {
  struct Case {
    const char *what;
    RunOptions options;
    bool replaced;
  } cases[] = {
      {"y", {"y\n", false, -1}, true},
      {"Y", {"Y", false, -1}, true},
      {"other characters first", {"maybe\n  yes", false, -1}, true},
      {"n", {"n\n", false, -1}, false},
      {"N after others", {"q\nN", false, -1}, false},
      {"end of input", {"", false, -1}, false},
      {"end of input after others", {"abc\n", false, -1}, false},
      {"no standard input", {"", true, -1}, false},
  };
  // Recognizable contents for both existing files. A refusal must leave the two of them exactly as
  // they were, so neither may be opened for overwriting before the answer is known.
  const Bytes old_list = {'o', 'l', 'd'};
  const Bytes old_caption = Bytes(300, 'c');
  for (const Case &c : cases) {
    TempDir dir;
    write_file(dir / "a.dbf", make_table({{"A", 'C', 3}}, {{false, {"abc"}}}));
    write_file(dir / "a.tgd", old_list);
    write_file(dir / "a.tgx", old_caption);
    Ymd before = today();
    RunResult r = run(dir, {"a.dbf"}, c.options);
    Ymd after = today();
    if (c.replaced) {
      EXPECT_EQ(r.exit_code, 0) << c.what;
      EXPECT_EQ(after_banner(r.out), prompt("a.tgd") + kProgress + success(dir / "a.dbf", "a")) << c.what;
      expect_list_file(dir / "a.tgd", {{"abc"}}, before, after);
      EXPECT_EQ(read_file(dir / "a.tgx"), caption_file({"A"})) << c.what;
    } else {
      EXPECT_EQ(r.exit_code, 1) << c.what;
      EXPECT_EQ(after_banner(r.out), prompt("a.tgd") + kCanceled) << c.what;
      EXPECT_EQ(read_file(dir / "a.tgd"), old_list) << c.what;
      EXPECT_EQ(read_file(dir / "a.tgx"), old_caption) << c.what;
    }
  }
}

TEST(Listmig, TheAnswerIsTheOnlyInputTaken) {
  // Two conversions in a row share one standard input: each takes its own answer.
  TempDir dir;
  for (const char *name : {"a", "b"}) {
    write_file(dir / (std::string(name) + ".dbf"), make_table({{"A", 'C', 3}}, {{false, {name}}}));
    write_file(dir / (std::string(name) + ".tgd"), std::string("old"));
  }
  // The program is passed as the argument after the script, which the shell makes available as $0;
  // this avoids quoting its path. If the first run read ahead and took both letters, the second
  // would meet the end of input and cancel.
  RunResult r = run_program("/bin/sh", dir.path.string(),
                            {"-c", "\"$0\" a.dbf && \"$0\" b.dbf", kProgram}, {"yy", false, -1});
  EXPECT_EQ(r.exit_code, 0);
  // 547 bytes for a list without records plus one record of 752: the deletion flag, one byte for
  // PRCNT and 15 columns of 50. This size shows that "old" was replaced.
  EXPECT_EQ(read_file(dir / "a.tgd").size(), 547u + 752);
  EXPECT_EQ(read_file(dir / "b.tgd").size(), 547u + 752);
  // The search starts at 1 to pass the first banner at offset 0, so it finds the start of the
  // second run's output.
  size_t second = r.out.find("LISTMIG:  ", 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(after_banner(r.out.substr(second)), prompt("b.tgd") + kProgress + success(dir / "b.dbf", "b"));
}

TEST(Listmig, AnExistingCaptionFileAloneIsReplacedWithoutAsking) {
  TempDir dir;
  write_file(dir / "a.dbf", make_table({{"A", 'C', 3}}, {{false, {"abc"}}}));
  // Only an existing data file brings up the question, so no answer is supplied here. Old bytes
  // left behind the new captions would fail the comparison below.
  write_file(dir / "a.tgx", Bytes(1000, 'x'));
  RunResult r = run(dir, {"a.dbf"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(after_banner(r.out), kProgress + success(dir / "a.dbf", "a"));
  EXPECT_EQ(read_file(dir / "a.tgx"), caption_file({"A"}));
}

// Failures before any list file is written.
TEST(Listmig, InputsThatCannotBeConverted) {
  Bytes good = make_table({{"NAME", 'C', 6}, {"NUM", 'N', 4}}, {{false, {"x", "1"}}});
  // Each change is made to a fresh copy of the valid table, so a case differs from it in one
  // header value only. Offset 0 is the version, 8 the header length and 10 the record length.
  auto patched = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  struct Case {
    const char *what;
    Bytes bytes;  // empty with `missing`: no file at all
    bool missing;
    std::string message;  // %s stands for the input's full name
  } cases[] = {
      {"text file", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}, false,
       "%s is not a dBASE file.\n"},
      {"version 0x30", patched([](Bytes &b) { b[0] = 0x30; }), false, "%s is not a dBASE file.\n"},
      {"dBASE IV memo table", patched([](Bytes &b) { b[0] = 0x8B; }), false,
       "%s is a dBASE IV table; listmig reads dBASE III tables only.\n"},
      {"dBASE IV SQL table", patched([](Bytes &b) { b[0] = 0x43; }), false,
       "%s is a dBASE IV table; listmig reads dBASE III tables only.\n"},
      {"header length 5", patched([](Bytes &b) { put16(b, 8, 5); }), false, "%s is not a dBASE file.\n"},
      {"header length 0", patched([](Bytes &b) { put16(b, 8, 0); }), false, "%s is not a dBASE file.\n"},
      {"partial descriptor", patched([](Bytes &b) { put16(b, 8, 70); }), false, "%s is not a dBASE file.\n"},
      {"record length not the widths plus one", patched([](Bytes &b) { put16(b, 10, 40000); }), false,
       "%s is not a dBASE file.\n"},
      {"header longer than the file", patched([](Bytes &b) { put16(b, 8, 4000); }), false,
       "Error opening %s."},
      {"5 bytes", Bytes{3, 93, 7, 4, 0}, false, "Error opening %s."},
      {"empty", Bytes{}, false, "Error opening %s."},
      {"missing", Bytes{}, true, "Error opening %s."},
  };
  for (const Case &c : cases) {
    TempDir dir;
    std::string input = dir / "in.dbf";
    if (!c.missing) write_file(input, c.bytes);
    RunResult r = run(dir, {"in.dbf"});
    std::string message = c.message;
    // Puts the input's full name in place of the two characters of "%s". Each message must contain
    // it, since replace throws when find returns npos.
    message.replace(message.find("%s"), 2, input);
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(after_banner(r.out), message + kCanceled) << c.what;
    EXPECT_FALSE(exists(dir / "in.tgd")) << c.what;
    EXPECT_FALSE(exists(dir / "in.tgx")) << c.what;
    if (!c.missing) {
      EXPECT_EQ(read_file(input), c.bytes) << c.what;
    }
  }
}

TEST(Listmig, AnInputInUseIsNotOpened) {
  TempDir dir;
  write_file(dir / "in.dbf", make_table({{"A", 'C', 3}}, {{false, {"abc"}}}));
  int fd = open((dir / "in.dbf").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Shared locks do not conflict with each other, so this one is in the way only of a program that
  // asks for an exclusive lock. The descriptor has to stay open until the run is over, because
  // closing it releases the lock.
  ASSERT_EQ(flock(fd, LOCK_SH), 0);
  RunResult r = run(dir, {"in.dbf"});
  close(fd);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(after_banner(r.out), "Error opening " + (dir / "in.dbf") + "." + kCanceled);
  EXPECT_FALSE(exists(dir / "in.tgd"));
}

TEST(Listmig, AFileIsNeverConvertedOntoItself) {
  enum Layout { PLAIN, HARD_LINK, SYMBOLIC_LINK };
  struct Case {
    const char *what;
    std::string argument;  // as given in the directory "here"
    std::string clash;     // the list file that is the input
    Layout layout;
  } cases[] = {
      {"the data file named as input", "LIST.tgd", "LIST.tgd", PLAIN},
      {"the data file by another path", "../here/LIST.tgd", "LIST.tgd", PLAIN},
      {"the caption file named as input", "LIST.tgx", "LIST.tgx", PLAIN},
      {"a hard link", "in/LIST.dbf", "LIST.tgd", HARD_LINK},
      {"a symbolic link", "in/LIST.dbf", "LIST.tgd", SYMBOLIC_LINK},
  };
  Bytes table = make_table({{"A", 'C', 3}}, {{false, {"abc"}}, {false, {"def"}}});
  for (const Case &c : cases) {
    TempDir top;
    std::filesystem::path here = top.path / "here";
    std::filesystem::create_directory(here);
    if (c.layout == PLAIN) {
      write_file((here / c.clash).string(), table);
    } else {
      std::filesystem::create_directory(here / "in");
      write_file((here / "in/LIST.dbf").string(), table);
      if (c.layout == HARD_LINK)
        std::filesystem::create_hard_link(here / "in/LIST.dbf", here / "LIST.tgd");
      else
        std::filesystem::create_symlink(here / "in/LIST.dbf", here / "LIST.tgd");
    }
    // A "y" is waiting on standard input, yet the expected output holds no question: the clash
    // must be found before the user is asked, and agreeing cannot override it. The program runs in
    // `here`, not in the TempDir itself, hence the direct call.
    RunResult r = run_program(kProgram, here.string(), {c.argument}, {"y\n", false, -1});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(after_banner(r.out),
              c.clash + " is the file being converted and cannot be replaced.\n" + kCanceled)
        << c.what;
    EXPECT_EQ(read_file((here / c.clash).string()), table) << c.what;
  }
}

// The list files cannot be made: the messages, and what is left behind.
TEST(Listmig, ListFilesThatCannotBeCreated) {
  enum Obstacle { DATA_DIRECTORY, DATA_IN_USE, CAPTION_DIRECTORY, CAPTION_IN_USE };
  struct Case {
    const char *what;
    Obstacle obstacle;
    std::string message;
  } cases[] = {
      {"data file is a directory", DATA_DIRECTORY, "Error creating a.tgd.\n"},
      {"data file in use", DATA_IN_USE, "Error creating a.tgd.\n"},
      {"caption file is a directory", CAPTION_DIRECTORY, "Error creating a.tgx file.\n"},
      {"caption file in use", CAPTION_IN_USE, "Error creating a.tgx file.\n"},
  };
  const Bytes old = {'o', 'l', 'd'};
  for (const Case &c : cases) {
    TempDir dir;
    write_file(dir / "a.dbf", make_table({{"A", 'C', 3}}, {{false, {"abc"}}}));
    // Stays -1 in the directory cases, where no lock is held and nothing has to be closed.
    int fd = -1;
    switch (c.obstacle) {
      case DATA_DIRECTORY: std::filesystem::create_directory(dir.path / "a.tgd"); break;
      case CAPTION_DIRECTORY: std::filesystem::create_directory(dir.path / "a.tgx"); break;
      case DATA_IN_USE:
      case CAPTION_IN_USE: {
        std::string name = dir / (c.obstacle == DATA_IN_USE ? "a.tgd" : "a.tgx");
        // The file is given known contents before it is locked, so the checks below can show that
        // a file in use is not emptied by the failed attempt to create it.
        write_file(name, old);
        fd = open(name.c_str(), O_RDONLY);
        ASSERT_EQ(flock(fd, LOCK_SH), 0);
        break;
      }
    }
    // The question depends on the data file's name being taken, even by a directory. With only the
    // caption file in the way, the run goes straight on to creating the files.
    const bool asks = c.obstacle == DATA_DIRECTORY || c.obstacle == DATA_IN_USE;
    Ymd before = today();
    RunResult r = run(dir, {"a.dbf"}, {"y", false, -1});
    Ymd after = today();
    if (fd >= 0) close(fd);
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(after_banner(r.out), (asks ? prompt("a.tgd") : "") + c.message + kCanceled) << c.what;
    // The data file is created before the caption file. When the caption file fails, an empty but
    // complete list is therefore left behind, and the locked caption file keeps its contents; the
    // fallthrough applies the list check to that case too.
    switch (c.obstacle) {
      case DATA_IN_USE: EXPECT_EQ(read_file(dir / "a.tgd"), old) << c.what; break;
      case CAPTION_IN_USE: EXPECT_EQ(read_file(dir / "a.tgx"), old) << c.what; [[fallthrough]];
      case CAPTION_DIRECTORY:
        // The data file was made before the caption file failed: an empty list.
        expect_list_file(dir / "a.tgd", {}, before, after);
        break;
      case DATA_DIRECTORY: break;
    }
    // The same order seen from the other side: if the data file cannot be made, the caption file
    // is never started.
    if (asks) {
      EXPECT_FALSE(exists(dir / "a.tgx")) << c.what;
    }
  }
}

// List file names that are pipes: never waited on, refused.
TEST(Listmig, ListFilesThatArePipes) {
  struct Case {
    const char *what;
    const char *pipe;
    std::string output;
  } cases[] = {
      {"data file", "a.tgd", prompt("a.tgd") + "Write error creating a.tgd.\n"},
      {"caption file", "a.tgx", "Error creating a.tgx file.\n"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    write_file(dir / "a.dbf", make_table({{"A", 'C', 3}}, {{false, {"abc"}}}));
    // Opening a pipe for writing normally waits until someone opens it for reading, and nobody
    // does here. A program that waited would hang the test instead of giving the expected message.
    ASSERT_EQ(mkfifo((dir / c.pipe).c_str(), 0600), 0);
    RunResult r = run(dir, {"a.dbf"}, {"y", false, -1});
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(after_banner(r.out), c.output + kCanceled) << c.what;
  }
}

// Writes that fail on a full device.  One test, because the device's lock is
// shared by everyone who uses it.
TEST(Listmig, WritesToAFullDevice) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  struct Case {
    const char *what;
    const char *link;
    std::string message;
  } cases[] = {
      {"data file", "a.tgd", "Write error creating a.tgd.\n"},
      {"caption file", "a.tgx", "Error writing a.tgx.\n"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    write_file(dir / "a.dbf", make_table({{"A", 'C', 3}}, {{false, {"abc"}}}));
    // /dev/full can be opened, but every write to it fails for lack of space. That reaches the
    // write errors, whereas the test with directories and locks reaches the errors on creating.
    std::filesystem::create_symlink("/dev/full", dir.path / c.link);
    RunResult r = run(dir, {"a.dbf"}, {"y", false, -1});
    const bool asks = std::string(c.link) == "a.tgd";
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(after_banner(r.out), (asks ? prompt("a.tgd") : "") + c.message + kCanceled) << c.what;
  }
}

// A table of `n` one-field records, and the list they become.
Bytes numbered_table(int n, std::vector<std::vector<std::string>> *list) {
  std::vector<Record> recs;
  for (int i = 1; i <= n; ++i) {
    recs.push_back(Record{false, {"record " + std::to_string(i)}});
    if (list != nullptr) list->push_back({"record " + std::to_string(i)});
  }
  return make_table({{"TEXT", 'C', 40}}, recs);
}

// The list data file stops growing part-way (a file size limit makes the
// writes past it fail): the failure is reported, never a success, and the
// records written so far stay readable with the right count.
TEST(Listmig, AListThatCannotBeWrittenToTheEnd) {
  struct Case {
    const char *what;
    int records;
    int64_t limit;
    int kept;  // records the list holds afterwards
  } cases[] = {
      // The second window (records 11-20) does not fit.
      {"while converting", 25, 10000, 10},
      // The last two records are written when the list is closed.
      {"when closing", 12, 9000, 10},
  };
  for (const Case &c : cases) {
    TempDir dir;
    std::vector<std::vector<std::string>> list;
    write_file(dir / "a.dbf", numbered_table(c.records, &list));
    // numbered_table filled in every record; only those expected to survive are kept for the
    // comparison.
    list.resize(static_cast<size_t>(c.kept));
    Ymd before = today();
    RunResult r = run(dir, {"a.dbf"}, {"", false, c.limit});
    Ymd after = today();
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(after_banner(r.out), kProgress + "Error writing a.tgd.\n" + kCanceled) << c.what;
    Bytes got = read_file(dir / "a.tgd");
    // The count in the header has to match the records that were written completely, not the
    // number attempted, or a reader would run into a partial record.
    EXPECT_EQ(get32(got, 4), static_cast<uint32_t>(c.kept)) << c.what;
    // The kept records are whole and in order.
    Bytes expected = list_data_file(list, header_date(got));
    Ymd date = header_date(got);
    EXPECT_TRUE(date == before || date == after) << c.what;
    // The last byte of the expected file, the end mark, is left out of both the size check and the
    // comparison. After a failed write something else may stand there, such as the beginning of a
    // record that did not fit.
    ASSERT_GE(got.size(), expected.size() - 1) << c.what;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end() - 1, got.begin())) << c.what;
    EXPECT_EQ(read_file(dir / "a.tgx"), caption_file({"TEXT"})) << c.what;
  }
}

TEST(Listmig, ARecordCountBeyondTheDataStopsWithTheRecordsSoFar) {
  TempDir dir;
  std::vector<std::vector<std::string>> list;
  Bytes table = numbered_table(12, &list);
  // Only the count at offset 4 is changed, so the header is otherwise consistent and the table
  // opens normally. The shortage comes to light while records are being read, after the progress
  // message.
  put32(table, 4, 15);  // three records more than the file holds
  write_file(dir / "a.dbf", table);
  Ymd before = today();
  RunResult r = run(dir, {"a.dbf"});
  Ymd after = today();
  // The run counts as failed although every record present was converted. Unlike a failed write, a
  // failed read leaves a list that is complete to its last byte, so the whole file is compared.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(after_banner(r.out), kProgress + "Error reading " + (dir / "a.dbf") + "." + kCanceled);
  // All twelve records reach the list, the last two when it is closed.
  expect_list_file(dir / "a.tgd", list, before, after);
  EXPECT_EQ(read_file(dir / "a.tgx"), caption_file({"TEXT"}));
}

}  // namespace
