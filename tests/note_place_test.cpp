// Where a note goes: over 1Ah bytes only when nothing but 1Ah follows, and
// after a line end when the log's last line has none.
#include <gtest/gtest.h>

#include "dos/note_place.h"

namespace {

struct PlaceCase {
    const char* what;
    std::string file; // the whole file (short ones), or its tail
    std::uint64_t size;
    std::uint64_t at;
    bool over;
    bool line_end_first;
};

TEST(NotePlace, OverTrailing1AhOnlyAndAfterALineEnd) {
    const std::string eofs(128, '\x1a');
    const PlaceCase cases[] = {
        {"empty", "", 0, 0, false, false},
        {"ends with CR LF", "old\r\n", 5, 5, false, false},
        {"ends with LF", "old\n", 4, 4, false, false},
        {"ends with CR", "old\r", 4, 4, false, false},
        {"no line end", "old", 3, 3, false, true},
        {"one 1Ah after a line", "old\r\n\x1a", 6, 5, true, false},
        {"1Ahs after a line", "old\r\n\x1a\x1a\x1a", 8, 5, true, false},
        {"1Ah after a cut line", "old\x1a", 4, 3, true, true},
        {"only 1Ah", "\x1a", 1, 0, true, false},
        {"text after a 1Ah",
         "old\r\n\x1a"
         "board\r\n",
         13, 13, false, false},
        {"text without a line end after a 1Ah",
         "a\x1a"
         "b",
         3, 3, false, true},
        {"1Ah in the middle and at the end",
         "a\x1a"
         "b\r\n\x1a",
         6, 5, true, false},
        // A tail of 129 bytes: the 1Ahs fill the last 128, the byte before
        // them is the last line's end.
        {"128 1Ahs after a line", "\n" + eofs, 1000, 872, true, false},
        {"128 1Ahs after a cut line", "x" + eofs, 1000, 872, true, true},
        // A longer run: from its first byte in the last 128.
        {"200 1Ahs", "\x1a" + eofs, 1000, 872, true, true},
        // A 1Ah further back than 128 bytes is not looked for.
        {"1Ah too early", "\x1a" + std::string(128, 'y'), 1000, 1000, false, true},
    };
    for (const PlaceCase& c : cases) {
        NotePlace place = place_note(c.file, c.size);
        EXPECT_EQ(place.at, c.at) << c.what;
        EXPECT_EQ(place.over, c.over) << c.what;
        EXPECT_EQ(place.line_end_first, c.line_end_first) << c.what;
    }
}

} // namespace
