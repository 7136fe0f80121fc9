#pragma once
// LU factorization with partial pivoting and the solves.
#include <complex>
#include <thread>

#include "kernel/system_matrix.hpp"
#include "platform/thread_pool.hpp"

namespace wirax {

class OutputSink;

// Loads the library kernels of the factorization (once; later calls do nothing). The library reads its
// settings from the environment as it loads, so the run does this before its threads start.
void prepareFactorization();
// The same, on a thread of its own while the run starts (loading the library takes some
// milliseconds); the first factorization waits for it. The settings are put in the environment on
// the calling thread first. A library that cannot be loaded stops the run at that factorization.
class FactorizationLoading {
  public:
    FactorizationLoading();
    ~FactorizationLoading();
    FactorizationLoading(const FactorizationLoading&) = delete;
    FactorizationLoading& operator=(const FactorizationLoading&) = delete;

  private:
    std::thread loader_;
};
// Element (i, j) of the n x n matrix at a[(i-1)*rowStride + (j-1)]; pivots[r-1] for r = 1..n.
// Small pivots are reported on `screen`, an exactly zero pivot stops the run. L is stored in the
// final row order (every interchange applied to whole rows). Large matrices are shared out among
// `threads`; the factors, pivots and lines are bit for bit the same for every count.
void factorMatrix(int n, Complex* a, int rowStride, int* pivots, OutputSink& screen,
                  StageThreads threads = {});
// Threads worth giving a factorization of order n when `threads` are offered (1 for small ones).
int factorThreadCount(int n, int threads);
// b[0..n-1]: right-hand side in, solution out. work holds at least n entries.
void solveFactored(int n, const Complex* a, const int* pivots, Complex* b, int rowStride, Complex* work);
void factorBlocks(SolverTables& solver, OutputSink& screen, StageThreads threads = {});
// b[1..equationCount] (1-based vector, as solutionVector).
void solveSymmetric(SolverTables& solver, Complex* b);

}  // namespace wirax
