#include "note/archive_note.h"

#include "run/banner.h"

void append_archive_note(const RunState& state) {
    // The clock is read now, not at the start-up: the second note of a run
    // tells when the new log began.
    Text date = date_text();
    Text time = time_text();
    append_lines(
        state.source_name,
        {join_text({state.source_name, " archived to ", state.archive_name, " with ",
                    state.archiver, " ", date, " ", time}),
         join_text({state.source_name, state.keep_log ? " was NOT deleted." : " was DELETED."}),
         program_title, join_text({"* ", home_board, " *"}), ""});
}

void append_outcome_line(const RunState& state, std::string_view outcome) {
    append_lines(state.source_name, {join_text({state.source_name, outcome})});
}
