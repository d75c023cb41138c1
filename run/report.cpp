/*
 * Joins a label and its value into one aligned console line.
 */
#include "run/report.h"

#include <string>

#include "host/host.h"

void report_line(std::string_view label, std::string_view value) {
    std::string padded(label);
    // A label over 25 characters stays whole and pushes "> " right.
    if (padded.size() < 25)
        padded.resize(25, ' ');
    console_line(join_text({padded, "> ", value}));
}
