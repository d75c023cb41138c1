// The built-in PKZIP on Windows: the archive file under libzip, read as it
// stands and written through a temporary file beside it that is flushed to
// the disk before it takes the archive's place (so that a crash leaves the
// old archive or the new one), the files' facts, and Ctrl-C.
#include "pkzip/pkzip_host.h"

#include <windows.h>

#include <cerrno>
#include <ctime>

namespace {

struct ArchiveFile {
    std::string path;
    zip_error_t error;
    HANDLE in = INVALID_HANDLE_VALUE; ///< the archive as it stands, while libzip reads it
    zip_uint64_t at = 0;              ///< the read position
    zip_uint64_t size = 0;
    std::string temp; ///< the temporary file being written; empty when none
    HANDLE out = INVALID_HANDLE_VALUE;
};

zip_int64_t fail(ArchiveFile& file, int zip_error, int system_error = EIO) {
    zip_error_set(&file.error, zip_error, system_error);
    return -1;
}

zip_int64_t open_for_reading(ArchiveFile& file) {
    file.in = CreateFileA(file.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.in == INVALID_HANDLE_VALUE)
        return fail(file, ZIP_ER_OPEN);
    file.at = 0;
    return 0;
}

std::time_t unix_time(const FILETIME& time) {
    ULARGE_INTEGER ticks;
    ticks.LowPart = time.dwLowDateTime;
    ticks.HighPart = time.dwHighDateTime;
    return std::time_t(ticks.QuadPart / 10000000 - 11644473600ULL);
}

zip_int64_t stat_archive(ArchiveFile& file, void* data, zip_uint64_t len) {
    zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &file.error);
    if (st == nullptr)
        return -1;
    WIN32_FILE_ATTRIBUTE_DATA host;
    if (!GetFileAttributesExA(file.path.c_str(), GetFileExInfoStandard, &host)) {
        DWORD why = GetLastError();
        // None there: libzip makes a new archive.
        return fail(file, ZIP_ER_READ,
                    why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND ? ENOENT : EIO);
    }
    zip_stat_init(st);
    st->size = (zip_uint64_t(host.nFileSizeHigh) << 32) | host.nFileSizeLow;
    st->mtime = unix_time(host.ftLastWriteTime);
    st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
    file.size = st->size;
    return sizeof(zip_stat_t);
}

zip_int64_t read_archive(ArchiveFile& file, void* data, zip_uint64_t len) {
    OVERLAPPED where = {};
    where.Offset = DWORD(file.at & 0xFFFFFFFF);
    where.OffsetHigh = DWORD(file.at >> 32);
    DWORD want = len > 0x40000000 ? 0x40000000 : DWORD(len);
    DWORD got = 0;
    if (!ReadFile(file.in, data, want, &got, &where) && GetLastError() != ERROR_HANDLE_EOF)
        return fail(file, ZIP_ER_READ);
    file.at += got;
    return got;
}

// Beside the archive, so that the rename stays on one disk.
zip_int64_t begin_write(ArchiveFile& file) {
    for (unsigned n = 0; n < 1000; ++n) {
        std::string name =
            file.path + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n);
        file.out = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file.out != INVALID_HANDLE_VALUE) {
            file.temp = name;
            return 0;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    return fail(file, ZIP_ER_TMPOPEN);
}

zip_int64_t write_archive(ArchiveFile& file, const void* data, zip_uint64_t len) {
    const char* from = static_cast<const char*>(data);
    zip_uint64_t done = 0;
    while (done < len) {
        zip_uint64_t left = len - done;
        DWORD wrote = 0;
        if (!WriteFile(file.out, from + done, left > 0x40000000 ? 0x40000000 : DWORD(left), &wrote,
                       nullptr) ||
            wrote == 0)
            return fail(file, ZIP_ER_WRITE, ENOSPC);
        done += wrote;
    }
    return zip_int64_t(done);
}

zip_int64_t seek_write(ArchiveFile& file, void* data, zip_uint64_t len) {
    zip_source_args_seek_t* args =
        ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &file.error);
    if (args == nullptr)
        return -1;
    LARGE_INTEGER to;
    to.QuadPart = args->offset;
    DWORD from = args->whence == SEEK_SET   ? FILE_BEGIN
                 : args->whence == SEEK_CUR ? FILE_CURRENT
                                            : FILE_END;
    if (!SetFilePointerEx(file.out, to, nullptr, from))
        return fail(file, ZIP_ER_SEEK);
    return 0;
}

void drop_temp(ArchiveFile& file) {
    if (file.out != INVALID_HANDLE_VALUE)
        CloseHandle(file.out);
    file.out = INVALID_HANDLE_VALUE;
    if (!file.temp.empty())
        DeleteFileA(file.temp.c_str());
    file.temp.clear();
}

// On the disk first, then in the archive's place, the move itself written
// through.
zip_int64_t commit_write(ArchiveFile& file) {
    if (!FlushFileBuffers(file.out)) {
        drop_temp(file);
        return fail(file, ZIP_ER_WRITE);
    }
    BOOL closed = CloseHandle(file.out);
    file.out = INVALID_HANDLE_VALUE;
    if (!closed) {
        drop_temp(file);
        return fail(file, ZIP_ER_CLOSE);
    }
    if (!MoveFileExA(file.temp.c_str(), file.path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        drop_temp(file);
        return fail(file, ZIP_ER_RENAME);
    }
    file.temp.clear();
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
        if (file.in != INVALID_HANDLE_VALUE)
            CloseHandle(file.in);
        file.in = INVALID_HANDLE_VALUE;
        return 0;
    case ZIP_SOURCE_STAT:
        return stat_archive(file, data, len);
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&file.error, data, len);
    case ZIP_SOURCE_FREE:
        if (file.in != INVALID_HANDLE_VALUE)
            CloseHandle(file.in);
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
        LARGE_INTEGER zero = {}, at;
        if (!SetFilePointerEx(file.out, zero, &at, FILE_CURRENT))
            return fail(file, ZIP_ER_TELL);
        return zip_int64_t(at.QuadPart);
    }
    case ZIP_SOURCE_COMMIT_WRITE:
        return commit_write(file);
    case ZIP_SOURCE_ROLLBACK_WRITE:
        drop_temp(file);
        return 0;
    case ZIP_SOURCE_REMOVE:
        if (!DeleteFileA(file.path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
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

// Permissions and owners come from the directory on Windows: `made` has
// nothing to give.
zip_source_t* archive_file_source(const std::string& path, const NewArchive&, zip_error_t* error) {
    ArchiveFile* file =
        new ArchiveFile{path, {}, INVALID_HANDLE_VALUE, 0, 0, {}, INVALID_HANDLE_VALUE};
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
    WIN32_FILE_ATTRIBUTE_DATA host;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &host))
        return facts;
    facts.regular = !(host.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    facts.read_only = host.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    facts.size = (std::uint64_t(host.nFileSizeHigh) << 32) | host.nFileSizeLow;
    facts.mode = facts.read_only ? 0444 : 0666;
    return facts;
}

unsigned new_file_mode() {
    return 0666;
}

namespace {

volatile LONG stop_event = -1;

BOOL WINAPI note_stop(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    InterlockedExchange(&stop_event, LONG(event));
    return TRUE;
}

} // namespace

// A broken pipe fails the write here; nothing ends the program for it.
void survive_output_faults() {}

void note_stop_signals() {
    SetConsoleCtrlHandler(note_stop, TRUE);
}

bool stop_requested() {
    return stop_event >= 0;
}

// Ends the program as Ctrl-C would have.
void obey_stop() {
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

bool output_is_terminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

unsigned usable_cores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        for (; process != 0; process &= process - 1)
            ++count;
        return count;
    }
    return 1;
}
