// Preloaded into a test's wineserver and its wine programs: appends made
// as Windows makes them. Wine appends through a handle for appending alone
// by a look at the file's size and a write there, so two programs that
// append to one log at once may write one line over the other; Windows'
// own appends never do. Here a log opened for writing (wineserver opens
// each file for reading and writing, whatever the handle may do) is opened
// with O_APPEND, its positioned writes become appends, and the file
// pointer that wine sets after such a write is where the write really
// ended, as on Windows. Only names ending in ".log" are touched: the
// tests' logs, which the programs there only ever append to.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <strings.h>
#include <sys/types.h>
#include <unistd.h>

static int a_log(const char* path) {
    size_t n = path ? strlen(path) : 0;
    return n >= 4 && strcasecmp(path + n - 4, ".log") == 0;
}

static int appending(const char* path, int flags) {
    return (flags & O_ACCMODE) != O_RDONLY && a_log(path) ? flags | O_APPEND : flags;
}

// The mode that follows the flags of an open that may make a file.
#define MODE(flags)                                                                                \
    va_list args;                                                                                  \
    va_start(args, flags);                                                                         \
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;                      \
    va_end(args)

// The call this one stands in for, as the next library gives it.
#define REAL(name)                                                                                 \
    static __typeof__(name)* real_##name;                                                          \
    if (!real_##name)                                                                              \
    real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

int open(const char* path, int flags, ...) {
    REAL(open);
    MODE(flags);
    return real_open(path, appending(path, flags), mode);
}

int open64(const char* path, int flags, ...) {
    REAL(open64);
    MODE(flags);
    return real_open64(path, appending(path, flags), mode);
}

int openat(int dir, const char* path, int flags, ...) {
    REAL(openat);
    MODE(flags);
    return real_openat(dir, path, appending(path, flags), mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    REAL(openat64);
    MODE(flags);
    return real_openat64(dir, path, appending(path, flags), mode);
}

// The descriptor of this thread's last append and where it ended: wine
// moves the file pointer next, to where it thought the write went.
static __thread int appended_fd = -1;
static __thread off_t appended_end;

static ssize_t append(int fd, const void* data, size_t size) {
    REAL(lseek64);
    ssize_t wrote = write(fd, data, size);
    if (wrote >= 0) {
        appended_fd = fd;
        appended_end = real_lseek64(fd, 0, SEEK_CUR);
    }
    return wrote;
}

static int appends(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags != -1 && (flags & O_APPEND);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
    REAL(pwrite);
    return appends(fd) ? append(fd, data, size) : real_pwrite(fd, data, size, at);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t at) {
    REAL(pwrite64);
    return appends(fd) ? append(fd, data, size) : real_pwrite64(fd, data, size, at);
}

static off_t after_append(int fd, off_t at, int whence) {
    if (fd == appended_fd && whence == SEEK_SET) {
        appended_fd = -1;
        return appended_end;
    }
    return at;
}

off_t lseek(int fd, off_t at, int whence) {
    REAL(lseek);
    return real_lseek(fd, after_append(fd, at, whence), whence);
}

off_t lseek64(int fd, off_t at, int whence) {
    REAL(lseek64);
    return real_lseek64(fd, after_append(fd, at, whence), whence);
}
