#pragma once
// Everything one evaluation of a design reads and writes. An evaluation depends on nothing but its
// context, so several may run side by side, each in its own context.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "driver/analysis_mode.hpp"
#include "driver/control_tables.hpp"
#include "driver/engine.hpp"
#include "driver/listings.hpp"
#include "driver/optimizer_state.hpp"
#include "driver/thread_plan.hpp"
#include "geometry/card_reader.hpp"
#include "geometry/segment_table.hpp"
#include "kernel/excitation.hpp"
#include "kernel/kernel_types.hpp"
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

// The figures of a pass: its frequency, the power record, the gains.
struct AnalysisSummary : PowerBudget {
    double frequencyMHz = 0;
    double forwardGainDb = 0, integratedGainDb = 0, systemTemperature = 0, gainToTemperatureDb = 0;
};

// What the driver hands to an evaluation.
struct EvaluationInputs {
    double parameterValues[maxParameters + 1] = {};  // x(1..24)
    int evaluationIndex = 0;                         // 0 base, k derivative, -1 trial
    int cycleCount = 0;
    bool deckEchoOn = false;     // render the deck listing (OUTPUT.WAM) in deckListing
    bool fullListingOn = false;  // write GEOMETRY.WAM
    double dampingFactor = 1.0e-4;
    ClockTime startTime;
};

struct EvaluationContext {
    // Wiring of the run.
    OutputSink* screen = nullptr;
    RunFiles* files = nullptr;
    KeySource* keyboard = nullptr;            // null: no keyboard
    ClockFunction clock = nullptr;            // null: the elapsed-time line reads 0
    const std::atomic<bool>* stop = nullptr;  // the caller's stop flag, polled with the keyboard
    DeckCursor modelDeck;                     // INPUT.WAM
    DeckCursor parameterDeck;                 // PARNR.WAM

    EvaluationInputs inputs;
    // Values carried from one evaluation to the next (in and out).
    int NNPAR = 0;
    AnalysisMode analysisMode = AnalysisMode::optimize;
    MeritWeights weights;  // the back-lobe weight kept across analysis runs, the others per request

    // The deck listing rendered by this evaluation (the lines of OUTPUT.WAM).
    DeckListing deckListing;

    // Geometry pass.
    SegmentTable segments;
    GeometryRun geometry;
    // Set once the analysis has divided the geometry by the wavelength; reset by each analysis
    // run, so a second RP card of the run analyses the same antenna.
    bool geometryInWavelengths = false;

    // Control cards of the analysis run.
    ControlTables control;

    // Solver.
    // This evaluation's part of the run's threads.
    ThreadPlan threads;
    SolverTables solver;
    LoadResults loads;
    SlopeSourceRecord slopeSources;
    SegmentCurrentTable currents;
    NetworkSolution networks;
    AnalysisSummary summary;

    // Frequency passes and the figure of merit.
    int frequencyPass = 0;
    int passStart = 1;
    int residualCount = 0;
    double sumOfSquares = 0;
    std::vector<double> meritTermList = std::vector<double>(residualRows + 1, 0.0);  // 1-based
    double* column = nullptr;            // target column of the residual store, rows 1-based
    const double* baseColumn = nullptr;  // column 0
    int differenceSwitch = 0;
    std::vector<int> zeroedRows;  // rows of the column set to 0 past the row limit, not stored values
    double merit = 0;             // F after the evaluation

    // The figures of every pass of this evaluation, and the arrays the caller asked of them, taken
    // while the pass runs.
    std::vector<PassFigures> passFigures;
    EvaluateRequest arrays;
    PassFigures passArrays;

    // The step-size warnings of this evaluation: the first ones to the screen, the rest counted.
    LimitedLines stepSizeWarnings{stepSizeLinesShown};

    // Analysis requests run by the current frequency pass.
    int analysedRequests = 0;
    // The frequency passes of the latest evaluation: the row count each began with, and whether each
    // ran an analysis request on a structure of its own, so that it read nothing its predecessor
    // left. A later evaluation may run its passes side by side on that guess, checking it pass by
    // pass as it takes their results in order.
    std::vector<int> lastPassRows;
    bool lastPassesSeparable = false;
    // The contexts of the passes run side by side, kept from one evaluation to the next.
    std::vector<std::unique_ptr<EvaluationContext>> passContexts;

    void screenLine(const std::string& text) { screen->line(text); }
    // Only the evaluation that lists has listing files; worker evaluations have none.
    bool listing() const { return files != nullptr && inputs.fullListingOn; }
    bool firstEvaluation() const { return inputs.cycleCount == 0 && inputs.evaluationIndex == 0; }
};

}  // namespace wirax
