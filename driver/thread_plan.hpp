#pragma once
// How the run's threads are spent. The driver makes one plan per run and hands each evaluation its
// part; every parallel stage gets a share sized to its work. Only the speed depends on it: every
// result is bit for bit the same for any plan.
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/system_matrix.hpp"
#include "platform/check.hpp"
#include "platform/keyboard.hpp"
#include "platform/output.hpp"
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

    // How many of this plan's threads one evaluation of the model keeps busy: the most that any of
    // its stages shares out, or every thread when its frequency passes go side by side.
    int evaluationThreads(const SolverTables& solver, const PatternRequest& request, int segmentCount,
                          int passes) const;

    StageThreads fill(const SolverTables& solver) const;
    StageThreads factor(const SolverTables& solver) const;
    StageThreads pattern(const PatternRequest& request, int segmentCount) const;
};

// The screen of a job run side by side, held in order until the job is taken. Lines through
// warnings() are step-size warnings: they count against the limit of whoever takes them.
class HeldScreen : public OutputSink {
  public:
    void line(std::string_view text) override { lines_.emplace_back(false, std::string(text)); }
    OutputSink& warnings() { return warnings_; }
    // Every line in order, the warnings through `limited` when given (else as plain lines).
    void replay(OutputSink& screen, LimitedLines* limited) const;

  private:
    struct Warnings : OutputSink {
        HeldScreen* held;
        explicit Warnings(HeldScreen* h) : held(h) {}
        void line(std::string_view text) override { held->lines_.emplace_back(true, std::string(text)); }
    };
    std::vector<std::pair<bool, std::string>> lines_;
    Warnings warnings_{this};
};

// Work side by side, written once: start a list of jobs on groups of a plan's threads, each with its
// own held screen, then take the results in job order (its lines shown, its failure rethrown);
// jobs that turn out not to be needed are never taken, and their lines and failures go with the
// runner. Only the speed depends on the grouping: taken in order, the lines, results and stops are
// those of the jobs run one after the other.
class SideBySide {
  public:
    // Jobs 0 .. count - 1, each with an empty held screen; a job's setup may take its screen now.
    void prepare(int count);
    // job(k, threads, screen, warnings) for every prepared job k, on group groupOf(k) of `groups`
    // equal groups of the plan's threads; the jobs of one group one after the other in job order,
    // none after one of them has failed. Job 0 may write straight to `direct` instead of its held
    // screen: it must then be on group 0, which is the calling thread, and it is taken first.
    // Returns when every job has ended.
    template <class GroupOf, class Job>
    void run(const ThreadPlan& plan, int groups, const GroupOf& groupOf, const Job& job,
             OutputSink* direct = nullptr) {
        const int width = groups > 1 ? plan.threads / groups : plan.threads;
        auto runGroup = [&](int g) {
            const ThreadPlan threads = groups > 1 ? plan.group(g, width) : plan;
            for (int k = 0; k < count(); ++k) {
                if ((groups > 1 ? groupOf(k) : 0) != g) continue;
                Slot& slot = *jobs_[static_cast<std::size_t>(k)];
                slot.ran = true;
                WIRAX_ASSERT(k != 0 || direct == nullptr || g == 0);
                const bool straight = k == 0 && direct != nullptr;
                try {
                    job(k, threads, straight ? *direct : static_cast<OutputSink&>(slot.screen),
                        straight ? *direct : slot.screen.warnings());
                } catch (...) {
                    slot.error = std::current_exception();
                    return;  // taken in order, the run stops at this failure anyway
                }
            }
        };
        if (groups > 1)
            plan.runGroups(groups, width, runGroup);
        else
            runGroup(0);
    }
    template <class GroupOf, class Job>
    void start(const ThreadPlan& plan, int count, int groups, const GroupOf& groupOf, const Job& job,
               OutputSink* direct = nullptr) {
        prepare(count);
        run(plan, groups, groupOf, job, direct);
    }
    // Job k's lines to `screen` (its warnings through `limited` when given), then its failure. A
    // job may be taken again: its lines are shown again.
    void take(int k, OutputSink& screen, LimitedLines* limited = nullptr) const;
    int count() const { return static_cast<int>(jobs_.size()); }
    bool failed(int k) const { return jobs_[static_cast<std::size_t>(k)]->error != nullptr; }
    HeldScreen& screen(int k) { return jobs_[static_cast<std::size_t>(k)]->screen; }

  private:
    struct Slot {
        HeldScreen screen;
        std::exception_ptr error;
        bool ran = false;
    };
    std::vector<std::unique_ptr<Slot>> jobs_;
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
