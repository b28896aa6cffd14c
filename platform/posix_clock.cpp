// The DOS clock of the real platform: local time with hundredths.
#include <time.h>

#include "platform/posix_platform.h"

namespace dos {

// Seconds and hundredths come from one clock reading, so they cannot disagree when a second turns
// over.
DateTime PosixPlatform::now()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t secs = ts.tv_sec;
    struct tm local;
    localtime_r(&secs, &local);
    DateTime t;
    t.year = static_cast<uint16_t>(local.tm_year + 1900);
    t.month = static_cast<uint16_t>(local.tm_mon + 1);
    t.day = static_cast<uint16_t>(local.tm_mday);
    t.hour = static_cast<uint16_t>(local.tm_hour);
    t.minute = static_cast<uint16_t>(local.tm_min);
    // tm_sec can be 60 in a leap second, which is held at 59.
    t.second = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    // Cut, not rounded: 999999999 ns gives 99, never 100.
    t.hundredths = static_cast<uint16_t>(ts.tv_nsec / 10000000);
    return t;
}

}  // namespace dos
