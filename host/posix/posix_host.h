// What the POSIX backend's files share among themselves.
#pragma once

#include <sys/acl.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "dos/dos_name.h"
#include "host/backend.h"

/// Whether the signal was ignored when ZEV was started.
bool ignored_at_start(int sig);
/// In a child: the signals ZEV changed, back as ZEV was started with them.
void restore_start_signals();

// The console (console.cpp).
void console_start();
void console_after_command(); ///< go on where a child program left the cursor
/// Reads the terminal's reply to the cursor query, ESC [ row ; col R, from
/// `fd` (0-based; false when none came within half a second). Not a byte
/// past the reply is read; bytes before its ESC are dropped.
bool read_cursor_reply(int fd, int& row, int& col);

// Files (files.cpp).
/// Whether the ACL entry grants write, and whether the ACL's mask lets
/// its named and group entries do so (true where it has none).
bool acl_entry_writes(acl_entry_t entry);
bool acl_mask_writes(acl_t acl);
/// The message for a failed file operation, from the system's error.
const char* file_error_message(int error, bool appending);
