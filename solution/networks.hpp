#pragma once
// Currents, networks, source impedances and powers.
#include <complex>

namespace wirax {

using Complex = std::complex<double>;
struct EvaluationContext;
struct NetworkEntry;

// Uses the factored matrix and the excitation in ctx.solver.solutionVector.
void solveNetworks(EvaluationContext& ctx);
// x[1..equationCount]: basis amplitudes in, centre currents / wavelength out; fills ctx.currents.
void expandCurrents(EvaluationContext& ctx, Complex* x);

// Short-circuit admittances (mhos) of one network card at the wavelength (metres); card is its
// 1-based position, for the messages.
struct NetworkAdmittances {
    Complex y11, y12, y22;
};
NetworkAdmittances networkAdmittances(const NetworkEntry& network, double wavelength, int card);

}  // namespace wirax
