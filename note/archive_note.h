// The archive note: five lines appended to the activity log.
#pragma once

#include "run/run_state.h"

/// Appends the note to the log named by `source_name`; the lines are on the
/// disk when it returns.
void append_archive_note(const RunState& state);

/// Appends one line to the log: its name followed by `outcome`, which
/// tells what became of it (" was NOT deleted.").
void append_outcome_line(const RunState& state, std::string_view outcome);
