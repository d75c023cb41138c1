// The built-in PKZIP on POSIX: the archive file under libzip, read as it
// stands and written through a temporary file beside it that is on the
// disk before it takes the archive's place (so that a crash leaves the old
// archive or the new one), the files' facts, and the signals.
#include "pkzip/pkzip_host.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "host/posix/posix_host.h"

namespace {

struct ArchiveFile {
    std::string path;
    NewArchive made; ///< what a new archive gets
    zip_error_t error;
    int in = -1;         ///< the archive as it stands, while libzip reads it
    zip_uint64_t at = 0; ///< the read position
    zip_uint64_t size = 0;
    std::string temp; ///< the temporary file being written; empty when none
    int out = -1;
};

zip_int64_t fail(ArchiveFile& file, int zip_error) {
    zip_error_set(&file.error, zip_error, errno);
    return -1;
}

zip_int64_t open_for_reading(ArchiveFile& file) {
    file.in = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.in < 0)
        return fail(file, ZIP_ER_OPEN);
    file.at = 0;
    return 0;
}

zip_int64_t stat_archive(ArchiveFile& file, void* data, zip_uint64_t len) {
    zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &file.error);
    if (st == nullptr)
        return -1;
    struct stat host;
    if (stat(file.path.c_str(), &host) != 0)
        return fail(file, ZIP_ER_READ); // ENOENT: libzip makes a new archive
    zip_stat_init(st);
    st->size = zip_uint64_t(host.st_size);
    st->mtime = host.st_mtime;
    st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
    file.size = st->size;
    return sizeof(zip_stat_t);
}

zip_int64_t read_archive(ArchiveFile& file, void* data, zip_uint64_t len) {
    for (;;) {
        ssize_t n = pread(file.in, data, std::size_t(len), off_t(file.at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(file, ZIP_ER_READ);
        file.at += zip_uint64_t(n);
        return n;
    }
}

// The temporary file gets the archive's own mode and owner, or for a new
// archive those it is to be made with.
zip_int64_t begin_write(ArchiveFile& file) {
    std::string pattern = file.path + ".XXXXXX";
    file.out = mkostemp(pattern.data(), O_CLOEXEC);
    if (file.out < 0)
        return fail(file, ZIP_ER_TMPOPEN);
    file.temp = pattern;
    struct stat old;
    if (stat(file.path.c_str(), &old) == 0) {
        if (fchown(file.out, old.st_uid, old.st_gid) != 0) {
            // not ours to give: the archive becomes ours
        }
        fchmod(file.out, old.st_mode & 07777);
    } else {
        if (file.made.set_owner && fchown(file.out, file.made.uid, file.made.gid) != 0) {
            // not ours to give away
        }
        fchmod(file.out, mode_t(file.made.mode));
    }
    return 0;
}

zip_int64_t write_archive(ArchiveFile& file, const void* data, zip_uint64_t len) {
    const char* from = static_cast<const char*>(data);
    zip_uint64_t done = 0;
    while (done < len) {
        ssize_t n = write(file.out, from + done, std::size_t(len - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return fail(file, ZIP_ER_WRITE);
        }
        done += zip_uint64_t(n);
    }
    return zip_int64_t(done);
}

zip_int64_t seek_write(ArchiveFile& file, void* data, zip_uint64_t len) {
    zip_source_args_seek_t* args =
        ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &file.error);
    if (args == nullptr)
        return -1;
    if (lseek(file.out, off_t(args->offset), args->whence) < 0)
        return fail(file, ZIP_ER_SEEK);
    return 0;
}

void drop_temp(ArchiveFile& file) {
    if (file.out >= 0)
        close(file.out);
    file.out = -1;
    if (!file.temp.empty())
        unlink(file.temp.c_str());
    file.temp.clear();
}

// On the disk first, then in the archive's place, then the rename itself.
zip_int64_t commit_write(ArchiveFile& file) {
    if (fsync(file.out) != 0) {
        int error = errno;
        drop_temp(file);
        errno = error;
        return fail(file, ZIP_ER_WRITE);
    }
    if (close(file.out) != 0) {
        file.out = -1;
        int error = errno;
        drop_temp(file);
        errno = error;
        return fail(file, ZIP_ER_CLOSE);
    }
    file.out = -1;
    if (rename(file.temp.c_str(), file.path.c_str()) != 0) {
        int error = errno;
        drop_temp(file);
        errno = error;
        return fail(file, ZIP_ER_RENAME);
    }
    file.temp.clear();
    sync_directory_of(file.path);
    return 0;
}

zip_int64_t archive_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    ArchiveFile& file = *static_cast<ArchiveFile*>(state);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        return open_for_reading(file);
    case ZIP_SOURCE_READ:
        return read_archive(file, data, len);
    case ZIP_SOURCE_CLOSE:
        if (file.in >= 0)
            close(file.in);
        file.in = -1;
        return 0;
    case ZIP_SOURCE_STAT:
        return stat_archive(file, data, len);
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&file.error, data, len);
    case ZIP_SOURCE_FREE:
        if (file.in >= 0)
            close(file.in);
        drop_temp(file);
        zip_error_fini(&file.error);
        delete &file;
        return 0;
    case ZIP_SOURCE_SEEK: {
        zip_int64_t to = zip_source_seek_compute_offset(file.at, file.size, data, len, &file.error);
        if (to < 0)
            return -1;
        file.at = zip_uint64_t(to);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return zip_int64_t(file.at);
    case ZIP_SOURCE_BEGIN_WRITE:
        return begin_write(file);
    case ZIP_SOURCE_WRITE:
        return write_archive(file, data, len);
    case ZIP_SOURCE_SEEK_WRITE:
        return seek_write(file, data, len);
    case ZIP_SOURCE_TELL_WRITE: {
        off_t at = lseek(file.out, 0, SEEK_CUR);
        return at < 0 ? fail(file, ZIP_ER_TELL) : zip_int64_t(at);
    }
    case ZIP_SOURCE_COMMIT_WRITE:
        return commit_write(file);
    case ZIP_SOURCE_ROLLBACK_WRITE:
        drop_temp(file);
        return 0;
    case ZIP_SOURCE_REMOVE:
        if (unlink(file.path.c_str()) != 0 && errno != ENOENT)
            return fail(file, ZIP_ER_REMOVE);
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
        zip_error_set(&file.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace

zip_source_t* archive_file_source(const std::string& path, const NewArchive& made,
                                  zip_error_t* error) {
    ArchiveFile* file = new ArchiveFile{path, made, {}, -1, 0, 0, {}, -1};
    zip_error_init(&file->error);
    zip_source_t* source = zip_source_function_create(archive_callback, file, error);
    if (source == nullptr) {
        zip_error_fini(&file->error);
        delete file;
    }
    return source;
}

FileFacts file_facts(const std::string& path) {
    FileFacts facts;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return facts;
    facts.regular = S_ISREG(st.st_mode);
    // No write bit for anyone: the DOS read-only attribute.
    facts.read_only = (st.st_mode & 0222) == 0;
    facts.size = std::uint64_t(st.st_size);
    facts.mode = st.st_mode & 07777;
    facts.has_owner = true;
    facts.uid = st.st_uid;
    facts.gid = st.st_gid;
    return facts;
}

unsigned new_file_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

namespace {

// The signal may arrive on any thread, a deflating worker among them.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler sets it");

void note_stop(int sig) {
    stop_signal = sig;
}

} // namespace

void survive_output_faults() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void note_stop_signals() {
    struct sigaction stop = {};
    stop.sa_handler = note_stop;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        if (!ignored_at_start(sig)) // nohup's SIGHUP stays ignored
            sigaction(sig, &stop, nullptr);
}

bool stop_requested() {
    return stop_signal != 0;
}

void obey_stop() {
    int sig = stop_signal;
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    std::_Exit(128 + sig);
}

bool output_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

unsigned usable_cores() {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return unsigned(CPU_COUNT(&cores));
    return std::max(1u, std::thread::hardware_concurrency());
}
