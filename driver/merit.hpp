#pragma once
// The residual rows of the figure of merit, on plain values.
#include <optional>
#include <vector>

#include "driver/analysis_mode.hpp"
#include "driver/control_tables.hpp"
#include "driver/evaluation.hpp"
#include "driver/optimizer_state.hpp"
#include "solution/networks.hpp"

namespace wirax {

class OutputSink;
struct PatternResult;
struct RunFiles;

// The pattern rows of one pass, 1-based within it, and the most it held at once.
struct PatternRows {
    std::vector<double> terms = std::vector<double>(residualRows + 1, 0.0);
    int count = 0;
    int peak = 0;
};

// The residual rows of an evaluation, pass after pass, into its column of the store.
struct MeritAccumulator {
    int passStart = 1;
    int residualCount = 0;
    double sumOfSquares = 0;
    double* column = nullptr;            // target column of the residual store, rows 1-based
    const double* baseColumn = nullptr;  // column 0
    int differenceSwitch = 0;
    std::vector<int> zeroedRows;  // rows of the column set to 0 past the row limit, not stored values
    // When set: every row as computed, before any difference from column 0 (rows 1-based).
    double* computedRows = nullptr;
};

// What the result line of an optimization shows of a pass; the index, cycle and damping are the
// evaluation's own.
struct ResultLineFigures {
    double sumOfSquares = 0;  // of the evaluation up to and with this pass
    double forwardGainDb = 0, integratedGainDb = 0, efficiencyPercent = 0;
    int impedanceCount = 0;  // the solved impedances of the targets, the first 3 * maxTargets
    Complex impedances[3 * maxTargets];
};

// What the merit rows of a pass read of it.
struct PassMerit {
    const PatternRows& pattern;
    const MeritWeights& weights;
    const AnalysisSummary& summary;
    const ControlTables& control;  // the sources and the impedance targets
    const NetworkSolution& networks;
    AnalysisMode analysisMode;
};

// The pattern rows of one request into the pass's own rows: four per sampled direction, weighted by
// the sector's share of the G/T weight (none in the result listing, which only lists), and the
// back-lobe row (over `thetaRowCount` polar rows). Past NQUMAX rows, counted from the `rowsBefore`
// of the evaluation, the run stops.
void addPatternRows(PatternRows& rows, int rowsBefore, const PatternResult& pattern,
                    const MeritWeights& weights, AnalysisMode mode, int thetaRowCount);

// Stores row n with value v into the accumulator's column (as v, or v - column 0 with the
// difference switch) and adds v*v to the running sum.
void storeResidualRow(MeritAccumulator& merit, int n, double v);
// The pattern, efficiency and impedance rows of a pass that has run, from merit.passStart on, and
// its result line (the result listing's also into RESULT.WAM of `files`). Returns what an
// optimization's result line showed; none in an analysis, or where rows past the limit cut the
// pass off before its line.
std::optional<ResultLineFigures> addMeritTerms(MeritAccumulator& merit, const PassMerit& pass,
                                               const EvaluationInputs& in, OutputSink& screen,
                                               RunFiles* files, int differenceSwitch);
// The result lines of a pass of an optimization: the evaluation's index, the merit, the gains, the
// efficiency and the impedances, its cycle and damping.
void optimizationResultLines(OutputSink& screen, const ResultLineFigures& figures,
                             const EvaluationInputs& in);

// The merit as the optimization's result line shows it: the sum of squares over 1.570795.
double printedMerit(double sumOfSquares);

}  // namespace wirax
