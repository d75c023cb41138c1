/*
 * Turns clock fields into zero-padded text, keeping no state between calls.
 */
#include "dos/clock_text.h"

#include <cstdio>

std::string format_date(int year, int month, int day) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", month, day, year);
    return text;
}

std::string format_time(int hour, int minute, int second, int hundredths) {
    if (hundredths >= 50) {
        // Seconds since midnight carry by themselves: 10:59:59 with 50 hundredths becomes 39600,
        // which divides back into 11:00:00.
        int total = (hour * 60 + minute) * 60 + second + 1;
        if (total < 24 * 3600) {
            hour = total / 3600;
            minute = total / 60 % 60;
            second = total % 60;
        }
    }
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
    return text;
}
