#include "host/interpreter/interpreter.h"

#include "dos/dos_name.h"
#include "host/host.h"

namespace {

Outcome failed(const std::string& reason) {
    return {false, reason};
}

bool is_run_log(const HostFile& file, const RunLog* log) {
    return log != nullptr && !file.dos.empty() && file.dos == log->dos;
}

// A word that names an existing file goes to the program in its host
// spelling. The log's word is the log, whatever else it could name.
std::string host_argument(const std::string& word, const RunLog* log) {
    HostFile file = find_dos_file(word, false);
    if (is_run_log(file, log))
        return log->path;
    if (host_path_exists(word))
        return word;
    return file.error.empty() ? file.path : word;
}

// DEL NAME: the one plain file its argument names, the run's log not
// while another program has it open.
Outcome delete_file(const std::vector<std::string>& words, const RunLog* log) {
    if (words.size() < 2) {
        console_put_line("Required parameter missing");
        return failed("no file named");
    }
    if (words.size() > 2) {
        console_put_line("Too many parameters");
        return failed("too many parameters");
    }
    HostFile file = find_dos_file(words[1], false);
    bool run_log = is_run_log(file, log);
    if (!run_log && (!file.error.empty() || !file.exists)) {
        console_put_line("File not found");
        return failed("file not found");
    }
    DeleteRefusal refused = run_log ? delete_run_log(*log) : delete_plain_file(file.path);
    if (refused.message.empty())
        return {};
    console_put_line(refused.message);
    return failed(refused.reason);
}

} // namespace

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

Outcome interpret(std::string_view text, const RunLog* log) {
    std::vector<std::string> words = split_words(text);
    if (words.empty())
        return {};
    if (dos_upper(words[0]) == "DEL")
        return delete_file(words, log);
    std::string program = find_program(words[0]);
    // PKZIP with no such program installed is the built-in one.
    bool stand_in = program.empty() && dos_upper(words[0]) == "PKZIP";
    if (program.empty() && !stand_in) {
        console_put_line("Bad command or file name");
        return failed("not found");
    }
    std::vector<std::string> args = {stand_in ? "PKZIP" : words[0]};
    for (std::size_t i = 1; i < words.size(); ++i)
        args.push_back(host_argument(words[i], log));
    ProgramRun run = run_program(program, args);
    if (run.ok)
        return {};
    if (!run.started)
        console_put_line("Bad command or file name");
    return failed(run.why);
}
