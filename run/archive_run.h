// The archive run: the archiver, the archive's name, the note, the commands.
#pragma once

#include "run/run_state.h"

/// Runs the archive steps on the state the start-up filled, then ends the
/// program.
[[noreturn]] void run_archive(RunState& state);
