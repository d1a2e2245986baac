// l4dbf.h: the converter's own dBASE III table routines.
//
// They handle version 0x03 / 0x83 tables without memo files or indexes.  Every
// routine returns one of the DBF_* result codes below (0 for success).  Records
// pass without their deletion flag: a record buffer holds the fields alone, in
// field order, each exactly its width.
//
// Records move through a record window: a buffer of consecutive records that is
// filled by reading ahead and emptied by writing a run of appended (or inserted)
// records in one piece.
#pragma once

#include <cstdint>

// Result codes.
constexpr int32_t DBF_OK = 0;
constexpr int32_t DBF_ERROR = 1;      // bad argument, unknown handle, or a file that cannot
                                      // be created, opened, positioned, read or closed
constexpr int32_t DBF_NOT_DBASE = 2;  // not a dBASE III table
constexpr int32_t DBF_RANGE = 3;      // record number out of range
constexpr int32_t DBF_WRITE = 4;      // write failure (fewer bytes written than asked)
constexpr int32_t DBF_MEMORY = 12;    // not enough memory
constexpr int32_t DBF_LOCKED = 20;    // locked by another process (shared access only)

// Modes of dbf_open.
constexpr uint8_t DBF_EXCLUSIVE = 0;     // the only access mode built
constexpr uint8_t DBF_SHARED = 1;        // refused with DBF_ERROR
constexpr uint8_t DBF_ONE_RECORD = 0x80; // added to a mode: a window of one record

// The record number that appends, whatever the count.
constexpr int32_t DBF_APPEND = -987;

constexpr int32_t DBF_MAX_FIELDS = 128;

// One entry of a field table.  The name is always NUL-terminated; a name read
// from a file whose name bytes have no NUL holds all 11 of them.
struct DBF_FIELD {
  char name[12];
  char type;
  uint8_t width;
  uint8_t decimals;
};

struct DBF_HANDLE;

// Creates (or empties) a table with the given fields and no records.
int32_t dbf_create(const char *name, uint8_t field_count, const DBF_FIELD *fields);

// Opens a table for exclusive use; *handle receives the handle when 0 is returned.
int32_t dbf_open(const char *name, uint8_t mode, DBF_HANDLE **handle);

// Records in the table, the records waiting in the window included.
int32_t dbf_record_count(DBF_HANDLE *handle, int32_t *count);

// The data length (record length less the deletion flag), the date of the last
// update as stored (month, day, year - 1900), the number of fields and a copy of
// the field table (room for DBF_MAX_FIELDS entries).
int32_t dbf_structure(DBF_HANDLE *handle, uint16_t *data_length, uint8_t *month, uint8_t *day,
                      uint8_t *year, uint8_t *field_count, DBF_FIELD *fields);

// Field `number` (from 1): its name (room for 12 characters), its offset in the
// record buffer, type, width and decimals.
int32_t dbf_field_info(DBF_HANDLE *handle, int16_t number, char *name, uint16_t *offset, char *type,
                       uint8_t *width, uint8_t *decimals);

// Reads record `number` into `data` (data length bytes); *deleted becomes 1 for
// a record marked deleted, else 0.
int32_t dbf_read(DBF_HANDLE *handle, int32_t number, char *data, uint8_t *deleted);

// Writes a record: DBF_APPEND or count + 1 appends, 1 ... count inserts before
// that record.  A null `data` writes a blank record.
int32_t dbf_write(DBF_HANDLE *handle, int32_t number, const char *data);

// Writes what is pending, updates the header of a table that was written, closes
// the file and releases the handle.  Returns the first failure met.
int32_t dbf_close(DBF_HANDLE *handle);
