#pragma once
// What one evaluation of a design holds, split by who owns it: the run's wiring (handed in, never
// changed), the settings the first evaluation fixes, the state of one frequency pass, and the merit
// accumulator of the evaluation. A pass reads nothing but its setup, the settings it starts from
// and its own state, so the passes of an evaluation, and evaluations, may run side by side.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "driver/analysis_mode.hpp"
#include "driver/analysis_run.hpp"
#include "driver/control_tables.hpp"
#include "driver/engine.hpp"
#include "driver/evaluation.hpp"
#include "driver/listings.hpp"
#include "driver/merit.hpp"
#include "driver/optimizer_state.hpp"
#include "driver/thread_plan.hpp"
#include "geometry/card_reader.hpp"
#include "geometry/segment_table.hpp"
#include "kernel/excitation.hpp"
#include "kernel/kernel_types.hpp"
#include "kernel/partial_fill.hpp"
#include "kernel/system_matrix.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/keyboard.hpp"
#include "platform/output.hpp"
#include "solution/loads.hpp"
#include "solution/networks.hpp"
#include "solution/pattern.hpp"
#include "solution/power_budget.hpp"

namespace wirax {

// What the first evaluation of a run finds in the decks and every later one starts from unchanged:
// the parameters the links name, the analysis mode, the KH card's weights kept across analysis runs,
// and the frequency passes. None of them depends on the parameter values (no link reaches a control
// card or an integer field), so a later evaluation leaves them as it found them.
struct EvaluationSettings {
    int NNPAR = 0;
    AnalysisMode analysisMode = AnalysisMode::optimize;
    MeritWeights kernelCardWeights;  // those of kernelCardWeights; the others 0
    int passCount = 1;
};

// What one frequency pass is handed and does not change.
struct PassSetup {
    EvaluationWiring run;
    EvaluationInputs inputs;  // deckEchoOn for the first pass only
    int frequencyPass = 0;
    ThreadPlan threads;                        // this pass's part of the run's threads
    LimitedLines* stepSizeWarnings = nullptr;  // the first ones to the screen, the rest counted
    // The rows the evaluation holds before this pass, for the row limit of its pattern rows; a pass
    // run ahead of its turn does not know them and counts from 0 (its peak is checked when taken).
    int rowsBefore = 0;
    // Where this pass keeps its fill (a base evaluation), and the kept fill of the same pass of a
    // base point it may re-fill from (null: none).
    BaseFill* keepFill = nullptr;
    const BaseFill* fromFill = nullptr;

    // Only the evaluation that lists has listing files; worker evaluations have none.
    bool listing() const { return run.files != nullptr && inputs.fullListingOn; }
};

// The state of one frequency pass: what its decks are read into (the decks as read so far, the
// geometry, the control tables, the settings), the solver and what it solved, and the pattern rows
// of the pass, numbered from 1 within it.
struct PassState : DeckReading {
    // The segment table in wavelengths, made by the first analysis request of the pass from the
    // table in metres, so a second RP card of the pass analyses the same antenna.
    SegmentTable wavelengthSegments;

    // Solver; its tables are kept from one pass to the next.
    SolverTables solver;
    RefillScratch refill;
    LoadResults loads;
    SlopeSourceRecord slopeSources;
    SegmentCurrentTable currents;
    NetworkSolution networks;
    AnalysisSummary summary;

    // Analysis requests run by the pass.
    int analysedRequests = 0;
    // The pattern rows of the pass, 1-based within it.
    PatternRows rows;

    // The arrays the caller asked for, taken while the pass runs.
    PassFigures passArrays;
};

// What an evaluation with keepsPoint showed and computed, for one at the same point later: its screen
// lines but the result lines, each pass's result line figures and where its lines stand among them,
// and its rows as computed. Complete when every pass wrote its result line.
struct KeptPoint {
    struct PassResult {
        std::size_t linesBefore = 0;
        ResultLineFigures figures;
    };
    bool complete = false;
    std::vector<std::string> lines;
    std::vector<PassResult> results;
    std::vector<double> rows;  // 1-based
};

// One evaluation: the settings it leaves, its merit, the figures of its passes, and the states of
// its passes, kept from one evaluation to the next so that their tables are reused.
struct EvaluationState {
    EvaluationSettings settings;  // as the evaluation leaves them
    MeritAccumulator merit;
    double meritValue = 0;  // F after the evaluation
    DeckListing deckListing;
    std::vector<PassFigures> passFigures;
    LimitedLines stepSizeWarnings{stepSizeLinesShown};
    // passes[0] for the passes one after the other, passes[k] for pass k run beside others.
    std::vector<std::unique_ptr<PassState>> passes;
    // The fill of every frequency pass as a base evaluation (or one that keeps its point) left it, for
    // the derivatives near it.
    std::vector<std::unique_ptr<BaseFill>> baseFills;
    KeptPoint point;  // with keepsPoint

    PassState& pass(int k) {
        while (static_cast<int>(passes.size()) <= k) passes.push_back(std::make_unique<PassState>());
        return *passes[static_cast<std::size_t>(k)];
    }
    BaseFill& baseFill(int k) {
        while (static_cast<int>(baseFills.size()) <= k) baseFills.push_back(std::make_unique<BaseFill>());
        return *baseFills[static_cast<std::size_t>(k)];
    }
    const BaseFill* keptFill(int k) const {
        if (k >= static_cast<int>(baseFills.size())) return nullptr;
        const BaseFill& f = *baseFills[static_cast<std::size_t>(k)];
        return f.valid ? &f : nullptr;
    }
};

}  // namespace wirax
