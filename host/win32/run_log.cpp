// The Windows calls behind the run's log and its rotation: who writes a
// file (a share check, and the Restart Manager for its name), the
// directories' turns (whose holders it cannot name), and the syncs.
#include <windows.h>
// after windows.h, which it needs
#include <restartmanager.h>

#include "dos/dos_name.h"
#include "dos/messages.h"
#include "host/host.h"
#include "host/win32/win32_host.h"

namespace {

// The turns this run holds: named mutexes, owned by the main thread.
std::vector<HANDLE> turns;

HANDLE as_handle(FileHandle file) {
    return reinterpret_cast<HANDLE>(file);
}

// The full wide path of a UTF-8 path; empty where it has none within MAX_PATH.
std::wstring full_path(const std::string& path) {
    std::wstring name;
    WCHAR full[MAX_PATH];
    DWORD size = wide_name(path, name) && !name.empty()
                     ? GetFullPathNameW(name.c_str(), MAX_PATH, full, nullptr)
                     : 0;
    return size > 0 && size < MAX_PATH ? std::wstring(full, size) : std::wstring();
}

// "bbs.exe (pid 4242)".
std::string process_name(DWORD pid) {
    std::string name = "pid " + std::to_string(pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
        return name;
    WCHAR image[MAX_PATH];
    DWORD size = MAX_PATH;
    std::string path = QueryFullProcessImageNameW(process, 0, image, &size) ? utf8_of({image, size})
                                                                            : std::string();
    if (!path.empty()) {
        std::size_t slash = path.find_last_of("\\/");
        name = path.substr(slash == std::string::npos ? 0 : slash + 1) + " (" + name + ")";
    }
    CloseHandle(process);
    return name;
}

// The first other process that the Restart Manager says has the file
// open; empty where it cannot say.
std::string holder_of(const std::string& path) {
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (RmStartSession(&session, 0, key) != ERROR_SUCCESS)
        return {};
    std::string holder;
    std::wstring full = full_path(path);
    LPCWSTR files[] = {full.c_str()};
    RM_PROCESS_INFO found[8];
    UINT needed = 0;
    UINT count = 8;
    DWORD reasons = 0;
    if (!full.empty() &&
        RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS &&
        RmGetList(session, &needed, &count, found, &reasons) == ERROR_SUCCESS) {
        for (UINT i = 0; i < count && holder.empty(); ++i)
            if (found[i].Process.dwProcessId != GetCurrentProcessId())
                holder = process_name(found[i].Process.dwProcessId);
    }
    RmEndSession(session);
    return holder;
}

} // namespace

// An open that shares reading alone is refused while anyone else has the
// file open for writing (or deleting); ZEV's own handle only reads. A
// file whose delete is pending is still open somewhere: in use.
WriterProbe probe_writers(FileHandle file, const std::string& path, bool name) {
    HANDLE alone = ReOpenFile(as_handle(file), GENERIC_READ, FILE_SHARE_READ, 0);
    if (alone != INVALID_HANDLE_VALUE) {
        CloseHandle(alone);
        return {};
    }
    DWORD why = GetLastError();
    FILE_STANDARD_INFO standard = {};
    bool pending = GetFileInformationByHandleEx(as_handle(file), FileStandardInfo, &standard,
                                                sizeof standard) &&
                   standard.DeletePending;
    WriterProbe probe;
    probe.writers = why == ERROR_SHARING_VIOLATION || (why == ERROR_ACCESS_DENIED && pending);
    if (probe.writers) {
        if (name)
            probe.holder = holder_of(path);
        return probe;
    }
    return failure<WriterProbe>(system_reason(SysError(why)));
}

bool own_interpreter() {
    WCHAR value[2];
    DWORD size = GetEnvironmentVariableW(L"COMSPEC", value, 2);
    return size > 0;
}

// PKZIP.EXE in ZEV.EXE's own directory, whether or not it is there.
std::string own_pkzip_path() {
    WCHAR self[MAX_PATH];
    DWORD size = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::string own = size > 0 && size < MAX_PATH ? utf8_of({self, size}) : std::string();
    if (own.empty())
        return {};
    own.resize(own.find_last_of("\\/") + 1);
    return own + "PKZIP.EXE";
}

bool is_built_in_pkzip(const std::string& path) {
    std::string full = utf8_of(full_path(path));
    return !full.empty() && dos_upper(full) == dos_upper(own_pkzip_path());
}

void sleep_ms(int ms) {
    Sleep(DWORD(ms));
}

// A named mutex for the directory's full path, honoured by every ZEV run:
// no file is left behind, and it is let go with the process.
SysError try_directory_turn(const std::string& dir, bool& taken) {
    taken = false;
    std::wstring full = full_path(directory_path(dir));
    if (full.empty())
        return ERROR_PATH_NOT_FOUND;
    WCHAR long_name[MAX_PATH];
    DWORD long_size = GetLongPathNameW(full.c_str(), long_name, MAX_PATH);
    std::wstring name =
        long_size > 0 && long_size < MAX_PATH ? std::wstring(long_name, long_size) : full;
    if (name.size() > 3 && name.back() == L'\\')
        name.pop_back();
    for (wchar_t& c : name)
        if (c >= L'a' && c <= L'z')
            c = wchar_t(c - L'a' + L'A');
        else if (c == L'\\')
            c = L'/'; // a backslash would name a namespace
    HANDLE turn = CreateMutexW(nullptr, FALSE, (L"Global\\ZEV run in " + name).c_str());
    if (turn == nullptr)
        turn = CreateMutexW(nullptr, FALSE, (L"Local\\ZEV run in " + name).c_str());
    if (turn == nullptr)
        return SysError(GetLastError());
    DWORD waited = WaitForSingleObject(turn, 0);
    // Abandoned: a run that ended without letting go; the turn is ours.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        turns.push_back(turn);
        taken = true;
        return 0;
    }
    DWORD error = waited == WAIT_TIMEOUT ? 0 : GetLastError();
    CloseHandle(turn);
    return SysError(error);
}

// A named mutex does not say who holds it.
std::string turn_holder(const std::string&) {
    return {};
}

// The system names no holder of a named mutex or of a byte-range lock:
// every lock there holds up the run, as it always has.
LockHolders turn_holders(const std::string&) {
    return failure<LockHolders>("the system names no holder");
}

LockHolders lock_holders(FileHandle) {
    return failure<LockHolders>("the system names no holder");
}

bool user_may_write(const std::string&, std::uint32_t, const std::vector<std::uint32_t>&) {
    return true;
}

bool user_may_write(FileHandle, std::uint32_t, const std::vector<std::uint32_t>&) {
    return true;
}

// No holder is ever told to be a reader here: no run needs a spare turn.
SysError try_spare_turn(const std::string&, bool make, bool& taken) {
    taken = !make;
    return make ? SysError(ERROR_NOT_SUPPORTED) : 0;
}

void release_spare_turn(const std::string&) {}

void release_turn() {
    for (HANDLE turn : turns) {
        ReleaseMutex(turn);
        CloseHandle(turn);
    }
    turns.clear();
}

// A flush needs a handle that may write: a read-only archive, which
// cannot have one, is left to the archiver's own flush.
SysError sync_path(const std::string& path) {
    std::wstring name;
    if (!wide_name(path, name))
        return SysError(ERROR_INVALID_NAME);
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_ACCESS_DENIED ? 0 : SysError(GetLastError());
    SysError error = FlushFileBuffers(file) ? 0 : SysError(GetLastError());
    CloseHandle(file);
    return error;
}

// Nothing to do: NTFS journals the names it makes and removes, so a name
// stays without a flush of its directory.
void sync_directory_of(const std::string&) {}
