#pragma once
// One evaluation of the design: every frequency pass, the figure of merit.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "driver/analysis_mode.hpp"
#include "driver/engine.hpp"
#include "platform/clock.hpp"
#include "platform/constants.hpp"
#include "solution/power_budget.hpp"

namespace wirax {

// The figures of a pass: its frequency, the power record, the gains.
struct AnalysisSummary : PowerBudget {
    double frequencyMHz = 0;
    double forwardGainDb = 0, integratedGainDb = 0, systemTemperature = 0, gainToTemperatureDb = 0;
};

struct EvaluationState;

// What the driver hands to an evaluation.
struct EvaluationInputs {
    double parameterValues[maxParameters + 1] = {};  // x(1..24)
    int evaluationIndex = 0;                         // 0 base, k derivative, -1 trial
    int cycleCount = 0;
    bool deckEchoOn = false;     // render the deck listing (OUTPUT.WAM) in deckListing
    bool fullListingOn = false;  // write GEOMETRY.WAM
    double dampingFactor = 1.0e-4;
    ClockTime startTime;
    EvaluateRequest arrays;  // the arrays the caller asks of every pass
    // The state of an evaluation whose kept fills this one may re-fill from where only some
    // segments moved (null: every fill in full); read, never written, by this evaluation.
    const EvaluationState* fillBase = nullptr;
    // Keep in the state what the screen, rows and fills of this evaluation are (`EvaluationState::point`),
    // for an evaluation at the same point later: a base evaluation, or a trial that may be accepted.
    bool keepsPoint = false;

    bool firstEvaluation() const { return cycleCount == 0 && evaluationIndex == 0; }
};

class KeySource;
class OutputSink;
struct MeritWeights;
struct PatternRequest;
struct PatternRows;
struct RunFiles;
struct SegmentCurrentTable;
struct SegmentTable;
struct StageThreads;
struct EvaluationSettings;
struct EvaluationState;
struct KeptPoint;
struct DeckText;
struct OptimizerState;
struct PassSetup;
struct PassState;
struct ResidualStore;
struct ThreadPlan;

// The analysis of one frequency pass (the real one is runAnalysis); tests replace it.
using AnalysisPass = std::function<void(const PassSetup&, PassState&)>;

// The run as one evaluation is wired to it: its screen (its own when it runs beside others), the
// listing files (null: none), the keyboard and stop flag, the clock, the two decks.
struct EvaluationWiring {
    OutputSink* screen = nullptr;
    RunFiles* files = nullptr;
    KeySource* keyboard = nullptr;            // null: no keyboard
    ClockFunction clock = nullptr;            // null: the elapsed-time line reads 0
    const std::atomic<bool>* stop = nullptr;  // the caller's stop flag, polled with the keyboard
    const DeckText* model = nullptr;          // INPUT.WAM
    const DeckText* parameters = nullptr;     // PARNR.WAM
};

// What a pass shows of itself to a stand-in or a watcher: the evaluation's inputs, the pass number,
// the threads of its part, its screen and the listing files (null: none).
struct PassView {
    const EvaluationInputs& inputs;
    int frequencyPass;
    int threads;
    OutputSink& screen;
    RunFiles* files;
    bool listing;  // this evaluation writes GEOMETRY.WAM
};

// What a stand-in for the analysis of a pass answers.
struct StandInAnswer {
    int parameterCount = 0;  // the parameters its links name: the count of a base evaluation grows to it
    bool setsMode = false;   // its RP card's mode (only the first evaluation's counts)
    AnalysisMode mode = AnalysisMode::optimize;
    int frequencyCount = 1;
    std::vector<double> rows;              // its pattern rows, before the merit's factor 50
    std::vector<std::string> deckListing;  // the deck listing, when the pass renders one
    // A structure it solved: with one, the pass reads nothing its predecessor left.
    bool solvedStructure = false;
};

// A pass that polls the keyboard and the stop flag as the real one does, reads both decks to their
// EN card (so a deck not rewound stops the run) and stands in for the analysis with `answer`; its
// rows past the row limit stop the run as the pattern's do.
AnalysisPass standInPass(std::function<StandInAnswer(const PassView&)> answer);
// The real analysis of every pass, with `after` (if any) called once the pass has run.
AnalysisPass watchedAnalysis(std::function<void(const PassView&)> after = nullptr);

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

// What the pattern stage of a request reads.
struct PatternStageInput {
    const SegmentTable& segments;
    const SegmentCurrentTable& currents;  // per wavelength
    const PatternRequest& pattern;
    double wavelength;  // metres
    AnalysisMode mode;
    const MeritWeights& weights;
    int rowsBefore;  // the evaluation's rows before the pass
    const StageThreads& threads;
    RunFiles* files;  // the analysis listings (null: none)
    OutputSink& screen;
};
// The request's last stage: far field and gains into `summary` (whose power record it reads), the
// pattern listings, the grid into `grid` when given, the pattern rows into `rows`.
void patternStage(const PatternStageInput& in, AnalysisSummary& summary, PatternRows& rows,
                  PatternGrid* grid);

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

// The screen of an evaluation at `in` of the point `kept` holds, as that evaluation would write it when
// nothing but its index, cycle and damping differs from the one that kept it: the kept lines, each
// pass's result lines written for `in`, the keyboard polled before each pass.
void showKeptPoint(const EvaluationWiring& run, const KeptPoint& kept, const EvaluationInputs& in);

// An optimization (analysisMode 0) needs a parameter, and at most 24: "ERROR NNPAR=" otherwise.
void requireParameterCount(const EvaluationSettings& settings);

}  // namespace wirax
