// The program's start, the command tail, the texts' limit, and its two ends:
// the normal end and the fatal stop.
#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <unistd.h>

#include "dos/dos_name.h"
#include "dos/messages.h"
#include "host/host.h"
#include "host/posix/posix_host.h"

extern "C" char __executable_start; // the program's load address, from the linker

namespace {

std::vector<std::string>& program_args() {
    static std::vector<std::string> args;
    return args;
}

const void* last_caller = nullptr;

// How the signals that ZEV changes stood when it was started, for its
// children to inherit as they were (nohup's ignored SIGHUP among them).
constexpr int kept_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
struct sigaction start_dispositions[std::size(kept_signals)];
sigset_t start_mask;

} // namespace

const std::string_view program_name = "zev";

// SSSS:OOOO of the caller, relative to the load address so that one build
// gives the same address on every run.
std::string caller_address() {
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(last_caller);
    std::uintptr_t base = reinterpret_cast<std::uintptr_t>(&__executable_start);
    std::uintptr_t offset = at >= base ? at - base : at;
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", unsigned(offset >> 16 & 0xFFFF),
                  unsigned(offset & 0xFFFF));
    return text;
}

void note_caller(const void* return_address) {
    last_caller = return_address;
}

bool ignored_at_start(int sig) {
    for (std::size_t i = 0; i < std::size(kept_signals); ++i)
        if (kept_signals[i] == sig)
            return start_dispositions[i].sa_handler == SIG_IGN;
    return false;
}

void restore_start_signals() {
    sigprocmask(SIG_SETMASK, &start_mask, nullptr); // the rotation's held signals are ZEV's own
    for (std::size_t i = 0; i < std::size(kept_signals); ++i) {
        struct sigaction action = {};
        action.sa_handler = start_dispositions[i].sa_handler == SIG_IGN ? SIG_IGN : SIG_DFL;
        sigaction(kept_signals[i], &action, nullptr);
    }
}

void host_start(int argc, char** argv) {
    // A closed standard handle would be taken by the first file opened, and
    // the report written into the log: give it /dev/null instead.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) != fd)
            std::_Exit(1);
    program_args().assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    for (std::size_t i = 0; i < std::size(kept_signals); ++i)
        sigaction(kept_signals[i], nullptr, &start_dispositions[i]);
    sigprocmask(SIG_SETMASK, nullptr, &start_mask);
    // An inherited "ignore" would hide every child's exit status.
    std::signal(SIGCHLD, SIG_DFL);
    // A closed or broken output must never end the run, nor a file size
    // limit: the write that fails is reported instead.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    console_start();
}

std::string typed_tail() {
    std::string tail;
    for (std::size_t i = 0; i < program_args().size(); ++i)
        tail += (i ? " " : "") + program_args()[i];
    std::size_t end = tail.find('\r');
    if (end != std::string::npos)
        tail.resize(end);
    std::size_t start = tail.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : tail.substr(start);
}

Text command_tail() {
    HOST_ENTRY();
    std::string tail = typed_tail();
    if (tail.size() > text_limit)
        fatal_stop_on("command tail", "over 32767 bytes", dos_text::illegal_function_call);
    return dos_upper(tail);
}

void end_process(int status) {
    std::exit(status);
}
