// The report lines' shared layout: the label padded to 25, "> ", the value.
#pragma once

#include <string_view>

void report_line(std::string_view label, std::string_view value);
