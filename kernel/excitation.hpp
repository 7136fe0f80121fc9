#pragma once
// The excitation vector of the voltage sources.
#include <complex>

namespace wirax {

using Complex = std::complex<double>;
struct EvaluationContext;
struct SegmentTable;

// Builds the excitation in ctx.solver.solutionVector (1-based) and the slope-source record.
void fillVoltageSourceVector(EvaluationContext& ctx);
// Adds the current-slope-discontinuity source of voltage v (volts) on segment k to the 1-based
// vector and records it in ctx.slopeSources.
void addSlopeDiscontinuitySource(EvaluationContext& ctx, int k, Complex v, Complex* vector);
// The voltage a step in the current slope stands for, in units of j 60 / k per unit step:
// ln(D / (2 radius)) - Euler's constant, D the geometric mean of the two segment lengths at the step.
double slopeStepFactor(double meanLength, double radius);
// That factor for the source at the minus end of segment k (lengths in wavelengths); a fatal stop
// naming the source's tag and segment when it is not a positive number.
double slopeSourceFactor(const SegmentTable& segments, int k);
// The source current of such a source per wavelength: -j v / (60 slopeSourceFactor S lambda), S the
// slope term of the segment's own entry of its basis function without the minus-end junction.
Complex slopeSourceAmplitude(const SegmentTable& segments, int k, double sineTerm, double cosineTerm,
                             Complex v, double wavelength);

}  // namespace wirax
