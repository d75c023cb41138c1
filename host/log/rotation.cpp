// The rotation on a live board: the new log made beside the old one, the
// names exchanged, the late lines carried. One rule holds throughout: no
// line the board wrote ever lives only in a file that has no name.
#include "host/log/log_parts.h"

using namespace runlog;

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
    if (probe.writers)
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

// Where the carry of the old file's late lines begins: past what the
// archive already holds of them (the lines the board wrote while the
// archiver read), at the start of the line the archive's copy ends in, so
// that a line is in one place, or twice where the archiver cut it; never
// before the mark. A line longer than the carry's piece is carried from
// the mark.
std::uint64_t carry_start(const RunLog& log) {
    if (log.archived_to <= log.mark)
        return log.mark;
    std::uint64_t from = std::max(
        log.mark, log.archived_to - std::min<std::uint64_t>(log.archived_to, longest_line));
    std::string tail(std::size_t(log.archived_to - from), '\0');
    if (!read_exactly(log.held, from, tail))
        return log.mark;
    std::size_t line_end = tail.find_last_of('\n');
    return line_end == std::string::npos ? log.mark : from + line_end + 1;
}

// Whether the old file still holds the first note where it was written.
bool note_in_place(const RunLog& log) {
    if (log.note_tail.empty() || log.note_end < log.note_tail.size())
        return true;
    return ends_at(log.held, log.note_end, log.note_tail);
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

void sync_disk(const RunLog& log) {
    HOST_ENTRY();
    if (SysError error = sync_path(log.archive_file))
        fatal_stop_on(log.archive_file, "cannot sync it to the disk: " + cause_of(error),
                      dos_message(error, false));
    sync_directory_of(log.archive_file);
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
    if (!named && !removed)
        return failure("not the file that was archived");
    WriterProbe probe = named ? wait_for_writers(log.held, log.path) : WriterProbe{};
    if (named && !unwritten(probe))
        return failure(in_use(probe));
    // Held from the new log's making until the run ends, so that the
    // report and the log say what was done before a stop signal acts; the
    // wait before it is not the rotation, and a stop then acts at once.
    hold_stop_signals();
    // The kept name tells the next run, should this one be cut short, where
    // the lines the archive lacks begin.
    std::string kept = kept_name(log.path, log.mark, carry_start(log));
    log.kept = kept;
    // With a COMSPEC of one's own, its DEL removes the log's name: the log
    // gets a second name first, and the new log waits under a third.
    log.fresh = own_interpreter() ? kept + ".new" : kept;
    FileHandle fresh = no_file;
    if (SysError error = create_new(log.fresh, fresh))
        return failure("cannot make the new log beside it: " + system_reason(error));
    open_file_handle = fresh;
    own_like(log.held, fresh);
    write_note(fresh, lines);
    FileState state;
    if (SysError error = state_of(fresh, state))
        stop_on(error, true);
    log.fresh_identity = state.identity;
    close_open_file(fresh);
    if (own_interpreter() && named)
        log.linked = link_name(log.path, log.kept) == 0;
    sync_directory_of(log.fresh);
    return {};
}

Outcome delete_run_log(const RunLog& log) {
    FileState now;
    if (state_of_path(log.path, now) != 0)
        return failure("file not found", dos_text::file_not_found);
    if (!now.plain || now.identity != log.identity)
        return failure("not the file that was archived", dos_text::access_denied);
    if (log.fresh.empty() || log.linked)
        return failure("no new log to put in its place", dos_text::access_denied);
    WriterProbe probe = wait_for_writers(log.held, log.path);
    if (!unwritten(probe))
        return failure(in_use(probe), dos_text::access_denied);
    // One step: the log's name leads to the new log from now on, never to
    // nothing, and the old file keeps the new log's name.
    if (SysError error = exchange_names(log.path, log.fresh))
        return failure(system_reason(error), dos_text::access_denied);
    FileState kept;
    if (state_of_path(log.fresh, kept) != 0 || kept.identity != log.identity) {
        // The log was replaced during the run: what was archived is not
        // what the name led to. All back as it was.
        exchange_names(log.path, log.fresh);
        return failure("not the file that was archived", dos_text::access_denied);
    }
    sync_directory_of(log.path);
    return {};
}

Rotation finish_rotation(RunLog& log) {
    HOST_ENTRY();
    Rotation rotation;
    rotation.ok = false;              // until every late line is in the new log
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
            unwritten(probe_writers(log.held, log.kept)))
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
            made_meanwhile = kept_name(log.path, 0, 0);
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
    bool written = probe.writers;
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
    SysError error = carry_settled(log.held, note_in_place(log) ? carry_start(log) : 0, target);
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
    if (!rotation.why.empty())
        return rotation;
    close_removed(log.held);
    log.held = no_file;
    if (written) {
        // The old file has no name left to keep it by: what the writer adds
        // to it from now on cannot be had.
        rotation.why =
            still_written(probe) + "; what it writes to the removed log from now on is lost";
        return rotation;
    }
    rotation.ok = true;
    return rotation;
}
