// PKZIP.EXE: the built-in PKZIP as a program of its own, installed beside
// ZEV.EXE, which puts its own directory at the end of the search path.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "host/pkzip/pkzip.h"

int main(int argc, char** argv) {
    // Its lines end with CR LF already: no text-mode LF translation.
    _setmode(_fileno(stdout), _O_BINARY);
    std::vector<std::string> args(argv, argv + argc);
    if (args.empty())
        args.push_back("PKZIP");
    args[0] = "PKZIP";
    return stand_in_pkzip(args);
}
