#pragma once
// The interaction matrix: fill, loads and symmetry modes.

namespace wirax {

struct EvaluationContext;

void planSymmetryBlocks(EvaluationContext& ctx, int blockSize, int equationCount, int symmetryCode);
void fillInteractionMatrix(EvaluationContext& ctx);
// Threads the fill of the planned matrix uses: up to ctx.solverThreads, one line at least each, and
// none of its own for small matrices.
int fillThreadCount(const EvaluationContext& ctx);
// Adds the field of source segment j, for the basis functions TRIO(j) left in ctx.expansion, to the
// matrix lines of matching segments i1..i2 (line i - i1 + 1).
void fillSourceSegmentColumns(EvaluationContext& ctx, int j, int i1, int i2);

}  // namespace wirax
