// libarchive linked into the program (Windows, and the tests over the fake
// backend): its calls are there from the start.
#include "host/read_back/archive_library.h"

const ArchiveLibrary* archive_library(std::string&) {
#define ZEV_ARCHIVE_LINKED(name) &::name,
    static const ArchiveLibrary linked = {ZEV_ARCHIVE_CALLS(ZEV_ARCHIVE_LINKED)};
#undef ZEV_ARCHIVE_LINKED
    return &linked;
}
