#include "host/interpreter/interpreter.h"

#include <algorithm>
#include <cctype>

#include "dos/dos_name.h"
#include "dos/messages.h"
#include "host/host.h"
#include "host/names/dos_files.h"

namespace {

// A path that no program takes for an option: one that begins with a dash
// (a log named -sdel would have 7z delete every file it archived) gets
// the current directory before it.
std::string option_proof(const std::string& path) {
    return !path.empty() && path[0] == '-' ? std::string(".") + path_separator() + path : path;
}

// A word that names an existing file goes to the program in its host
// spelling. The log's word is the log, whatever else it could name.
std::string host_argument(const std::string& word, const RunLog* log) {
    // The archive's name as made: never a file that merely answers to it.
    if (log != nullptr && !log->archive.empty() && word == log->archive)
        return word;
    if (is_log_word(word, log))
        return option_proof(log->path);
    if (host_path_exists(word))
        return word;
    HostFile file = find_dos_file(word, false);
    return file.ok ? file.path : word;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// A path that every interpreter takes as one word, as it stands.
bool plain_word(const std::string& path) {
    for (unsigned char c : path)
        if (c < 0x80 && !std::isalnum(c) &&
            std::string_view("/\\._-+,=@:~").find(char(c)) == std::string_view::npos)
            return false;
    return !path.empty();
}

// DEL NAME: the one plain file its argument names, the run's log not
// while another program has it open.
Outcome delete_file(const std::vector<std::string>& words, const RunLog* log) {
    if (words.size() < 2) {
        console_put_line(dos_text::required_parameter_missing);
        return failure("no file named");
    }
    if (words.size() > 2) {
        console_put_line(dos_text::too_many_parameters);
        return failure("too many parameters");
    }
    // The run's own log: its report says why it was not replaced, and a
    // run that still replaces it (the archiver removed it) says nothing.
    if (is_log_word(words[1], log)) {
        return delete_run_log(*log);
    }
    HostFile file = find_dos_file(words[1], false);
    if (!file.ok || !file.exists) {
        console_put_line(dos_text::file_not_found);
        return failure("file not found");
    }
    Outcome deleted = delete_plain_file(file.path);
    if (!deleted.ok)
        console_put_line(deleted.message);
    return deleted;
}

} // namespace

// PKZIP by any path, with or without .EXE: a zev.cfg brought over from DOS
// names C:\PKZIP\PKZIP.EXE.
bool names_pkzip(const std::string& word) {
    std::size_t slash = word.find_last_of("/\\");
    std::string base = dos_upper(slash == std::string::npos ? word : word.substr(slash + 1));
    return base == "PKZIP" || base == "PKZIP.EXE";
}

std::string stopped_by(std::string_view stop) {
    return "stopped by " + std::string(stop);
}

bool is_log_word(std::string_view word, const RunLog* log) {
    return log != nullptr && !log->word.empty() && word == log->word;
}

std::string cmd_word(const std::string& path) {
    // Blanks and cmd's other delimiters (, ; =) split a word, & | < > ( )
    // end a command, ^ escapes: none of them inside double quotes.
    if (path.find_first_of(" \t&|<>^%,;=()") == std::string::npos)
        return path;
    return "\"" + path + "\"";
}

LogCommand with_log_path(std::string_view text, const RunLog* log, bool cmd) {
    std::string out;
    bool replaced = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = at;
        while (end < text.size() && !is_blank(text[end]))
            ++end;
        std::string_view word = text.substr(at, end - at);
        bool ours = end > at && is_log_word(word, log);
        if (ours && (cmd || plain_word(log->path))) {
            std::string base = option_proof(log->path);
            std::string path = cmd ? cmd_word(base) : base;
            out += path;
            replaced = true;
        } else {
            out += word;
        }
        for (at = end; at < text.size() && is_blank(text[at]); ++at)
            out += text[at];
    }
    if (!cmd)
        return {{}, out};
    // cmd expands %NAME% on a /C line even inside quotes, and no escape
    // keeps it from it (a caret neither): a % in the path is safe only
    // when it is the line's one %, with nothing to pair with.
    if (replaced && log->path.find('%') != std::string::npos &&
        std::count(out.begin(), out.end(), '%') > 1)
        return failure<LogCommand>("cmd would expand the % in " + log->path);
    // cmd /C takes the first and last quote off a line that begins with
    // one, unless they are its only two and hold a program's name as it
    // stands, with none of & < > ( ) @ ^ | in it ("C:\Program Files
    // (x86)\7-Zip\7z.exe" is none, nor "%ZIPDIR%\7z.exe"): one more
    // pair around the line keeps them either way.
    std::size_t first = out.find_first_not_of(" \t");
    if (first != std::string::npos && out[first] == '"')
        out = out.substr(0, first) + "\"" + out.substr(first) + "\"";
    return {{}, out};
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (is_blank(c)) {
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
    bool stand_in = program.empty() && names_pkzip(words[0]);
    if (program.empty() && !stand_in) {
        console_put_line(dos_text::bad_command);
        return failure("not found");
    }
    std::vector<std::string> args = {stand_in ? "PKZIP" : words[0]};
    for (std::size_t i = 1; i < words.size(); ++i) {
        args.push_back(host_argument(words[i], log));
        if (stand_in && is_log_word(words[i], log))
            held_log_member = {args.back(), log->held};
    }
    ProgramRun run = run_program(program, args);
    held_log_member = {};
    if (run.ok)
        return {};
    if (!run.started)
        console_put_line(dos_text::bad_command);
    return failure(run.why);
}
