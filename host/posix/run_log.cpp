// The run's log on a live board: found once, at the first note, and acted
// on as that one file by every later step. The board may append at any
// moment; nothing it writes is lost, and a log it holds open is not deleted.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "host/host.h"
#include "host/posix/posix_host.h"

namespace {

struct RunLog {
    bool pinned = false;
    std::string dos;  ///< its completed DOS name
    std::string path; ///< its host path
    int fd = -1;      ///< the file the first note went into, held to the end
    off_t mark = 0;   ///< where that note ended: the board's lines follow it
    struct stat at_pin = {};
    bool deleted = false; ///< its name no longer leads to it
};

RunLog run_log;

constexpr int lease_tries = 3000; // a millisecond apart: three seconds in all

void sleep_ms(long ms) {
    timespec pause = {0, ms * 1000 * 1000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// A lease break is signalled to the holder; ZEV lets go by itself at once.
void on_lease_break(int) {}

// A write lease is granted only while no other process has the file open,
// and any open by another process is held up until it is let go. The
// board's own open, append, close is brief: try again for a while.
bool take_lease(int fd, int& error) {
    static bool handled = false;
    if (!handled) {
        struct sigaction action = {};
        action.sa_handler = on_lease_break;
        sigaction(SIGIO, &action, nullptr);
        handled = true;
    }
    for (int i = 0; i < lease_tries; ++i) {
        if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0)
            return true;
        error = errno;
        if (error != EAGAIN && error != EBUSY)
            return false;
        sleep_ms(1);
    }
    return false;
}

void drop_lease(int fd) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the log's name still leads to the file the first note went into.
bool name_leads_to_log() {
    struct stat now;
    return lstat(run_log.path.c_str(), &now) == 0 && same_file(now, run_log.at_pin);
}

void copy_range(int from, off_t start, off_t end, int to) {
    char buffer[64 * 1024];
    while (start < end) {
        std::size_t want =
            std::size_t(end - start) < sizeof buffer ? std::size_t(end - start) : sizeof buffer;
        ssize_t got = pread(from, buffer, want, start);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fatal_stop(file_error_message(errno, false));
        if (got == 0)
            break;
        std::size_t done = 0;
        while (done < std::size_t(got)) {
            ssize_t n = write(to, buffer + done, std::size_t(got) - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fatal_stop(file_error_message(n == 0 ? ENOSPC : errno, true));
            done += std::size_t(n);
        }
        start += got;
    }
}

} // namespace

void pin_run_log(const std::string& dos, const std::string& path, int fd, off_t mark) {
    run_log.pinned = true;
    run_log.dos = dos;
    run_log.path = path;
    run_log.fd = fd;
    run_log.mark = mark;
    fstat(fd, &run_log.at_pin);
}

bool run_log_pinned() {
    return run_log.pinned;
}

const std::string* run_log_path(const std::string& dos) {
    return run_log.pinned && dos == run_log.dos ? &run_log.path : nullptr;
}

void own_like_old_log(int fd) {
    if (!run_log.pinned)
        return;
    // As far as ZEV may: a board running as its own user must keep writing.
    if (fchown(fd, run_log.at_pin.st_uid, run_log.at_pin.st_gid) != 0) {
        // not ours to give away: the mode alone is kept
    }
    fchmod(fd, run_log.at_pin.st_mode & 07777);
}

DeleteRefusal delete_run_log() {
    struct stat now;
    if (lstat(run_log.path.c_str(), &now) != 0)
        return {"File not found", "file not found"};
    if (!S_ISREG(now.st_mode) || !same_file(now, run_log.at_pin))
        return {"Access denied", "not the file that was archived"};
    int error = 0;
    if (!take_lease(run_log.fd, error))
        return {"Access denied",
                error == EAGAIN || error == EBUSY || error == 0
                    ? "in use by another program"
                    : std::string("cannot tell whether it is in use: ") + std::strerror(error)};
    // Under the lease no other process has it open; one that opens it now
    // waits for the lease, and its lines are carried into the new log.
    int unlinked = unlink(run_log.path.c_str());
    error = errno;
    drop_lease(run_log.fd);
    if (unlinked != 0)
        return {"Access denied", std::strerror(error)};
    sync_directory_of(run_log.path);
    return {};
}

bool log_is_gone(std::string_view name, std::string* why) {
    HOST_ENTRY();
    (void)name; // the run's one log, whatever the text calls it
    if (run_log.pinned && !name_leads_to_log()) {
        run_log.deleted = true;
        return true;
    }
    if (why && why->empty())
        *why = "the log is still there";
    return false;
}

void carry_late_lines(std::string_view name) {
    HOST_ENTRY();
    (void)name;
    if (!run_log.deleted || run_log.fd < 0)
        return;
    // The old file has no name now: once no one has it open, nothing more
    // can reach it, and what follows the first note is all there is.
    int error = 0;
    bool alone = take_lease(run_log.fd, error);
    struct stat old;
    if (fstat(run_log.fd, &old) != 0)
        fatal_stop(file_error_message(errno, false));
    if (old.st_size > run_log.mark) {
        int fd =
            open(run_log.path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            fatal_stop(file_error_message(errno, true));
        open_file_fd = fd;
        copy_range(run_log.fd, run_log.mark, old.st_size, fd);
        if (fsync(fd) != 0)
            fatal_stop(file_error_message(errno, true));
        open_file_fd = -1;
        close(fd);
    }
    if (alone)
        drop_lease(run_log.fd);
    close(run_log.fd);
    run_log.fd = -1;
}

void take_turn() {
    HOST_ENTRY();
    // On the working directory itself, where the archive is made: no file
    // is left behind, and the lock ends with the process.
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fatal_stop(file_error_message(errno, false));
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            fatal_stop(file_error_message(errno, true));
}

void sync_disk() {
    HOST_ENTRY();
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || syncfs(fd) != 0)
        fatal_stop(file_error_message(errno, true));
    close(fd);
}

void sync_directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

void append_quietly(const std::string& path, std::string_view text) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return;
    if (write(fd, text.data(), text.size()) == ssize_t(text.size()))
        fsync(fd);
    close(fd);
}
