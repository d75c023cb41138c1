// The host services whose work is the same on every backend: joining texts
// within their limit, and the two ends of a run.
#include <cstdlib>

#include "host/backend.h"
#include "host/host.h"

namespace {

const char module_name[] = "ZEV";

} // namespace

Text join_text(std::initializer_list<std::string_view> parts) {
    HOST_ENTRY();
    std::size_t size = 0;
    for (std::string_view part : parts)
        size += part.size();
    if (size > text_limit)
        fatal_stop("Illegal function call");
    Text text;
    text.reserve(size);
    for (std::string_view part : parts)
        text += part;
    return text;
}

void normal_end(int status) {
    if (open_file_handle != no_file)
        close_file(open_file_handle);
    open_file_handle = no_file;
    console_restore();
    hold_stop_signals(false); // one held by a rotation that did not happen acts now
    end_process(status);
}

// The report, then the open file on the disk and closed, the line the log
// gets, the turn let go (a run left at the key prompt must hold up no
// other), the key prompt, the console given back.
void fatal_stop(std::string_view message) {
    // A failure while reporting one: just go. Should end_process leave by
    // an exception (the unit tests' fake backend), the stop is over.
    static bool stopping = false;
    if (stopping)
        std::_Exit(1);
    struct Stopping {
        Stopping() { stopping = true; }
        ~Stopping() { stopping = false; }
    } now;
    std::string name(module_name);
    name.resize(8, ' ');
    console_put_line("");
    console_put_line(std::string(message) + " in " + "module " + name + " at address " +
                     caller_address());
    if (open_file_handle != no_file) {
        sync_file(open_file_handle);
        close_file(open_file_handle);
        open_file_handle = no_file;
    }
    append_stop_note(message);
    release_turn();
    console_key_prompt();
    console_restore();
    end_process(1);
}

void fatal_error(std::string_view message) {
    HOST_ENTRY();
    fatal_stop(message);
}
