// The first-line rules, fed whole and a byte at a time.
#include <gtest/gtest.h>

#include "host/first_line.h"

namespace {

struct LineCase {
    std::string bytes;
    std::string text;
    bool past_end;
};

class FirstLine : public testing::TestWithParam<LineCase> {};

TEST_P(FirstLine, TakesTheFirstLine) {
    const LineCase& c = GetParam();
    FirstLineScan whole;
    scan_first_line(whole, c.bytes);
    bool past_end = !whole.any_byte || whole.past_end;
    EXPECT_EQ(past_end, c.past_end);
    if (!c.past_end) {
        EXPECT_EQ(whole.text, c.text);
    }
    FirstLineScan bytewise; // chunk edges must not matter
    for (char b : c.bytes)
        scan_first_line(bytewise, std::string_view(&b, 1));
    EXPECT_EQ(bytewise.text, whole.text);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Files, FirstLine,
    testing::Values(LineCase{"PKZIP -ex\r\nsecond\r\n", "PKZIP -ex", false},
                    LineCase{"PKZIP", "PKZIP", false}, LineCase{"zip -q\rnext", "zip -q", false},
                    LineCase{"zip\nmore\nlines", "zip\nmore\nlines", false},
                    LineCase{"a\n\rb\rc", "a\n\rb", false}, LineCase{"a\n\r\rb", "a\n\r", false},
                    LineCase{"zip\x1amore", "zip", false}, LineCase{"z\0i\0p\r"s, "zip", false},
                    LineCase{"\0\0\0"s, "", false}, LineCase{"\r\nPKZIP", "", false},
                    LineCase{"  , \"q\"\t\r", "  , \"q\"\t", false}, LineCase{"", "", true},
                    LineCase{"\x1aPKZIP", "", true}));

} // namespace
