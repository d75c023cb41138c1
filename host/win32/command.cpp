// Running a command line: the program that COMSPEC names (cmd.exe on every
// Windows), or our own stand-in for COMMAND.COM when it is not set.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "dos/dos_name.h"
#include "dos/messages.h"
#include "host/host.h"
#include "host/interpreter/interpreter.h"
#include "host/win32/win32_host.h"
#include "pkzip/pkzip.h"

namespace {

bool is_program(const std::string& path) {
    std::wstring name;
    DWORD attributes =
        wide_name(path, name) ? GetFileAttributesW(name.c_str()) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The name as it stands, or with the extensions DOS tried: .COM, .EXE.
std::string as_program(const std::string& path) {
    std::size_t slash = path.find_last_of("\\/");
    bool has_extension =
        path.find('.', slash == std::string::npos ? 0 : slash + 1) != std::string::npos;
    if (has_extension)
        return is_program(path) ? path : std::string();
    for (const char* extension : {".COM", ".EXE"})
        if (is_program(path + extension))
            return path + extension;
    return {};
}

bool is_absolute(const std::string& dir) {
    return (dir.size() >= 3 && dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/')) ||
           dir.rfind("\\\\", 0) == 0;
}

// A bare program name on PATH: absolute entries only, never the working
// directory. Names are found in any case, as Windows finds them.
std::string search_path(const std::string& word) {
    std::string list = environment("PATH");
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        std::string dir = list.substr(start, end - start);
        start = end + 1;
        if (!is_absolute(dir))
            continue;
        if (dir.back() != '\\' && dir.back() != '/')
            dir += '\\';
        std::string found = as_program(dir + word);
        if (!found.empty())
            return found;
    }
    return {};
}

// One word of a command line as the C runtime will split it again: quoted
// when it holds blanks, with its backslashes before a quote doubled.
std::string quoted(const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos)
        return word;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string describe(DWORD code) {
    if (code >= 0xC0000000) { // an exception, Ctrl-C (C000013A) among them
        char text[40];
        std::snprintf(text, sizeof text, "ended abnormally (%08lX)",
                      static_cast<unsigned long>(code));
        return text;
    }
    return "exit status " + std::to_string(code);
}

struct Started {
    DWORD start_error = 0; ///< why the program could not be started; 0 when it ran
    DWORD code = 0;        ///< its exit code when it ran
    DWORD wait_error = 0;  ///< why its end could not be seen; 0 when it was
    std::string stop;      ///< the Ctrl-C or Ctrl-Break that came meanwhile; empty when none
};

// Success only when the child's end was seen and was exit code 0, and no
// Ctrl-C came meanwhile.
bool succeeded(const Started& run) {
    return run.start_error == 0 && run.wait_error == 0 && run.code == 0 && run.stop.empty();
}

std::string describe(const Started& run) {
    if (!run.stop.empty())
        return stopped_by(run.stop);
    if (run.wait_error)
        return "cannot wait for it: " + system_reason(run.wait_error);
    return describe(run.code);
}

// The Ctrl-C or Ctrl-Break that reached the console while a child ran,
// as its event + 1; 0 when none.
volatile LONG child_stop = 0;

BOOL WINAPI child_has_ctrl_c(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    InterlockedCompareExchange(&child_stop, LONG(event) + 1, 0);
    return TRUE;
}

// How long the programs a child started may run on after it ended: cmd /C
// may end before the program it runs (wine's does on Ctrl-C), which then
// cleans up after itself.
constexpr DWORD job_end_wait_ms = 30000;

// Waits, up to the deadline, until no process of the job runs.
void await_job(HANDLE job) {
    for (DWORD waited = 0; waited < job_end_wait_ms; waited += 20) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
        if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                       nullptr) ||
            info.ActiveProcesses == 0)
            return;
        Sleep(20);
    }
}

// Runs a child to its end, and whatever it started, with ZEV's console and
// standard handles. Afterwards the console goes on where the child left
// the cursor. A program or line with no exact wide form is not started:
// "Bad file name".
Started run_child(const std::string& program, const std::string& command_line) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::wstring name, line;
    if (!wide_name(program, name) || !wide_name(command_line, line)) {
        Started refused;
        refused.start_error = ERROR_INVALID_NAME;
        return refused;
    }
    std::fflush(stdout);
    InterlockedExchange(&child_stop, 0);
    leave_ctrl_c_to_child(true);
    // Its programs in a job of their own, so that their end can be seen;
    // without one (a job ZEV's own may not hold) the child alone.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!CreateProcessW(name.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &process)) {
        Started failed;
        failed.start_error = GetLastError();
        if (job != nullptr)
            CloseHandle(job);
        leave_ctrl_c_to_child(false);
        return failed;
    }
    if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
        CloseHandle(job);
        job = nullptr;
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    Started run;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &run.code))
        run.wait_error = GetLastError();
    CloseHandle(process.hProcess);
    if (job != nullptr) {
        await_job(job);
        CloseHandle(job);
    }
    leave_ctrl_c_to_child(false);
    switch (InterlockedCompareExchange(&child_stop, 0, 0)) {
    case CTRL_C_EVENT + 1:
        run.stop = "Ctrl-C";
        break;
    case CTRL_BREAK_EVENT + 1:
        run.stop = "Ctrl-Break";
        break;
    }
    console_after_command();
    return run;
}

// COMSPEC names cmd.exe, by any path.
bool is_cmd(const std::string& interpreter) {
    std::size_t slash = interpreter.find_last_of("\\/:");
    std::string base =
        dos_upper(slash == std::string::npos ? interpreter : interpreter.substr(slash + 1));
    return base == "CMD.EXE" || base == "CMD";
}

// A PKZIP path that names no program (C:\PKZIP\PKZIP.EXE in a zev.cfg
// brought over from DOS) runs ZEV's own PKZIP.EXE, as in the stand-in
// interpreter: in quotes where cmd would split or interpret its path.
std::string with_own_pkzip(std::string_view text) {
    std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return std::string(text);
    std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
    std::string word(text.substr(start, end - start));
    std::string own = own_pkzip_path();
    // A % would be expanded by cmd, inside quotes too.
    if (!names_pkzip(word) || word.find_first_of("\\/") == std::string::npos ||
        !find_program(word).empty() || !is_program(own) || own.find('%') != std::string::npos)
        return std::string(text);
    return std::string(text.substr(0, start)) + cmd_word(own) + std::string(text.substr(end));
}

} // namespace

// Not inherited, unlike an ignored Ctrl-C: the child still gets its own.
void leave_ctrl_c_to_child(bool child_runs) {
    SetConsoleCtrlHandler(child_has_ctrl_c, child_runs ? TRUE : FALSE);
}

// A word with a slash or backslash is a path: a host path first, then a DOS name.
std::string find_program(const std::string& word) {
    if (word.find_first_of("/\\") == std::string::npos)
        return search_path(word);
    std::string found = as_program(word);
    if (!found.empty())
        return found;
    HostFile file = find_dos_file(word, false);
    return file.ok ? as_program(file.path) : std::string();
}

bool host_path_exists(const std::string& path) {
    std::wstring name;
    return wide_name(path, name) && GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

Outcome delete_plain_file(const std::string& path) {
    std::wstring name;
    if (!wide_name(path, name))
        return failure(system_reason(ERROR_INVALID_NAME), dos_text::access_denied);
    HANDLE file = CreateFileW(
        name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return failure("not a regular file", dos_text::access_denied);
    BY_HANDLE_FILE_INFORMATION info;
    bool plain =
        GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    CloseHandle(file);
    if (!plain)
        return failure("not a regular file", dos_text::access_denied);
    if (!DeleteFileW(name.c_str()))
        return failure(GetLastError() == ERROR_SHARING_VIOLATION ? "in use by another program"
                                                                 : system_reason(GetLastError()),
                       dos_text::access_denied);
    return {};
}

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args) {
    if (program.empty()) {
        // No PKZIP.EXE beside ZEV or on PATH: the built-in one, in ZEV itself.
        std::fflush(stdout);
        int old_mode = _setmode(_fileno(stdout), _O_BINARY);
        int status = stand_in_pkzip(args);
        std::fflush(stdout);
        _setmode(_fileno(stdout), old_mode);
        // Its Ctrl-C handler stays installed: ZEV's own goes before it again.
        handle_stop_events_first();
        if (status != 0)
            return failure<ProgramRun>("exit status " + std::to_string(status));
        return {};
    }
    std::string line;
    for (const std::string& arg : args)
        line += (line.empty() ? "" : " ") + quoted(arg);
    Started run = run_child(program, line);
    if (run.start_error != 0)
        return not_started("cannot start: " + system_reason(run.start_error));
    if (!succeeded(run))
        return failure<ProgramRun>(describe(run));
    return {};
}

Outcome run_command(std::string_view text, const RunLog* log) {
    HOST_ENTRY();
    if (text.size() > command_limit)
        fatal_stop_on("command line", over_command_limit(text), dos_text::illegal_function_call);
    // A line that is not UTF-8 (a zev.cfg saved in another code page) has
    // no exact wide form: refused, never run with a near spelling of a name.
    std::wstring wide;
    if (!to_wide(text, wide))
        fatal_stop_on("command line", "not valid UTF-8", dos_text::bad_file_name);
    std::string interpreter = environment("COMSPEC");
    if (interpreter.empty())
        return interpret(text, log);
    // A file that DEL removed keeps its name on Windows while ZEV holds it
    // to read the late lines, and is gone once ZEV lets go: the rotation's
    // DEL runs only once the log has a second name (FAT has none).
    if (log != nullptr && !log->fresh.empty() && !log->linked)
        return failure("the log can have no second name on its disk");
    // cmd.exe takes what follows /C as it stands: the log's word becomes
    // its host path, so that cmd's DEL and the archiver get the very file.
    bool cmd = is_cmd(interpreter);
    LogCommand line = with_log_path(cmd ? with_own_pkzip(text) : std::string(text), log, cmd);
    if (!line.ok)
        return failure(line.why);
    Started run = run_child(interpreter, quoted(interpreter) + " /C " + line.text);
    if (run.start_error)
        fatal_stop_on(
            interpreter, "cannot start it (COMSPEC): " + cause_of(SysError(run.start_error)),
            run.start_error == ERROR_NOT_ENOUGH_MEMORY || run.start_error == ERROR_OUTOFMEMORY
                ? dos_text::out_of_memory
                : dos_text::illegal_function_call);
    // 9009: cmd found no such command or program.
    if (cmd && run.start_error == 0 && run.wait_error == 0 && run.stop.empty() && run.code == 9009)
        return failure("not found");
    if (!succeeded(run))
        return failure(describe(run));
    return {};
}
