// Tests of the converter's dBASE III table routines.
#include "l4dbf.h"
#include "l4sys.h"
#include "listmig_support.h"

#include <gtest/gtest.h>
#include <cstring>

#include <sys/file.h>

using namespace lmtest;

namespace {

// Records the platform calls and fails a chosen one.
struct Call {
  // The kind of call, matched against the L4SYS_ constants such as L4SYS_READ and L4SYS_WRITE.
  int32_t op;
  // Byte position in the file. The tests compare it with header length + record index * record
  // length.
  int64_t offset;
  int64_t length;
};
// Filled by the hook and emptied by each new Watch. A test may also clear it halfway to look at
// later calls alone.
std::vector<Call> g_calls;
int32_t g_fail_op = 0;     // kind of call to fail (0: none)
int32_t g_fail_index = 0;  // fail the Nth call of that kind (1 = first)
int32_t g_fail_errno = 0;  // errno to fail with, or L4SYS_SHORT
// Calls of the failing kind seen so far. It goes on counting past g_fail_index, so the chosen
// failure happens once and later calls of that kind succeed.
int32_t g_seen = 0;

// The call is recorded before the decision to fail it, so a failed call shows up in g_calls too.
// g_seen advances only when the kind matches, because the && stops at the first false operand:
// with op L4SYS_WRITE and index 3, reads in between do not shift the count. A return of 0 lets the
// call go ahead.
int32_t hook(int32_t op, int64_t offset, int64_t length) {
  g_calls.push_back(Call{op, offset, length});
  if (op == g_fail_op && ++g_seen == g_fail_index) return g_fail_errno;
  return 0;
}

// Installs the hook for the life of a test.
struct Watch {
  // The state is reset before the hook goes in, so the Nth call is counted from this point and not
  // from the start of the test. With the default arguments nothing fails and the object only
  // records. State and hook are global, so two of these must not be alive at once.
  Watch(int32_t fail_op = 0, int32_t index = 0, int32_t err = 0) {
    g_calls.clear();
    g_fail_op = fail_op;
    g_fail_index = index;
    g_fail_errno = err;
    g_seen = 0;
    l4sys_hook(hook);
  }
  // Removes the hook even when a fatal assertion leaves the test early; otherwise the next test
  // would inherit the failure.
  ~Watch() { l4sys_hook(nullptr); }
  std::vector<Call> of(int32_t op) const {
    std::vector<Call> v;
    for (const Call &c : g_calls)
      if (c.op == op) v.push_back(c);
    return v;
  }
};

// The descriptor starts zeroed and at most sizeof f.name - 1 characters are copied, so the name
// keeps a terminating NUL whatever its length. Nothing is checked here: bad types and widths pass
// through so that dbf_create can be seen refusing them.
DBF_FIELD field(const char *name, char type, uint8_t width, uint8_t decimals = 0) {
  DBF_FIELD f{};
  // At most 11 characters of the name, zero-padded (the descriptor's bytes).
  std::memcpy(f.name, name, strnlen(name, sizeof f.name - 1));
  f.type = type;
  f.width = width;
  f.decimals = decimals;
  return f;
}

// The field table of a list data file.
std::vector<DBF_FIELD> list_fields() {
  // The widths add up to 1 + 15 * 50 = 751, so a record takes 752 bytes with its deletion flag.
  // The header is 32 + 16 * 32 + 2 = 546 bytes. The offsets expected in the tests on list tables
  // come from these two numbers.
  std::vector<DBF_FIELD> v{field("PRCNT", 'L', 1)};
  for (int k = 1; k <= 15; ++k) v.push_back(field(("FLD" + std::to_string(k)).c_str(), 'C', 50));
  return v;
}

// Gives each record number recognisable contents of an exact length: record 1 is "R1" followed by
// 'b' up to the end, record 25 is "R25" followed by 'z'. The fill shows up a record that is cut
// short or shifted, which the number at the front alone would not.
std::string record_text(int n, size_t length) {
  std::string s = "R" + std::to_string(n);
  s.resize(length, static_cast<char>('a' + n % 26));
  return s;
}

// A table with `n` records of two fields (C 6, N 4) written by the test's
// own writer.
Bytes small_table(int n) {
  // The records are 6 + 4 + 1 = 11 bytes long and start at byte 97, that is 32 + 2 * 32 + 1. The
  // header has one byte after the descriptors, where dbf_create writes two, so record offsets have
  // to come from the header length in the file.
  std::vector<Record> recs;
  for (int i = 1; i <= n; ++i) recs.push_back(Record{false, {"rec" + std::to_string(i), std::to_string(i)}});
  return make_table({{"NAME", 'C', 6}, {"NUM", 'N', 4}}, recs);
}

// Asks dbf_structure for the record length first, so it works for a table of any layout. That
// length leaves out the deletion flag, which comes back separately through `deleted`. The
// expectations are not fatal: after a failure the string is still returned, and the caller's
// comparison fails as well.
std::string read_record(DBF_HANDLE *h, int32_t n, uint8_t *deleted = nullptr) {
  uint16_t length = 0;
  uint8_t m, d, y, count;
  DBF_FIELD fields[DBF_MAX_FIELDS];
  EXPECT_EQ(dbf_structure(h, &length, &m, &d, &y, &count, fields), 0);
  std::string data(length, '\0');
  uint8_t del = 0;
  EXPECT_EQ(dbf_read(h, n, data.data(), &del), 0) << "record " << n;
  if (deleted != nullptr) *deleted = del;
  return data;
}

TEST(ConverterTable, CreateListTableIsByteExact) {
  TempDir dir;
  auto fields = list_fields();
  // The date is taken before and after the call because midnight may fall in between; the header
  // must carry one of the two.
  Ymd before = today();
  ASSERT_EQ(dbf_create((dir / "L.tgd").c_str(), 16, fields.data()), 0);
  Ymd after = today();
  Bytes got = read_file(dir / "L.tgd");
  // The 546 header bytes and the end byte 0x1A.
  ASSERT_EQ(got.size(), 547u);
  Ymd date = header_date(got);
  EXPECT_TRUE(date == before || date == after);
  EXPECT_EQ(got, list_data_file({}, date));
}

// Types given in lower case are stored in upper case, and D, L and M get widths 8, 1 and 10
// whatever was asked for. Decimals survive only on the N field: the 3 given for the C field
// becomes 0.
TEST(ConverterTable, CreateFixesWidthsOfDateLogicalAndMemo) {
  TempDir dir;
  std::vector<DBF_FIELD> fields{field("A", 'c', 7), field("B", 'D', 3), field("C", 'L', 9),
                                field("D", 'm', 44), field("E", 'N', 9, 2), field("F", 'C', 5, 3)};
  ASSERT_EQ(dbf_create((dir / "t.dbf").c_str(), 6, fields.data()), 0);
  Bytes b = read_file(dir / "t.dbf");
  ASSERT_EQ(b.size(), 32u + 6 * 32 + 2 + 1);
  // The table has a memo field, which dBASE III marks with version 0x83 in place of 0x03.
  EXPECT_EQ(b[0], 0x83);
  const char types[] = "CDLMNC";
  const uint8_t widths[] = {7, 8, 1, 10, 9, 5};
  const uint8_t decimals[] = {0, 0, 0, 0, 2, 0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(b[32 + 32 * i + 11], types[i]) << i;
    EXPECT_EQ(b[32 + 32 * i + 16], widths[i]) << i;
    EXPECT_EQ(b[32 + 32 * i + 17], decimals[i]) << i;
  }
  // The record length counts the deletion flag and the corrected widths, 41 in all. With the
  // widths as they were passed in it would be 1 + 7 + 3 + 9 + 44 + 9 + 5 = 78.
  EXPECT_EQ(b[10] | (b[11] << 8), 1 + 7 + 8 + 1 + 10 + 9 + 5);
  EXPECT_EQ(b[8] | (b[9] << 8), 32 + 6 * 32 + 2);
  // And the routines read it back.
  DBF_HANDLE *h = nullptr;
  ASSERT_EQ(dbf_open((dir / "t.dbf").c_str(), 0, &h), 0);
  int32_t count = -1;
  EXPECT_EQ(dbf_record_count(h, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(dbf_close(h), 0);
}

TEST(ConverterTable, CreateRefusesBadFieldTables) {
  TempDir dir;
  struct Case {
    const char *what;
    std::vector<DBF_FIELD> fields;
    int count;  // -1: the table's size
  };
  std::vector<DBF_FIELD> many(129, field("X", 'C', 1));
  // 16 * 250 is exactly 4000, the largest sum of widths accepted, so the extra one-byte field is
  // what tips the table over the limit.
  std::vector<DBF_FIELD> wide;
  for (int i = 0; i < 16; ++i) wide.push_back(field("W", 'C', 250));
  wide.push_back(field("W", 'C', 1));  // 4001
  std::vector<Case> cases{
      {"11-character name", {field("ABCDEFGHIJK", 'C', 5)}, -1},
      {"type F", {field("A", 'F', 5)}, -1},
      {"width 255", {field("A", 'C', 255)}, -1},
      {"width 0", {field("A", 'N', 0)}, -1},
      {"129 fields", many, -1},
      {"0 fields", {field("A", 'C', 5)}, 0},
      {"widths adding up to 4001", wide, -1},
  };
  for (const Case &c : cases) {
    std::string name = dir / "bad.dbf";
    // The count is normally the size of the vector. The "0 fields" case passes 0 alongside a valid
    // descriptor, so the count alone must cause the refusal.
    int n = c.count < 0 ? static_cast<int>(c.fields.size()) : c.count;
    EXPECT_EQ(dbf_create(name.c_str(), static_cast<uint8_t>(n), c.fields.data()), 1) << c.what;
  }
  EXPECT_EQ(dbf_create(nullptr, 1, cases[0].fields.data()), 1);
  wide.back().width = 0;
  wide.pop_back();  // exactly 4000
  EXPECT_EQ(dbf_create((dir / "ok.dbf").c_str(), static_cast<uint8_t>(wide.size()), wide.data()), 0);
  // 128 one-byte fields are allowed.
  many.pop_back();
  EXPECT_EQ(dbf_create((dir / "ok128.dbf").c_str(), 128, many.data()), 0);
}

// The result tells how far creation got: 1 when the file could not be opened or truncated, 4 when
// writing or closing it failed. A short write counts as a failure just as an errno does.
TEST(ConverterTable, CreateReportsWriteAndCloseFailures) {
  TempDir dir;
  auto fields = list_fields();
  {
    Watch w(L4SYS_WRITE, 1, L4SYS_SHORT);
    EXPECT_EQ(dbf_create((dir / "a.tgd").c_str(), 16, fields.data()), 4);
  }
  {
    Watch w(L4SYS_WRITE, 1, ENOSPC);
    EXPECT_EQ(dbf_create((dir / "b.tgd").c_str(), 16, fields.data()), 4);
  }
  {
    // A failed close gives 4 here, while dbf_close reports the same failure as 1.
    Watch w(L4SYS_CLOSE, 1, EIO);
    EXPECT_EQ(dbf_create((dir / "c.tgd").c_str(), 16, fields.data()), 4);
  }
  {
    Watch w(L4SYS_TRUNCATE, 1, EIO);
    EXPECT_EQ(dbf_create((dir / "d.tgd").c_str(), 16, fields.data()), 1);
  }
  EXPECT_EQ(dbf_create((dir / "no-such-dir/x.tgd").c_str(), 16, fields.data()), 1);
}

// Creating over a table that is open must be refused before the file is truncated, or the open
// handle would lose its records. Hence both the bytes on disk and a read through the first handle
// are checked.
TEST(ConverterTable, CreateLeavesAFileOpenElsewhereUntouched) {
  TempDir dir;
  std::string name = dir / "t.dbf";
  Bytes original = small_table(3);
  write_file(name, original);
  DBF_HANDLE *h = nullptr;
  ASSERT_EQ(dbf_open(name.c_str(), 0, &h), 0);
  auto fields = list_fields();
  EXPECT_EQ(dbf_create(name.c_str(), 16, fields.data()), 1);
  EXPECT_EQ(read_file(name), original);
  EXPECT_EQ(read_record(h, 3).substr(0, 4), "rec3");
  EXPECT_EQ(dbf_close(h), 0);
}

// The result separates two kinds of refusal: 2 when the header can be read but its contents do not
// fit together, 1 when the file is too short to hold the header it needs.
TEST(ConverterTable, OpenRefusesWhatIsNotADbaseTable) {
  TempDir dir;
  struct Case {
    const char *what;
    Bytes bytes;
    int32_t expected;
  };
  // The cases start from a header of 97 bytes and records of 11. In the partial descriptor case
  // the header length of 80 leaves room for one whole descriptor (32 + 32 = 64, the next would end
  // at 96), so the widths give 6 + 1 = 7, which does not match 11.
  Bytes good = small_table(2);
  auto patched = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  std::vector<Case> cases{
      {"version 0x30", patched([](Bytes &b) { b[0] = 0x30; }), 2},
      {"version 0x8B", patched([](Bytes &b) { b[0] = 0x8B; }), 2},
      {"record length not the widths plus one", patched([](Bytes &b) { put16(b, 10, 12); }), 2},
      {"record length 0", patched([](Bytes &b) { put16(b, 10, 0); }), 2},
      {"header length 0", patched([](Bytes &b) { put16(b, 8, 0); }), 2},
      {"header length 5", patched([](Bytes &b) { put16(b, 8, 5); }), 2},
      {"header length 32", patched([](Bytes &b) { put16(b, 8, 32); }), 2},
      // Header ends inside the second descriptor: only one field counts.
      {"partial descriptor", patched([](Bytes &b) { put16(b, 8, 80); }), 2},
      {"count above 2^31-1", patched([](Bytes &b) { put32(b, 4, 0x80000000u); }), 2},
      {"header longer than the file", patched([](Bytes &b) { put16(b, 8, 60000); }), 1},
      {"9 bytes", Bytes(good.begin(), good.begin() + 9), 1},
      {"empty file", Bytes{}, 1},
  };
  for (const Case &c : cases) {
    std::string name = dir / "t.dbf";
    write_file(name, c.bytes);
    // A recognisable non-null value, never dereferenced: it shows that a refused open leaves the
    // caller's pointer untouched.
    DBF_HANDLE *h = reinterpret_cast<DBF_HANDLE *>(1);
    EXPECT_EQ(dbf_open(name.c_str(), 0, &h), c.expected) << c.what;
    EXPECT_EQ(h, reinterpret_cast<DBF_HANDLE *>(1)) << c.what;
  }
  // A header of 33 bytes: no fields, records of the deletion flag alone.
  Bytes empty(33, 0);
  empty[0] = 3;
  put16(empty, 8, 33);
  put16(empty, 10, 1);
  empty[32] = 0x0D;
  write_file(dir / "e.dbf", empty);
  DBF_HANDLE *h = nullptr;
  ASSERT_EQ(dbf_open((dir / "e.dbf").c_str(), 0, &h), 0);
  char name[12];
  uint16_t off;
  char type;
  uint8_t width, dec;
  EXPECT_EQ(dbf_field_info(h, 1, name, &off, &type, &width, &dec), 1);
  EXPECT_EQ(dbf_close(h), 0);
}

// Of the modes tried, 0 and 0x80 open the table; 1, 2 and 0x81 are refused. The calls that must
// fail come first, since the successful open holds the lock and would make later ones fail for
// another reason.
TEST(ConverterTable, OpenModesAndAccess) {
  TempDir dir;
  std::string name = dir / "t.dbf";
  write_file(name, small_table(2));
  DBF_HANDLE *h = nullptr;
  EXPECT_EQ(dbf_open(name.c_str(), 1, &h), 1) << "shared access is not built";
  EXPECT_EQ(dbf_open(name.c_str(), 2, &h), 1);
  EXPECT_EQ(dbf_open(name.c_str(), 0x81, &h), 1);
  EXPECT_EQ(dbf_open((dir / "missing.dbf").c_str(), 0, &h), 1);
  EXPECT_EQ(dbf_open(nullptr, 0, &h), 1);
  EXPECT_EQ(dbf_open(name.c_str(), 0, nullptr), 1);
  ASSERT_EQ(dbf_open(name.c_str(), 0x80, &h), 0);
  // Exclusive: a second open, from this process or another, is refused.
  DBF_HANDLE *second = nullptr;
  // flock locks belong to the open file description and not to the process, so the lock conflicts
  // with a second open even here in the same process.
  EXPECT_EQ(dbf_open(name.c_str(), 0, &second), 1);
  int fd = open(name.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_NE(flock(fd, LOCK_SH | LOCK_NB), 0);
  // Closing this descriptor does not release the table's lock, which is held through a different
  // open file description.
  close(fd);
  EXPECT_EQ(dbf_close(h), 0);
  // A file someone else holds locked is refused.
  fd = open(name.c_str(), O_RDONLY);
  // A shared lock is enough to block dbf_open, because the lock it takes is exclusive.
  ASSERT_EQ(flock(fd, LOCK_SH), 0);
  EXPECT_EQ(dbf_open(name.c_str(), 0, &h), 1);
  // Closing the only descriptor drops the shared lock, so the refusal below can come only from the
  // file's permissions.
  close(fd);
  // A read-only file cannot be opened (unless we are root, who may write anyway).
  if (geteuid() != 0) {
    chmod(name.c_str(), 0444);
    EXPECT_EQ(dbf_open(name.c_str(), 0, &h), 1);
  }
}

TEST(ConverterTable, StructureAndFieldInformation) {
  TempDir dir;
  std::string name = dir / "t.dbf";
  Bytes b = make_table({{"NAME", 'C', 20}, {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8}, {"OK", 'L', 1}}, {},
                       0, Ymd{93, 7, 4});
  // A name of 11 characters without its NUL.
  std::memcpy(b.data() + 32, "ABCDEFGHIJK", 11);
  write_file(name, b);
  DBF_HANDLE *h = nullptr;
  ASSERT_EQ(dbf_open(name.c_str(), 0, &h), 0);
  uint16_t length = 0;
  uint8_t m = 0, d = 0, y = 0, count = 0;
  DBF_FIELD fields[DBF_MAX_FIELDS];
  ASSERT_EQ(dbf_structure(h, &length, &m, &d, &y, &count, fields), 0);
  // 20 + 10 + 8 + 1, without the deletion flag; the header itself stores 40.
  EXPECT_EQ(length, 39);
  EXPECT_EQ(m, 7);
  EXPECT_EQ(d, 4);
  EXPECT_EQ(y, 93);
  EXPECT_EQ(count, 4);
  EXPECT_STREQ(fields[0].name, "ABCDEFGHIJK");
  EXPECT_STREQ(fields[1].name, "AMOUNT");
  EXPECT_EQ(fields[1].decimals, 2);

  struct Expect {
    const char *name;
    uint16_t offset;
    char type;
    uint8_t width, decimals;
  } expect[] = {{"ABCDEFGHIJK", 0, 'C', 20, 0}, {"AMOUNT", 20, 'N', 10, 2}, {"BORN", 30, 'D', 8, 0},
                {"OK", 38, 'L', 1, 0}};
  // Fields are numbered from 1, so 0 and 5 are both out of range for this table. Offsets count
  // from 0 in the data that dbf_read returns, with no allowance for the deletion flag: BORN starts
  // at 20 + 10 = 30.
  for (int16_t k = 1; k <= 4; ++k) {
    char fname[12];
    // Filled with 'x' so that a missing terminator shows up in the comparison. The first name uses
    // all 11 bytes of its descriptor, and the NUL has to be added by the routine.
    std::memset(fname, 'x', sizeof fname);
    uint16_t off = 0;
    char type = 0;
    uint8_t width = 0, dec = 0;
    ASSERT_EQ(dbf_field_info(h, k, fname, &off, &type, &width, &dec), 0);
    EXPECT_STREQ(fname, expect[k - 1].name);
    EXPECT_EQ(off, expect[k - 1].offset);
    EXPECT_EQ(type, expect[k - 1].type);
    EXPECT_EQ(width, expect[k - 1].width);
    EXPECT_EQ(dec, expect[k - 1].decimals);
  }
  char fname[12];
  uint16_t off;
  char type;
  uint8_t width, dec;
  EXPECT_EQ(dbf_field_info(h, 0, fname, &off, &type, &width, &dec), 1);
  EXPECT_EQ(dbf_field_info(h, 5, fname, &off, &type, &width, &dec), 1);
  EXPECT_EQ(dbf_close(h), 0);
  // Only read: the file is as it was.
  EXPECT_EQ(read_file(name), b);
}

TEST(ConverterTable, ReadsAheadAWindowAtATime) {
  TempDir dir;
  std::string name = dir / "L.tgd";
  auto fields = list_fields();
  ASSERT_EQ(dbf_create(name.c_str(), 16, fields.data()), 0);
  DBF_HANDLE *h = nullptr;
  ASSERT_EQ(dbf_open(name.c_str(), 0, &h), 0);
  for (int i = 1; i <= 25; ++i) ASSERT_EQ(dbf_write(h, DBF_APPEND, record_text(i, 751).c_str()), 0);
  ASSERT_EQ(dbf_close(h), 0);
  Bytes written = read_file(name);

  ASSERT_EQ(dbf_open(name.c_str(), 0, &h), 0);
  {
    Watch w;
    // A window holds ten records of 752 bytes, so 25 records take three reads of 10, 10 and 5. The
    // last read stops at the record count and leaves out the end byte. The dbf_structure call
    // inside read_record adds no read.
    for (int i = 1; i <= 25; ++i) EXPECT_EQ(read_record(h, i), record_text(i, 751));
    auto reads = w.of(L4SYS_READ);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].offset, 546);
    EXPECT_EQ(reads[0].length, 7520);
    EXPECT_EQ(reads[1].offset, 546 + 7520);
    EXPECT_EQ(reads[2].offset, 546 + 2 * 7520);
    EXPECT_EQ(reads[2].length, 5 * 752);
    // Going back re-reads from that record on.
    g_calls.clear();
    EXPECT_EQ(read_record(h, 3), record_text(3, 751));
    // Record 3 lies before the current window, so a new one is read that covers records 3 to 12.
    // Record 12 is the last in it and needs no further read.
    EXPECT_EQ(read_record(h, 12), record_text(12, 751));
    reads = w.of(L4SYS_READ);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].offset, 546 + 2 * 752);
    EXPECT_TRUE(w.of(L4SYS_WRITE).empty());
  }
  std::string data(751, ' ');
  uint8_t deleted = 0;
  // Numbers outside 1 to the record count give 3, as distinct from 1 for a read that fails.
  EXPECT_EQ(dbf_read(h, 0, data.data(), &deleted), 3);
  EXPECT_EQ(dbf_read(h, 26, data.data(), &deleted), 3);
  EXPECT_EQ(dbf_read(h, -987, data.data(), &deleted), 3);
  EXPECT_EQ(dbf_close(h), 0);
  EXPECT_EQ(read_file(name), written) << "a table only read keeps its bytes";
}

TEST(ConverterTable, AppendingWritesAWindowAtATime) {
  TempDir dir;
  std::string name = dir / "L.tgd";
  auto fields = list_fields();
  ASSERT_EQ(dbf_create(name.c_str(), 16, fields.data()), 0);
  DBF_HANDLE *h = nullptr;
  ASSERT_EQ(dbf_open(name.c_str(), 0, &h), 0);
  Watch w;
  for (int i = 1; i <= 25; ++i) {
    // Writing at count + 1 is the same as appending. The count includes records still waiting in
    // the window, which is why it equals i after each call.
    ASSERT_EQ(dbf_write(h, i, record_text(i, 751).c_str()), 0);
    int32_t count = 0;
    ASSERT_EQ(dbf_record_count(h, &count), 0);
    EXPECT_EQ(count, i);
    if (i % 10 == 0) {
      // A full window has just been written: the count and the end byte are right.
      Bytes b = read_file(name);
      EXPECT_EQ(get32(b, 4), static_cast<uint32_t>(i));
      EXPECT_EQ(b.size(), 546u + 752u * i + 1);
      EXPECT_EQ(b.back(), 0x1A);
    }
  }
  Ymd before = today();
  ASSERT_EQ(dbf_close(h), 0);
  Ymd after = today();
  // Each full window goes out as 10 * 752 records bytes plus the end byte, 7521 in all, followed
  // by the four count bytes at offset 4. The next window starts at 546 + 7520 and so overwrites
  // the previous end byte. Closing writes the remaining 5 records (3761 bytes with the end byte)
  // and their count, then the seven bytes from offset 1, which hold date and count.
  auto writes = w.of(L4SYS_WRITE);
  struct Expect {
    int64_t offset, length;
  } expect[] = {{546, 7521}, {4, 4}, {546 + 7520, 7521}, {4, 4}, {546 + 15040, 3761}, {4, 4}, {1, 7}};
  ASSERT_EQ(writes.size(), std::size(expect));
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].offset, expect[i].offset) << i;
    EXPECT_EQ(writes[i].length, expect[i].length) << i;
  }
  Bytes b = read_file(name);
  Ymd date = header_date(b);
  EXPECT_TRUE(date == before || date == after);
  std::vector<std::vector<std::string>> none;
  Bytes expected = list_data_file({}, date);
  // Takes off the end byte of the empty table so that the records can follow the header; it is put
  // back after the last one.
  expected.pop_back();
  for (int i = 1; i <= 25; ++i) {
    std::string r = " " + record_text(i, 751);
    expected.insert(expected.end(), r.begin(), r.end());
  }
  expected.push_back(0x1A);
  put32(expected, 4, 25);
  EXPECT_EQ(b, expected);
}

// A record number may be at most one past the current count, and the count moves with each append.
// With 5 records 7 is refused; once record 6 has been appended, the same call is accepted. Refused
// writes leave the count alone.
TEST(ConverterTable, AppendNumbersAndRange) {
  TempDir dir;
  std::string name = dir / "t.dbf";
  write_file(name, small_table(5));
  DBF_HANDLE *h = nullptr;
  ASSERT_EQ(dbf_open(name.c_str(), 0, &h), 0);
  EXPECT_EQ(dbf_write(h, 7, "new7  7   "), 3);
  EXPECT_EQ(dbf_write(h, 0, "new0  0   "), 3);
  EXPECT_EQ(dbf_write(h, -1, "new   1   "), 3);
  EXPECT_EQ(dbf_write(h, DBF_APPEND, "new6  6   "), 0);
  EXPECT_EQ(dbf_write(h, 7, "new7  7   "), 0);
  EXPECT_EQ(dbf_write(h, 9, "new9  9   "), 3);
  // A null data pointer appends a blank record, read back below as ten spaces.
  EXPECT_EQ(dbf_write(h, DBF_APPEND, nullptr), 0);
  int32_t count = 0;
  ASSERT_EQ(dbf_record_count(h, &count), 0);
  EXPECT_EQ(count, 8);
  // Pending appends are read from the window.
  EXPECT_EQ(read_record(h, 7), "new7  7   ");
  EXPECT_EQ(read_record(h, 8), std::string(10, ' '));
  EXPECT_EQ(read_record(h, 2), "rec2  2   ");  // writes the window first
  EXPECT_EQ(get32(read_file(name), 4), 8u);
  EXPECT_EQ(dbf_close(h), 0);
  Bytes b = read_file(name);
  EXPECT_EQ(b.size(), 97u + 8 * 11 + 1);
  EXPECT_EQ(b.back(), 0x1A);
}

// Writing at an existing number inserts before that record and does not replace it.
TEST(ConverterTable, InsertingMovesTheFollowingRecords) {
  TempDir dir;
  std::string name = dir / "t.dbf";
  write_file(name, small_table(5));
  DBF_HANDLE *h = nullptr;
  ASSERT_EQ(dbf_open(name.c_str(), 0, &h), 0);
  // The pending insertion starts at 2, so a write at 3 continues it directly. A write at 1 does
  // not, so the pending records must reach the file first. There rec1 is still record 1, and the
  // new insertion pushes it to 2 and ins2 to 3.
  ASSERT_EQ(dbf_write(h, 2, "ins2  99  "), 0);
  ASSERT_EQ(dbf_write(h, 3, "ins3  98  "), 0);  // joins the pending insertion
  ASSERT_EQ(dbf_write(h, 1, "ins1  97  "), 0);  // writes it first, then a new one
  int32_t count = 0;
  ASSERT_EQ(dbf_record_count(h, &count), 0);
  EXPECT_EQ(count, 8);
  ASSERT_EQ(dbf_close(h), 0);
  Bytes b = read_file(name);
  EXPECT_EQ(get32(b, 4), 8u);
  ASSERT_EQ(b.size(), 97u + 8 * 11 + 1);
  EXPECT_EQ(b.back(), 0x1A);
  const char *order[] = {"ins1  97  ", "rec1  1   ", "ins2  99  ", "ins3  98  ",
                         "rec2  2   ", "rec3  3   ", "rec4  4   ", "rec5  5   "};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(std::string(b.begin() + 97 + 11 * i, b.begin() + 97 + 11 * (i + 1)), std::string(" ") + order[i])
        << i;
}

TEST(ConverterTable, InsertingMovesALongTailInPieces) {
  TempDir dir;
  std::string name = dir / "L.tgd";
  auto fields = list_fields();
  ASSERT_EQ(dbf_create(name.c_str(), 16, fields.data()), 0);
  DBF_HANDLE *h = nullptr;
  ASSERT_EQ(dbf_open(name.c_str(), 0, &h), 0);
  for (int i = 1; i <= 40; ++i) ASSERT_EQ(dbf_write(h, DBF_APPEND, record_text(i, 751).c_str()), 0);
  ASSERT_EQ(dbf_close(h), 0);
  ASSERT_EQ(dbf_open(name.c_str(), 0, &h), 0);
  {
    // Covers both the write and the close, so the move is recorded whichever of them carries it
    // out.
    Watch w;
    ASSERT_EQ(dbf_write(h, 2, record_text(100, 751).c_str()), 0);
    ASSERT_EQ(dbf_close(h), 0);
    // 39 records and the end byte (29,329 bytes) move in pieces of 8192, last first.
    auto reads = w.of(L4SYS_READ);
    ASSERT_EQ(reads.size(), 4u);
    // Everything from record 2 on moves up by 752 bytes. Source and target overlap, so the pieces
    // have to go from the end towards the front, or a piece would overwrite bytes not yet read.
    // Three pieces of 8192 leave 29,329 - 24,576 = 4753 bytes for the last, which starts at record
    // 2.
    int64_t tail = 39 * 752 + 1;
    EXPECT_EQ(reads[0].offset, 546 + 752 + tail - 8192);
    EXPECT_EQ(reads[0].length, 8192);
    EXPECT_EQ(reads[3].offset, 546 + 752);
    EXPECT_EQ(reads[3].length, tail - 3 * 8192);
  }
  ASSERT_EQ(dbf_open(name.c_str(), 0, &h), 0);
  int32_t count = 0;
  ASSERT_EQ(dbf_record_count(h, &count), 0);
  ASSERT_EQ(count, 41);
  EXPECT_EQ(read_record(h, 1), record_text(1, 751));
  EXPECT_EQ(read_record(h, 2), record_text(100, 751));
  for (int i = 3; i <= 41; ++i) EXPECT_EQ(read_record(h, i), record_text(i - 1, 751)) << i;
  EXPECT_EQ(dbf_close(h), 0);
  Bytes b = read_file(name);
  EXPECT_EQ(b.size(), 546u + 41 * 752 + 1);
  EXPECT_EQ(b.back(), 0x1A);
}

TEST(ConverterTable, DeletedRecordsAreReadWithTheirFlag) {
  TempDir dir;
  std::string name = dir / "t.dbf";
  write_file(name, make_table({{"A", 'C', 3}}, {{false, {"one"}}, {true, {"two"}}, {false, {"thr"}}}));
  DBF_HANDLE *h = nullptr;
  ASSERT_EQ(dbf_open(name.c_str(), 0, &h), 0);
  // Starts at 9, a value the flag cannot have, so that a 0 must have been written by the read.
  uint8_t deleted = 9;
  EXPECT_EQ(read_record(h, 1, &deleted), "one");
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(read_record(h, 2, &deleted), "two");
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(read_record(h, 3, &deleted), "thr");
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(dbf_close(h), 0);
}

TEST(ConverterTable, RecordsTheFileDoesNotHoldAreReadErrors) {
  TempDir dir;
  std::string name = dir / "t.dbf";
  Bytes b = small_table(3);
  put32(b, 4, 6);  // the count names three records more than there are
  write_file(name, b);
  DBF_HANDLE *h = nullptr;
  ASSERT_EQ(dbf_open(name.c_str(), 0, &h), 0);
  // The read window reaches past the end of the file, yet the records that are there must still be
  // delivered.
  EXPECT_EQ(read_record(h, 3), "rec3  3   ");
  std::string data(10, ' ');
  uint8_t deleted = 0;
  // Records 4 to 6 are within the count but not in the file, which gives 1; record 7 is beyond the
  // count and gives 3. Neither spoils the handle, as the read of record 1 afterwards shows.
  EXPECT_EQ(dbf_read(h, 4, data.data(), &deleted), 1);
  EXPECT_EQ(dbf_read(h, 6, data.data(), &deleted), 1);
  EXPECT_EQ(dbf_read(h, 7, data.data(), &deleted), 3);
  EXPECT_EQ(read_record(h, 1), "rec1  1   ");
  EXPECT_EQ(dbf_close(h), 0);

  // Records appended to such a table would land far behind the data: refused.
  ASSERT_EQ(dbf_open(name.c_str(), 0, &h), 0);
  // The write succeeds because the record only goes into the window. The mismatch comes out when
  // the window is written, so dbf_close returns 4, and the file must stay as it was, header date
  // included.
  EXPECT_EQ(dbf_write(h, DBF_APPEND, "new   7   "), 0);
  EXPECT_EQ(dbf_close(h), 4);
  EXPECT_EQ(read_file(name), b);
  ASSERT_EQ(dbf_open(name.c_str(), 0, &h), 0);
  EXPECT_EQ(dbf_write(h, 2, "ins   2   "), 0);
  EXPECT_EQ(dbf_close(h), 4);
  EXPECT_EQ(read_file(name), b);
}

TEST(ConverterTable, ATableClaimingTheLargestCountTakesNoMoreRecords) {
  TempDir dir;
  std::string name = dir / "t.dbf";
  Bytes b = small_table(3);
  // The largest count that still opens; 0x80000000 is refused by dbf_open. One more record would
  // overflow a signed 32-bit count, so appending and inserting are both refused with 3 at the call
  // itself.
  put32(b, 4, 0x7FFFFFFF);
  write_file(name, b);
  DBF_HANDLE *h = nullptr;
  ASSERT_EQ(dbf_open(name.c_str(), 0, &h), 0);
  EXPECT_EQ(dbf_write(h, DBF_APPEND, "new   7   "), 3);
  EXPECT_EQ(dbf_write(h, 2, "ins   2   "), 3);
  EXPECT_EQ(dbf_write(h, 0x7FFFFFFF, "ins   2   "), 3);
  dbf_close(h);
  EXPECT_EQ(read_file(name), b);
}

TEST(ConverterTable, VeryLongRecordsGetAWindowOfOne) {
  TempDir dir;
  std::string name = dir / "t.dbf";
  // 128 fields of 255 bytes: a record of 32,641 bytes, beyond the largest window.
  std::vector<Field> fields;
  for (int i = 0; i < 128; ++i) fields.push_back(Field{"F" + std::to_string(i), 'C', 255});
  std::vector<Record> recs;
  for (int r = 0; r < 3; ++r) {
    Record rec;
    for (int i = 0; i < 128; ++i) rec.values.push_back(std::string(255, static_cast<char>('a' + (r + i) % 26)));
    recs.push_back(rec);
  }
  // The table comes from the test's own writer because dbf_create would refuse it: width 255 and a
  // sum above 4000 are both over its limits. Opening has no such limits.
  write_file(name, make_table(fields, recs));
  DBF_HANDLE *h = nullptr;
  ASSERT_EQ(dbf_open(name.c_str(), 0, &h), 0);
  for (int r = 1; r <= 3; ++r) {
    std::string data = read_record(h, r);
    ASSERT_EQ(data.size(), 32640u);
    EXPECT_EQ(data[0], 'a' + (r - 1) % 26);
    // Field i of record r is filled with letter (r + i) % 26, so the last byte comes from field
    // 127. For the first record that is 127 % 26 = 23, an 'x'.
    EXPECT_EQ(data[32639], 'a' + (r - 1 + 127) % 26);
  }
  std::string rec(32640, 'Z');
  {
    Watch w;
    ASSERT_EQ(dbf_write(h, DBF_APPEND, rec.c_str()), 0);  // a full window at once
    // The record with its end byte, then the count.
    ASSERT_EQ(w.of(L4SYS_WRITE).size(), 2u);
    EXPECT_EQ(w.of(L4SYS_WRITE)[0].length, 32641 + 1);
  }
  EXPECT_EQ(read_record(h, 4), rec);
  EXPECT_EQ(dbf_close(h), 0);
}

TEST(ConverterTable, OneRecordWindow) {
  TempDir dir;
  std::string name = dir / "t.dbf";
  write_file(name, small_table(4));
  DBF_HANDLE *h = nullptr;
  // Mode 0x80 limits the window to one record. Four records therefore take four reads, where mode
  // 0 would fit them into one, and each append is written at once.
  ASSERT_EQ(dbf_open(name.c_str(), 0x80, &h), 0);
  Watch w;
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(read_record(h, i).substr(0, 4), "rec" + std::to_string(i));
  EXPECT_EQ(w.of(L4SYS_READ).size(), 4u);
  ASSERT_EQ(dbf_write(h, DBF_APPEND, "five  5   "), 0);
  ASSERT_EQ(dbf_write(h, DBF_APPEND, "six   6   "), 0);
  EXPECT_EQ(w.of(L4SYS_WRITE).size(), 4u) << "each record and its count";
  EXPECT_EQ(dbf_close(h), 0);
}

TEST(ConverterTable, ClosedAndUnknownHandlesAreRefused) {
  TempDir dir;
  std::string name = dir / "t.dbf";
  write_file(name, small_table(2));
  DBF_HANDLE *h = nullptr;
  ASSERT_EQ(dbf_open(name.c_str(), 0, &h), 0);
  DBF_HANDLE *other = nullptr;
  write_file(dir / "u.dbf", small_table(1));
  // Opened while the first table is still open. If it were opened after the close, it could be
  // given the same address, and the stale handle would then name a live table.
  ASSERT_EQ(dbf_open((dir / "u.dbf").c_str(), 0, &other), 0);
  ASSERT_EQ(dbf_close(h), 0);
  for (DBF_HANDLE *bad : {h, static_cast<DBF_HANDLE *>(nullptr)}) {
    int32_t count;
    uint16_t length;
    uint8_t m, d, y, n, width, dec, deleted;
    DBF_FIELD fields[DBF_MAX_FIELDS];
    char fname[12], type, data[16];
    uint16_t off;
    EXPECT_EQ(dbf_record_count(bad, &count), 1);
    EXPECT_EQ(dbf_structure(bad, &length, &m, &d, &y, &n, fields), 1);
    EXPECT_EQ(dbf_field_info(bad, 1, fname, &off, &type, &width, &dec), 1);
    EXPECT_EQ(dbf_read(bad, 1, data, &deleted), 1);
    EXPECT_EQ(dbf_write(bad, DBF_APPEND, data), 1);
    EXPECT_EQ(dbf_close(bad), 1);
  }
  // The other table is still open and sound.
  EXPECT_EQ(read_record(other, 1), "rec1  1   ");
  EXPECT_EQ(dbf_close(other), 0);
}

// The header is rewritten only if something was written; reading alone must leave the old date in
// place.
TEST(ConverterTable, ClosingAWrittenTableDatesItAndReadOnlyKeepsIt) {
  TempDir dir;
  std::string name = dir / "t.dbf";
  Bytes original = small_table(2);
  write_file(name, original);
  DBF_HANDLE *h = nullptr;
  ASSERT_EQ(dbf_open(name.c_str(), 0, &h), 0);
  read_record(h, 1);
  read_record(h, 2);
  ASSERT_EQ(dbf_close(h), 0);
  EXPECT_EQ(read_file(name), original);

  ASSERT_EQ(dbf_open(name.c_str(), 0, &h), 0);
  ASSERT_EQ(dbf_write(h, DBF_APPEND, "rec3  3   "), 0);
  Ymd before = today();
  ASSERT_EQ(dbf_close(h), 0);
  Ymd after = today();
  Bytes b = read_file(name);
  Ymd date = header_date(b);
  EXPECT_TRUE(date == before || date == after);
  EXPECT_EQ(get32(b, 4), 3u);
}

TEST(ConverterTable, AFailedWindowWriteLeavesAHandleOnlyForClosing) {
  TempDir dir;
  std::string name = dir / "L.tgd";
  auto fields = list_fields();
  ASSERT_EQ(dbf_create(name.c_str(), 16, fields.data()), 0);
  DBF_HANDLE *h = nullptr;
  ASSERT_EQ(dbf_open(name.c_str(), 0, &h), 0);
  {
    Watch w(L4SYS_WRITE, 1, ENOSPC);
    // Nine records fit into the window without a write. The tenth fills it, so the failure
    // surfaces in that call and affects all ten.
    for (int i = 1; i <= 9; ++i) ASSERT_EQ(dbf_write(h, DBF_APPEND, record_text(i, 751).c_str()), 0);
    EXPECT_EQ(dbf_write(h, DBF_APPEND, record_text(10, 751).c_str()), 4);
  }
  std::string data(751, ' ');
  uint8_t deleted;
  EXPECT_EQ(dbf_write(h, DBF_APPEND, data.c_str()), 1);
  EXPECT_EQ(dbf_read(h, 1, data.data(), &deleted), 1);
  int32_t count = -1;
  // The count is still available and has gone back to 0, the number of records that reached the
  // file. Closing then succeeds, and the header keeps that count.
  EXPECT_EQ(dbf_record_count(h, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(dbf_close(h), 0);
  Bytes b = read_file(name);
  EXPECT_EQ(get32(b, 4), 0u);
}

// With 12 records, writes 1 and 2 are the first window and its count, made while appending.
// Closing makes write 3 (the last two records), write 4 (their count) and then the header. Failing
// write 3 leaves the count at 10. Failing write 4 still gives 12, because closing carries on and
// the header write includes the count, but the result stays 4.
TEST(ConverterTable, ClosingReportsTheFirstFailureAndReleasesTheHandle) {
  TempDir dir;
  std::string name = dir / "L.tgd";
  auto fields = list_fields();
  struct Case {
    const char *what;
    int32_t op, index, err;
    int records;
    int32_t expected;
    uint32_t count_in_file;
  } cases[] = {
      {"last window", L4SYS_WRITE, 3, ENOSPC, 12, 4, 10},
      {"last window, short", L4SYS_WRITE, 3, L4SYS_SHORT, 12, 4, 10},
      {"count after the last window", L4SYS_WRITE, 4, ENOSPC, 12, 4, 12},
      {"header date and count", L4SYS_WRITE, 3, ENOSPC, 10, 4, 10},
      {"close", L4SYS_CLOSE, 1, EIO, 3, 1, 3},
  };
  for (const Case &c : cases) {
    // Starts each case from an empty table. As dbf_create refuses a file that is open, this also
    // needs the previous case's failed close to have released its lock.
    ASSERT_EQ(dbf_create(name.c_str(), 16, fields.data()), 0);
    DBF_HANDLE *h = nullptr;
    ASSERT_EQ(dbf_open(name.c_str(), 0, &h), 0);
    {
      // Installed after creating and opening, so the index counts only the writes made by the
      // appends and the close.
      Watch w(c.op, c.index, c.err);
      for (int i = 1; i <= c.records; ++i)
        ASSERT_EQ(dbf_write(h, DBF_APPEND, record_text(i, 751).c_str()), 0) << c.what;
      EXPECT_EQ(dbf_close(h), c.expected) << c.what;
    }
    // The handle is gone even though closing reported an error, so a second close is refused like
    // one on an unknown handle.
    EXPECT_EQ(dbf_close(h), 1) << c.what;
    Bytes b = read_file(name);
    EXPECT_EQ(get32(b, 4), c.count_in_file) << c.what;
  }
}

}  // namespace
