// What the tests of the archive run over the fake backend share: a run's
// state after the start-up, and the note it writes.
#pragma once

#include <string>

#include "run/archive_run.h"
#include "run/run_state.h"
#include "tests/fake_host.h"

/// The state the start-up leaves for a run on 01-15-1993.
inline RunState started(const char* name, bool keep, bool pkzip) {
    RunState state;
    state.source_name = name;
    state.keep_log = keep;
    state.use_pkzip = pkzip;
    state.run_date = "01-15-1993";
    return state;
}

/// The archive run to its end.
inline RunEnded archive(RunState& state) {
    return run_to_end([&] { run_archive(state); });
}

/// The note of a run that archived to 011593.
inline std::string note(const std::string& name, const std::string& archiver,
                        const std::string& when, bool kept) {
    return name + " archived to 011593 with " + archiver + " " + when + "\r\n" + name +
           (kept ? " was NOT deleted." : " was DELETED.") +
           "\r\nZEV V1.1 - Activity log archiver\r\n* Lantern Hill BBS *\r\n\r\n";
}
