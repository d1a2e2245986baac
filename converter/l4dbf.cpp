// l4dbf.cpp: the converter's dBASE III table routines (see l4dbf.h).
//
// Table file layout (all numbers little-endian):
//   0      version: 0x03, or 0x83 when the table has a memo field
//   1-3    date of the last update: year - 1900, month, day
//   4-7    number of records
//   8-9    header length; the records start there
//   10-11  record length: 1 (deletion flag) + the sum of the field widths
//   32...  32-byte field descriptors, ended by 0x0D (and a 0x00 when we write it)
//   then the records, then a 0x1A end-of-file byte.
// Field descriptor: name (11 bytes, NUL padded), type (11), width (16),
// decimals (17); the other bytes are zero.
#include "l4dbf.h"

#include "l4sys.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

enum WINDOW_STATE : uint8_t {
  WINDOW_READ,    // read records (or empty)
  WINDOW_APPEND,  // pending appends
  WINDOW_INSERT,  // a pending insertion
};

constexpr int32_t HEADER_BUFFER = 4200;  // room for 128 descriptors and the end bytes
constexpr int32_t MAX_DATA_LENGTH = 4000;
constexpr int32_t COPY_PIECE = 8192;     // piece size when an insertion moves the file's tail
constexpr uint8_t END_OF_FIELDS = 0x0D;
constexpr uint8_t END_OF_FILE = 0x1A;

uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Today's local date as the header stores it: year - 1900, month, day.
void today(uint8_t *out) {
  time_t now = time(nullptr);
  struct tm tm_now;
  if (localtime_r(&now, &tm_now) == nullptr) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  out[0] = static_cast<uint8_t>(tm_now.tm_year);
  out[1] = static_cast<uint8_t>(tm_now.tm_mon + 1);
  out[2] = static_cast<uint8_t>(tm_now.tm_mday);
}

// Window buffer size for a record length (deletion flag included).  The
// buffer always holds at least one record and the end-of-file byte.
uint32_t window_size_for(uint16_t record_length) {
  uint32_t size;
  if (record_length <= 64)
    size = 512;
  else if (record_length <= 128)
    size = 1024;
  else if (record_length <= 256)
    size = 2048;
  else if (record_length <= 512)
    size = 4096;
  else if (record_length <= 1024)
    size = 8192;
  else
    size = 16384;
  uint32_t least = static_cast<uint32_t>(record_length) + 1;
  return size < least ? least : size;
}

}  // namespace

struct DBF_HANDLE {
  DBF_HANDLE *next;          // the next open table (newest first)
  int32_t fd;
  uint8_t state;             // WINDOW_STATE
  int32_t record_count;      // records in the file, as last read or written
  bool header_changed;       // records have reached the file
  uint16_t record_length;    // deletion flag included
  uint16_t header_length;
  uint32_t window_size;      // bytes in the window buffer
  uint32_t window_capacity;  // pending records the window holds before it is written
  int32_t window_first;      // record number of the first record in the window
  int32_t window_records;    // records in the window
  uint8_t *window;           // null once a failed window write released it
  uint8_t field_count;
  DBF_FIELD *fields;
  uint8_t year;              // date of the last update as the header gives it
  uint8_t month;
  uint8_t day;
};

namespace {

DBF_HANDLE *g_open_tables = nullptr;

DBF_HANDLE *find_handle(const DBF_HANDLE *handle) {
  if (handle == nullptr) return nullptr;
  for (DBF_HANDLE *h = g_open_tables; h != nullptr; h = h->next)
    if (h == handle) return h;
  return nullptr;
}

int32_t pending_records(const DBF_HANDLE *h) {
  return h->state == WINDOW_READ ? 0 : h->window_records;
}

void release_handle(DBF_HANDLE *h) {
  std::free(h->window);
  std::free(h->fields);
  std::free(h);
}

// Drops the window's records and its buffer after a failed window write.
int32_t window_failed(DBF_HANDLE *h, int32_t code) {
  h->window_records = 0;
  h->state = WINDOW_READ;
  std::free(h->window);
  h->window = nullptr;
  return code;
}

int64_t record_offset(const DBF_HANDLE *h, int32_t number) {
  return static_cast<int64_t>(h->header_length) +
         static_cast<int64_t>(number - 1) * static_cast<int64_t>(h->record_length);
}

// Moves the bytes from `start` to `end` (the end of the file) towards the end
// by `shift` bytes, last piece first.
int32_t move_tail(DBF_HANDLE *h, int64_t start, int64_t end, int64_t shift) {
  if (end <= start) return DBF_OK;
  uint8_t *piece = static_cast<uint8_t *>(std::malloc(COPY_PIECE));
  if (piece == nullptr) return DBF_MEMORY;
  int32_t rc = DBF_OK;
  int64_t pos = end;
  while (pos > start) {
    int64_t len = pos - start < COPY_PIECE ? pos - start : COPY_PIECE;
    pos -= len;
    if (l4sys_read(h->fd, piece, len, pos) != len) {
      rc = DBF_ERROR;
      break;
    }
    if (l4sys_write(h->fd, piece, len, pos + shift) != len) {
      rc = DBF_WRITE;
      break;
    }
  }
  std::free(piece);
  return rc;
}

// Writes the pending records of the window, if any, and the new record count.
int32_t write_window(DBF_HANDLE *h) {
  if (h->state == WINDOW_READ || h->window_records == 0) return DBF_OK;
  const int64_t length = static_cast<int64_t>(h->window_records) * h->record_length;
  // The records the count names must all be in the file: a header that claims
  // more would have the window written far past the data, leaving a gap.
  const int64_t size = l4sys_size(h->fd);
  if (size < record_offset(h, h->record_count + 1)) return window_failed(h, DBF_ERROR);
  if (h->state == WINDOW_APPEND) {
    // The window's records and the end-of-file byte behind them, in one piece.
    h->window[length] = END_OF_FILE;
    int64_t offset = record_offset(h, h->record_count + 1);
    if (l4sys_write(h->fd, h->window, length + 1, offset) != length + 1)
      return window_failed(h, DBF_WRITE);
  } else {
    // Make a gap for the window's records, then fill it.
    int64_t start = record_offset(h, h->window_first);
    int32_t rc = move_tail(h, start, size, length);
    if (rc != DBF_OK) return window_failed(h, rc);
    if (l4sys_write(h->fd, h->window, length, start) != length) return window_failed(h, DBF_WRITE);
  }
  h->record_count += h->window_records;
  // The records are in the file: from here on closing rewrites the count.
  h->header_changed = true;
  uint8_t count[4];
  put32(count, static_cast<uint32_t>(h->record_count));
  if (l4sys_write(h->fd, count, 4, 4) != 4) return window_failed(h, DBF_WRITE);
  h->window_records = 0;
  h->state = WINDOW_READ;
  return DBF_OK;
}

}  // namespace

int32_t dbf_create(const char *name, uint8_t field_count, const DBF_FIELD *fields) {
  if (name == nullptr || fields == nullptr || field_count == 0 || field_count > DBF_MAX_FIELDS)
    return DBF_ERROR;
  uint8_t *header = static_cast<uint8_t *>(std::calloc(HEADER_BUFFER, 1));
  if (header == nullptr) return DBF_MEMORY;

  today(header + 1);
  bool memo = false;
  int32_t data_length = 0;
  for (int32_t i = 0; i < field_count; ++i) {
    const DBF_FIELD &f = fields[i];
    uint8_t *d = header + 32 + 32 * i;
    size_t name_length = strnlen(f.name, sizeof f.name);
    if (name_length > 10) {
      std::free(header);
      return DBF_ERROR;
    }
    std::memcpy(d, f.name, name_length);
    char type = f.type;
    if (type >= 'a' && type <= 'z') type = static_cast<char>(type - 'a' + 'A');
    int32_t width;
    switch (type) {
      case 'L': width = 1; break;
      case 'M': width = 10; memo = true; break;
      case 'D': width = 8; break;
      case 'C':
      case 'N': width = f.width; break;
      default: std::free(header); return DBF_ERROR;
    }
    if (width == 0 || width > 254) {
      std::free(header);
      return DBF_ERROR;
    }
    data_length += width;
    if (data_length > MAX_DATA_LENGTH) {
      std::free(header);
      return DBF_ERROR;
    }
    d[11] = static_cast<uint8_t>(type);
    d[16] = static_cast<uint8_t>(width);
    d[17] = type == 'N' ? f.decimals : 0;
  }
  const int32_t end = 32 + 32 * field_count;
  header[0] = memo ? 0x83 : 0x03;
  header[end] = END_OF_FIELDS;
  header[end + 1] = 0x00;
  header[end + 2] = END_OF_FILE;
  const int32_t header_length = end + 2;
  put16(header + 8, static_cast<uint16_t>(header_length));
  put16(header + 10, static_cast<uint16_t>(data_length + 1));

  // Open without truncating, take the exclusive lock, and only then empty the
  // file: a file someone holds open (the table being converted, say) is refused
  // untouched.
  int fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::free(header);
    return DBF_ERROR;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || l4sys_truncate(fd) != 0) {
    close(fd);
    std::free(header);
    return DBF_ERROR;
  }
  int32_t rc = DBF_OK;
  if (l4sys_write(fd, header, header_length + 1, 0) != header_length + 1) rc = DBF_WRITE;
  if (l4sys_close(fd) != 0 && rc == DBF_OK) rc = DBF_WRITE;
  std::free(header);
  return rc;
}

int32_t dbf_open(const char *name, uint8_t mode, DBF_HANDLE **handle) {
  if (name == nullptr || handle == nullptr) return DBF_ERROR;
  const bool one_record = (mode & DBF_ONE_RECORD) != 0;
  mode = static_cast<uint8_t>(mode & ~DBF_ONE_RECORD);
  if (mode != DBF_EXCLUSIVE) return DBF_ERROR;  // shared access is not built

  int fd = open(name, O_RDWR | O_CLOEXEC);
  if (fd < 0) return DBF_ERROR;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return DBF_ERROR;
  }
  DBF_HANDLE *h = static_cast<DBF_HANDLE *>(std::calloc(1, sizeof(DBF_HANDLE)));
  if (h == nullptr) {
    close(fd);
    return DBF_MEMORY;
  }
  h->fd = fd;
  uint8_t *header = nullptr;
  int32_t rc = DBF_OK;

  do {
    uint8_t first[10];
    if (l4sys_read(fd, first, 10, 0) != 10) {
      rc = DBF_ERROR;
      break;
    }
    if (first[0] != 0x03 && first[0] != 0x83) {
      rc = DBF_NOT_DBASE;
      break;
    }
    const uint16_t header_length = get16(first + 8);
    if (header_length < 33) {  // not even room for the end of the descriptors
      rc = DBF_NOT_DBASE;
      break;
    }
    header = static_cast<uint8_t *>(std::malloc(header_length));
    if (header == nullptr) {
      rc = DBF_MEMORY;
      break;
    }
    if (l4sys_read(fd, header, header_length, 0) != header_length) {
      rc = DBF_ERROR;
      break;
    }
    const uint32_t count = get32(header + 4);
    if (count > static_cast<uint32_t>(INT32_MAX)) {  // record numbers are 32-bit signed
      rc = DBF_NOT_DBASE;
      break;
    }
    h->record_count = static_cast<int32_t>(count);
    h->year = header[1];
    h->month = header[2];
    h->day = header[3];
    h->header_length = header_length;
    h->state = WINDOW_READ;

    // Count the descriptors: each must lie wholly inside the header.
    int32_t n = 0;
    while (n < DBF_MAX_FIELDS) {
      int32_t pos = 32 + 32 * n;
      if (pos + 32 > header_length || header[pos] == END_OF_FIELDS) break;
      ++n;
    }
    h->fields = static_cast<DBF_FIELD *>(std::calloc(n > 0 ? n : 1, sizeof(DBF_FIELD)));
    if (h->fields == nullptr) {
      rc = DBF_MEMORY;
      break;
    }
    h->field_count = static_cast<uint8_t>(n);
    int32_t data_length = 0;
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t *d = header + 32 + 32 * i;
      DBF_FIELD &f = h->fields[i];
      int32_t k = 0;
      while (k < 11 && d[k] != 0) {
        f.name[k] = static_cast<char>(d[k]);
        ++k;
      }
      f.name[k] = '\0';
      f.type = static_cast<char>(d[11]);
      f.width = d[16];
      f.decimals = d[17];
      data_length += f.width;
    }
    h->record_length = get16(header + 10);
    if (static_cast<int32_t>(h->record_length) - 1 != data_length) {
      rc = DBF_NOT_DBASE;
      break;
    }

    h->window_size = one_record ? static_cast<uint32_t>(h->record_length) + 1
                                : window_size_for(h->record_length);
    h->window_capacity = (h->window_size - 1) / h->record_length;
    h->window = static_cast<uint8_t *>(std::malloc(h->window_size));
    if (h->window == nullptr) {
      rc = DBF_MEMORY;
      break;
    }
  } while (false);

  std::free(header);
  if (rc != DBF_OK) {
    close(fd);
    release_handle(h);
    return rc;
  }
  h->next = g_open_tables;
  g_open_tables = h;
  *handle = h;
  return DBF_OK;
}

int32_t dbf_record_count(DBF_HANDLE *handle, int32_t *count) {
  DBF_HANDLE *h = find_handle(handle);
  if (h == nullptr || count == nullptr) return DBF_ERROR;
  *count = h->record_count + pending_records(h);
  return DBF_OK;
}

int32_t dbf_structure(DBF_HANDLE *handle, uint16_t *data_length, uint8_t *month, uint8_t *day,
                      uint8_t *year, uint8_t *field_count, DBF_FIELD *fields) {
  DBF_HANDLE *h = find_handle(handle);
  if (h == nullptr || data_length == nullptr || month == nullptr || day == nullptr ||
      year == nullptr || field_count == nullptr || fields == nullptr)
    return DBF_ERROR;
  *data_length = static_cast<uint16_t>(h->record_length - 1);
  *month = h->month;
  *day = h->day;
  *year = h->year;
  *field_count = h->field_count;
  if (h->field_count > 0) std::memcpy(fields, h->fields, sizeof(DBF_FIELD) * h->field_count);
  return DBF_OK;
}

int32_t dbf_field_info(DBF_HANDLE *handle, int16_t number, char *name, uint16_t *offset, char *type,
                       uint8_t *width, uint8_t *decimals) {
  DBF_HANDLE *h = find_handle(handle);
  if (h == nullptr || name == nullptr || offset == nullptr || type == nullptr || width == nullptr ||
      decimals == nullptr)
    return DBF_ERROR;
  if (number < 1 || number > h->field_count) return DBF_ERROR;
  uint32_t at = 0;
  for (int32_t i = 0; i < number - 1; ++i) at += h->fields[i].width;
  const DBF_FIELD &f = h->fields[number - 1];
  size_t k = strnlen(f.name, 11);
  std::memcpy(name, f.name, k);
  name[k] = '\0';
  *offset = static_cast<uint16_t>(at);
  *type = f.type;
  *width = f.width;
  *decimals = f.decimals;
  return DBF_OK;
}

int32_t dbf_read(DBF_HANDLE *handle, int32_t number, char *data, uint8_t *deleted) {
  DBF_HANDLE *h = find_handle(handle);
  if (h == nullptr || data == nullptr || deleted == nullptr) return DBF_ERROR;
  if (h->window == nullptr) return DBF_ERROR;  // released by a failed window write
  const int32_t count = h->record_count + pending_records(h);
  if (number < 1 || number > count) return DBF_RANGE;

  const bool servable = h->state == WINDOW_READ || h->state == WINDOW_APPEND;
  if (!(servable && number >= h->window_first &&
        number - h->window_first < h->window_records)) {
    if (write_window(h) != DBF_OK) return DBF_WRITE;
    // Read ahead as many whole records as the buffer takes (none past the count).
    int64_t fit = h->window_size / h->record_length;
    int64_t left = static_cast<int64_t>(count) - number + 1;
    if (fit > left) fit = left;
    int64_t got = l4sys_read(h->fd, h->window, fit * h->record_length, record_offset(h, number));
    if (got < h->record_length) {  // a failed read, or the record is not wholly there
      h->window_records = 0;
      return DBF_ERROR;
    }
    h->state = WINDOW_READ;
    h->window_first = number;
    h->window_records = static_cast<int32_t>(got / h->record_length);
  }
  const uint8_t *record =
      h->window + static_cast<int64_t>(number - h->window_first) * h->record_length;
  *deleted = record[0] == ' ' ? 0 : 1;
  std::memcpy(data, record + 1, h->record_length - 1u);
  return DBF_OK;
}

int32_t dbf_write(DBF_HANDLE *handle, int32_t number, const char *data) {
  DBF_HANDLE *h = find_handle(handle);
  if (h == nullptr) return DBF_ERROR;
  if (h->window == nullptr) return DBF_ERROR;  // released by a failed window write
  // Every write adds a record (appended, or inserted before `number`), so a
  // table that already claims INT32_MAX records takes no more; counts are
  // taken in 64 bits.
  const int64_t count = static_cast<int64_t>(h->record_count) + pending_records(h);
  if (count >= INT32_MAX) return DBF_RANGE;
  if (number == DBF_APPEND || static_cast<int64_t>(number) == count + 1) {
    number = static_cast<int32_t>(count + 1);
  } else if (number < 1 || number > count) {
    return DBF_RANGE;
  }

  if (h->state == WINDOW_READ) {
    h->window_records = 0;
  } else if (number != h->window_first + h->window_records) {
    if (write_window(h) != DBF_OK) return DBF_WRITE;
  }
  if (h->window_records == 0) {
    h->window_first = number;
    h->state = static_cast<int64_t>(number) == static_cast<int64_t>(h->record_count) + 1 ? WINDOW_APPEND
                                                                                         : WINDOW_INSERT;
  }
  uint8_t *record = h->window + static_cast<int64_t>(h->window_records) * h->record_length;
  record[0] = ' ';
  if (data != nullptr)
    std::memcpy(record + 1, data, h->record_length - 1u);
  else
    std::memset(record + 1, ' ', h->record_length - 1u);
  ++h->window_records;
  if (static_cast<uint32_t>(h->window_records) >= h->window_capacity) {
    if (write_window(h) != DBF_OK) return DBF_WRITE;
  }
  return DBF_OK;
}

int32_t dbf_close(DBF_HANDLE *handle) {
  if (handle == nullptr) return DBF_ERROR;
  DBF_HANDLE **link = &g_open_tables;
  while (*link != nullptr && *link != handle) link = &(*link)->next;
  if (*link == nullptr) return DBF_ERROR;
  DBF_HANDLE *h = *link;
  *link = h->next;

  int32_t rc = DBF_OK;
  if (write_window(h) != DBF_OK) rc = DBF_WRITE;
  if (h->header_changed) {
    // Today's date and the final record count.
    uint8_t bytes[7];
    today(bytes);
    put32(bytes + 3, static_cast<uint32_t>(h->record_count));
    if (l4sys_write(h->fd, bytes, 7, 1) != 7 && rc == DBF_OK) rc = DBF_WRITE;
  }
  if (l4sys_close(h->fd) != 0 && rc == DBF_OK) rc = DBF_ERROR;
  release_handle(h);
  return rc;
}
