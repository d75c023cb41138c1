#include "run/archive_run.h"

#include "dos/messages.h"
#include "note/archive_note.h"
#include "run/report.h"

namespace {

// The archiver named by /P, or the first line of zev.cfg.
void choose_archiver(RunState& state) {
    state.archiver = state.use_pkzip ? "PKZIP" : read_first_line("zev.cfg");
}

// The run did nothing: a scheduler must see it.
[[noreturn]] void refuse_without_archiver() {
    console_line(dos_text::no_archiver);
    diagnose("zev.cfg", "its first line is empty: no archiver named");
    normal_end(1);
}

// mmddyy from mm-dd-yyyy.
Text archive_name_of(const Text& date) {
    auto at = [&](std::size_t i) { return i < date.size() ? date.substr(i, 1) : ""; };
    return join_text({at(0), at(1), at(3), at(4), at(8), at(9)});
}

// zip, 7z and tar replace what an earlier run of the same day put in the
// archive: any other archiver gets the next free name, 011593_2 up to
// 011593_9. The built-in PKZIP adds the log beside what the day's zip
// holds, when that zip is the log's own archive's; else it too gets the
// next name, or adds to that one's zip on the same terms.
Text free_archive_name(const RunState& state, const Text& name) {
    bool built_in = built_in_archiver(state.archiver);
    auto free = [&](const Text& candidate) {
        return built_in ? zip_takes_log(candidate, state.source_name)
                        : look_for_archives(candidate).empty();
    };
    if (free(name))
        return name;
    for (char n = '2'; n <= '9'; ++n) {
        Text next = join_text({name, "_", std::string_view(&n, 1)});
        if (free(next))
            return next;
    }
    Text why = join_text({"no free archive name for ", name});
    report_line(dos_text::archive_program_failed, why);
    diagnose(state.source_name, join_text({"not archived: ", why}));
    normal_end(2);
}

// The log's name in the archive: its last component.
Text entry_name(const Text& source_name) {
    std::size_t cut = source_name.find_last_of("\\/:");
    return cut == Text::npos ? source_name : source_name.substr(cut + 1);
}

// Runs the archiver. A failed archive must not be followed by the delete,
// or the log would be lost; the log itself says that it was not archived.
void archive_log(const RunState& state, RunLog& log) {
    // Should the run stop before the archive is on the disk, the log says so.
    note_if_stopped(log, join_text({state.source_name, " was NOT archived: "}));
    Text command = join_text({state.archiver, " ", state.archive_name, " ", state.source_name});
    std::vector<FoundArchive> before = look_for_archives(state.archive_name);
    RunLog with_archive = log;
    with_archive.archive = state.archive_name;
    Outcome archived = run_command(command, &with_archive);
    // Exit status 0 is no proof: the archive must hold the log.
    if (archived.ok)
        archived =
            archive_holds_log(state.archive_name, before, log, entry_name(state.source_name));
    if (!archived.ok) {
        report_line(dos_text::archive_program_failed, archived.why);
        append_outcome_line(state, log, join_text({" was NOT archived: ", archived.why}));
        diagnose(state.source_name, join_text({"not archived: ", archived.why}));
        normal_end(2);
    }
}

[[noreturn]] void refuse_delete(const RunState& state, const RunLog& log, const std::string& why) {
    report_line(dos_text::delete_failed, why);
    append_outcome_line(state, log, " was NOT deleted.");
    diagnose(state.source_name, join_text({"not deleted: ", why}));
    normal_end(2);
}

// Replaces the log by a new one that begins with the note: through the
// interpreter's delete, with every line the board wrote meanwhile carried
// over. What the command says is not enough: a log still there (refused,
// in use, or a delete that did nothing) is a failure.
void rotate_log(const RunState& state, RunLog& log) {
    // The archive is on the disk before the log can go.
    sync_disk(log);
    note_if_stopped(log, join_text({state.source_name, " was NOT deleted."}));
    Outcome prepared = prepare_new_log(log, archive_note_lines(state));
    if (!prepared.ok)
        refuse_delete(state, log, prepared.why);
    Outcome deleted = run_command(join_text({"del ", state.source_name}), &log);
    Rotation rotation = finish_rotation(log);
    if (!rotation.replaced)
        refuse_delete(state, log, !deleted.ok && !deleted.why.empty() ? deleted.why : rotation.why);
    note_if_stopped(log, ""); // the log it would go to is the new one
    report_line(dos_text::deleting, state.source_name);
    if (!rotation.ok) {
        report_line(dos_text::delete_failed, rotation.why);
        diagnose(state.source_name, join_text({"rotated, but ", rotation.why}));
        normal_end(2);
    }
}

} // namespace

void run_archive(RunState& state) {
    // Before zev.cfg is read and anything written.
    check_places(state.source_name);
    choose_archiver(state);
    if (state.archiver.empty())
        refuse_without_archiver();
    report_line(dos_text::archive_program_used, state.archiver);
    // Two runs on one directory or one log would both rewrite the same
    // archive, or take the same free name for it.
    take_turn(state.source_name);
    state.archive_name = free_archive_name(state, archive_name_of(state.run_date));
    report_line(dos_text::archived_to, state.archive_name);
    // What a run cut short left of its rotation is finished first.
    finish_kept_logs(state.source_name, archive_note_end());
    // The note goes in first, so that it travels inside the archive.
    RunLog log = append_archive_note(state);
    archive_log(state, log);
    if (!state.keep_log)
        rotate_log(state, log);
    normal_end();
}
