#pragma once

namespace wirax {

class OutputSink;
struct EvaluationInputs;
struct MeritAccumulator;
struct PassState;
struct PatternResult;
struct RunFiles;

// The pattern rows of the request into the pass's own rows: four per sampled direction, weighted by
// the sector's share of the G/T weight (none in the result listing, which only lists), and the
// back-lobe row. Past NQUMAX rows, counted from the `rowsBefore` of the evaluation, the run stops.
void addPatternRows(PassState& ctx, int rowsBefore, const PatternResult& pattern);

// Stores row n with value v into the accumulator's column (as v, or v - column 0 with the
// difference switch) and adds v*v to the running sum.
void storeResidualRow(MeritAccumulator& merit, int n, double v);
// The pattern, efficiency and impedance rows of a pass that has run, from merit.passStart on, and
// its result line (the result listing's also into RESULT.WAM of `files`).
void addMeritTerms(MeritAccumulator& merit, const PassState& pass, const EvaluationInputs& in,
                   OutputSink& screen, RunFiles* files, int differenceSwitch, int printSwitch);

// The merit as the optimization's result line shows it: the sum of squares over 1.570795.
double printedMerit(double sumOfSquares);

}  // namespace wirax
