// Files on Windows: DOS names on real drives (each with its own current
// directory), the first-line read and the append of the log's note.
#include <map>

#include "dos/first_line.h"
#include "host/host.h"
#include "host/win32/win32_host.h"

namespace {

constexpr std::uint64_t eof_window = 128;
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Host spellings of DOS names met in this run, so that a file made again
// (the new log after the delete) keeps the spelling it had.
std::map<std::string, std::string>& known_spellings() {
    static std::map<std::string, std::string> spellings;
    return spellings;
}

std::string current_directory() {
    char buffer[MAX_PATH];
    DWORD size = GetCurrentDirectoryA(sizeof buffer, buffer);
    return size == 0 || size >= sizeof buffer ? std::string() : std::string(buffer, size);
}

// The current directory of a drive ("D:\LOGS"); each drive keeps its own.
std::string drive_directory(char drive) {
    char name[3] = {drive, ':', 0};
    char buffer[MAX_PATH];
    DWORD size = GetFullPathNameA(name, sizeof buffer, buffer, nullptr);
    return size == 0 || size >= sizeof buffer ? std::string() : std::string(buffer, size);
}

bool drive_exists(char drive) {
    char root[4] = {drive, ':', '\\', 0};
    UINT type = GetDriveTypeA(root);
    return type != DRIVE_NO_ROOT_DIR && type != DRIVE_UNKNOWN;
}

bool is_directory(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The directory's components below its drive, as a host path: "D:\LOGS\A"
// gives "/LOGS/A", as the DOS rules take a working directory.
std::string below_drive(const std::string& dir) {
    std::string rest = dir.size() > 2 ? dir.substr(2) : std::string();
    for (char& c : rest)
        if (c == '\\')
            c = '/';
    return rest;
}

// The entry of `dir` that the DOS component names: the one Windows finds
// by that name (any case, its short name too), else the first in byte
// order whose own DOS shape it is (so "bbs_system", shaped BBS_SYST.EM, is
// found). Empty when there is none; `error` set when the directory cannot
// be read.
std::string match_entry(const std::string& dir, const std::string& component, std::string& error) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "\\" + component).c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        return found.cFileName;
    }
    search = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD why = GetLastError();
        if (why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND && why != ERROR_DIRECTORY &&
            why != ERROR_NO_MORE_FILES)
            error = file_error_message(why, false);
        return {};
    }
    std::string by_shape;
    do {
        std::string name = found.cFileName;
        if (name != "." && name != ".." && dos_shape(name) == component &&
            (by_shape.empty() || name < by_shape))
            by_shape = name;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return by_shape;
}

void close_open_file() {
    if (open_file != INVALID_HANDLE_VALUE)
        CloseHandle(open_file);
    open_file = INVALID_HANDLE_VALUE;
}

OVERLAPPED at_offset(std::uint64_t offset) {
    OVERLAPPED where = {};
    where.Offset = DWORD(offset & 0xFFFFFFFF);
    where.OffsetHigh = DWORD(offset >> 32);
    return where;
}

// Writes all of `data`: appended at the end (as the board appends), or,
// with `over`, from that offset on. Returns where it ended.
std::uint64_t write_note(HANDLE file, const std::string& data, bool over, std::uint64_t at) {
    // Both offsets all ones: the end of the file, whatever the board wrote.
    OVERLAPPED where = over ? at_offset(at) : at_offset(~std::uint64_t(0));
    DWORD wrote = 0;
    if (!WriteFile(file, data.data(), DWORD(data.size()), &wrote, &where))
        fatal_stop(file_error_message(GetLastError(), true));
    if (wrote != data.size())
        fatal_stop("Disk full");
    if (over)
        return at + wrote;
    LARGE_INTEGER zero = {}, now;
    if (!SetFilePointerEx(file, zero, &now, FILE_CURRENT))
        fatal_stop(file_error_message(GetLastError(), true));
    return std::uint64_t(now.QuadPart);
}

// Refuses the append when another process holds a lock on the log. The
// lock is let go at once: Windows' locks would make the board's own
// appends fail while it is held.
void check_not_locked(HANDLE file) {
    OVERLAPPED whole = {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole)) {
        DWORD why = GetLastError();
        fatal_stop(why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING
                       ? "Permission denied"
                       : file_error_message(why, true));
    }
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
}

// Opens the log to append to, creating it when it is missing. Others may
// read, write and delete it meanwhile: the board appends, the archiver
// reads, and the interpreter's DEL deletes it.
HANDLE open_for_append(const HostFile& file, bool& created) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    created = false;
    if (!file.exists) {
        handle = CreateFileA(file.path.c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        created = handle != INVALID_HANDLE_VALUE;
        if (!created && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            fatal_stop(file_error_message(GetLastError(), true));
    }
    if (handle == INVALID_HANDLE_VALUE)
        handle = CreateFileA(file.path.c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        fatal_stop(file_error_message(GetLastError(), true));
    open_file = handle;
    return handle;
}

// Only a file on a disk, not a device, a directory or a link, is a log or
// zev.cfg.
bool plain_disk_file(HANDLE file, bool links_too) {
    if (GetFileType(file) != FILE_TYPE_DISK)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info))
        return false;
    DWORD refused = FILE_ATTRIBUTE_DIRECTORY | (links_too ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
    return (info.dwFileAttributes & refused) == 0;
}

std::uint64_t size_of(HANDLE file) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size))
        fatal_stop(file_error_message(GetLastError(), true));
    return std::uint64_t(size.QuadPart);
}

// Where the new text starts: the first 1Ah within the last 128 bytes, else the end.
std::uint64_t append_position(HANDLE file, std::uint64_t size) {
    std::uint64_t window = size < eof_window ? size : eof_window;
    char tail[eof_window];
    OVERLAPPED where = at_offset(size - window);
    DWORD got = 0;
    if (window > 0 && !ReadFile(file, tail, DWORD(window), &got, &where) &&
        GetLastError() != ERROR_HANDLE_EOF)
        fatal_stop(file_error_message(GetLastError(), true));
    for (DWORD i = 0; i < got; ++i)
        if (tail[i] == '\x1a')
            return size - window + i;
    return size;
}

} // namespace

const char* file_error_message(DWORD error, bool appending) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_TOO_MANY_OPEN_FILES:
        return "File not found";
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_CANT_RESOLVE_FILENAME:
        return "Path not found";
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_DELETE_PENDING:
        return "Path/File access error";
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return "Permission denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
        return "Disk full";
    case ERROR_TOO_MANY_LINKS:
        return "Too many files";
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_PATHNAME:
        return "Bad file name";
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_NETPATH:
        return "Device unavailable";
    case ERROR_NOT_READY:
        return "Disk not ready";
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRONG_DISK:
        return "Disk-media error";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return "Out of memory";
    case ERROR_INVALID_HANDLE:
        return "Bad file name or number";
    case ERROR_GEN_FAILURE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE:
        return "Device I/O error";
    default:
        return appending ? "Path/File access error" : "Device I/O error";
    }
}

char drive_of(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' ? char(dos_upper(path.substr(0, 1))[0]) : 0;
}

bool file_id(HANDLE file, FileId& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info))
        return false;
    id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

bool file_id_of(const std::string& path, FileId& id, DWORD& error) {
    HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    bool known = file_id(file, id);
    error = known ? 0 : GetLastError();
    CloseHandle(file);
    return known;
}

// The DOS rules are drive C:'s: a name on another drive is shaped as if it
// were on C:, with that drive's own current directory, and then gets its
// own letter back.
HostFile find_dos_file(std::string_view name, bool create) {
    HostFile file;
    std::string cwd = current_directory();
    char current = drive_of(cwd);
    std::string typed = dos_upper(name);
    bool has_drive = typed.size() >= 2 && typed[1] == ':' && typed[0] >= 'A' && typed[0] <= 'Z';
    char drive = has_drive ? typed[0] : current;
    std::string_view rest = name.substr(has_drive ? 2 : 0);
    if (has_drive && rest.empty())
        rest = "."; // "D:" alone is that drive's current directory
    bool relative = rest.empty() || (rest.front() != '\\' && rest.front() != '/');
    if (drive == 0 || !drive_exists(drive)) {
        file.error = relative ? "Device unavailable" : "File not found";
        return file;
    }
    std::string drive_cwd = drive == current ? cwd : drive_directory(drive);
    DosPath dos = shape_dos_name(rest, below_drive(drive_cwd));
    if (!dos.error.empty()) {
        file.error = dos.error;
        return file;
    }
    dos.full[0] = drive;
    file.dos = dos.full;
    if (const std::string* log = run_log_path(dos.full)) {
        file.path = *log;
        file.exists = GetFileAttributesA(log->c_str()) != INVALID_FILE_ATTRIBUTES;
        return file;
    }
    if (dos.relative && drive_cwd.empty()) {
        file.error = "Path not found";
        return file;
    }
    // A relative name on the current drive stays relative: programs are
    // handed "act.log".
    bool stays_relative = dos.relative && drive == current;
    std::string path(1, drive);
    path += ':';
    std::string relative_path;
    for (std::size_t i = 0; i < dos.parts.size(); ++i) {
        const PathPart& part = dos.parts[i];
        bool last = i + 1 == dos.parts.size();
        std::string found = part.on_host ? part.name : match_entry(path, part.name, file.error);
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
            file.path = stays_relative ? relative_path + spelling : path + "\\" + spelling;
            return file;
        }
        path += "\\" + found;
        if (stays_relative && i >= dos.cwd_parts)
            relative_path += found + (last ? "" : "\\");
        if (!last && !part.on_host && !is_directory(path)) {
            file.error = "Path not found";
            return file;
        }
        if (last)
            known_spellings()[dos.full] = found;
    }
    if (stays_relative)
        file.path = relative_path.empty() ? "." : relative_path;
    else
        file.path = dos.parts.empty() ? path + "\\" : path;
    file.exists = true;
    return file;
}

Text read_first_line(std::string_view name) {
    HOST_ENTRY();
    HostFile file = find_dos_file(name, false);
    if (!file.error.empty())
        fatal_stop(file.error);
    HANDLE handle = CreateFileA(file.path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        fatal_stop(file_error_message(GetLastError(), false));
    open_file = handle;
    // Only a file on a disk (or a link to one) is read: a device is not.
    if (!plain_disk_file(handle, false))
        fatal_stop("Path/File access error");

    FirstLineScan scan;
    scan.lf_ends_line = true; // so that `echo PKZIP> zev.cfg` works
    char chunk[4096];
    while (!scan.ended) {
        DWORD got = 0;
        if (!ReadFile(handle, chunk, sizeof chunk, &got, nullptr))
            fatal_stop(file_error_message(GetLastError(), false));
        if (got == 0)
            break;
        scan_first_line(scan, std::string_view(chunk, got));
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
    HANDLE handle = open_for_append(file, created);
    // Only a plain file is a log; a read-only one never opens for writing.
    if (!plain_disk_file(handle, true))
        fatal_stop("Path/File access error");
    check_not_locked(handle);

    std::string text;
    for (const Text& line : lines)
        text += line + "\r\n";
    std::uint64_t size = size_of(handle);
    std::uint64_t at = append_position(handle, size);
    std::uint64_t end = write_note(handle, text, at < size, at);
    if (!FlushFileBuffers(handle))
        fatal_stop(file_error_message(GetLastError(), true));
    open_file = INVALID_HANDLE_VALUE;
    if (!run_log_pinned()) {
        // The first note: this file is the run's log from now on. Old bytes
        // past the note (after a 1Ah) are not the board's new lines. It is
        // held for reading alone: a board that lets others only read while
        // it writes can still open it.
        HANDLE reading = ReOpenFile(handle, GENERIC_READ, share_all, 0);
        if (reading == INVALID_HANDLE_VALUE)
            fatal_stop(file_error_message(GetLastError(), true));
        CloseHandle(handle);
        pin_run_log(file.dos, file.path, reading, end > size ? end : size);
        return;
    }
    if (!CloseHandle(handle))
        fatal_stop(file_error_message(GetLastError(), true));
}
