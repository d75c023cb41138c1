// The archive note: five lines appended to the activity log.
#pragma once

#include "run/run_state.h"

/// Appends the note to the log named by `source_name`; the lines are on the
/// disk when it returns.
void append_archive_note(const RunState& state);
