#pragma once
// How the run's threads are spent. The driver makes one plan per run and hands each evaluation its
// part; every parallel stage gets a share sized to its work. Only the speed depends on it: every
// result is bit for bit the same for any plan.
#include "kernel/system_matrix.hpp"
#include "platform/check.hpp"
#include "platform/thread_pool.hpp"
#include "solution/pattern.hpp"

namespace wirax {

struct ThreadPlan {
    ThreadPool* pool = nullptr;  // the run's threads; null: all on the calling thread
    int threads = 1;             // this evaluation's: the calling thread and pool threads first ..
    int first = 1;               // first + threads - 2

    // An evaluation that runs alone gets every thread of the run; the derivative evaluations of a
    // cycle run side by side, as many at once as there are threads, each on a group of them.
    static ThreadPlan ofRun(ThreadPool& pool) { return {&pool, pool.size()}; }
    int derivativeThreads(int evaluations) const;
    // The frequency passes of an evaluation go side by side, each on a group of its threads, for a
    // model (of the given size) too small to share out its factorization, when that at least halves
    // the rounds of passes: how many at once, or 1 to run them one after the other.
    int passThreads(int passes, const SolverTables& solver) const;
    // Group j of this plan's threads cut into groups of width: the plan of an evaluation or a pass
    // run side by side with others, whose stages share out their work within the group.
    ThreadPlan group(int j, int width) const { return {pool, width, first + j * width}; }
    // body(j) for j = 0 .. groups - 1 side by side, each on the first thread of group(j, width).
    template <class Body>
    void runGroups(int groups, int width, const Body& body) const {
        WIRAX_ASSERT(pool != nullptr && groups * width <= threads);
        pool->run(groups, body, first, width);
    }

    StageThreads fill(const SolverTables& solver) const;
    StageThreads factor(const SolverTables& solver) const;
    StageThreads pattern(const PatternRequest& request, int segmentCount) const;
};

}  // namespace wirax
