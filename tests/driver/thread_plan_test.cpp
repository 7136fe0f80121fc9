// The run's thread plan: whole runs of real decks on 1, 2, 3 and 7 threads leave the same screen and
// listings, with the frequency passes of an evaluation side by side too, and each stage gets
// threads in proportion to its work.
#include "driver/thread_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/evaluation.hpp"
#include "driver/listings.hpp"
#include "driver/optimizer.hpp"
#include "optimizer_run.hpp"
#include "platform/fatal.hpp"
#include "platform/files.hpp"
#include "platform/output.hpp"
#include "support/test_support.hpp"

namespace wirax {
namespace {

// What a run leaves: how it ended, its screen and every file of its directory but the decks.
struct RunRecord : Outcome {
    std::map<std::string, std::vector<std::string>> files;
};

RunRecord runOnThreads(const std::string& folder, int threads, const AnalysisPass& pass = watchedAnalysis(),
                       bool refillFromBase = true) {
    test::ScratchDirectory scratch;
    const DeckText model = loadDeck(test::sourcePath(folder + "/INPUT.WAM"));
    const DeckText parameters = loadDeck(test::sourcePath(folder + "/PARNR.WAM"));
    RunFiles files;
    RunRecord r;
    static_cast<Outcome&>(r) =
        runOptimizer(pass, files, model, parameters, threads, nullptr, 0, true, refillFromBase);
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        r.files[entry.path().filename().string()] = test::readLines(entry.path().string());
    return r;
}

void expectSameRun(const RunRecord& shared, const RunRecord& single, const std::string& what) {
    EXPECT_EQ(shared.fault, "") << what;
    EXPECT_EQ(shared.normalEnd, single.normalEnd) << what;
    EXPECT_EQ(shared.stopLines, single.stopLines) << what;
    EXPECT_EQ(shared.screen, single.screen) << what;
    ASSERT_EQ(shared.files.size(), single.files.size()) << what;
    for (const auto& [name, lines] : single.files) {
        ASSERT_EQ(shared.files.count(name), 1u) << what << " " << name;
        EXPECT_TRUE(shared.files.at(name) == lines) << what << " " << name;
    }
}

TEST(ThreadPlan, WholeRunsAreTheSameOnOneTwoThreeAndSevenThreads) {
    // A 270-segment analysis (fill, factorization and pattern shared out, every listing) and an
    // optimization (derivative evaluations side by side, OUTPUT.WAM).
    struct Case {
        const char* folder;
        const char* listing;  // a file the run must leave
    };
    const Case cases[] = {{"tests/app/data/yagi270", "PATTERN.WAM"}, {"examples/yagi3", "OUTPUT.WAM"}};
    for (const Case& c : cases) {
        const RunRecord single = runOnThreads(c.folder, 1);
        ASSERT_TRUE(single.normalEnd) << c.folder;
        ASSERT_EQ(single.files.count(c.listing), 1u) << c.folder;
        ASSERT_FALSE(single.files.at(c.listing).empty()) << c.folder;
        for (int threads : {2, 3, 7}) {
            expectSameRun(runOnThreads(c.folder, threads), single,
                          std::string(c.folder) + ", " + std::to_string(threads) + " threads");
        }
    }
}

bool hasLineEnding(const std::vector<std::string>& lines, const std::string& end) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.size() >= end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0;
    });
}

// The real passes, with a record of whether any pass of a trial evaluation (which runs in the
// driver's own state, on the calling thread) ran on another thread: side by side; and whether the
// first pass of a base evaluation did: alongside the derivatives (apart for the bases of
// coordinate cycles, the odd ones, and of principal-axis cycles); and the most threads a pass on
// another thread had for its own stages.
struct WatchedPasses {
    std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    bool trialPassElsewhere = false;
    bool basePassElsewhere = false;
    bool coordinateBaseElsewhere = false;
    bool principalBaseElsewhere = false;
    int widestElsewhere = 0;
    AnalysisPass pass() {
        return watchedAnalysis([this](const PassView& view) {
            if (std::this_thread::get_id() != caller) {
                std::lock_guard<std::mutex> lock(mutex);
                if (view.inputs.evaluationIndex == -1) trialPassElsewhere = true;
                widestElsewhere = std::max(widestElsewhere, view.threads);
                // Passes side by side keep the first pass on the calling thread.
                if (view.inputs.evaluationIndex == 0 && view.frequencyPass == 0) {
                    basePassElsewhere = true;
                    // A base evaluation runs before its cycle is counted.
                    (view.inputs.cycleCount % 2 == 0 ? coordinateBaseElsewhere : principalBaseElsewhere) =
                        true;
                }
            }
        });
    }
};

TEST(FrequencyPasses, SideBySideTheyLeaveTheRunOfOneThread) {
    // Passes side by side, and base evaluations alongside the derivatives. Four frequencies of a
    // three-element yagi; three of a dipole crossed by a thin wire, whose passes show about ten step-size
    // warnings each, so the limit of twenty falls in a later pass; three of a yagi whose fill is worth
    // two threads, which passes side by side on seven threads get.
    struct Case {
        const char* folder;
        int passes, parameters;
        const char* lineEnd;  // a line of the run that shows what the case is about
    };
    const Case cases[] = {
        {"tests/driver/data/yagi3-band", 4, 5, ""},
        {"tests/driver/data/crossed-band", 3, 1, " MORE TIMES IN THIS EVALUATION, NOT SHOWN"},
        {"tests/driver/data/yagi3-wide", 3, 1, ""}};
    for (const Case& c : cases) {
        const RunRecord single = runOnThreads(c.folder, 1);
        ASSERT_TRUE(single.normalEnd) << c.folder;
        ASSERT_EQ(single.files.count("OUTPUT.WAM"), 1u) << c.folder;
        ASSERT_TRUE(hasLineEnding(single.screen, c.lineEnd)) << c.folder;
        for (int threads : {2, 3, 7}) {
            WatchedPasses watch;
            const RunRecord shared = runOnThreads(c.folder, threads, watch.pass());
            const std::string what = std::string(c.folder) + ", " + std::to_string(threads) + " threads";
            expectSameRun(shared, single, what);
            // Side by side wherever that at least halves the rounds of passes.
            const int rounds = (c.passes + threads - 1) / threads;
            EXPECT_EQ(watch.trialPassElsewhere, 2 * rounds <= c.passes) << what;
            // Each with its share of the evaluation's threads.
            if (2 * rounds <= c.passes) {
                EXPECT_EQ(watch.widestElsewhere, threads / std::min(threads, c.passes)) << what;
            }
            // The base of a coordinate cycle first, so that the derivatives re-fill from it; that of
            // a principal-axis cycle, whose derivatives fill anew, alongside them where it adds no
            // round of them: on two and three threads too for five parameters; never for one, whose
            // derivatives do not go side by side.
            EXPECT_FALSE(watch.coordinateBaseElsewhere) << what;
            EXPECT_EQ(watch.principalBaseElsewhere, c.parameters > 1 && c.parameters % threads != 0) << what;
            // Without the re-fill, every base alongside them where it adds no round.
            if (c.parameters > 1) {
                WatchedPasses alongside;
                const RunRecord full = runOnThreads(c.folder, threads, alongside.pass(), false);
                expectSameRun(full, single, what + ", no re-fill");
                EXPECT_EQ(alongside.basePassElsewhere, c.parameters % threads != 0) << what;
            }
        }
    }
}

TEST(FrequencyPasses, AStopInALaterPassComesAfterTheLinesOfTheEarlierOnes) {
    // The real passes of the four-frequency yagi, stopped in the third pass of an evaluation run
    // alone after its own lines and one more; the fourth pass, run ahead, must leave no trace.
    struct Case {
        const char* name;
        int evaluationIndex, cycle;  // the evaluation that stops (cycle 0: any)
    };
    const Case cases[] = {{"first trial", -1, 0}, {"base of the second cycle", 0, 2}};
    for (const Case& c : cases) {
        const AnalysisPass stopping = watchedAnalysis([c](const PassView& view) {
            if (view.frequencyPass == 2 && view.inputs.evaluationIndex == c.evaluationIndex &&
                (c.cycle == 0 || view.inputs.cycleCount == c.cycle)) {
                view.screen.line(" THE THIRD PASS STOPS");
                fatalStop({" STOPPED IN THE THIRD PASS"});
            }
        });
        const RunRecord single = runOnThreads("tests/driver/data/yagi3-band", 1, stopping);
        ASSERT_FALSE(single.normalEnd) << c.name;
        ASSERT_EQ(single.stopLines, std::vector<std::string>{" STOPPED IN THE THIRD PASS"}) << c.name;
        ASSERT_FALSE(single.screen.empty()) << c.name;
        ASSERT_EQ(single.screen.back(), " THE THIRD PASS STOPS") << c.name;
        for (int threads : {2, 3, 7})
            expectSameRun(runOnThreads("tests/driver/data/yagi3-band", threads, stopping), single,
                          std::string(c.name) + ", " + std::to_string(threads) + " threads");
    }
}

TEST(ThreadPlan, EachStageGetsThreadsForItsWork) {
    ThreadPool pool(15);
    const ThreadPlan run = ThreadPlan::ofRun(pool);
    EXPECT_EQ(run.threads, 15);
    PatternRequest grid;  // 422 directions
    grid.phiPointCount = 37;
    grid.thetaRowCount = 18;
    struct Case {
        int segments;
        int fill, factor, pattern;
        int evaluation;  // threads one evaluation of a frequency keeps busy
    };
    const Case cases[] = {
        {33, 1, 1, 1, 1},        // a three-element yagi: all on one thread
        {66, 7, 1, 1, 7},        // six elements: a fill of 4,356 entries on seven threads
        {130, 15, 1, 2, 15},     // 16,900 entries: every thread
        {1200, 15, 15, 15, 15},  // a long model takes all of them
    };
    for (const Case& c : cases) {
        SolverTables solver;
        solver.blockSize = solver.equationCount = c.segments;
        EXPECT_EQ(run.fill(solver).count, c.fill) << c.segments;
        EXPECT_EQ(run.factor(solver).count, c.factor) << c.segments;
        EXPECT_EQ(run.pattern(grid, c.segments).count, c.pattern) << c.segments;
        EXPECT_EQ(run.evaluationThreads(solver, grid, c.segments, 1), c.evaluation) << c.segments;
        EXPECT_EQ(run.fill(solver).pool, &pool);
        // An evaluation side by side with others on a group of one thread keeps to that thread.
        const ThreadPlan worker = run.group(0, 1);
        EXPECT_EQ(worker.fill(solver).usable(), 1) << c.segments;
        EXPECT_EQ(worker.factor(solver).usable(), 1) << c.segments;
        EXPECT_EQ(worker.pattern(grid, c.segments).usable(), 1) << c.segments;
    }
    // Four symmetric sections: the fill of one block row of 300 x 1200 entries.
    SolverTables sections;
    sections.blockSize = 300;
    sections.equationCount = 1200;
    EXPECT_EQ(run.fill(sections).count, 15);
    EXPECT_EQ(run.factor(sections).count, 4);  // blocks of 300: five strips
    // Sixteen sections of 20: twenty lines are worth two threads however long they are.
    sections.blockSize = 20;
    sections.equationCount = 320;
    EXPECT_EQ(run.fill(sections).count, 2);
    sections.equationCount = 20 * 1000;
    EXPECT_EQ(run.fill(sections).count, 2);
    for (int evaluations : {1, 3, 11, 15, 20})
        EXPECT_EQ(run.derivativeThreads(evaluations), std::min(evaluations, 15));
    EXPECT_EQ(ThreadPlan{}.derivativeThreads(11), 1);  // no pool: one after the other

    // Frequency passes side by side, one thread each: for a model whose factorization stays on one
    // thread, as many as there are passes, when that at least halves the rounds of passes.
    struct PassCase {
        int threads, segments, passes, sideBySide;
    };
    const PassCase passCases[] = {
        {15, 66, 3, 3},    // a six-element yagi over three frequencies
        {15, 66, 1, 1},    // one frequency: nothing to share
        {15, 66, 20, 15},  // two rounds instead of twenty
        {15, 1200, 3, 1},  // the fill and factorization of one pass take every thread
        {4, 130, 3, 3},    // the fill could take all four; a pass on each is worth more
        {2, 66, 3, 1},     // two rounds instead of three
        {2, 66, 4, 2},    {1, 66, 3, 1},
    };
    for (const PassCase& c : passCases) {
        SolverTables solver;
        solver.blockSize = solver.equationCount = c.segments;
        const ThreadPlan plan{&pool, c.threads};
        EXPECT_EQ(plan.passThreads(c.passes, solver), c.sideBySide)
            << c.threads << " threads, " << c.segments << " segments, " << c.passes << " passes";
    }
    SolverTables small;
    small.blockSize = small.equationCount = 66;
    EXPECT_EQ(ThreadPlan{}.passThreads(3, small), 1);
    EXPECT_EQ(run.group(0, 1).passThreads(3, small), 1);
    // Passes side by side keep every thread busy; over the sphere, the pattern of a small model
    // (4,172 directions x 33 segments) keeps more busy than its fill.
    EXPECT_EQ(run.evaluationThreads(small, grid, 66, 3), 15);
    EXPECT_EQ(run.evaluationThreads(small, grid, 66, 2), 15);
    PatternRequest everyDirection;
    everyDirection.phiPointCount = 73;
    everyDirection.thetaRowCount = 90;
    SolverTables tiny;
    tiny.blockSize = tiny.equationCount = 33;
    EXPECT_EQ(run.evaluationThreads(tiny, everyDirection, 33, 1), 6);

    // Three passes side by side on fifteen threads, five each: every stage keeps to its own group,
    // the last group's included, and no two groups share a thread.
    std::vector<int> owner(15, -1);
    for (int j = 0; j < 3; ++j) {
        const ThreadPlan g = run.group(j, 5);
        const StageThreads fill = g.fill(small);
        EXPECT_EQ(fill.usable(), 5) << j;  // 4,356 entries: worth seven threads, the group's five
        EXPECT_EQ(g.group(0, 5).first, g.first);
        // The group's threads: the one its share runs on (pool thread g.first - 1), and the following.
        for (int t = g.first - 1; t < g.first - 1 + g.threads; ++t) {
            ASSERT_LT(t, 15);
            EXPECT_EQ(owner[t], -1) << "thread " << t;
            owner[t] = j;
        }
    }
    EXPECT_EQ(run.group(2, 5).factor(small).count, 1);
    PatternRequest sphere;  // every direction: worth every thread of a group
    sphere.phiPointCount = 73;
    sphere.thetaRowCount = 90;
    EXPECT_EQ(run.group(2, 5).pattern(sphere, 1200).usable(), 5);
}

}  // namespace
}  // namespace wirax
