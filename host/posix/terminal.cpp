#include "host/posix/terminal.h"

#include <curses.h>
#include <term.h>

namespace {

std::string* collected = nullptr;

int collect(int c) {
    collected->push_back(char(c));
    return c;
}

std::string without_padding(const char* cap) {
    if (cap == nullptr || cap == reinterpret_cast<const char*>(-1))
        return {};
    std::string out;
    collected = &out;
    tputs(cap, 1, collect);
    collected = nullptr;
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
