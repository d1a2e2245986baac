// A scratch directory for a fuzz target's files: made at start, the current
// directory for the run, and removed with its files when the process exits.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace fuzz_workdir {

inline char path[64];

inline void remove_all()
{
    if (DIR *dir = opendir(path)) {
        while (struct dirent *e = readdir(dir)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                continue;
            char name[400];
            snprintf(name, sizeof name, "%s/%s", path, e->d_name);
            unlink(name);
        }
        closedir(dir);
    }
    rmdir(path);
}

// Makes the directory and enters it; aborts when it cannot.
inline void enter(const char *prefix)
{
    snprintf(path, sizeof path, "/tmp/%s.XXXXXX", prefix);
    if (mkdtemp(path) == nullptr || chdir(path) != 0)
        abort();
    atexit(remove_all);
}

// Writes a whole file of the given bytes; aborts when it cannot.
inline void write_file(const char *name, const void *data, size_t size)
{
    const int fd = open(name, O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0)
        abort();
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size))
        abort();
    close(fd);
}

// A message hook that shows nothing: malformed input is expected.
inline int16_t quiet(const char *, const char *, uint16_t)
{
    return 1;
}

}  // namespace fuzz_workdir
