#include "solution/power_budget.hpp"

#include <cmath>

#include "platform/fatal.hpp"

namespace wirax {

namespace {

// A load resistance per unit length below this takes no power.
constexpr double lossThreshold = 1.0e-20;

}  // namespace

PowerBudget computePowerBudget(const SegmentTable& s, const LoadResults* loads, const Complex* x,
                               double lambda, double inputPower, double networkLoss) {
    PowerBudget r;
    if (loads != nullptr) {
        const int resistorSegment = loads->singleResistorSegment;
        for (int i = 1; i <= s.segmentCount; ++i) {
            const double resistance = loads->segmentLoadImpedance[i].real();  // ohms per wavelength
            if (std::fabs(resistance) < lossThreshold) continue;
            const double current = std::abs(lambda * x[i]);  // amperes
            // Half I^2 R over the segment: ohms per wavelength times its length in wavelengths.
            const double loss = 0.5 * current * current * resistance * s.length[i];
            r.structureLoss += loss;
            if (i == resistorSegment) r.resistorLoss = loss;
        }
    }
    if (inputPower == 0.0) fatalStop({" ZERO INPUT POWER - NO SOURCE EXCITES THE STRUCTURE"});
    r.radiatedPower = inputPower - networkLoss - r.structureLoss;
    r.efficiencyPercent = 100.0 * r.radiatedPower / inputPower;
    return r;
}

}  // namespace wirax
