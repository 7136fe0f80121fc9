#pragma once
// One whole optimizer run from in-memory decks in the current (scratch) directory, as the tests of
// the driver make it.
#include <string>
#include <vector>

#include "driver/evaluation.hpp"
#include "driver/listings.hpp"
#include "driver/optimizer.hpp"
#include "driver/optimizer_state.hpp"
#include "platform/output.hpp"

namespace wirax {

struct Outcome {
    bool normalEnd = false;
    std::vector<std::string> stopLines;
    std::string fault;  // what() of any other exception that left the run
    std::vector<std::string> screen;
};

// Columns 0..NNPAR, rows 1..rows, of every cycle, end to end.
struct Columns {
    std::vector<std::vector<double>> perCycle;
    void capture(const ResidualStore& store, int n, int rows);
};

// The wiring of a test run: its screen, listings and decks, on `threads` threads, nothing else set.
RunWiring testWiring(BufferSink& screen, RunFiles& files, const DeckText& model, const DeckText& parameters,
                     int threads);

Outcome runOptimizer(const AnalysisPass& pass, RunFiles& files, const DeckText& model,
                     const DeckText& parameters, int threads = 1, Columns* columns = nullptr, int rows = 0,
                     bool reuseRepeatedTrials = true, bool refillFromBase = true, bool reuseBasePoint = true);

}  // namespace wirax
