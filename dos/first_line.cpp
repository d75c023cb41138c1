#include "dos/first_line.h"

void scan_first_line(FirstLineScan& scan, std::string_view bytes) {
    for (char c : bytes) {
        if (scan.ended)
            return;
        if (!scan.any_byte) {
            scan.any_byte = true;
            if (c == '\x1a') {
                scan.past_end = true;
                scan.ended = true;
                return;
            }
        }
        switch (c) {
        case '\x1a':
            scan.ended = true;
            break;
        case '\0':
            break; // dropped, and no bar to a CR after a LF
        case '\r':
            // A CR right after a lone LF is text; any other ends the line.
            if (!scan.after_lf) {
                scan.ended = true;
                break;
            }
            scan.text += c;
            scan.after_lf = false;
            break;
        case '\n':
            if (scan.lf_ends_line) {
                scan.ended = true;
                break;
            }
            scan.text += c;
            scan.after_lf = true;
            break;
        default:
            scan.text += c;
            scan.after_lf = c == '\n';
        }
    }
}
