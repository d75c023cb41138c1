// The built-in PKZIP on POSIX: the calls on the archive's files, the files'
// facts, and the signals.
#include "pkzip/pkzip_host.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "dos/dos_name.h"
#include "host/posix/posix_host.h"

namespace {

// Reads errno at once, before another call can overwrite it; success gives 0 whatever errno still
// holds from earlier.
int done_or_errno(int result) {
    return result == 0 ? 0 : errno;
}

} // namespace

OpenedFile open_archive(const std::string& path) {
    // Never through a link, nor waiting on a FIFO.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {.error = errno};
    return {.file = fd};
}

// mkostemp's: the archive's name, a dot, six letters or digits.
bool archive_temp_name(const std::string& path, const std::string& name) {
    std::string base = last_component(path) + ".";
    // For "A.ZIP" the base is "A.ZIP.", so a match has 6 + 6 = 12 characters. The length test
    // comes first, so the last check sees exactly six.
    return name.size() == base.size() + 6 && name.compare(0, base.size(), base) == 0 &&
           std::all_of(name.begin() + std::ptrdiff_t(base.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

OpenedFile make_archive_temp(const std::string& path) {
    std::string pattern = path + ".XXXXXX";
    // mkostemp replaces the six X's in place, so `pattern` holds the real name afterwards. The
    // file starts private to its owner until give_archive_mode_and_owner sets its final mode.
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return {.error = errno};
    return {.file = fd, .path = pattern};
}

// One successful read may bring fewer bytes than asked, and a count of 0 means the end of the
// file; the caller continues from there.
Transfer archive_read_at(FileHandle file, std::uint64_t at, void* data, std::uint64_t count) {
    for (;;) {
        ssize_t n = pread(int(file), data, std::size_t(count), off_t(at));
        if (n >= 0)
            return {.count = std::size_t(n)};
        if (errno != EINTR)
            return {.error = errno};
    }
}

Transfer archive_write_at(FileHandle file, std::uint64_t at, const void* data,
                          std::uint64_t count) {
    for (;;) {
        ssize_t n = pwrite(int(file), data, std::size_t(count), off_t(at));
        if (n > 0)
            return {.count = std::size_t(n)};
        // Reported as a full disk, so that a caller looping over the rest cannot spin without
        // progress. A `count` of 0 would end here too.
        if (n == 0)
            return {.error = ENOSPC};
        if (errno != EINTR)
            return {.error = errno};
    }
}

void start_archive_write_back(FileHandle file, std::uint64_t at, std::uint64_t count) {
    // Starts the write-out early and ignores failure: it promises nothing about durability, which
    // takes sync_archive_file.
    sync_file_range(int(file), off_t(at), off_t(count), SYNC_FILE_RANGE_WRITE);
}

int sync_archive_file(FileHandle file) {
    return done_or_errno(fsync(int(file)));
}

int close_archive_file(FileHandle file) {
    // Not repeated on EINTR: Linux has already released the descriptor, and its number may belong
    // to another thread's file.
    return done_or_errno(close(int(file)));
}

int rename_archive_over(const std::string& from, const std::string& to) {
    return done_or_errno(rename(from.c_str(), to.c_str()));
}

int remove_archive_file(const std::string& path) {
    return done_or_errno(unlink(path.c_str()));
}

void give_archive_mode_and_owner(FileHandle file, const NewArchive& made) {
    if (made.set_owner && fchown(int(file), made.uid, made.gid) != 0) {
        // not ours to give: the archive becomes ours
    }
    // After fchown, which can clear the set-user-ID and set-group-ID bits.
    fchmod(int(file), mode_t(made.mode));
}

namespace {

FileFacts facts_of(const struct stat& st) {
    FileFacts facts;
    facts.regular = S_ISREG(st.st_mode);
    // No write bit for anyone: the DOS read-only attribute.
    facts.read_only = (st.st_mode & 0222) == 0;
    facts.size = std::uint64_t(st.st_size);
    facts.mtime = st.st_mtime;
    // The permission and special bits without the file type: 0100644 becomes 0644.
    facts.mode = st.st_mode & 07777;
    facts.has_owner = true;
    facts.uid = st.st_uid;
    facts.gid = st.st_gid;
    return facts;
}

} // namespace

FileFacts file_facts(const std::string& path) {
    struct stat st;
    // Follows a link to its target, unlike open_archive, which refuses one.
    if (stat(path.c_str(), &st) != 0)
        return {.error = errno};
    return facts_of(st);
}

FileFacts file_facts_of(FileHandle file) {
    struct stat st;
    if (fstat(int(file), &st) != 0)
        return {.error = errno};
    return facts_of(st);
}

unsigned new_file_mode() {
    // The mask can be read only by setting it, so it is put back at once; a file another thread
    // creates in between would get no mask. With 022 the result is 0644.
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

namespace {

// The signal may arrive on any thread, a deflating worker among them.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler sets it");

void note_stop(int sig) {
    // Nothing but a lock-free store, as a handler requires; a later signal replaces an earlier
    // one.
    stop_signal = sig;
}

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int stop_signal_count = sizeof stop_signals / sizeof stop_signals[0];
/// How each was taken before it was noted; `noted` says which were.
struct sigaction before_noting[stop_signal_count];
bool noted[stop_signal_count];

} // namespace

void survive_output_faults() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

// Needs the dispositions that host_start recorded. Without SA_RESTART a signal can interrupt a
// blocking call, hence the EINTR loops above.
void note_stop_signals() {
    struct sigaction stop = {};
    stop.sa_handler = note_stop;
    for (int i = 0; i < stop_signal_count; ++i)
        noted[i] = !ignored_at_start(stop_signals[i]) && // nohup's SIGHUP stays ignored
                   sigaction(stop_signals[i], &stop, &before_noting[i]) == 0;
}

void end_stop_noting() {
    for (int i = 0; i < stop_signal_count; ++i)
        if (noted[i])
            sigaction(stop_signals[i], &before_noting[i], nullptr);
    // A second call then restores nothing. A stop already noted stays in `stop_signal`.
    std::fill(std::begin(noted), std::end(noted), false);
}

bool stop_requested() {
    return stop_signal != 0;
}

// Here the built-in PKZIP is always a process of its own (ZEV forks it).
void obey_stop() {
    // Call it once stop_requested() is true. Raising the signal with its default action lets the
    // parent see a death by signal; should that not end the process, the exit status tells it, 143
    // for SIGTERM (15).
    int sig = stop_signal;
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    std::_Exit(128 + sig);
}

void pkzip_is_the_program() {}

bool output_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

unsigned usable_cores() {
    cpu_set_t cores;
    // Counts the cores this process may run on, which can be fewer than the machine has.
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return unsigned(CPU_COUNT(&cores));
    // hardware_concurrency may return 0 when it cannot tell; the result is at least 1.
    return std::max(1u, std::thread::hardware_concurrency());
}
