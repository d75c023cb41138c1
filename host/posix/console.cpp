// The DOS console on a POSIX host: a redirected output gets the DOS bytes;
// a terminal gets the DOS screen, kept as a model of width, height and cursor.
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "dos/screen_model.h"
#include "host/console/console_text.h"
#include "host/host.h"
#include "host/posix/posix_host.h"
#include "host/posix/terminal.h"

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

// What gives the terminal back, kept ready for a signal handler: it uses the
// text only while restore_ready is set, which it is not while the text changes.
std::string restore_bytes;
volatile std::sig_atomic_t restore_ready = 0;
// Terminal modes that a raw read changed, for a signal handler to put back.
volatile std::sig_atomic_t raw_fd = -1;
termios raw_saved; ///< the modes before
termios raw_set;   ///< the modes ZEV set
sigset_t raw_mask; ///< the signal mask before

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

// Only the terminal's foreground process group may change its modes: any
// other is stopped for trying (SIGTTOU), and a job can be moved to the
// background at any moment, so this is asked before each use.
bool in_foreground(int fd) {
    pid_t group = tcgetpgrp(fd);
    return group != -1 && group == getpgrp();
}

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A shell that took the terminal from ZEV meanwhile has set its own modes,
// which stay.
void put_back_raw_modes() {
    int fd = raw_fd;
    if (fd < 0)
        return;
    termios now;
    if (in_foreground(fd) || (tcgetattr(fd, &now) == 0 && same_modes(now, raw_set)))
        tcsetattr(fd, TCSANOW, &raw_saved);
    raw_fd = -1;
    sigprocmask(SIG_SETMASK, &raw_mask, nullptr);
}

// Keys are read one by one, unechoed, until put_back_raw_modes; never in
// the background. Until then a job moved to the background is not stopped
// for terminal access (SIGTTIN, SIGTTOU): its read fails instead.
bool enter_raw_modes(int fd, cc_t min_bytes) {
    sigset_t job_control;
    sigemptyset(&job_control);
    sigaddset(&job_control, SIGTTIN);
    sigaddset(&job_control, SIGTTOU);
    sigprocmask(SIG_BLOCK, &job_control, &raw_mask);
    if (!in_foreground(fd) || tcgetattr(fd, &raw_saved) != 0) {
        sigprocmask(SIG_SETMASK, &raw_mask, nullptr);
        return false;
    }
    raw_set = raw_saved;
    raw_set.c_lflag &= tcflag_t(~(ICANON | ECHO));
    raw_set.c_cc[VMIN] = min_bytes;
    raw_set.c_cc[VTIME] = 0;
    raw_fd = fd;
    if (tcsetattr(fd, TCSANOW, &raw_set) == 0)
        return true;
    put_back_raw_modes();
    return false;
}

// A signal that ends the run leaves the terminal as it found it.
void restore_and_die(int sig) {
    put_back_raw_modes();
    if (restore_ready) {
        ssize_t ignored = write(STDOUT_FILENO, restore_bytes.data(), restore_bytes.size());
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

// Milliseconds left until `deadline`, at least 0.
int left_until(const timespec& deadline) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long left = (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1000000;
    return left > 0 ? int(left) : 0;
}

// One byte of the terminal, waiting until `deadline` at most.
bool read_byte(int fd, const timespec& deadline, char& byte) {
    for (;;) {
        pollfd ready = {fd, POLLIN, 0};
        int n = poll(&ready, 1, left_until(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        ssize_t got = read(fd, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        return got == 1;
    }
}

// Asks the terminal where its cursor is (0-based); false without an answer.
// Keys already typed ahead would be taken for the reply, or the reply for
// keys: with any waiting, the terminal is not asked.
bool ask_cursor(int& row, int& col) {
    std::string ask = terminal_string("u7");
    if (ask.empty())
        return false;
    int fd = isatty(STDIN_FILENO) ? STDIN_FILENO : open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool answered = false;
    if (enter_raw_modes(fd, 0)) {
        // Without line editing every key typed ahead shows, even a partial line.
        pollfd waiting = {fd, POLLIN, 0};
        if (poll(&waiting, 1, 0) == 0) {
            emit(ask);
            flush_out();
            answered = read_cursor_reply(fd, row, col);
        }
        put_back_raw_modes();
    }
    if (fd != STDIN_FILENO)
        close(fd);
    return answered;
}

} // namespace

// Byte by byte, so that keys typed after the reply stay for the shell.
bool read_cursor_reply(int fd, int& row, int& col) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += 500 * 1000 * 1000;
    if (deadline.tv_nsec >= 1000 * 1000 * 1000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000 * 1000 * 1000;
    }
    enum { want_esc, want_bracket, in_row, in_col } at = want_esc;
    int number[2] = {0, 0};
    int digits = 0;
    char c;
    while (read_byte(fd, deadline, c)) {
        if (c == '\033') {
            at = want_bracket;
        } else if (at == want_bracket && c == '[') {
            at = in_row;
            number[0] = number[1] = digits = 0;
        } else if ((at == in_row || at == in_col) && c >= '0' && c <= '9' && digits < 4) {
            int& n = number[at == in_col];
            n = n * 10 + (c - '0');
            ++digits;
        } else if (at == in_row && c == ';' && digits > 0) {
            at = in_col;
            digits = 0;
        } else if (at == in_col && c == 'R' && digits > 0) {
            row = number[0] - 1;
            col = number[1] - 1;
            return true;
        } else {
            at = want_esc;
        }
    }
    return false;
}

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

bool console_redirected() {
    return con.out_redirected;
}

// Both on one terminal: the same device behind standard output and error.
bool error_output_on_screen() {
    struct stat out, err;
    return isatty(STDOUT_FILENO) && isatty(STDERR_FILENO) && fstat(STDOUT_FILENO, &out) == 0 &&
           fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
}

void write_error_output(std::string_view line) {
    std::string text = std::string(line) + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // nowhere else to say it
        done += std::size_t(n);
    }
}

Screen& console_screen() {
    return con.screen;
}

void console_render(const ScreenOps& ops) {
    render(ops);
}

void console_emit(std::string_view bytes) {
    emit(bytes);
}

void console_flush() {
    flush_out();
}

void clear_screen() {
    HOST_ENTRY();
    if (!con.out_redirected) {
        int last = con.screen.height - 1;
        restore_ready = 0;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        restore_bytes = window_rows(last) + terminal_string("sgr0");
        std::atomic_signal_fence(std::memory_order_seq_cst);
        restore_ready = 1;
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
    if (con.owns_screen) { // a child may have reset the window and the colours
        emit(window_rows(con.screen.height - 2));
        emit(grey_on_black());
    }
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

// In the background there is no one at the keyboard: as when redirected,
// the run ends without waiting.
void console_key_prompt() {
    if (con.out_redirected || con.in_redirected || !in_foreground(STDIN_FILENO))
        return;
    console_put_line("");
    console_text("Hit any key to return to system");
    timespec pause = {0, 300 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    if (enter_raw_modes(STDIN_FILENO, 1)) {
        tcflush(STDIN_FILENO, TCIFLUSH); // keys typed ahead do not count
        char key;
        while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
        }
        put_back_raw_modes();
    }
    console_line_end();
}

void console_restore() {
    if (!con.out_redirected && con.owns_screen) {
        emit(restore_bytes);
        con.owns_screen = false;
    }
    flush_out();
}
