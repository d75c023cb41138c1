// What the DOS name lookup (dos_files.cpp), the same on every host, takes
// from the backend: where a name starts on the host, and a directory's
// entries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/backend.h"

/// Where a DOS name starts on the host: its drive's root and the
/// working directory it is completed with.
struct DosStart {
    std::string error;     ///< the fatal message when the name's drive is not there
    std::string_view rest; ///< the name without its drive letter
    std::string cwd;  ///< the working directory by the DOS rules ("/BBS/LOGS"); empty when unknown
    std::string root; ///< the host path of the root, without its separator ("", "D:")
    char drive = 0;   ///< the drive letter of the completed name; 0 leaves C
    bool stays_relative = true; ///< a relative name stays relative on the host
};
DosStart dos_start(std::string_view name);

/// The host's path separator.
char path_separator();

/// The entry of `dir` that the host itself finds by `name`, in its own
/// spelling; empty when none.
std::string host_entry(const std::string& dir, const std::string& name);

/// The names in `dir`, "." and ".." left out. A directory that is not
/// there, or is no directory, has none; an error only when it cannot be read.
SysError list_directory(const std::string& dir, std::vector<std::string>& names);

bool is_directory(const std::string& path);
