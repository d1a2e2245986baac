// l4sys.cpp: platform calls of the converter's table routines (see l4sys.h).
#include "l4sys.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {
L4SYS_HOOK g_hook = nullptr;

// Asks the hook about a call; returns 0 to go ahead, else the errno to fail with
// (or L4SYS_SHORT for a short write).
int32_t ask_hook(int32_t op, int64_t offset, int64_t length) {
  if (g_hook == nullptr) return 0;
  return g_hook(op, offset, length);
}
}  // namespace

L4SYS_HOOK l4sys_hook(L4SYS_HOOK hook) {
  L4SYS_HOOK old = g_hook;
  g_hook = hook;
  return old;
}

int64_t l4sys_read(int32_t fd, void *buffer, int64_t length, int64_t offset) {
  if (length < 0 || offset < 0) {
    errno = EINVAL;
    return -1;
  }
  int32_t fail = ask_hook(L4SYS_READ, offset, length);
  if (fail != 0) {
    errno = fail > 0 ? fail : EIO;
    return -1;
  }
  char *p = static_cast<char *>(buffer);
  int64_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd, p + done, static_cast<size_t>(length - done), static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;  // end of file
    done += n;
  }
  return done;
}

int64_t l4sys_write(int32_t fd, const void *buffer, int64_t length, int64_t offset) {
  if (length < 0 || offset < 0) {
    errno = EINVAL;
    return -1;
  }
  int64_t limit = length;
  int32_t fail = ask_hook(L4SYS_WRITE, offset, length);
  if (fail == L4SYS_SHORT) {
    limit = length / 2;
  } else if (fail != 0) {
    errno = fail;
    return -1;
  }
  const char *p = static_cast<const char *>(buffer);
  int64_t done = 0;
  while (done < limit) {
    ssize_t n = pwrite(fd, p + done, static_cast<size_t>(limit - done), static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done;
    }
    if (n == 0) {
      errno = ENOSPC;
      return done;
    }
    done += n;
  }
  if (done < length) errno = ENOSPC;
  return done;
}

int32_t l4sys_truncate(int32_t fd) {
  int32_t fail = ask_hook(L4SYS_TRUNCATE, 0, 0);
  if (fail != 0) {
    errno = fail > 0 ? fail : EIO;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) return 0;
  return ftruncate(fd, 0) == 0 ? 0 : -1;
}

int32_t l4sys_close(int32_t fd) {
  int32_t fail = ask_hook(L4SYS_CLOSE, 0, 0);
  if (fail != 0) {
    // The descriptor is released all the same, as a failing close() does.
    close(fd);
    errno = fail > 0 ? fail : EIO;
    return -1;
  }
  return close(fd) == 0 ? 0 : -1;
}

int64_t l4sys_size(int32_t fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}
