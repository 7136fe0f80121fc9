/*
 * Runs one whole optimization for a test and turns a normal return, a stop or an exception into an
 * Outcome, along with the screen lines. Columns can be recorded on the way through the
 * afterDerivatives hook.
 */
#include "optimizer_run.hpp"

#include <exception>

#include "driver/optimizer.hpp"
#include "platform/fatal.hpp"
#include "platform/output.hpp"

namespace wirax {

void Columns::capture(const ResidualStore& store, int n, int rows) {
    std::vector<double> all;
    // Rows count from 1, so entry 0 is skipped; n = 2 and rows = 3 give 9 values, row r of column
    // k at 3k + r - 1.
    for (int k = 0; k <= n; ++k) all.insert(all.end(), store.column(k) + 1, store.column(k) + 1 + rows);
    perCycle.push_back(all);
}

// The wiring holds pointers to the four objects, so they must outlive it.
RunWiring testWiring(BufferSink& screen, RunFiles& files, const DeckText& model, const DeckText& parameters,
                     int threads) {
    RunWiring wiring;
    wiring.screen = &screen;
    wiring.files = &files;
    wiring.model = &model;
    wiring.parameters = &parameters;
    wiring.threads = threads;
    return wiring;
}

Outcome runOptimizer(const AnalysisPass& pass, RunFiles& files, const DeckText& model,
                     const DeckText& parameters, int threads, Columns* columns, int rows,
                     bool reuseRepeatedTrials, bool refillFromBase, bool reuseBasePoint) {
    BufferSink screen;
    RunWiring wiring = testWiring(screen, files, model, parameters, threads);
    wiring.reuseRepeatedTrials = reuseRepeatedTrials;
    wiring.refillFromBase = refillFromBase;
    wiring.reuseBasePoint = reuseBasePoint;
    if (columns != nullptr)
        wiring.afterDerivatives = [columns, rows](const ResidualStore& store, int n) {
            columns->capture(store, n, rows);
        };
    Outcome outcome;
    try {
        optimizeDesign(wiring, pass);
        outcome.normalEnd = true;
    } catch (const FatalStop& stop) {
        outcome.stopLines = stop.lines;
    } catch (const std::exception& e) {
        outcome.fault = e.what();
    }
    // Copied after the handlers, so a failed run keeps the lines shown before it ended.
    outcome.screen = screen.lines;
    return outcome;
}

}  // namespace wirax
