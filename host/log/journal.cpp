// The journal: the kept files of a rotation cut short, finished by the
// next run before its first note; a kept file no run of ZEV's made is
// left alone and said.
#include "host/log/log_parts.h"

using namespace runlog;

namespace runlog {

// A kept file of the log `base`: base.zev-MARK, or base.zev-MARK-FROM where
// the archive held the late lines before FROM, with anything after a dot.
bool kept_mark(const std::string& base, const std::string& name, std::uint64_t& mark,
               std::uint64_t& from) {
    std::string prefix = base + ".zev-";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::size_t end = name.find('.', prefix.size());
    std::string digits =
        name.substr(prefix.size(), end == std::string::npos ? end : end - prefix.size());
    std::size_t dash = digits.find('-');
    auto number = [](const std::string& text, std::uint64_t& value) {
        if (text.empty() || text.size() > 19 ||
            text.find_first_not_of("0123456789") != std::string::npos)
            return false;
        value = std::stoull(text);
        return true;
    };
    if (!number(digits.substr(0, dash), mark))
        return false;
    from = mark;
    return dash == std::string::npos || (number(digits.substr(dash + 1), from) && from > mark);
}

// A kept name for a file of the log at `path` whose late lines begin at
// `mark`, the archive holding them up to `from`: named for what it is and
// where they begin. A name an earlier run left is never reused.
std::string kept_name(const std::string& path, std::uint64_t mark, std::uint64_t from) {
    std::string stem = path + ".zev-" + std::to_string(mark) +
                       (from > mark ? "-" + std::to_string(from) : std::string());
    std::string kept = stem;
    FileState taken;
    for (int n = 2; state_of_path(kept, taken) == 0 ||
                    (own_interpreter() && state_of_path(kept + ".new", taken) == 0);
         ++n)
        kept = stem + "." + std::to_string(n);
    return kept;
}

} // namespace runlog

namespace {

// Carries what follows `mark` in the kept file at `kept` into the log at
// `path`, from `from` on (what the archive lacks), then removes the kept
// file: the journal of a rotation cut short.
// `own_names` is how many names beside the log, ZEV's own kinds, lead to
// it (a rotation cut short may leave two): one more is a name elsewhere.
void finish_kept_file(const std::string& kept, std::uint64_t mark, std::uint64_t from,
                      const std::string& path, std::uint32_t own_names,
                      const std::string& note_end) {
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
    if (!ours || (!the_log && !unwritten(probe_writers(old, kept)))) {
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
    if (!the_log && state.size > from) {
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
        if (SysError error = carry(old, from, state.size, log))
            stop_on(error, true);
        close_open_file(log);
        if (created)
            sync_directory_of(path);
    }
    close_file(old);
    remove_name(kept);
    sync_directory_of(kept);
}

} // namespace

void finish_kept_logs(std::string_view log_name, const std::vector<Text>& note_end) {
    HOST_ENTRY();
    HostFile file = look_up_log(log_name);
    if (!file.ok)
        return; // the first note says what is wrong with the name
    std::string base = last_component(file.path);
    std::vector<std::string> names = directory_names(directory_of(file.path));
    std::sort(names.begin(), names.end());
    // Beside the log, named after it: its path with a kept name's ending.
    std::string end_text;
    for (const Text& line : note_end)
        end_text += line + "\r\n";
    std::vector<FileIdentity> own;
    for (const std::string& name : names) {
        FileState state;
        if (name.compare(0, base.size() + 5, base + ".zev-") == 0 &&
            state_of_path(file.path + name.substr(base.size()), state) == 0)
            own.push_back(state.identity);
    }
    for (const std::string& name : names) {
        std::uint64_t mark = 0;
        std::uint64_t from = 0;
        if (!kept_mark(base, name, mark, from))
            continue;
        std::string kept = file.path + name.substr(base.size());
        FileState state;
        if (state_of_path(kept, state) != 0)
            continue;
        finish_kept_file(kept, mark, from, file.path,
                         std::uint32_t(std::count(own.begin(), own.end(), state.identity)),
                         end_text);
    }
}
