#pragma once
// The two dense operations of the search step, in place on the optimizer's 1-based 24 x 24 tables.

namespace wirax {

struct OptimizerState;
class OutputSink;

// Solves A delta = g (normalMatrix, normalRightSide -> stepVector) by Householder QR with column
// pivoting; A and g are destroyed. A zero matrix writes "  MATRIX IS ZERO" and leaves delta as it was.
void solveDampedSystem(OptimizerState& state, int n, OutputSink& screen);

// Eigenpairs of the symmetric savedCurvature: the unit eigenvectors replace its columns, the
// eigenvalues go to directionScales, both sorted by ascending eigenvalue. No convergence within 30
// QL iterations for one eigenvalue is a fatal stop.
void diagonalizeCurvature(OptimizerState& state, int n);

}  // namespace wirax
