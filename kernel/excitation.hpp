#pragma once
// The excitation vector of the voltage sources.
#include <complex>

namespace wirax {

struct EvaluationContext;

// Builds the excitation in ctx.solver.solutionVector (1-based) and the slope-source record.
void fillVoltageSourceVector(EvaluationContext& ctx);

}  // namespace wirax
