// The DOS console's text, the same on every host (console_text.cpp), and
// what it takes from the backend's console: the screen model, drawing its
// operations, and the bytes of a redirected output.
#pragma once

#include <string_view>

#include "dos/screen_model.h"

/// The text, without a line end.
void console_text(std::string_view text);
void console_line_end();

// What the backend's console gives:

/// Standard output is not the console: it gets the DOS bytes.
bool console_redirected();
/// The console's DOS screen.
Screen& console_screen();
/// Draws the screen model's operations on the console.
void console_render(const ScreenOps& ops);
/// Bytes for a redirected output, kept until the flush.
void console_emit(std::string_view bytes);
/// Writes what was kept.
void console_flush();
