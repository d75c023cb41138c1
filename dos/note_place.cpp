#include "dos/note_place.h"

NotePlace place_note(std::string_view tail, std::uint64_t size) {
    NotePlace place;
    place.at = size;
    std::size_t window = tail.size() < eof_window ? tail.size() : std::size_t(eof_window);
    std::size_t first = tail.size() - window;
    // The run of 1Ah bytes that ends the file, from its first byte within
    // the window: nothing but 1Ah follows it.
    std::size_t last_text = tail.find_last_not_of('\x1a');
    std::size_t eof = last_text == std::string_view::npos ? 0 : last_text + 1;
    if (eof < tail.size()) {
        eof = eof < first ? first : eof;
        place.at = size - (tail.size() - eof);
        place.over = true;
    }
    // The byte before the note, when the tail reaches back to it.
    std::size_t before = tail.size() - std::size_t(size - place.at);
    if (place.at > 0 && before > 0) {
        char last = tail[before - 1];
        place.line_end_first = last != '\n' && last != '\r';
    }
    return place;
}
