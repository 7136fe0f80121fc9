#pragma once

namespace wirax {

struct EvaluationContext;
struct PatternResult;

// The pattern rows of the pass: four per sampled direction, weighted by the sector's share of the
// G/T weight (none in the result listing, which only lists), and the back-lobe row.
void addPatternRows(EvaluationContext& ctx, const PatternResult& pattern);

// Stores row n with value v into ctx.column (as v, or v - column 0 with the difference switch) and
// adds v*v to the running sum.
void storeResidualRow(EvaluationContext& ctx, int n, double v);
// Pattern, efficiency and impedance rows of the pass, and the result line.
void addMeritTerms(EvaluationContext& ctx, int differenceSwitch, int printSwitch);

// The merit as the optimization's result line shows it: the sum of squares over 1.570795.
double printedMerit(double sumOfSquares);

}  // namespace wirax
