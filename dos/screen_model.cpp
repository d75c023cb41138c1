/*
 * Tracks the DOS cursor and appends, in order, the operations that bring the terminal along. Text
 * bytes enter through screen_put, and glyphs go through show, which leaves the move after a full
 * row pending in wrapped. Later steps must settle or drop that pending move before they use the
 * column, because col still points at the filled last cell.
 */
#include "dos/screen_model.h"

namespace {

constexpr std::size_t long_text = 256;

int last_window_row(const Screen& s) {
    return s.height >= 2 ? s.height - 2 : 0;
}

// A full row's due move comes before anything else is done.
void settle_wrap(Screen& s, ScreenOps& ops) {
    if (!s.wrapped)
        return;
    s.wrapped = false;
    ops.push_back({ScreenOp::wrap_move});
    s.col = 0;
    if (s.row < last_window_row(s))
        ++s.row;
}

void move_to(Screen& s, int row, int col, ScreenOps& ops) {
    s.row = row;
    s.col = col;
    ops.push_back({ScreenOp::move_to, 0, row, col});
}

void show(Screen& s, unsigned char byte, ScreenOps& ops) {
    settle_wrap(s, ops);
    ops.push_back({ScreenOp::glyph, byte});
    if (s.col + 1 < s.width)
        ++s.col;
    else
        s.wrapped = true;
}

} // namespace

bool needs_line_end_first(const Screen& s, std::size_t length) {
    bool mid_row = s.col > 0 && !s.wrapped;
    // At column 70 of 80, ten bytes still fit and eleven do not.
    return mid_row && (length > std::size_t(s.width - s.col) || length >= long_text);
}

void screen_line_end(Screen& s, ScreenOps& ops) {
    if (s.wrapped) { // the row was filled: its move is the line end
        settle_wrap(s, ops);
        return;
    }
    if (s.row > last_window_row(s)) // on the bottom row: go on above it
        move_to(s, last_window_row(s), s.col, ops);
    ops.push_back({ScreenOp::line_end});
    s.col = 0;
    if (s.row < last_window_row(s))
        ++s.row;
}

void screen_put(Screen& s, unsigned char byte, ScreenOps& ops) {
    switch (byte) {
    case '\r':
    case '\n':
        screen_line_end(s, ops);
        return;
    case 0x07:
        ops.push_back({ScreenOp::bell});
        return;
    case '\t': {
        settle_wrap(s, ops);
        // Column 5 takes three spaces to reach 8; column 79 takes one, which fills the row and
        // leaves the wrap pending.
        int spaces = 8 - s.col % 8;
        for (int i = 0; i < spaces; ++i)
            show(s, ' ', ops);
        return;
    }
    case 0x0B:
        // The cursor is placed absolutely, so a pending wrap is dropped, not carried out.
        s.wrapped = false;
        move_to(s, 0, 0, ops);
        return;
    case 0x0C:
        s.wrapped = false;
        s.row = s.col = 0;
        ops.push_back({ScreenOp::clear});
        return;
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F: {
        settle_wrap(s, ops);
        int row = s.row;
        int col = s.col;
        if (byte == 0x1C && col + 1 < s.width)
            ++col;
        if (byte == 0x1D && col > 0)
            --col;
        if (byte == 0x1E && row > 0)
            --row;
        if (byte == 0x1F && row < last_window_row(s))
            ++row;
        move_to(s, row, col, ops);
        return;
    }
    default:
        show(s, byte, ops);
    }
}

void screen_cursor_at(Screen& s, int row, int col, ScreenOps& ops) {
    // The terminal's cursor is already here, so no operation is sent unless it is on the bottom
    // row: with 25 rows, row 24 yields a move to row 23 and a line end.
    s.wrapped = false;
    s.row = row < 0 ? 0 : (row >= s.height ? s.height - 1 : row);
    s.col = col < 0 ? 0 : (col >= s.width ? s.width - 1 : col);
    if (s.row > last_window_row(s))
        screen_line_end(s, ops);
}
