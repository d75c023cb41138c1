// What the Win32 backend's files share among themselves.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "dos/dos_name.h"
#include "host/backend.h"

// The console (console.cpp).
void console_start();
void console_after_command(); ///< go on where a child program left the cursor
/// ZEV's own Ctrl-C handler first again, above any that code run inside
/// ZEV (the built-in PKZIP) put on top of it.
void handle_stop_events_first();

// Files (files.cpp).
/// The message for a failed file operation, from GetLastError's code.
const char* file_error_message(DWORD error, bool appending);
/// The drive letter ('C') of a full host path; 0 when it has none (UNC).
char drive_of(const std::string& path);
/// A directory as the file calls take it: a bare drive ("D:") is its root.
std::string directory_path(const std::string& dir);

/// While a child runs, Ctrl-C and Ctrl-Break are its own, not ZEV's.
void leave_ctrl_c_to_child(bool child_runs);

/// ZEV's own PKZIP.EXE: beside ZEV.EXE (run_log.cpp).
std::string own_pkzip_path();
