// The Linux file layer under FILE4: descriptors with flock sharing, positioned
// transfers, sizes, commits and names, every call counted by the test seam.
#include "f4platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// ------------------------------------------------------------- the seam --

struct seam_plan {
    int32_t at;  // call number that fails; 0 when nothing is planned
    int err;
    bool from;   // that call and every later one
};

struct seam_state {
    int32_t counts[F4OP_COUNT];
    seam_plan plans[F4OP_COUNT];
    F4SEAM_CALL log[F4SEAM_LOG_MAX];
    int32_t log_size;
    bool log_on;
};

// The test seam's counts, planned failures and call log are process-wide and
// not locked: one thread per process drives the engine.
seam_state seam;

// Counts a call; returns the errno it must fail with, or 0 to go ahead.
int seam_enter(F4OP op)
{
    const int32_t n = ++seam.counts[op];
    const seam_plan &p = seam.plans[op];
    if (p.at != 0 && (n == p.at || (p.from && n > p.at)))
        return p.err;
    return 0;
}

void seam_log(F4OP op, int32_t hand, int64_t pos, int64_t len, int64_t result)
{
    if (!seam.log_on || seam.log_size >= F4SEAM_LOG_MAX)
        return;
    seam.log[seam.log_size++] = F4SEAM_CALL{static_cast<int16_t>(op), hand, pos, len, result,
                                            result < 0 ? errno : 0};
}

// Ends a call: logs it and hands back its result (errno is kept).
template <typename T>
T seam_leave(F4OP op, int32_t hand, int64_t pos, int64_t len, T result)
{
    const int saved = errno;
    seam_log(op, hand, pos, len, result);
    errno = saved;
    return result;
}

// Fails a call with an injected errno.
template <typename T>
T seam_refuse(F4OP op, int32_t hand, int64_t pos, int64_t len, int err)
{
    errno = err;
    return seam_leave<T>(op, hand, pos, len, static_cast<T>(-1));
}

// ------------------------------------------------------------- names --

bool ascii_letter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

unsigned char ascii_fold(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

bool same_folded(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        if (ascii_fold(static_cast<unsigned char>(*a)) != ascii_fold(static_cast<unsigned char>(*b)))
            return false;
        if (*a == '\0')
            return true;
    }
}

// Where no file has the exact name, replaces the last component of `path`
// by a directory entry that matches it ignoring ASCII case (the smallest such
// entry in byte order, so the choice does not depend on the directory order).
// Folding keeps the length, so the path is rewritten in place.
void find_case(char *path)
{
    struct stat st;
    if (lstat(path, &st) == 0 || errno != ENOENT)
        return;
    char dir[U4PATH_MAX];
    char *slash = strrchr(path, '/');
    const char *base;
    if (slash == nullptr) {
        dir[0] = '.';
        dir[1] = '\0';
        base = path;
    } else if (slash == path) {
        dir[0] = '/';
        dir[1] = '\0';
        base = path + 1;
    } else {
        const size_t n = static_cast<size_t>(slash - path);
        memcpy(dir, path, n);
        dir[n] = '\0';
        base = slash + 1;
    }
    const size_t base_len = strlen(base);
    if (base_len == 0 || base_len > NAME_MAX)
        return;
    DIR *d = opendir(dir);
    if (d == nullptr)
        return;
    char best[NAME_MAX + 1];
    bool found = false;
    while (const dirent *e = readdir(d)) {
        if (!same_folded(e->d_name, base))
            continue;
        if (!found || strcmp(e->d_name, best) < 0) {
            memcpy(best, e->d_name, base_len + 1);
            found = true;
        }
    }
    closedir(d);
    if (found)
        memcpy(const_cast<char *>(base), best, base_len);
}

bool same_file(const char *a, const char *b)
{
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The target of a rename: the existing file the name finds, unless that is
// the source itself (a change of case only), then the exact name.
int32_t rename_target(char *out, size_t out_len, const char *to, const char *from_path)
{
    if (f4p_name(out, out_len, to, F4NAME_EXISTING) < 0)
        return -1;
    if (same_file(out, from_path))
        return f4p_name(out, out_len, to, F4NAME_EXACT);
    return 0;
}

int close_keep_errno(int fd)
{
    const int saved = errno;
    const int rc = close(fd);
    errno = saved;
    return rc;
}

// One writer at a time: beside its shared flock, a handle that may write
// holds a write lock on one byte far past any file's end (an open-file-
// description lock, so two handles of one process exclude each other too,
// and closing any other descriptor of the file does not drop it). Readers
// take none and share the file with the writer. A second writer is refused
// at once (EWOULDBLOCK).
constexpr off_t writer_byte = INT64_MAX - 1;

int lock(int fd, int exclusive, int writer)
{
    int rc;
    do
        rc = flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (rc < 0 && errno == EINTR);
    if (rc < 0 || exclusive || !writer)
        return rc;
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = writer_byte;
    fl.l_len = 1;
    do
        rc = fcntl(fd, F_OFD_SETLK, &fl);
    while (rc < 0 && errno == EINTR);
    if (rc < 0 && (errno == EAGAIN || errno == EACCES))
        errno = EWOULDBLOCK;
    return rc;
}

int32_t do_rename(const char *from_path, const char *to_path)
{
    if (int err = seam_enter(F4OP_RENAME))
        return seam_refuse<int32_t>(F4OP_RENAME, -1, 0, 0, err);
    return seam_leave<int32_t>(F4OP_RENAME, -1, 0, 0, rename(from_path, to_path) == 0 ? 0 : -1);
}

// Copies `from_path` into a new file beside `to_path`, commits it and renames
// it over `to_path`; then removes `from_path`. The target is untouched until
// the complete copy is in place.
int32_t copy_over(const char *from_path, const char *to_path)
{
    char tmp[U4PATH_MAX];
    const char *slash = strrchr(to_path, '/');
    const size_t dir_len = slash == nullptr ? 0 : static_cast<size_t>(slash - to_path) + 1;
    static constexpr char form[] = "TEMP0000.TMP";
    if (dir_len + sizeof form > sizeof tmp) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(tmp, to_path, dir_len);
    memcpy(tmp + dir_len, form, sizeof form);

    const int src = f4p_open(from_path, 1, 0);
    if (src < 0)
        return -1;
    int dst = -1;
    uint32_t number = static_cast<uint32_t>(time(nullptr) % 10000);
    for (int attempt = 0; attempt < 100 && dst < 0; ++attempt, number = (number + 1) % 10000) {
        char *digits = tmp + dir_len + 4;
        for (int i = 3, v = static_cast<int>(number); i >= 0; --i, v /= 10)
            digits[i] = static_cast<char>('0' + v % 10);
        dst = f4p_create(tmp, 1, 1);
        if (dst < 0 && errno != EEXIST)
            break;
    }
    if (dst < 0) {
        close_keep_errno(src);
        return -1;
    }
    struct stat st;
    if (fstat(src, &st) == 0)
        fchmod(dst, st.st_mode & 07777);

    char buf[65536];
    int64_t pos = 0;
    int32_t rc = 0;
    for (;;) {
        const int32_t n = f4p_read(src, pos, buf, sizeof buf);
        if (n <= 0) {
            rc = n;
            break;
        }
        if (f4p_write(dst, pos, buf, static_cast<uint32_t>(n)) != n) {
            rc = -1;
            break;
        }
        pos += n;
    }
    if (rc == 0)
        rc = f4p_commit(dst);
    if (f4p_close(dst) < 0 && rc == 0)
        rc = -1;
    close_keep_errno(src);
    if (rc == 0)
        rc = do_rename(tmp, to_path);
    if (rc < 0) {
        const int saved = errno;
        unlink(tmp);
        errno = saved;
        return -1;
    }
    unlink(from_path);
    return 0;
}

}  // namespace

extern "C" {

int32_t f4p_name(char *out, size_t out_len, const char *name, int how)
{
    if (out == nullptr || name == nullptr || out_len == 0) {
        errno = EINVAL;
        return -1;
    }
    const char *s = name;
    if (ascii_letter(static_cast<unsigned char>(s[0])) && s[1] == ':')
        s += 2;
    const size_t n = strlen(s);
    if (n == 0) {
        errno = ENOENT;
        return -1;
    }
    if (n >= out_len) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (size_t i = 0; i < n; ++i)
        out[i] = s[i] == '\\' ? '/' : s[i];
    out[n] = '\0';
    if (how == F4NAME_EXISTING)
        find_case(out);
    return 0;
}

int32_t f4p_open(const char *name, int read_only, int exclusive)
{
    if (int err = seam_enter(F4OP_OPEN))
        return seam_refuse<int32_t>(F4OP_OPEN, -1, 0, 0, err);
    char path[U4PATH_MAX];
    if (f4p_name(path, sizeof path, name, F4NAME_EXISTING) < 0)
        return seam_leave<int32_t>(F4OP_OPEN, -1, 0, 0, -1);
    int fd;
    do
        fd = open(path, (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return seam_leave<int32_t>(F4OP_OPEN, -1, 0, 0, -1);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return seam_leave<int32_t>(F4OP_OPEN, -1, 0, 0, -1);
    }
    if (lock(fd, exclusive, !read_only) < 0) {
        close_keep_errno(fd);
        return seam_leave<int32_t>(F4OP_OPEN, -1, 0, 0, -1);
    }
    return seam_leave<int32_t>(F4OP_OPEN, fd, 0, 0, fd);
}

int32_t f4p_create(const char *name, int exclusive, int must_be_new)
{
    if (int err = seam_enter(F4OP_CREATE))
        return seam_refuse<int32_t>(F4OP_CREATE, -1, 0, 0, err);
    char path[U4PATH_MAX];
    if (f4p_name(path, sizeof path, name, F4NAME_EXACT) < 0)
        return seam_leave<int32_t>(F4OP_CREATE, -1, 0, 0, -1);
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY;
    if (must_be_new)
        flags |= O_EXCL | O_NOFOLLOW;
    int fd;
    do
        fd = open(path, flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return seam_leave<int32_t>(F4OP_CREATE, -1, 0, 0, -1);
    // The lock comes before the truncation, so a file another handle holds
    // is refused with its contents intact.
    if (lock(fd, exclusive, 1) < 0) {
        const int saved = errno;
        if (must_be_new)
            unlink(path);
        close(fd);
        errno = saved;
        return seam_leave<int32_t>(F4OP_CREATE, -1, 0, 0, -1);
    }
    if (!must_be_new) {
        int rc;
        do
            rc = ftruncate(fd, 0);
        while (rc < 0 && errno == EINTR);
        if (rc < 0) {
            close_keep_errno(fd);
            return seam_leave<int32_t>(F4OP_CREATE, -1, 0, 0, -1);
        }
    }
    return seam_leave<int32_t>(F4OP_CREATE, fd, 0, 0, fd);
}

int32_t f4p_close(int32_t hand)
{
    if (int err = seam_enter(F4OP_CLOSE)) {
        // The descriptor is released all the same: a failed close never
        // leaves it open.
        close(hand);
        return seam_refuse<int32_t>(F4OP_CLOSE, hand, 0, 0, err);
    }
    return seam_leave<int32_t>(F4OP_CLOSE, hand, 0, 0, close(hand) == 0 ? 0 : -1);
}

int32_t f4p_read(int32_t hand, int64_t pos, void *ptr, uint32_t len)
{
    if (int err = seam_enter(F4OP_READ))
        return seam_refuse<int32_t>(F4OP_READ, hand, pos, len, err);
    if (len > INT32_MAX) {
        errno = EINVAL;
        return seam_leave<int32_t>(F4OP_READ, hand, pos, len, -1);
    }
    char *p = static_cast<char *>(ptr);
    uint32_t done = 0;
    while (done < len) {
        const ssize_t r = pread(hand, p + done, len - done, pos + done);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return seam_leave<int32_t>(F4OP_READ, hand, pos, len, -1);
        }
        if (r == 0)
            break;
        done += static_cast<uint32_t>(r);
    }
    return seam_leave<int32_t>(F4OP_READ, hand, pos, len, static_cast<int32_t>(done));
}

int32_t f4p_write(int32_t hand, int64_t pos, const void *ptr, uint32_t len)
{
    if (int err = seam_enter(F4OP_WRITE))
        return seam_refuse<int32_t>(F4OP_WRITE, hand, pos, len, err);
    if (len > INT32_MAX) {
        errno = EINVAL;
        return seam_leave<int32_t>(F4OP_WRITE, hand, pos, len, -1);
    }
    const char *p = static_cast<const char *>(ptr);
    uint32_t done = 0;
    while (done < len) {
        const ssize_t r = pwrite(hand, p + done, len - done, pos + done);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return seam_leave<int32_t>(F4OP_WRITE, hand, pos, len, -1);
        }
        if (r == 0) {
            errno = ENOSPC;
            return seam_leave<int32_t>(F4OP_WRITE, hand, pos, len, -1);
        }
        done += static_cast<uint32_t>(r);
    }
    return seam_leave<int32_t>(F4OP_WRITE, hand, pos, len, static_cast<int32_t>(done));
}

int64_t f4p_length(int32_t hand)
{
    if (int err = seam_enter(F4OP_LENGTH))
        return seam_refuse<int64_t>(F4OP_LENGTH, hand, 0, 0, err);
    struct stat st;
    return seam_leave<int64_t>(F4OP_LENGTH, hand, 0, 0,
                               fstat(hand, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1);
}

int32_t f4p_set_size(int32_t hand, int64_t len)
{
    if (int err = seam_enter(F4OP_SIZE))
        return seam_refuse<int32_t>(F4OP_SIZE, hand, len, 0, err);
    int rc;
    do
        rc = ftruncate(hand, len);
    while (rc < 0 && errno == EINTR);
    return seam_leave<int32_t>(F4OP_SIZE, hand, len, 0, rc == 0 ? 0 : -1);
}

int32_t f4p_commit(int32_t hand)
{
    if (int err = seam_enter(F4OP_COMMIT))
        return seam_refuse<int32_t>(F4OP_COMMIT, hand, 0, 0, err);
    int rc;
    do
        rc = fdatasync(hand);
    while (rc < 0 && errno == EINTR);
    // A descriptor that cannot be synchronised (a device, a pipe) has nothing
    // to commit.
    if (rc < 0 && errno == EINVAL)
        rc = 0;
    return seam_leave<int32_t>(F4OP_COMMIT, hand, 0, 0, rc == 0 ? 0 : -1);
}

int32_t f4p_exists(const char *name)
{
    char path[U4PATH_MAX];
    struct stat st;
    return f4p_name(path, sizeof path, name, F4NAME_EXISTING) == 0 && stat(path, &st) == 0 ? 1 : 0;
}

int32_t f4p_remove(const char *name)
{
    if (int err = seam_enter(F4OP_REMOVE))
        return seam_refuse<int32_t>(F4OP_REMOVE, -1, 0, 0, err);
    char path[U4PATH_MAX];
    if (f4p_name(path, sizeof path, name, F4NAME_EXISTING) < 0)
        return seam_leave<int32_t>(F4OP_REMOVE, -1, 0, 0, -1);
    return seam_leave<int32_t>(F4OP_REMOVE, -1, 0, 0, unlink(path) == 0 ? 0 : -1);
}

int32_t f4p_rename(const char *from, const char *to)
{
    char from_path[U4PATH_MAX], to_path[U4PATH_MAX];
    if (f4p_name(from_path, sizeof from_path, from, F4NAME_EXISTING) < 0 ||
        rename_target(to_path, sizeof to_path, to, from_path) < 0) {
        seam_enter(F4OP_RENAME);
        return seam_leave<int32_t>(F4OP_RENAME, -1, 0, 0, -1);
    }
    return do_rename(from_path, to_path);
}

int32_t f4p_move(const char *from, const char *to)
{
    char from_path[U4PATH_MAX], to_path[U4PATH_MAX];
    if (f4p_name(from_path, sizeof from_path, from, F4NAME_EXISTING) < 0 ||
        rename_target(to_path, sizeof to_path, to, from_path) < 0) {
        seam_enter(F4OP_RENAME);
        return seam_leave<int32_t>(F4OP_RENAME, -1, 0, 0, -1);
    }
    if (do_rename(from_path, to_path) == 0)
        return 0;
    if (errno != EXDEV)
        return -1;
    return copy_over(from_path, to_path);
}

// ------------------------------------------------------------- the seam --

void f4seam_reset(void)
{
    memset(&seam, 0, sizeof seam);
    seam.log_on = true;
}

void f4seam_fail(F4OP op, int32_t nth, int err)
{
    if (op < 0 || op >= F4OP_COUNT)
        return;
    seam.plans[op] = seam_plan{nth > 0 ? seam.counts[op] + nth : 0, err, false};
}

void f4seam_fail_from(F4OP op, int32_t nth, int err)
{
    if (op < 0 || op >= F4OP_COUNT)
        return;
    seam.plans[op] = seam_plan{nth > 0 ? seam.counts[op] + nth : 0, err, true};
}

int32_t f4seam_count(F4OP op)
{
    return op >= 0 && op < F4OP_COUNT ? seam.counts[op] : 0;
}

void f4seam_log_enable(int on)
{
    seam.log_on = on != 0;
}

int32_t f4seam_log_size(void)
{
    return seam.log_size;
}

int32_t f4seam_log_at(int32_t i, F4SEAM_CALL *out)
{
    if (out == nullptr || i < 0 || i >= seam.log_size)
        return -1;
    *out = seam.log[i];
    return 0;
}

// ------------------------------------------------------------ memory --

void *f4p_alloc_pages(size_t size)
{
    if (size == 0)
        return nullptr;
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void f4p_advise_random(void *p, size_t size)
{
#ifdef MADV_HUGEPAGE
    // Large pages where the system gives them on request: with small pages
    // nearly every block of a cache of many megabytes read at random costs a
    // miss in the address translation as well.
    constexpr uintptr_t page = 4096;
    if (p == nullptr || size < (size_t{4} << 20))
        return;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + size) & ~(page - 1);
    if (to > from)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    (void)p;
    (void)size;
#endif
}

void f4p_free_pages(void *p, size_t size)
{
    if (p != nullptr && size != 0)
        munmap(p, size);
}

}  // extern "C"
