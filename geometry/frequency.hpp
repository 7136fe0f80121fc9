#pragma once
// The FR card's rule for the frequency of each pass, the same in both decks.
#include <cmath>

namespace wirax {

// How the FR card steps from one frequency to the next: I1 = 1 multiplies, any other value adds.
enum class FrequencyStepping { additive, multiplicative };

inline FrequencyStepping frequencyStepping(int I1) {
    return I1 == 1 ? FrequencyStepping::multiplicative : FrequencyStepping::additive;
}

// The frequency of pass p (0-based), MHz: first + p step, or first step^p.
inline double passFrequency(FrequencyStepping stepping, double first, double step, int pass) {
    const double p = pass;
    return stepping == FrequencyStepping::multiplicative ? first * std::pow(step, p) : first + p * step;
}

}  // namespace wirax
