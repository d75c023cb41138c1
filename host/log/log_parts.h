// What the rooms of the run's log share: its waits and limits, the
// lookup of the log, the locks of others, the note, the carry and the kept
// names, each defined in the room it belongs to (lookup, locks, note,
// carry, rotation, journal).
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_name.h"
#include "dos/messages.h"
#include "host/backend.h"
#include "host/names/dos_files.h"

namespace runlog {

// How long a board may take to let go of the log after an append, in
// milliseconds.
inline constexpr int writer_wait_ms = 3000;
// How long a lock on the log may take to be let go before the note.
inline constexpr int lock_wait_ms = 1000;
// How long a run waits for its turn of a directory: another run's archive
// of a large log, not a lock held on for ever.
inline constexpr int turn_wait_ms = 10 * 60 * 1000;
// The most the carry reads at once, and the longest line it holds back to
// write whole: a longer one (no board writes such) goes in pieces.
inline constexpr std::size_t carry_chunk = 1 << 20;
inline constexpr std::size_t longest_line = 4 * carry_chunk;
// A kept file with more of it missing on the disk than this is sparse: no
// board writes holes, someone made it to have root write them out.
inline constexpr std::uint64_t most_hole = std::uint64_t(1) << 20;

// Why a log is refused before it is opened: it is no file of a board.
inline constexpr const char* not_plain = "not a plain file (a link, directory, FIFO or device)";

/// The log as the user named it, for the line on standard error.
extern std::string log_subject;
/// The fatal stop for a failed call on the log.
[[noreturn]] void stop_on(SysError error, bool appending);

/// The wait for a board to let go of the log, in milliseconds.
int writer_wait();

// Looks again `step` milliseconds apart until `done` holds or `ms` have
// passed; whether it held. The looks are counted too: a clock that does
// not move (a test's) cannot make the wait endless.
template <class Done> bool wait_until(int ms, Done done, int step = 1) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (int looks = 0; !done(); ++looks) {
        if (looks >= ms / step || std::chrono::steady_clock::now() >= deadline)
            return false;
        sleep_ms(step);
    }
    return true;
}

/// Waits a while for anyone writing the file to let go of it.
WriterProbe wait_for_writers(FileHandle file, const std::string& path);
/// Why the log is not replaced while it is written, or cannot be told.
std::string in_use(const WriterProbe& probe);
/// The same for a writer that stays after the names changed.
std::string still_written(const WriterProbe& probe);

/// Whether a process of the user and groups may write what is locked.
using MayWrite = std::function<bool(std::uint32_t user, const std::vector<std::uint32_t>& groups)>;
/// The holders of a lock, named for standard error ("bbs (pid 4242) of bbs"),
/// when every holder is seen and none may change what it locks: such a
/// lock holds up nothing. Empty where the lock is to be honoured.
std::string readers_only(const LockHolders& found, const MayWrite& may_write);

/// The log's name as typed, where the host can use it as it stands.
std::string typed_name(std::string_view name);
/// The run's log on the host, looked up once while its name leads there.
HostFile find_run_log(std::string_view name);
/// The same, the log then being what standard error's line names.
HostFile look_up_log(std::string_view name);

struct Appended {
    std::uint64_t end = 0;  ///< where the note ended
    std::uint64_t size = 0; ///< the file's size before it
    std::string tail;       ///< the bytes of its last write, which end at `end`
};

/// An append that failed part way goes back off, unless the board has
/// written after it: no cut line stays.
void take_back(FileHandle file, std::uint64_t end, std::size_t wrote);
/// The note's lines appended to the file, whole or not at all.
Appended write_note(FileHandle file, const std::vector<Text>& lines);
/// Closes a file the run opened, and forgets it as the fatal stop's open file.
void close_open_file(FileHandle& file);

/// Fills `into` with the file's bytes from `at` on: false where it holds
/// fewer or cannot be read.
bool read_exactly(FileHandle file, std::uint64_t at, std::string& into);
/// Whether the file's bytes that end at `at` are `text`.
bool ends_at(FileHandle file, std::uint64_t at, const std::string& text);

/// Appends bytes [from, to) of `source` to `target` in whole lines.
SysError carry(FileHandle source, std::uint64_t from, std::uint64_t to, FileHandle target,
               std::uint64_t* carried_to = nullptr);
/// Carries what follows `from` until the source stops growing.
SysError carry_settled(FileHandle source, std::uint64_t from, FileHandle target);

/// Whether `name` is a kept file of the log `base`, its mark, and where
/// the lines the archive lacks begin.
bool kept_mark(const std::string& base, const std::string& name, std::uint64_t& mark,
               std::uint64_t& from);
/// A kept name, never one in use, for a file of the log at `path`.
std::string kept_name(const std::string& path, std::uint64_t mark, std::uint64_t from);

} // namespace runlog
