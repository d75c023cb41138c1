// What the host code shared by every backend (the stand-in interpreter and
// the built-in PKZIP) takes from the backend it is linked with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// Remembers where ZEV's own code called into the host, for the fatal report.
/// First thing in every service of host.h: those are never inlined nor
/// reached by a tail call, so the return address is in the caller's call.
void note_caller(const void* return_address);
#define HOST_ENTRY() note_caller(__builtin_return_address(0))

/// The most bytes a text may hold.
inline constexpr std::size_t text_limit = 32767;

/// The fatal stop for a failure met inside a host operation.
[[noreturn]] void fatal_stop(std::string_view message);

/// console_line for the host's own use.
void console_put_line(std::string_view text);

/// A shaped DOS name found on the host; error set when it cannot be.
struct HostFile {
    std::string error; ///< fatal message; empty when found (or creatable)
    std::string path;  ///< the host path
    std::string dos;   ///< the completed DOS name
    bool exists = false;
};
/// Finds a DOS name on the host, component by component. With `create`,
/// a missing last component gets the spelling the file should be made with.
HostFile find_dos_file(std::string_view name, bool create);

/// The run's log's host path when the DOS name `dos` is the log's.
const std::string* run_log_path(const std::string& dos);

/// Why DEL would not delete a file: what it prints, and the reason.
struct DeleteRefusal {
    std::string message; ///< empty when it was deleted
    std::string reason;
};
/// DEL on the run's log: refused while another process holds it open.
DeleteRefusal delete_run_log();

/// Appends `text` to the file at the host path as far as it goes, without
/// stopping the run: for what the fatal stop itself leaves in the log.
void append_quietly(const std::string& path, std::string_view text);
/// In the fatal stop: the line note_if_stopped asked for, with `message`.
void append_stop_note(std::string_view message);
