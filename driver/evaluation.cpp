#include "driver/evaluation.hpp"

#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/analysis_run.hpp"
#include "driver/analysis_sequence.hpp"
#include "driver/evaluation_context.hpp"
#include "driver/listings.hpp"
#include "driver/merit.hpp"
#include "driver/optimizer_state.hpp"
#include "kernel/excitation.hpp"
#include "kernel/matrix_fill.hpp"
#include "platform/constants.hpp"
#include "platform/fatal.hpp"
#include "platform/format.hpp"
#include "platform/keyboard.hpp"
#include "solution/factor.hpp"
#include "solution/loads.hpp"
#include "solution/networks.hpp"
#include "solution/pattern.hpp"
#include "solution/power_budget.hpp"

namespace wirax {

void pollForStop(KeySource* keyboard, const std::atomic<bool>* stop) {
    if (keyboard != nullptr && pollKeyboard(*keyboard) != 0)
        fatalStop({"Interrupted from keyboard"}, exitInterrupted);
    if (stop != nullptr && stop->load(std::memory_order_relaxed))
        fatalStop({"Interrupted on request"}, exitInterrupted);
}

int runControlCards(EvaluationContext& ctx) {
    pollForStop(ctx.keyboard, ctx.stop);
    runGeometryPass(ctx);
    startControlCards(ctx);
    startAnalysisRun(ctx);
    int requests = 0;
    while (const std::optional<AnalysisRequest> request = nextAnalysisRequest(ctx)) {
        takeAnalysisRequest(ctx, *request);
        runAnalysisRequest(ctx);
        ++requests;
    }
    return requests;
}

void runAnalysis(EvaluationContext& ctx) {
    if (runControlCards(ctx) == 0) fatalStop({" NO RP CARD IN INPUT.WAM: NOTHING IS ANALYSED"});
}

void runPatternStage(EvaluationContext& ctx) {
    AnalysisSummary& r = ctx.summary;
    const AnalysisMode mode = ctx.analysisMode;
    const PatternResult pattern =
        computePattern(ctx.segments, ctx.currents, ctx.control.pattern, ctx.geometry.wavelength, r,
                       mode == AnalysisMode::patternCut, mode == AnalysisMode::optimize,
                       ctx.threads.pattern(ctx.control.pattern, ctx.segments.segmentCount));
    r.forwardGainDb = pattern.forwardGainDb;
    r.integratedGainDb = pattern.integratedGainDb;
    r.systemTemperature = pattern.systemTemperature;
    r.gainToTemperatureDb = pattern.gainToTemperatureDb;
    checkPatternResults(r);
    // Listed before the merit rows are counted, so the lines stand before a stop for too many rows.
    listPatternResults(ctx.files, *ctx.screen, mode, r.frequencyMHz, pattern);
    if (ctx.arrays.pattern) {
        PatternGrid& grid = ctx.passArrays.pattern;
        grid = PatternGrid{};
        for (const PatternDirection& d : pattern.directions) {
            grid.thetaDeg.push_back(d.theta / degreesToRadians);
            grid.phiDeg.push_back(d.phi / degreesToRadians);
            // Power over the forward power, in dB over the forward gain.
            grid.gainDbi.push_back(d.powerRatio < decibelFloor ? decibels(d.powerRatio)
                                                               : r.forwardGainDb + decibels(d.powerRatio));
        }
    }
    addPatternRows(ctx, pattern);
}

void runAnalysisRequest(EvaluationContext& ctx) {
    ++ctx.analysedRequests;
    OutputSink& screen = *ctx.screen;
    const ControlTables& control = ctx.control;
    const SegmentTable& segments = ctx.segments;
    SolverTables& solver = ctx.solver;
    RunFiles* files = ctx.listing() ? ctx.files : nullptr;  // null: this evaluation lists nothing
    const double lambda = ctx.geometry.wavelength;

    // Once per analysis run; planSymmetryBlocks turns the switch on.
    if (!solver.symmetryPlanned)
        planSymmetryBlocks(solver, solver.blockSize, solver.equationCount, segments.symmetryCode);
    setPassFrequency(ctx);
    writeRunHeader(ctx);
    if (files)
        listIntegrationSettings(files->geometry, control.approximationDistance, control.extendedKernel);
    scaleToWavelengths(ctx);

    const bool loaded = !control.loads.empty();
    if (files) listLoadHeading(files->geometry, loaded);
    if (loaded) ctx.loads = applyLoads(control.loads, segments, lambda, screen);
    const Complex* loadImpedance = loaded ? ctx.loads.segmentLoadImpedance.data() : nullptr;

    const KernelSettings kernel = kernelSettings(control);
    fillInteractionMatrix(segments, kernel, loadImpedance, ctx.threads.fill(solver), solver,
                          &ctx.stepSizeWarnings);
    factorBlocks(solver, screen, ctx.threads.factor(solver));

    Complex* x = solver.solutionVector.data();
    ctx.slopeSources = fillVoltageSourceVector(segments, control.sources, lambda, kernel, loadImpedance,
                                               solver.equationCount, x, &ctx.stepSizeWarnings);
    const std::vector<Complex> excitation = solver.solutionVector;
    solveCurrents(solver, segments, ctx.slopeSources, lambda, x, ctx.currents);

    const std::vector<NetworkEntry> networks = completeLineLengths(control.networks, segments, lambda);
    if (files) listNetworks(files->geometry, networks, segments);
    ctx.networks = solveNetworks(solver, segments, control.sources, networks, ctx.slopeSources, lambda,
                                 excitation, x, ctx.currents, screen);
    if (files && !networks.empty()) listConnectionPoints(files->geometry, ctx.networks.connectionPoints);
    if (!ctx.networks.stopLines.empty()) fatalStop(ctx.networks.stopLines);

    AnalysisSummary& r = ctx.summary;
    checkSolvedNetworks(ctx.networks, control, r.frequencyMHz);
    r.inputPower = ctx.networks.inputPower;
    r.networkLoss = ctx.networks.networkLoss;
    if (segments.segmentCount > 0) {
        static_cast<PowerBudget&>(r) = computePowerBudget(segments, loaded ? &ctx.loads : nullptr, x, lambda,
                                                          r.inputPower, r.networkLoss);
        checkPowerBudget(r);
        if (files) listPowerBudget(files->geometry, r);
    }
    writeElapsedTime(ctx);
    if (ctx.arrays.currents) {
        // The centre currents are per wavelength: times the wavelength, amperes.
        ctx.passArrays.currents.assign(static_cast<std::size_t>(segments.segmentCount), Complex(0.0, 0.0));
        for (int i = 1; i <= segments.segmentCount; ++i)
            ctx.passArrays.currents[static_cast<std::size_t>(i - 1)] = lambda * x[i];
    }

    runPatternStage(ctx);
}

void applyDirectionStep(OptimizerState& state, int NNPAR, int k, double s) {
    if (NNPAR < 1) return;
    const double scale = state.directionScales[k];
    for (int i = 1; i <= NNPAR; ++i)
        state.parameterValues[i] += s * state.perturbationSteps[i] * state.searchDirections[i][k] * scale;
}

namespace {

// The frequency passes of an evaluation run ahead of their turn, on the guess that each begins
// where the latest evaluation's same pass began and that its predecessors leave it nothing to read:
// jobs of the runner, job k pass k (job 0, pass 0, in the evaluation's own context).
struct PassesAhead {
    SideBySide jobs;
    std::vector<EvaluationContext*> contexts;  // contexts[k] for pass k >= 1
    std::vector<int> startRows;
    bool valid = false;
    // The values the evaluation began with and every pass ahead began with.
    int NNPAR = 0;
    AnalysisMode analysisMode = AnalysisMode::optimize;
    MeritWeights weights;
};

// Whatever this pass reads of its context, its predecessor did not leave there: it ran an
// analysis request (which sets every figure of the merit rows) on a structure of its own.
bool passStoodAlone(const EvaluationContext& w) {
    return w.analysedRequests > 0 && w.segments.segmentCount > 0;
}

// What an evaluation, or a pass run ahead, starts from: the rows so far, its first pass, the
// target of its step-size warnings; the model tables are rebuilt by every pass.
void startEvaluationState(EvaluationContext& ctx, int rows, int firstPass, OutputSink* warnings) {
    rewindDeck(ctx.modelDeck);
    rewindDeck(ctx.parameterDeck);
    ctx.residualCount = rows;
    ctx.passStart = rows + 1;
    ctx.sumOfSquares = 0.0;
    ctx.frequencyPass = firstPass;
    ctx.merit = 0.0;
    ctx.passFigures.clear();
    ctx.passArrays = PassFigures{};
    ctx.stepSizeWarnings.restart(warnings);
    ctx.deckListing = DeckListing{};
    ctx.control = ControlTables{};
    ctx.weights.gtWeight = ctx.weights.efficiencyWeight = 0.0;
    ctx.summary = AnalysisSummary{};
    ctx.slopeSources = SlopeSourceRecord{};
}

// The context of pass k run ahead, set up before any pass starts: its screen and warnings held by
// the runner's job k.
void startPassAhead(EvaluationContext& ctx, PassesAhead& ahead, int k, int differenceSwitch,
                    KeySource* keys) {
    if (static_cast<int>(ctx.passContexts.size()) < k) ctx.passContexts.resize(static_cast<std::size_t>(k));
    auto& owned = ctx.passContexts[static_cast<std::size_t>(k - 1)];
    if (!owned) owned = std::make_unique<EvaluationContext>();
    EvaluationContext& w = *owned;
    ahead.contexts[static_cast<std::size_t>(k)] = &w;
    const int startRows = ctx.lastPassRows[static_cast<std::size_t>(k)];
    ahead.startRows[static_cast<std::size_t>(k)] = startRows;
    HeldScreen& held = ahead.jobs.screen(k);
    w.screen = &held;
    w.files = nullptr;
    w.keyboard = keys;
    w.clock = ctx.clock;
    w.stop = ctx.stop;
    w.modelDeck.text = ctx.modelDeck.text;
    w.parameterDeck.text = ctx.parameterDeck.text;
    w.inputs = ctx.inputs;
    w.inputs.deckEchoOn = false;  // the deck is listed by the first pass only
    w.NNPAR = ctx.NNPAR;
    w.analysisMode = ctx.analysisMode;
    w.weights.backLobeWeight = ctx.weights.backLobeWeight;
    // The rows go into the store when the pass's results are taken, in order, on the calling thread.
    w.column = nullptr;
    w.baseColumn = nullptr;
    w.differenceSwitch = differenceSwitch;
    startEvaluationState(w, startRows, k, &held.warnings());
    w.analysedRequests = 0;
}

// Runs pass 0 in ctx itself and passes 1 .. K - 1 ahead in contexts of their own, side by side in
// `threads` groups of the evaluation's threads, pass k in group k % threads. Pass 0's stop is thrown
// here, after all have ended.
void runPassesSideBySide(EvaluationContext& ctx, const AnalysisPass& pass, int threads, int differenceSwitch,
                         KeySource* keys, PassesAhead& ahead) {
    const int passes = static_cast<int>(ctx.lastPassRows.size());
    ahead.jobs.prepare(passes);
    ahead.contexts.assign(static_cast<std::size_t>(passes), nullptr);
    ahead.startRows.assign(static_cast<std::size_t>(passes), 0);
    ahead.NNPAR = ctx.NNPAR;
    ahead.analysisMode = ctx.analysisMode;
    ahead.weights = ctx.weights;
    for (int k = 1; k < passes; ++k) startPassAhead(ctx, ahead, k, differenceSwitch, keys);
    ahead.valid = true;

    const ThreadPlan plan = ctx.threads;
    ahead.jobs.run(
        plan, threads, [threads](int k) { return k % threads; },
        [&](int k, const ThreadPlan& own, OutputSink&, OutputSink&) {
            EvaluationContext& w = k == 0 ? ctx : *ahead.contexts[static_cast<std::size_t>(k)];
            w.threads = own;
            pass(w);
        },
        ctx.screen);
    ctx.threads = plan;
    ahead.jobs.take(0, *ctx.screen);
}

// Takes the results of pass ctx.frequencyPass from its run ahead, as if it had run now in ctx:
// when it began in the state ctx is in now and read nothing its predecessor left. Its screen
// lines are shown, the warnings among them counted against the evaluation's limit, and its stop
// is thrown after them. False, and every later pass ahead discarded, when the guess was wrong.
bool takePassAhead(EvaluationContext& ctx, PassesAhead& ahead) {
    const int k = ctx.frequencyPass;
    if (!ahead.valid || k < 1 || k >= ahead.jobs.count()) return false;
    EvaluationContext& w = *ahead.contexts[static_cast<std::size_t>(k)];
    const int startRows = ahead.startRows[static_cast<std::size_t>(k)];
    const bool failed = ahead.jobs.failed(k);
    const bool sameStart = ctx.residualCount == startRows && ctx.NNPAR == ahead.NNPAR &&
                           ctx.analysisMode == ahead.analysisMode &&
                           ctx.weights.backLobeWeight == ahead.weights.backLobeWeight &&
                           !ctx.deckListing.open;
    if (!sameStart || (!failed && !passStoodAlone(w))) {
        ahead.valid = false;
        return false;
    }
    // Past its own shown lines, every warning of the pass is past the evaluation's limit too.
    ctx.stepSizeWarnings.addSuppressed(w.stepSizeWarnings.suppressed());
    if (failed) ahead.valid = false;
    ahead.jobs.take(k, *ctx.screen, &ctx.stepSizeWarnings);
    std::swap(ctx.control, w.control);
    std::swap(ctx.networks, w.networks);
    ctx.summary = w.summary;
    for (int n = startRows + 1; n <= w.residualCount; ++n) ctx.meritTermList[n] = w.meritTermList[n];
    ctx.residualCount = w.residualCount;
    ctx.NNPAR = w.NNPAR;
    ctx.analysisMode = w.analysisMode;
    ctx.weights = w.weights;
    ctx.analysedRequests = w.analysedRequests;
    return true;
}

// The figures of the pass just run, with the arrays it took on request.
PassFigures takePassFigures(EvaluationContext& ctx) {
    PassFigures f = std::move(ctx.passArrays);
    ctx.passArrays = PassFigures{};
    const AnalysisSummary& r = ctx.summary;
    f.frequencyMHz = r.frequencyMHz;
    f.forwardGainDb = r.forwardGainDb;
    f.integratedGainDb = r.integratedGainDb;
    f.efficiencyPercent = r.efficiencyPercent;
    f.gainToTemperatureDb = r.gainToTemperatureDb;
    f.inputPowerW = r.inputPower;
    f.radiatedPowerW = r.radiatedPower;
    const NetworkSolution& solved = ctx.networks;
    for (const PortRef& p : ctx.control.ports)
        f.ports.push_back({p.kind, p.card, p.port, p.tag, p.segment, solvedImpedance(solved, p)});
    return f;
}

// Puts back what an evaluation with passes side by side borrowed from its context.
struct KeyboardRestore {
    EvaluationContext& ctx;
    KeySource* keyboard;
    ~KeyboardRestore() { ctx.keyboard = keyboard; }
};

}  // namespace

void evaluateDesign(EvaluationContext& ctx, ResidualStore& store, int column, int differenceSwitch,
                    const AnalysisPass& pass) {
    ctx.column = store.column(column);
    ctx.baseColumn = store.column(0);
    ctx.differenceSwitch = differenceSwitch;
    ctx.zeroedRows.clear();
    startEvaluationState(ctx, 0, 0, ctx.screen);

    // The passes go side by side only where none writes a listing and each stood alone last time;
    // their results are taken in pass order, so every line, row and sum is that of one pass after
    // the other.
    const int sideBySide =
        !ctx.listing() && ctx.lastPassesSeparable
            ? ctx.threads.passThreads(static_cast<int>(ctx.lastPassRows.size()), ctx.solver)
            : 1;
    std::unique_ptr<SharedKeys> keys;
    KeyboardRestore restore{ctx, ctx.keyboard};
    if (sideBySide > 1 && ctx.keyboard != nullptr) {
        keys = std::make_unique<SharedKeys>(ctx.keyboard);
        ctx.keyboard = keys.get();
    }
    PassesAhead ahead;
    std::vector<int> passRows;
    bool separable = true;

    do {
        // The result listing keeps only the rows of the last frequency.
        if (ctx.analysisMode == AnalysisMode::resultListing) ctx.residualCount = 0;
        ctx.passStart = ctx.residualCount + 1;
        passRows.push_back(ctx.residualCount);
        ctx.analysedRequests = 0;
        if (ctx.frequencyPass == 0 && sideBySide > 1)
            runPassesSideBySide(ctx, pass, sideBySide, differenceSwitch, ctx.keyboard, ahead);
        else if (!takePassAhead(ctx, ahead))
            pass(ctx);
        if (!passStoodAlone(ctx)) separable = false;
        addMeritTerms(ctx, differenceSwitch, 1);
        ctx.passFigures.push_back(takePassFigures(ctx));
        rewindDeck(ctx.modelDeck);
        rewindDeck(ctx.parameterDeck);
        // The deck is listed by the first pass only.
        ctx.inputs.deckEchoOn = false;
        ++ctx.frequencyPass;
    } while (ctx.frequencyPass < ctx.control.frequencyPlan.frequencyCount);
    ctx.lastPassRows = std::move(passRows);
    ctx.lastPassesSeparable = separable && ctx.lastPassRows.size() > 1;

    if (ctx.stepSizeWarnings.suppressed() > 0)
        ctx.screenLine(freeLine({"STEP SIZE LIMITED", freeInt(ctx.stepSizeWarnings.suppressed()),
                                 "MORE TIMES IN THIS EVALUATION, NOT SHOWN"}));
    requireFinite(ctx.sumOfSquares, "FIGURE OF MERIT", ctx.summary.frequencyMHz);
    ctx.merit = std::sqrt(ctx.sumOfSquares);
}

void requireParameterCount(const EvaluationContext& ctx) {
    if (ctx.analysisMode == AnalysisMode::optimize && (ctx.NNPAR == 0 || ctx.NNPAR > maxParameters))
        fatalStop({freeLine({"ERROR NNPAR=", freeInt(ctx.NNPAR)})});
}

}  // namespace wirax
