#include "solution/power_budget.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/fatal.hpp"
#include "platform/format.hpp"

namespace wirax {

namespace {

// A load resistance per unit length below this takes no power.
constexpr double lossThreshold = 1.0e-20;
// A load of more impedance than this on a segment (ohms) opens it to within the precision of the
// solution: the centre current the solve leaves there is rounding of a current forced to about 0,
// and its square times the load would be any loss at all (a 1E30-ohm open once took 7 % of the
// power, a 1E50-ohm one more than all of it).
constexpr double openLoadOhms = 1.0e15;
// A centre current this far below the largest is rounding of zero.
constexpr double roundingCurrentShare = 1.0e-9;

// A number in at least five columns, never asterisks.
std::string fullNumber(long long value) {
    const std::string text = fmtI(value, 5);
    return text[0] == '*' ? " " + freeInt(value) : text;
}

}  // namespace

PowerBudget computePowerBudget(const SegmentTable& s, const LoadResults* loads, const Complex* x,
                               double lambda, double inputPower, double networkLoss) {
    PowerBudget r;
    r.inputPower = inputPower;
    r.networkLoss = networkLoss;
    if (loads != nullptr) {
        const int resistorSegment = loads->singleResistorSegment;
        double largestCurrent = 0.0;
        for (int i = 1; i <= s.segmentCount; ++i)
            largestCurrent = std::max(largestCurrent, std::abs(lambda * x[i]));
        for (int i = 1; i <= s.segmentCount; ++i) {
            const Complex z = loads->segmentLoadImpedance[i];  // ohms per wavelength
            const double resistance = z.real();
            if (std::fabs(resistance) < lossThreshold) continue;
            const double current = std::abs(lambda * x[i]);  // amperes
            if (std::abs(z) * s.length[i] > openLoadOhms) {
                if (current <= roundingCurrentShare * largestCurrent) continue;  // open: no loss
                // The structure's current goes through it (a source behind it): its loss is all but
                // the whole input power, and what is left is rounding.
                fatalStop({"",
                           " LOAD OF MORE THAN 1E15 OHMS CARRIES THE CURRENT OF SEGMENT" + fullNumber(i) +
                               ": ITS LOSS CANNOT BE TOLD FROM THE INPUT POWER",
                           " WRITE AT MOST 1E15 OHMS THERE, WHICH OPENS THE SEGMENT TO WITHIN THE PRECISION "
                           "OF THE SOLUTION"});
            }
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
