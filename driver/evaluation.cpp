#include "driver/evaluation.hpp"

#include <cmath>

#include "driver/analysis_run.hpp"
#include "driver/analysis_sequence.hpp"
#include "driver/evaluation_context.hpp"
#include "driver/listings.hpp"
#include "driver/merit.hpp"
#include "driver/optimizer_state.hpp"
#include "kernel/excitation.hpp"
#include "kernel/matrix_fill.hpp"
#include "platform/fatal.hpp"
#include "platform/format.hpp"
#include "platform/keyboard.hpp"
#include "solution/factor.hpp"
#include "solution/loads.hpp"
#include "solution/networks.hpp"
#include "solution/pattern.hpp"
#include "solution/power_budget.hpp"

namespace wirax {

void runAnalysis(EvaluationContext& ctx) {
    if (ctx.keyboard != nullptr && pollKeyboard(*ctx.keyboard) != 0)
        fatalStop({"Interrupted from keyboard"}, exitInterrupted);
    runGeometryPass(ctx);
    startControlCards(ctx);
    while (nextAnalysisRequest(ctx)) runAnalysisRequest(ctx);
}

void runPatternStage(EvaluationContext& ctx) {
    AnalysisSummary& r = ctx.summary;
    const AnalysisMode mode = ctx.analysisMode;
    const PatternResult pattern = computePattern(
        ctx.segments, ctx.currents, ctx.control.pattern, ctx.geometry.wavelength,
        {r.inputPower, r.structureLoss, r.networkLoss, r.efficiencyPercent}, mode == AnalysisMode::patternCut,
        mode == AnalysisMode::optimize, ctx.threads.pattern(ctx.control.pattern, ctx.segments.segmentCount));
    r.forwardGainDb = pattern.forwardGainDb;
    r.integratedGainDb = pattern.integratedGainDb;
    r.systemTemperature = pattern.systemTemperature;
    r.gainToTemperatureDb = pattern.gainToTemperatureDb;
    checkPatternResults(r);
    // Listed before the merit rows are counted, so the lines stand before a stop for too many rows.
    listPatternResults(ctx.files, *ctx.screen, mode, r.frequencyMHz, pattern);
    addPatternRows(ctx, pattern);
}

void runAnalysisRequest(EvaluationContext& ctx) {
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

    completeLineLengths(ctx);
    if (files) listNetworks(files->geometry, control.networks, segments);
    ctx.networks = solveNetworks(solver, segments, control.sources, control.networks, ctx.slopeSources,
                                 lambda, excitation, x, ctx.currents, screen);
    if (files && !control.networks.empty())
        listConnectionPoints(files->geometry, ctx.networks.connectionPoints);
    if (!ctx.networks.stopLines.empty()) fatalStop(ctx.networks.stopLines);

    AnalysisSummary& r = ctx.summary;
    checkSolvedNetworks(ctx.networks, control.targets, r.frequencyMHz);
    r.inputPower = ctx.networks.inputPower;
    r.networkLoss = ctx.networks.networkLoss;
    if (segments.segmentCount > 0) {
        const PowerBudget budget = computePowerBudget(segments, loaded ? &ctx.loads : nullptr, x, lambda,
                                                      r.inputPower, r.networkLoss);
        r.structureLoss = budget.structureLoss;
        r.resistorLoss = budget.resistorLoss;
        r.radiatedPower = budget.radiatedPower;
        r.efficiencyPercent = budget.efficiencyPercent;
        checkPowerBudget(r);
        if (files)
            listPowerBudget(files->geometry, {r.inputPower, r.radiatedPower, r.structureLoss, r.networkLoss,
                                              r.efficiencyPercent, r.resistorLoss});
    }
    writeElapsedTime(ctx);

    runPatternStage(ctx);
}

void applyDirectionStep(OptimizerState& state, int NNPAR, int k, double s) {
    if (NNPAR < 1) return;
    const double scale = state.directionScales[k];
    for (int i = 1; i <= NNPAR; ++i)
        state.parameterValues[i] += s * state.perturbationSteps[i] * state.searchDirections[i][k] * scale;
}

void evaluateDesign(EvaluationContext& ctx, ResidualStore& store, int column, int differenceSwitch,
                    int printSwitch, const AnalysisPass& pass) {
    // Per-evaluation state; the model tables are rebuilt by every pass.
    ctx.column = store.column(column);
    ctx.baseColumn = store.column(0);
    ctx.differenceSwitch = differenceSwitch;
    ctx.residualCount = 0;
    ctx.sumOfSquares = 0.0;
    ctx.frequencyPass = 0;
    ctx.passStart = 1;
    ctx.merit = 0.0;
    ctx.stepSizeWarnings.restart(ctx.screen);
    ctx.deckListing = DeckListing{};
    ctx.control = ControlTables{};
    ctx.summary = AnalysisSummary{};
    ctx.slopeSources = SlopeSourceRecord{};
    ctx.kernel = KernelSettings{};
    rewindDeck(ctx.modelDeck);
    rewindDeck(ctx.parameterDeck);

    do {
        // The result listing keeps only the rows of the last frequency.
        if (ctx.analysisMode == AnalysisMode::resultListing) ctx.residualCount = 0;
        ctx.passStart = ctx.residualCount + 1;
        pass(ctx);
        addMeritTerms(ctx, differenceSwitch, printSwitch);
        rewindDeck(ctx.modelDeck);
        rewindDeck(ctx.parameterDeck);
        // The deck is listed by the first pass only.
        ctx.inputs.deckEchoOn = false;
        ++ctx.frequencyPass;
    } while (ctx.frequencyPass < ctx.control.frequencyPlan.frequencyCount);

    if (ctx.stepSizeWarnings.suppressed() > 0)
        ctx.screenLine(freeLine({"STEP SIZE LIMITED", freeInt(ctx.stepSizeWarnings.suppressed()),
                                 "MORE TIMES IN THIS EVALUATION, NOT SHOWN"}));
    requireFinite(ctx.sumOfSquares, "FIGURE OF MERIT", ctx.summary.frequencyMHz);
    ctx.merit = std::sqrt(ctx.sumOfSquares);
    if (ctx.analysisMode == AnalysisMode::optimize && (ctx.NNPAR == 0 || ctx.NNPAR > maxParameters))
        fatalStop({freeLine({"ERROR NNPAR=", freeInt(ctx.NNPAR)})});
}

}  // namespace wirax
