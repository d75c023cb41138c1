// The record of one run, filled in order by the start-up and the archive run.
#pragma once

#include "host/host.h"

struct RunState {
    Text source_name;         ///< the log's file name, as the switch scan leaves it
    bool keep_log = false;    ///< /K: the log is not deleted
    bool use_pkzip = false;   ///< /P: the archiver is PKZIP, zev.cfg is not read
    bool option_seen = false; ///< a pass of the switch scan found a switch
    Text run_date;            ///< the date taken once during the start-up, mm-dd-yyyy
    Text archiver;            ///< the archiver command
    Text archive_name;        ///< mmddyy, from run_date
};
