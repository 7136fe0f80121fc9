#pragma once

namespace wirax {

struct ClockTime {
    int hours = 0, minutes = 0, seconds = 0, hundredths = 0;
};

// The system clock (local time of day).
ClockTime readSystemClock();

using ClockFunction = ClockTime (*)();

}  // namespace wirax
