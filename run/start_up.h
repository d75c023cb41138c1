// The start-up: the command tail into the record, the banner, the switches.
#pragma once

#include "run/run_state.h"

/// Fills `state` from the command tail, clears the screen, shows the banner,
/// scans the switches and reports the source name and the date.
void start_up(RunState& state);

/// Takes the /K and /P switches off the end of `source_name`, pass by pass,
/// printing each one's message as it is found.
void scan_options(RunState& state);
