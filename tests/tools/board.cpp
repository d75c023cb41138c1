// A stand-in bulletin board for the tests: it writes to the activity log
// the ways real boards do, while ZEV runs.
//   board append LOG MICROSECONDS STOPFILE [LENGTH] [nocreat] [from=FIRST]
//                                            numbered lines (from FIRST, 1
//                                            unless told), each by open,
//                                            append, close, until STOPFILE
//                                            exists; prints the last number.
//                                            LENGTH pads each line with x to
//                                            that many bytes; nocreat opens
//                                            without O_CREAT and prints, on a
//                                            second line, how often the log
//                                            was not there. On a full disk a
//                                            line is never left in part: what
//                                            got there is cut back off and the
//                                            same line is tried again
//   board hold LOG READYFILE                 keeps the log open for writing
//   board lock LOG READYFILE                 keeps it open with a write lock
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void ready(const char* file) {
    int fd = open(file, O_WRONLY | O_CREAT, 0644);
    if (fd >= 0)
        close(fd);
}

// Appends the line whole, or leaves no part of it: a part that got there
// is cut back off, unless someone has written after it.
bool append_whole(int fd, const std::string& line) {
    ssize_t wrote = write(fd, line.data(), line.size());
    if (wrote == ssize_t(line.size()))
        return true;
    if (wrote > 0) {
        int error = ENOSPC; // a short write: the disk is full
        off_t end = lseek(fd, 0, SEEK_CUR);
        struct stat st;
        if (end >= 0 && fstat(fd, &st) == 0 && st.st_size == end)
            if (ftruncate(fd, end - wrote) != 0)
                std::perror("cut back");
        errno = error;
    }
    return false;
}

int append_lines(const char* log, long micros, const char* stop_file, std::size_t length,
                 bool create, long first) {
    long n = first - 1;
    long missed = 0;
    while (access(stop_file, F_OK) != 0) {
        int fd = open(log, O_WRONLY | O_APPEND | (create ? O_CREAT : 0), 0644);
        if (fd < 0 && errno == ENOENT && !create) {
            ++missed;
            usleep(useconds_t(micros));
            continue;
        }
        if (fd < 0) {
            std::perror(log);
            return 1;
        }
        std::string line = "board line " + std::to_string(n + 1);
        if (line.size() + 3 < length)
            line += " " + std::string(length - line.size() - 3, 'x');
        line += "\r\n";
        bool whole = append_whole(fd, line);
        int error = errno;
        close(fd);
        if (whole)
            ++n;
        else if (error != ENOSPC) {
            errno = error;
            std::perror(log);
            return 1;
        }
        usleep(useconds_t(micros));
    }
    std::printf("%ld\n", n);
    if (!create)
        std::printf("%ld\n", missed);
    return 0;
}

int hold(const char* log, const char* ready_file, bool locked) {
    int fd = open(log, O_WRONLY | O_APPEND);
    if (fd < 0) {
        std::perror(log);
        return 1;
    }
    if (locked) {
        struct flock range = {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        if (fcntl(fd, F_SETLK, &range) != 0) {
            std::perror(log);
            return 1;
        }
    }
    ready(ready_file);
    for (;;)
        pause();
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "append") == 0) {
        std::size_t length = 0;
        bool create = true;
        long first = 1;
        for (int i = 5; i < argc; ++i) {
            if (std::strcmp(argv[i], "nocreat") == 0)
                create = false;
            else if (std::strncmp(argv[i], "from=", 5) == 0)
                first = std::atol(argv[i] + 5);
            else
                length = std::size_t(std::atol(argv[i]));
        }
        return append_lines(argv[2], std::atol(argv[3]), argv[4], length, create, first);
    }
    if (argc == 4 && std::strcmp(argv[1], "hold") == 0)
        return hold(argv[2], argv[3], false);
    if (argc == 4 && std::strcmp(argv[1], "lock") == 0)
        return hold(argv[2], argv[3], true);
    std::fprintf(stderr, "usage: board append LOG MICROSECONDS STOPFILE [LENGTH] [nocreat] "
                         "[from=FIRST] | hold|lock LOG READYFILE\n");
    return 2;
}
