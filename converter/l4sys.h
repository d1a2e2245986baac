// l4sys.h: the platform calls of the converter's table routines.
//
// Every read, write, truncation and close of a table file goes through these
// wrappers, so that a test can watch the calls (kind, offset, length) and make a
// chosen one fail.  The program itself never installs a hook.
#pragma once

#include <cstddef>
#include <cstdint>

enum L4SYS_OP : int32_t {
  L4SYS_READ = 1,
  L4SYS_WRITE = 2,
  L4SYS_TRUNCATE = 3,
  L4SYS_CLOSE = 4,
};

// Called before each platform call.  Returning 0 lets the call go ahead;
// any other value makes it fail with that value as errno, without doing it.
// A write hook may instead return L4SYS_SHORT to make the write stop after
// half of its bytes (a short write, as on a full disk).
typedef int32_t (*L4SYS_HOOK)(int32_t op, int64_t offset, int64_t length);
constexpr int32_t L4SYS_SHORT = -1;

// Installs a hook and returns the previous one; null removes it.
L4SYS_HOOK l4sys_hook(L4SYS_HOOK hook);

// Reads up to `length` bytes at `offset`, retrying partial reads until the
// end of the file.  Returns the number of bytes read, or -1 on failure.
int64_t l4sys_read(int32_t fd, void *buffer, int64_t length, int64_t offset);

// Writes `length` bytes at `offset`.  Returns the number of bytes written;
// anything less than `length` is a failure (errno tells why).
int64_t l4sys_write(int32_t fd, const void *buffer, int64_t length, int64_t offset);

// Sets the file's size to zero when it is a regular file (devices and pipes
// have no size to cut, just as opening them with truncation leaves them be).
// Returns 0 or -1.
int32_t l4sys_truncate(int32_t fd);

// Closes the descriptor.  Returns 0 or -1.
int32_t l4sys_close(int32_t fd);

// The size of the open file in bytes, or -1.
int64_t l4sys_size(int32_t fd);
