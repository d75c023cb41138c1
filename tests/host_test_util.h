// Running a piece of ZEV's host code in a child process, as a run would:
// its standard output captured, its exit status seen.
#pragma once

#include <functional>
#include <string>

struct ChildRun {
    int status;      ///< exit status, or 128 + signal
    std::string out; ///< all it wrote to standard output
};

/// Runs `body` in a child whose standard output is a pipe (so redirected);
/// what `body` returns is written after whatever the host printed.
ChildRun run_in_child(const std::function<std::string()>& body);

/// A fresh temporary directory, made the working directory; removed again.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
    std::string old_cwd;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
