// Host services: the one place where ZEV meets the operating system.
// The build links exactly one backend (host/posix/ on Linux); the rest of
// ZEV never knows which one it got.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Every service is a real call from ZEV's own code: never inlined, cloned or
// merged, so that its return address is the call's own place for the fatal
// report. (ZEV's own code is built without tail calls, see CMakeLists.txt.)
#if defined(__clang__)
#define HOST_SERVICE [[gnu::noinline]]
#else
#define HOST_SERVICE [[gnu::noipa]]
#endif

/// A text of the console's 8-bit character set, at most 32767 bytes.
using Text = std::string;

/// Takes the program's arguments and prepares the console. Called once,
/// first thing in main.
HOST_SERVICE void host_start(int argc, char** argv);

/// The typed command tail: leading blanks dropped, a to z in capitals,
/// every other byte (inner and trailing blanks, tabs) kept.
HOST_SERVICE Text command_tail();

/// Blanks the whole screen in light grey on black, cursor top left.
/// Works on the controlling terminal even when output is redirected.
HOST_SERVICE void clear_screen();

/// Writes the text and a line end by the DOS console rules.
HOST_SERVICE void console_line(std::string_view text);

/// Writes the text to standard output as it stands, outside the DOS screen
/// (the host's own help and version).
HOST_SERVICE void host_message(std::string_view text);

/// Today's date as mm-dd-yyyy.
HOST_SERVICE Text date_text();

/// The time of day as hh:mm:ss, hundredths rounded.
HOST_SERVICE Text time_text();

/// The first line of a file, by the DOS line rules.
HOST_SERVICE Text read_first_line(std::string_view name);

/// Appends the lines, each ended by CR LF, at the end of the file or at
/// its first 1Ah within the last 128 bytes. Creates a missing file. The
/// lines are on the disk when it returns.
HOST_SERVICE void append_lines(std::string_view name, const std::vector<Text>& lines);

/// Runs the text as a command line through the command interpreter and
/// waits for it. True when it ran and ended with status 0; `why` then
/// says nothing, else it says what went wrong ("exit status 12").
HOST_SERVICE bool run_command(std::string_view text, std::string* why = nullptr);

/// Waits until no other ZEV run in the working directory is at work, and
/// holds the turn to the end of the run.
HOST_SERVICE void take_turn();

/// Puts everything written so far (the archive) on the disk.
HOST_SERVICE void sync_disk();

/// After the delete command: true when the log's name no longer leads to
/// the file the first note went into. Otherwise `why`, when it says
/// nothing yet, says that the log is still there.
HOST_SERVICE bool log_is_gone(std::string_view name, std::string* why);

/// Copies what the board wrote into the old log after its first note to
/// the end of the new log, then lets the old file go.
HOST_SERVICE void carry_late_lines(std::string_view name);

/// Should the run end in a fatal stop from now on, the log named `name`
/// gets `line` appended, followed by the stop's message when `line` ends
/// in ": ". An empty `line` takes that back.
HOST_SERVICE void note_if_stopped(std::string_view name, std::string_view line);

/// The parts joined into one text; a text over 32767 bytes ends the run.
HOST_SERVICE Text join_text(std::initializer_list<std::string_view> parts);

/// Flushes and closes everything and ends the process with `status`
/// (0 for a normal end).
HOST_SERVICE [[noreturn]] void normal_end(int status = 0);

/// Reports the failure by its fixed message, cleans up and ends the
/// process with status 1.
HOST_SERVICE [[noreturn]] void fatal_error(std::string_view message);
