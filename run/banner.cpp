/*
 * Prints a fixed block of text through console_line, in array order; its title is the same
 * constant that the --version answer prints.
 */
#include "run/banner.h"

#include "host/host.h"

void show_banner() {
    // Adding or dropping an entry also changes the count stated in banner.h.
    const char* const lines[] = {
        "",
        program_title,
        "",
        "From the sysop's desk of the Lantern Hill BBS",
        "",
        "If ZEV keeps your logs tidy, a small donation would be welcome:",
        "",
        "    Lantern Hill BBS",
        "    Box 1187, Station B",
        "    Cedar Ford, Anyshire 00000",
        "",
        "Every donation encourages further free programs.",
        "",
    };
    for (const char* line : lines)
        console_line(line);
}
