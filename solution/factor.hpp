#pragma once
// LU factorization with partial pivoting and the solves.
#include <complex>

#include "kernel/system_matrix.hpp"

namespace wirax {

class OutputSink;

// Element (i, j) of the n x n matrix at a[(i-1)*rowStride + (j-1)]; pivots[r-1] for r = 1..n.
// Small pivots are reported on `screen`. Large matrices are shared out among up to `threads`
// threads; the factors, pivots and lines are bit for bit the same for every count.
void factorMatrix(int n, Complex* a, int rowStride, int* pivots, OutputSink& screen, int threads = 1);
// Threads a factorization of order n uses when `threads` are offered (1 for small matrices).
int factorThreadCount(int n, int threads);
// b[0..n-1]: right-hand side in, solution out. work holds at least n entries.
void solveFactored(int n, const Complex* a, const int* pivots, Complex* b, int rowStride, Complex* work);
void factorBlocks(SolverTables& solver, OutputSink& screen, int threads = 1);
// b[1..equationCount] (1-based vector, as solutionVector).
void solveSymmetric(SolverTables& solver, Complex* b);

}  // namespace wirax
