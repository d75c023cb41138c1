// terminfo, kept apart: its header's macros would clash with ZEV's names.
#pragma once

#include <string>

/// Loads the terminal's description for `fd`; false when there is none.
bool terminal_load(int fd);
/// A capability's string, padding removed; empty when the terminal lacks it.
std::string terminal_string(const char* name);
/// The same, with parameters filled in.
std::string terminal_string(const char* name, int first, int second = 0);
/// A numeric capability; -1 when missing.
int terminal_number(const char* name);
/// A boolean capability.
bool terminal_flag(const char* name);
