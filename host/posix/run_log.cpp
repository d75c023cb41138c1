// The POSIX calls behind the run's log and its rotation: who writes a file
// (a read lease, else /proc), the directories' turns, who holds a lock
// (/proc/locks, else the processes' descriptors), the held signals, and
// the syncs.
#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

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

// The users and groups a process acts as (real, effective, saved and for
// files), and whether it may pass the permission bits by, from
// /proc/PID/status, which is readable where its files are not.
bool process_ids(const std::string& pid, LockHolder& ids) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    bool found = false;
    while (std::getline(status, line)) {
        std::istringstream words(line.substr(line.find(':') + 1));
        // Any capability at all (or one it may take up again) is treated
        // as one that overrides the bits.
        if (line.rfind("CapPrm:", 0) == 0 || line.rfind("CapAmb:", 0) == 0) {
            std::string hex;
            words >> hex;
            ids.privileged = ids.privileged || hex.find_first_not_of('0') != std::string::npos;
            continue;
        }
        bool uid = line.rfind("Uid:", 0) == 0;
        if (!uid && line.rfind("Gid:", 0) != 0 && line.rfind("Groups:", 0) != 0)
            continue;
        unsigned long id;
        while (words >> id)
            uid ? ids.users.push_back(uid_t(id)) : ids.groups.push_back(gid_t(id));
        found = found || uid;
    }
    if (found)
        ids.user = ids.users[ids.users.size() > 1 ? 1 : 0];
    for (uid_t user : ids.users)
        ids.privileged = ids.privileged || user == 0;
    return found;
}

bool has(const std::vector<gid_t>& ids, gid_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Whether a process of these users and groups may open the file for
// writing, by its owner, group and other bits and its ACL entries, as the
// system decides it (a user's entry before the groups', the mask on both).
bool may_write(const struct stat& file, acl_t acl, uid_t user, const std::vector<gid_t>& groups) {
    if (user == file.st_uid)
        return (file.st_mode & S_IWUSR) != 0;
    mode_t plain = 0;
    if (acl == nullptr || acl_equiv_mode(acl, &plain) == 0) {
        if (has(groups, file.st_gid))
            return (file.st_mode & S_IWGRP) != 0;
        return (file.st_mode & S_IWOTH) != 0;
    }
    bool mask = acl_mask_writes(acl);
    acl_entry_t entry;
    bool in_group = false;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        if (acl_get_tag_type(entry, &tag) != 0)
            continue;
        void* qualifier = tag == ACL_USER || tag == ACL_GROUP ? acl_get_qualifier(entry) : nullptr;
        bool named_user = tag == ACL_USER && qualifier && *static_cast<uid_t*>(qualifier) == user;
        bool group =
            (tag == ACL_GROUP_OBJ && has(groups, file.st_gid)) ||
            (tag == ACL_GROUP && qualifier && has(groups, *static_cast<gid_t*>(qualifier)));
        if (qualifier)
            acl_free(qualifier);
        if (named_user)
            return acl_entry_writes(entry) && mask;
        if (group) {
            in_group = true;
            if (acl_entry_writes(entry) && mask)
                return true;
        }
    }
    return !in_group && (file.st_mode & S_IWOTH) != 0;
}

// Whether /proc shows only this user's own processes (mounted hidepid=2
// or 4): another's could then write the log unseen.
bool proc_hides_others() {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (!(fields >> id >> parent >> device >> root >> point) || point != "/proc")
            continue;
        for (const char* hiding :
             {"hidepid=2", "hidepid=4", "hidepid=invisible", "hidepid=ptraceable"})
            if (line.find(hiding) != std::string::npos)
                return true;
    }
    return false;
}

// The first process ZEV may see that holds the file open for writing;
// empty when none. `seen` false when /proc cannot be read at all;
// `unseen` the first process whose files ZEV may not see, though its user
// may write the file.
std::string writer_in_proc(const struct stat& file, int fd, bool& seen, std::string& unseen) {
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
        if (fds == nullptr) {
            // Another user's: its files are not to be seen, but whether that
            // user may write the log is.
            LockHolder ids;
            if (unseen.empty() && process_ids(pid, ids)) {
                acl_t acl = acl_get_fd(fd);
                for (uid_t user : ids.users)
                    if (unseen.empty() && may_write(file, acl, user, ids.groups))
                        unseen = command_name(pid) + " of " + user_name(user);
                if (acl != nullptr)
                    acl_free(acl);
            }
            continue;
        }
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

// A lock as /proc/locks and the "lock:" lines of /proc/PID/fdinfo show
// it: "1: FLOCK  ADVISORY  WRITE 4242 fe:00:1234 0 EOF".
struct LockLine {
    std::string kind; ///< FLOCK, POSIX or OFDLCK
    std::string mode; ///< READ or WRITE
    long pid = -1;    ///< who took it; -1 where the system names no one (OFDLCK), 0 where it cannot
    std::string where; ///< major:minor:inode, the numbers of the device in hex
    std::string range; ///< its first and last byte ("0 EOF")
    bool operator==(const LockLine&) const = default;
};

// Where the system's lists put a file, as they print it.
std::string lock_place(const struct stat& st) {
    char where[64];
    std::snprintf(where, sizeof where, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return where;
}

// A lock that is held (not one waited for, "1: -> FLOCK ..."), on `where`,
// of one of the kinds.
bool read_lock_line(const std::string& line, const std::string& where,
                    const std::vector<std::string>& kinds, LockLine& lock) {
    std::istringstream fields(line);
    std::string id, advisory, pid, start, end;
    if (!(fields >> id >> lock.kind >> advisory >> lock.mode >> pid >> lock.where >> start >>
          end) ||
        lock.where != where || std::find(kinds.begin(), kinds.end(), lock.kind) == kinds.end())
        return false;
    lock.pid = std::strtol(pid.c_str(), nullptr, 10);
    lock.range = start + " " + end;
    return true;
}

// The held locks of these kinds on the file that /proc/locks lists; false
// where it cannot be read.
bool listed_locks(const struct stat& st, const std::vector<std::string>& kinds,
                  std::vector<LockLine>& locks) {
    std::ifstream list("/proc/locks");
    if (!list)
        return false;
    std::string line, where = lock_place(st);
    LockLine lock;
    while (std::getline(list, line))
        if (read_lock_line(line, where, kinds, lock))
            locks.push_back(lock);
    return list.eof();
}

// How a process's descriptors were looked into.
enum class Look { done, refused, gone };

// The locks that process `pid` holds on `where` through its descriptors
// of the file (`st`).
Look locks_of_process(const std::string& pid, const struct stat& st, const std::string& where,
                      const std::vector<std::string>& kinds, std::vector<LockLine>& locks) {
    std::string dir = "/proc/" + pid + "/fd";
    DIR* fds = opendir(dir.c_str());
    if (fds == nullptr)
        return errno == ENOENT ? Look::gone : Look::refused;
    while (const dirent* fd = readdir(fds)) {
        struct stat open;
        std::string name = fd->d_name;
        if (name[0] == '.' || stat((dir + "/" + name).c_str(), &open) != 0 ||
            open.st_dev != st.st_dev || open.st_ino != st.st_ino)
            continue;
        std::ifstream info("/proc/" + pid + "/fdinfo/" + name);
        std::string line;
        LockLine lock;
        while (std::getline(info, line))
            if (line.rfind("lock:", 0) == 0 && read_lock_line(line.substr(5), where, kinds, lock))
                locks.push_back(lock);
    }
    closedir(fds);
    return Look::done;
}

// What is found of the holders, each process once.
struct Found {
    LockHolders holders;
    std::vector<std::string> pids;
};

// Process `pid` as a holder, named as turn_holder names it; false where
// its status cannot be read (it is gone, or /proc hides it).
bool add_holder(const std::string& pid, Found& found) {
    if (std::find(found.pids.begin(), found.pids.end(), pid) != found.pids.end())
        return true;
    LockHolder holder;
    if (!process_ids(pid, holder))
        return false;
    holder.name = command_name(pid);
    found.holders.holders.push_back(holder);
    found.pids.push_back(pid);
    return true;
}

// The holders of the locks of these kinds on the file: the process the
// system names for each, where it still holds it; else every process that
// holds the lock through a descriptor of the file (an OFD lock names none,
// and a lock taken before a fork stays with the children when the parent
// is gone).
LockHolders holders_of(const struct stat& st, const std::vector<std::string>& kinds) {
    Found found;
    found.holders.owner = st.st_uid;
    std::string where = lock_place(st);
    std::vector<LockLine> locks;
    if (!listed_locks(st, kinds, locks))
        return failure<LockHolders>("/proc/locks cannot be read");
    // Let go meanwhile, or held from another machine.
    if (locks.empty())
        return failure<LockHolders>("no lock on it is to be seen");
    std::vector<LockLine> unnamed;
    for (const LockLine& lock : locks) {
        std::string pid = std::to_string(lock.pid);
        std::vector<LockLine> own;
        Look look = lock.pid > 0 ? locks_of_process(pid, st, where, kinds, own) : Look::gone;
        // A named process whose descriptors cannot be looked into is taken
        // at the system's word.
        if (look == Look::gone ||
            (look == Look::done && std::find(own.begin(), own.end(), lock) == own.end()))
            unnamed.push_back(lock);
        else if (!add_holder(pid, found))
            return failure<LockHolders>("its holder, pid " + pid + ", cannot be seen");
    }
    if (unnamed.empty())
        return found.holders;
    if (proc_hides_others())
        return failure<LockHolders>("/proc hides other users' processes");
    DIR* procs = opendir("/proc");
    if (procs == nullptr)
        return failure<LockHolders>("/proc cannot be read");
    std::vector<LockLine> seen;
    while (const dirent* proc = readdir(procs)) {
        std::string pid = proc->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::vector<LockLine> own;
        Look look = locks_of_process(pid, st, where, kinds, own);
        if (look == Look::refused) {
            // Its user at least is told, else nothing is.
            LockHolder ids;
            if (!process_ids(pid, ids))
                return failure<LockHolders>("pid " + pid + " cannot be seen");
            ids.name = command_name(pid);
            found.holders.unseen.push_back(ids);
        }
        for (const LockLine& held : own)
            if (std::find(unnamed.begin(), unnamed.end(), held) != unnamed.end() &&
                add_holder(pid, found))
                seen.push_back(held);
    }
    closedir(procs);
    for (const LockLine& lock : unnamed)
        if (std::find(seen.begin(), seen.end(), lock) == seen.end())
            return failure<LockHolders>("the holder of its " + lock.kind + " lock cannot be seen");
    return found.holders;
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
    struct stat st;
    if (fstat(int(file), &st) != 0)
        return failure<WriterProbe>(std::strerror(errno));
    if (fcntl(int(file), F_SETLEASE, F_RDLCK) == 0) {
        fcntl(int(file), F_SETLEASE, F_UNLCK);
        return {};
    }
    int lease_error = errno;
    // The lease tells of a writer by itself: the scan only names it.
    bool told = lease_error == EAGAIN || lease_error == EBUSY;
    WriterProbe probe;
    probe.writers = told;
    if (told && !name)
        return probe;
    bool seen = false;
    std::string unseen;
    probe.holder = writer_in_proc(st, int(file), seen, unseen);
    probe.writers = told || !probe.holder.empty();
    if (probe.writers)
        return probe;
    if (!seen)
        return failure<WriterProbe>(std::strerror(lease_error));
    // A process that ZEV cannot look into, or cannot see at all, may be
    // the writer: that is no answer.
    if (!unseen.empty())
        return failure<WriterProbe>("run ZEV as the log's owner (the files of " + unseen +
                                    " cannot be seen)");
    if (proc_hides_others())
        return failure<WriterProbe>(
            "run ZEV as the log's owner (/proc hides other users' processes)");
    // No lease here, and no writer among the processes ZEV may see.
    return {};
}

void hold_stop_signals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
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

namespace {

// An exclusive flock on `fd`, without waiting: `taken` when it is this
// run's now; else `fd` is closed (held by another: no error).
SysError flock_now(int fd, bool& taken) {
    int result;
    while ((result = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    taken = result == 0;
    if (taken)
        return 0;
    int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? 0 : error;
}

} // namespace

// On the directory itself: no file is left behind, and the lock ends with
// the process, or when the run lets go of it.
SysError try_directory_turn(const std::string& dir, bool& taken) {
    taken = false;
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    if (SysError error = flock_now(fd, taken); error != 0 || !taken)
        return error;
    turns.push_back(fd);
    return 0;
}

// /proc/locks names the process of each flock, by device and inode.
std::string turn_holder(const std::string& dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        return {};
    std::vector<LockLine> locks;
    listed_locks(st, {"FLOCK"}, locks);
    for (const LockLine& lock : locks)
        if (lock.pid > 0)
            return command_name(std::to_string(lock.pid));
    return {};
}

// The turn is a flock on the directory (try_directory_turn).
LockHolders turn_holders(const std::string& dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        return failure<LockHolders>(std::strerror(errno));
    return holders_of(st, {"FLOCK"});
}

// Those check_unlocked meets: fcntl's, per process or per open file.
LockHolders lock_holders(FileHandle file) {
    struct stat st;
    if (fstat(int(file), &st) != 0)
        return failure<LockHolders>(std::strerror(errno));
    return holders_of(st, {"POSIX", "OFDLCK"});
}

namespace {

// may_write with the ACL read for it, which it frees.
bool may_write_by(const struct stat& st, acl_t acl, std::uint32_t user,
                  const std::vector<std::uint32_t>& groups) {
    bool writes = may_write(st, acl, user, groups);
    if (acl != nullptr)
        acl_free(acl);
    return writes;
}

} // namespace

bool user_may_write(const std::string& path, std::uint32_t user,
                    const std::vector<std::uint32_t>& groups) {
    struct stat st;
    return stat(path.c_str(), &st) != 0 ||
           may_write_by(st, acl_get_file(path.c_str(), ACL_TYPE_ACCESS), user, groups);
}

bool user_may_write(FileHandle file, std::uint32_t user, const std::vector<std::uint32_t>& groups) {
    struct stat st;
    return fstat(int(file), &st) != 0 || may_write_by(st, acl_get_fd(int(file)), user, groups);
}

void release_turn() {
    for (int fd : turns)
        close(fd);
    turns.clear();
}

namespace {

// The spare turns this run holds, each with its file's path.
struct Spare {
    int fd;
    std::string path;
};
std::vector<Spare> spares;

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a flock on the file is to be seen in /proc/locks (where that
// cannot be told, held).
bool flocked(const struct stat& st) {
    std::vector<LockLine> locks;
    return !listed_locks(st, {"FLOCK"}, locks) || !locks.empty();
}

} // namespace

SysError try_spare_turn(const std::string& dir, bool make, bool& taken) {
    taken = false;
    std::string path = dir + "/" + spare_turn_name;
    // A few tries: the file may be removed by the run that held it, or be
    // one left by a run that ended, between the looks.
    for (int tries = 0; tries < 4; ++tries) {
        int fd = open(
            path.c_str(),
            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (make ? O_CREAT : 0), 0600);
        struct stat named;
        if (fd < 0 && errno == ENOENT && !make) {
            taken = true; // none to wait for
            return 0;
        }
        if (fd < 0 && errno == EACCES && lstat(path.c_str(), &named) == 0 &&
            S_ISREG(named.st_mode)) {
            // Another user's: held while its lock is to be seen, else one
            // left behind, which a user who may write the directory removes.
            if (flocked(named))
                return 0;
            if (unlink(path.c_str()) != 0 && errno != ENOENT)
                return errno;
            continue;
        }
        if (fd < 0)
            return errno == ELOOP ? EACCES : errno;
        if (SysError error = flock_now(fd, taken); error != 0 || !taken)
            return error;
        // Still the file of that name (not one its holder removed as it
        // let go), plain and with one name.
        struct stat held;
        if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_nlink != 1 ||
            lstat(path.c_str(), &named) != 0 || !same_file(held, named)) {
            close(fd);
            taken = false;
            continue;
        }
        spares.push_back({fd, path});
        return 0;
    }
    return 0; // not taken: tried again after a while
}

void release_spare_turn(const std::string& dir) {
    std::vector<Spare> kept;
    for (const Spare& spare : spares) {
        if (!dir.empty() && spare.path != dir + "/" + spare_turn_name) {
            kept.push_back(spare);
            continue;
        }
        // Removed while it is held, so that no run takes a file that is gone.
        struct stat held, named;
        if (fstat(spare.fd, &held) == 0 && lstat(spare.path.c_str(), &named) == 0 &&
            same_file(held, named))
            unlink(spare.path.c_str());
        close(spare.fd);
    }
    spares = kept;
}

SysError sync_path(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    SysError error = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return error;
}

void sync_directory_of(const std::string& path) {
    int fd = open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}
