// What the host code shared by every backend (the stand-in interpreter and
// the built-in PKZIP) takes from the backend it is linked with.
#pragma once

#include <string>
#include <string_view>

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
