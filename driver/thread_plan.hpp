#pragma once
// How the run's threads are spent. The driver makes one plan per run and hands each evaluation its
// part; every parallel stage gets a share sized to its work. Only the speed depends on it: every
// result is bit for bit the same for any plan.
#include <mutex>

#include "kernel/system_matrix.hpp"
#include "platform/keyboard.hpp"
#include "platform/side_by_side.hpp"
#include "platform/thread_pool.hpp"
#include "solution/pattern.hpp"

namespace wirax {

struct ThreadPlan {
    ThreadPool* pool = nullptr;  // the run's threads; null: all on the calling thread
    int threads = 1;             // this evaluation's: the calling thread and pool threads first ..
    int first = 1;               // first + threads - 2

    ThreadPlan(ThreadPool* p = nullptr, int count = 1, int from = 1) : pool(p), threads(count), first(from) {}
    // A group the side-by-side runner gave a job is the plan of that job.
    ThreadPlan(const StageThreads& group) : ThreadPlan(group.pool, group.count, group.first) {}
    // Every thread of the plan, for the runner to cut into groups.
    StageThreads all() const { return {pool, threads, first}; }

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
    // How many of this plan's threads one evaluation of the model keeps busy: the most that any of
    // its stages shares out, or every thread when its frequency passes go side by side.
    int evaluationThreads(const SolverTables& solver, const PatternRequest& request, int segmentCount,
                          int passes) const;

    StageThreads fill(const SolverTables& solver) const;
    StageThreads factor(const SolverTables& solver) const;
    StageThreads pattern(const PatternRequest& request, int segmentCount) const;
};

// The run's keyboard for jobs side by side: polled one at a time, and once it has asked for the
// stop it keeps asking, so a job run again after a discarded one still sees it.
class SharedKeys : public KeySource {
  public:
    explicit SharedKeys(KeySource* inner) : inner_(inner) {}
    int readPendingKey() override;

  private:
    KeySource* inner_;
    std::mutex mutex_;
    int latched_ = 0;
};

}  // namespace wirax
