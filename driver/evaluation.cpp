#include "driver/evaluation.hpp"

#include <algorithm>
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
#include "driver/evaluation_state.hpp"
#include "driver/listings.hpp"
#include "driver/merit.hpp"
#include "driver/optimizer_state.hpp"
#include "geometry/geometry_deck.hpp"
#include "kernel/excitation.hpp"
#include "kernel/matrix_fill.hpp"
#include "kernel/partial_fill.hpp"
#include "platform/check.hpp"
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

int runControlCards(const PassSetup& setup, PassState& ctx) {
    pollForStop(setup.run.keyboard, setup.run.stop);
    const GeometryPassSetup geometry{setup.inputs, setup.frequencyPass, *setup.run.screen,
                                     setup.listing() ? setup.run.files : nullptr,
                                     setup.inputs.arrays.segments ? &ctx.passArrays.segments : nullptr};
    runGeometryPass(geometry, ctx);
    startControlCards(ctx);
    startAnalysisRun(ctx);
    int requests = 0;
    while (const std::optional<AnalysisRequest> request =
               nextAnalysisRequest(setup.inputs.firstEvaluation(), ctx)) {
        takeAnalysisRequest(ctx, *request);
        runAnalysisRequest(setup, ctx);
        ++requests;
    }
    return requests;
}

void runAnalysis(const PassSetup& setup, PassState& ctx) {
    if (runControlCards(setup, ctx) == 0) fatalStop({" NO RP CARD IN INPUT.WAM: NOTHING IS ANALYSED"});
}

void patternStage(const PatternStageInput& in, AnalysisSummary& r, PatternRows& rows, PatternGrid* grid) {
    const AnalysisMode mode = in.mode;
    const PatternResult pattern =
        computePattern(in.segments, in.currents, in.pattern, in.wavelength, r,
                       mode == AnalysisMode::patternCut, mode == AnalysisMode::optimize, in.threads);
    r.forwardGainDb = pattern.forwardGainDb;
    r.integratedGainDb = pattern.integratedGainDb;
    r.systemTemperature = pattern.systemTemperature;
    r.gainToTemperatureDb = pattern.gainToTemperatureDb;
    checkPatternResults(r);
    // Listed before the merit rows are counted, so the lines stand before a stop for too many rows.
    listPatternResults(in.files, in.screen, mode, r.frequencyMHz, pattern);
    if (grid != nullptr) {
        *grid = PatternGrid{};
        for (const PatternDirection& d : pattern.directions) {
            grid->thetaDeg.push_back(d.theta / degreesToRadians);
            grid->phiDeg.push_back(d.phi / degreesToRadians);
            // Power over the forward power, in dB over the forward gain.
            grid->gainDbi.push_back(d.powerRatio < decibelFloor ? decibels(d.powerRatio)
                                                                : r.forwardGainDb + decibels(d.powerRatio));
        }
    }
    addPatternRows(rows, in.rowsBefore, pattern, in.weights, mode, in.pattern.thetaRowCount);
}

namespace {

// The pattern stage of a request of the pass.
void runPatternStage(const PassSetup& setup, PassState& ctx) {
    const StageThreads threads =
        setup.threads.pattern(ctx.control.pattern, ctx.wavelengthSegments.segmentCount);
    const PatternStageInput in{ctx.wavelengthSegments,  ctx.currents,     ctx.control.pattern,
                               ctx.geometry.wavelength, ctx.analysisMode, ctx.weights,
                               setup.rowsBefore,        threads,          setup.run.files,
                               *setup.run.screen};
    patternStage(in, ctx.summary, ctx.rows, setup.inputs.arrays.pattern ? &ctx.passArrays.pattern : nullptr);
}

}  // namespace

void runAnalysisRequest(const PassSetup& setup, PassState& ctx) {
    ++ctx.analysedRequests;
    OutputSink& screen = *setup.run.screen;
    const ControlTables& control = ctx.control;
    SolverTables& solver = ctx.solver;
    RunFiles* files = setup.listing() ? setup.run.files : nullptr;  // null: this evaluation lists nothing
    const double lambda = ctx.geometry.wavelength;

    // Once per analysis run; planSymmetryBlocks turns the switch on.
    if (!solver.symmetryPlanned)
        planSymmetryBlocks(solver, solver.blockSize, solver.equationCount, ctx.segments.symmetryCode);
    ctx.summary.frequencyMHz = passFrequencyChecked(control.frequencyPlan, setup.frequencyPass, ctx.geometry);
    if (setup.inputs.firstEvaluation())
        writeRunHeader(screen, control, ctx.geometry, ctx.weights, ctx.summary.frequencyMHz);
    if (files)
        listIntegrationSettings(files->geometry, control.approximationDistance, control.extendedKernel);
    if (ctx.analysedRequests == 1)
        copyInWavelengths(ctx.segments, ctx.summary.frequencyMHz / ctx.geometry.lightSpeed,
                          ctx.wavelengthSegments);
    const SegmentTable& segments = ctx.wavelengthSegments;

    const bool loaded = !control.loads.empty();
    if (files) listLoadHeading(files->geometry, loaded);
    if (loaded) ctx.loads = applyLoads(control.loads, segments, lambda, screen);
    const Complex* loadImpedance = loaded ? ctx.loads.segmentLoadImpedance.data() : nullptr;

    const KernelSettings kernel = kernelSettings(control);
    // A derivative whose fill runs on one thread re-fills from its base point where that pays; a base
    // point keeps its fill for them.
    const StageThreads fillThreads = setup.threads.fill(solver);
    LimitedLines* warnings = setup.stepSizeWarnings;
    const long long linesBefore = warnings != nullptr ? warnings->written() : 0;
    if (setup.keepFill != nullptr) setup.keepFill->valid = false;
    if (setup.fromFill == nullptr || fillThreads.usable() > 1 ||
        !refillFromBase(*setup.fromFill, segments, kernel, loadImpedance, solver, warnings, ctx.refill))
        fillInteractionMatrix(segments, kernel, loadImpedance, fillThreads, solver, warnings);
    if (setup.keepFill != nullptr)
        keepBaseFill(segments, kernel, loadImpedance, solver,
                     warnings == nullptr || warnings->written() == linesBefore, *setup.keepFill);
    factorBlocks(solver, screen, setup.threads.factor(solver));

    Complex* x = solver.solutionVector.data();
    ctx.slopeSources = fillVoltageSourceVector(segments, control.sources, lambda, kernel, loadImpedance,
                                               solver.equationCount, x, setup.stepSizeWarnings);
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
    writeElapsedTime(screen, setup.run.clock, setup.inputs);
    if (setup.inputs.arrays.currents) {
        // The centre currents are per wavelength: times the wavelength, amperes.
        ctx.passArrays.currents.assign(static_cast<std::size_t>(segments.segmentCount), Complex(0.0, 0.0));
        for (int i = 1; i <= segments.segmentCount; ++i)
            ctx.passArrays.currents[static_cast<std::size_t>(i - 1)] = lambda * x[i];
    }

    runPatternStage(setup, ctx);
}

namespace {

PassView viewOf(const PassSetup& setup) {
    return {setup.inputs,      setup.frequencyPass, setup.threads.threads,
            *setup.run.screen, setup.run.files,     setup.listing()};
}

}  // namespace

AnalysisPass standInPass(std::function<StandInAnswer(const PassView&)> answer) {
    return [answer = std::move(answer)](const PassSetup& setup, PassState& ctx) {
        pollForStop(setup.run.keyboard, setup.run.stop);
        while (nextDeckLine(ctx.modelDeck) != "EN") {
        }
        while (nextDeckLine(ctx.parameterDeck) != "EN") {
        }
        const StandInAnswer a = answer(viewOf(setup));
        if (setup.inputs.evaluationIndex == 0 && ctx.NNPAR < a.parameterCount) ctx.NNPAR = a.parameterCount;
        if (a.setsMode) ctx.analysisMode = a.mode;
        ctx.control.frequencyPlan.frequencyCount = a.frequencyCount;
        if (a.solvedStructure) {
            ctx.segments.segmentCount = 1;
            ctx.analysedRequests = 1;
        }
        for (double row : a.rows) {
            PatternRows& rows = ctx.rows;
            rows.terms[static_cast<std::size_t>(++rows.count)] = row;
            rows.peak = std::max(rows.peak, rows.count);
            if (setup.rowsBefore + rows.count > NQUMAX) fatalStop({" TOO MANY EQUATIONS NQUMAX"});
        }
        if (setup.inputs.deckEchoOn) ctx.deckListing.lines = a.deckListing;
    };
}

AnalysisPass watchedAnalysis(std::function<void(const PassView&)> after) {
    return [after = std::move(after)](const PassSetup& setup, PassState& ctx) {
        runAnalysis(setup, ctx);
        if (after) after(viewOf(setup));
    };
}

void applyDirectionStep(OptimizerState& state, int NNPAR, int k, double s) {
    if (NNPAR < 1) return;
    const double scale = state.directionScales[k];
    for (int i = 1; i <= NNPAR; ++i)
        state.parameterValues[i] += s * state.perturbationSteps[i] * state.searchDirections[i][k] * scale;
}

namespace {

// What pass k of an evaluation is handed.
PassSetup passSetup(EvaluationState& state, const EvaluationWiring& run, const EvaluationInputs& in, int k,
                    const ThreadPlan& threads, LimitedLines* warnings, int rowsBefore) {
    PassSetup setup;
    setup.keepFill = in.evaluationIndex == 0 || in.keepsPoint ? &state.baseFill(k) : nullptr;
    setup.fromFill = in.fillBase != nullptr ? in.fillBase->keptFill(k) : nullptr;
    setup.run = run;
    setup.inputs = in;
    setup.inputs.deckEchoOn = in.deckEchoOn && k == 0;  // the deck is listed by the first pass only
    setup.frequencyPass = k;
    setup.threads = threads;
    setup.stepSizeWarnings = warnings;
    setup.rowsBefore = rowsBefore;
    return setup;
}

// A pass starts from the settings and, for what a model without segments does not compute, the
// figures of the pass before it; the tables are rebuilt by the pass.
void startPass(PassState& ctx, const PassSetup& setup, const EvaluationSettings& settings,
               const AnalysisSummary& carried) {
    const AnalysisSummary figures = carried;
    ctx.modelDeck.text = setup.run.model;
    ctx.parameterDeck.text = setup.run.parameters;
    rewindDeck(ctx.modelDeck);
    rewindDeck(ctx.parameterDeck);
    ctx.NNPAR = settings.NNPAR;
    ctx.analysisMode = settings.analysisMode;
    ctx.weights = settings.kernelCardWeights;
    ctx.deckListing = DeckListing{};
    ctx.control = ControlTables{};
    ctx.networks = NetworkSolution{};
    ctx.summary = figures;
    ctx.slopeSources = SlopeSourceRecord{};
    ctx.analysedRequests = 0;
    ctx.rows.count = 0;
    ctx.rows.peak = 0;
    ctx.passArrays = PassFigures{};
}

// A pass run ahead of its turn computed what it would have in turn when it read nothing its
// predecessor leaves (every analysis request of it solved a structure, which sets every figure of
// the merit rows) and its pattern rows stay within the limit from where its predecessor ended.
bool standsAlone(const PassState& ctx, int rowsBefore) {
    return ctx.analysedRequests > 0 && ctx.segments.segmentCount > 0 && rowsBefore + ctx.rows.peak <= NQUMAX;
}

// The figures of the pass just run, with the arrays it took on request.
PassFigures takePassFigures(PassState& ctx) {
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
        f.ports.push_back(
            {p.kind, p.sourceKind, p.card, p.port, p.tag, p.segment, solvedImpedance(solved, p)});
    return f;
}

// The screen of an evaluation that keeps its point: every line to the evaluation's screen and into
// the point's lines, but for the result lines, whose figures are kept instead (a later evaluation
// writes them with its own index and damping).
class KeptLines : public OutputSink {
  public:
    KeptLines(OutputSink& screen, KeptPoint& point) : screen_(screen), point_(point) {
        point_.complete = false;
        point_.lines.clear();
        point_.results.clear();
        point_.rows.resize(static_cast<std::size_t>(residualRows) + 1);
    }
    void line(std::string_view text) override {
        screen_.line(text);
        point_.lines.emplace_back(text);
    }
    // Where a pass's result lines go, past the kept lines.
    OutputSink& resultScreen() { return screen_; }
    void passResult(const ResultLineFigures& figures) {
        point_.results.push_back({point_.lines.size(), figures});
    }

  private:
    OutputSink& screen_;
    KeptPoint& point_;
};

// The merit rows and result line of a pass that has run, on the evaluation's screen.
void takePass(EvaluationState& state, const EvaluationWiring& run, const EvaluationInputs& in, PassState& ctx,
              int differenceSwitch, KeptLines* kept) {
    const PassMerit merit{ctx.rows, ctx.weights, ctx.summary, ctx.control, ctx.networks, ctx.analysisMode};
    OutputSink& screen = kept != nullptr ? kept->resultScreen() : *run.screen;
    const std::optional<ResultLineFigures> shown =
        addMeritTerms(state.merit, merit, in, screen, run.files, differenceSwitch);
    if (kept != nullptr && shown) kept->passResult(*shown);
    state.passFigures.push_back(takePassFigures(ctx));
}

}  // namespace

void evaluateDesign(const EvaluationWiring& given, const ThreadPlan& threads, const EvaluationInputs& in,
                    const EvaluationSettings& settings, EvaluationState& state, ResidualStore& store,
                    int column, int differenceSwitch, const AnalysisPass& pass) {
    // An evaluation that keeps its point writes its screen through the point's lines.
    std::optional<KeptLines> kept;
    EvaluationWiring run = given;
    if (in.keepsPoint) run.screen = &kept.emplace(*given.screen, state.point);
    KeptLines* const keptLines = kept ? &*kept : nullptr;
    MeritAccumulator& merit = state.merit;
    merit.computedRows = kept ? state.point.rows.data() : nullptr;
    merit.column = store.column(column);
    merit.baseColumn = store.column(0);
    merit.differenceSwitch = differenceSwitch;
    merit.zeroedRows.clear();
    merit.residualCount = 0;
    merit.passStart = 1;
    merit.sumOfSquares = 0.0;
    state.settings = settings;
    state.meritValue = 0.0;
    state.passFigures.clear();
    state.deckListing = DeckListing{};
    state.stepSizeWarnings.restart(run.screen);
    const bool first = in.firstEvaluation();
    const bool listing = run.files != nullptr && in.fullListingOn;

    // After the first evaluation the passes are known before they start, and each starts from the
    // same settings, so they go side by side where none writes a listing and the model stays too
    // small to share out its factorization: a plain ordered map over the passes, taken in order.
    // The model's size is that of the latest evaluation in this state.
    const int passCount = settings.passCount;
    const int sideBySide = !first && !listing && passCount > 1 && !state.passes.empty() &&
                                   state.passes[0]->segments.segmentCount > 0
                               ? threads.passThreads(passCount, state.passes[0]->solver)
                               : 1;
    std::unique_ptr<SharedKeys> keys;
    EvaluationWiring wiring = run;
    if (sideBySide > 1 && run.keyboard != nullptr) {
        keys = std::make_unique<SharedKeys>(run.keyboard);
        wiring.keyboard = keys.get();
    }

    if (sideBySide <= 1) {
        // One pass after the other in one state, each from the settings and figures the one before
        // left; a first evaluation finds the settings in its passes.
        PassState& ctx = state.pass(0);
        int k = 0;
        do {
            // The result listing keeps only the rows of the last frequency.
            if (state.settings.analysisMode == AnalysisMode::resultListing) merit.residualCount = 0;
            merit.passStart = merit.residualCount + 1;
            const PassSetup setup =
                passSetup(state, wiring, in, k, threads, &state.stepSizeWarnings, merit.residualCount);
            startPass(ctx, setup, state.settings, ctx.summary);
            if (k == 0) ctx.summary = AnalysisSummary{};
            pass(setup, ctx);
            if (k == 0) state.deckListing = std::move(ctx.deckListing);
            if (first) {
                state.settings.NNPAR = ctx.NNPAR;
                state.settings.analysisMode = ctx.analysisMode;
                copyWeights(kernelCardWeights, ctx.weights, state.settings.kernelCardWeights);
                state.settings.passCount = ctx.control.frequencyPlan.frequencyCount;
            }
            takePass(state, wiring, in, ctx, differenceSwitch, keptLines);
            ++k;
        } while (k < (first ? state.settings.passCount : passCount));
    } else {
        // Pass k in state k on group k % sideBySide, pass 0 straight to the screen; each later one
        // with a screen and a warning count of its own, its rows counted from 0.
        SideBySide jobs;
        jobs.prepare(passCount);
        std::vector<std::unique_ptr<LimitedLines>> warnings(static_cast<std::size_t>(passCount));
        std::vector<PassSetup> setups;
        for (int k = 0; k < passCount; ++k) {
            EvaluationWiring own = wiring;
            LimitedLines* counted = &state.stepSizeWarnings;
            if (k > 0) {
                HeldScreen& held = jobs.screen(k);
                own.screen = &held;
                own.files = nullptr;
                warnings[static_cast<std::size_t>(k)] = std::make_unique<LimitedLines>(stepSizeLinesShown);
                counted = warnings[static_cast<std::size_t>(k)].get();
                counted->restart(&held.warnings());
            }
            setups.push_back(passSetup(state, own, in, k, threads, counted, 0));
            startPass(state.pass(k), setups.back(), settings, AnalysisSummary{});
        }
        jobs.run(
            threads.all(), sideBySide, [sideBySide](int k) { return k % sideBySide; },
            [&](int k, const ThreadPlan& group, OutputSink&, OutputSink&) {
                PassSetup& setup = setups[static_cast<std::size_t>(k)];
                setup.threads = group;
                pass(setup, state.pass(k));
            },
            run.screen);
        jobs.take(0, *run.screen);
        state.deckListing = std::move(state.pass(0).deckListing);
        takePass(state, wiring, in, state.pass(0), differenceSwitch, keptLines);
        for (int k = 1; k < passCount; ++k) {
            PassState& ctx = state.pass(k);
            merit.passStart = merit.residualCount + 1;
            if (standsAlone(ctx, merit.residualCount)) {
                // Past its own shown lines, every warning of the pass is past the evaluation's limit too.
                state.stepSizeWarnings.addSuppressed(warnings[static_cast<std::size_t>(k)]->suppressed());
                jobs.take(k, *run.screen, &state.stepSizeWarnings);
            } else {
                // It read what its predecessor left, or its rows pass the limit: run it again in turn.
                const PassSetup setup =
                    passSetup(state, wiring, in, k, threads, &state.stepSizeWarnings, merit.residualCount);
                startPass(ctx, setup, settings, state.pass(k - 1).summary);
                pass(setup, ctx);
            }
            takePass(state, wiring, in, ctx, differenceSwitch, keptLines);
        }
    }

    if (state.stepSizeWarnings.suppressed() > 0)
        run.screen->line(freeLine({"STEP SIZE LIMITED", freeInt(state.stepSizeWarnings.suppressed()),
                                   "MORE TIMES IN THIS EVALUATION, NOT SHOWN"}));
    const double lastFrequency = state.passFigures.empty() ? 0.0 : state.passFigures.back().frequencyMHz;
    requireFinite(merit.sumOfSquares, "FIGURE OF MERIT", lastFrequency);
    state.meritValue = std::sqrt(merit.sumOfSquares);
    state.point.complete = kept && state.point.results.size() == state.passFigures.size();
}

void showKeptPoint(const EvaluationWiring& run, const KeptPoint& kept, const EvaluationInputs& in) {
    WIRAX_ASSERT(kept.complete);
    auto show = [&](std::size_t from, std::size_t to) {
        for (std::size_t n = from; n < to; ++n) run.screen->line(kept.lines[n]);
    };
    std::size_t shown = 0;
    for (const KeptPoint::PassResult& pass : kept.results) {
        pollForStop(run.keyboard, run.stop);
        show(shown, pass.linesBefore);
        optimizationResultLines(*run.screen, pass.figures, in);
        shown = pass.linesBefore;
    }
    show(shown, kept.lines.size());
}

void requireParameterCount(const EvaluationSettings& settings) {
    if (settings.analysisMode == AnalysisMode::optimize &&
        (settings.NNPAR == 0 || settings.NNPAR > maxParameters))
        fatalStop({freeLine({"ERROR NNPAR=", freeInt(settings.NNPAR)})});
}

}  // namespace wirax
