// The DOS console on a POSIX host: a redirected output gets the DOS bytes;
// a terminal gets the DOS screen, kept as a model of width, height and cursor.
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <ctime>

#include "host/host.h"
#include "host/posix/posix_host.h"
#include "host/posix/terminal.h"

namespace {

constexpr std::size_t long_text = 256;

// Code page 437's pictures for the control bytes 00h-1Fh.
const char* const control_glyphs[32] = {
    " ",      "\u263A", "\u263B", "\u2665", "\u2666", "\u2663", "\u2660", "\u2022",
    "\u25D8", "\u25CB", "\u25D9", "\u2642", "\u2640", "\u266A", "\u266B", "\u263C",
    "\u25BA", "\u25C4", "\u2195", "\u203C", "\u00B6", "\u00A7", "\u25AC", "\u21A8",
    "\u2191", "\u2193", "\u2192", "\u2190", "\u221F", "\u2194", "\u25B2", "\u25BC"};

struct Console {
    bool out_redirected = true;
    bool in_redirected = true;
    int width = 80;
    int height = 25;
    int row = 0;
    int col = 0;
    bool pending_wrap = false; ///< the last column is written: the cursor is on the next row
    bool coloured = false;     ///< we set light grey on black and must undo it
    std::string out;           ///< bytes not yet written
    std::string glyphs[256];   ///< what each byte shows as on this terminal
};

Console con;

void flush_out() {
    std::size_t done = 0;
    while (done < con.out.size()) {
        ssize_t n = write(STDOUT_FILENO, con.out.data() + done, con.out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // write errors on the console are not reported
        done += std::size_t(n);
    }
    con.out.clear();
}

void emit(std::string_view bytes) {
    con.out += bytes;
}

std::string convert(iconv_t cd, std::string_view in) {
    char buffer[16];
    char* from = const_cast<char*>(in.data());
    std::size_t left = in.size();
    char* to = buffer;
    std::size_t room = sizeof buffer;
    if (iconv(cd, &from, &left, &to, &room) == std::size_t(-1) || left != 0)
        return {};
    return std::string(buffer, std::size_t(to - buffer));
}

// The glyph of every byte, in the terminal's character set.
void build_glyphs() {
    for (int c = 0; c < 32; ++c)
        con.glyphs[c] = control_glyphs[c];
    for (int c = 32; c < 127; ++c)
        con.glyphs[c] = std::string(1, char(c));
    con.glyphs[127] = "\u2302";
    iconv_t from437 = iconv_open("UTF-8", "CP437");
    for (int c = 128; c < 256; ++c) {
        std::string glyph;
        if (from437 != iconv_t(-1)) {
            char byte = char(c);
            glyph = convert(from437, std::string_view(&byte, 1));
        }
        con.glyphs[c] = glyph.empty() ? "?" : glyph;
    }
    if (from437 != iconv_t(-1))
        iconv_close(from437);
    const char* codeset = nl_langinfo(CODESET);
    if (std::strcmp(codeset, "UTF-8") == 0)
        return;
    iconv_t to_local = iconv_open((std::string(codeset) + "//TRANSLIT").c_str(), "UTF-8");
    for (int c = 0; c < 256; ++c) {
        if (c >= 32 && c < 127)
            continue;
        std::string local = to_local != iconv_t(-1) ? convert(to_local, con.glyphs[c]) : "";
        con.glyphs[c] = local.empty() ? "?" : local;
    }
    if (to_local != iconv_t(-1))
        iconv_close(to_local);
}

std::string grey_on_black() {
    if (terminal_number("colors") < 8)
        return {};
    return terminal_string("setaf", 7) + terminal_string("setab", 0);
}

// A line end on the screen: the start of the next row.
void new_row() {
    emit("\r\n");
    con.col = 0;
    con.pending_wrap = false;
    if (con.row < con.height - 2)
        ++con.row;
}

void show_glyph(unsigned char c) {
    if (con.pending_wrap)
        new_row();
    emit(con.glyphs[c]);
    if (++con.col == con.width) {
        con.col = con.width - 1;
        con.pending_wrap = true;
    }
}

void screen_char(unsigned char c) {
    switch (c) {
    case '\r':
    case '\n':
        new_row();
        break;
    case '\a':
        emit("\a");
        break;
    case '\t': {
        int column = con.pending_wrap ? 0 : con.col;
        int spaces = 8 - column % 8;
        for (int i = 0; i < spaces; ++i)
            show_glyph(' ');
        break;
    }
    default:
        show_glyph(c);
    }
}

void screen_text(std::string_view text) {
    for (char c : text)
        screen_char(static_cast<unsigned char>(c));
}

void redirected_text(std::string_view text) {
    for (char c : text) {
        if (c == '\r' || c == '\n')
            emit("\r\n");
        else if (c != '\0')
            con.out += c;
    }
}

} // namespace

void console_start() {
    con.out_redirected = !isatty(STDOUT_FILENO);
    con.in_redirected = !isatty(STDIN_FILENO);
    if (con.out_redirected)
        return;
    std::setlocale(LC_CTYPE, "");
    build_glyphs();
    terminal_load(STDOUT_FILENO);
    winsize size = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 1) {
        con.width = size.ws_col;
        con.height = size.ws_row;
    }
}

bool console_is_redirected() {
    return con.out_redirected;
}

void console_text(std::string_view text) {
    if (con.out_redirected)
        redirected_text(text);
    else
        screen_text(text);
    flush_out();
}

void console_line_end() {
    if (con.out_redirected)
        emit("\r\n");
    else
        new_row();
    flush_out();
}

void console_put_line(std::string_view text) {
    if (con.out_redirected) {
        redirected_text(text);
        emit("\r\n");
        flush_out();
        return;
    }
    // A text that does not fit the rest of the row starts on a new one.
    bool mid_row = con.col > 0 && !con.pending_wrap;
    if (mid_row && (text.size() > std::size_t(con.width - con.col) || text.size() >= long_text))
        new_row();
    screen_text(text);
    new_row();
    flush_out();
}

void console_line(std::string_view text) {
    HOST_ENTRY();
    console_put_line(text);
}

void clear_screen() {
    HOST_ENTRY();
    if (!con.out_redirected) {
        emit(grey_on_black());
        emit(terminal_string("clear"));
        con.coloured = true;
        con.row = con.col = 0;
        con.pending_wrap = false;
        flush_out();
        return;
    }
    int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return;
    if (terminal_load(tty)) {
        std::string clear = grey_on_black() + terminal_string("clear") + terminal_string("sgr0");
        ssize_t ignored = write(tty, clear.data(), clear.size());
        (void)ignored;
    }
    close(tty);
}

void console_after_command() {
    if (con.out_redirected)
        return;
    // Without asking the terminal, go on from the start of a new row.
    con.col = 0;
    con.pending_wrap = false;
}

void console_key_prompt() {
    if (con.out_redirected || con.in_redirected)
        return;
    console_put_line("");
    console_text("Hit any key to return to system");
    timespec pause = {0, 300 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    termios saved;
    bool have_modes = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (have_modes) {
        termios raw = saved;
        raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    tcflush(STDIN_FILENO, TCIFLUSH); // keys typed ahead do not count
    char key;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    if (have_modes)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    console_line_end();
}

void console_restore() {
    if (!con.out_redirected && con.coloured) {
        emit(terminal_string("sgr0"));
        con.coloured = false;
    }
    flush_out();
}
