// The date and time of day from the host's local clock.
#include <ctime>
#include <sys/time.h>

#include "dos/clock_text.h"
#include "host/host.h"

namespace {

// Second and hundredths come from one clock reading, so they belong together; a caller that passes
// null gets no hundredths.
std::tm local_now(int* hundredths) {
    timeval now;
    gettimeofday(&now, nullptr);
    std::tm local;
    localtime_r(&now.tv_sec, &local);
    // Division cuts off, so 999999 microseconds give 99, never 100.
    if (hundredths)
        *hundredths = int(now.tv_usec / 10000);
    return local;
}

} // namespace

Text date_text() {
    std::tm now = local_now(nullptr);
    // std::tm counts years from 1900 and months from 0.
    return format_date(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
}

Text time_text() {
    int hundredths = 0;
    std::tm now = local_now(&hundredths);
    return format_time(now.tm_hour, now.tm_min, now.tm_sec, hundredths);
}
