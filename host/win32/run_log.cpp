// The Windows calls behind the run's log and its rotation: who writes a
// file (a share check, and the Restart Manager for its name), the
// directories' turns, and the syncs.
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

std::wstring wide(const std::string& text) {
    int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(size > 0 ? std::size_t(size) : 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out.data(), size);
    out.resize(out.size() - 1);
    return out;
}

// "bbs.exe (pid 4242)".
std::string process_name(DWORD pid) {
    std::string name = "pid " + std::to_string(pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
        return name;
    char image[MAX_PATH];
    DWORD size = sizeof image;
    if (QueryFullProcessImageNameA(process, 0, image, &size)) {
        std::string path(image, size);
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
    WCHAR full[MAX_PATH];
    DWORD size = GetFullPathNameW(wide(path).c_str(), MAX_PATH, full, nullptr);
    LPCWSTR files[] = {full};
    RM_PROCESS_INFO found[8];
    UINT needed = 0;
    UINT count = 8;
    DWORD reasons = 0;
    if (size > 0 && size < MAX_PATH &&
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
    char value[2];
    DWORD size = GetEnvironmentVariableA("COMSPEC", value, sizeof value);
    return size > 0;
}

// PKZIP.EXE in ZEV.EXE's own directory, whether or not it is there.
std::string own_pkzip_path() {
    char self[MAX_PATH];
    DWORD size = GetModuleFileNameA(nullptr, self, sizeof self);
    if (size == 0 || size >= sizeof self)
        return {};
    std::string own(self, size);
    own.resize(own.find_last_of("\\/") + 1);
    return own + "PKZIP.EXE";
}

bool is_built_in_pkzip(const std::string& path) {
    std::string full(MAX_PATH, '\0');
    DWORD got = GetFullPathNameA(path.c_str(), MAX_PATH, full.data(), nullptr);
    if (path.empty() || got == 0 || got >= MAX_PATH)
        return false;
    full.resize(got);
    return dos_upper(full) == dos_upper(own_pkzip_path());
}

void sleep_ms(int ms) {
    Sleep(DWORD(ms));
}

// A named mutex for the directory's full path, honoured by every ZEV run:
// no file is left behind, and it is let go with the process.
SysError try_directory_turn(const std::string& dir, bool& taken) {
    taken = false;
    char full[MAX_PATH];
    DWORD size = GetFullPathNameA(directory_path(dir).c_str(), sizeof full, full, nullptr);
    if (size == 0 || size >= sizeof full)
        return ERROR_PATH_NOT_FOUND;
    char long_name[MAX_PATH];
    DWORD long_size = GetLongPathNameA(full, long_name, sizeof long_name);
    std::string name = long_size > 0 && long_size < sizeof long_name
                           ? std::string(long_name, long_size)
                           : std::string(full, size);
    if (name.size() > 3 && name.back() == '\\')
        name.pop_back();
    name = dos_upper(name);
    for (char& c : name)
        if (c == '\\')
            c = '/'; // a backslash would name a namespace
    HANDLE turn = CreateMutexA(nullptr, FALSE, ("Global\\ZEV run in " + name).c_str());
    if (turn == nullptr)
        turn = CreateMutexA(nullptr, FALSE, ("Local\\ZEV run in " + name).c_str());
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

void release_turn() {
    for (HANDLE turn : turns) {
        ReleaseMutex(turn);
        CloseHandle(turn);
    }
    turns.clear();
}

// The whole volume of the working directory is flushed when Windows lets
// ZEV open it (an administrator's run); otherwise the archiver's own
// flush is what there is: the built-in PKZIP flushes its archive before
// it takes its place.
void sync_disk() {
    HOST_ENTRY();
    char buffer[MAX_PATH];
    DWORD size = GetCurrentDirectoryA(sizeof buffer, buffer);
    char drive = size > 0 && size < sizeof buffer ? drive_of(std::string(buffer, size)) : 0;
    if (drive == 0)
        return;
    std::string volume = std::string("\\\\.\\") + drive + ":";
    HANDLE disk =
        CreateFileA(volume.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (disk == INVALID_HANDLE_VALUE)
        return;
    BOOL flushed = FlushFileBuffers(disk);
    DWORD error = GetLastError();
    CloseHandle(disk);
    if (!flushed && error != ERROR_INVALID_FUNCTION && error != ERROR_ACCESS_DENIED)
        fatal_stop_on("archive", "cannot flush it to the disk: " + cause_of(SysError(error)),
                      file_error_message(error, true));
}

// Nothing to do: NTFS journals the names it makes and removes, so a name
// stays without a flush of its directory.
void sync_directory_of(const std::string&) {}
