// The program's start, the command tail, the place of the last call into
// the host, and the end of the process.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dos/dos_name.h"
#include "dos/messages.h"
#include "host/host.h"
#include "host/win32/win32_host.h"

namespace {

const void* last_caller = nullptr;

// What follows the program's name on the raw command line, in UTF-8;
// `exact` false when it has no UTF-8 form. The C runtime's argv would
// lose the blanks and quotes as typed; DOS gave the tail as it stood. The
// name ends at its closing quote, or else at a blank or tab.
std::string raw_tail(bool& exact) {
    const wchar_t* line = GetCommandLineW();
    if (*line == '"') {
        ++line;
        while (*line && *line != '"')
            ++line;
        if (*line)
            ++line;
    } else {
        while (*line && *line != ' ' && *line != '\t')
            ++line;
    }
    while (*line == ' ' || *line == '\t')
        ++line;
    std::string tail;
    exact = to_utf8(line, tail);
    return exact ? tail : std::string();
}

bool is_console(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// ZEV's own directory goes at the end of the search path, for the children
// too: its PKZIP.EXE is found when no other PKZIP is installed.
// Both stay wide: nothing of them is ZEV's to read.
void add_own_directory_to_path() {
    WCHAR self[MAX_PATH];
    DWORD size = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (size == 0 || size >= MAX_PATH)
        return;
    std::wstring dir(self, size);
    std::size_t slash = dir.find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return;
    dir.resize(slash == 2 ? 3 : slash); // "C:\" keeps its backslash
    std::wstring path;
    DWORD need = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (need > 0) {
        path.resize(need);
        DWORD got = GetEnvironmentVariableW(L"PATH", path.data(), need);
        path.resize(got < need ? got : 0);
    }
    path += (path.empty() || path.back() == L';' ? L"" : L";") + dir;
    SetEnvironmentVariableW(L"PATH", path.c_str());
}

} // namespace

const std::string_view program_name = "ZEV.EXE";

// SSSS:OOOO of the caller, relative to the module's base so that one build
// gives the same address on every run.
std::string caller_address() {
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(last_caller);
    std::uintptr_t base = reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr));
    std::uintptr_t offset = at >= base ? at - base : at;
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", unsigned(offset >> 16 & 0xFFFF),
                  unsigned(offset & 0xFFFF));
    return text;
}

void note_caller(const void* return_address) {
    last_caller = return_address;
}

void host_start(int, char**) {
    // A drive without its disk fails the call, never a dialog box.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    add_own_directory_to_path();
    console_start();
}

std::string typed_tail() {
    bool exact = true;
    std::string tail = raw_tail(exact);
    std::size_t end = tail.find('\r');
    if (end != std::string::npos)
        tail.resize(end);
    // cmd keeps the blank before a redirection or a pipe (`ZEV.EXE act.log
    // /k >>zev.out`) in the line: that blank is cmd's, not the user's, so it
    // does not hide the last switch here as a trailing blank did on DOS.
    if (!is_console(STD_INPUT_HANDLE) || !is_console(STD_OUTPUT_HANDLE))
        while (!tail.empty() && tail.back() == ' ')
            tail.pop_back();
    return tail;
}

Text command_tail() {
    HOST_ENTRY();
    bool exact = true;
    raw_tail(exact);
    if (!exact)
        fatal_stop_on("command tail", "not valid Unicode", dos_text::bad_file_name);
    std::string tail = typed_tail();
    if (tail.size() > text_limit)
        fatal_stop_on("command tail", "over 32767 bytes", dos_text::illegal_function_call);
    return dos_upper(tail);
}

void end_process(int status) {
    std::exit(status);
}

// No fork here: the work runs in the run itself, bounded by its own limits.
Apart run_apart(const std::function<std::uint64_t()>& work, std::uint64_t, int) {
    try {
        return ended_apart(work());
    } catch (...) {
        return failure<Apart>("failed");
    }
}
