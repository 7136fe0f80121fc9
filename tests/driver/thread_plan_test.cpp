// The run's thread plan: whole runs of real decks on 1, 2, 3 and 7 threads leave the same screen and
// listings, and each stage gets threads in proportion to its work.
#include "driver/thread_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/evaluation.hpp"
#include "driver/listings.hpp"
#include "driver/optimizer.hpp"
#include "platform/fatal.hpp"
#include "platform/files.hpp"
#include "platform/output.hpp"
#include "support/test_support.hpp"

namespace wirax {
namespace {

// What a run leaves: how it ended, its screen and every file of its directory but the decks.
struct RunRecord {
    bool normalEnd = false;
    std::vector<std::string> screen, stop;
    std::map<std::string, std::vector<std::string>> files;
};

RunRecord runOnThreads(const std::string& folder, int threads) {
    test::ScratchDirectory scratch;
    const DeckText model = loadDeck(test::sourcePath(folder + "/INPUT.WAM"));
    const DeckText parameters = loadDeck(test::sourcePath(folder + "/PARNR.WAM"));
    BufferSink screen;
    RunFiles files;
    RunWiring wiring;
    wiring.screen = &screen;
    wiring.files = &files;
    wiring.model = &model;
    wiring.parameters = &parameters;
    wiring.threads = threads;
    RunRecord r;
    try {
        optimizeDesign(wiring, runAnalysis);
        r.normalEnd = true;
    } catch (const FatalStop& stop) {
        r.stop = stop.lines;
    }
    r.screen = screen.lines;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        r.files[entry.path().filename().string()] = test::readLines(entry.path().string());
    return r;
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
            const RunRecord shared = runOnThreads(c.folder, threads);
            EXPECT_EQ(shared.normalEnd, single.normalEnd) << c.folder << ", " << threads << " threads";
            EXPECT_EQ(shared.stop, single.stop) << c.folder << ", " << threads << " threads";
            EXPECT_EQ(shared.screen, single.screen) << c.folder << ", " << threads << " threads";
            ASSERT_EQ(shared.files.size(), single.files.size()) << c.folder << ", " << threads << " threads";
            for (const auto& [name, lines] : single.files) {
                ASSERT_EQ(shared.files.count(name), 1u) << name;
                EXPECT_TRUE(shared.files.at(name) == lines)
                    << c.folder << " " << name << ", " << threads << " threads";
            }
        }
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
    };
    const Case cases[] = {
        {33, 1, 1, 1},       // a three-element yagi: all on one thread
        {66, 4, 1, 1},       // six elements: a fill of 4,356 entries on four threads
        {130, 8, 1, 2},      // 16,900 entries: eight threads, not fifteen
        {1200, 15, 15, 15},  // a long model takes all of them
    };
    for (const Case& c : cases) {
        SolverTables solver;
        solver.blockSize = solver.equationCount = c.segments;
        EXPECT_EQ(run.fill(solver).count, c.fill) << c.segments;
        EXPECT_EQ(run.factor(solver).count, c.factor) << c.segments;
        EXPECT_EQ(run.pattern(grid, c.segments).count, c.pattern) << c.segments;
        EXPECT_EQ(run.fill(solver).pool, &pool);
        // A derivative evaluation, already side by side with the others, keeps to its own thread.
        const ThreadPlan worker = run.worker();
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
    // Sixteen sections of 20: twenty lines are worth one thread however long they are.
    sections.blockSize = 20;
    sections.equationCount = 320;
    EXPECT_EQ(run.fill(sections).count, 1);
    for (int evaluations : {1, 3, 11, 15, 20})
        EXPECT_EQ(run.derivativeThreads(evaluations), std::min(evaluations, 15));
    EXPECT_EQ(ThreadPlan{}.derivativeThreads(11), 1);  // no pool: one after the other
}

}  // namespace
}  // namespace wirax
