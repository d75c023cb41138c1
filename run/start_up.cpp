#include "run/start_up.h"

#include "dos/dos_name.h"
#include "dos/messages.h"
#include "run/banner.h"
#include "run/report.h"

namespace {

// True when the text's last two characters (all of it when shorter) are
// `tag` in small letters.
bool ends_with_switch(const Text& text, std::string_view tag) {
    std::string_view tail(text);
    if (tail.size() > 2)
        tail.remove_prefix(tail.size() - 2);
    return dos_lower(tail) == tag;
}

// Cuts the switch and the blanks now at the end of the name.
void cut_switch(Text& text) {
    text.resize(text.size() >= 2 ? text.size() - 2 : 0);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
}

// The answer to --help, in the host's own line ends, with the program named
// as its host's users type it.
Text usage_text() {
    return join_text(
        {"Usage: ", program_name, " LOGNAME [/K] [/P]\n",
         "Appends a note to the activity log LOGNAME, packs the log into an archive\n"
         "named for the day (mmddyy) in the working directory, then deletes it and\n"
         "starts the new log with the note.\n"
         "\n"
         "  /K  keep the log: archive it, but do not delete it\n"
         "  /P  archive with PKZIP (built in when none is installed); zev.cfg is not read\n"
         "\n"
         "Without /P the first line of zev.cfg in the working directory is the\n"
         "archiver command, run as\n"
         "  <first line of zev.cfg> <archive name> <log name>\n"
         "\n"
         "Exit code: 0 done, 1 a fatal error, 2 the archiver or the delete failed.\n"
         "  ",
         program_name, " --version   the version\n"});
}

// --help, --version and /? (the whole tail, in any case) are answered
// before the DOS screen is touched; so are -h, -help, /h and /help, where
// the user looks for help, unless a file of that name exists (they would
// otherwise make a log of that name, /h one at the root). Any other tail
// names the log as it would on DOS.
bool asks_for_help(const Text& tail) {
    if (tail == "--HELP" || tail == "/?")
        return true;
    for (const char* ask : {"-H", "-HELP", "/H", "/HELP"})
        if (tail == ask)
            return !tail_names_file();
    return false;
}

void answer_host_questions(const Text& tail) {
    if (asks_for_help(tail)) {
        host_message(usage_text());
        normal_end();
    }
    if (tail == "--VERSION") {
        host_message(join_text({program_title, "\n"}));
        normal_end();
    }
}

} // namespace

void scan_options(RunState& state) {
    do {
        state.option_seen = false;
        if (ends_with_switch(state.source_name, "/k")) {
            console_line(dos_text::keep_used);
            cut_switch(state.source_name);
            state.keep_log = true;
            state.option_seen = true;
        }
        if (ends_with_switch(state.source_name, "/p")) {
            console_line(dos_text::pkzip_used);
            cut_switch(state.source_name);
            state.use_pkzip = true;
            state.option_seen = true;
        }
    } while (state.option_seen);
}

void start_up(RunState& state) {
    state.source_name = command_tail();
    answer_host_questions(state.source_name);
    clear_screen();
    show_banner();
    scan_options(state);
    report_line(dos_text::source_file_name, state.source_name);
    state.run_date = date_text();
    report_line(dos_text::todays_date, date_text());
}
