// What the POSIX backend's files share among themselves.
#pragma once

#include <string>
#include <string_view>

#include "host/dos_name.h"

/// Remembers where ZEV's own code called into the host, for the fatal report.
/// First thing in every service of host.h: those are never inlined nor
/// reached by a tail call, so the return address is in the caller's call.
void note_caller(const void* return_address);
#define HOST_ENTRY() note_caller(__builtin_return_address(0))

/// The fatal stop for a failure met inside a host operation.
[[noreturn]] void fatal_stop(std::string_view message);

/// The one file that a host operation holds open, closed by the fatal stop.
extern int open_file_fd;

// The console (console.cpp).
void console_start();
void console_put_line(std::string_view text); ///< console_line for the host's own use
void console_text(std::string_view text);     ///< the text, without a line end
void console_line_end();
void console_after_command(); ///< go on where a child program left the cursor
void console_restore();       ///< give the terminal back as it was
void console_key_prompt();    ///< "Hit any key ..." when both ends are the console
/// Reads the terminal's reply to the cursor query, ESC [ row ; col R, from
/// `fd` (0-based; false when none came within half a second). Not a byte
/// past the reply is read; bytes before its ESC are dropped.
bool read_cursor_reply(int fd, int& row, int& col);

// Files (files.cpp).
/// A shaped DOS name found on the host; error set when it cannot be.
struct HostFile {
    std::string error; ///< fatal message; empty when found (or creatable)
    std::string path;  ///< the host path
    bool exists = false;
};
/// Finds a DOS name on the host, component by component. With `create`,
/// a missing last component gets the spelling the file should be made with.
HostFile find_dos_file(std::string_view name, bool create);
/// The message for a failed file operation, from the system's error.
const char* file_error_message(int error, bool appending);
