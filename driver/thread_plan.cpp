/*
 * Sizes thread shares for jobs run side by side and for the stages within one job. Frequency
 * passes are split only when the factorization would stay on one thread; evaluationThreads checks
 * that first and otherwise takes the largest stage share. Key polls from those jobs go through one
 * mutex.
 */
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
    // A model whose factorization is shared out keeps every thread busy in each pass.
    if (side < 2 || pool == nullptr || factorThreadCount(solver.blockSize, threads) > 1) return 1;
    // Worth it when it at least halves the rounds of passes one thread has to run.
    const int rounds = (passes + side - 1) / side;
    // With 4 threads, 5 passes take 2 rounds and 4 <= 5 allows the split; with 2 threads they take
    // 3 rounds and 6 > 5 keeps them one after the other.
    return 2 * rounds <= passes ? side : 1;
}

int ThreadPlan::evaluationThreads(const SolverTables& solver, const PatternRequest& request, int segmentCount,
                                  int passes) const {
    if (passes > 1 && passThreads(passes, solver) > 1) return threads;
    return std::max({fill(solver).count, factor(solver).count, pattern(request, segmentCount).count});
}

StageThreads ThreadPlan::fill(const SolverTables& solver) const {
    return {pool, fillThreadCount(solver.blockSize, solver.equationCount, threads), first};
}

StageThreads ThreadPlan::factor(const SolverTables& solver) const {
    return {pool, factorThreadCount(solver.blockSize, threads), first};
}

StageThreads ThreadPlan::pattern(const PatternRequest& request, int segmentCount) const {
    return {pool, patternThreadCount(request, segmentCount, threads), first};
}

int SharedKeys::readPendingKey() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (latched_ != 0) return latched_;
    const int code = inner_->readPendingKey();
    // A negative code, or one whose low seven bits are zero, is returned but not kept, so the next
    // call polls again.
    if (code >= 0 && (code & 0x7F) != 0) latched_ = code;
    return code;
}

}  // namespace wirax
