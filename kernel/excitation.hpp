#pragma once
// The excitation vector of the voltage sources.
#include <complex>

namespace wirax {

using Complex = std::complex<double>;
struct EvaluationContext;

// Builds the excitation in ctx.solver.solutionVector (1-based) and the slope-source record.
void fillVoltageSourceVector(EvaluationContext& ctx);
// Adds the current-slope-discontinuity source of voltage v (volts) on segment k to the 1-based
// vector and records it in ctx.slopeSources.
void addSlopeDiscontinuitySource(EvaluationContext& ctx, int k, Complex v, Complex* vector);
// The source current of such a source per wavelength: -j v / (60 (ln(length/radius) - 1) S lambda),
// S the slope term of the segment's own entry of its basis function without the minus-end junction.
Complex slopeSourceAmplitude(double length, double radius, double sineTerm, double cosineTerm, Complex v,
                             double wavelength);

}  // namespace wirax
