#include "driver/thread_plan.hpp"

#include <algorithm>

#include "kernel/matrix_fill.hpp"
#include "solution/factor.hpp"

namespace wirax {

int ThreadPlan::derivativeThreads(int evaluations) const {
    return std::max(1, std::min(threads, evaluations));
}

int ThreadPlan::passThreads(int passes, const SolverTables& solver) const {
    const int side = std::max(1, std::min(threads, passes));
    if (side < 2 || pool == nullptr) return 1;
    const bool stagesFill = fillThreadCount(solver.blockSize, solver.equationCount, threads) >= threads ||
                            factorThreadCount(solver.blockSize, threads) >= threads;
    return stagesFill ? 1 : side;
}

StageThreads ThreadPlan::fill(const SolverTables& solver) const {
    return {pool, fillThreadCount(solver.blockSize, solver.equationCount, threads)};
}

StageThreads ThreadPlan::factor(const SolverTables& solver) const {
    return {pool, factorThreadCount(solver.blockSize, threads)};
}

StageThreads ThreadPlan::pattern(const PatternRequest& request, int segmentCount) const {
    return {pool, patternThreadCount(request, segmentCount, threads)};
}

}  // namespace wirax
