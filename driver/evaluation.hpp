#pragma once
// One evaluation of the design: every frequency pass, the figure of merit.
#include <atomic>
#include <functional>

namespace wirax {

class KeySource;
class OutputSink;
struct EvaluationInputs;
struct EvaluationSettings;
struct EvaluationState;
struct EvaluationWiring;
struct OptimizerState;
struct PassSetup;
struct PassState;
struct ResidualStore;
struct ThreadPlan;

// The analysis of one frequency pass (the real one is runAnalysis); tests replace it.
using AnalysisPass = std::function<void(const PassSetup&, PassState&)>;

// A key pressed, or the caller's stop flag set: the stop of the run (exit status 2).
void pollForStop(KeySource* keyboard, const std::atomic<bool>* stop);

// One frequency pass: keyboard poll, geometry, then every analysis request of the control cards. A
// model deck without an RP card stops the run: nothing would be solved, and the result lines would
// show zeros as results.
void runAnalysis(const PassSetup& setup, PassState& ctx);
// The same up to the EN card without that check: the number of analysis requests run.
int runControlCards(const PassSetup& setup, PassState& ctx);
// One analysis request (RP card): scale, loads, fill, factor, excite, solve, networks, power
// budget, pattern, pattern rows and the listings.
void runAnalysisRequest(const PassSetup& setup, PassState& ctx);
// Its last stage: far field and gains into ctx.summary, the pattern listings, the pattern rows.
void runPatternStage(const PassSetup& setup, PassState& ctx);

// Moves the parameters one step along search coordinate k: x(i) += s h(i) V(i,k) D(k) for
// i = 1 .. NNPAR; nothing when NNPAR < 1.
void applyDirectionStep(OptimizerState& state, int NNPAR, int k, double s);

// Evaluates the design at `in`, every frequency pass of `pass` from `settings` (those the first
// evaluation left; a first evaluation finds them in its passes): the rows of all passes into
// `column` of the store (the residuals, or with differenceSwitch 1 their change from column 0),
// F into state.meritValue, the figures of every pass into state.passFigures, the settings it
// leaves into state.settings. The frequency passes go side by side on `threads` where that pays.
void evaluateDesign(const EvaluationWiring& run, const ThreadPlan& threads, const EvaluationInputs& in,
                    const EvaluationSettings& settings, EvaluationState& state, ResidualStore& store,
                    int column, int differenceSwitch, const AnalysisPass& pass);

// An optimization (analysisMode 0) needs a parameter, and at most 24: "ERROR NNPAR=" otherwise.
void requireParameterCount(const EvaluationSettings& settings);

}  // namespace wirax
