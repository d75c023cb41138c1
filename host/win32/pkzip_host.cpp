// The built-in PKZIP on Windows: the calls on the archive's files, the
// files' facts, and Ctrl-C.
#include "pkzip/pkzip_host.h"

#include <windows.h>

#include <cerrno>
#include <ctime>

#include "dos/dos_name.h"
#include "host/win32/win32_host.h"

namespace {

HANDLE handle_of(FileHandle file) {
    return reinterpret_cast<HANDLE>(file);
}

OVERLAPPED at_offset(std::uint64_t at) {
    OVERLAPPED where = {};
    where.Offset = DWORD(at & 0xFFFFFFFF);
    where.OffsetHigh = DWORD(at >> 32);
    return where;
}

// One call moves at most this much.
DWORD at_most_a_gigabyte(std::uint64_t count) {
    return count > 0x40000000 ? 0x40000000 : DWORD(count);
}

std::time_t unix_time(const FILETIME& time) {
    ULARGE_INTEGER ticks;
    ticks.LowPart = time.dwLowDateTime;
    ticks.HighPart = time.dwHighDateTime;
    return std::time_t(ticks.QuadPart / 10000000 - 11644473600ULL);
}

// The errno value libzip reports for what Windows said went wrong: its
// real cause, never one that merely looks likely.
int errno_of(DWORD error) {
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    case ERROR_INVALID_NAME:
        return EINVAL;
    default:
        return EIO;
    }
}

} // namespace

OpenedFile open_archive(const std::string& path) {
    // A link itself, never what it leads to.
    std::wstring name;
    if (!wide_name(path, name))
        return {.error = errno_of(GetLastError())};
    HANDLE in = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return {.error = errno_of(GetLastError())};
    return {.file = reinterpret_cast<FileHandle>(in)};
}

// The archive's name, a dot, a process id, a dash and a count.
bool archive_temp_name(const std::string& path, const std::string& name) {
    std::string base = last_component(path) + ".";
    if (name.size() <= base.size() || dos_upper(name.substr(0, base.size())) != dos_upper(base))
        return false;
    std::string rest = name.substr(base.size());
    std::size_t dash = rest.find('-');
    auto digits = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    return dash != std::string::npos && digits(rest.substr(0, dash)) &&
           digits(rest.substr(dash + 1));
}

// Windows has no mkstemp: the process id and a count make the name.
OpenedFile make_archive_temp(const std::string& path) {
    for (unsigned n = 0; n < 1000; ++n) {
        std::string name =
            path + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n);
        std::wstring wide;
        if (!wide_name(name, wide))
            return {.error = errno_of(GetLastError())};
        HANDLE out = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out != INVALID_HANDLE_VALUE)
            return {.file = reinterpret_cast<FileHandle>(out), .path = name};
        if (GetLastError() != ERROR_FILE_EXISTS)
            return {.error = errno_of(GetLastError())};
    }
    return {.error = EEXIST};
}

Transfer archive_read_at(FileHandle file, std::uint64_t at, void* data, std::uint64_t count) {
    OVERLAPPED where = at_offset(at);
    DWORD got = 0;
    if (!ReadFile(handle_of(file), data, at_most_a_gigabyte(count), &got, &where) &&
        GetLastError() != ERROR_HANDLE_EOF)
        return {.error = errno_of(GetLastError())};
    return {.count = got};
}

Transfer archive_write_at(FileHandle file, std::uint64_t at, const void* data,
                          std::uint64_t count) {
    OVERLAPPED where = at_offset(at);
    DWORD wrote = 0;
    if (!WriteFile(handle_of(file), data, at_most_a_gigabyte(count), &wrote, &where))
        return {.error = errno_of(GetLastError())};
    if (wrote == 0) // nothing written, no error: no room
        return {.error = ENOSPC};
    return {.count = wrote};
}

// Windows has no call that starts the write-back of a range and returns:
// its cache writes behind on its own, and FlushFileBuffers does the rest.
void start_archive_write_back(FileHandle, std::uint64_t, std::uint64_t) {}

int sync_archive_file(FileHandle file) {
    return FlushFileBuffers(handle_of(file)) ? 0 : errno_of(GetLastError());
}

int close_archive_file(FileHandle file) {
    return CloseHandle(handle_of(file)) ? 0 : errno_of(GetLastError());
}

// The move itself is written through.
int rename_archive_over(const std::string& from, const std::string& to) {
    std::wstring old_name, new_name;
    return wide_name(from, old_name) && wide_name(to, new_name) &&
                   MoveFileExW(old_name.c_str(), new_name.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : errno_of(GetLastError());
}

int remove_archive_file(const std::string& path) {
    std::wstring name;
    if (wide_name(path, name) && DeleteFileW(name.c_str()))
        return 0;
    return errno_of(GetLastError());
}

// Permissions and owners come from the directory on Windows: `made` has
// nothing to give.
void give_archive_mode_and_owner(FileHandle, const NewArchive&) {}

namespace {

// The facts from what Windows tells of a file, by its name or its handle.
template <class Info> FileFacts facts_of(const Info& host) {
    FileFacts facts;
    facts.regular = !(host.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    facts.read_only = host.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    facts.size = (std::uint64_t(host.nFileSizeHigh) << 32) | host.nFileSizeLow;
    facts.mtime = unix_time(host.ftLastWriteTime);
    facts.mode = facts.read_only ? 0444 : 0666;
    return facts;
}

} // namespace

FileFacts file_facts(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA host;
    std::wstring name;
    if (!wide_name(path, name) || !GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &host))
        return {.error = errno_of(GetLastError())};
    return facts_of(host);
}

FileFacts file_facts_of(FileHandle file) {
    BY_HANDLE_FILE_INFORMATION host;
    if (!GetFileInformationByHandle(HANDLE(file), &host))
        return {.error = errno_of(GetLastError())};
    return facts_of(host);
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

// Inside ZEV.EXE, Ctrl-C is ZEV's own again.
void end_stop_noting() {
    SetConsoleCtrlHandler(note_stop, FALSE);
}

bool stop_requested() {
    return stop_event >= 0;
}

// Ends the program as Ctrl-C would have.
namespace {
bool own_program = false; // PKZIP.EXE, not the built-in PKZIP inside ZEV.EXE
} // namespace

void obey_stop() {
    if (own_program)
        ExitProcess(STATUS_CONTROL_C_EXIT);
}

void pkzip_is_the_program() {
    own_program = true;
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
