#pragma once

namespace wirax {

struct EvaluationContext;

// The analysis of one RP card: frequency, header, scaling, loads, fill, factor, excitation,
// networks, power budget, pattern.
void runAnalysisSequence(EvaluationContext& ctx);

// Stages of the sequence that need no solver, callable on their own.
// The frequency of the pass into ctx.summary.frequencyMHz, checked against the parameter deck.
void setPassFrequency(EvaluationContext& ctx);
// The version header and the weight lines (first evaluation only).
void writeRunHeader(EvaluationContext& ctx);
// The network table in its two groups; fills in the length of a line given as 0.
void listNetworks(EvaluationContext& ctx);
// Structure and resistor losses, radiated power and efficiency from the solved currents.
void computePowerBudget(EvaluationContext& ctx);

}  // namespace wirax
