// libarchive loaded by the dynamic loader when the read-back first needs
// it: by its soname, from the system's own library path only. Its calls
// are then found as a linked program finds them, in the loader's order.
#include <dlfcn.h>

#include <mutex>

#include "host/read_back/archive_library.h"

const ArchiveLibrary* archive_library(std::string& why) {
    static std::once_flag once;
    static ArchiveLibrary library;
    static bool loaded = false;
    static std::string failed;
    std::call_once(once, [] {
        void* handle = dlopen(ZEV_LIBARCHIVE_SONAME, RTLD_NOW | RTLD_GLOBAL);
        if (!handle) {
            const char* error = dlerror();
            failed = error ? error : "cannot load " ZEV_LIBARCHIVE_SONAME;
            return;
        }
#define ZEV_ARCHIVE_LOOKUP(name)                                                                   \
    library.name = reinterpret_cast<decltype(library.name)>(dlsym(RTLD_DEFAULT, #name));           \
    if (!library.name) {                                                                           \
        failed = ZEV_LIBARCHIVE_SONAME " lacks " #name;                                            \
        return;                                                                                    \
    }
        ZEV_ARCHIVE_CALLS(ZEV_ARCHIVE_LOOKUP)
#undef ZEV_ARCHIVE_LOOKUP
        loaded = true;
    });
    if (!loaded)
        why = failed;
    return loaded ? &library : nullptr;
}
