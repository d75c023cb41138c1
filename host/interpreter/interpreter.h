// The stand-in for COMMAND.COM /C, the same on every host. It never hands
// the text to a shell: the text is split into words at blanks and tabs,
// DEL is built in, and any other first word names a program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/backend.h"

/// The words of a command text; nothing in them is interpreted.
std::vector<std::string> split_words(std::string_view text);

/// Runs the text as COMMAND.COM /C would: ok when it succeeded; else it
/// says what went wrong ("exit status 12", "not found"). The log's word,
/// when `log` is given, is the run's log.
Outcome interpret(std::string_view text, const RunLog* log);

/// Whether a program word names PKZIP: its last component PKZIP or
/// PKZIP.EXE, in any case.
bool names_pkzip(const std::string& word);

/// Whether the word is the run's log's: its name as it stands in ZEV's
/// command lines.
bool is_log_word(std::string_view word, const RunLog* log);

/// A command text for another interpreter, or why there is none.
struct LogCommand : Outcome {
    std::string text;
};
/// The command text for another interpreter, each of the log's words
/// replaced by the log's host path: through cmd.exe (`cmd`) as cmd_word
/// gives it; for any other, only where the path is one plain word, for
/// no quoting is known there. Not ok when cmd cannot be given the path
/// safely.
LogCommand with_log_path(std::string_view text, const RunLog* log, bool cmd);

/// A host path as one word of a cmd.exe /C line: in double quotes when it
/// holds a blank or a character that cmd interprets.
std::string cmd_word(const std::string& path);

/// Why a command failed when a stop ("signal 15", "Ctrl-C") came while it
/// ran: whatever it ended with, its work was cut short.
std::string stopped_by(std::string_view stop);

// What the interpreter takes from the backend:

/// The program a first word names: a word with a slash or backslash is a
/// path, a bare word is looked for on the search path. Empty when none.
std::string find_program(const std::string& word);
/// Whether anything exists at the host path.
bool host_path_exists(const std::string& path);
/// Deletes the plain file at the host path; a device or FIFO never.
Outcome delete_plain_file(const std::string& path);
/// How a program's run ended.
/// ok when it ended with status 0; else why: "exit status 12", "cannot
/// start: ...".
struct ProgramRun : Outcome {
    bool started = true; ///< false when it could not be started at all
};
/// A program that could not be started, and why.
inline ProgramRun not_started(std::string why) {
    ProgramRun run = failure<ProgramRun>(std::move(why));
    run.started = false;
    return run;
}
/// Runs the program with `args` (args[0] its name) to its end, or the
/// built-in PKZIP when `program` is empty.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args);
