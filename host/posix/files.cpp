// Files on the POSIX host: DOS names found on a case-sensitive tree, the
// first-line read and the append of the log's note.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>

#include "dos/first_line.h"
#include "host/host.h"
#include "host/posix/posix_host.h"

int open_file_fd = -1;

namespace {

constexpr off_t eof_window = 128;

// Host spellings of DOS names met in this run, so that a file made again
// (the new log after the delete) keeps the spelling it had.
std::map<std::string, std::string>& known_spellings() {
    static std::map<std::string, std::string> spellings;
    return spellings;
}

// The working directory; empty when the host cannot say (it was removed),
// so that a relative name is never taken from some other directory.
std::string host_cwd() {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) == nullptr)
        return {};
    return buffer;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of `dir` that the DOS component names, by the first tier that
// has one: its name is the component; its name in capitals is; its own
// DOS shape is (so "bbs_system", shaped BBS_SYST.EM, is found). Within a
// tier the first in byte order wins. Empty when there is none; `error`
// set when the directory cannot be read.
std::string match_entry(const std::string& dir, const std::string& component, std::string& error) {
    struct stat st;
    if (lstat((dir + "/" + component).c_str(), &st) == 0)
        return component;
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) {
        if (errno != ENOENT && errno != ENOTDIR)
            error = file_error_message(errno, false);
        return {};
    }
    std::string by_capitals;
    std::string by_shape;
    while (const dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (dos_upper(name) == component) {
            if (by_capitals.empty() || name < by_capitals)
                by_capitals = name;
        } else if (dos_shape(name) == component && (by_shape.empty() || name < by_shape)) {
            by_shape = name;
        }
    }
    closedir(listing);
    return by_capitals.empty() ? by_shape : by_capitals;
}

void close_open_file() {
    if (open_file_fd >= 0)
        close(open_file_fd);
    open_file_fd = -1;
}

// Writes all of `data`: appended at the end, or, with `over` >= 0, from
// that offset on. Returns where it ended. What the disk takes stays when
// it fills.
off_t write_note(int fd, const std::string& data, off_t over) {
    if (over >= 0 && fcntl(fd, F_SETFL, 0) != 0) // O_APPEND would ignore the offset
        fatal_stop(file_error_message(errno, true));
    std::size_t done = 0;
    while (done < data.size()) {
        const char* from = data.data() + done;
        std::size_t count = data.size() - done;
        ssize_t n = over < 0 ? write(fd, from, count) : pwrite(fd, from, count, over + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fatal_stop(file_error_message(n == 0 ? ENOSPC : errno, true));
        done += std::size_t(n);
    }
    return over >= 0 ? over + off_t(done) : lseek(fd, 0, SEEK_CUR);
}

// Refuses the append when another process holds a lock on the log. One
// lock kind (fcntl's, per open file), which network file systems share.
void lock_for_append(int fd) {
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &range) != 0)
        fatal_stop(errno == EAGAIN || errno == EACCES ? "Permission denied"
                                                      : file_error_message(errno, true));
}

void unlock(int fd) {
    struct flock range = {};
    range.l_type = F_UNLCK;
    range.l_whence = SEEK_SET;
    fcntl(fd, F_OFD_SETLK, &range);
}

// Opens the log to append to, creating it when it is missing. A symbolic
// link, FIFO or device never opens as a log; nothing waits on a FIFO.
int open_for_append(const HostFile& file, bool& created) {
    const int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = -1;
    created = false;
    if (!file.exists) {
        fd = open(file.path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        created = fd >= 0;
        if (fd < 0 && errno != EEXIST)
            fatal_stop(file_error_message(errno, true));
    }
    if (fd < 0)
        fd = open(file.path.c_str(), flags);
    if (fd < 0)
        fatal_stop(errno == ELOOP || errno == ENXIO || errno == EOPNOTSUPP
                       ? "Path/File access error"
                       : file_error_message(errno, true));
    open_file_fd = fd;
    if (fcntl(fd, F_SETFL, O_APPEND) != 0)
        fatal_stop(file_error_message(errno, true));
    return fd;
}

// Where the new text starts: the first 1Ah within the last 128 bytes, else the end.
off_t append_position(int fd, off_t size) {
    off_t window = size < eof_window ? size : eof_window;
    char tail[eof_window];
    off_t got = 0;
    while (got < window) {
        ssize_t n = pread(fd, tail + got, std::size_t(window - got), size - window + got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fatal_stop(file_error_message(errno, true));
        if (n == 0)
            break;
        got += n;
    }
    for (off_t i = 0; i < got; ++i)
        if (tail[i] == '\x1a')
            return size - window + i;
    return size;
}

} // namespace

const char* file_error_message(int error, bool appending) {
    switch (error) {
    case ENOENT:
    case EMFILE:
    case ENFILE:
        return "File not found";
    case ENOTDIR:
    case ELOOP:
        return "Path not found";
    case EACCES:
    case EPERM:
    case EISDIR:
        return "Path/File access error";
    case EROFS:
    case ETXTBSY:
    case EWOULDBLOCK:
        return "Permission denied";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return "Disk full";
    case EMLINK:
        return "Too many files";
    case ENAMETOOLONG:
        return "Bad file name";
    case ENXIO:
    case ENODEV:
        return "Device unavailable";
    case ENOMEDIUM:
        return "Disk not ready";
    case EMEDIUMTYPE:
        return "Disk-media error";
    case ENOMEM:
        return "Out of memory";
    case EBADF:
        return "Bad file name or number";
    case EIO:
        return "Device I/O error";
    default:
        return appending ? "Path/File access error" : "Device I/O error";
    }
}

HostFile find_dos_file(std::string_view name, bool create) {
    HostFile file;
    std::string cwd = host_cwd();
    DosPath dos = shape_dos_name(name, cwd);
    if (!dos.error.empty()) {
        file.error = dos.error;
        return file;
    }
    file.dos = dos.full;
    if (const std::string* log = run_log_path(dos.full)) {
        struct stat st;
        file.path = *log;
        file.exists = lstat(log->c_str(), &st) == 0;
        return file;
    }
    if (dos.relative && cwd.empty()) {
        file.error = "Path not found";
        return file;
    }
    // A relative name stays relative: programs are handed "act.log".
    std::string path;
    std::string relative;
    for (std::size_t i = 0; i < dos.parts.size(); ++i) {
        const PathPart& part = dos.parts[i];
        bool last = i + 1 == dos.parts.size();
        std::string found = part.on_host
                                ? part.name
                                : match_entry(path.empty() ? "/" : path, part.name, file.error);
        if (!file.error.empty())
            return file;
        if (found.empty()) {
            if (!last) {
                file.error = "Path not found";
                return file;
            }
            if (!create) {
                file.error = "File not found";
                return file;
            }
            auto known = known_spellings().find(dos.full);
            std::string spelling =
                known != known_spellings().end() ? known->second : dos_lower(part.name);
            file.path = dos.relative ? relative + spelling : path + "/" + spelling;
            return file;
        }
        path += "/" + found;
        if (dos.relative && i >= dos.cwd_parts)
            relative += found + (last ? "" : "/");
        if (!last && !part.on_host && !is_directory(path)) {
            file.error = "Path not found";
            return file;
        }
        if (last)
            known_spellings()[dos.full] = found;
    }
    if (dos.relative)
        file.path = relative.empty() ? "." : relative;
    else
        file.path = path.empty() ? "/" : path;
    file.exists = true;
    return file;
}

Text read_first_line(std::string_view name) {
    HOST_ENTRY();
    HostFile file = find_dos_file(name, false);
    if (!file.error.empty())
        fatal_stop(file.error);
    int fd = open(file.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        fatal_stop(errno == ENXIO || errno == EOPNOTSUPP ? "Path/File access error"
                                                         : file_error_message(errno, false));
    open_file_fd = fd;
    // Only a plain file (or a link to one) is read: a FIFO or device is not.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0)
        fatal_stop("Path/File access error");

    FirstLineScan scan;
    scan.lf_ends_line = true; // so that `echo PKZIP > zev.cfg` works
    char chunk[4096];
    while (!scan.ended) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fatal_stop(file_error_message(errno, false));
        if (n == 0)
            break;
        scan_first_line(scan, std::string_view(chunk, std::size_t(n)));
        if (scan.text.size() > text_limit)
            fatal_stop("Illegal function call");
    }
    close_open_file();
    if (!scan.any_byte || scan.past_end)
        fatal_stop("Input past end of file");
    return scan.text;
}

void append_lines(std::string_view name, const std::vector<Text>& lines) {
    HOST_ENTRY();
    HostFile file = find_dos_file(name, true);
    if (!file.error.empty())
        fatal_stop(file.error);
    bool created = false;
    int fd = open_for_append(file, created);
    struct stat st;
    if (fstat(fd, &st) != 0)
        fatal_stop(file_error_message(errno, true));
    // Only a plain file is a log. No write bit for anyone stands for the
    // DOS read-only attribute, which holds for every user, root included.
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0)
        fatal_stop("Path/File access error");
    if (created)
        own_like_old_log(fd);
    lock_for_append(fd);

    std::string text;
    for (const Text& line : lines)
        text += line + "\r\n";
    off_t at = append_position(fd, st.st_size);
    off_t end = write_note(fd, text, at < st.st_size ? at : -1);
    if (fsync(fd) != 0)
        fatal_stop(file_error_message(errno, true));
    if (created)
        sync_directory_of(file.path);
    unlock(fd);
    open_file_fd = -1;
    if (!run_log_pinned()) {
        // The first note: this file is the run's log from now on. Old bytes
        // past the note (after a 1Ah) are not the board's new lines.
        pin_run_log(file.dos, file.path, fd, end > st.st_size ? end : st.st_size);
        return;
    }
    if (close(fd) != 0)
        fatal_stop(file_error_message(errno, true));
}
