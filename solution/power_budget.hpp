#pragma once
// Where the input power goes: structure losses, network losses and the radiated rest.
#include "geometry/segment_table.hpp"
#include "platform/complex.hpp"
#include "solution/loads.hpp"

namespace wirax {

// The one power record of a solved structure: what goes in, where it goes, the efficiency.
struct PowerBudget {
    double inputPower = 0, networkLoss = 0;                         // watts
    double structureLoss = 0, resistorLoss = 0, radiatedPower = 0;  // watts
    double efficiencyPercent = 0;
};

// From the centre currents per wavelength (1-based) of the solved structure, lengths in
// wavelengths, the wavelength in metres and the input and network powers in watts. loads is null
// for an unloaded structure. No input power is a fatal stop.
PowerBudget computePowerBudget(const SegmentTable& segments, const LoadResults* loads,
                               const Complex* centreCurrents, double wavelength, double inputPower,
                               double networkLoss);

}  // namespace wirax
