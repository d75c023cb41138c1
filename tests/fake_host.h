// A test-only backend, linked in place of host/posix/: an in-memory file
// system, a fixed clock, a given command tail, recorded console lines and
// events. The shared host code (the run's log, its rotation, the fatal
// stop) runs over it as it runs over a real backend.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/backend.h"

/// What ended the run, thrown so that a test can look at it.
struct RunEnded {
    int status;
    std::string fatal_message; ///< empty for a normal end
};

/// The run killed before a call into the backend (SIGKILL): nothing of
/// ZEV's runs after it, and the system closes its files.
struct RunKilled {};

/// A file of the fake file system: what its names lead to.
struct FakeFile {
    enum Kind { plain, directory, fifo } kind = plain;
    std::uint64_t index = 0;
    std::string bytes;
    bool read_only = false; ///< no write bit for anyone
    unsigned mode = 0644;
    std::string owner = "sysop";
    std::uint64_t allocated = 0; ///< what the disk holds for it: its size, more where reserved
    bool locked = false;         ///< another program holds a lock on it
    LockHolders lockers;         ///< who holds that lock, as lock_holders tells it
    std::uint64_t writes = 0;    ///< how often it was written: its modification time
};

/// Another program that holds a file open for writing: the board.
struct Writer {
    std::string holder; ///< as the system shows it: "bbs (pid 4242)"
    std::shared_ptr<FakeFile> file;
    int probes = -1; ///< lets go after it was seen this many times; -1 never
};

/// ZEV's own open handle.
struct OpenFile {
    std::shared_ptr<FakeFile> file;
    bool write = false;
};

struct FakeHost {
    // The run's inputs.
    std::string tail;                             ///< what command_tail gives (before its rules)
    std::vector<std::string> dates{"01-15-1993"}; ///< date_text results in turn; the last repeats
    std::vector<std::string> times{"23:59:02"};
    std::vector<bool>
        command_results;          ///< results of commands other than DEL in turn; true when empty
    bool own_interpreter = false; ///< a COMSPEC of one's own: its DEL removes the name
    bool delete_removes = true;   ///< that DEL removes the name (else it does nothing, status 0)
    bool sync_fails = false;      ///< the archive's sync fails: "Device I/O error"
    bool delete_stops = false;    ///< "del NAME" stops with "Out of memory"
    /// What an archiver that succeeds leaves in ARCHIVE.TAR: "log" a tar
    /// holding the log it was given, "other" one holding other bytes,
    /// "garbage" a file that is no archive, "nothing" no file at all.
    std::string archiver_makes = "log";
    std::vector<std::string> programs; ///< what the stand-in interpreter finds as programs
    bool as_root = false;              ///< ZEV runs as the administrator
    unsigned new_file_mode = 0644;     ///< what the umask leaves of 0666
    /// What places_up_from gives for a directory ("." or the log's); a
    /// directory without an entry is root's alone, as is everything above it.
    std::map<std::string, std::vector<Place>> places;
    /// What place_of_name gives for a path; a path without an entry is a
    /// directory of root's alone.
    std::map<std::string, Place> places_by_name;
    /// Directories whose turn another process holds, and who, as
    /// turn_holders tells it. The board's user (1000, bbs) may write every
    /// file and directory; every other user (but root) may only read them.
    std::map<std::string, LockHolders> turn_locks;

    /// Each program the stand-in interpreter ran: its path ("" for the
    /// built-in PKZIP), then its arguments.
    std::vector<std::vector<std::string>> program_runs;

    // What the run did.
    std::vector<std::string> console; ///< every console line, in order
    /// "read NAME", "turn DIR", "let go", "open P", "create P", "run TEXT",
    /// "sync", "exchange A B", "rename A B", "link A B", "remove P",
    /// "clear", "message TEXT"
    std::vector<std::string> events;
    /// What each archiver that succeeded took: its archive's name and the
    /// bytes of the log it was given.
    std::vector<std::pair<std::string, std::string>> archives;
    std::string fatal_report;              ///< the message of the fatal stop's report line
    std::vector<std::string> error_output; ///< the lines written to standard error
    bool error_on_screen = false;          ///< standard error is where the screen is
    bool signals_held = false;

    // The file system.
    std::map<std::string, std::shared_ptr<FakeFile>> names; ///< host path -> file
    std::map<FileHandle, OpenFile> handles;
    std::vector<Writer> writers;
    std::optional<std::uint64_t>
        disk_room;              ///< bytes free; none: no limit (removals give none back)
    bool reserve_works = true;  ///< reserve holds room, as fallocate does
    std::string probe_unknown;  ///< when set, probe_writers cannot tell, for this reason
    std::uint64_t clock_ms = 0; ///< advanced by sleep_ms

    /// The board at work: called at every call into the backend with what
    /// the call is ("probe P", "write P", "state P", ... and each event),
    /// before it acts.
    std::function<void(const std::string& step)> board;
    long kill_at =
        0;          ///< the run is killed before this call into the backend (1 the first); 0 never
    long calls = 0; ///< calls into the backend so far
};

/// The fake host's state; reset by each test. A reset is another machine:
/// no file identity or handle of an earlier test ever matches one of it.
FakeHost& fake_host();
void reset_fake_host();

/// Runs ZEV's code to its end: the status it ended with, or -9 when it
/// was killed.
RunEnded run_to_end(const std::function<void()>& run);

// The file system as the sysop and the board see it.

/// Puts the bytes under the name: into the file it leads to, else a new
/// file (its directories made too).
void put_file(const std::string& path, std::string_view bytes);
/// A tar archive holding `bytes` under `entry`, as a real archiver makes it.
std::string tar_holding(const std::string& entry, const std::string& bytes);
/// The bytes of the file the name leads to; none when there is none.
std::optional<std::string> file_at(const std::string& path);
std::shared_ptr<FakeFile> file_named(const std::string& path);
/// The names in the directory, sorted.
std::vector<std::string> names_in(const std::string& dir);
/// What a board does: opens the name (making a missing file), appends, closes.
void board_append(const std::string& path, std::string_view text);
/// A write through a handle another program holds, as far as the disk has room.
void append_to(FakeFile& file, std::string_view text);
/// Another program opens the file the name leads to for writing and
/// holds it for `probes` looks at it (-1 to the end).
void hold_open(const std::string& path, const std::string& holder, int probes = -1);
