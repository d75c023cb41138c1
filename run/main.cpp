// ZEV: appends a note to the board's activity log, packs the log into an
// archive named for the day, and starts the new log with the note.
#include "host/host.h"
#include "run/archive_run.h"
#include "run/start_up.h"

int main(int argc, char** argv) {
    host_start(argc, argv);
    RunState state;
    start_up(state);
    run_archive(state);
}
