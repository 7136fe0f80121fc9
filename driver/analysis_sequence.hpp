#pragma once

namespace wirax {

struct EvaluationContext;

// The analysis of one RP card: frequency, header, scaling, loads, fill, factor, excitation,
// networks, power budget, pattern.
void runAnalysisSequence(EvaluationContext& ctx);

}  // namespace wirax
