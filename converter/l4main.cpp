// l4main.cpp: listmig, the list converter.
//
// Turns a dBASE III table (the list files of the DOS label programs are such
// tables) into the two files of a Tagsmith list in the current directory:
//   NAME.tgd  a dBASE III table: PRCNT L(1), then FLD1 ... FLD15 C(50); every
//             record has "T" in PRCNT and input column k in FLDk;
//   NAME.tgx  the caption file: the signature "Orvex Tagsmith For Windows" and
//             a NUL, a 0x00 byte, 15 NUL-terminated captions (the input's field
//             names, then "Field %2d" for the columns it does not fill), and the
//             two closing bytes 0x01 0x00.
// Messages go to standard output; the exit code is 0 after a conversion and
// after the usage text asked for with -h or --help, and 1 after the usage text
// for a command line without exactly one file name and after every failure
// or refusal.
#include "l4dbf.h"
#include "l4rules.h"
#include "l4sys.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int32_t LIST_COLUMNS = 15;
constexpr int32_t COLUMN_WIDTH = 50;
constexpr int32_t LIST_DATA_LENGTH = 1 + LIST_COLUMNS * COLUMN_WIDTH;  // PRCNT and the columns
constexpr char SIGNATURE[] = "Orvex Tagsmith For Windows";

const char *const BANNER =
    "LISTMIG:  Converts the list files of the DOS label programs\n"
    "           into list files of Tagsmith, the label application\n"
    "           for Windows.\n"
    "\n"
    "           It also converts most dBASE III files into Tagsmith\n"
    "           list files.\n"
    "\n";

const char *const USAGE =
    "Usage:     listmig FILE\n"
    "           converts the dBASE III table FILE (a list of the DOS\n"
    "           label programs, or any dBASE III table) into the two\n"
    "           list files of Tagsmith in the current directory.\n"
    "           For example:\n\n"
    "           listmig mylist.tgb\n\n"
    "           converts mylist.tgb to mylist.tgd and mylist.tgx.\n"
    "           listmig -h (or --help) shows this text.\n";

// What a conversion holds. Whatever is still open when it ends is closed
// (the tables first, so that the records converted so far reach the list
// file; the files stay as they are) and the names and the buffer are freed;
// a conversion that did not complete then says that it was canceled.
struct LIST4_RUN {
  char *input_name = nullptr;
  char *data_name = nullptr;
  char *caption_name = nullptr;
  DBF_HANDLE *input = nullptr;
  DBF_HANDLE *output = nullptr;
  int32_t caption_fd = -1;
  int64_t caption_size = 0;  // bytes written to the caption file so far
  char *input_record = nullptr;
  bool completed = false;

  LIST4_RUN() = default;
  LIST4_RUN(const LIST4_RUN &) = delete;
  LIST4_RUN &operator=(const LIST4_RUN &) = delete;
  ~LIST4_RUN() {
    if (input != nullptr) dbf_close(input);
    if (output != nullptr) dbf_close(output);
    if (caption_fd >= 0) l4sys_close(caption_fd);
    std::free(input_name);
    std::free(data_name);
    std::free(caption_name);
    std::free(input_record);
    if (!completed) std::fputs("\nConversion canceled.\n", stdout);
  }
};

bool same_file(const char *a, const char *b) {
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Asks whether an existing list may be replaced.  Reads characters until Y or
// N; the end of the input (or no input at all) answers N.  Each character is
// read on its own, so that nothing after the answer is taken from a standard
// input that later commands share.
bool may_replace(const char *name) {
  std::printf("\nDo you want to replace the existing %s? ", name);
  std::fflush(stdout);
  bool yes = false;
  for (;;) {
    unsigned char byte = 0;
    ssize_t n = read(0, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) break;
    int c = std::toupper(byte);
    if (c == 'Y') {
      yes = true;
      break;
    }
    if (c == 'N') break;
  }
  std::fputs("\n", stdout);
  return yes;
}

// Creates the caption file like a table: opened without truncation, locked for
// exclusive use, then emptied.
int32_t create_caption_file(const char *name) {
  // Without waiting: a pipe that nobody reads is refused rather than waited on.
  int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return -1;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      l4sys_truncate(fd) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool write_caption_bytes(LIST4_RUN &run, const void *bytes, int64_t length) {
  if (l4sys_write(run.caption_fd, bytes, length, run.caption_size) != length) return false;
  run.caption_size += length;
  return true;
}

// Writes one caption with its terminating NUL.
bool write_caption(LIST4_RUN &run, const char *text) {
  return write_caption_bytes(run, text, static_cast<int64_t>(std::strlen(text)) + 1);
}

void field_warnings(const DBF_FIELD &f) {
  if (f.width > COLUMN_WIDTH)
    std::printf("The %s field, which is wider than 50 characters, will be truncated.\n", f.name);
  switch (f.type) {
    case 'C': break;
    case 'D': std::printf("The %s field, which is a date field, will be converted to text.\n", f.name); break;
    case 'L':
      std::printf("The %s field, which is a logical field, will be converted to T or F.\n", f.name);
      break;
    case 'M': std::printf("The %s field, which is a memo field will be left blank.\n", f.name); break;
    case 'N':
    case 'F':  // floating numbers (dBASE IV) are numeric text as well
      std::printf("The %s field, which is a numeric field, will be converted to text.\n", f.name);
      break;
    default:
      std::printf("The %s field, which is of a type the list cannot hold, will be left blank.\n",
                  f.name);
      break;
  }
}

// The input's full name and the two list names beside it; refused when a
// list file is the input itself, or when an existing list is not to be
// replaced.
bool name_files(LIST4_RUN &run, const char *argument) {
  run.input_name = list4_full_path(argument);
  if (run.input_name == nullptr ||
      list4_output_names(run.input_name, &run.data_name, &run.caption_name) != 0) {
    std::fputs("Not enough memory.\n", stdout);
    return false;
  }
  // A list file that is the input itself (named so, or reached by another
  // path or link) would be emptied before it is read.
  const char *clash = same_file(run.input_name, run.data_name)      ? run.data_name
                      : same_file(run.input_name, run.caption_name) ? run.caption_name
                                                                    : nullptr;
  if (clash != nullptr) {
    std::printf("%s is the file being converted and cannot be replaced.\n", clash);
    return false;
  }
  // The existing list: can it be opened for reading?  (Without waiting, should
  // the name be a pipe.)
  int probe = open(run.data_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (probe >= 0) {
    close(probe);
    if (!may_replace(run.data_name)) return false;
  }
  return true;
}

// Whether the file's first byte is one of dBASE IV's versions (0x8B with a
// memo file, 0x43, 0x63, 0x7B, 0x8E, 0xCB, 0xFB): the low three bits 3, but
// not the dBASE III versions 0x03 and 0x83.
bool is_dbase4_table(const char *name) {
  int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  unsigned char version = 0;
  const bool got = read(fd, &version, 1) == 1;
  close(fd);
  return got && (version & 0x07) == 3 && version != 0x03 && version != 0x83;
}

bool open_input(LIST4_RUN &run) {
  const char *input_name = run.input_name;
  switch (dbf_open(input_name, DBF_EXCLUSIVE, &run.input)) {
    case DBF_OK: return true;
    case DBF_NOT_DBASE:
      if (is_dbase4_table(input_name))
        std::printf("%s is a dBASE IV table; listmig reads dBASE III tables only.\n", input_name);
      else
        std::printf("%s is not a dBASE file.\n", input_name);
      return false;
    case DBF_MEMORY: std::fputs("Not enough memory.\n", stdout); return false;
    case DBF_LOCKED: std::printf("%s is locked by another user.\n", input_name); return false;
    default: std::printf("Error opening %s.", input_name); return false;
  }
}

// The list data file: PRCNT, then the columns; created and opened.
bool create_list(LIST4_RUN &run) {
  const char *data_name = run.data_name;
  DBF_FIELD list_fields[1 + LIST_COLUMNS] = {};
  std::strcpy(list_fields[0].name, "PRCNT");
  list_fields[0].type = 'L';
  list_fields[0].width = 1;
  for (int32_t k = 1; k <= LIST_COLUMNS; ++k) {
    std::snprintf(list_fields[k].name, sizeof list_fields[k].name, "FLD%d", static_cast<int>(k));
    list_fields[k].type = 'C';
    list_fields[k].width = COLUMN_WIDTH;
  }
  switch (dbf_create(data_name, 1 + LIST_COLUMNS, list_fields)) {
    case DBF_OK: break;
    case DBF_WRITE: std::printf("Write error creating %s.\n", data_name); return false;
    default: std::printf("Error creating %s.\n", data_name); return false;
  }
  switch (dbf_open(data_name, DBF_EXCLUSIVE, &run.output)) {
    case DBF_OK: return true;
    case DBF_NOT_DBASE: std::printf("%s is not a dBASE III file.\n", data_name); return false;
    case DBF_MEMORY: std::printf("Not enough memory to open %s.\n", data_name); return false;
    case DBF_LOCKED: std::printf("%s is locked by another user.\n", data_name); return false;
    default: std::printf("Error opening %s.\n", data_name); return false;
  }
}

// What is read of the input's structure.
struct LIST4_INPUT {
  int32_t record_count = 0;
  int32_t converted = 0;  // fields that become columns, at most 15
  DBF_FIELD fields[DBF_MAX_FIELDS];
};

bool read_structure(LIST4_RUN &run, LIST4_INPUT &in) {
  if (dbf_record_count(run.input, &in.record_count) != DBF_OK) {
    std::printf("Error getting record field of %s.\n", run.input_name);
    return false;
  }
  uint16_t data_length = 0;
  uint8_t month = 0, day = 0, year = 0, field_count = 0;
  if (dbf_structure(run.input, &data_length, &month, &day, &year, &field_count, in.fields) != DBF_OK) {
    std::printf("Error reading file structure of %s.\n", run.input_name);
    return false;
  }
  run.input_record = static_cast<char *>(std::malloc(data_length > 0 ? data_length : 1));
  if (run.input_record == nullptr) {
    std::fputs("Insufficient memory for record buffer.\n", stdout);
    return false;
  }
  in.converted = field_count;
  if (in.converted > LIST_COLUMNS) {
    std::printf("There are more than 15 fields in %s\nonly the first 15 will be converted.\n",
                run.input_name);
    in.converted = LIST_COLUMNS;
  }
  return true;
}

// The caption file: the signature, a caption per column (with a warning for
// each input field that does not convert as it is), the closing bytes.
bool write_captions(LIST4_RUN &run, const LIST4_INPUT &in) {
  run.caption_fd = create_caption_file(run.caption_name);
  if (run.caption_fd < 0) {
    std::printf("Error creating %s file.\n", run.caption_name);
    return false;
  }
  static_assert(sizeof SIGNATURE == 27, "signature and its NUL");
  const uint8_t after_signature = 0x00;
  bool written = write_caption_bytes(run, SIGNATURE, sizeof SIGNATURE) &&
                 write_caption_bytes(run, &after_signature, 1);
  for (int32_t k = 1; written && k <= in.converted; ++k) {
    field_warnings(in.fields[k - 1]);
    written = write_caption(run, in.fields[k - 1].name);
  }
  for (int32_t k = in.converted + 1; written && k <= LIST_COLUMNS; ++k) {
    char caption[24];
    std::snprintf(caption, sizeof caption, "Field %2d", static_cast<int>(k));
    written = write_caption(run, caption);
  }
  const uint8_t closing[2] = {0x01, 0x00};
  if (!written || !write_caption_bytes(run, closing, 2)) {
    std::printf("Error writing %s.\n", run.caption_name);
    return false;
  }
  return true;
}

// Fills the columns of `list_record` from the input record `number` (in
// run.input_record).
bool fill_columns(LIST4_RUN &run, const LIST4_INPUT &in, int32_t number, char *list_record) {
  for (int16_t k = 1; k <= in.converted; ++k) {
    char name[12];
    uint16_t offset = 0;
    char type = 0;
    uint8_t width = 0, decimals = 0;
    if (dbf_field_info(run.input, k, name, &offset, &type, &width, &decimals) != DBF_OK) {
      std::printf("Error getting field information, record %d, field %d.\n",
                  static_cast<int>(number), static_cast<int>(k));
      return false;
    }
    char *column = list_record + 1 + (k - 1) * COLUMN_WIDTH;
    const char *value = run.input_record + offset;
    const int32_t w = width < COLUMN_WIDTH ? width : COLUMN_WIDTH;
    switch (type) {
      case 'C':
      case 'L':
      case 'N':
      case 'F': std::memcpy(column, value, static_cast<size_t>(w)); break;
      case 'D': list4_date_text(value, width, column); break;
      default: break;  // memo and unknown types: the column stays blank
    }
  }
  return true;
}

// Every live input record becomes the next list record.
bool copy_records(LIST4_RUN &run, const LIST4_INPUT &in) {
  int32_t next_output = 1;
  char list_record[LIST_DATA_LENGTH];
  for (int32_t number = 1; number <= in.record_count; ++number) {
    list_record[0] = 'T';
    std::memset(list_record + 1, ' ', LIST_DATA_LENGTH - 1);

    uint8_t deleted = 0;
    switch (dbf_read(run.input, number, run.input_record, &deleted)) {
      case DBF_OK: break;
      case DBF_RANGE: std::fputs("Record number is out of range.\n", stdout); return false;
      case DBF_LOCKED: std::printf("%s is locked by another user.\n", run.input_name); return false;
      default: std::printf("Error reading %s.", run.input_name); return false;
    }
    if (deleted) continue;
    if (!fill_columns(run, in, number, list_record)) return false;

    switch (dbf_write(run.output, next_output, list_record)) {
      case DBF_OK: break;
      case DBF_RANGE: std::fputs("Record number is out of range.\n", stdout); return false;
      case DBF_LOCKED: std::printf("%s is locked by another user.\n", run.data_name); return false;
      default: std::printf("Error writing %s.\n", run.data_name); return false;
    }
    ++next_output;
  }
  return true;
}

// Closing writes the last records and the list's header: only when both
// files are complete is the conversion a success.
bool close_files(LIST4_RUN &run) {
  dbf_close(run.input);
  run.input = nullptr;
  const bool data_closed = dbf_close(run.output) == DBF_OK;
  run.output = nullptr;
  const bool caption_closed = l4sys_close(run.caption_fd) == 0;
  run.caption_fd = -1;
  if (!data_closed) std::printf("Error writing %s.\n", run.data_name);
  if (!caption_closed) std::printf("Error writing %s.\n", run.caption_name);
  return data_closed && caption_closed;
}

int convert(const char *argument) {
  LIST4_RUN run;
  LIST4_INPUT in;
  if (!name_files(run, argument) || !open_input(run) || !create_list(run) || !read_structure(run, in) ||
      !write_captions(run, in))
    return 1;

  std::fputs("\n           Conversion in progress...\n", stdout);
  std::fflush(stdout);
  if (!copy_records(run, in) || !close_files(run)) return 1;

  std::fputs("\n", stdout);
  std::printf("           Conversion of %s\n", run.input_name);
  std::printf("           to %s and %s completed successfully.\n", run.data_name, run.caption_name);
  run.completed = true;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::fputs(BANNER, stdout);
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (argc != 2) {
    if (argc > 2) std::fputs("listmig converts one file; name only that file.\n\n", stdout);
    std::fputs(USAGE, stdout);
    return 1;
  }
  return convert(argv[1]);
}
