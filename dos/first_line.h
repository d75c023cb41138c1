// The DOS rules for a text file's first line, fed a chunk at a time so that
// the file is read only as far as the line reaches.
#pragma once

#include <string>
#include <string_view>

/// What has been taken of the first line so far.
struct FirstLineScan {
    /// The host's own text files end lines with LF alone: then a LF ends
    /// the line too. (CR, CR LF and 1Ah keep their DOS meaning.)
    bool lf_ends_line = false;
    std::string text;
    bool any_byte = false; ///< a byte of the file has been seen
    bool past_end = false; ///< the file's first byte was 1Ah
    bool ended = false;    ///< a CR (or LF), or a 1Ah ended the line
    bool after_lf = false; ///< the last byte taken into the text was a LF
};

/// Takes the next bytes of the file. Stops taking at the end of the line.
void scan_first_line(FirstLineScan& scan, std::string_view bytes);
