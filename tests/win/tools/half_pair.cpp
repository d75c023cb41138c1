// Starts a program with a command line that holds half a surrogate pair,
// a name no UTF-8 can spell: half_pair PROGRAM WORDS..., each "%" in the
// words given as U+D800 alone. Ends with the program's exit code (255
// when it could not be started).
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2)
        return 255;
    std::wstring line = L"\"" + std::wstring(argv[1]) + L"\"";
    for (int i = 2; i < argc; ++i) {
        std::wstring word = argv[i];
        for (wchar_t& c : word)
            if (c == L'%')
                c = wchar_t(0xD800);
        line += L" " + word;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(argv[1], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return 255;
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 255;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return int(code);
}
