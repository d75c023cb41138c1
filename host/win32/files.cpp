// Files on Windows: real drives, each with its own current directory, the
// entries the DOS name lookup walks, the first-line read, and the thin file
// calls that the shared host code (the note, the rotation) makes, on
// HANDLEs.
#include <windows.h>
// after windows.h, which it needs
#include <winternl.h>

#include <cstring>
#include <vector>

#include "dos/first_line.h"
#include "dos/messages.h"
#include "host/host.h"
#include "host/names/dos_files.h"
#include "host/win32/win32_host.h"

extern "C" NTSTATUS NTAPI RtlGetLastNtStatus(void);

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr NTSTATUS status_delete_pending = NTSTATUS(0xC0000056);

HANDLE as_handle(FileHandle file) {
    return reinterpret_cast<HANDLE>(file);
}

FileHandle as_file(HANDLE handle) {
    return reinterpret_cast<FileHandle>(handle);
}

// GetLastError's code, where a file whose delete is pending (its name
// stays until its last handle is closed) is told from one that may not be
// opened: Windows gives both as "access denied".
DWORD last_error() {
    DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED && RtlGetLastNtStatus() == status_delete_pending)
        return ERROR_DELETE_PENDING;
    return error;
}

SysError done_or_error(BOOL done) {
    return done ? 0 : SysError(last_error());
}

// Unknown (empty) where it has no UTF-8 form.
std::string current_directory() {
    WCHAR buffer[MAX_PATH];
    DWORD size = GetCurrentDirectoryW(MAX_PATH, buffer);
    return size == 0 || size >= MAX_PATH ? std::string() : utf8_of({buffer, size});
}

// The current directory of a drive ("D:\LOGS"); each drive keeps its own.
std::string drive_directory(char drive) {
    WCHAR name[3] = {WCHAR(drive), L':', 0};
    WCHAR buffer[MAX_PATH];
    DWORD size = GetFullPathNameW(name, MAX_PATH, buffer, nullptr);
    return size == 0 || size >= MAX_PATH ? std::string() : utf8_of({buffer, size});
}

bool drive_exists(char drive) {
    WCHAR root[4] = {WCHAR(drive), L':', L'\\', 0};
    UINT type = GetDriveTypeW(root);
    return type != DRIVE_NO_ROOT_DIR && type != DRIVE_UNKNOWN;
}

// The directory's components below its drive, as the DOS rules take a
// working directory: "D:\LOGS\A" gives "/LOGS/A".
std::string below_drive(const std::string& dir) {
    std::string rest = dir.size() > 2 ? dir.substr(2) : std::string();
    for (char& c : rest)
        if (c == '\\')
            c = '/';
    return rest;
}

OVERLAPPED at_offset(std::uint64_t offset) {
    OVERLAPPED where = {};
    where.Offset = DWORD(offset & 0xFFFFFFFF);
    where.OffsetHigh = DWORD(offset >> 32);
    return where;
}

HANDLE open_path(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
    std::wstring name;
    if (!wide_name(path, name))
        return INVALID_HANDLE_VALUE;
    return CreateFileW(name.c_str(), access, share_all, nullptr, disposition, flags, nullptr);
}

} // namespace

const char* file_error_message(DWORD error, bool appending) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_TOO_MANY_OPEN_FILES:
        return dos_text::file_not_found;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_CANT_RESOLVE_FILENAME:
        return dos_text::path_not_found;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_DELETE_PENDING:
        return dos_text::access_error;
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return dos_text::permission_denied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
        return dos_text::disk_full;
    case ERROR_TOO_MANY_LINKS:
        return dos_text::too_many_files;
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_PATHNAME:
        return dos_text::bad_file_name;
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_NETPATH:
        return dos_text::device_unavailable;
    case ERROR_NOT_READY:
        return dos_text::disk_not_ready;
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRONG_DISK:
        return dos_text::disk_media_error;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return dos_text::out_of_memory;
    case ERROR_INVALID_HANDLE:
        return dos_text::bad_file_number;
    case ERROR_GEN_FAILURE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE:
        return dos_text::device_io_error;
    default:
        return appending ? dos_text::access_error : dos_text::device_io_error;
    }
}

const char* dos_message(SysError error, bool appending) {
    return file_error_message(DWORD(error), appending);
}

// The system's own words, but never "deleted" for a file whose delete is
// only pending: another program still has it open, and it keeps its name.
std::string system_reason(SysError error) {
    if (error == ERROR_DELETE_PENDING)
        return "in use by another program, which holds it open after a delete";
    WCHAR* text = nullptr;
    DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(error), 0, reinterpret_cast<WCHAR*>(&text), 0, nullptr);
    std::string message = size && text ? utf8_of({text, size}) : std::string();
    if (message.empty())
        message = "error " + std::to_string(error);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message;
}

char drive_of(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' ? char(dos_upper(path.substr(0, 1))[0]) : 0;
}

std::string directory_path(const std::string& dir) {
    return dir.size() == 2 && dir[1] == ':' ? dir + "\\" : dir;
}

// ---- The DOS name lookup's calls ----

// The DOS rules are drive C:'s: a name on another drive is shaped as if it
// were on C:, with that drive's own current directory, and then gets its
// own letter back. A relative name on the current drive stays relative.
DosStart dos_start(std::string_view name) {
    DosStart start;
    std::string cwd = current_directory();
    char current = drive_of(cwd);
    std::string typed = dos_upper(name);
    bool has_drive = typed.size() >= 2 && typed[1] == ':' && typed[0] >= 'A' && typed[0] <= 'Z';
    char drive = has_drive ? typed[0] : current;
    start.rest = name.substr(has_drive ? 2 : 0);
    if (has_drive && start.rest.empty())
        start.rest = "."; // "D:" alone is that drive's current directory
    bool relative = start.rest.empty() || (start.rest.front() != '\\' && start.rest.front() != '/');
    if (drive == 0 || !drive_exists(drive)) {
        start.error = relative ? dos_text::device_unavailable : dos_text::file_not_found;
        return start;
    }
    start.cwd = below_drive(drive == current ? cwd : drive_directory(drive));
    start.root = std::string(1, drive) + ":";
    start.drive = drive;
    start.stays_relative = drive == current;
    return start;
}

char path_separator() {
    return '\\';
}

// Windows finds a name in any case, and by its short name too. An entry
// whose name has no UTF-8 form is none that ZEV can name.
std::string host_entry(const std::string& dir, const std::string& name) {
    WIN32_FIND_DATAW found;
    std::wstring pattern;
    if (!wide_name(dir + "\\" + name, pattern))
        return {};
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return {};
    FindClose(search);
    return utf8_of(found.cFileName);
}

SysError list_directory(const std::string& dir, std::vector<std::string>& names) {
    WIN32_FIND_DATAW found;
    std::string root = directory_path(dir);
    std::wstring pattern;
    if (!wide_name(root + (root.back() == '\\' ? "*" : "\\*"), pattern))
        return ERROR_INVALID_NAME;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD why = GetLastError();
        return why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND ||
                       why == ERROR_DIRECTORY || why == ERROR_NO_MORE_FILES
                   ? 0
                   : SysError(why);
    }
    do {
        std::string name = utf8_of(found.cFileName);
        if (!name.empty() && name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return 0;
}

bool is_directory(const std::string& path) {
    std::wstring name;
    DWORD attributes =
        wide_name(path, name) ? GetFileAttributesW(name.c_str()) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// ---- Files by handle ----

SysError state_of(FileHandle file, FileState& state) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(as_handle(file), &info))
        return SysError(GetLastError());
    state.identity = {info.dwVolumeSerialNumber,
                      std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    state.size = std::uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    state.modified = std::int64_t(std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32 |
                                  info.ftLastWriteTime.dwLowDateTime);
    // A file on a disk, not a device, a directory or a link.
    state.plain =
        GetFileType(as_handle(file)) == FILE_TYPE_DISK &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    state.writable = !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    state.links = std::uint32_t(info.nNumberOfLinks);
    // Owners are not looked at here. A sparse file's holes are not on the
    // disk: what its clusters hold is; any other file holds its size.
    state.allocated = state.size;
    FILE_STANDARD_INFO standard;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) &&
        GetFileInformationByHandleEx(as_handle(file), FileStandardInfo, &standard, sizeof standard))
        state.allocated = std::uint64_t(standard.AllocationSize.QuadPart);
    return 0;
}

// Windows has no administrator's rule for directories others may write.
bool runs_as_root() {
    return false;
}

SysError places_up_from(const std::string&, std::vector<Place>& places) {
    places.clear();
    return ERROR_NOT_SUPPORTED;
}

SysError place_of_name(const std::string&, Place& place) {
    place = Place{};
    return ERROR_NOT_SUPPORTED;
}

// "C:\\" or "\\": where an absolute path begins.
std::string path_root(const std::string& path) {
    if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
        return path.substr(0, 3);
    return !path.empty() && (path[0] == '\\' || path[0] == '/') ? path.substr(0, 1) : "";
}

std::string user_name(std::uint32_t user) {
    return std::to_string(user);
}

std::string group_name(std::uint32_t group) {
    return std::to_string(group);
}

// A link itself, not what it leads to; a directory too.
SysError state_of_path(const std::string& path, FileState& state) {
    HANDLE file = open_path(directory_path(path), FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE)
        return SysError(last_error());
    SysError error = state_of(as_file(file), state);
    CloseHandle(file);
    return error;
}

// Others may read, write and delete it meanwhile: the board appends, the
// archiver reads, and the interpreter's DEL deletes it. A link opens as
// itself and is refused, as a directory is.
SysError open_log(const std::string& path, bool create, FileHandle& file, bool& created) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    created = false;
    if (create) {
        handle = open_path(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
        created = handle != INVALID_HANDLE_VALUE;
        DWORD why = last_error();
        if (!created && why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS)
            return SysError(why);
    }
    if (handle == INVALID_HANDLE_VALUE)
        handle = open_path(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE)
        return SysError(last_error());
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(handle);
        return ERROR_ACCESS_DENIED;
    }
    file = as_file(handle);
    return 0;
}

SysError create_new(const std::string& path, FileHandle& file) {
    HANDLE handle =
        open_path(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE)
        return SysError(last_error());
    file = as_file(handle);
    return 0;
}

SysError open_for_reading(const std::string& path, FileHandle& file) {
    HANDLE handle = open_path(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE)
        return SysError(last_error());
    file = as_file(handle);
    return 0;
}

// The same file, whatever its name leads to by now.
SysError reopen_for_reading(FileHandle file, FileHandle& reading) {
    HANDLE handle = ReOpenFile(as_handle(file), GENERIC_READ, share_all, 0);
    if (handle == INVALID_HANDLE_VALUE)
        return SysError(last_error());
    reading = as_file(handle);
    return 0;
}

// The lock is let go at once: Windows' locks would make the board's own
// appends fail while it is held.
SysError check_unlocked(FileHandle file) {
    OVERLAPPED whole = {};
    if (!LockFileEx(as_handle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                    MAXDWORD, MAXDWORD, &whole)) {
        DWORD why = GetLastError();
        return why == ERROR_IO_PENDING ? ERROR_LOCK_VIOLATION : SysError(why);
    }
    UnlockFileEx(as_handle(file), 0, MAXDWORD, MAXDWORD, &whole);
    return 0;
}

SysError read_at(FileHandle file, std::uint64_t at, char* data, std::size_t count,
                 std::size_t& got) {
    OVERLAPPED where = at_offset(at);
    DWORD want = count > 0x40000000 ? 0x40000000 : DWORD(count);
    DWORD read = 0;
    got = 0;
    if (!ReadFile(as_handle(file), data, want, &read, &where) && GetLastError() != ERROR_HANDLE_EOF)
        return SysError(GetLastError());
    got = read;
    return 0;
}

// Both offset words all ones append: at the end of the file as it is
// then, whatever the board wrote meanwhile.
SysError write_at(FileHandle file, std::uint64_t at, std::string_view data, std::uint64_t& end,
                  std::size_t& wrote) {
    bool append = at == at_end;
    // Appends go through a handle for appending alone, as the board's do:
    // each lands at the end as one piece, never over a line the board
    // appended a moment before (a handle that may also write elsewhere
    // appends by a seek and a write under wine).
    HANDLE appending =
        append ? ReOpenFile(as_handle(file), FILE_APPEND_DATA | SYNCHRONIZE, share_all, 0)
               : INVALID_HANDLE_VALUE;
    HANDLE handle = appending != INVALID_HANDLE_VALUE ? appending : as_handle(file);
    wrote = 0;
    SysError error = 0;
    while (wrote < data.size()) {
        OVERLAPPED where = at_offset(append ? at_end : at + wrote);
        std::size_t left = data.size() - wrote;
        DWORD count = left > 0x40000000 ? 0x40000000 : DWORD(left);
        DWORD done = 0;
        if (!WriteFile(handle, data.data() + wrote, count, &done, &where)) {
            error = SysError(GetLastError());
            break;
        }
        if (done == 0) {
            error = ERROR_DISK_FULL;
            break;
        }
        wrote += done;
    }
    if (!append) {
        end = at + wrote;
        return error;
    }
    // The file pointer follows each write, appended ones too.
    LARGE_INTEGER zero = {}, now = {};
    SetFilePointerEx(handle, zero, &now, FILE_CURRENT);
    end = std::uint64_t(now.QuadPart);
    if (appending != INVALID_HANDLE_VALUE)
        CloseHandle(appending);
    return error;
}

// Windows reserves room only by setting the allocation size, which cuts
// a file that the board made longer meanwhile: nothing is reserved.
SysError reserve(FileHandle, std::uint64_t, std::uint64_t) {
    return 0;
}

SysError cut_to(FileHandle file, std::uint64_t size) {
    FILE_END_OF_FILE_INFO end = {};
    end.EndOfFile.QuadPart = LONGLONG(size);
    return done_or_error(
        SetFileInformationByHandle(as_handle(file), FileEndOfFileInfo, &end, sizeof end));
}

SysError sync_file(FileHandle file) {
    return done_or_error(FlushFileBuffers(as_handle(file)));
}

void close_file(FileHandle file) {
    if (file != no_file)
        CloseHandle(as_handle(file));
}

void close_removed(FileHandle file) {
    close_file(file);
}

// Nothing to give: a file made in a directory takes the permissions that
// the directory passes on, as one the board makes there does.
void own_like(FileHandle, FileHandle) {}

SysError remove_name(const std::string& path) {
    std::wstring name;
    return done_or_error(wide_name(path, name) && DeleteFileW(name.c_str()));
}

SysError link_name(const std::string& path, const std::string& second) {
    std::wstring name, second_name;
    return done_or_error(wide_name(path, name) && wide_name(second, second_name) &&
                         CreateHardLinkW(second_name.c_str(), name.c_str(), nullptr));
}

SysError rename_new(const std::string& from, const std::string& to) {
    std::wstring old_name, new_name;
    return done_or_error(wide_name(from, old_name) && wide_name(to, new_name) &&
                         MoveFileExW(old_name.c_str(), new_name.c_str(), 0));
}

namespace {

// FILE_INFO_BY_HANDLE_CLASS's FileRenameInfoEx and its flags (Windows 10).
constexpr auto rename_info_ex = FILE_INFO_BY_HANDLE_CLASS(22);
constexpr DWORD rename_flag_replace = 0x1;
constexpr DWORD rename_flag_posix = 0x2;

enum class Rename { keep, replace, replace_posix };

// The system's own name of a host path: \??\C:\... or \??\UNC\server\....
std::wstring system_path(const std::wstring& wide) {
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(size > 0 ? size : 1, L'\0');
    size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    full.resize(size);
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\??\\UNC\\" + full.substr(2);
    return L"\\??\\" + full;
}

// Renames an open file to `path`: never over another file, over one, or
// over one that others still have open (the POSIX rule, where Windows has it).
bool rename_open(HANDLE file, const std::string& path, Rename how) {
    std::wstring wide;
    if (!wide_name(path, wide))
        return false;
    std::wstring name = system_path(wide);
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(WCHAR));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    if (how == Rename::replace_posix) {
        DWORD flags = rename_flag_replace | rename_flag_posix; // Flags, over ReplaceIfExists
        std::memcpy(buffer.data(), &flags, sizeof flags);
    } else {
        info->ReplaceIfExists = how == Rename::replace;
    }
    info->RootDirectory = nullptr;
    info->FileNameLength = DWORD(name.size() * sizeof(WCHAR));
    std::memcpy(info->FileName, name.data(), name.size() * sizeof(WCHAR));
    return SetFileInformationByHandle(
        file, how == Rename::replace_posix ? rename_info_ex : FileRenameInfo, info,
        DWORD(buffer.size()));
}

HANDLE open_to_rename(const std::string& path) {
    return open_path(path, DELETE | SYNCHRONIZE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
}

} // namespace

// Windows has no swap of two names in one step.
SysError swap_names(const std::string&, const std::string&) {
    return ERROR_NOT_SUPPORTED;
}

bool unsupported(SysError error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_INVALID_PARAMETER;
}

// By the open file: with the POSIX rule where Windows has it (a file open
// at `to` keeps its handles), else with the old rule, which Windows refuses
// while the file there is open, so tried for a while, as a board's append
// lets go.
SysError replace_name(const std::string& from, const std::string& to) {
    HANDLE moving = open_to_rename(from);
    if (moving == INVALID_HANDLE_VALUE)
        return SysError(last_error());
    bool moved = rename_open(moving, to, Rename::replace_posix);
    DWORD why = moved ? 0 : last_error();
    for (int i = 0; !moved && i < 200; ++i) {
        moved = rename_open(moving, to, Rename::replace);
        why = moved ? 0 : last_error();
        if (!moved && why != ERROR_ACCESS_DENIED)
            break;
        if (!moved)
            Sleep(1);
    }
    CloseHandle(moving);
    return moved ? 0 : SysError(why);
}
