#include "run/start_up.h"

#include "host/dos_name.h"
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

} // namespace

void scan_options(RunState& state) {
    do {
        state.option_seen = false;
        if (ends_with_switch(state.source_name, "/k")) {
            console_line("/K eep option used.");
            cut_switch(state.source_name);
            state.keep_log = true;
            state.option_seen = true;
        }
        if (ends_with_switch(state.source_name, "/p")) {
            console_line("/PKZip used.");
            cut_switch(state.source_name);
            state.use_pkzip = true;
            state.option_seen = true;
        }
    } while (state.option_seen);
}

void start_up(RunState& state) {
    state.source_name = command_tail();
    clear_screen();
    show_banner();
    scan_options(state);
    report_line("Source file name", state.source_name);
    state.run_date = date_text();
    report_line("Today's date is", date_text());
}
