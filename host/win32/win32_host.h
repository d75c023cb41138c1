// What the Win32 backend's files share among themselves.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "dos/dos_name.h"
#include "host/backend.h"

// Names and texts across the wide calls (unicode.cpp): UTF-8 inside ZEV,
// UTF-16 in the calls. A text with no exact form on the other side is
// refused, never given a near spelling.
/// The wide form of UTF-8 `text`; false when it is not valid UTF-8 or holds a NUL.
bool to_wide(std::string_view text, std::wstring& wide);
/// The UTF-8 form of `wide`; false when it holds half a surrogate pair.
bool to_utf8(std::wstring_view wide, std::string& text);
/// to_wide for a file call: false with ERROR_INVALID_NAME ("Bad file
/// name") as the last error, as for a name Windows itself refuses.
bool wide_name(std::string_view name, std::wstring& wide);
/// The UTF-8 form of what a call gives (a path, a program's name); empty
/// when it has none.
std::string utf8_of(std::wstring_view wide);
/// An environment variable's value; empty when it is not set or has no UTF-8 form.
std::string environment(const char* name);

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
