// The run's log on a live board, the same on every host: the note that is
// whole or absent, the rotation from the archived log to the new one, and
// the kept files that finish a rotation cut short. One rule holds
// throughout: no line the board wrote ever lives only in a file that has
// no name.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>

#include "dos/dos_name.h"
#include "dos/messages.h"
#include "dos/note_place.h"
#include "host/backend.h"
#include "host/dos_files.h"

// A wait for tests to shorten: the milliseconds in the variable `name`
// where it holds a number, never more than the normal wait, so that a test
// of a board that never lets go need not wait the whole of it.
int wait_knob(const char* name, int normal) {
    if (const char* knob = std::getenv(name)) {
        char* end;
        long ms = std::strtol(knob, &end, 10);
        if (*knob != '\0' && *end == '\0' && ms >= 0)
            return int(std::min(ms, long(normal)));
    }
    return normal;
}

namespace {

// A name beside `other` that leads nowhere, of the shape of a kept name
// when `other` is one.
std::string free_spare(const std::string& other) {
    for (int n = 1; n < 100; ++n) {
        std::string spare = other + ".swap" + (n > 1 ? std::to_string(n) : "");
        FileState taken;
        if (state_of_path(spare, taken) != 0)
            return spare;
    }
    return {};
}

} // namespace

// In one step where the file system can. Where it cannot (Windows, FUSE),
// both files keep a name throughout where links can be made: the log (the
// name the other begins with) gets a spare second name, the other takes
// the log's name in one rename, and the spare becomes the other's name; a
// run cut short leaves the spare, a kept name the journal knows. Without
// links, three renames: the log's name then leads nowhere for a moment.
SysError exchange_names(const std::string& a, const std::string& b) {
    SysError error = swap_names(a, b);
    if (error == 0 || !unsupported(error))
        return error;
    bool b_is_log = a.size() > b.size() && a.compare(0, b.size(), b) == 0;
    const std::string& log = b_is_log ? b : a;
    const std::string& other = b_is_log ? a : b;
    std::string spare = free_spare(other);
    if (spare.empty())
        return error;
    if (link_name(log, spare) == 0) {
        if (replace_name(other, log) == 0)
            return rename_new(spare, other);
        // Refused (Windows, while the log is open under the old rule): the
        // renames instead. A second name removed while the file is open
        // stays until it is closed: they take another.
        remove_name(spare);
        spare = free_spare(other);
        if (spare.empty())
            return error;
    }
    if (SysError moved = rename_new(log, spare))
        return moved;
    if (SysError moved = rename_new(other, log)) {
        rename_new(spare, log); // taken meanwhile: the log's name back, where it is free
        return moved;
    }
    return rename_new(spare, other);
}

namespace {

// How long a board may take to let go of the log after an append, in
// milliseconds.
constexpr int writer_wait_ms = 3000;
// How long a lock on the log may take to be let go before the note.
constexpr int lock_wait_ms = 1000;
// How long a run waits for its turn of a directory: another run's archive
// of a large log, not a lock held on for ever.
constexpr int turn_wait_ms = 10 * 60 * 1000;
// The most the carry reads at once, and the longest line it holds back to
// write whole: a longer one (no board writes such) goes in pieces.
constexpr std::size_t carry_chunk = 1 << 20;
constexpr std::size_t longest_line = 4 * carry_chunk;
// A kept file with more of it missing on the disk than this is sparse: no
// board writes holes, someone made it to have root write them out.
constexpr std::uint64_t most_hole = std::uint64_t(1) << 20;

// Why a log is refused before it is opened: it is no file of a board.
constexpr const char* not_plain = "not a plain file (a link, directory, FIFO or device)";

// The log as the user named it, for the line on standard error.
std::string log_subject;

[[noreturn]] void stop_on(SysError error, bool appending) {
    fatal_stop_on(log_subject, cause_of(error), dos_message(error, appending));
}

// A kept file of the log `base`: base.zev-MARK, with anything after a dot.
bool kept_mark(const std::string& base, const std::string& name, std::uint64_t& mark) {
    std::string prefix = base + ".zev-";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::size_t end = name.find('.', prefix.size());
    std::string digits =
        name.substr(prefix.size(), end == std::string::npos ? end : end - prefix.size());
    if (digits.empty() || digits.size() > 19 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    mark = std::stoull(digits);
    return true;
}

int writer_wait() {
    return wait_knob("ZEV_WRITER_WAIT_MS", writer_wait_ms);
}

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

struct Appended {
    std::uint64_t end = 0;  ///< where the note ended
    std::uint64_t size = 0; ///< the file's size before it
    std::string tail;       ///< the bytes of its last write, which end at `end`
};

// An append that failed part way goes back off, unless the board has
// written after it: no cut line stays.
void take_back(FileHandle file, std::uint64_t end, std::size_t wrote) {
    FileState now;
    if (wrote > 0 && state_of(file, now) == 0 && now.size == end)
        cut_to(file, end - wrote);
}

// Why a note was not written: the DOS message, and the cause.
struct NoteRefused {
    const char* message = nullptr;
    std::string why;
};

NoteRefused refused(SysError error) {
    return {dos_message(error, true), cause_of(error)};
}

// Writes the lines into an open log by the note's rules: room reserved
// first, cut back off should the write still fail part way. Why it failed,
// the log then as it was; no message when written.
NoteRefused put_note(FileHandle file, const std::vector<Text>& lines, Appended& note) {
    FileState state;
    if (SysError error = state_of(file, state))
        return refused(error);
    // Only a plain file is a log; a read-only one is refused for every user.
    if (!state.plain)
        return {dos_text::access_error, not_plain};
    if (!state.writable)
        return {dos_text::access_error, "read-only"};
    // A lock held for a moment (a board's append, wine's own) is let go
    // soon; one held on is a refusal.
    SysError locked = 0;
    if (!wait_until(lock_wait_ms, [&] { return (locked = check_unlocked(file)) == 0; }))
        return {dos_message(locked, true), "locked by another program"};

    char tail[eof_window + 1];
    std::uint64_t want = std::min<std::uint64_t>(state.size, sizeof tail);
    std::size_t got = 0;
    while (got < want) {
        std::size_t n = 0;
        if (SysError error = read_at(file, state.size - want + got, tail + got, want - got, n))
            return refused(error);
        if (n == 0)
            break;
        got += n;
    }
    NotePlace place = place_note(std::string_view(tail, got), state.size - want + got);

    std::string text = place.line_end_first ? "\r\n" : "";
    for (const Text& line : lines)
        text += line + "\r\n";
    if (SysError error = reserve(file, place.at, text.size()))
        return refused(error);
    // Over the 1Ah bytes goes only what they hold; the rest is appended, so
    // that a line the board appends meanwhile is never written over.
    std::size_t over =
        place.over ? std::size_t(std::min<std::uint64_t>(text.size(), state.size - place.at)) : 0;
    std::uint64_t end = 0;
    std::size_t wrote_over = 0;
    std::size_t wrote = 0;
    SysError error = 0;
    if (over > 0)
        error = write_at(file, place.at, std::string_view(text).substr(0, over), end, wrote_over);
    if (!error && over < text.size())
        error = write_at(file, at_end, std::string_view(text).substr(over), end, wrote);
    if (error) {
        // No part of a note that claims an archive stays: the 1Ah bytes go
        // back, and appended bytes are cut off unless the board has written
        // after them.
        std::uint64_t ignored = 0;
        std::size_t ignored_count = 0;
        if (wrote_over > 0)
            write_at(file, place.at, std::string(wrote_over, '\x1a'), ignored, ignored_count);
        take_back(file, end, wrote);
        sync_file(file);
        return refused(error);
    }
    if (SysError error = sync_file(file))
        return refused(error);
    note = {end, state.size, text.substr(over)};
    return {};
}

Appended write_note(FileHandle file, const std::vector<Text>& lines) {
    Appended note;
    NoteRefused failure = put_note(file, lines, note);
    if (failure.message)
        fatal_stop_on(log_subject, failure.why, failure.message);
    return note;
}

// Opens the file that `name` gives for the note, creating a missing one.
FileHandle open_for_note(const HostFile& file, bool& created) {
    FileHandle handle = no_file;
    if (SysError error = open_log(file.path, !file.exists, handle, created)) {
        FileState state;
        if (state_of_path(file.path, state) == 0 && !state.plain)
            fatal_stop_on(log_subject, not_plain, dos_message(error, true));
        stop_on(error, true);
    }
    open_file_handle = handle;
    return handle;
}

void let_go(FileHandle& file) {
    if (open_file_handle == file)
        open_file_handle = no_file;
    close_file(file);
    file = no_file;
}

// Waits a while for anyone writing the file to let go of it: a board that
// opens, appends and closes is soon done.
WriterProbe wait_for_writers(FileHandle file, const std::string& path) {
    WriterProbe probe;
    bool let_go = wait_until(writer_wait(), [&] {
        probe = probe_writers(file, path);
        return probe.answer != WriterProbe::writers;
    });
    // Still written: one more look, which names the writer where it can.
    return let_go ? probe : probe_writers(file, path, true);
}

std::string in_use(const WriterProbe& probe) {
    if (probe.answer == WriterProbe::unknown)
        return "cannot tell whether another program writes it: " + probe.why;
    return probe.holder.empty() ? "in use by another program"
                                : "in use by another program: " + probe.holder;
}

// Appends bytes [from, to) of `source` to `target`, in writes that each end
// at a line end, so that a line the board appends meanwhile never lands
// inside one of them. A last line without its line end gets one. On a
// full disk no part of a line stays: room is reserved past the target's
// end first, and a write that still fails part way goes back off. With
// `carried_to`, a last line without its line end is left for a later look
// instead, and `carried_to` says where the carried bytes end.
SysError carry(FileHandle source, std::uint64_t from, std::uint64_t to, FileHandle target,
               std::uint64_t* carried_to = nullptr) {
    std::uint64_t done = from; // the source's bytes written so far end here
    if (carried_to)
        *carried_to = done;
    if (from >= to)
        return 0;
    // Room for all of it first: a disk that is full fails before a line is cut.
    FileState state;
    if (SysError error = state_of(target, state))
        return error;
    if (SysError error = reserve(target, state.size, to - from + 2))
        return error;
    std::string pending; // the source's bytes from `done` on, read but not written
    std::uint64_t at = from;
    for (bool last = false; !last;) {
        std::size_t count = std::size_t(std::min<std::uint64_t>(carry_chunk, to - at));
        std::size_t old = pending.size();
        pending.resize(old + count);
        std::size_t got = 0;
        if (SysError error = read_at(source, at, pending.data() + old, count, got))
            return error;
        pending.resize(old + got);
        at += got;
        last = got == 0 || at >= to; // a file shorter than it was: what there is
        std::size_t cut = pending.find_last_of('\n');
        std::size_t take = cut == std::string::npos ? 0 : cut + 1;
        std::string ending;
        if (last && take < pending.size() && !carried_to) {
            take = pending.size();
            ending = "\r\n"; // a last line without its line end gets one
        }
        if (take == 0 && pending.size() >= longest_line)
            take = pending.size(); // no line end in sight: a piece of it
        if (take == 0)
            continue; // one long line: read on to its end
        std::string out = pending.substr(0, take) + ending;
        std::uint64_t end = 0;
        std::size_t wrote = 0;
        if (SysError error = write_at(target, at_end, out, end, wrote)) {
            take_back(target, end, wrote);
            return error;
        }
        pending.erase(0, take);
        done += take;
        if (carried_to)
            *carried_to = done;
    }
    return sync_file(target);
}

// Whether the bytes of `file` before `at` are `text`.
bool ends_at(FileHandle file, std::uint64_t at, const std::string& text) {
    if (at < text.size())
        return false;
    std::string there(text.size(), '\0');
    std::size_t got = 0;
    while (got < there.size()) {
        std::size_t n = 0;
        if (read_at(file, at - text.size() + got, there.data() + got, there.size() - got, n) != 0 ||
            n == 0)
            return false;
        got += n;
    }
    return there == text;
}

// Carries what follows `mark` in the kept file at `kept` into the log at
// `path`, then removes the kept file: the journal of a rotation cut short.
// `own_names` is how many names beside the log, ZEV's own kinds, lead to
// it (a rotation cut short may leave two): one more is a name elsewhere.
void finish_kept_file(const std::string& kept, std::uint64_t mark, const std::string& path,
                      std::uint32_t own_names, const std::string& note_end) {
    FileHandle old = no_file;
    if (open_for_reading(kept, old) != 0)
        return;
    FileState state;
    FileState log_state;
    // A second name of the log itself (the other interpreter's rotation
    // cut short before its DEL): its late lines are in the log already.
    bool ours = state_of(old, state) == 0 && state.plain;
    bool log_there = ours && state_of_path(path, log_state) == 0;
    bool the_log = log_there && log_state.identity == state.identity;
    if (!ours || (!the_log && probe_writers(old, kept).answer != WriterProbe::none)) {
        close_file(old); // not ours to judge, or still written: left for a later run
        return;
    }
    // ZEV's own kept file holds what the board wrote: the log's owner's,
    // every byte on the disk. Another's, or one with holes, was planted.
    std::string planted;
    if (!the_log && log_there && state.owner != log_state.owner)
        planted = "not the log owner's";
    else if (!the_log && state.links > own_names)
        planted = "has " + std::to_string(state.links) + " names (a hard link)";
    else if (!the_log && state.allocated + most_hole < state.size)
        planted =
            "sparse (" + std::to_string(state.size - state.allocated) + " bytes not on the disk)";
    // The old log of a run cut short holds its first note, ending at the
    // mark; one cut back and rewritten since is the board's, not ZEV's. (A
    // file the board made during the delete is all its own: mark 0.)
    if (planted.empty() && !the_log && mark > 0 && state.size > mark &&
        !ends_at(old, mark, note_end))
        planted = "no note of ZEV's ends at byte " + std::to_string(mark);
    if (!planted.empty()) {
        close_file(old);
        warn(kept, "left alone: " + planted + ", no kept file of ZEV's");
        return;
    }
    if (!the_log && state.size > mark) {
        FileHandle log = no_file;
        bool created = false;
        if (SysError error = open_log(path, true, log, created)) {
            close_file(old);
            stop_on(error, true);
        }
        open_file_handle = log;
        if (created)
            own_like(old, log);
        FileState target;
        if (state_of(log, target) != 0 || !target.plain)
            fatal_stop(dos_text::access_error);
        if (SysError error = carry(old, mark, state.size, log))
            stop_on(error, true);
        let_go(log);
        if (created)
            sync_directory_of(path);
    }
    close_file(old);
    remove_name(kept);
    sync_directory_of(kept);
}

// A kept name for a file of the log at `path` whose late lines begin at
// `mark`: named for what it is and where they begin. A name an earlier
// run left is never reused.
std::string kept_name(const std::string& path, std::uint64_t mark) {
    std::string kept = path + ".zev-" + std::to_string(mark);
    FileState taken;
    for (int n = 2; state_of_path(kept, taken) == 0 ||
                    (own_interpreter() && state_of_path(kept + ".new", taken) == 0);
         ++n)
        kept = path + ".zev-" + std::to_string(mark) + "." + std::to_string(n);
    return kept;
}

std::string still_written(const WriterProbe& probe) {
    return "still written by another program" +
           (probe.holder.empty() ? std::string() : ": " + probe.holder);
}

// The file the board made under the log's name after the other
// interpreter's DEL, kept as `made`: once no one writes it, all of it
// goes after the late lines, and its name goes. Empty when done; else
// why not, its lines left under its kept name.
std::string carry_made_file(const std::string& made, FileHandle target) {
    // A link or FIFO put at the log's name holds no line of the board's:
    // its name goes, and nothing it leads to is touched.
    FileState made_state;
    if (state_of_path(made, made_state) == 0 && !made_state.plain) {
        remove_name(made);
        warn(made,
             "removed: no file of the board's was put at the log's name (a link, FIFO or device)");
        return {};
    }
    FileHandle file = no_file;
    if (open_for_reading(made, file) != 0)
        return {};
    std::string why;
    WriterProbe probe = wait_for_writers(file, made);
    FileState state;
    SysError error = 0;
    if (probe.answer == WriterProbe::writers)
        why = still_written(probe) + "; the lines written after the DEL stay in " + made;
    else if ((error = state_of(file, state)) || (error = carry(file, 0, state.size, target)))
        why = std::string("cannot carry the lines written after the DEL: ") +
              dos_message(error, true) + "; they stay in " + made;
    close_file(file);
    if (why.empty())
        remove_name(made);
    return why;
}

// Windows removes a deleted name only when the last handle on the file is
// closed, ZEV's own among them: after the other interpreter's DEL, ZEV lets
// go of the log, gives a board's append a while to let go too, and reads
// the old file through its second name from then on.
void read_through_second_name(RunLog& log) {
    close_file(log.held);
    log.held = no_file;
    FileState at_name;
    wait_until(writer_wait(), [&] {
        return state_of_path(log.path, at_name) != 0 || at_name.identity != log.identity;
    });
    FileHandle again = no_file;
    FileState state;
    if (open_for_reading(log.kept, again) == 0 && state_of(again, state) == 0 &&
        state.identity == log.identity)
        log.held = again;
    else
        close_file(again);
}

// Carries what follows `from` in the old file, then looks again a moment
// later: an append that a writer check could not see (a board's open just
// before the delete, under a name the check did not look at) is carried
// too, until the file stays as it is.
SysError carry_settled(FileHandle source, std::uint64_t from, FileHandle target) {
    constexpr int settle_ms = 5;
    constexpr int most_rounds = 200;
    std::uint64_t seen = 0;
    for (int round = 0; round < most_rounds; ++round) {
        FileState state;
        if (SysError error = state_of(source, state))
            return error;
        if (round > 0 && state.size == seen)
            break; // as it was a moment ago: what is left is all there is
        seen = state.size;
        // Whole lines only while it may still grow.
        std::uint64_t carried = 0;
        if (SysError error = carry(source, from, state.size, target, &carried))
            return error;
        from = std::max(from, carried);
        sleep_ms(settle_ms);
    }
    return carry(source, from, seen, target);
}

// The log's name as the user typed it: the tail's first bytes, when the
// tail begins with the name in the user's own case; else empty.
std::string typed_name(std::string_view name) {
    std::string tail = typed_tail();
    if (tail.size() < name.size() || dos_upper(tail.substr(0, name.size())) != name)
        return {};
    return tail.substr(0, name.size());
}

// What a name leads to on the host, to tell later whether it changed.
struct Seen {
    bool exists = false;
    FileIdentity identity;
    bool operator==(const Seen&) const = default;
};

Seen seen_at(const std::string& path) {
    FileState state;
    if (state_of_path(path, state) != 0)
        return {};
    return {true, state.identity};
}

// The run's log on the host, found once and remembered by its name: the
// name as typed when it names an existing file, long or not, with no DOS
// shaping; else the DOS name. A blank or a tab in it would split it on
// the command lines, and the archiver and DEL would act on other files.
HostFile find_run_log(std::string_view name) {
    static std::string last_name;
    static std::string last_typed;
    static HostFile last;
    static Seen last_seen;
    std::string typed = typed_name(name);
    // The same name, still leading where it led: the lookup stands.
    if (!last_name.empty() && name == last_name && typed == last_typed &&
        seen_at(last.path) == last_seen)
        return last;
    HostFile file;
    if (name.find_first_of(" \t") != std::string_view::npos) {
        file.error = dos_text::bad_file_name;
        file.why = "a blank or tab in the name";
        return file;
    }
    // A line end or other control character would split the note and the
    // report, and no DOS name holds one.
    for (unsigned char c : std::string(name) + typed)
        if (c < 0x20 || c == 0x7f) {
            file.error = dos_text::bad_file_name;
            file.why = "a control character in the name";
            return file;
        }
    file = find_dos_file(name, true);
    if (!typed.empty() && seen_at(typed).exists) {
        // Its last component in the host's own spelling, where the host
        // finds names in any case (Windows), so that the new log keeps it.
        std::string last = last_component(typed);
        std::string own = host_entry(directory_of(typed), last);
        file.error.clear();
        file.path = own.empty() ? typed : typed.substr(0, typed.size() - last.size()) + own;
        file.exists = true;
    }
    if (!file.error.empty())
        return file;
    last_name = name;
    last_typed = typed;
    last = file;
    last_seen = seen_at(file.path);
    return file;
}

// The line a fatal stop leaves in the run's log (note_if_stopped).
std::string stop_line;
std::string stop_path;
FileIdentity stop_identity;

} // namespace

FileHandle open_file_handle = no_file;

RunLog append_lines(std::string_view name, const std::vector<Text>& lines) {
    HOST_ENTRY();
    std::string typed = typed_name(name);
    log_subject = typed.empty() ? std::string(name) : typed;
    HostFile file = find_run_log(name);
    if (!file.error.empty())
        fatal_stop_on(log_subject, file.why, file.error);
    bool created = false;
    FileHandle handle = open_for_note(file, created);
    // One file, one name: by a second one the board (or anyone) would
    // reach another file than the log that was noted and archived.
    FileState named;
    if (state_of(handle, named) == 0 && named.links > 1)
        fatal_stop_on(log_subject, "has " + std::to_string(named.links) + " names (a hard link)",
                      dos_text::access_error);
    Appended note = write_note(handle, lines);
    if (created)
        sync_directory_of(file.path);
    // Held for reading alone from now on, so that a writer is told by the
    // system from ZEV itself. Old bytes past the note (after a 1Ah) are not
    // the board's new lines.
    RunLog log;
    log.dos = file.dos;
    log.word = name;
    log.path = file.path;
    log.mark = std::max(note.end, note.size);
    log.note_end = note.end;
    log.note_tail = note.tail;
    FileHandle reading = no_file;
    if (SysError error = reopen_for_reading(handle, reading))
        stop_on(error, true);
    let_go(handle);
    FileState state;
    if (SysError error = state_of(reading, state))
        stop_on(error, false);
    log.identity = state.identity;
    log.held = reading;
    return log;
}

void append_log_lines(const RunLog& log, const std::vector<Text>& lines) {
    HOST_ENTRY();
    FileState state;
    // Only into the file the first note went into, while its name leads to it.
    if (state_of_path(log.path, state) != 0 || state.identity != log.identity)
        return;
    FileHandle handle = no_file;
    bool created = false;
    if (SysError error = open_log(log.path, false, handle, created))
        stop_on(error, true);
    open_file_handle = handle;
    write_note(handle, lines);
    let_go(handle);
}

namespace {

// The working directory, where the archive is made, and the log's own (the
// working one again where the log's name leads nowhere yet).
std::array<std::string, 2> run_directories(std::string_view log_name) {
    HostFile log = find_run_log(log_name);
    return {".", log.error.empty() ? directory_of(log.path) : "."};
}

// Why another user could plant names in the place, or "" when no one but
// the administrator can. The directories ZEV works in must be root's
// alone; one above them may also be sticky and root's, as /tmp is.
std::string others_may_plant(const Place& place, bool above) {
    if (above && place.sticky && place.owner == 0)
        return "";
    if (place.owner != 0)
        return (place.owner_writes ? "writable by " : "owned by ") + user_name(place.owner);
    if (place.group_writes && place.group != 0)
        return "writable by the group " + group_name(place.group);
    if (place.others_write)
        return "writable by every user";
    return "";
}

} // namespace

void check_places(std::string_view log_name) {
    HOST_ENTRY();
    if (!runs_as_root())
        return;
    for (const std::string& dir : run_directories(log_name)) {
        std::vector<Place> places;
        if (SysError error = places_up_from(dir, places)) {
            // A directory that is not there is a path not found.
            std::string_view message = dos_message(error, false);
            if (message == dos_text::file_not_found)
                message = dos_text::path_not_found;
            fatal_stop_on(dir, cause_of(error), message);
        }
        for (std::size_t i = 0; i < places.size(); ++i) {
            std::string why = others_may_plant(places[i], i > 0);
            if (why.empty())
                continue;
            std::string advice =
                places[i].owner != 0
                    ? "run ZEV as that user (crontab -u " + user_name(places[i].owner) +
                          ", or User= in the service)"
                    : "run ZEV as the board's user (crontab -u, or User= in the service)";
            fatal_stop_on(places[i].path, why + ": " + advice, dos_text::access_denied);
        }
    }
}

void take_directory_turn(const std::string& dir) {
    int wait = wait_knob("ZEV_TURN_WAIT_MS", turn_wait_ms);
    SysError error = 0;
    bool taken = false;
    wait_until(
        wait,
        [&] {
            error = try_directory_turn(dir, taken);
            return error != 0 || taken;
        },
        100);
    if (error != 0)
        fatal_stop_on(dir, "cannot take its turn: " + cause_of(error), dos_message(error, true));
    if (taken)
        return;
    // Named in full, as a sysop finds it.
    std::vector<Place> places;
    std::string where = places_up_from(dir, places) == 0 ? places[0].path : dir;
    std::string how_long = wait % 60000 == 0 ? std::to_string(wait / 60000) + " minutes"
                                             : std::to_string(wait) + " ms";
    std::string holder = turn_holder(dir);
    fatal_stop_on(where,
                  "its turn was held for " + how_long +
                      " by another ZEV run, or by a lock on the directory" +
                      (holder.empty() ? std::string() : ": " + holder),
                  dos_text::permission_denied);
}

void take_turn(std::string_view log_name) {
    HOST_ENTRY();
    // In one order for every run, so that two runs never wait on each other.
    std::array<std::string, 2> dirs = run_directories(log_name);
    FileState states[2];
    for (int i = 0; i < 2; ++i)
        if (SysError error = state_of_path(dirs[i], states[i]))
            stop_on(error, false);
    const FileIdentity& a = states[0].identity;
    const FileIdentity& b = states[1].identity;
    if (a == b) {
        take_directory_turn(dirs[0]);
        return;
    }
    bool working_first = a.device != b.device ? a.device < b.device : a.index < b.index;
    take_directory_turn(dirs[working_first ? 0 : 1]);
    take_directory_turn(dirs[working_first ? 1 : 0]);
}

void finish_kept_logs(std::string_view log_name, const std::vector<Text>& note_end) {
    HOST_ENTRY();
    std::string typed = typed_name(log_name);
    log_subject = typed.empty() ? std::string(log_name) : typed;
    HostFile file = find_run_log(log_name);
    if (!file.error.empty())
        return; // the first note says what is wrong with the name
    std::string base = last_component(file.path);
    std::vector<std::string> names = directory_names(directory_of(file.path));
    std::sort(names.begin(), names.end());
    // Beside the log, named after it: its path with a kept name's ending.
    std::vector<FileIdentity> own;
    for (const std::string& name : names) {
        FileState state;
        if (name.compare(0, base.size() + 5, base + ".zev-") == 0 &&
            state_of_path(file.path + name.substr(base.size()), state) == 0)
            own.push_back(state.identity);
    }
    for (const std::string& name : names) {
        std::uint64_t mark = 0;
        if (!kept_mark(base, name, mark))
            continue;
        std::string kept = file.path + name.substr(base.size());
        FileState state;
        if (state_of_path(kept, state) != 0)
            continue;
        std::string end_text;
        for (const Text& line : note_end)
            end_text += line + "\r\n";
        finish_kept_file(kept, mark, file.path,
                         std::uint32_t(std::count(own.begin(), own.end(), state.identity)),
                         end_text);
    }
}

Outcome prepare_new_log(RunLog& log, const std::vector<Text>& lines) {
    HOST_ENTRY();
    // A log the archiver removed (zip -m) has its late lines in ZEV's hold
    // alone: the rotation must still carry them. One that was moved away
    // and replaced keeps them under its other name, and is left alone.
    FileState now;
    FileState old;
    bool named = state_of_path(log.path, now) == 0 && now.identity == log.identity;
    bool removed = state_of(log.held, old) == 0 && old.links == 0;
    if (!named && !removed) {
        return {false, "not the file that was archived"};
    }
    WriterProbe probe = named ? wait_for_writers(log.held, log.path) : WriterProbe{};
    if (named && probe.answer != WriterProbe::none) {
        return {false, in_use(probe)};
    }
    // Held from the new log's making until the run ends, so that the
    // report and the log say what was done before a stop signal acts; the
    // wait before it is not the rotation, and a stop then acts at once.
    hold_stop_signals(true);
    std::string kept = kept_name(log.path, log.mark);
    log.kept = kept;
    // With a COMSPEC of one's own, its DEL removes the log's name: the log
    // gets a second name first, and the new log waits under a third.
    log.fresh = own_interpreter() ? kept + ".new" : kept;
    FileHandle fresh = no_file;
    if (SysError error = create_new(log.fresh, fresh)) {
        return {false, "cannot make the new log beside it: " + system_reason(error)};
    }
    open_file_handle = fresh;
    own_like(log.held, fresh);
    write_note(fresh, lines);
    FileState state;
    if (SysError error = state_of(fresh, state))
        stop_on(error, true);
    log.fresh_identity = state.identity;
    let_go(fresh);
    if (own_interpreter() && named)
        log.linked = link_name(log.path, log.kept) == 0;
    sync_directory_of(log.fresh);
    return {};
}

DeleteRefusal delete_run_log(const RunLog& log) {
    FileState now;
    if (state_of_path(log.path, now) != 0)
        return {dos_text::file_not_found, "file not found"};
    if (!now.plain || now.identity != log.identity)
        return {dos_text::access_denied, "not the file that was archived"};
    if (log.fresh.empty() || log.linked)
        return {dos_text::access_denied, "no new log to put in its place"};
    WriterProbe probe = wait_for_writers(log.held, log.path);
    if (probe.answer != WriterProbe::none)
        return {dos_text::access_denied, in_use(probe)};
    // One step: the log's name leads to the new log from now on, never to
    // nothing, and the old file keeps the new log's name.
    if (SysError error = exchange_names(log.path, log.fresh))
        return {dos_text::access_denied, system_reason(error)};
    FileState kept;
    if (state_of_path(log.fresh, kept) != 0 || kept.identity != log.identity) {
        // The log was replaced during the run: what was archived is not
        // what the name led to. All back as it was.
        exchange_names(log.path, log.fresh);
        return {dos_text::access_denied, "not the file that was archived"};
    }
    sync_directory_of(log.path);
    return {};
}

namespace {

// Whether the old file still holds the first note where it was written.
bool note_in_place(const RunLog& log) {
    if (log.note_tail.empty() || log.note_end < log.note_tail.size())
        return true;
    std::string there(log.note_tail.size(), '\0');
    std::size_t got = 0;
    std::uint64_t at = log.note_end - log.note_tail.size();
    while (got < there.size()) {
        std::size_t n = 0;
        if (read_at(log.held, at + got, there.data() + got, there.size() - got, n) != 0 || n == 0)
            return false;
        got += n;
    }
    return there == log.note_tail;
}

} // namespace

Rotation finish_rotation(RunLog& log) {
    HOST_ENTRY();
    Rotation rotation;
    bool own = log.fresh != log.kept; // a COMSPEC of one's own ran DEL
    if (own && log.linked)
        read_through_second_name(log);
    FileState at_name;
    bool named = state_of_path(log.path, at_name) == 0;
    bool exchanged = named && at_name.identity == log.fresh_identity;
    // The old file lost its name (another interpreter's DEL, an archiver
    // that moves what it archives): only ZEV's hold or the second name
    // made for it still lead to its late lines, and the new log takes the
    // name. One still under its name, or moved away and replaced by
    // another, is not ZEV's to replace.
    FileState old;
    FileState kept_state;
    bool removed = !(named && at_name.identity == log.identity) &&
                   ((state_of(log.held, old) == 0 && old.links == 0) ||
                    (log.linked && state_of_path(log.kept, kept_state) == 0 &&
                     kept_state.identity == log.identity && old.links == 1));
    if (!exchanged && !removed) {
        // Not deleted: the log stays as it is, and the new log goes. So does
        // the second name, unless a writer holds the file: where the delete
        // waits for its last handle (Windows), that name is what keeps its
        // lines for the next run.
        FileState fresh;
        if (state_of_path(log.fresh, fresh) == 0 && fresh.identity == log.fresh_identity)
            remove_name(log.fresh);
        FileState kept;
        if (log.linked && state_of_path(log.kept, kept) == 0 && kept.identity == log.identity &&
            probe_writers(log.held, log.kept).answer == WriterProbe::none)
            remove_name(log.kept);
        sync_directory_of(log.path);
        rotation.why = named && at_name.identity == log.identity
                           ? "the log is still there"
                           : "the log's name leads to another file";
        return rotation;
    }
    // The other interpreter's DEL removed the name: the new log takes it. A
    // file the board made there meanwhile gets a kept name of its own
    // first, its lines beginning at its first byte, so that a run cut
    // short finishes it too; it goes after the late lines.
    std::string made_meanwhile;
    if (!exchanged) {
        SysError error = named ? 0 : rename_new(log.fresh, log.path);
        if (named || error) {
            made_meanwhile = kept_name(log.path, 0);
            error = link_name(log.path, made_meanwhile);
            if (!error) {
                error = exchange_names(log.fresh, log.path);
                // The made file's name where the new log waited goes; on a
                // failure, its kept name.
                remove_name(error ? made_meanwhile : log.fresh);
            }
        }
        if (error) {
            rotation.why = "cannot put the new log in its place: " + system_reason(error);
            return rotation;
        }
        sync_directory_of(log.path);
    }
    rotation.replaced = true;

    // The old file: once no one writes it, what follows the first note is
    // all the board wrote there.
    WriterProbe probe = wait_for_writers(log.held, log.kept);
    FileState kept;
    bool has_kept_name = state_of_path(log.kept, kept) == 0 && kept.identity == log.identity;
    bool written = probe.answer == WriterProbe::writers;
    if (written && has_kept_name) {
        rotation.why = still_written(probe) + "; its late lines stay in " + log.kept;
        return rotation;
    }
    FileHandle target = no_file;
    bool created = false;
    if (SysError error = open_log(log.path, false, target, created)) {
        rotation.why = "cannot open the new log: " + system_reason(error);
        return rotation;
    }
    // The board's lines follow the first note, unless the board cut or
    // rewrote its log meanwhile: then all of the old file is its lines.
    SysError error = carry_settled(log.held, note_in_place(log) ? log.mark : 0, target);
    if (error) {
        close_file(target);
        rotation.why = std::string("cannot carry its late lines: ") + dos_message(error, true) +
                       (has_kept_name ? "; they stay in " + log.kept : std::string()) +
                       (made_meanwhile.empty()
                            ? std::string()
                            : "; the lines written after the DEL stay in " + made_meanwhile);
        return rotation;
    }
    if (has_kept_name)
        remove_name(log.kept);
    if (!made_meanwhile.empty())
        rotation.why = carry_made_file(made_meanwhile, target);
    close_file(target);
    sync_directory_of(log.path);
    if (!rotation.why.empty()) {
        return rotation;
    }
    close_file(log.held);
    log.held = no_file;
    if (written) {
        // The old file has no name left to keep it by: what the writer adds
        // to it from now on cannot be had.
        rotation.why =
            still_written(probe) + "; what it writes to the removed log from now on is lost";
        return rotation;
    }
    rotation.done = true;
    return rotation;
}

void note_if_stopped(const RunLog& log, std::string_view line) {
    HOST_ENTRY();
    stop_line = line;
    stop_path = log.path;
    stop_identity = log.identity;
}

void append_stop_note(std::string_view message) {
    if (stop_line.empty())
        return;
    std::string text = stop_line;
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, ": ") == 0)
        text += message;
    stop_line.clear();
    // By the note's rules, whole or not at all, and only while the name
    // leads to the run's log; a failure here just goes: the run is already
    // ending with its report.
    FileState state;
    FileHandle file = no_file;
    bool created = false;
    if (state_of_path(stop_path, state) != 0 || state.identity != stop_identity ||
        open_log(stop_path, false, file, created) != 0)
        return;
    Appended ignored;
    if (state_of(file, state) == 0 && state.identity == stop_identity)
        put_note(file, {text}, ignored);
    close_file(file);
}
