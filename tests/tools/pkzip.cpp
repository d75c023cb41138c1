// The built-in PKZIP on its own, for the tests that give it files ZEV never
// would (empty ones, several at once): pkzip [OPTIONS] ZIPFILE FILE...
#include <string>
#include <vector>

#include "pkzip/pkzip.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    args[0] = "PKZIP";
    return stand_in_pkzip(args);
}
