// The archive note: five lines appended to the activity log.
#pragma once

#include <vector>

#include "run/run_state.h"

/// The note's five lines, the clock read now.
std::vector<Text> archive_note_lines(const RunState& state);
/// Its last lines, the same in every note: the program and the board.
std::vector<Text> archive_note_end();

/// Appends the note to the log named by `source_name`; the lines are on the
/// disk when it returns. Returns that file as the run's log.
RunLog append_archive_note(const RunState& state);

/// Appends one line to the run's log: its name followed by `outcome`, which
/// tells what became of it (" was NOT deleted.").
void append_outcome_line(const RunState& state, const RunLog& log, std::string_view outcome);
