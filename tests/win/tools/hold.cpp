// A board that keeps its log open, as Windows programs open files: others
// may read and write it, but not delete it. hold FILE [lock]: opens FILE
// (and locks all of it), makes FILE.held, and lets go when FILE.release
// appears (30 s at most).
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "lock"))
        return 2;
    std::string name = argv[1];
    HANDLE file =
        CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    OVERLAPPED whole = {};
    if (argc == 3 && !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
        return 1;
    HANDLE held = CreateFileA((name + ".held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(held);
    for (int i = 0; i < 300; ++i) {
        if (GetFileAttributesA((name + ".release").c_str()) != INVALID_FILE_ATTRIBUTES)
            break;
        Sleep(100);
    }
    CloseHandle(file);
    return 0;
}
