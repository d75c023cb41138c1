// ZEV's read-back on its own, for the benchmark of its share of a run:
// read_back ARCHIVE-NAME LOG tells whether an archive of that name in the
// working directory holds the whole log, as ZEV checks after its archiver.
#include <cstdio>

#include "dos/dos_name.h"
#include "host/backend.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: read_back ARCHIVE-NAME LOG\n");
        return 2;
    }
    RunLog log;
    log.path = argv[2];
    FileState state;
    if (open_for_reading(log.path, log.held) != 0 || state_of(log.held, state) != 0) {
        std::fprintf(stderr, "read_back: cannot read %s\n", argv[2]);
        return 2;
    }
    log.mark = state.size;
    Outcome holds = archive_holds_log(argv[1], {}, log, dos_upper(last_component(log.path)));
    std::puts(holds.ok ? "holds the log" : holds.why.c_str());
    return holds.ok ? 0 : 1;
}
