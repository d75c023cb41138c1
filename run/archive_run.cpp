#include "run/archive_run.h"

void run_archive(RunState&) {
    normal_end();
}
