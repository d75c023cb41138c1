// A board that keeps its log open, as Windows programs open files: others
// may read and write it, but not delete it. hold FILE [lock | delete]:
// opens FILE (and locks all of it, or lets others delete it too), makes
// FILE.held, and lets go when FILE.release appears (30 s at most). One
// that lets others delete it appends "held line" before it lets go.
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
    std::string mode = argc == 3 ? argv[2] : "";
    if (argc != 2 && !(argc == 3 && (mode == "lock" || mode == "delete")))
        return 2;
    std::string name = argv[1];
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (mode == "delete" ? FILE_SHARE_DELETE : 0);
    HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    OVERLAPPED whole = {};
    if (mode == "lock" && !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
        return 1;
    HANDLE held = CreateFileA((name + ".held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(held);
    for (int i = 0; i < 300; ++i) {
        if (GetFileAttributesA((name + ".release").c_str()) != INVALID_FILE_ATTRIBUTES)
            break;
        Sleep(100);
    }
    if (mode == "delete") {
        OVERLAPPED end = {};
        end.Offset = end.OffsetHigh = 0xFFFFFFFF;
        DWORD wrote = 0;
        if (!WriteFile(file, "held line\r\n", 11, &wrote, &end) || wrote != 11)
            return 1;
    }
    CloseHandle(file);
    return 0;
}
