#pragma once
// Loads of the LD cards and the internal impedance of a round wire.
#include <complex>

namespace wirax {

using Complex = std::complex<double>;
struct EvaluationContext;

void applyLoads(EvaluationContext& ctx);
// s = conductivity (S/m) * wavelength (m); a = radius in wavelengths; ohms per wavelength.
Complex wireImpedance(double s, double a);

}  // namespace wirax
