// Date and time as the DOS texts: pure formatting of the clock's fields.
#pragma once

#include <string>

/// "mm-dd-yyyy". Years outside 1980-2099 are written with their own four
/// digits (1975, 2150): DOS could not hold them, and any fixed stand-in
/// would put a wrong date into the note.
std::string format_date(int year, int month, int day);

/// "hh:mm:ss" with 50 or more hundredths rounding the seconds up, carrying
/// into minutes and hours. In the last half second before midnight the
/// carry stops at 23:59:59, so that the time never runs ahead of the date
/// that was read just before it.
std::string format_time(int hour, int minute, int second, int hundredths);
