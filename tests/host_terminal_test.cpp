// The console's terminal side: terminfo strings as they are sent
// (parameters filled in, padding specs left out, since they would go out as
// NUL bytes), and the cursor reply read without taking keys typed after it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "host/posix/posix_host.h"
#include "host/posix/terminal.h"
#include "tests/host_test_util.h"

namespace {

struct CapCase {
    const char* name;
    int first; ///< -1: a capability without parameters
    int second;
    const char* expected;
};

TEST(TerminalStrings, PaddingIsLeftOut) {
    TempDir dir;
    write_file("padded.src", "zevpad|padding of every form,\n"
                             "\tclear=\\E[H\\E[J$<50>, cup=\\E[%i%p1%d;%p2%dH$<5>,\n"
                             "\tel=\\E[K$<2.5*/>, ed=a$<.5>b$<3/>c, sgr0=$<x>$<>$<5,\n"
                             "\tbel=$<*>^G, cr=$<12,\n");
    ASSERT_EQ(std::system("tic -o terminfo padded.src"), 0);
    std::string term = std::getenv("TERM") ? std::getenv("TERM") : "";
    setenv("TERMINFO", (dir.path + "/terminfo").c_str(), 1);
    setenv("TERM", "zevpad", 1);
    bool loaded = terminal_load(STDOUT_FILENO);
    unsetenv("TERMINFO");
    setenv("TERM", term.c_str(), 1);
    ASSERT_TRUE(loaded);
    const CapCase cases[] = {
        {"clear", -1, 0, "\033[H\033[J"},
        {"cup", 4, 9, "\033[5;10H"},
        {"el", -1, 0, "\033[K"},
        {"ed", -1, 0, "abc"},
        {"sgr0", -1, 0, "$<x>$<>$<5"}, // not padding: the bytes stay
        {"bel", -1, 0, "$<*>\a"},
        {"cr", -1, 0, "$<12"},
        {"home", -1, 0, ""}, // missing
    };
    for (const CapCase& c : cases) {
        std::string got =
            c.first < 0 ? terminal_string(c.name) : terminal_string(c.name, c.first, c.second);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

struct ReplyCase {
    const char* input; ///< what the terminal has to read
    bool answered;
    int row, col;     ///< 0-based
    const char* left; ///< what stays unread
};

TEST(CursorReply, ReadsTheReplyAndNothingPastIt) {
    const ReplyCase cases[] = {
        {"\033[12;34R", true, 11, 33, ""},
        {"\033[12;34R\033[A", true, 11, 33, "\033[A"}, // an arrow key after it
        {"\033[1;1Recho R\n", true, 0, 0, "echo R\n"},
        {"R\033[5;6R", true, 4, 5, ""},              // a typed R before it
        {"x\033[\033[7;80Rabc", true, 6, 79, "abc"}, // a broken start, then the reply
        {"\033[12R", false, 0, 0, ""},
        {"\033[1;R", false, 0, 0, ""},
    };
    for (const ReplyCase& c : cases) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        std::string input = c.input;
        ASSERT_EQ(write(ends[1], input.data(), input.size()), ssize_t(input.size()));
        int row = -1;
        int col = -1;
        bool answered = read_cursor_reply(ends[0], row, col);
        close(ends[1]);
        std::string left;
        char byte;
        while (read(ends[0], &byte, 1) == 1)
            left += byte;
        close(ends[0]);
        EXPECT_EQ(answered, c.answered) << c.input;
        if (c.answered) {
            EXPECT_EQ(row, c.row) << c.input;
            EXPECT_EQ(col, c.col) << c.input;
        }
        EXPECT_EQ(left, c.left) << c.input;
    }
}

} // namespace
