#pragma once
// Currents, networks, source impedances and powers.
#include <complex>

namespace wirax {

using Complex = std::complex<double>;
struct EvaluationContext;

// Uses the factored matrix and the excitation in ctx.solver.solutionVector.
void solveNetworks(EvaluationContext& ctx);
// x[1..equationCount]: basis amplitudes in, centre currents / wavelength out; fills ctx.currents.
void expandCurrents(EvaluationContext& ctx, Complex* x);

}  // namespace wirax
