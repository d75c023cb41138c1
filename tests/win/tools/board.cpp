// A board that appends numbered lines to its log while ZEV runs, each by
// open, append, close, as Windows programs write: others may read, write
// and delete the log meanwhile. board LOG STOPFILE: "board line N" until
// STOPFILE appears, a millisecond apart; prints the last number.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    long n = 0;
    while (GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES) {
        HANDLE log = CreateFileA(argv[1], FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (log == INVALID_HANDLE_VALUE) {
            // The log's name may lead nowhere for a moment: tried again.
            Sleep(1);
            continue;
        }
        std::string line = "board line " + std::to_string(n + 1) + "\r\n";
        DWORD wrote = 0;
        BOOL done = WriteFile(log, line.data(), DWORD(line.size()), &wrote, nullptr);
        CloseHandle(log);
        if (!done || wrote != line.size()) {
            std::fprintf(stderr, "board: write failed (%lu)\n", GetLastError());
            return 1;
        }
        ++n;
        Sleep(1);
    }
    std::printf("%ld\n", n);
    return 0;
}
