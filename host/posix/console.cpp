// The DOS console on a POSIX host: a redirected output gets the DOS bytes;
// a terminal gets the DOS screen, kept as a model of width, height and cursor.
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/host.h"
#include "host/posix/posix_host.h"
#include "host/posix/terminal.h"
#include "host/screen_model.h"

namespace {

// Code page 437's pictures for the control bytes 00h-1Fh.
const char* const control_glyphs[32] = {
    " ",      "\u263A", "\u263B", "\u2665", "\u2666", "\u2663", "\u2660", "\u2022",
    "\u25D8", "\u25CB", "\u25D9", "\u2642", "\u2640", "\u266A", "\u266B", "\u263C",
    "\u25BA", "\u25C4", "\u2195", "\u203C", "\u00B6", "\u00A7", "\u25AC", "\u21A8",
    "\u2191", "\u2193", "\u2192", "\u2190", "\u221F", "\u2194", "\u25B2", "\u25BC"};

struct Console {
    bool out_redirected = true;
    bool in_redirected = true;
    Screen screen;
    bool owns_screen = false; ///< we set colours and the window, and must undo them
    std::string out;          ///< bytes not yet written
    std::string glyphs[256];  ///< what each byte shows as on this terminal
    std::string wrap_move;    ///< what moves the terminal on after a full row
};

Console con;

// What gives the terminal back, kept ready for a signal handler.
char restore_bytes[256];
std::size_t restore_size = 0;
// Terminal modes that a raw read changed, for a signal handler to put back.
volatile std::sig_atomic_t raw_fd = -1;
termios raw_saved;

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

// The text window: every row but the bottom one scrolls. Setting it homes
// the cursor on many terminals, so the cursor is saved around it.
std::string window_rows(int last_row) {
    std::string region = terminal_string("csr", 0, last_row);
    if (region.empty())
        return {};
    return terminal_string("sc") + region + terminal_string("rc");
}

void render(const ScreenOps& ops) {
    for (const ScreenOp& op : ops) {
        switch (op.kind) {
        case ScreenOp::glyph:
            emit(con.glyphs[op.byte]);
            break;
        case ScreenOp::line_end:
            emit("\r\n");
            break;
        case ScreenOp::wrap_move:
            emit(con.wrap_move);
            break;
        case ScreenOp::move_to:
            emit(terminal_string("cup", op.row, op.col));
            break;
        case ScreenOp::clear:
            emit(terminal_string("clear"));
            break;
        case ScreenOp::bell: {
            std::string bell = terminal_string("bel");
            emit(bell.empty() ? "\a" : bell);
            break;
        }
        }
    }
}

void screen_text(std::string_view text) {
    ScreenOps ops;
    for (char c : text)
        screen_put(con.screen, static_cast<unsigned char>(c), ops);
    render(ops);
}

void screen_end_line() {
    ScreenOps ops;
    screen_line_end(con.screen, ops);
    render(ops);
}

void redirected_text(std::string_view text) {
    for (char c : text) {
        if (c == '\r' || c == '\n')
            emit("\r\n");
        else if (c != '\0')
            con.out += c;
    }
}

void put_back_raw_modes() {
    int fd = raw_fd;
    if (fd >= 0)
        tcsetattr(fd, TCSANOW, &raw_saved);
    raw_fd = -1;
}

// Keys are read one by one, unechoed, until put_back_raw_modes.
bool enter_raw_modes(int fd, cc_t min_bytes) {
    if (tcgetattr(fd, &raw_saved) != 0)
        return false;
    termios raw = raw_saved;
    raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
    raw.c_cc[VMIN] = min_bytes;
    raw.c_cc[VTIME] = 0;
    raw_fd = fd;
    return tcsetattr(fd, TCSANOW, &raw) == 0;
}

// A signal that ends the run leaves the terminal as it found it.
void restore_and_die(int sig) {
    put_back_raw_modes();
    if (restore_size) {
        ssize_t ignored = write(STDOUT_FILENO, restore_bytes, restore_size);
        (void)ignored;
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void catch_ending_signals() {
    struct sigaction action = {};
    action.sa_handler = restore_and_die;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        if (!ignored_at_start(sig)) // nohup's SIGHUP stays ignored
            sigaction(sig, &action, nullptr);
}

// Asks the terminal where its cursor is (0-based); false without an answer.
bool ask_cursor(int& row, int& col) {
    std::string ask = terminal_string("u7");
    if (ask.empty())
        return false;
    int fd = isatty(STDIN_FILENO) ? STDIN_FILENO : open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool answered = false;
    if (enter_raw_modes(fd, 0)) {
        emit(ask);
        flush_out();
        std::string reply;
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        while (reply.find('R') == std::string::npos) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long waited =
                (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
            pollfd ready = {fd, POLLIN, 0};
            if (waited >= 500 || poll(&ready, 1, int(500 - waited)) <= 0)
                break;
            char buffer[32];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            reply.append(buffer, std::size_t(n));
        }
        put_back_raw_modes();
        std::size_t at = reply.rfind("\033[");
        answered = at != std::string::npos &&
                   std::sscanf(reply.c_str() + at, "\033[%d;%dR", &row, &col) == 2;
        --row;
        --col;
    }
    if (fd != STDIN_FILENO)
        close(fd);
    return answered;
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
        con.screen.width = size.ws_col;
        con.screen.height = size.ws_row;
    }
    // With the pending wrap of most terminals (or none at all) a full row
    // still needs its line end; with an immediate wrap it has had it.
    bool moves_at_once = terminal_flag("am") && !terminal_flag("xenl");
    con.wrap_move = moves_at_once ? "" : "\r\n";
    catch_ending_signals();
}

void host_message(std::string_view text) {
    HOST_ENTRY();
    emit(text);
    flush_out();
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
        screen_end_line();
    flush_out();
}

void console_put_line(std::string_view text) {
    if (con.out_redirected) {
        redirected_text(text);
        emit("\r\n");
        flush_out();
        return;
    }
    if (needs_line_end_first(con.screen, text.size()))
        screen_end_line();
    screen_text(text);
    screen_end_line();
    flush_out();
}

void console_line(std::string_view text) {
    HOST_ENTRY();
    console_put_line(text);
}

void clear_screen() {
    HOST_ENTRY();
    if (!con.out_redirected) {
        int last = con.screen.height - 1;
        std::string restore = window_rows(last) + terminal_string("sgr0");
        if (restore.size() <= sizeof restore_bytes) {
            std::memcpy(restore_bytes, restore.data(), restore.size());
            restore_size = restore.size();
        }
        emit(grey_on_black());
        emit(window_rows(last - 1));
        emit(terminal_string("clear"));
        con.owns_screen = true;
        con.screen.row = con.screen.col = 0;
        con.screen.wrapped = false;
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
    if (con.owns_screen) // a child may have reset the window
        emit(window_rows(con.screen.height - 2));
    int row = 0;
    int col = 0;
    ScreenOps ops;
    if (ask_cursor(row, col)) {
        screen_cursor_at(con.screen, row, col, ops);
    } else { // no answer: go on from the start of a new row
        con.screen.wrapped = false;
        screen_line_end(con.screen, ops);
    }
    render(ops);
    flush_out();
}

void console_key_prompt() {
    if (con.out_redirected || con.in_redirected)
        return;
    console_put_line("");
    console_text("Hit any key to return to system");
    timespec pause = {0, 300 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    tcflush(STDIN_FILENO, TCIFLUSH); // keys typed ahead do not count
    bool raw = enter_raw_modes(STDIN_FILENO, 1);
    char key;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    if (raw)
        put_back_raw_modes();
    console_line_end();
}

void console_restore() {
    if (!con.out_redirected && con.owns_screen) {
        emit(std::string_view(restore_bytes, restore_size));
        con.owns_screen = false;
    }
    flush_out();
}
