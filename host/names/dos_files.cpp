// DOS names on the host, component by component, the same on every host:
// each component is the entry the host finds by that name, else the one
// whose name in capitals it is, else the one whose own DOS shape it is.
#include "host/names/dos_files.h"

#include <map>

#include "dos/dos_name.h"
#include "dos/first_line.h"
#include "dos/messages.h"
#include "host/host.h"

namespace {

// Host spellings of DOS names met in this run, so that a file made again
// (the new log after the delete) keeps the spelling it had.
std::map<std::string, std::string>& known_spellings() {
    static std::map<std::string, std::string> spellings;
    return spellings;
}

// The entry of `dir` that the DOS component names, by the first tier that
// has one; within a tier the first in byte order wins (so "bbs_system",
// shaped BBS_SYST.EM, is found). Empty when there is none; `error` set
// when the directory cannot be read.
std::string match_entry(const std::string& dir, const std::string& component, std::string& error) {
    std::string found = host_entry(dir, component);
    if (!found.empty())
        return found;
    std::vector<std::string> names;
    if (SysError why = list_directory(dir, names)) {
        error = dos_message(why, false);
        return {};
    }
    std::string by_capitals;
    std::string by_shape;
    for (const std::string& name : names) {
        if (dos_upper(name) == component) {
            if (by_capitals.empty() || name < by_capitals)
                by_capitals = name;
        } else if (dos_shape(name) == component && (by_shape.empty() || name < by_shape)) {
            by_shape = name;
        }
    }
    return by_capitals.empty() ? by_shape : by_capitals;
}

} // namespace

std::vector<std::string> directory_names(const std::string& dir) {
    std::vector<std::string> names;
    list_directory(dir, names);
    return names;
}

HostFile find_dos_file(std::string_view name, bool create) {
    HostFile file;
    // The DOS message, and what the user should know where there is more.
    auto fail = [&](std::string message, std::string why = {}) {
        file.ok = false;
        file.message = std::move(message);
        file.why = std::move(why);
        return file;
    };
    DosStart start = dos_start(name);
    if (!start.error.empty())
        return fail(start.error);
    DosPath dos = shape_dos_name(start.rest, start.cwd);
    if (!dos.error.empty())
        return fail(dos.error);
    if (start.drive != 0)
        dos.full[0] = start.drive;
    file.dos = dos.full;
    if (dos.relative && start.cwd.empty())
        return fail(dos_text::path_not_found);
    // A relative name stays relative where it can: programs are handed "act.log".
    bool relative = dos.relative && start.stays_relative;
    const std::string separator(1, path_separator());
    std::string path = start.root;
    std::string relative_path;
    for (std::size_t i = 0; i < dos.parts.size(); ++i) {
        const PathPart& part = dos.parts[i];
        bool last = i + 1 == dos.parts.size();
        const std::string dir = path.empty() ? separator : path; // where the part is looked for
        std::string unreadable;
        std::string found = part.on_host ? part.name : match_entry(dir, part.name, unreadable);
        if (!unreadable.empty())
            return fail(unreadable);
        if (found.empty()) {
            if (!last)
                return fail(dos_text::path_not_found, "no directory " + part.name + " in " + dir);
            if (!create)
                return fail(dos_text::file_not_found, "no such file in " + dir);
            auto known = known_spellings().find(dos.full);
            std::string spelling =
                known != known_spellings().end() ? known->second : dos_lower(part.name);
            file.path = relative ? relative_path + spelling : path + separator + spelling;
            return file;
        }
        path += separator + found;
        if (relative && i >= dos.cwd_parts)
            relative_path += found + (last ? "" : separator);
        if (!last && !part.on_host && !is_directory(path))
            return fail(dos_text::path_not_found);
        if (last)
            known_spellings()[dos.full] = found;
    }
    if (relative)
        file.path = relative_path.empty() ? "." : relative_path;
    else
        file.path = dos.parts.empty() ? start.root + separator : path;
    file.exists = true;
    return file;
}

// The first line of a file named by its DOS name: the name as spelled
// first (zev.cfg before a ZEV.CFG beside it), the DOS tiers only when no
// entry has it. Only a plain file with one name is read, the very file
// that was opened: not a link, FIFO, device or a second name of another.
Text read_first_line(std::string_view name) {
    HOST_ENTRY();
    std::string path(name);
    FileState named;
    bool there = state_of_path(path, named) == 0;
    if (!there) {
        HostFile file = find_dos_file(name, false);
        if (!file.ok)
            fatal_stop_on(name, file.why, file.message);
        path = file.path;
        there = state_of_path(path, named) == 0;
    }
    FileHandle handle = no_file;
    FileState state;
    if (there && !named.plain)
        fatal_stop_on(name, "not a plain file (a link, directory, FIFO or device)",
                      dos_text::access_error);
    if (SysError error = open_for_reading(path, handle))
        fatal_stop_on(name, cause_of(error), dos_message(error, false));
    open_file_handle = handle;
    if (SysError error = state_of(handle, state))
        fatal_stop_on(name, cause_of(error), dos_message(error, false));
    if (!state.plain)
        fatal_stop_on(name, "not a plain file (a link, directory, FIFO or device)",
                      dos_text::access_error);
    if (state.links > 1)
        fatal_stop_on(name, "has " + std::to_string(state.links) + " names (a hard link)",
                      dos_text::access_error);

    FirstLineScan scan;
    scan.lf_ends_line = true; // so that `echo PKZIP >zev.cfg` works
    char chunk[4096];
    std::uint64_t at = 0;
    while (!scan.ended) {
        std::size_t got = 0;
        if (SysError error = read_at(handle, at, chunk, sizeof chunk, got))
            fatal_stop_on(name, cause_of(error), dos_message(error, false));
        if (got == 0)
            break;
        at += got;
        scan_first_line(scan, std::string_view(chunk, got));
        if (scan.text.size() > text_limit)
            fatal_stop_on(name, first_line_too_long, dos_text::illegal_function_call);
    }
    open_file_handle = no_file;
    close_file(handle);
    if (!scan.any_byte || scan.past_end)
        fatal_stop_on(name, no_first_line, dos_text::input_past_end);
    return scan.text;
}
