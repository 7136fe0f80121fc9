#include "driver/evaluation.hpp"

#include <cmath>

#include "driver/evaluation_context.hpp"
#include "driver/merit.hpp"
#include "driver/optimizer_state.hpp"
#include "platform/fatal.hpp"
#include "platform/format.hpp"

namespace wirax {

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
    ctx.deckListing.clear();
    ctx.deckListingOpen = false;
    ctx.control = ControlTables{};
    ctx.summary = AnalysisSummary{};
    ctx.slopeSources = SlopeSourceRecord{};
    ctx.kernel = KernelSettings{};
    rewindDeck(ctx.modelDeck);
    rewindDeck(ctx.parameterDeck);

    do {
        // The result listing keeps only the rows of the last frequency.
        if (ctx.analysisMode == 5) ctx.residualCount = 0;
        ctx.passStart = ctx.residualCount + 1;
        pass(ctx);
        addMeritTerms(ctx, differenceSwitch, printSwitch);
        rewindDeck(ctx.modelDeck);
        rewindDeck(ctx.parameterDeck);
        // The deck is listed by the first pass only.
        ctx.inputs.deckEchoOn = false;
        ++ctx.frequencyPass;
    } while (ctx.frequencyPass < ctx.control.frequencyPlan.frequencyCount);

    ctx.merit = std::sqrt(ctx.sumOfSquares);
    if (ctx.analysisMode == 0 && (ctx.NNPAR == 0 || ctx.NNPAR > maxParameters))
        fatalStop({freeLine({"ERROR NNPAR=", freeInt(ctx.NNPAR)})});
}

}  // namespace wirax
