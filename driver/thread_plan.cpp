#include "driver/thread_plan.hpp"

#include <algorithm>

#include "kernel/matrix_fill.hpp"
#include "solution/factor.hpp"

namespace wirax {

int ThreadPlan::derivativeThreads(int evaluations) const {
    return std::max(1, std::min(threads, evaluations));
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
