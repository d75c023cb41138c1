/*
 * Pins the clock's text forms: dates as month-day-year and times as hours, minutes and seconds,
 * with zeros filling two digits.
 */
#include <gtest/gtest.h>

#include "dos/clock_text.h"

namespace {

TEST(ClockText, FormatsTheDate) {
    EXPECT_EQ(format_date(1993, 1, 15), "01-15-1993");
    EXPECT_EQ(format_date(2001, 3, 7), "03-07-2001");
    EXPECT_EQ(format_date(2099, 12, 31), "12-31-2099");
}

TEST(ClockText, RoundsHundredthsIntoSecondsMinutesAndHours) {
    // Fifty hundredths round up and 49 do not; at 23:59:59 the carry stops, so the day does not
    // turn over.
    struct {
        int h, m, s, cs;
        const char* text;
    } cases[] = {{23, 59, 2, 0, "23:59:02"},   {9, 5, 7, 49, "09:05:07"},
                 {9, 5, 7, 50, "09:05:08"},    {9, 5, 59, 99, "09:06:00"},
                 {9, 59, 59, 50, "10:00:00"},  {23, 59, 59, 49, "23:59:59"},
                 {23, 59, 59, 50, "23:59:59"}, {0, 0, 0, 0, "00:00:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(format_time(c.h, c.m, c.s, c.cs), c.text);
}

} // namespace
