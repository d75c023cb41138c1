// The DOS console's text on every host: a redirected output gets the DOS
// bytes (each CR and each LF as CR LF, no NUL), the console the DOS screen
// model's operations, drawn by the backend.
#include "host/console/console_text.h"

#include <string>

#include "host/backend.h"
#include "host/host.h"

namespace {

void screen_text(std::string_view text) {
    ScreenOps ops;
    for (char c : text)
        screen_put(console_screen(), static_cast<unsigned char>(c), ops);
    console_render(ops);
}

void screen_end_line() {
    ScreenOps ops;
    screen_line_end(console_screen(), ops);
    console_render(ops);
}

void redirected_text(std::string_view text) {
    std::string bytes;
    for (char c : text) {
        if (c == '\r' || c == '\n')
            bytes += "\r\n";
        else if (c != '\0')
            bytes += c;
    }
    console_emit(bytes);
}

} // namespace

void console_text(std::string_view text) {
    if (console_redirected())
        redirected_text(text);
    else
        screen_text(text);
    console_flush();
}

void console_line_end() {
    if (console_redirected())
        console_emit("\r\n");
    else
        screen_end_line();
    console_flush();
}

void console_put_line(std::string_view text) {
    if (console_redirected()) {
        redirected_text(text);
        console_emit("\r\n");
    } else {
        if (needs_line_end_first(console_screen(), text.size()))
            screen_end_line();
        screen_text(text);
        screen_end_line();
    }
    console_flush();
}

void console_line(std::string_view text) {
    HOST_ENTRY();
    console_put_line(text);
}
