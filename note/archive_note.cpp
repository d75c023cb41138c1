#include "note/archive_note.h"

#include "run/banner.h"

std::vector<Text> archive_note_end() {
    return {program_title, join_text({"* ", home_board, " *"}), ""};
}

std::vector<Text> archive_note_lines(const RunState& state) {
    // The clock is read now, not at the start-up: the second note of a run
    // tells when the new log began.
    Text date = date_text();
    Text time = time_text();
    std::vector<Text> lines = {
        join_text({state.source_name, " archived to ", state.archive_name, " with ", state.archiver,
                   " ", date, " ", time}),
        join_text({state.source_name, state.keep_log ? " was NOT deleted." : " was DELETED."})};
    for (Text& line : archive_note_end())
        lines.push_back(std::move(line));
    return lines;
}

RunLog append_archive_note(const RunState& state) {
    return append_lines(state.source_name, archive_note_lines(state));
}

void append_outcome_line(const RunState& state, const RunLog& log, std::string_view outcome) {
    append_log_lines(log, {join_text({state.source_name, outcome})});
}
