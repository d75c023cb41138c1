// PKZIP.EXE: the built-in PKZIP as a program of its own, installed beside
// ZEV.EXE, which puts its own directory at the end of the search path.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "pkzip/pkzip.h"
#include "pkzip/pkzip_host.h"

namespace {

// "D:ACT.LOG" names ACT.LOG in drive D:'s current directory: made whole
// ("D:\LOGS\ACT.LOG"), so that its last component is the file's own name.
std::string whole_name(const std::string& word) {
    bool drive_relative = word.size() > 2 && word[1] == ':' && word[2] != '\\' && word[2] != '/';
    if (!drive_relative)
        return word;
    char full[MAX_PATH];
    DWORD size = GetFullPathNameA(word.c_str(), sizeof full, full, nullptr);
    return size > 0 && size < sizeof full ? std::string(full, size) : word;
}

} // namespace

int main(int argc, char** argv) {
    // Its lines end with CR LF already: no text-mode LF translation.
    _setmode(_fileno(stdout), _O_BINARY);
    pkzip_is_the_program();
    std::vector<std::string> args = {"PKZIP"};
    for (int i = 1; i < argc; ++i)
        args.push_back(whole_name(argv[i]));
    return stand_in_pkzip(args);
}
