// What the Win32 backend's files share among themselves.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "host/backend.h"
#include "dos/dos_name.h"

/// The one file that a host operation holds open, closed by the fatal stop.
extern HANDLE open_file;

// The console (console.cpp).
void console_start();
void console_text(std::string_view text); ///< the text, without a line end
void console_line_end();
void console_after_command(); ///< go on where a child program left the cursor
void console_restore();       ///< give the console back as it was
void console_key_prompt();    ///< "Hit any key ..." when both ends are the console

// Files (files.cpp).
/// The message for a failed file operation, from GetLastError's code.
const char* file_error_message(DWORD error, bool appending);
/// The drive letter ('C') of a full host path; 0 when it has none (UNC).
char drive_of(const std::string& path);

/// Which file a handle is: its volume and index.
struct FileId {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool operator==(const FileId&) const = default;
};
bool file_id(HANDLE file, FileId& id);
/// The id of the file a name leads to; false when it leads nowhere, with
/// GetLastError's code in `error`.
bool file_id_of(const std::string& path, FileId& id, DWORD& error);

// The run's log (run_log.cpp): found on the host once, at the first note;
// every later step acts on that one file.
/// Takes `file`, the log just noted, as the run's log; `mark` is where the
/// note ended, so that what follows it was written by the board.
void pin_run_log(const std::string& dos, const std::string& path, HANDLE file, std::uint64_t mark);
bool run_log_pinned();

/// While a child runs, Ctrl-C and Ctrl-Break are its own, not ZEV's.
void leave_ctrl_c_to_child(bool child_runs);
