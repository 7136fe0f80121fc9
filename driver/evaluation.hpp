#pragma once
// One evaluation of the design: every frequency pass, the figure of merit.
#include <functional>

namespace wirax {

struct EvaluationContext;

// The analysis of one frequency pass (the real one is runAnalysis); tests replace it.
using AnalysisPass = std::function<void(EvaluationContext&)>;

}  // namespace wirax
