// What the host code shared by every backend (the run's log and its
// rotation, the fatal stop, the stand-in interpreter and the built-in PKZIP)
// takes from the backend it is linked with: thin calls to the system, no
// decisions of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

/// Remembers where ZEV's own code called into the host, for the fatal report.
/// First thing in every service of host.h: those are never inlined nor
/// reached by a tail call, so the return address is in the caller's call.
void note_caller(const void* return_address);
#define HOST_ENTRY() note_caller(__builtin_return_address(0))

/// The most bytes a text may hold.
inline constexpr std::size_t text_limit = 32767;

/// Something the run left alone and goes on without, said on standard
/// error at once ("zev: what: why"), unless that is the report's screen.
void warn(std::string_view what, std::string_view why);

/// The fatal stop for a failure met inside a host operation.
[[noreturn]] void fatal_stop(std::string_view message);
/// The same, with what failed and why for standard error (diagnose).
[[noreturn]] void fatal_stop_on(std::string_view what, std::string_view why,
                                std::string_view message);

/// console_line for the host's own use.
void console_put_line(std::string_view text);

/// A shaped DOS name found on the host: not ok when it cannot be, with
/// the fatal message and what the user should know ("no such file in /srv").
struct HostFile : Outcome {
    std::string path; ///< the host path
    std::string dos;  ///< the completed DOS name
    bool exists = false;
};
/// Finds a DOS name on the host, component by component. With `create`,
/// a missing last component gets the spelling the file should be made with.
HostFile find_dos_file(std::string_view name, bool create);

/// The most characters a command line may hold, as on DOS.
inline constexpr std::size_t command_limit = 124;
/// Why a command line was not run: over the limit, by how much.
std::string over_command_limit(std::string_view text);

/// Why read_first_line found no line: the causes for standard error.
inline constexpr const char* first_line_too_long = "its first line is over 32767 bytes";
inline constexpr const char* no_first_line = "no line in it";

/// The command tail as the user typed it, small letters kept: what
/// command_tail gives before its capitals.
std::string typed_tail();

/// DEL on the run's log: the rotation's exchange of the log and its
/// prepared new log, refused while another program writes it.
/// Not ok when refused: why, and the message DEL prints.
Outcome delete_run_log(const RunLog& log);

// ---- The fatal stop's pieces (process.cpp, console.cpp) ----

/// SSSS:OOOO of the last call into the host, for the fatal report.
std::string caller_address();
/// In the fatal stop: the line note_if_stopped asked for, with `message`.
void append_stop_note(std::string_view message);
/// "Hit any key ..." when both ends are the console.
void console_key_prompt();
/// Gives the terminal or console back as it was.
void console_restore();
/// Lets go of the run's turn (take_turn), so that a run left at the key
/// prompt holds up no other.
void release_turn();
/// Ends the process.
[[noreturn]] void end_process(int status);
/// Whether standard error is on the terminal or console the DOS screen is on.
bool error_output_on_screen();
/// Writes the line, with the host's line end, to standard error.
void write_error_output(std::string_view line);

// ---- Files by handle (files.cpp) ----

/// A file the backend opened: a descriptor, or a HANDLE as an integer.
using FileHandle = std::intptr_t;
inline constexpr FileHandle no_file = -1;
/// The one file a host operation holds open, synced and closed by the fatal stop.
extern FileHandle open_file_handle;
/// The system's error code (errno, GetLastError); 0 for success.
using SysError = long;

/// The DOS message for a failed file operation.
const char* dos_message(SysError error, bool appending);
/// The system's own words for the error ("Permission denied").
std::string system_reason(SysError error);
/// The same as the cause in a diagnosis ("permission denied").
std::string cause_of(SysError error);

struct FileState {
    FileIdentity identity;
    std::uint64_t size = 0;
    bool plain = false;          ///< a regular file on a disk, not a link, device or FIFO
    bool writable = false;       ///< someone may write it (no DOS read-only attribute)
    std::uint32_t links = 1;     ///< the names that lead to it (0: removed, open only)
    std::uint32_t owner = 0;     ///< its owner's user id (0 where the host has none)
    std::uint32_t group = 0;     ///< its group's id (0 where the host has none)
    unsigned mode = 0;           ///< its permission bits (0 where the host has none)
    bool has_owner = false;      ///< the host tells owners, groups and modes (not Windows)
    std::uint64_t allocated = 0; ///< bytes the disk holds for it (its size where unknown)
    std::int64_t modified = 0;   ///< when it was last written, in the host's own units
};
SysError state_of(FileHandle file, FileState& state);
/// The file a name leads to, a last link itself not followed.
SysError state_of_path(const std::string& path, FileState& state);

/// Opens a log for reading and appending: created when `create` and it is
/// missing (`created` then says so). A link, FIFO or device never opens;
/// nothing waits on a FIFO. Others may go on reading and writing it.
SysError open_log(const std::string& path, bool create, FileHandle& file, bool& created);
/// Makes a new file that must not exist yet, for reading and writing.
SysError create_new(const std::string& path, FileHandle& file);
/// Opens a plain file for reading alone.
SysError open_for_reading(const std::string& path, FileHandle& file);
/// A second handle on the same file, for reading alone.
SysError reopen_for_reading(FileHandle file, FileHandle& reading);
/// "Permission denied" when another program holds a lock on the file.
SysError check_unlocked(FileHandle file);
/// Where writes that append land; pass it as `at` to append.
inline constexpr std::uint64_t at_end = ~std::uint64_t(0);
/// Reads up to `count` bytes at `at`; `got` 0 at the end.
SysError read_at(FileHandle file, std::uint64_t at, char* data, std::size_t count,
                 std::size_t& got);
/// Reads all `count` bytes at `at`, going on after a short read; false on
/// an error, or where the file ends first.
inline bool read_exactly(FileHandle file, std::uint64_t at, char* data, std::size_t count) {
    while (count > 0) {
        std::size_t got = 0;
        if (read_at(file, at, data, count, got) != 0 || got == 0)
            return false;
        at += got;
        data += got;
        count -= got;
    }
    return true;
}
/// Writes all of it at `at` (or appended, `at_end`), one call where it can;
/// `end` is where the write ended, `wrote` how much got there on a failure.
SysError write_at(FileHandle file, std::uint64_t at, std::string_view data, std::uint64_t& end,
                  std::size_t& wrote);
/// Reserves room for `count` bytes past `at`, without changing the size;
/// 0 also where the file system cannot reserve.
SysError reserve(FileHandle file, std::uint64_t at, std::uint64_t count);
/// Cuts the file back to `size`.
SysError cut_to(FileHandle file, std::uint64_t size);
SysError sync_file(FileHandle file);
void close_file(FileHandle file);
/// Closes ZEV's last handle on a file whose names are all removed: where
/// the host can, its disk space is given back apart from the run (a large
/// log's takes a while), so that the run's end does not wait for it.
void close_removed(FileHandle file);
/// Gives `file` the owner, group and permission bits (no set-ID or sticky
/// bit) of `like`, as far as ZEV may: the group where the owner may not be
/// given.
void own_like(FileHandle like, FileHandle file);
/// Puts the file at `path`, which another program wrote, on the disk.
SysError sync_path(const std::string& path);
/// Syncs the directory that holds `path`, so that a name made or removed stays.
void sync_directory_of(const std::string& path);
/// The names in a directory.
std::vector<std::string> directory_names(const std::string& dir);
SysError remove_name(const std::string& path);
/// A second name for the file at `path`.
SysError link_name(const std::string& path, const std::string& second);
/// Moves `from` to `to` when `to` does not exist.
SysError rename_new(const std::string& from, const std::string& to);
/// Swaps what the two names lead to, in one step where the file system
/// can (`swap_names`); else by a link and renames (log/rotation.cpp).
SysError exchange_names(const std::string& a, const std::string& b);
/// The system's swap of two names in one step; an error for which
/// `unsupported` holds where the system or its file system has none.
SysError swap_names(const std::string& a, const std::string& b);
/// Whether the error says the call is not there (for this file system).
bool unsupported(SysError error);
/// Moves `from` over `to`, which may exist, in one step; a file that others
/// hold open at `to` keeps their handles where the system allows.
SysError replace_name(const std::string& from, const std::string& to);

/// Whether anyone else has the file open for writing, at this moment: not
/// ok when that cannot be told, and why not.
struct WriterProbe : Outcome {
    bool writers = false;
    std::string holder; ///< who, where it can be seen: "bbs (pid 4242)"
};
/// Told, and no one else writes it.
inline bool unwritten(const WriterProbe& probe) {
    return probe.ok && !probe.writers;
}
/// `file` is ZEV's read-only handle on it (ZEV holds it open for nothing
/// else). A quick look: the shared code retries it for a while. With
/// `name`, the holder is looked for too (a scan of every process, slow
/// with many): only where it is to be told.
WriterProbe probe_writers(FileHandle file, const std::string& path, bool name = false);

/// While the built-in PKZIP runs as the run's archiver: the word it is
/// given for the run's log and ZEV's own hold on the log, so that it
/// archives the very file the note went into, whatever the name leads to
/// by now. No file at other times.
struct HeldMember {
    std::string word;
    FileHandle file = no_file;
};
extern HeldMember held_log_member;

/// A wait of `normal` milliseconds that a test may shorten by the
/// variable `name` (ZEV_WRITER_WAIT_MS, ZEV_TURN_WAIT_MS, ZEV_READ_BACK_WAIT_MS).
int wait_knob(const char* name, int normal);

/// What work run apart from the run came to: ok when it ended by itself,
/// else why not ("killed by signal 11", "still at work after 60 s").
struct Apart : Outcome {
    std::uint64_t value = 0; ///< when ok, what it returned
    int stopped_by = 0;      ///< the stop signal (SIGTERM, SIGHUP, SIGINT) that ended it
};
/// Work that ended by itself with `value`.
inline Apart ended_apart(std::uint64_t value) {
    Apart apart;
    apart.value = value;
    return apart;
}
/// Runs `work` apart from the run where the host can: in a child process
/// with at most `memory` bytes more than the run holds now, ended after
/// `ms` milliseconds. A crash, a loop or runaway memory inside it then ends
/// the work alone. Where the host has no such child (Windows), in the run.
Apart run_apart(const std::function<std::uint64_t()>& work, std::uint64_t memory, int ms);

/// SIGINT, SIGTERM, SIGHUP (Ctrl-C, Ctrl-Break, a closed console) held
/// back from now on, to the run's end: one that comes is told by held_stop.
void hold_stop_signals();
/// The stop that came while they were held and waits still ("signal 15",
/// "Ctrl-C"); empty when none.
std::string held_stop();
/// Whether the program at `path` is ZEV's own PKZIP (Windows ships one
/// beside ZEV.EXE).
bool is_built_in_pkzip(const std::string& path);
/// Whether the command interpreter is one of the user's own (COMSPEC).
bool own_interpreter();
void sleep_ms(int ms);

// ---- The places ZEV works in (files.cpp) ----

/// A directory (or a name on the way to one): who owns it and who may
/// write it.
struct Place {
    std::string path; ///< its full path, every link resolved
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    bool owner_writes = false;
    bool group_writes = false; ///< the owning group, after an ACL's mask
    bool others_write = false;
    bool sticky = false; ///< only a name's owner may remove or rename it
    /// Users and groups an ACL entry lets write it, after the mask.
    std::vector<std::uint32_t> acl_users{};
    std::vector<std::uint32_t> acl_groups{};
    bool directory = true;
    bool link = false;    ///< a symbolic link, not followed
    std::string target{}; ///< where a link leads, as it is written
};
/// Whether ZEV runs as the system's administrator (euid 0), where a
/// directory that others may write lets them steer what it does. Windows
/// has no such check: false there.
bool runs_as_root();
/// The directory, every link resolved, and each directory above it up to
/// the root, nearest first.
SysError places_up_from(const std::string& dir, std::vector<Place>& places);
/// The one name at `path`, a link itself not followed (its target read):
/// what it is, who owns it, who may write it.
SysError place_of_name(const std::string& path, Place& place);
/// The root a path begins with ("/"); empty for a relative path.
std::string path_root(const std::string& path);
/// A user's or group's name ("bbs"), or its number where it has none.
std::string user_name(std::uint32_t user);
std::string group_name(std::uint32_t group);

// ---- The run's turn (files.cpp) ----

/// Waits for, then holds to the end of the run, the turn of the directory.
/// Directories that are one are taken once. The wait has a deadline.
void take_directory_turn(const std::string& dir);
/// One try at the turn of the directory, without waiting: `taken` says
/// whether this run holds it now (to the end of the run).
SysError try_directory_turn(const std::string& dir, bool& taken);
/// Who holds the turn of the directory ("zev (pid 4242)"), where it can be
/// seen; empty where it cannot.
std::string turn_holder(const std::string& dir);
/// The name in a directory of the file whose lock is its spare turn.
inline constexpr const char* spare_turn_name = ".zev-turn";
/// One try at the spare turn of the directory, without waiting: a lock on
/// a file there that only the run's user may open, so that a user who may
/// only read the directory cannot hold it; taken by runs that go on beside
/// a turn such a user holds, and by every run while the file is there.
/// The file is made when `make`; without, none there counts as `taken`
/// with nothing held. One left by a run that ended is taken over. Held to
/// the end of the run (release_spare_turn).
SysError try_spare_turn(const std::string& dir, bool make, bool& taken);
/// Removes the file of the directory's spare turn, where this run holds
/// it, and lets go of it; of every directory's with "".
void release_spare_turn(const std::string& dir);

// ---- Who holds a lock (run_log.cpp) ----

/// A process that holds a lock, as the system shows it.
struct LockHolder {
    std::string name;                  ///< "bbs (pid 4242)"
    std::uint32_t user = 0;            ///< the user it runs as (its effective one)
    std::vector<std::uint32_t> users;  ///< every user it acts as: real, effective, saved, for files
    std::vector<std::uint32_t> groups; ///< every group it acts as, the supplementary ones too
    bool privileged = false;           ///< it may act past the permission bits (root, a capability)
};
/// The holders of the locks others hold on a file or directory: not ok
/// where the holder of one of them cannot be told, and why not.
struct LockHolders : Outcome {
    std::vector<LockHolder> holders;
    /// Where a lock names no holder and every process was looked into for
    /// it: those ZEV could not look into, any of which may be the holder.
    std::vector<LockHolder> unseen;
    std::uint32_t owner = 0; ///< the owner of what is locked
};
/// Who holds the locks on the directory that keep its turn (take_directory_turn)
/// from this run.
LockHolders turn_holders(const std::string& dir);
/// Who holds the locks on the file that check_unlocked meets.
LockHolders lock_holders(FileHandle file);
/// Whether a process of the user and groups may open the file or directory
/// for writing, by its permission bits and ACL entries (true where that
/// cannot be told).
bool user_may_write(const std::string& path, std::uint32_t user,
                    const std::vector<std::uint32_t>& groups);
bool user_may_write(FileHandle file, std::uint32_t user, const std::vector<std::uint32_t>& groups);
