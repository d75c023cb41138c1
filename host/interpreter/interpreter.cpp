#include "host/interpreter/interpreter.h"

#include "dos/dos_name.h"

namespace {

bool fail_with(std::string* why, const std::string& reason) {
    if (why)
        *why = reason;
    return false;
}

// A word that names an existing file goes to the program in its host
// spelling. The log's word is the log, whatever else it could name.
std::string host_argument(const std::string& word) {
    HostFile file = find_dos_file(word, false);
    if (file.error.empty() && run_log_path(file.dos))
        return file.path;
    if (host_path_exists(word))
        return word;
    return file.error.empty() ? file.path : word;
}

// DEL NAME: the one plain file its argument names, the run's log not
// while another program has it open.
bool delete_file(const std::vector<std::string>& words, std::string* why) {
    if (words.size() < 2) {
        console_put_line("Required parameter missing");
        return fail_with(why, "no file named");
    }
    if (words.size() > 2) {
        console_put_line("Too many parameters");
        return fail_with(why, "too many parameters");
    }
    HostFile file = find_dos_file(words[1], false);
    if (!file.error.empty() || !file.exists) {
        console_put_line("File not found");
        return fail_with(why, "file not found");
    }
    DeleteRefusal refused =
        run_log_path(file.dos) ? delete_run_log() : delete_plain_file(file.path);
    if (refused.message.empty())
        return true;
    console_put_line(refused.message);
    return fail_with(why, refused.reason);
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

bool interpret(std::string_view text, std::string* why) {
    std::vector<std::string> words = split_words(text);
    if (words.empty())
        return true;
    if (dos_upper(words[0]) == "DEL")
        return delete_file(words, why);
    std::string program = find_program(words[0]);
    // PKZIP with no such program installed is the built-in one.
    bool stand_in = program.empty() && dos_upper(words[0]) == "PKZIP";
    if (program.empty() && !stand_in) {
        console_put_line("Bad command or file name");
        return fail_with(why, "not found");
    }
    std::vector<std::string> args = {stand_in ? "PKZIP" : words[0]};
    for (std::size_t i = 1; i < words.size(); ++i)
        args.push_back(host_argument(words[i]));
    bool started = true;
    std::string reason;
    if (run_program(program, args, started, &reason))
        return true;
    if (!started)
        console_put_line("Bad command or file name");
    return fail_with(why, reason);
}
