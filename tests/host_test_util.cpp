/*
 * Forks a child to run host code under capture, and keeps a test's files in a throwaway directory.
 * TempDir moves the whole process there, so relative paths in the file helpers and in a forked
 * child resolve inside it.
 */
#include "tests/host_test_util.h"

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/host.h"

ChildRun run_in_child(const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        std::abort();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        alarm(10); // a read that never ends fails the test instead of hanging it
        char arg0[] = "zev";
        char* argv[] = {arg0, nullptr};
        host_start(1, argv);
        std::string result = body();
        ssize_t ignored = write(STDOUT_FILENO, result.data(), result.size());
        (void)ignored;
        // Skips the exit handlers and stdio buffers copied from the test program by the fork.
        _exit(0);
    }
    // While the parent held this end open, the read below would never see end of file.
    close(pipe_fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, std::size_t(n));
    close(pipe_fds[0]);
    int status = 0;
    // Waits only after draining the pipe: a child blocked on a full one would never exit.
    waitpid(pid, &status, 0);
    // A child ended by the alarm gives 128 + 14 = 142.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out};
}

TempDir::TempDir() {
    char pattern[] = "/tmp/zevtestXXXXXX";
    path = mkdtemp(pattern);
    old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(path);
}

TempDir::~TempDir() {
    // Steps out before the directory is deleted.
    std::filesystem::current_path(old_cwd);
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // A missing or empty file both give an empty string.
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}
