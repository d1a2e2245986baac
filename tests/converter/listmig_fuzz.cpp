// Fuzz target: the converter's table routines on arbitrary file contents.
// Each input is a whole table file: it is opened, its structure and fields
// are asked for, its records read, and a few records appended and inserted,
// as the converter and its callers would.
#include "l4dbf.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string g_name;

// One scratch file per process, unlinked at once and reached through its
// descriptor, so that nothing is left behind however the run ends.
const char *scratch_name() {
  if (g_name.empty()) {
    const char *dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/listmig-fuzz-XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) std::abort();
    unlink(tmpl.c_str());
    g_name = "/proc/self/fd/" + std::to_string(fd);
  }
  return g_name.c_str();
}

bool put_file(const char *name, const uint8_t *data, size_t size) {
  FILE *f = std::fopen(name, "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *name = scratch_name();
  if (!put_file(name, data, size)) return 0;
  // An odd-sized input also tries the one-record window.
  const uint8_t mode = (size & 1) != 0 ? DBF_ONE_RECORD : DBF_EXCLUSIVE;
  DBF_HANDLE *h = nullptr;
  if (dbf_open(name, mode, &h) != DBF_OK) return 0;

  int32_t count = 0;
  uint16_t length = 0;
  uint8_t month, day, year, fields = 0;
  static DBF_FIELD table[DBF_MAX_FIELDS];
  if (dbf_record_count(h, &count) != DBF_OK ||
      dbf_structure(h, &length, &month, &day, &year, &fields, table) != DBF_OK) {
    std::abort();  // a handle that opened answers these
  }
  for (int16_t k = 0; k <= fields + 1; ++k) {
    char fname[12];
    uint16_t offset;
    char type;
    uint8_t width, decimals;
    if (dbf_field_info(h, k, fname, &offset, &type, &width, &decimals) == DBF_OK) {
      if (std::strlen(fname) > 11 || offset + width > length) std::abort();
    }
  }

  std::string record(length, '\0');
  uint8_t deleted = 0;
  const int32_t last = count < 300 ? count : 300;
  for (int32_t n = 0; n <= last + 1; ++n) dbf_read(h, n, record.data(), &deleted);
  if (count > 0) dbf_read(h, 1, record.data(), &deleted);  // back to the start

  // A few writes: appends, an insertion before record 1, and a blank record.
  std::string fill(length, 'x');
  dbf_write(h, DBF_APPEND, fill.c_str());
  if (count > 0) dbf_write(h, 1, fill.c_str());
  dbf_write(h, DBF_APPEND, nullptr);
  int32_t after = 0;
  if (dbf_record_count(h, &after) == DBF_OK && after > 0) dbf_read(h, after, record.data(), &deleted);
  dbf_close(h);
  return 0;
}
