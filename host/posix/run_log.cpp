// The POSIX calls behind the run's log and its rotation: who writes a file
// (a read lease, else /proc), the directories' turns, the held signals,
// and the syncs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "host/host.h"
#include "host/posix/posix_host.h"

namespace {

// The directories whose turn this run holds.
std::vector<int> turns;

// A lease break is signalled to the holder; ZEV lets go by itself at once.
void on_lease_break(int) {}

// Whether process `pid`'s descriptor `fd` is open for writing.
bool opened_for_writing(const std::string& pid, const std::string& fd) {
    std::ifstream info("/proc/" + pid + "/fdinfo/" + fd);
    std::string key;
    while (info >> key) {
        if (key == "flags:") {
            std::string octal;
            info >> octal;
            int mode = int(std::strtol(octal.c_str(), nullptr, 8)) & O_ACCMODE;
            return mode == O_WRONLY || mode == O_RDWR;
        }
        std::getline(info, key);
    }
    return false;
}

std::string command_name(const std::string& pid) {
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? "pid " + pid : name + " (pid " + pid + ")";
}

// The first process ZEV may see that holds the file open for writing;
// empty when none. `seen` false when /proc cannot be read at all.
std::string writer_in_proc(const struct stat& file, bool& seen) {
    seen = false;
    DIR* procs = opendir("/proc");
    if (procs == nullptr)
        return {};
    seen = true;
    std::string self = std::to_string(getpid());
    std::string found;
    while (const dirent* proc = readdir(procs)) {
        std::string pid = proc->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        std::string dir = "/proc/" + pid + "/fd";
        DIR* fds = opendir(dir.c_str());
        if (fds == nullptr)
            continue; // another user's: not to be seen
        while (const dirent* fd = readdir(fds)) {
            struct stat st;
            std::string name = fd->d_name;
            if (name[0] == '.' || stat((dir + "/" + name).c_str(), &st) != 0)
                continue;
            if (st.st_dev == file.st_dev && st.st_ino == file.st_ino &&
                opened_for_writing(pid, name)) {
                found = command_name(pid);
                break;
            }
        }
        closedir(fds);
        if (!found.empty())
            break;
    }
    closedir(procs);
    return found;
}

} // namespace

// A read lease is granted only while nobody has the file open for writing
// (ZEV itself holds it for reading alone), and only to its owner or to a
// process with CAP_LEASE. Where none can be had, the writers are looked
// for among the processes ZEV may see.
WriterProbe probe_writers(FileHandle file, const std::string&, bool name) {
    static bool handled = false;
    if (!handled) {
        struct sigaction action = {};
        action.sa_handler = on_lease_break;
        sigaction(SIGIO, &action, nullptr);
        handled = true;
    }
    WriterProbe probe;
    struct stat st;
    if (fstat(int(file), &st) != 0) {
        probe.why = std::strerror(errno);
        return probe;
    }
    int lease_error = 0;
    if (fcntl(int(file), F_SETLEASE, F_RDLCK) == 0) {
        fcntl(int(file), F_SETLEASE, F_UNLCK);
        probe.answer = WriterProbe::none;
        return probe;
    }
    lease_error = errno;
    // The lease tells of a writer by itself: the scan only names it.
    bool told = lease_error == EAGAIN || lease_error == EBUSY;
    if (told && !name) {
        probe.answer = WriterProbe::writers;
        return probe;
    }
    bool seen = false;
    probe.holder = writer_in_proc(st, seen);
    if (told || !probe.holder.empty()) {
        probe.answer = WriterProbe::writers;
        return probe;
    }
    if (!seen) {
        probe.why = std::strerror(lease_error);
        return probe;
    }
    // No lease here, and no writer among the processes ZEV may see.
    probe.answer = WriterProbe::none;
    return probe;
}

void hold_stop_signals(bool hold) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &stops, nullptr);
}

std::string held_stop() {
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return {};
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        if (sigismember(&pending, sig) == 1)
            return "signal " + std::to_string(sig);
    return {};
}

bool own_interpreter() {
    const char* comspec = std::getenv("COMSPEC");
    return comspec != nullptr && *comspec != '\0';
}

// The built-in PKZIP runs inside ZEV here: no program file is ours.
bool is_built_in_pkzip(const std::string&) {
    return false;
}

void sleep_ms(int ms) {
    timespec pause = {0, long(ms) * 1000 * 1000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// On the directory itself: no file is left behind, and the lock ends with
// the process, or when the run lets go of it.
SysError try_directory_turn(const std::string& dir, bool& taken) {
    taken = false;
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int result;
    while ((result = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? 0 : error;
    }
    turns.push_back(fd);
    taken = true;
    return 0;
}

// /proc/locks names the process of each flock, by device and inode.
std::string turn_holder(const std::string& dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        return {};
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, kind, how, mode, pid, where;
        if (fields >> id >> kind >> how >> mode >> pid >> where && kind == "FLOCK" &&
            where == file && pid.find_first_not_of("0123456789") == std::string::npos)
            return command_name(pid);
    }
    return {};
}

void release_turn() {
    for (int fd : turns)
        close(fd);
    turns.clear();
}

void sync_disk() {
    HOST_ENTRY();
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || syncfs(fd) != 0)
        fatal_stop_on("archive", "cannot sync it to the disk: " + cause_of(errno),
                      file_error_message(errno, true));
    close(fd);
}

void sync_directory_of(const std::string& path) {
    int fd = open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}
