#pragma once
// One evaluation of the design: every frequency pass, the figure of merit.
#include <atomic>
#include <functional>

namespace wirax {

class KeySource;
struct EvaluationContext;
struct OptimizerState;
struct ResidualStore;

// The analysis of one frequency pass (the real one is runAnalysis); tests replace it.
using AnalysisPass = std::function<void(EvaluationContext&)>;

// A key pressed, or the caller's stop flag set: the stop of the run (exit status 2).
void pollForStop(KeySource* keyboard, const std::atomic<bool>* stop);

// One frequency pass: keyboard poll, geometry, then every analysis request of the control cards. A
// model deck without an RP card stops the run: nothing would be solved, and the result lines would
// show zeros as results.
void runAnalysis(EvaluationContext& ctx);
// The same up to the EN card without that check: the number of analysis requests run.
int runControlCards(EvaluationContext& ctx);
// One analysis request (RP card): scale, loads, fill, factor, excite, solve, networks, power
// budget, pattern, merit rows and the listings.
void runAnalysisRequest(EvaluationContext& ctx);
// Its last stage: far field and gains into ctx.summary, the pattern listings, the pattern rows.
void runPatternStage(EvaluationContext& ctx);

// Moves the parameters one step along search coordinate k: x(i) += s h(i) V(i,k) D(k) for
// i = 1 .. NNPAR; nothing when NNPAR < 1.
void applyDirectionStep(OptimizerState& state, int NNPAR, int k, double s);

// Evaluates the design described by ctx.inputs: every frequency pass of `pass`, the rows of all
// passes into `column` of the store (the residuals, or with differenceSwitch 1 their change from
// column 0), F into ctx.merit, the figures of every pass into ctx.passFigures.
void evaluateDesign(EvaluationContext& ctx, ResidualStore& store, int column, int differenceSwitch,
                    const AnalysisPass& pass);

// An optimization (analysisMode 0) needs a parameter, and at most 24: "ERROR NNPAR=" otherwise.
void requireParameterCount(const EvaluationContext& ctx);

}  // namespace wirax
