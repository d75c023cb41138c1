// A test-only host backend: a fixed clock, a given command tail, recorded
// console lines, files and commands. Linked in place of host/posix/.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

/// What ended the run, thrown so that a test can look at it.
struct RunEnded {
    int status;
    std::string fatal_message; ///< empty for a normal end
};

struct FakeHost {
    std::string tail;                             ///< what command_tail gives (before its rules)
    std::vector<std::string> dates{"01-15-1993"}; ///< date_text results in turn; the last repeats
    std::vector<std::string> times{"23:59:02"};
    std::vector<std::string> console;         ///< every console_line, in order
    std::map<std::string, std::string> files; ///< file name as given -> contents
    std::vector<std::string> events;          ///< "clear", "append NAME", "run TEXT", "read NAME",
                                              ///< "turn", "sync", "prepare NAME",
                                              ///< "finish NAME"
    std::vector<bool> command_results;        ///< run_command results in turn; true when empty
    bool delete_removes = true;               ///< a "del NAME" command erases the fake file
    bool sync_fails = false;                  ///< sync_disk stops with "Device I/O error"
    bool delete_stops = false;                ///< "del NAME" stops with "Out of memory"
    std::pair<std::string, std::string> stop_note; ///< note_if_stopped: the log and its line
    std::string fresh;                             ///< the new log prepare_new_log made
};

/// The fake host's state; reset by each test.
FakeHost& fake_host();
void reset_fake_host();
