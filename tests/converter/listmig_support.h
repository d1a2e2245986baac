// Helpers of the listmig tests: temporary directories, file bytes, a small
// independent writer of dBASE III tables for fixtures, and a runner for the
// built program.
#pragma once

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lmtest {

using Bytes = std::vector<uint8_t>;

// A fresh directory under the system's temporary folder, removed afterwards.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "listmig-test-XXXXXX").string();
    char *made = mkdtemp(tmpl.data());
    if (made == nullptr) std::abort();
    // The canonical form: the program prints names resolved by the system.
    path = std::filesystem::canonical(made);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string operator/(const std::string &name) const { return (path / name).string(); }
};

inline Bytes read_file(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &name, const Bytes &bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_file(const std::string &name, const std::string &text) {
  write_file(name, Bytes(text.begin(), text.end()));
}

inline bool exists(const std::string &name) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(name, ec));
}

inline uint32_t get32(const Bytes &b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

inline void put16(Bytes &b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void put32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Today's local date as a dBASE header holds it (year - 1900, month, day).
struct Ymd {
  uint8_t y, m, d;
  bool operator==(const Ymd &) const = default;
};

inline Ymd today() {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  return Ymd{static_cast<uint8_t>(t.tm_year), static_cast<uint8_t>(t.tm_mon + 1),
             static_cast<uint8_t>(t.tm_mday)};
}

inline Ymd header_date(const Bytes &b) { return Ymd{b[1], b[2], b[3]}; }

// --- A small dBASE III writer, written from the file layout alone ---------

struct Field {
  std::string name;
  char type;
  uint8_t width;
  uint8_t decimals = 0;
};

struct Record {
  bool deleted = false;
  std::vector<std::string> values;  // one per field, padded or cut to its width
};

inline std::string fit(const std::string &s, size_t width, bool right = false) {
  if (s.size() >= width) return s.substr(0, width);
  return right ? std::string(width - s.size(), ' ') + s : s + std::string(width - s.size(), ' ');
}

// The whole file: header, descriptors, 0x0D, records, 0x1A.  `version` 0
// chooses 0x03 or 0x83 by the presence of a memo field.
inline Bytes make_table(const std::vector<Field> &fields, const std::vector<Record> &records,
                        uint8_t version = 0, Ymd date = Ymd{93, 7, 4}) {
  bool memo = false;
  uint32_t data = 0;
  for (const Field &f : fields) {
    data += f.width;
    if (f.type == 'M') memo = true;
  }
  const size_t header = 32 + 32 * fields.size() + 1;
  Bytes b(header, 0);
  b[0] = version != 0 ? version : (memo ? 0x83 : 0x03);
  b[1] = date.y;
  b[2] = date.m;
  b[3] = date.d;
  put32(b, 4, static_cast<uint32_t>(records.size()));
  put16(b, 8, static_cast<uint32_t>(header));
  put16(b, 10, data + 1);
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t *d = b.data() + 32 + 32 * i;
    std::memcpy(d, fields[i].name.data(), std::min<size_t>(fields[i].name.size(), 11));
    d[11] = static_cast<uint8_t>(fields[i].type);
    d[16] = fields[i].width;
    d[17] = fields[i].decimals;
  }
  b[header - 1] = 0x0D;
  for (const Record &r : records) {
    b.push_back(r.deleted ? '*' : ' ');
    for (size_t i = 0; i < fields.size(); ++i) {
      std::string v = fit(i < r.values.size() ? r.values[i] : "", fields[i].width);
      b.insert(b.end(), v.begin(), v.end());
    }
  }
  b.push_back(0x1A);
  return b;
}

// --- The expected list files ----------------------------------------------

// A record of the list data file: the deletion flag, "T", and 15 columns of 50.
inline std::string list_record(const std::vector<std::string> &columns) {
  std::string r = " T";
  for (size_t k = 0; k < 15; ++k) r += fit(k < columns.size() ? columns[k] : "", 50);
  return r;
}

// The list data file with these records, dated `date`.
inline Bytes list_data_file(const std::vector<std::vector<std::string>> &records, Ymd date) {
  Bytes b(546, 0);
  b[0] = 0x03;
  b[1] = date.y;
  b[2] = date.m;
  b[3] = date.d;
  put32(b, 4, static_cast<uint32_t>(records.size()));
  put16(b, 8, 546);
  put16(b, 10, 752);
  const char *names[16] = {"PRCNT", "FLD1",  "FLD2",  "FLD3",  "FLD4",  "FLD5",
                           "FLD6",  "FLD7",  "FLD8",  "FLD9",  "FLD10", "FLD11",
                           "FLD12", "FLD13", "FLD14", "FLD15"};
  for (size_t i = 0; i < 16; ++i) {
    uint8_t *d = b.data() + 32 + 32 * i;
    std::memcpy(d, names[i], std::strlen(names[i]));
    d[11] = i == 0 ? 'L' : 'C';
    d[16] = i == 0 ? 1 : 50;
  }
  b[544] = 0x0D;
  b[545] = 0x00;
  for (const auto &r : records) {
    std::string s = list_record(r);
    b.insert(b.end(), s.begin(), s.end());
  }
  b.push_back(0x1A);
  return b;
}

// The caption file for these field names (at most 15).
inline Bytes caption_file(const std::vector<std::string> &names) {
  std::string s = "Orvex Tagsmith For Windows";
  s.push_back('\0');
  s.push_back('\0');
  for (size_t k = 1; k <= 15; ++k) {
    if (k <= names.size()) {
      s += names[k - 1];
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "Field %2d", static_cast<int>(k));
      s += buf;
    }
    s.push_back('\0');
  }
  s.push_back('\x01');
  s.push_back('\0');
  return Bytes(s.begin(), s.end());
}

// --- Running the program ----------------------------------------------------

struct RunResult {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string input;           // written to standard input, which then ends
  bool close_stdin = false;    // run with standard input closed instead
  int64_t file_size_limit = -1;  // RLIMIT_FSIZE for the program (writes beyond it fail)
};

inline RunResult run_program(const std::string &program, const std::string &dir,
                             const std::vector<std::string> &args, const RunOptions &options = {}) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) std::abort();
  // The program may end before it reads its input: a write into the closed
  // pipe must fail with EPIPE, not end the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (options.close_stdin)
      close(0);
    else
      dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    if (options.file_size_limit >= 0) {
      // Writes past the limit fail with EFBIG instead of raising a signal.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim;
      lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(options.file_size_limit);
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // The answers are short: the pipe takes them at once.
  if (!options.close_stdin && !options.input.empty()) {
    ssize_t n = write(in_pipe[1], options.input.data(), options.input.size());
    (void)n;
  }
  close(in_pipe[1]);

  RunResult result;
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace lmtest
