// The host services whose work is the same on every backend: joining texts
// within their limit, the two ends of a run, and the line a failing run
// leaves on standard error.
#include <cstdlib>

#include "dos/dos_name.h"
#include "dos/messages.h"
#include "host/backend.h"
#include "host/host.h"

namespace {

const char module_name[] = "ZEV";

// What failed and why, for the line on standard error.
std::string what_failed;
std::string why_failed;

// A name as it may stand in one line: a control character in it (a line
// end in a file's name) shown as ?.
std::string one_line(std::string_view text) {
    std::string line(text);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return line;
}

// The DOS report names neither the file nor the cause, and a scheduler's
// mail often holds standard error alone: one line there, "zev: what: why",
// unless it would show twice on the one screen. Said once per run.
void tell_error_output(std::string_view message) {
    std::string what = what_failed, why = why_failed;
    what_failed.clear();
    why_failed.clear();
    if (why.empty()) // the DOS message alone, in the way of the system's
        why = dos_lower(message);
    if (why.empty() || error_output_on_screen())
        return;
    write_error_output("zev: " + one_line(what.empty() ? why : what + ": " + why));
}

} // namespace

void diagnose(std::string_view what, std::string_view why) {
    what_failed = what;
    why_failed = why;
}

void warn(std::string_view what, std::string_view why) {
    if (!error_output_on_screen())
        write_error_output("zev: " + one_line(std::string(what) + ": " + std::string(why)));
}

std::string cause_of(SysError error) {
    std::string cause = system_reason(error);
    if (cause.size() > 1 && cause[0] >= 'A' && cause[0] <= 'Z' && cause[1] > 'Z')
        cause[0] = char(cause[0] - 'A' + 'a');
    return cause;
}

Text join_text(std::initializer_list<std::string_view> parts) {
    HOST_ENTRY();
    std::size_t size = 0;
    for (std::string_view part : parts)
        size += part.size();
    if (size > text_limit)
        fatal_stop(dos_text::illegal_function_call);
    Text text;
    text.reserve(size);
    for (std::string_view part : parts)
        text += part;
    return text;
}

std::string over_command_limit(std::string_view text) {
    return "\"" + std::string(text) + "\" is " + std::to_string(text.size()) +
           " characters, over " + std::to_string(command_limit);
}

HeldMember held_log_member;

bool tail_names_file() {
    HOST_ENTRY();
    FileState state;
    std::string tail = typed_tail();
    return !tail.empty() && state_of_path(tail, state) == 0;
}

void normal_end(int status) {
    if (status != 0)
        tell_error_output("");
    diagnose("", "");
    if (open_file_handle != no_file)
        close_file(open_file_handle);
    open_file_handle = no_file;
    console_restore();
    release_spare_turn("");
    // A stop signal held since the new log's making is not let through: the
    // run has said what it did and ends now, with the status of that.
    if (std::string stop = held_stop(); !stop.empty())
        warn(stop, "held until the run had said what it did");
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
    release_spare_turn("");
    release_turn();
    tell_error_output(message);
    console_key_prompt();
    console_restore();
    end_process(1);
}

void fatal_stop_on(std::string_view what, std::string_view why, std::string_view message) {
    diagnose(what, why);
    fatal_stop(message);
}

void fatal_error(std::string_view message) {
    HOST_ENTRY();
    fatal_stop(message);
}
