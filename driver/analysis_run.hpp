#pragma once

namespace wirax {

struct EvaluationContext;

// One frequency pass: keyboard poll, geometry pass, control cards up to EN (an RP card runs the
// analysis sequence).
void runAnalysis(EvaluationContext& ctx);

}  // namespace wirax
