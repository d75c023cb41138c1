// The DOS text screen as a model: where the cursor is, how text wraps and
// scrolls, what the control bytes do. Pure arithmetic; the backend turns
// its operations into terminal output.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

/// The screen's size and cursor. Rows above the bottom one are the text
/// window; the bottom row never scrolls.
struct Screen {
    int width = 80;
    int height = 25;
    int row = 0;
    int col = 0;
    /// The last glyph filled the row: DOS has the cursor on the next row,
    /// the terminal has not been moved there yet.
    bool wrapped = false;
};

/// What the terminal must be told.
struct ScreenOp {
    enum Kind {
        glyph,     ///< show `byte` at the cursor, which then moves right
        line_end,  ///< to the start of the next row; scrolls the window on its last row
        wrap_move, ///< the move a full row has made due
        move_to,   ///< put the cursor at `row`, `col`
        clear,     ///< blank the screen, cursor top left
        bell,
    };
    Kind kind;
    unsigned char byte = 0;
    int row = 0;
    int col = 0;
    bool operator==(const ScreenOp&) const = default;
};

using ScreenOps = std::vector<ScreenOp>;

/// True when a text of `length` bytes must start on a new row: the cursor
/// is mid-row and the text does not fit the rest of it, or is 256 bytes or more.
bool needs_line_end_first(const Screen& screen, std::size_t length);

/// One byte of text, with the DOS meaning of the control bytes.
void screen_put(Screen& screen, unsigned char byte, ScreenOps& ops);

/// A line end.
void screen_line_end(Screen& screen, ScreenOps& ops);

/// The cursor is where a child program left it (0-based); on the bottom
/// row, a line end scrolls the window so that output goes on above it.
void screen_cursor_at(Screen& screen, int row, int col, ScreenOps& ops);
