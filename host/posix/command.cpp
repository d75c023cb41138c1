// Running a command line: the program that COMSPEC names, or our own
// stand-in for COMMAND.COM, which never hands the text to a shell.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <vector>

#include "dos/messages.h"
#include "host/host.h"
#include "host/interpreter/interpreter.h"
#include "host/posix/posix_host.h"
#include "pkzip/pkzip.h"

extern char** environ;

namespace {

std::string comspec() {
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "COMSPEC=", 8) == 0)
            return *entry + 8;
    return {};
}

bool is_program(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The names in a directory that are `upper` in DOS case, in byte order. A
// run looks for its archiver more than once: a directory listed before
// that has not changed since is not listed again. One changed less than a
// second before its listing is listed each time, since its time stamp may
// not show a change made in the same tick.
std::vector<std::string> names_in_any_case(const std::string& dir, const std::string& upper) {
    struct Listing {
        std::string dir, upper;
        struct stat seen;
        std::vector<std::string> names;
    };
    static std::vector<Listing> listings;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        return {};
    auto same = [&](const struct stat& a) {
        return a.st_dev == st.st_dev && a.st_ino == st.st_ino &&
               a.st_mtim.tv_sec == st.st_mtim.tv_sec && a.st_mtim.tv_nsec == st.st_mtim.tv_nsec &&
               a.st_ctim.tv_sec == st.st_ctim.tv_sec && a.st_ctim.tv_nsec == st.st_ctim.tv_nsec;
    };
    for (const Listing& listing : listings)
        if (listing.dir == dir && listing.upper == upper && same(listing.seen))
            return listing.names;
    DIR* listed = opendir(dir.c_str());
    if (!listed)
        return {};
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listed))
        if (std::strlen(entry->d_name) == upper.size() && dos_upper(entry->d_name) == upper)
            names.push_back(entry->d_name);
    closedir(listed);
    std::sort(names.begin(), names.end());
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (st.st_mtim.tv_sec + 1 < now.tv_sec && st.st_ctim.tv_sec + 1 < now.tv_sec) {
        std::erase_if(listings, [&](const Listing& l) { return l.dir == dir && l.upper == upper; });
        listings.push_back({dir, upper, st, names});
    }
    return names;
}

// A bare program name on PATH: absolute entries only, never the working
// directory; the exact spelling first, then any case, first in byte order.
std::string search_path(const std::string& word) {
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "";
    std::string upper = dos_upper(word);
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        std::string dir = list.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/')
            continue;
        if (is_program(dir + "/" + word))
            return dir + "/" + word;
        for (const std::string& name : names_in_any_case(dir, upper))
            if (is_program(dir + "/" + name))
                return dir + "/" + name;
    }
    return {};
}

std::string describe(int status) {
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "ended abnormally";
}

struct Started {
    int exec_error; ///< why the program could not be started; 0 when it ran
    int status;     ///< its wait status when it ran
    int wait_error; ///< why its end could not be seen; 0 when it was
    int stopped_by; ///< the SIGTERM or SIGHUP that stopped the run meanwhile; 0 when none
};

// Success only when the child's end was seen and was exit status 0, and
// no stop signal came meanwhile.
bool succeeded(const Started& run) {
    return run.exec_error == 0 && run.wait_error == 0 && run.stopped_by == 0 &&
           WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

std::string describe(const Started& run) {
    if (run.stopped_by)
        return stopped_by("signal " + std::to_string(run.stopped_by));
    if (run.wait_error)
        return "cannot wait for it: " + std::string(std::strerror(run.wait_error));
    return describe(run.status);
}

// A SIGTERM or SIGHUP while a command runs: the command gets it, and the
// run stops truthfully once the command has ended (deletes nothing, says
// why), instead of dying with the command still at work.
volatile std::sig_atomic_t stop_signal = 0;
void on_stop_signal(int sig) {
    stop_signal = sig;
}

// Runs a child to its end. `start` runs in the child and only returns when
// it could not exec. While the child runs, Ctrl-C and Ctrl-\ are its own;
// afterwards the console goes on where the child left the cursor.
template <typename Start> Started run_child(Start start) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        fatal_stop(dos_text::out_of_memory);
    struct sigaction ignore = {}, old_int, old_quit, noted = {}, old_term, old_hup;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    noted.sa_handler = on_stop_signal; // no SA_RESTART: the wait below hears of it
    stop_signal = 0;
    sigaction(SIGTERM, &noted, &old_term);
    bool hup_ignored = ignored_at_start(SIGHUP); // nohup's stays ignored
    if (!hup_ignored)
        sigaction(SIGHUP, &noted, &old_hup);
    auto restore = [&] {
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
        sigaction(SIGTERM, &old_term, nullptr);
        if (!hup_ignored)
            sigaction(SIGHUP, &old_hup, nullptr);
    };
    pid_t pid = fork();
    if (pid < 0) {
        restore();
        fatal_stop(dos_text::out_of_memory);
    }
    if (pid == 0) {
        // Not ZEV's handlers, but what ZEV was started with: a child that
        // ends must not restore ZEV's terminal, and nohup protects it too.
        restore_start_signals();
        close(report[0]);
        int error = start();
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int error = 0;
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    int status = 0;
    pid_t waited;
    bool passed_on = false;
    auto pass_on = [&] {
        if (stop_signal != 0 && !passed_on) {
            kill(pid, int(stop_signal));
            passed_on = true;
        }
    };
    pass_on(); // one that came while the command started
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR)
        pass_on();
    int wait_error = waited < 0 ? errno : 0;
    int stopped_by = int(stop_signal);
    restore();
    console_after_command();
    return {got == sizeof error ? error : 0, status, wait_error, stopped_by};
}

int exec_program(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    return errno;
}

// While a command runs: a umask that also takes away every permission the
// log lacks, so that no archive is readable by more users than its log.
class ArchiverMask {
  public:
    explicit ArchiverMask(const RunLog* log) {
        struct stat st;
        mode_t lacks = 0;
        if (log != nullptr && log->held != no_file && fstat(int(log->held), &st) == 0)
            lacks = ~st.st_mode & 0777;
        old_ = umask(0);
        umask(old_ | lacks);
    }
    ~ArchiverMask() { umask(old_); }
    ArchiverMask(const ArchiverMask&) = delete;
    ArchiverMask& operator=(const ArchiverMask&) = delete;

  private:
    mode_t old_;
};

} // namespace

// A word with a slash or backslash is a path: a host path first, then a DOS name.
std::string find_program(const std::string& word) {
    if (word.find_first_of("/\\") == std::string::npos)
        return search_path(word);
    if (is_program(word))
        return word;
    HostFile file = find_dos_file(word, false);
    return file.ok && is_program(file.path) ? file.path : std::string();
}

bool host_path_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

Outcome delete_plain_file(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return failure("not a regular file", dos_text::access_denied);
    if (unlink(path.c_str()) != 0)
        return failure(std::strerror(errno), dos_text::access_denied);
    return {};
}

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args) {
    Started run = run_child([&]() -> int {
        if (program.empty())
            _exit(stand_in_pkzip(args));
        return exec_program(program, args);
    });
    if (run.exec_error != 0)
        return not_started("cannot start: " + std::string(std::strerror(run.exec_error)));
    if (!succeeded(run))
        return failure<ProgramRun>(describe(run));
    return {};
}

Outcome run_command(std::string_view text, const RunLog* log) {
    HOST_ENTRY();
    if (text.size() > command_limit)
        fatal_stop_on("command line", over_command_limit(text), dos_text::illegal_function_call);
    ArchiverMask mask(log);
    std::string interpreter = comspec();
    if (interpreter.empty())
        return interpret(text, log);
    {
        // The log's word is its host path where that is one plain word.
        std::string line = with_log_path(text, log, false).text;
        Started run = run_child([&] {
            return exec_program(interpreter, {interpreter, "/C", line});
        });
        if (run.exec_error)
            fatal_stop_on(interpreter, "cannot start it (COMSPEC): " + cause_of(run.exec_error),
                          run.exec_error == ENOMEM || run.exec_error == E2BIG
                              ? dos_text::out_of_memory
                              : dos_text::illegal_function_call);
        if (!succeeded(run))
            return failure(describe(run));
    }
    return {};
}
