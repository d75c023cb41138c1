// Where a note goes in a log: the DOS 1Ah rule, kept only where it cannot
// cost a line the board wrote.
#pragma once

#include <cstdint>
#include <string_view>

/// How far back from the end an end-of-file byte (1Ah) is looked for.
inline constexpr std::uint64_t eof_window = 128;

struct NotePlace {
    std::uint64_t at = 0;        ///< where the note starts
    bool over = false;           ///< it writes over 1Ah bytes from `at` on
    bool line_end_first = false; ///< the log's last line has no line end: CR LF first
};

/// The place for a note in a file of `size` bytes whose last bytes are
/// `tail` (at most eof_window + 1 of them, ending at the end). The note
/// goes over the 1Ah bytes that end the file, from the first of them within
/// the last eof_window bytes: nothing but 1Ah follows it. Otherwise it is
/// appended, so that text after a 1Ah stays.
NotePlace place_note(std::string_view tail, std::uint64_t size);
