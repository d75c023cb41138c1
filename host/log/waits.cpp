// The run's log: the waits, each to a clock deadline that a test may
// shorten, and the fatal stop for a failed call on the log.
#include "host/log/log_parts.h"

using namespace runlog;

namespace runlog {

// The log as the user named it, for the line on standard error.
std::string log_subject;

[[noreturn]] void stop_on(SysError error, bool appending) {
    fatal_stop_on(log_subject, cause_of(error), dos_message(error, appending));
}

int writer_wait() {
    return wait_knob("ZEV_WRITER_WAIT_MS", writer_wait_ms);
}

// Waits a while for anyone writing the file to let go of it: a board that
// opens, appends and closes is soon done.
WriterProbe wait_for_writers(FileHandle file, const std::string& path) {
    WriterProbe probe;
    bool gone = wait_until(writer_wait(), [&] {
        probe = probe_writers(file, path);
        return !probe.writers;
    });
    // Still written: one more look, which names the writer where it can.
    return gone ? probe : probe_writers(file, path, true);
}

std::string in_use(const WriterProbe& probe) {
    if (!probe.ok)
        return "cannot tell whether another program writes it: " + probe.why;
    return probe.holder.empty() ? "in use by another program"
                                : "in use by another program: " + probe.holder;
}

std::string still_written(const WriterProbe& probe) {
    return "still written by another program" +
           (probe.holder.empty() ? std::string() : ": " + probe.holder);
}

} // namespace runlog

// A wait for tests to shorten: the milliseconds in the variable `name`
// where it holds a number, never more than the normal wait, so that a test
// of a board that never lets go need not wait the whole of it.
int wait_knob(const char* name, int normal) {
    if (const char* knob = std::getenv(name)) {
        char* end;
        long ms = std::strtol(knob, &end, 10);
        if (*knob != '\0' && *end == '\0' && ms >= 0)
            return int(std::min(ms, long(normal)));
    }
    return normal;
}

FileHandle open_file_handle = no_file;
