#pragma once
// Work side by side, written once: jobs on groups of the pool's threads, each with a screen of its
// own held until the job is taken, taken in job order.
#include <atomic>
#include <climits>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/check.hpp"
#include "platform/output.hpp"
#include "platform/thread_pool.hpp"

namespace wirax {

// The screen of a job run side by side, held in order until the job is taken. Lines through
// warnings() are step-size warnings: they count against the limit of whoever takes them, so past
// `warningsKept` of them the rest are only counted (none of those could be shown).
class HeldScreen : public OutputSink {
  public:
    explicit HeldScreen(int warningsKept = INT_MAX) : warningsKept_(warningsKept) {}
    HeldScreen(const HeldScreen&) = delete;
    HeldScreen& operator=(const HeldScreen&) = delete;
    void line(std::string_view text) override { lines_.push_back({false, position_, std::string(text)}); }
    OutputSink& warnings() { return warnings_; }
    // Where in the work of one thread the job now stands: the lines written from here on carry it,
    // for a take of all jobs' lines in that order (takeByPosition). A job's positions only grow.
    void at(long long position) { position_ = position; }
    long long position() const { return position_; }
    // Every line in order, the warnings through `limited` when given (else as plain lines), and
    // the count of those not kept.
    void replay(OutputSink& screen, LimitedLines* limited) const;

  private:
    struct Warnings : OutputSink {
        HeldScreen* held;
        explicit Warnings(HeldScreen* h) : held(h) {}
        void line(std::string_view text) override;
    };
    struct Line {
        bool warning;
        long long at;
        std::string text;
    };
    friend class SideBySide;
    std::vector<Line> lines_;
    long long position_ = 0;
    int warningsKept_;
    int warningsHeld_ = 0;
    long long warningsDropped_ = 0;
    Warnings warnings_{this};
};

// Start a list of jobs on groups of the threads, each with its own held screen, then take the
// results in job order (its lines shown, its failure rethrown); jobs that turn out not to be needed
// are never taken, and their lines and failures go with the runner. Only the speed depends on the
// grouping: taken in order, the lines, results and stops are those of the jobs run one after the
// other.
class SideBySide {
  public:
    // Jobs 0 .. count - 1, each with an empty held screen keeping at most `warningsKept` warnings
    // (the limit of the count that takes them); a job's setup may take its screen now.
    void prepare(int count, int warningsKept = INT_MAX);
    // job(k, group, screen, warnings) for every prepared job k, on group groupOf(k) of `groups`
    // equal groups of `threads` (group g: threads.count / groups threads from threads.first +
    // g * width, on the first of which the job runs); the jobs of one group one after the other in
    // job order, none after one of them has failed. Job 0 may write straight to `direct` instead
    // of its held screen: it must then be on group 0, which is the calling thread, and it is taken
    // first. Returns when every job has ended.
    template <class GroupOf, class Job>
    void run(const StageThreads& threads, int groups, const GroupOf& groupOf, const Job& job,
             OutputSink* direct = nullptr) {
        const int width = groups > 1 ? threads.count / groups : threads.count;
        onGroups(threads, groups, width, [&](int g, const StageThreads& own) {
            for (int k = 0; k < count(); ++k) {
                if ((groups > 1 ? groupOf(k) : 0) != g) continue;
                WIRAX_ASSERT(k != 0 || direct == nullptr || g == 0);
                const bool straight = k == 0 && direct != nullptr;
                // Taken in order, the run stops at a failure anyway.
                if (!runJob(k, [&](HeldScreen& held) {
                        job(k, own, straight ? *direct : static_cast<OutputSink&>(held),
                            straight ? *direct : held.warnings());
                    }))
                    return;
            }
        });
    }
    // job(k, g, group, screen, warnings) for prepared jobs first .. count - 1 on `groups` groups of
    // `width` of `threads`, not given to groups in advance: each group takes the next job none has
    // taken, so a group that starts late or is slowed holds back only the job it took. With
    // `leadGroup`, job `first` goes to that group before it takes any other. No job is taken after
    // one has failed: taken in order, every job before it has run. Returns when every job taken
    // has ended.
    template <class Job>
    void runInTurn(const StageThreads& threads, int groups, int width, int first, const Job& job,
                   int leadGroup = -1) {
        WIRAX_ASSERT(first >= 0 && first < count() && leadGroup < groups && (groups > 1 || leadGroup <= 0));
        std::atomic<int> next{leadGroup >= 0 ? first + 1 : first};
        std::atomic<bool> failed{false};
        onGroups(threads, groups, width, [&](int g, const StageThreads& own) {
            const auto take = [&](int k) {
                if (runJob(k, [&](HeldScreen& held) { job(k, g, own, held, held.warnings()); })) return true;
                failed.store(true, std::memory_order_relaxed);
                return false;
            };
            if (g == leadGroup && !take(first)) return;
            while (!failed.load(std::memory_order_relaxed)) {
                const int k = next.fetch_add(1, std::memory_order_relaxed);
                if (k >= count() || !take(k)) return;
            }
        });
    }
    template <class GroupOf, class Job>
    void start(const StageThreads& threads, int count, int groups, const GroupOf& groupOf, const Job& job,
               OutputSink* direct = nullptr) {
        prepare(count);
        run(threads, groups, groupOf, job, direct);
    }
    // Job k's lines to `screen` (its warnings through `limited` when given), then its failure. A
    // job may be taken again: its lines are shown again.
    void take(int k, OutputSink& screen, LimitedLines* limited = nullptr) const;
    // For jobs that share out one thread's work, each job's lines marked with their positions in it
    // (HeldScreen::at): every job's lines merged in that order up to the earliest failure by it,
    // shown (the warnings through `limited` when given), then that failure. The lines are those of
    // the work done on one thread, provided each job keeps (warningsKept) as many as can be shown.
    void takeByPosition(OutputSink& screen, LimitedLines* limited = nullptr) const;
    int count() const { return static_cast<int>(jobs_.size()); }
    bool failed(int k) const { return jobs_[static_cast<std::size_t>(k)]->error != nullptr; }
    HeldScreen& screen(int k) { return jobs_[static_cast<std::size_t>(k)]->screen; }

  private:
    // body(g, group g) for each of `groups` groups of `width` threads, side by side when more than
    // one (the calling thread's group 0 has all of `threads` when alone).
    template <class Body>
    static void onGroups(const StageThreads& threads, int groups, int width, const Body& body) {
        if (groups <= 1) {
            body(0, threads);
            return;
        }
        // Every group gets its thread: a group the pool could not seat would never run its jobs.
        WIRAX_ASSERT(threads.pool != nullptr && groups * width <= threads.count &&
                     threads.first + (groups - 1) * width <= threads.pool->size());
        threads.pool->run(
            groups,
            [&](int g) {
                body(g, StageThreads{threads.pool, width, threads.first + g * width});
            },
            threads.first, width);
    }
    // Job k run into its slot: false, its failure and where it stood kept, when it throws.
    template <class Call>
    bool runJob(int k, const Call& call) {
        Slot& slot = *jobs_[static_cast<std::size_t>(k)];
        slot.ran = true;
        try {
            call(slot.screen);
            return true;
        } catch (...) {
            slot.error = std::current_exception();
            slot.failedAt = slot.screen.position();
            return false;
        }
    }
    struct Slot {
        explicit Slot(int warningsKept) : screen(warningsKept) {}
        HeldScreen screen;
        std::exception_ptr error;
        long long failedAt = 0;
        bool ran = false;
    };
    std::vector<std::unique_ptr<Slot>> jobs_;
};

}  // namespace wirax
