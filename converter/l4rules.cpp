// l4rules.cpp: file names and date text of the list converter (see l4rules.h).
#include "l4rules.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

char *copy_text(const char *text, size_t length) {
  char *out = static_cast<char *>(std::malloc(length + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text, length);
  out[length] = '\0';
  return out;
}

// Resolves "." and ".." and repeated slashes of an absolute path by its text
// alone; used only when the directory does not exist (the open fails then).
void normalise(char *path) {
  char *out = path;  // the normalised path is never longer than the original
  const char *p = path;
  size_t length = 0;
  while (*p != '\0') {
    while (*p == '/') ++p;
    if (*p == '\0') break;
    const char *start = p;
    while (*p != '\0' && *p != '/') ++p;
    size_t n = static_cast<size_t>(p - start);
    if (n == 1 && start[0] == '.') continue;
    if (n == 2 && start[0] == '.' && start[1] == '.') {
      while (length > 0 && out[length - 1] != '/') --length;
      if (length > 0) --length;  // the slash before the dropped component
      continue;
    }
    out[length++] = '/';
    std::memmove(out + length, start, n);
    length += n;
  }
  if (length == 0) out[length++] = '/';
  out[length] = '\0';
}

// Two characters of a date as a number: leading blanks, an optional sign, then
// digits up to the first other character.  Nothing readable (or a negative
// number) gives 0.
int32_t date_part(const char *two) {
  int32_t i = 0;
  while (i < 2 && (two[i] == ' ' || two[i] == '\t')) ++i;
  bool negative = false;
  if (i < 2 && (two[i] == '+' || two[i] == '-')) {
    negative = two[i] == '-';
    ++i;
  }
  int32_t value = 0;
  while (i < 2 && two[i] >= '0' && two[i] <= '9') value = value * 10 + (two[i++] - '0');
  return negative ? 0 : value;
}

void put_two(char *out, int32_t value) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

char *list4_full_path(const char *argument) {
  const char *arg = argument;
  if (((arg[0] >= 'A' && arg[0] <= 'Z') || (arg[0] >= 'a' && arg[0] <= 'z')) && arg[1] == ':')
    arg += 2;
  char *name = copy_text(arg, std::strlen(arg));
  if (name == nullptr) return nullptr;
  for (char *p = name; *p != '\0'; ++p)
    if (*p == '\\') *p = '/';

  char *full;
  if (name[0] == '/') {
    full = name;
  } else {
    char *cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) {
      // No current directory to name: keep the name as given.
      return name;
    }
    size_t a = std::strlen(cwd), b = std::strlen(name);
    full = static_cast<char *>(std::malloc(a + 1 + b + 1));
    if (full != nullptr) {
      std::memcpy(full, cwd, a);
      full[a] = '/';
      std::memcpy(full + a + 1, name, b + 1);
    }
    std::free(cwd);
    std::free(name);
    if (full == nullptr) return nullptr;
  }

  // Resolve the directory through the file system (so "dir/../x" means what
  // it means to the system when dir is a symbolic link), keep the last
  // component as given.
  char *slash = std::strrchr(full, '/');
  const char *last = slash + 1;
  *slash = '\0';
  char *dir = realpath(full[0] != '\0' ? full : "/", nullptr);
  *slash = '/';
  if (dir == nullptr || (std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0)) {
    std::free(dir);
    normalise(full);
    return full;
  }
  size_t a = std::strlen(dir), b = std::strlen(last);
  if (a == 1) a = 0;  // the root: no second slash
  char *out = static_cast<char *>(std::malloc(a + 1 + b + 1));
  if (out != nullptr) {
    std::memcpy(out, dir, a);
    out[a] = '/';
    std::memcpy(out + a + 1, last, b + 1);
  }
  std::free(dir);
  std::free(full);
  return out;
}

int32_t list4_output_names(const char *full_path, char **data_name, char **caption_name) {
  const char *base = std::strrchr(full_path, '/');
  base = base != nullptr ? base + 1 : full_path;
  size_t length = std::strlen(base);
  const char *dot = std::strrchr(base, '.');
  if (dot != nullptr && dot != base) length = static_cast<size_t>(dot - base);

  char *data = static_cast<char *>(std::malloc(length + 5));
  char *caption = static_cast<char *>(std::malloc(length + 5));
  if (data == nullptr || caption == nullptr) {
    std::free(data);
    std::free(caption);
    return -1;
  }
  std::memcpy(data, base, length);
  std::memcpy(data + length, ".tgd", 5);
  std::memcpy(caption, base, length);
  std::memcpy(caption + length, ".tgx", 5);
  *data_name = data;
  *caption_name = caption;
  return 0;
}

void list4_date_text(const char *field, int32_t width, char *text) {
  char stored[8];
  for (int32_t i = 0; i < 8; ++i) stored[i] = i < width ? field[i] : ' ';
  put_two(text, date_part(stored + 4));      // month
  text[2] = '/';
  put_two(text + 3, date_part(stored + 6));  // day
  text[5] = '/';
  put_two(text + 6, date_part(stored + 2));  // year within its century
}
