#pragma once
// The interaction matrix: fill, loads and symmetry modes.

namespace wirax {

struct EvaluationContext;

void planSymmetryBlocks(EvaluationContext& ctx, int blockSize, int equationCount, int symmetryCode);
void fillInteractionMatrix(EvaluationContext& ctx);

}  // namespace wirax
