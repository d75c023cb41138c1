#include "run/archive_run.h"

#include "note/archive_note.h"
#include "run/report.h"

namespace {

// The archiver named by /P, or the first line of zev.cfg.
void choose_archiver(RunState& state) {
    state.archiver = state.use_pkzip ? "PKZIP" : read_first_line("zev.cfg");
}

[[noreturn]] void refuse_without_archiver() {
    console_line("No archive program specified in ZEV.CFG, program ended without functioning.");
    normal_end();
}

// mmddyy from mm-dd-yyyy.
Text archive_name_of(const Text& date) {
    auto at = [&](std::size_t i) { return i < date.size() ? date.substr(i, 1) : ""; };
    return join_text({at(0), at(1), at(3), at(4), at(8), at(9)});
}

// Runs the archiver. A failed archive must not be followed by the delete,
// or the log would be lost; the log itself says that it was not archived.
void archive_log(const RunState& state) {
    // Should the run stop before the archive is on the disk, the log says so.
    note_if_stopped(state.source_name, join_text({state.source_name, " was NOT archived: "}));
    std::string why;
    if (!run_command(join_text({state.archiver, " ", state.archive_name, " ", state.source_name}),
                     &why)) {
        report_line("Archive program failed", why);
        append_outcome_line(state, join_text({" was NOT archived: ", why}));
        normal_end(2);
    }
}

// Deletes the log through the interpreter. What the command says is not
// enough: a log still there (refused, in use, or a delete that did
// nothing) is a failure, and no new log is started.
void delete_log(const RunState& state) {
    // The archive is on the disk before the log can go.
    sync_disk();
    note_if_stopped(state.source_name, join_text({state.source_name, " was NOT deleted."}));
    std::string why;
    run_command(join_text({"del ", state.source_name}), &why);
    if (!log_is_gone(state.source_name, &why)) {
        report_line("Delete failed", why);
        append_outcome_line(state, " was NOT deleted.");
        normal_end(2);
    }
    note_if_stopped(state.source_name, ""); // the log it would go to is gone
    report_line("Deleting", state.source_name);
}

// The new log begins with the note, followed by whatever the board wrote
// into the old one after its first note.
void start_new_log(const RunState& state) {
    append_archive_note(state);
    carry_late_lines(state.source_name);
}

} // namespace

void run_archive(RunState& state) {
    choose_archiver(state);
    if (state.archiver.empty())
        refuse_without_archiver();
    report_line("Archive program used", state.archiver);
    state.archive_name = archive_name_of(state.run_date);
    report_line("Activity log archived to", state.archive_name);
    // Two runs in one directory would both rewrite the same archive.
    take_turn();
    // The note goes in first, so that it travels inside the archive.
    append_archive_note(state);
    archive_log(state);
    if (!state.keep_log) {
        delete_log(state);
        start_new_log(state);
    }
    normal_end();
}
