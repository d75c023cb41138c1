#include "host/posix/terminal.h"

#include <curses.h>
#include <term.h>

#include <string_view>

namespace {

// The length of the padding spec `$<5>`, `$<2.5*/>` at the start of `text`;
// 0 when it is not one and the bytes stand for themselves.
std::size_t padding_size(std::string_view text) {
    if (text.substr(0, 2) != "$<")
        return 0;
    const char* digits = "0123456789";
    std::size_t at = text.find_first_not_of(digits, 2);
    bool delay = at != 2;
    if (at < text.size() && text[at] == '.') {
        std::size_t tenths = at + 1;
        at = text.find_first_not_of(digits, tenths);
        delay = delay || at != tenths;
    }
    if (!delay || at == std::string_view::npos)
        return 0;
    at = text.find_first_not_of("*/", at);
    return at < text.size() && text[at] == '>' ? at + 1 : 0;
}

// Modern terminals need no delays, and padding would be sent as NUL bytes.
std::string without_padding(const char* cap) {
    if (cap == nullptr || cap == reinterpret_cast<const char*>(-1))
        return {};
    std::string_view text(cap);
    std::string out;
    while (!text.empty()) {
        std::size_t pad = padding_size(text);
        if (pad) {
            text.remove_prefix(pad);
        } else {
            out += text.front();
            text.remove_prefix(1);
        }
    }
    return out;
}

} // namespace

bool terminal_load(int fd) {
    int status = 0;
    return setupterm(nullptr, fd, &status) == OK;
}

std::string terminal_string(const char* name) {
    return without_padding(tigetstr(name));
}

std::string terminal_string(const char* name, int first, int second) {
    char* cap = tigetstr(name);
    if (cap == nullptr || cap == reinterpret_cast<char*>(-1))
        return {};
    return without_padding(tiparm(cap, first, second));
}

int terminal_number(const char* name) {
    int value = tigetnum(name);
    return value < 0 ? -1 : value;
}

bool terminal_flag(const char* name) {
    return tigetflag(name) > 0;
}
