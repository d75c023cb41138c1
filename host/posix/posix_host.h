// What the POSIX backend's files share among themselves.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "host/backend.h"
#include "dos/dos_name.h"

/// Whether the signal was ignored when ZEV was started.
bool ignored_at_start(int sig);
/// In a child: the signals ZEV changed, back as ZEV was started with them.
void restore_start_signals();

/// The one file that a host operation holds open, closed by the fatal stop.
extern int open_file_fd;

// The console (console.cpp).
void console_start();
void console_text(std::string_view text); ///< the text, without a line end
void console_line_end();
void console_after_command(); ///< go on where a child program left the cursor
void console_restore();       ///< give the terminal back as it was
void console_key_prompt();    ///< "Hit any key ..." when both ends are the console
/// Reads the terminal's reply to the cursor query, ESC [ row ; col R, from
/// `fd` (0-based; false when none came within half a second). Not a byte
/// past the reply is read; bytes before its ESC are dropped.
bool read_cursor_reply(int fd, int& row, int& col);

// Files (files.cpp).
/// The message for a failed file operation, from the system's error.
const char* file_error_message(int error, bool appending);

// The run's log (run_log.cpp): found on the host once, at the first note;
// every later step acts on that one file.
/// Takes `fd`, the log just noted, as the run's log; `mark` is where the
/// note ended, so that what follows it was written by the board.
void pin_run_log(const std::string& dos, const std::string& path, int fd, off_t mark);
bool run_log_pinned();
/// A new log gets the old log's owner, group and mode, as far as ZEV may.
void own_like_old_log(int fd);
/// Syncs the directory that holds `path`, so that a name made or removed stays.
void sync_directory_of(const std::string& path);
