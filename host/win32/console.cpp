// The DOS console on Windows: a redirected output gets the DOS bytes; the
// console gets the DOS screen, kept as a model of width, height and cursor
// and drawn with the console API in code page 437, light grey on black.
#include <string>

#include "dos/screen_model.h"
#include "host/console/console_text.h"
#include "host/host.h"
#include "host/win32/win32_host.h"

namespace {

constexpr WORD grey_on_black = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;

struct Console {
    HANDLE out = INVALID_HANDLE_VALUE;
    HANDLE in = INVALID_HANDLE_VALUE;
    bool out_redirected = true;
    bool in_redirected = true;
    Screen screen;
    SHORT left = 0; ///< the window's place in the screen buffer
    SHORT top = 0;
    UINT saved_code_page = 0; ///< given back at the end
    WORD saved_attributes = grey_on_black;
    bool owns_screen = false; ///< we set the colours, and must undo them
    std::string out_bytes;    ///< bytes not yet written (redirected)
};

Console con;

// A Ctrl-C handler runs on a thread of its own: the console's state and its
// output are taken by one thread at a time, and given back once.
CRITICAL_SECTION console_lock;
volatile LONG restored = 0;

struct Locked {
    Locked() { EnterCriticalSection(&console_lock); }
    ~Locked() { LeaveCriticalSection(&console_lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// A console handle answers GetConsoleMode; a file, pipe or NUL does not
// (GetFileType calls NUL a character device, as it does the console).
bool is_console(HANDLE handle) {
    DWORD mode;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

void flush_out() {
    std::size_t done = 0;
    while (done < con.out_bytes.size()) {
        DWORD wrote = 0;
        if (!WriteFile(con.out, con.out_bytes.data() + done, DWORD(con.out_bytes.size() - done),
                       &wrote, nullptr) ||
            wrote == 0)
            break; // write errors on the console are not reported
        done += wrote;
    }
    con.out_bytes.clear();
}

COORD cell(int row, int col) {
    return {SHORT(con.left + col), SHORT(con.top + row)};
}

// Where the drawing stands; the model says where the cursor is to be.
int draw_row = 0;
int draw_col = 0;

void blank_rows(HANDLE out, COORD from, DWORD cells) {
    DWORD done;
    FillConsoleOutputCharacterA(out, ' ', cells, from, &done);
    FillConsoleOutputAttribute(out, grey_on_black, cells, from, &done);
}

void draw_glyphs(const std::string& bytes, int row, int col) {
    if (bytes.empty())
        return;
    DWORD done;
    WriteConsoleOutputCharacterA(con.out, bytes.data(), DWORD(bytes.size()), cell(row, col), &done);
    FillConsoleOutputAttribute(con.out, grey_on_black, DWORD(bytes.size()), cell(row, col), &done);
}

int last_window_row() {
    return con.screen.height >= 2 ? con.screen.height - 2 : 0;
}

// The text window, every row but the bottom one, moves up by one row.
void scroll_window() {
    int last = last_window_row();
    if (last == 0) {
        blank_rows(con.out, cell(0, 0), DWORD(con.screen.width));
        return;
    }
    SMALL_RECT moved = {con.left, SHORT(con.top + 1), SHORT(con.left + con.screen.width - 1),
                        SHORT(con.top + last)};
    SMALL_RECT window = {con.left, con.top, SHORT(con.left + con.screen.width - 1),
                         SHORT(con.top + last)};
    CHAR_INFO fill;
    fill.Char.AsciiChar = ' ';
    fill.Attributes = grey_on_black;
    ScrollConsoleScreenBuffer(con.out, &moved, &window, cell(0, 0), &fill);
}

void next_row() {
    draw_col = 0;
    if (draw_row < last_window_row())
        ++draw_row;
    else if (draw_row == last_window_row())
        scroll_window();
}

void render(const ScreenOps& ops) {
    std::string glyphs; // a run of glyphs on one row, drawn at once
    int run_row = 0;
    int run_col = 0;
    for (const ScreenOp& op : ops) {
        if (op.kind == ScreenOp::glyph) {
            if (glyphs.empty()) {
                run_row = draw_row;
                run_col = draw_col;
            }
            glyphs += char(op.byte);
            if (draw_col < con.screen.width)
                ++draw_col;
            continue;
        }
        draw_glyphs(glyphs, run_row, run_col);
        glyphs.clear();
        switch (op.kind) {
        case ScreenOp::glyph:
            break;
        case ScreenOp::line_end:
        case ScreenOp::wrap_move:
            next_row();
            break;
        case ScreenOp::move_to:
            draw_row = op.row;
            draw_col = op.col;
            break;
        case ScreenOp::clear:
            blank_rows(con.out, cell(0, 0), DWORD(con.screen.width * con.screen.height));
            draw_row = draw_col = 0;
            break;
        case ScreenOp::bell:
            MessageBeep(MB_OK);
            break;
        }
    }
    draw_glyphs(glyphs, run_row, run_col);
    int col = draw_col < con.screen.width ? draw_col : con.screen.width - 1;
    SetConsoleCursorPosition(con.out, cell(draw_row, col));
}

// The window's size and place, and the cursor in it.
bool read_window(HANDLE out, CONSOLE_SCREEN_BUFFER_INFO& info) {
    if (!GetConsoleScreenBufferInfo(out, &info))
        return false;
    return info.srWindow.Right >= info.srWindow.Left && info.srWindow.Bottom > info.srWindow.Top;
}

void take_window(const CONSOLE_SCREEN_BUFFER_INFO& info) {
    con.left = info.srWindow.Left;
    con.top = info.srWindow.Top;
    con.screen.width = info.srWindow.Right - info.srWindow.Left + 1;
    con.screen.height = info.srWindow.Bottom - info.srWindow.Top + 1;
}

// The console as it was, once, by whichever thread comes first; the
// output not yet written goes first when `flush`.
void restore_once(bool flush) {
    if (InterlockedExchange(&restored, 1) != 0)
        return;
    if (flush)
        flush_out();
    if (!con.out_redirected && con.owns_screen)
        SetConsoleTextAttribute(con.out, con.saved_attributes);
    if (!con.out_redirected && con.saved_code_page != 0)
        SetConsoleOutputCP(con.saved_code_page);
}

// Ctrl-C, Ctrl-Break and a closed console, held from the rotation's new
// log on to the run's end.
volatile LONG stops_held = 0;
volatile LONG stop_waiting = 0; ///< one came meanwhile

// Ends the run as Ctrl-C would, with the console given back. The output is
// the main thread's: a second at most is waited for it, and the lock stays
// taken, so nothing is written after the restore.
[[noreturn]] void stop_now() {
    bool locked = false;
    for (int i = 0; i < 100 && !locked; ++i) {
        locked = TryEnterCriticalSection(&console_lock);
        if (!locked)
            Sleep(10);
    }
    restore_once(locked);
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

BOOL WINAPI on_stop(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    InterlockedExchange(&stop_waiting, LONG(event) + 1);
    if (InterlockedCompareExchange(&stops_held, 0, 0) == 0)
        stop_now();
    if (event != CTRL_CLOSE_EVENT)
        return TRUE; // told when the run ends with its own status
    // A closed console ends the process once its handler returns: this one
    // waits for the run's end (Windows allows it a few seconds).
    for (;;)
        Sleep(INFINITE);
}

} // namespace

void console_start() {
    InitializeCriticalSection(&console_lock);
    SetConsoleCtrlHandler(on_stop, TRUE);
    con.out = GetStdHandle(STD_OUTPUT_HANDLE);
    con.in = GetStdHandle(STD_INPUT_HANDLE);
    con.out_redirected = !is_console(con.out);
    con.in_redirected = !is_console(con.in);
    if (con.out_redirected)
        return;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (read_window(con.out, info)) {
        take_window(info);
        con.saved_attributes = info.wAttributes;
    }
    con.saved_code_page = GetConsoleOutputCP();
    SetConsoleOutputCP(437);
}

void handle_stop_events_first() {
    SetConsoleCtrlHandler(on_stop, FALSE);
    SetConsoleCtrlHandler(on_stop, TRUE);
}

void hold_stop_signals() {
    InterlockedExchange(&stops_held, 1);
}

std::string held_stop() {
    switch (InterlockedCompareExchange(&stop_waiting, 0, 0)) {
    case 0:
        return {};
    case CTRL_C_EVENT + 1:
        return "Ctrl-C";
    case CTRL_BREAK_EVENT + 1:
        return "Ctrl-Break";
    default:
        return "the console's close";
    }
}

// The host's own texts end their lines with LF; here a line ends with CR LF.
void host_message(std::string_view text) {
    HOST_ENTRY();
    Locked locked;
    for (char c : text)
        con.out_bytes += c == '\n' ? std::string("\r\n") : std::string(1, c);
    flush_out();
}

bool console_redirected() {
    return con.out_redirected;
}

// A process has one console: standard error on it is on the DOS screen
// when standard output is.
bool error_output_on_screen() {
    return is_console(GetStdHandle(STD_OUTPUT_HANDLE)) &&
           is_console(GetStdHandle(STD_ERROR_HANDLE));
}

void write_error_output(std::string_view line) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE)
        return;
    std::string text = std::string(line) + "\r\n";
    // On a console, in its own characters: a name in any script reads as
    // typed, as it does in a file or pipe that takes the UTF-8.
    std::wstring wide;
    DWORD mode = 0;
    if (GetConsoleMode(err, &mode) && to_wide(text, wide)) {
        DWORD wrote = 0;
        WriteConsoleW(err, wide.data(), DWORD(wide.size()), &wrote, nullptr);
        return;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD wrote = 0;
        if (!WriteFile(err, text.data() + done, DWORD(text.size() - done), &wrote, nullptr) ||
            wrote == 0)
            return; // nowhere else to say it
        done += wrote;
    }
}

Screen& console_screen() {
    return con.screen;
}

void console_render(const ScreenOps& ops) {
    Locked locked;
    render(ops);
}

void console_emit(std::string_view bytes) {
    Locked locked;
    con.out_bytes += bytes;
}

void console_flush() {
    Locked locked;
    flush_out();
}

// Redirected, the console that the run belongs to (if any) is cleared.
void clear_screen() {
    HOST_ENTRY();
    Locked locked;
    if (!con.out_redirected) {
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (read_window(con.out, info))
            take_window(info);
        SetConsoleTextAttribute(con.out, grey_on_black); // for children too
        con.owns_screen = true;
        ScreenOps ops = {{ScreenOp::clear}};
        render(ops);
        con.screen.row = con.screen.col = 0;
        con.screen.wrapped = false;
        return;
    }
    HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (read_window(console, info)) {
        COORD home = {info.srWindow.Left, info.srWindow.Top};
        SHORT width = SHORT(info.srWindow.Right - info.srWindow.Left + 1);
        for (SHORT row = info.srWindow.Top; row <= info.srWindow.Bottom; ++row)
            blank_rows(console, {info.srWindow.Left, row}, DWORD(width));
        SetConsoleCursorPosition(console, home);
    }
    CloseHandle(console);
}

void console_after_command() {
    Locked locked;
    if (con.out_redirected)
        return;
    SetConsoleOutputCP(437); // a child may have changed it
    if (con.owns_screen)
        SetConsoleTextAttribute(con.out, grey_on_black);
    CONSOLE_SCREEN_BUFFER_INFO info;
    ScreenOps ops;
    if (read_window(con.out, info)) {
        take_window(info);
        int row = info.dwCursorPosition.Y - con.top;
        int col = info.dwCursorPosition.X - con.left;
        draw_row = row < 0 ? 0 : (row >= con.screen.height ? con.screen.height - 1 : row);
        draw_col = col < 0 ? 0 : (col >= con.screen.width ? con.screen.width - 1 : col);
        screen_cursor_at(con.screen, draw_row, draw_col, ops);
    } else { // no answer: go on from the start of a new row
        con.screen.wrapped = false;
        screen_line_end(con.screen, ops);
    }
    render(ops);
}

// The key prompt, when both ends are the console: keys typed ahead do not
// count, and the first key pressed ends the wait.
void console_key_prompt() {
    if (con.out_redirected || con.in_redirected)
        return;
    console_put_line("");
    console_text("Hit any key to return to system");
    Sleep(300);
    FlushConsoleInputBuffer(con.in);
    INPUT_RECORD record;
    DWORD got = 0;
    while (ReadConsoleInputA(con.in, &record, 1, &got) && got == 1) {
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown)
            continue;
        WORD key = record.Event.KeyEvent.wVirtualKeyCode;
        if (key != VK_SHIFT && key != VK_CONTROL && key != VK_MENU && key != VK_CAPITAL)
            break;
    }
    console_line_end();
}

void console_restore() {
    Locked locked;
    restore_once(true);
}
