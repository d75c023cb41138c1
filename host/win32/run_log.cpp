// The run's log on a live board: found once, at the first note, and acted
// on as that one file by every later step. The board may append at any
// moment; nothing it writes is lost, and a log it holds open is not deleted:
// Windows' share modes refuse the delete while another program has it open.
#include "host/host.h"
#include "host/win32/win32_host.h"

namespace {

struct RunLog {
    bool pinned = false;
    std::string dos;                    ///< its completed DOS name
    std::string path;                   ///< its host path
    HANDLE file = INVALID_HANDLE_VALUE; ///< the file the first note went into
    std::uint64_t mark = 0;             ///< where that note ended: the board's lines follow it
    FileId id;
    bool deleted = false; ///< its name no longer leads to it
    std::string late;     ///< what the board wrote after the first note, to carry
};

RunLog run_log;

// Whether the log's name still leads to the file the first note went into.
bool name_leads_to_log() {
    FileId now;
    DWORD error = 0;
    if (file_id_of(run_log.path, now, error))
        return now == run_log.id;
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// What follows the first note, read from the file ZEV still holds.
std::string read_from_mark(HANDLE file, std::uint64_t mark) {
    std::string text;
    char buffer[64 * 1024];
    for (std::uint64_t at = mark;;) {
        OVERLAPPED where = {};
        where.Offset = DWORD(at & 0xFFFFFFFF);
        where.OffsetHigh = DWORD(at >> 32);
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, &where)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            fatal_stop(file_error_message(GetLastError(), false));
        }
        if (got == 0)
            break;
        text.append(buffer, got);
        at += got;
    }
    return text;
}

} // namespace

void pin_run_log(const std::string& dos, const std::string& path, HANDLE file, std::uint64_t mark) {
    run_log.pinned = true;
    run_log.dos = dos;
    run_log.path = path;
    run_log.file = file;
    run_log.mark = mark;
    file_id(file, run_log.id);
}

bool run_log_pinned() {
    return run_log.pinned;
}

const std::string* run_log_path(const std::string& dos) {
    return run_log.pinned && dos == run_log.dos ? &run_log.path : nullptr;
}

DeleteRefusal delete_run_log() {
    FileId now;
    DWORD error = 0;
    if (!file_id_of(run_log.path, now, error))
        return {"File not found", "file not found"};
    DWORD attributes = GetFileAttributesA(run_log.path.c_str());
    if (now != run_log.id ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return {"Access denied", "not the file that was archived"};
    if (DeleteFileA(run_log.path.c_str()))
        return {};
    error = GetLastError();
    return {"Access denied", error == ERROR_SHARING_VIOLATION
                                 ? "in use by another program"
                                 : "cannot delete it: error " + std::to_string(error)};
}

// ZEV holds the log sharing its delete, so that the interpreter's DEL may
// delete it; but a deleted file keeps its name until its last handle is
// closed. So what the board wrote after the first note is taken first and
// the old file let go; then its name tells. When it is gone, no one else
// had it open (the delete would have been refused), and what was taken is
// all there is.
bool log_is_gone(std::string_view name, std::string* why) {
    HOST_ENTRY();
    (void)name; // the run's one log, whatever the text calls it
    if (run_log.pinned && run_log.file != INVALID_HANDLE_VALUE) {
        run_log.late = read_from_mark(run_log.file, run_log.mark);
        CloseHandle(run_log.file);
        run_log.file = INVALID_HANDLE_VALUE;
    }
    if (run_log.pinned && !name_leads_to_log()) {
        run_log.deleted = true;
        return true;
    }
    run_log.late.clear();
    if (why && why->empty())
        *why = "the log is still there";
    return false;
}

void carry_late_lines(std::string_view name) {
    HOST_ENTRY();
    (void)name;
    if (!run_log.deleted || run_log.late.empty())
        return;
    HANDLE file = CreateFileA(run_log.path.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fatal_stop(file_error_message(GetLastError(), true));
    open_file = file;
    DWORD wrote = 0;
    if (!WriteFile(file, run_log.late.data(), DWORD(run_log.late.size()), &wrote, nullptr))
        fatal_stop(file_error_message(GetLastError(), true));
    if (wrote != run_log.late.size())
        fatal_stop("Disk full");
    if (!FlushFileBuffers(file))
        fatal_stop(file_error_message(GetLastError(), true));
    open_file = INVALID_HANDLE_VALUE;
    CloseHandle(file);
    run_log.late.clear();
}

// A named mutex for the working directory's full path, honoured by every
// ZEV run there: no file is left behind, and it is let go with the process.
void take_turn() {
    HOST_ENTRY();
    char buffer[MAX_PATH];
    DWORD size = GetCurrentDirectoryA(sizeof buffer, buffer);
    if (size == 0 || size >= sizeof buffer)
        fatal_stop("Path not found");
    std::string dir = dos_upper(std::string(buffer, size));
    for (char& c : dir)
        if (c == '\\')
            c = '/'; // a backslash would name a namespace
    HANDLE turn = CreateMutexA(nullptr, FALSE, ("Global\\ZEV run in " + dir).c_str());
    if (turn == nullptr)
        turn = CreateMutexA(nullptr, FALSE, ("Local\\ZEV run in " + dir).c_str());
    if (turn == nullptr)
        fatal_stop(file_error_message(GetLastError(), true));
    DWORD waited = WaitForSingleObject(turn, INFINITE);
    // Abandoned: a run that ended without letting go; the turn is ours.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
        fatal_stop(file_error_message(GetLastError(), true));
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
        fatal_stop(file_error_message(error, true));
}

void append_quietly(const std::string& path, std::string_view text) {
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD wrote = 0;
    if (WriteFile(file, text.data(), DWORD(text.size()), &wrote, nullptr) && wrote == text.size())
        FlushFileBuffers(file);
    CloseHandle(file);
}
