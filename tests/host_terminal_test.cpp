// terminfo strings as the console sends them: parameters filled in, padding
// specs left out (they would go out as NUL bytes), other text kept.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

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

} // namespace
