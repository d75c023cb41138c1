// The date and time of day from the host's local clock.
#include <windows.h>

#include "dos/clock_text.h"
#include "host/host.h"

Text date_text() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return format_date(now.wYear, now.wMonth, now.wDay);
}

Text time_text() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return format_time(now.wHour, now.wMinute, now.wSecond, now.wMilliseconds / 10);
}
