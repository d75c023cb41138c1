// The first-line rules, fed whole and a byte at a time.
#include <gtest/gtest.h>

#include "dos/first_line.h"

namespace {

// One input and what the scan must make of it; `text` is compared only when `past_end` is false,
// since otherwise there is no line to read.
struct LineCase {
    std::string bytes;
    std::string text;
    bool past_end;
    bool lf_ends_line = false; ///< the host's own convention
};

class FirstLine : public testing::TestWithParam<LineCase> {};

TEST_P(FirstLine, TakesTheFirstLine) {
    const LineCase& c = GetParam();
    FirstLineScan whole;
    whole.lf_ends_line = c.lf_ends_line;
    scan_first_line(whole, c.bytes);
    // Empty input has no byte that could end anything, so `any_byte` still being false counts as
    // past the end too.
    bool past_end = !whole.any_byte || whole.past_end;
    EXPECT_EQ(past_end, c.past_end);
    if (!c.past_end) {
        EXPECT_EQ(whole.text, c.text);
    }
    FirstLineScan bytewise; // chunk edges must not matter
    bytewise.lf_ends_line = c.lf_ends_line;
    // The loop goes on after the line has ended, so later calls must leave the text alone: the
    // bytes of "second" may not join "PKZIP -ex".
    for (char b : c.bytes)
        scan_first_line(bytewise, std::string_view(&b, 1));
    EXPECT_EQ(bytewise.text, whole.text);
}

using namespace std::string_literals;

// Without `lf_ends_line` a LF is text, and so is a CR right after it: "a\n\r\rb" gives "a\n\r",
// ended by the second CR. NULs are dropped, yet three of them still make an empty line, not past
// the end. The `s` suffix keeps them in the string.
INSTANTIATE_TEST_SUITE_P(
    Files, FirstLine,
    testing::Values(LineCase{"PKZIP -ex\r\nsecond\r\n", "PKZIP -ex", false},
                    LineCase{"PKZIP", "PKZIP", false}, LineCase{"zip -q\rnext", "zip -q", false},
                    LineCase{"zip\nmore\nlines", "zip\nmore\nlines", false},
                    LineCase{"a\n\rb\rc", "a\n\rb", false}, LineCase{"a\n\r\rb", "a\n\r", false},
                    LineCase{"zip\x1amore", "zip", false}, LineCase{"z\0i\0p\r"s, "zip", false},
                    LineCase{"\0\0\0"s, "", false}, LineCase{"\r\nPKZIP", "", false},
                    LineCase{"  , \"q\"\t\r", "  , \"q\"\t", false}, LineCase{"", "", true},
                    LineCase{"\x1aPKZIP", "", true},
                    // Where a LF ends the line as well:
                    LineCase{"PKZIP\n", "PKZIP", false, true},
                    LineCase{"zip -q\nsecond\n", "zip -q", false, true},
                    LineCase{"zip -q\r\nsecond", "zip -q", false, true},
                    LineCase{"a\rb\nc", "a", false, true}, LineCase{"\nPKZIP", "", false, true},
                    LineCase{"zip\x1a\n", "zip", false, true}, LineCase{"\x1a\n", "", true, true}));

} // namespace
