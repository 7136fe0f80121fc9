/*
 * Reads the real-time clock once and splits it into local time, cutting nanoseconds down to whole
 * hundredths.
 */
#include "platform/clock.hpp"

#include <ctime>

namespace wirax {

ClockTime readSystemClock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    return ClockTime{local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 10000000)};
}

}  // namespace wirax
