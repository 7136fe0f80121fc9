#pragma once
// The one complex type of the system: phasors of currents, voltages, fields and impedances.
#include <complex>

namespace wirax {

using Complex = std::complex<double>;

}  // namespace wirax
