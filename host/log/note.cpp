// The note on a live board: whole or absent, never over a line the board
// appends meanwhile; and the line a fatal stop leaves in the log.
#include "dos/note_place.h"
#include "host/log/log_parts.h"

using namespace runlog;

namespace runlog {

// An append that failed part way goes back off, unless the board has
// written after it: no cut line stays.
void take_back(FileHandle file, std::uint64_t end, std::size_t wrote) {
    FileState now;
    if (wrote > 0 && state_of(file, now) == 0 && now.size == end)
        cut_to(file, end - wrote);
}

} // namespace runlog

namespace {

// A note not written for the error: the cause, and the DOS message.
Outcome refused(SysError error) {
    return failure(cause_of(error), dos_message(error, true));
}

// The holders of the lock met on the file, named, when none of them may
// change it.
std::string lock_readers(FileHandle file) {
    return readers_only(lock_holders(file),
                        [&](std::uint32_t user, const std::vector<std::uint32_t>& groups) {
                            return user_may_write(file, user, groups);
                        });
}

// A lock held for a moment (a board's append, wine's own) is let go soon;
// one held on by a program that may write the file is a refusal. One that
// only readers hold holds up nothing: they are named, and the note goes in.
Outcome wait_for_unlocked(FileHandle file) {
    SysError locked = 0;
    auto unlocked = [&] { return (locked = check_unlocked(file)) == 0; };
    if (unlocked())
        return {};
    std::string readers = lock_readers(file);
    if (readers.empty() && wait_until(lock_wait_ms, unlocked))
        return {};
    if (readers.empty())
        readers = lock_readers(file);
    if (readers.empty())
        return failure("locked by another program", dos_message(locked, true));
    warn(log_subject,
         "locked by " + readers + ", who may only read it: the note goes in all the same");
    return {};
}

// Writes the lines into an open log by the note's rules: room reserved
// first, cut back off should the write still fail part way. Not ok, and
// the log as it was, when it failed.
Outcome put_note(FileHandle file, const std::vector<Text>& lines, Appended& note) {
    FileState state;
    if (SysError error = state_of(file, state))
        return refused(error);
    // Only a plain file is a log; a read-only one is refused for every user.
    if (!state.plain)
        return failure(not_plain, dos_text::access_error);
    if (!state.writable)
        return failure("read-only", dos_text::access_error);
    if (Outcome unlocked = wait_for_unlocked(file); !unlocked.ok)
        return unlocked;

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

// The line a fatal stop leaves in the run's log (note_if_stopped).
std::string stop_line;
std::string stop_path;
FileIdentity stop_identity;

} // namespace

namespace runlog {

Appended write_note(FileHandle file, const std::vector<Text>& lines) {
    Appended note;
    Outcome put = put_note(file, lines, note);
    if (!put.ok)
        fatal_stop_on(log_subject, put.why, put.message);
    return note;
}

void close_open_file(FileHandle& file) {
    if (open_file_handle == file)
        open_file_handle = no_file;
    close_file(file);
    file = no_file;
}

} // namespace runlog

RunLog append_lines(std::string_view name, const std::vector<Text>& lines) {
    HOST_ENTRY();
    HostFile file = look_up_log(name);
    if (!file.ok)
        fatal_stop_on(log_subject, file.why, file.message);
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
    close_open_file(handle);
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
    close_open_file(handle);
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
