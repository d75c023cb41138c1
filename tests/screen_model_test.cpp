// The screen model's arithmetic on a small 10x4 screen: wrapping, the line
// end after a full row, scrolling above the bottom row, control bytes.
#include <gtest/gtest.h>

#include "dos/screen_model.h"

namespace {

using Op = ScreenOp;

// A short picture of the operations: glyphs as themselves, | line end,
// ~ wrap move, @r,c move, # clear, ! bell.
std::string picture(const ScreenOps& ops) {
    std::string out;
    for (const ScreenOp& op : ops) {
        switch (op.kind) {
        case Op::glyph:
            out += char(op.byte);
            break;
        case Op::line_end:
            out += '|';
            break;
        case Op::wrap_move:
            out += '~';
            break;
        case Op::move_to:
            out += "@" + std::to_string(op.row) + "," + std::to_string(op.col);
            break;
        case Op::clear:
            out += '#';
            break;
        case Op::bell:
            out += '!';
            break;
        }
    }
    return out;
}

struct LineCase {
    const char* what;
    int row, col; // where the cursor starts
    std::string text;
    const char* ops; // console_line's operations
    int end_row, end_col;
};

// A console line: rule 2's line end first, the text, then the line end.
class ConsoleLine : public testing::TestWithParam<LineCase> {};

TEST_P(ConsoleLine, WrapsAndScrollsTheDosWay) {
    const LineCase& c = GetParam();
    Screen screen{10, 4, c.row, c.col, false};
    ScreenOps ops;
    if (needs_line_end_first(screen, c.text.size()))
        screen_line_end(screen, ops);
    for (char b : c.text)
        screen_put(screen, static_cast<unsigned char>(b), ops);
    screen_line_end(screen, ops);
    EXPECT_EQ(picture(ops), c.ops) << c.what;
    EXPECT_EQ(screen.row, c.end_row) << c.what;
    EXPECT_EQ(screen.col, c.end_col) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ConsoleLine,
    testing::Values(
        LineCase{"short", 0, 0, "abc", "abc|", 1, 0}, LineCase{"empty", 1, 0, "", "|", 2, 0},
        LineCase{"exact fit leaves no empty row", 0, 0, "0123456789", "0123456789~", 1, 0},
        LineCase{"wraps", 0, 0, "0123456789ab", "0123456789~ab|", 2, 0},
        LineCase{"last window row scrolls", 2, 0, "x", "x|", 2, 0},
        LineCase{"fits the rest of the row", 1, 4, "abcdef", "abcdef~", 2, 0},
        LineCase{"does not fit: new row first", 1, 5, "abcdef", "|abcdef|", 2, 0},
        LineCase{"line end on the bottom row scrolls the window", 3, 4, "ab", "ab@2,6|", 2, 0},
        LineCase{"tab to 1+8k", 0, 2, "\tx", "      x|", 1, 0},
        LineCase{"tab at a stop moves 8", 0, 0, "\tx", "        x|", 1, 0},
        LineCase{"cr and lf start rows", 0, 0, "a\rb\nc", "a|b|c|", 2, 0},
        LineCase{"bell", 0, 0, "a\ab", "a!b|", 1, 0},
        LineCase{"home", 2, 0,
                 "a\x0b"
                 "b",
                 "a@0,0b|", 1, 0},
        LineCase{"clear", 2, 0,
                 "a\x0c"
                 "b",
                 "a#b|", 1, 0},
        LineCase{"right left up down", 1, 0, "\x1c\x1c\x1d\x1e\x1f\x1f\x1f",
                 "@1,1@1,2@1,1@0,1@1,1@2,1@2,1|", 2, 0},
        LineCase{"controls show as glyphs", 0, 0, std::string("\x01\x1b\xfe", 3), "\x01\x1b\xfe|",
                 1, 0}));

// A text of 256 bytes or more always starts a new row when mid-row.
TEST(ScreenModel, LongTextStartsANewRow) {
    Screen wide{400, 25, 0, 3, false};
    EXPECT_FALSE(needs_line_end_first(wide, 255));
    EXPECT_TRUE(needs_line_end_first(wide, 256));
    Screen at_start{400, 25, 0, 0, false};
    EXPECT_FALSE(needs_line_end_first(at_start, 300));
}

// Where a child program left the cursor.
TEST(ScreenModel, GoesOnWhereAChildLeftTheCursor) {
    Screen screen{10, 4};
    ScreenOps ops;
    screen_cursor_at(screen, 1, 7, ops);
    EXPECT_EQ(picture(ops), "");
    EXPECT_EQ(screen.row, 1);
    EXPECT_EQ(screen.col, 7);
    screen_cursor_at(screen, 3, 5, ops); // the bottom row
    EXPECT_EQ(picture(ops), "@2,5|");
    EXPECT_EQ(screen.row, 2);
    EXPECT_EQ(screen.col, 0);
}

} // namespace
