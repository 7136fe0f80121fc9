// The side-by-side runner: jobs on groups of the pool's threads, taken in job order with the
// earliest failure, whatever the grouping; held warnings kept only as far as the taker can show them.
#include "platform/side_by_side.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "platform/fatal.hpp"
#include "platform/output.hpp"
#include "platform/thread_pool.hpp"

namespace wirax {
namespace {

// Six jobs, each writing two lines and a step-size warning; job 3 fails after its lines. Taken in
// order, whatever the grouping: the lines of jobs 0 .. 3, the warnings through the taker's limit,
// then job 3's stop; a later job of job 3's group never runs.
TEST(SideBySideRunner, JobsAreTakenInOrderWithTheEarliestFailureWhateverTheGrouping) {
    ThreadPool pool(6);
    const StageThreads all{&pool, pool.size()};
    std::vector<std::string> reference;
    for (int groups : {1, 2, 3, 6}) {
        SCOPED_TRACE(groups);
        SideBySide jobs;
        std::vector<int> ran(6, 0);
        std::vector<int> widths(6, 0);
        std::vector<int> firsts(6, 0);
        jobs.start(
            all, 6, groups, [groups](int k) { return k % groups; },
            [&](int k, const StageThreads& own, OutputSink& screen, OutputSink& warnings) {
                ran[static_cast<std::size_t>(k)] = 1;
                widths[static_cast<std::size_t>(k)] = own.count;
                firsts[static_cast<std::size_t>(k)] = own.first;
                EXPECT_EQ(own.pool, &pool);
                screen.line("job " + std::to_string(k) + " a");
                warnings.line("warning of job " + std::to_string(k));
                screen.line("job " + std::to_string(k) + " b");
                if (k == 3) fatalStop({" JOB 3 STOPS"});
            });
        BufferSink screen;
        LimitedLines limited(2);
        limited.restart(&screen);
        std::vector<std::string> stop;
        try {
            for (int k = 0; k < jobs.count(); ++k) jobs.take(k, screen, &limited);
        } catch (const FatalStop& s) {
            stop = s.lines;
        }
        EXPECT_EQ(stop, std::vector<std::string>{" JOB 3 STOPS"});
        EXPECT_TRUE(jobs.failed(3));
        EXPECT_EQ(limited.suppressed(), 2);  // the warnings of jobs 2 and 3, past the limit of two
        if (reference.empty()) reference = screen.lines;
        EXPECT_EQ(screen.lines, reference);
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(widths[static_cast<std::size_t>(k)] != 0, ran[static_cast<std::size_t>(k)] != 0);
        // After job 3 its group runs nothing more; the other groups run all theirs.
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(ran[static_cast<std::size_t>(k)], k <= 3 || k % groups != 3 % groups ? 1 : 0)
                << "job " << k;
        // Group g: its width of threads, starting g widths past the first.
        const int width = groups > 1 ? 6 / groups : 6;
        EXPECT_EQ(widths[0], width);
        for (int k = 0; k < 6; ++k) {
            if (ran[static_cast<std::size_t>(k)] == 0) continue;
            EXPECT_EQ(firsts[static_cast<std::size_t>(k)], groups > 1 ? 1 + (k % groups) * width : 1)
                << "job " << k;
        }
    }
    EXPECT_EQ(reference, (std::vector<std::string>{"job 0 a", "warning of job 0", "job 0 b", "job 1 a",
                                                   "warning of job 1", "job 1 b", "job 2 a", "job 2 b",
                                                   "job 3 a", "job 3 b"}));
}

// Jobs taken in turn by whichever group is free, the lead job first on its group: taken in order,
// the lines and the stop are those of the jobs one after the other, every job before the failing
// one has run, and the lead job ran on the lead group. With a first job past 0, job 0 never runs.
TEST(SideBySideRunner, JobsTakenInTurnAreTakenInOrderWithTheEarliestFailure) {
    ThreadPool pool(6);
    const StageThreads all{&pool, pool.size()};
    struct Case {
        int groups, width, first, lead;
    };
    for (const Case c :
         {Case{1, 6, 0, -1}, Case{1, 1, 0, 0}, Case{3, 2, 0, 1}, Case{6, 1, 1, -1}, Case{5, 1, 0, 4}}) {
        SCOPED_TRACE(testing::Message() << c.groups << " groups, first " << c.first << ", lead " << c.lead);
        SideBySide jobs;
        jobs.prepare(8);
        std::vector<int> ran(8, 0), group(8, -1), width(8, 0);
        jobs.runInTurn(
            all, c.groups, c.width, c.first,
            [&](int k, int g, const StageThreads& own, OutputSink& screen, OutputSink&) {
                ran[static_cast<std::size_t>(k)] = 1;
                group[static_cast<std::size_t>(k)] = g;
                width[static_cast<std::size_t>(k)] = own.count;
                EXPECT_EQ(own.first, c.groups > 1 ? 1 + g * c.width : 1);
                screen.line("job " + std::to_string(k));
                if (k == 5) fatalStop({" JOB 5 STOPS"});
            },
            c.lead);
        BufferSink screen;
        std::vector<std::string> stop;
        try {
            for (int k = c.first; k < jobs.count(); ++k) jobs.take(k, screen);
        } catch (const FatalStop& s) {
            stop = s.lines;
        }
        EXPECT_EQ(stop, std::vector<std::string>{" JOB 5 STOPS"});
        std::vector<std::string> expected;
        for (int k = c.first; k <= 5; ++k) expected.push_back("job " + std::to_string(k));
        EXPECT_EQ(screen.lines, expected);
        EXPECT_EQ(ran[0], c.first == 0 ? 1 : 0);
        if (c.lead >= 0) {
            EXPECT_EQ(group[static_cast<std::size_t>(c.first)], c.lead);
        }
        for (int k = c.first; k <= 5; ++k)
            EXPECT_EQ(width[static_cast<std::size_t>(k)], c.groups > 1 ? c.width : 6);
    }
}

// Jobs sharing out one thread's work, their lines marked with positions in it: taken by position,
// the lines interleave as that thread would have written them, cut at the earliest failure by
// position (not by job), and warnings past each job's kept few are counted only without a stop.
TEST(SideBySideRunner, LinesTakenByPositionFollowTheWorkOfOneThread) {
    ThreadPool pool(3);
    for (const int failAt : {-1, 7, 4}) {
        SCOPED_TRACE(failAt);
        SideBySide jobs;
        jobs.prepare(3, 3);
        // Job t writes at positions t, t + 3, t + 6, ...; the job holding failAt stops there.
        jobs.run(
            StageThreads{&pool, 3}, 3, [](int t) { return t; },
            [&](int t, const StageThreads&, OutputSink&, OutputSink& warnings) {
                for (int p = t; p < 12; p += 3) {
                    jobs.screen(t).at(p);
                    warnings.line("at " + std::to_string(p));
                    if (p == failAt) fatalStop({" STOP AT " + std::to_string(p)});
                }
            });
        BufferSink screen;
        LimitedLines limited(5);
        limited.restart(&screen);
        std::vector<std::string> stop;
        try {
            jobs.takeByPosition(screen, &limited);
        } catch (const FatalStop& s) {
            stop = s.lines;
        }
        std::vector<std::string> expected;
        const int last = failAt >= 0 ? failAt : 11;
        for (int p = 0; p <= std::min(last, 4); ++p) expected.push_back("at " + std::to_string(p));
        EXPECT_EQ(screen.lines, expected);
        if (failAt >= 0) {
            EXPECT_EQ(stop, std::vector<std::string>{" STOP AT " + std::to_string(failAt)});
        } else {
            EXPECT_TRUE(stop.empty());
            EXPECT_EQ(limited.suppressed(), 12 - 5);  // 3 held past the limit, 4 never held
        }
    }
}

// Jobs that warn thousands of times between their plain lines, held keeping only as many warnings as
// the taker's limit: whatever the taker has shown before, its screen and count are those of screens
// that hold every line.
TEST(SideBySideRunner, HeldWarningsPastTheTakersLimitAreCountedAsIfHeld) {
    constexpr int limit = 5;
    ThreadPool pool(3);
    const StageThreads all{&pool, pool.size()};
    const int warnings[] = {2, 4000, 3};
    auto job = [&](int k, const StageThreads&, OutputSink& screen, OutputSink& warn) {
        for (int w = 0; w < warnings[k]; ++w) {
            warn.line("warning " + std::to_string(k) + "." + std::to_string(w));
            if (w % 1000 == 1) screen.line("line " + std::to_string(k) + "." + std::to_string(w));
        }
        screen.line("end of " + std::to_string(k));
    };
    struct Taken {
        std::vector<std::string> lines;
        long long suppressed = 0;
    };
    // shownBefore: warnings the taker has passed already.
    auto takeAll = [&](int warningsKept, int shownBefore) {
        BufferSink screen;
        LimitedLines limited(limit);
        limited.restart(&screen);
        for (int w = 0; w < shownBefore; ++w) limited.line("earlier");
        SideBySide jobs;
        jobs.prepare(3, warningsKept);
        jobs.run(
            all, 3, [](int k) { return k; }, job);
        for (int k = 0; k < 3; ++k) jobs.take(k, screen, &limited);
        return Taken{screen.lines, limited.suppressed()};
    };
    for (int shownBefore : {0, 3, limit + 2}) {
        const Taken whole = takeAll(INT_MAX, shownBefore);
        EXPECT_EQ(whole.suppressed, 4005 + shownBefore - limit) << shownBefore;
        const Taken kept = takeAll(limit, shownBefore);
        EXPECT_EQ(kept.lines, whole.lines) << shownBefore;
        EXPECT_EQ(kept.suppressed, whole.suppressed) << shownBefore;
    }
    // The plain lines of the busy job all come, in place, after the warnings it could show.
    const Taken first = takeAll(limit, 0);
    const std::vector<std::string> expected = {
        "warning 0.0", "warning 0.1", "line 0.1",    "end of 0",    "warning 1.0", "warning 1.1", "line 1.1",
        "warning 1.2", "line 1.1001", "line 1.2001", "line 1.3001", "end of 1",    "line 2.1",    "end of 2"};
    EXPECT_EQ(first.lines, expected);
}

}  // namespace
}  // namespace wirax
