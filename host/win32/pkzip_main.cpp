// PKZIP.EXE: the built-in PKZIP as a program of its own, installed beside
// ZEV.EXE, which puts its own directory at the end of the search path. Its
// words come in wide (wmain) and go on in UTF-8, as the names inside ZEV do.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "host/win32/win32_host.h"
#include "pkzip/pkzip.h"
#include "pkzip/pkzip_host.h"

namespace {

// "D:ACT.LOG" names ACT.LOG in drive D:'s current directory: made whole
// ("D:\LOGS\ACT.LOG"), so that its last component is the file's own name.
std::wstring whole_name(const std::wstring& word) {
    bool drive_relative = word.size() > 2 && word[1] == L':' && word[2] != L'\\' && word[2] != L'/';
    if (!drive_relative)
        return word;
    WCHAR full[MAX_PATH];
    DWORD size = GetFullPathNameW(word.c_str(), MAX_PATH, full, nullptr);
    return size > 0 && size < MAX_PATH ? std::wstring(full, size) : word;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    // Its lines end with CR LF already: no text-mode LF translation.
    _setmode(_fileno(stdout), _O_BINARY);
    pkzip_is_the_program();
    std::vector<std::string> args = {"PKZIP"};
    for (int i = 1; i < argc; ++i) {
        std::string arg;
        // Half a surrogate pair has no UTF-8 form: no near spelling of it is looked for.
        if (!to_utf8(whole_name(argv[i]), arg)) {
            std::string why =
                "PKZIP: Bad file name: word " + std::to_string(i) + " is not valid Unicode";
            std::printf("%s\r\n", why.c_str());
            if (!error_output_on_screen())
                write_error_output(why);
            return 1;
        }
        args.push_back(arg);
    }
    return stand_in_pkzip(args);
}
