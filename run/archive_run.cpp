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
// or the log would be lost while its note says it was archived.
void archive_log(const RunState& state) {
    std::string why;
    if (!run_command(join_text({state.archiver, " ", state.archive_name, " ", state.source_name}),
                     &why)) {
        report_line("Archive program failed", why);
        normal_end(2);
    }
}

// Deletes the log through the interpreter and starts the new one with the note.
void delete_log(const RunState& state) {
    run_command(join_text({"del ", state.source_name}));
    report_line("Deleting", state.source_name);
    append_archive_note(state);
}

} // namespace

void run_archive(RunState& state) {
    choose_archiver(state);
    if (state.archiver.empty())
        refuse_without_archiver();
    report_line("Archive program used", state.archiver);
    state.archive_name = archive_name_of(state.run_date);
    report_line("Activity log archived to", state.archive_name);
    // The note goes in first, so that it travels inside the archive.
    append_archive_note(state);
    archive_log(state);
    if (!state.keep_log)
        delete_log(state);
    normal_end();
}
