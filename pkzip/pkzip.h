// The built-in stand-in for PKZIP, run in a child of the interpreter when
// no program of that name is on the search path.
#pragma once

#include <string>
#include <vector>

/// PKZIP [-e0|-es|-ef|-en|-ex] ZIPFILE FILE...; `args` begins with the
/// program's name. Returns the exit status: 0 only when the archive is
/// written and on the disk.
int stand_in_pkzip(const std::vector<std::string>& args);
