// The program's start, the command tail, the texts' limit, and its two ends:
// the normal end and the fatal stop.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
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

namespace {

// The sanitizers reserve terabytes of address space up front: no limit on
// it can hold there, and the deadline alone bounds the work.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool address_space_limited = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool address_space_limited = false;
#else
constexpr bool address_space_limited = true;
#endif
#else
constexpr bool address_space_limited = true;
#endif

// The address space the process holds now, in bytes; 0 where it cannot be told.
std::uint64_t address_space_now() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    if (!(statm >> pages))
        return 0;
    return pages * std::uint64_t(sysconf(_SC_PAGESIZE));
}

// A stop signal while the work runs apart: the work ends, and the run
// says why, instead of dying with nothing said.
volatile std::sig_atomic_t apart_stop = 0;
void on_apart_stop(int sig) {
    apart_stop = sig;
}

long ms_since(const timespec& start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

Apart stopped_apart(std::string why, int stopped_by) {
    Apart apart = failure<Apart>(std::move(why));
    apart.stopped_by = stopped_by;
    return apart;
}

} // namespace

Apart run_apart(const std::function<std::uint64_t()>& work, std::uint64_t memory, int ms) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return failure<Apart>(std::string("cannot start it: ") + std::strerror(errno));
    std::uint64_t held = address_space_now();
    pid_t pid = fork();
    if (pid < 0) {
        int error = errno;
        close(report[0]);
        close(report[1]);
        return failure<Apart>(std::string("cannot start it: ") + std::strerror(error));
    }
    if (pid == 0) {
        close(report[0]);
        // It ends with the run, and a stop signal ends it as it would any
        // program: it has nothing to leave in order.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == 1)
            _exit(127);
        restore_start_signals();
        if (address_space_limited && held != 0) {
            rlimit limit = {rlim_t(held + memory), rlim_t(held + memory)};
            setrlimit(RLIMIT_AS, &limit);
        }
        try {
            std::uint64_t result = work();
            ssize_t ignored = write(report[1], &result, sizeof result);
            (void)ignored;
        } catch (...) {
        }
        _exit(0);
    }
    close(report[1]);
    constexpr int stops[] = {SIGTERM, SIGHUP, SIGINT};
    struct sigaction noted = {}, before[std::size(stops)];
    noted.sa_handler = on_apart_stop; // no SA_RESTART: the poll below hears of it
    apart_stop = 0;
    for (std::size_t i = 0; i < std::size(stops); ++i)
        if (!ignored_at_start(stops[i])) // nohup's SIGHUP stays ignored
            sigaction(stops[i], &noted, &before[i]);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    std::uint64_t result = 0;
    ssize_t got = -1;
    bool late = false;
    for (;;) {
        if (apart_stop != 0)
            break;
        long left = ms - ms_since(start);
        if (left <= 0) {
            late = true;
            break;
        }
        pollfd ready = {report[0], POLLIN, 0};
        int n = poll(&ready, 1, int(std::min<long>(left, 1000)));
        if (n < 0 && errno != EINTR)
            break;
        if (n > 0) {
            while ((got = read(report[0], &result, sizeof result)) < 0 && errno == EINTR) {
            }
            break;
        }
    }
    close(report[0]);
    int stopped_by = int(apart_stop);
    if (late || stopped_by != 0)
        kill(pid, SIGKILL); // the child ZEV itself started, by its id
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (std::size_t i = 0; i < std::size(stops); ++i)
        if (!ignored_at_start(stops[i]))
            sigaction(stops[i], &before[i], nullptr);
    if (stopped_by != 0)
        return stopped_apart("stopped by signal " + std::to_string(stopped_by), stopped_by);
    if (got == ssize_t(sizeof result))
        return ended_apart(result);
    if (late)
        return failure<Apart>("still at work after " + std::to_string(ms / 1000) + " s");
    if (WIFSIGNALED(status))
        return failure<Apart>("killed by signal " + std::to_string(WTERMSIG(status)));
    return failure<Apart>("ended without an answer");
}
