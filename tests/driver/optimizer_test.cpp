// The driver through the real evaluation seam: synthetic analysis passes that read both in-memory
// decks to their end (so a missed rewind is an "UNEXPECTED END") and answer with residual rows.
#include "driver/optimizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/analysis_run.hpp"
#include "driver/evaluation.hpp"
#include "driver/optimizer_state.hpp"
#include "optimizer_run.hpp"
#include "platform/fatal.hpp"
#include "platform/files.hpp"
#include "platform/keyboard.hpp"
#include "platform/output.hpp"
#include "support/test_support.hpp"

namespace wirax {
namespace {

using Vector = std::vector<double>;

// What one evaluation saw of the driver (its first frequency pass).
struct Seen {
    int evaluationIndex = 0, cycleCount = 0;
    bool deckEchoOn = false, fullListingOn = false;
    double dampingFactor = 0;
    Vector x;  // x(1..24) at [0..23]
};

struct Problem {
    int parameterCount = 1;  // NNPAR that the "links" name
    std::function<Vector(const Vector& x, const EvaluationInputs& in)> residuals;
    int frequencyCount = 1;
    std::size_t evaluationBudget = 20000;  // a run that does not stop fails instead of hanging
    // Called with the evaluation number on its first pass; it may change the answer.
    std::function<void(const PassView&, StandInAnswer&, std::size_t)> hook;
    std::vector<Seen> seen;
    std::mutex logMutex;

    Vector residualsOf(const EvaluationInputs& in) const {
        Vector x(in.parameterValues + 1, in.parameterValues + 1 + maxParameters);
        return residuals(x, in);
    }

    AnalysisPass pass() {
        return standInPass([this](const PassView& view) {
            const EvaluationInputs& in = view.inputs;
            StandInAnswer answer;
            answer.parameterCount = parameterCount;
            answer.frequencyCount = frequencyCount;
            if (view.frequencyPass == 0) {
                std::lock_guard<std::mutex> lock(logMutex);  // derivative evaluations may run side by side
                if (seen.size() >= evaluationBudget) fatalStop({"EVALUATION BUDGET EXHAUSTED"});
                seen.push_back(Seen{in.evaluationIndex, in.cycleCount, in.deckEchoOn, in.fullListingOn,
                                    in.dampingFactor,
                                    Vector(in.parameterValues + 1, in.parameterValues + 1 + maxParameters)});
                if (hook) hook(view, answer, seen.size());
            }
            for (double r : residualsOf(in)) answer.rows.push_back(r / 50.0);
            if (in.deckEchoOn) {
                std::string line = "GW";
                char buffer[40];
                for (int i = 1; i <= parameterCount; ++i) {
                    std::snprintf(buffer, sizeof buffer, " %.17g", in.parameterValues[i]);
                    line += buffer;
                }
                answer.deckListing = {"CM listed", line, "EN"};
            }
            return answer;
        });
    }

    int trialCount() const {
        return static_cast<int>(
            std::count_if(seen.begin(), seen.end(), [](const Seen& s) { return s.evaluationIndex == -1; }));
    }
    int lastCycle() const {
        int c = 0;
        for (const auto& s : seen) c = std::max(c, s.cycleCount);
        return c;
    }
};

const DeckText syntheticModel = deckFromLines("INPUT.WAM", {"CM synthetic", "CE", "EN"});
const DeckText syntheticParameters = deckFromLines("PARNR.WAM", {"MO 0", "EN"});

Outcome runOptimizer(Problem& problem, RunFiles& files, bool reuseRepeatedTrials = true,
                     bool reuseBasePoint = true) {
    return runOptimizer(problem.pass(), files, syntheticModel, syntheticParameters, 1, nullptr, 0,
                        reuseRepeatedTrials, true, reuseBasePoint);
}

Outcome runOptimizer(Problem& problem, bool reuseRepeatedTrials = true, bool reuseBasePoint = true) {
    RunFiles files;
    return runOptimizer(problem, files, reuseRepeatedTrials, reuseBasePoint);
}

// The design in OUTPUT.WAM: the parameters of its GW line.
Vector listedDesign() {
    const auto lines = test::readLines("OUTPUT.WAM");
    EXPECT_EQ(lines.size(), 3u);
    if (lines.size() != 3) return {};
    EXPECT_EQ(lines[2], "EN");
    std::istringstream in(lines[1].substr(2));
    Vector x;
    double v;
    while (in >> v) x.push_back(v);
    return x;
}

// Trial-step lines: a blank and four 15-column fields.
std::vector<Vector> trialLines(const std::vector<std::string>& screen) {
    std::vector<Vector> found;
    for (const auto& line : screen) {
        if (line.size() != 61 || line[0] != ' ') continue;
        Vector fields;
        for (int f = 0; f < 4; ++f) fields.push_back(std::atof(line.substr(1 + 15 * f, 15).c_str()));
        found.push_back(fields);
    }
    return found;
}

// r = M (x - x*) + n, n orthogonal to the columns of M: the least-squares solution is x* with
// F = |n| = 0.2.
Vector overdetermined(const Vector& x) {
    const double d1 = x[0] - 0.3, d2 = x[1] + 0.2, d3 = x[2] - 0.5;
    return {d1 + 0.1, d2 + 0.1, d3 + 0.1, d1 + d2 + d3 - 0.1};
}

TEST(OptimizeDesign, LinearLeastSquaresReachesItsSolution) {
    test::ScratchDirectory scratch;
    Problem problem;
    problem.parameterCount = 3;
    problem.residuals = [](const Vector& x, const EvaluationInputs&) { return overdetermined(x); };
    const Outcome outcome = runOptimizer(problem);
    ASSERT_TRUE(outcome.normalEnd) << (outcome.stopLines.empty() ? "" : outcome.stopLines[0]);
    const Vector x = listedDesign();
    ASSERT_EQ(x.size(), 3u);
    EXPECT_NEAR(x[0], 0.3, 1e-6);
    EXPECT_NEAR(x[1], -0.2, 1e-6);
    EXPECT_NEAR(x[2], 0.5, 1e-6);
    for (int i = 3; i < maxParameters; ++i) EXPECT_EQ(problem.seen.back().x[i], 0.0);
}

TEST(OptimizeDesign, CurvedValleyNeedsSeveralCycles) {
    test::ScratchDirectory scratch;
    Problem problem;
    problem.parameterCount = 2;
    problem.residuals = [](const Vector& x, const EvaluationInputs&) {
        return Vector{10.0 * (x[1] - x[0] * x[0]), 1.0 - x[0]};
    };
    const Outcome outcome = runOptimizer(problem);
    ASSERT_TRUE(outcome.normalEnd) << (outcome.stopLines.empty() ? "" : outcome.stopLines[0]);
    const Vector x = listedDesign();
    ASSERT_EQ(x.size(), 2u);
    EXPECT_NEAR(x[0], 1.0, 1e-4);
    EXPECT_NEAR(x[1], 1.0, 1e-4);
    EXPECT_GE(problem.lastCycle(), 3);
}

TEST(OptimizeDesign, OneParameterStepLengthIsTheParameterChange) {
    test::ScratchDirectory scratch;
    Problem problem;
    problem.parameterCount = 1;
    problem.residuals = [](const Vector& x, const EvaluationInputs&) {
        return Vector{x[0] - 2.0, 2.0 * (x[0] - 2.0)};
    };
    const Outcome outcome = runOptimizer(problem);
    ASSERT_TRUE(outcome.normalEnd);
    const Vector x = listedDesign();
    ASSERT_EQ(x.size(), 1u);
    EXPECT_NEAR(x[0], 2.0, 1e-6);

    // The first trial follows base and derivative; its line's s is |x(trial) - x(base)|.
    const auto lines = trialLines(outcome.screen);
    ASSERT_FALSE(lines.empty());
    ASSERT_GE(problem.seen.size(), 3u);
    ASSERT_EQ(problem.seen[2].evaluationIndex, -1);
    EXPECT_NEAR(lines[0][3], std::fabs(problem.seen[2].x[0] - problem.seen[0].x[0]), 1e-9);
    EXPECT_GT(lines[0][3], 1.0);
    // An exactly linear model: the actual change is the predicted one, agreement 1.
    EXPECT_NEAR(lines[0][2], 1.0, 1e-9);
    EXPECT_NEAR(lines[0][0], lines[0][1], 1e-6 * lines[0][1]);
}

TEST(OptimizeDesign, UnlinkedParameterHasAZeroColumnAndStaysPut) {
    test::ScratchDirectory scratch;
    Problem problem;
    problem.parameterCount = 3;  // only parameters 1 and 3 act on the design
    problem.residuals = [](const Vector& x, const EvaluationInputs&) {
        return Vector{x[0] - 0.2, x[2] + 0.1, x[0] + x[2] - 0.1};
    };
    const Outcome outcome = runOptimizer(problem);
    ASSERT_TRUE(outcome.normalEnd);
    for (const auto& line : outcome.screen) EXPECT_NE(line, "  MATRIX IS ZERO");
    const Vector x = listedDesign();
    ASSERT_EQ(x.size(), 3u);
    EXPECT_NEAR(x[0], 0.2, 1e-6);
    EXPECT_NEAR(x[1], 0.0, 1e-12);
    EXPECT_NEAR(x[2], -0.1, 1e-6);
}

TEST(OptimizeDesign, EvaluationSequenceAndPerturbations) {
    test::ScratchDirectory scratch;
    Problem problem;
    problem.parameterCount = 3;
    problem.residuals = [](const Vector& x, const EvaluationInputs&) {
        return Vector{x[0] + 2.0 * x[1] - 1.0, x[1] - x[2], 3.0 * x[2] + x[0], x[0] - 0.5};
    };
    // Every base evaluated, none taken from an evaluation of its point before.
    const Outcome outcome = runOptimizer(problem, true, false);
    ASSERT_TRUE(outcome.normalEnd);
    const auto& seen = problem.seen;

    // Each cycle: base (0), derivatives 1..NNPAR, then trial steps (-1) only.
    std::vector<std::size_t> bases;
    for (std::size_t e = 0; e < seen.size(); ++e)
        if (seen[e].evaluationIndex == 0) bases.push_back(e);
    ASSERT_GE(bases.size(), 3u);
    for (std::size_t c = 0; c < bases.size(); ++c) {
        const std::size_t b = bases[c];
        const std::size_t end = c + 1 < bases.size() ? bases[c + 1] : seen.size();
        ASSERT_GE(end - b, 5u) << c;
        EXPECT_EQ(seen[b].cycleCount, static_cast<int>(c)) << c;  // counted after the base evaluation
        for (int k = 1; k <= 3; ++k) {
            EXPECT_EQ(seen[b + k].evaluationIndex, k);
            EXPECT_EQ(seen[b + k].cycleCount, static_cast<int>(c) + 1);
        }
        for (std::size_t e = b + 4; e < end; ++e) EXPECT_EQ(seen[e].evaluationIndex, -1) << e;
    }
    // Only trial points render the deck listing; only the first evaluation writes the full listing.
    for (std::size_t e = 0; e < seen.size(); ++e) {
        EXPECT_EQ(seen[e].deckEchoOn, seen[e].evaluationIndex == -1) << e;
        EXPECT_EQ(seen[e].fullListingOn, e == 0) << e;
    }

    // Odd cycles perturb along the signed axes (-h in cycle 1, +h in cycle 3); cycle 2 along
    // orthogonal principal axes, each scaled by at most 1/3.
    auto perturbation = [&](std::size_t cycle, int k) {
        Vector d(3);
        for (int i = 0; i < 3; ++i) d[i] = seen[bases[cycle] + k].x[i] - seen[bases[cycle]].x[i];
        return d;
    };
    for (int k = 1; k <= 3; ++k)
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(perturbation(0, k)[i], i == k - 1 ? -0.005 : 0.0, 1e-15);
            EXPECT_NEAR(perturbation(2, k)[i], i == k - 1 ? 0.005 : 0.0, 1e-12);
        }
    for (int k = 1; k <= 3; ++k) {
        const Vector a = perturbation(1, k);
        const double length = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        EXPECT_GT(length, 0.0);
        EXPECT_LE(length, 0.005 / 3.0 + 1e-15);
        for (int m = k + 1; m <= 3; ++m) {
            const Vector b = perturbation(1, m);
            EXPECT_NEAR(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], 0.0, 1e-9 * length * length);
        }
    }
}

TEST(OptimizeDesign, StopRules) {
    // Synthetic answers keyed on the evaluation kind: the linear model of the derivatives promises
    // an improvement that the trial points never deliver, or the design sits at an exact minimum.
    struct Case {
        const char* name;
        double base, derivative, trial;  // the single residual row of each kind
        int expectedTrials, expectedCycles;
        bool listing;                 // an accepted step wrote OUTPUT.WAM
        int expectedEvaluatedTrials;  // when a repeated trial point is not evaluated again
    };
    const Case cases[] = {
        // Long steps: lambda x4 per rejection until 17 L; 9 rejections in cycle 1, 1 in each later
        // cycle; more than 6 cycles without an accepted step stop the run.
        {"no acceptance, long steps", 1.0e6, 1.0e6 + 1.0e-3, 2.0e6, 9 + 6, 7, false, 9 + 6},
        // Short steps: 7 rejections end each cycle; the seventh cycle without acceptance stops.
        // The damping is back at its floor after each, so from cycle 2 on the 7 trials of a cycle
        // are one point, evaluated once.
        {"no acceptance, short steps", 1.0, 11.0, 2.0, 7 * 7, 7, false, 7 + 6},
        // g = 0: every trial is a tie and is accepted; lambda / 1.05 per step falls below 1e-10 at
        // step 284, and the fourth such step in a row (287) stops the run.
        {"four accepted steps below 1e-10", 0.0, 1.0, 0.0, 287, 1, true, 287},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> everyTrialEvaluated;
        for (const bool reuse : {false, true}) {
            SCOPED_TRACE(reuse ? "repeated trials reused" : "every trial evaluated");
            test::ScratchDirectory scratch;
            Problem problem;
            problem.residuals = [&c](const Vector&, const EvaluationInputs& in) {
                return Vector{in.evaluationIndex == 0  ? c.base
                              : in.evaluationIndex > 0 ? c.derivative
                                                       : c.trial};
            };
            const Outcome outcome = runOptimizer(problem, reuse);
            ASSERT_TRUE(outcome.normalEnd) << (outcome.stopLines.empty() ? "" : outcome.stopLines[0]);
            EXPECT_EQ(problem.trialCount(), reuse ? c.expectedEvaluatedTrials : c.expectedTrials);
            EXPECT_EQ(problem.lastCycle(), c.expectedCycles);
            EXPECT_EQ(test::fileExists("OUTPUT.WAM"), c.listing);
            EXPECT_EQ(static_cast<int>(trialLines(outcome.screen).size()), c.expectedTrials);
            // The screen does not show which trials were evaluated.
            if (reuse)
                EXPECT_EQ(outcome.screen, everyTrialEvaluated);
            else
                everyTrialEvaluated = outcome.screen;
            if (c.base == 0.0) {
                // No change at all: the agreement is 0, not 0/0.
                for (const auto& line : outcome.screen) {
                    if (line.size() == 61) {
                        EXPECT_EQ(line.substr(31, 15), "    0.000000000");
                    }
                }
            }
        }
    }
}

TEST(OptimizeDesign, ExactlyPredictedStepsKeepTheDampingFinite) {
    // Linear residuals: actual and predicted change agree up to rounding, which can push the
    // computed cosine past 1; the damping update must still give a number.
    std::mt19937 generator(99u);
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        test::ScratchDirectory scratch;
        std::vector<double> m(8 * 3);
        for (double& v : m) v = static_cast<double>(generator()) / 4294967296.0 - 0.5;
        Problem problem;
        problem.parameterCount = 3;
        problem.residuals = [&m](const Vector& x, const EvaluationInputs&) {
            Vector r(8);
            for (int i = 0; i < 8; ++i)
                r[i] = m[i * 3] * x[0] + m[i * 3 + 1] * x[1] + m[i * 3 + 2] * x[2] - 0.1 * i;
            return r;
        };
        const Outcome outcome = runOptimizer(problem);
        ASSERT_TRUE(outcome.normalEnd) << (outcome.stopLines.empty() ? "" : outcome.stopLines[0]);
        for (const auto& s : problem.seen) ASSERT_TRUE(std::isfinite(s.dampingFactor));
    }
}

TEST(OptimizeDesign, ShortRejectedStepResetsDampingToItsFloor) {
    test::ScratchDirectory scratch;
    Problem problem;
    problem.residuals = [](const Vector&, const EvaluationInputs& in) {
        return Vector{in.evaluationIndex == 0 ? 1.0 : in.evaluationIndex > 0 ? 11.0 : 2.0};
    };
    ASSERT_TRUE(runOptimizer(problem).normalEnd);
    std::vector<double> damping;
    for (const auto& s : problem.seen)
        if (s.evaluationIndex == -1) damping.push_back(s.dampingFactor);
    ASSERT_GE(damping.size(), 2u);
    EXPECT_EQ(damping[0], 1.0e-4);
    for (std::size_t i = 1; i < damping.size(); ++i) EXPECT_EQ(damping[i], 1.0) << i;  // L stays 1
}

TEST(OptimizeDesign, ParameterCountOutOfRangeStopsAfterTheFirstEvaluation) {
    for (int count : {0, 25}) {
        SCOPED_TRACE(count);
        test::ScratchDirectory scratch;
        Problem problem;
        problem.parameterCount = count;
        problem.residuals = [](const Vector&, const EvaluationInputs&) { return Vector{1.0}; };
        const Outcome outcome = runOptimizer(problem);
        EXPECT_FALSE(outcome.normalEnd);
        EXPECT_EQ(outcome.stopLines, std::vector<std::string>{" ERROR NNPAR= " + std::to_string(count)});
        EXPECT_EQ(problem.seen.size(), 1u);
        ASSERT_FALSE(outcome.screen.empty());  // the evaluation's result line came first
        EXPECT_EQ(outcome.screen[0].substr(0, 4), "  0:");
    }
}

TEST(OptimizeDesign, AnalysisOnlyRunsStopAfterOneEvaluationAndCloseTheirFiles) {
    for (int mode : {1, 2, 3, 4}) {
        SCOPED_TRACE(mode);
        test::ScratchDirectory scratch;
        RunFiles files;
        Problem problem;
        problem.parameterCount = 0;  // an analysis needs no parameters
        problem.residuals = [](const Vector&, const EvaluationInputs&) { return Vector{}; };
        problem.hook = [mode](const PassView& view, StandInAnswer& answer, std::size_t) {
            if (view.inputs.fullListingOn) view.files->geometry.open("GEOMETRY.WAM");
            if (!view.inputs.firstEvaluation()) return;
            answer.setsMode = true;
            if (mode == 4) {
                view.files->result.open("RESULT.WAM");
                view.files->farfield.open("FARFIELD.WAM");
                answer.mode = AnalysisMode::resultListing;
            } else {
                view.files->pattern.open("PATTERN.WAM");
                answer.mode = static_cast<AnalysisMode>(mode);
            }
        };
        const Outcome outcome = runOptimizer(problem, files);
        EXPECT_TRUE(outcome.normalEnd);
        EXPECT_EQ(problem.seen.size(), 1u);
        EXPECT_FALSE(files.geometry.isOpen());
        EXPECT_FALSE(files.pattern.isOpen());
        EXPECT_FALSE(files.result.isOpen());
        EXPECT_FALSE(files.farfield.isOpen());
        EXPECT_TRUE(test::fileExists("GEOMETRY.WAM"));
        EXPECT_FALSE(test::fileExists("OUTPUT.WAM"));
    }
}

TEST(OptimizeDesign, OutputHoldsTheAcceptedDesignAndSurvivesALaterStop) {
    test::ScratchDirectory scratch;
    Problem problem;
    problem.parameterCount = 2;
    problem.residuals = [](const Vector& x, const EvaluationInputs&) {
        return Vector{x[0] - 1.5, x[1] + 0.25, x[0] + x[1]};
    };
    // The base evaluation of cycle 2 runs at the last accepted point of cycle 1; it stops the run.
    Vector accepted;
    problem.hook = [&accepted](const PassView& view, StandInAnswer&, std::size_t) {
        if (view.inputs.evaluationIndex == 0 && view.inputs.cycleCount == 1) {
            accepted.assign(view.inputs.parameterValues + 1, view.inputs.parameterValues + 3);
            fatalStop({" SOME LATER ERROR"});
        }
    };
    const Outcome outcome = runOptimizer(problem, true, false);  // that base evaluated
    EXPECT_EQ(outcome.stopLines, std::vector<std::string>{" SOME LATER ERROR"});
    ASSERT_EQ(accepted.size(), 2u);
    EXPECT_NE(accepted[0], 0.0);
    EXPECT_EQ(listedDesign(), accepted);  // bit for bit: the listing of that very trial point
}

// Side-by-side derivative evaluations against the sequential order: same columns bit for bit, same
// screen, same OUTPUT.WAM.
struct RunRecord {
    Outcome outcome;
    Columns columns;
    std::vector<std::string> listing;
};

RunRecord recordRun(const AnalysisPass& pass, const DeckText& model, const DeckText& parameters, int threads,
                    int rows, bool reuseRepeatedTrials = true, bool refillFromBase = true,
                    bool reuseBasePoint = true) {
    test::ScratchDirectory scratch;
    RunFiles files;
    RunRecord record;
    record.outcome = runOptimizer(pass, files, model, parameters, threads, &record.columns, rows,
                                  reuseRepeatedTrials, refillFromBase, reuseBasePoint);
    record.listing = test::readLines("OUTPUT.WAM");
    return record;
}

void expectSameRuns(const RunRecord& sequential, const RunRecord& concurrent) {
    EXPECT_EQ(sequential.outcome.normalEnd, concurrent.outcome.normalEnd);
    EXPECT_EQ(sequential.outcome.stopLines, concurrent.outcome.stopLines);
    EXPECT_EQ(sequential.outcome.screen, concurrent.outcome.screen);
    EXPECT_EQ(sequential.listing, concurrent.listing);
    ASSERT_EQ(sequential.columns.perCycle.size(), concurrent.columns.perCycle.size());
    for (std::size_t c = 0; c < sequential.columns.perCycle.size(); ++c) {
        const Vector& a = sequential.columns.perCycle[c];
        const Vector& b = concurrent.columns.perCycle[c];
        ASSERT_EQ(a.size(), b.size()) << c;
        for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "cycle " << c << " entry " << i;
    }
}

TEST(ConcurrentDerivatives, SyntheticRunIsBitIdenticalToTheSequentialOne) {
    Problem problem;
    problem.parameterCount = 5;
    problem.residuals = [](const Vector& x, const EvaluationInputs&) {
        Vector r;
        for (int i = 0; i < 5; ++i) r.push_back(10.0 * (x[(i + 1) % 5] - x[i] * x[i]));
        for (int i = 0; i < 5; ++i) r.push_back(1.0 - x[i]);
        return r;
    };
    const RunRecord sequential = recordRun(problem.pass(), syntheticModel, syntheticParameters, 1, 10);
    const std::size_t evaluations = problem.seen.size();
    ASSERT_TRUE(sequential.outcome.normalEnd);
    ASSERT_GE(sequential.columns.perCycle.size(), 2u);
    problem.seen.clear();
    const RunRecord concurrent = recordRun(problem.pass(), syntheticModel, syntheticParameters, 3, 10);
    EXPECT_EQ(problem.seen.size(), evaluations);
    expectSameRuns(sequential, concurrent);
}

// Each thread takes the next derivative evaluation that none has taken: one held up does not hold
// back the evaluations after it. Here evaluation 1 of the first cycle goes on only once evaluation 4
// has begun, which on three threads happens only if a thread that ended 2 or 3 takes 4; a thread
// given 1 and 4 in advance would wait for ever (it gives up after a long while, and the test fails).
TEST(ConcurrentDerivatives, AThreadHeldUpHoldsBackNoEvaluationButItsOwn) {
    std::mutex mutex;
    std::condition_variable begun;
    bool fourthBegun = false, firstWaitedInVain = false;
    bool holdFirst = false;
    Problem problem;
    problem.parameterCount = 4;
    problem.residuals = [&](const Vector& x, const EvaluationInputs& in) {
        if (holdFirst && in.cycleCount == 1 && in.evaluationIndex == 4) {
            std::lock_guard<std::mutex> lock(mutex);
            fourthBegun = true;
            begun.notify_all();
        }
        if (holdFirst && in.cycleCount == 1 && in.evaluationIndex == 1) {
            std::unique_lock<std::mutex> lock(mutex);
            if (!begun.wait_for(lock, std::chrono::seconds(30), [&] { return fourthBegun; }))
                firstWaitedInVain = true;
        }
        return Vector{x[0] - 0.5, x[1] + x[0], x[2] * x[1], x[3] - 1.0};
    };
    const RunRecord sequential = recordRun(problem.pass(), syntheticModel, syntheticParameters, 1, 4);
    ASSERT_TRUE(sequential.outcome.normalEnd);
    holdFirst = true;
    const RunRecord concurrent = recordRun(problem.pass(), syntheticModel, syntheticParameters, 3, 4);
    EXPECT_TRUE(fourthBegun);
    EXPECT_FALSE(firstWaitedInVain);
    expectSameRuns(sequential, concurrent);
}

TEST(ConcurrentDerivatives, WorkerEvaluationsHoldNoListingFiles) {
    Problem problem;
    problem.parameterCount = 4;
    problem.residuals = [](const Vector& x, const EvaluationInputs&) {
        Vector r;
        for (int i = 0; i < 4; ++i) r.push_back(2.0 - x[i]);
        return r;
    };
    int derivatives = 0, derivativesWithFiles = 0, baseWithFiles = 0;
    problem.hook = [&](const PassView& view, StandInAnswer&,
                       std::size_t) {  // called under the problem's lock
        if (view.inputs.evaluationIndex > 0) {
            ++derivatives;
            if (view.files != nullptr || view.listing) ++derivativesWithFiles;
        } else if (view.files != nullptr) {
            ++baseWithFiles;
        }
    };
    test::ScratchDirectory scratch;
    RunFiles files;
    const Outcome outcome = runOptimizer(problem.pass(), files, syntheticModel, syntheticParameters, 3);
    ASSERT_TRUE(outcome.normalEnd);
    EXPECT_GE(derivatives, 4);
    EXPECT_EQ(derivativesWithFiles, 0);
    EXPECT_GT(baseWithFiles, 0);  // the base evaluations, run on the calling thread, keep them
}

// A two-element beam for 50.2 MHz: two element lengths and the spacing linked, 50 ohm and gain.
const DeckText twoElementModel =
    deckFromLines("INPUT.WAM", {"CM two-element beam", "CE", "GW 1 15 -1.52 0 0 1.52 0 0 0.006",
                                "GW 2 15 -1.42 0 0.9 1.42 0 0.9 0.006", "GE 0", "FR 0 1 0 0 50.2 0",
                                "EX 0 2 8 0 1 0", "RP 0 7 6 0 360 0 0.3 0 0 0", "EN"});
const DeckText twoElementParameters =
    deckFromLines("PARNR.WAM", {"MO 0", "GS 0 0 1", "FR 0 1 0 0 50.2 0", "GW 1 15 -1 0 0 1 0 0 0",
                                "GW 2 15 -2 0 3 2 0 3 0", "EX 0 2 8 0 50 0 0.5"});

TEST(ConcurrentDerivatives, RealAnalysisGivesIdenticalColumns) {
    const RunRecord sequential = recordRun(watchedAnalysis(), twoElementModel, twoElementParameters, 1, 64);
    ASSERT_TRUE(sequential.outcome.normalEnd)
        << (sequential.outcome.stopLines.empty() ? "" : sequential.outcome.stopLines[0]);
    ASSERT_FALSE(sequential.columns.perCycle.empty());
    const RunRecord concurrent = recordRun(watchedAnalysis(), twoElementModel, twoElementParameters, 3, 64);
    expectSameRuns(sequential, concurrent);
}

TEST(RepeatedTrials, RealAnalysisRunIsTheSameWithFewerPasses) {
    int passes = 0;
    const AnalysisPass counted = watchedAnalysis([&passes](const PassView&) { ++passes; });
    const RunRecord everyTrial = recordRun(counted, twoElementModel, twoElementParameters, 1, 64, false);
    const int evaluatedPasses = passes;
    passes = 0;
    const RunRecord reused = recordRun(counted, twoElementModel, twoElementParameters, 1, 64, true);
    ASSERT_TRUE(everyTrial.outcome.normalEnd);
    expectSameRuns(everyTrial, reused);
    EXPECT_LT(passes, evaluatedPasses);
}

// A three-element yagi with its driven element of copper wire: the loads of its segments move with
// them.
const DeckText loadedYagiModel = deckFromLines(
    "INPUT.WAM",
    {"CM loaded three-element yagi", "CE", "GW 1 11 -2.650 0 0.000 2.650 0 0.000 0.010",
     "GW 2 11 -2.500 0 1.600 2.500 0 1.600 0.010", "GW 3 11 -2.350 0 3.400 2.350 0 3.400 0.010", "GE 0",
     "LD 5 2 1 11 5.8E7 0 0", "FR 0 1 0 0 28.5 0", "EX 0 2 6 0 1 0", "RP 0 7 6 0 360 0 0 0 0 0", "EN"});

// Derivative evaluations that re-fill from the base point's fill against runs that fill in full:
// the same columns, screen and OUTPUT.WAM, on one thread and with the derivatives side by side.
// Each parameter moves one element of a yagi (loaded, or over four frequencies), or one of two
// plane-symmetric elements with its copy.
TEST(RefillFromBase, OptimizationsAreTheSameAsWithEveryFillInFull) {
    const auto deck = [](const std::string& path) { return loadDeck(test::sourcePath(path)); };
    const DeckText yagiParameters = deck("examples/yagi3/PARNR.WAM");
    struct Case {
        const char* name;
        DeckText model, parameters;
        std::vector<int> threads;
    };
    const Case cases[] = {
        {"loaded yagi", loadedYagiModel, yagiParameters, {1, 3}},
        {"plane-symmetric pair",
         deck("examples/symmetric-array/INPUT.WAM"),
         deck("examples/symmetric-array/PARNR.WAM"),
         {1, 3}},
        {"yagi over four frequencies",
         deck("tests/driver/data/yagi3-band/INPUT.WAM"),
         deck("tests/driver/data/yagi3-band/PARNR.WAM"),
         {3}},
    };
    for (const Case& c : cases) {
        for (int threads : c.threads) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            const RunRecord full =
                recordRun(watchedAnalysis(), c.model, c.parameters, threads, 64, true, false);
            ASSERT_TRUE(full.outcome.normalEnd);
            ASSERT_GE(full.columns.perCycle.size(), 2u);
            expectSameRuns(full, recordRun(watchedAnalysis(), c.model, c.parameters, threads, 64));
        }
    }
}

// The cycle counts of the base evaluations a run makes (each at its first frequency pass).
struct BaseCycles {
    std::mutex mutex;
    std::vector<int> cycles;
    void seen(const EvaluationInputs& in, int frequencyPass) {
        if (in.evaluationIndex != 0 || frequencyPass != 0) return;
        std::lock_guard<std::mutex> lock(mutex);
        cycles.push_back(in.cycleCount);
    }
    std::vector<int> take() {
        std::vector<int> taken;
        std::swap(taken, cycles);
        return taken;
    }
};

// Base evaluations taken from the kept evaluation of the point a cycle starts at (its accepted
// trial, or the cycle's own base) against runs that evaluate every base: the same columns, screen
// and OUTPUT.WAM with fewer base evaluations, among them one after a principal-axis cycle, and the
// same ones on any thread count; on one thread, with the derivatives side by side, and with
// frequency passes and trial points ahead side by side.
TEST(ReusedBase, OptimizationsAreTheSameAsWithEveryBaseEvaluated) {
    const auto deck = [](const std::string& path) { return loadDeck(test::sourcePath(path)); };
    struct Case {
        const char* name;
        DeckText model, parameters;
        std::vector<int> threads;
    };
    // Both elements of the two-element beam driven, each with its impedance target: result lines of
    // two impedances.
    const DeckText twoDrivenModel =
        deckFromLines("INPUT.WAM", {"CM two driven elements", "CE", "GW 1 15 -1.52 0 0 1.52 0 0 0.006",
                                    "GW 2 15 -1.42 0 0.9 1.42 0 0.9 0.006", "GE 0", "FR 0 1 0 0 50.2 0",
                                    "EX 0 1 8 0 1 0", "EX 0 2 8 0 1 0", "RP 0 7 6 0 360 0 0.3 0 0 0", "EN"});
    const DeckText twoDrivenParameters =
        deckFromLines("PARNR.WAM", {"MO 0", "GS 0 0 1", "FR 0 1 0 0 50.2 0", "GW 1 15 -1 0 0 1 0 0 0",
                                    "GW 2 15 -2 0 3 2 0 3 0", "EX 0 1 8 0 50 0 0.5", "EX 0 2 8 0 50 0 0.5"});
    const Case cases[] = {
        {"loaded yagi", loadedYagiModel, deck("examples/yagi3/PARNR.WAM"), {1, 3}},
        {"two driven elements", twoDrivenModel, twoDrivenParameters, {1}},
        // Step-size lines in every pass, more than are shown, over three frequencies.
        {"thin wire across a dipole",
         deck("tests/driver/data/crossed-band/INPUT.WAM"),
         deck("tests/driver/data/crossed-band/PARNR.WAM"),
         {1, 3}},
        {"plane-symmetric pair",
         deck("examples/symmetric-array/INPUT.WAM"),
         deck("examples/symmetric-array/PARNR.WAM"),
         {1}},
        {"yagi over four frequencies",
         deck("tests/driver/data/yagi3-band/INPUT.WAM"),
         deck("tests/driver/data/yagi3-band/PARNR.WAM"),
         {8}},
    };
    BaseCycles bases;
    const AnalysisPass watched =
        watchedAnalysis([&bases](const PassView& view) { bases.seen(view.inputs, view.frequencyPass); });
    for (const Case& c : cases) {
        std::vector<int> onFirstThreads;
        for (int threads : c.threads) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            const RunRecord evaluated =
                recordRun(watched, c.model, c.parameters, threads, 64, true, true, false);
            const std::vector<int> evaluatedBases = bases.take();
            const RunRecord reused = recordRun(watched, c.model, c.parameters, threads, 64);
            const std::vector<int> reusedBases = bases.take();
            ASSERT_TRUE(evaluated.outcome.normalEnd);
            ASSERT_GE(evaluated.columns.perCycle.size(), 3u);
            expectSameRuns(evaluated, reused);
            ASSERT_FALSE(reusedBases.empty());
            EXPECT_EQ(reusedBases[0], 0);  // the first evaluation
            EXPECT_LT(reusedBases.size(), evaluatedBases.size());
            // A base with an even count starts the cycle after a principal-axis cycle.
            bool afterPrincipalAxes = false;
            for (int cycle : evaluatedBases)
                if (cycle >= 2 && cycle % 2 == 0 &&
                    std::find(reusedBases.begin(), reusedBases.end(), cycle) == reusedBases.end())
                    afterPrincipalAxes = true;
            EXPECT_TRUE(afterPrincipalAxes);
            // Which bases are taken does not depend on the threads: a principal-axis base that runs
            // alongside its derivatives is kept as one run before them.
            if (onFirstThreads.empty())
                onFirstThreads = reusedBases;
            else
                EXPECT_EQ(reusedBases, onFirstThreads);
        }
    }
}

// With the trial points that follow a rejection evaluated ahead, beside it, on groups of the
// threads: residuals that flatten far from their zeros, whose first steps overshoot and are
// rejected, over two frequencies.
TEST(ReusedBase, ASyntheticRunWithPointsAheadIsTheSame) {
    Problem problem;
    problem.parameterCount = 3;
    problem.frequencyCount = 2;
    problem.residuals = [](const Vector& x, const EvaluationInputs&) {
        return Vector{std::tanh(x[0] - 2.0), std::tanh(x[1] + 1.5), std::tanh(x[2] - x[0]), 0.1 * x[1]};
    };
    const auto bases = [&problem] {
        return std::count_if(problem.seen.begin(), problem.seen.end(),
                             [](const Seen& s) { return s.evaluationIndex == 0; });
    };
    const RunRecord evaluated =
        recordRun(problem.pass(), syntheticModel, syntheticParameters, 8, 4, true, true, false);
    ASSERT_TRUE(evaluated.outcome.normalEnd);
    const auto evaluatedBases = bases();
    problem.seen.clear();
    expectSameRuns(evaluated, recordRun(problem.pass(), syntheticModel, syntheticParameters, 8, 4));
    EXPECT_LT(bases(), evaluatedBases);
}

// A clock that moves on a hundredth of a second at every reading, from 0 at the start of a run.
std::atomic<int> clockReadings{0};
ClockTime tickingClock() {
    const int t = clockReadings++;
    return ClockTime{0, t / 6000, t / 100 % 60, t % 100};
}

// Presses a key at the given poll (0: never), counting every poll.
class CountedKeys : public KeySource {
  public:
    explicit CountedKeys(int pressAt) : pressAt_(pressAt) {}
    int readPendingKey() override { return ++polls == pressAt_ ? 'x' : -1; }
    int polls = 0;

  private:
    int pressAt_;
};

// The run of an analysis on one thread with a ticking clock (or none) and a keyboard: how it ended,
// OUTPUT.WAM, the cycles of the base evaluations it made, and the keyboard's polls, in all and before
// each pass of those bases.
struct KeyedRun {
    Outcome outcome;
    std::vector<std::string> listing;
    std::vector<int> baseCycles;
    int polls = 0;
    std::vector<int> basePolls;
};

using WatchedPass = std::function<AnalysisPass(std::function<void(const PassView&)>)>;

KeyedRun keyedRun(const WatchedPass& passWith, const DeckText& model, const DeckText& parameters,
                  bool reuseBasePoint, bool withClock, int keyAt = 0) {
    test::ScratchDirectory scratch;
    KeyedRun run;
    CountedKeys keys(keyAt);
    const AnalysisPass pass = passWith([&](const PassView& view) {
        if (view.inputs.evaluationIndex != 0) return;
        if (view.frequencyPass == 0) run.baseCycles.push_back(view.inputs.cycleCount);
        run.basePolls.push_back(keys.polls);  // each pass polls once, first
    });
    BufferSink screen;
    RunFiles files;
    RunWiring wiring = testWiring(screen, files, model, parameters, 1);
    wiring.keyboard = &keys;
    wiring.clock = withClock ? tickingClock : nullptr;
    wiring.reuseBasePoint = reuseBasePoint;
    clockReadings = 0;
    try {
        optimizeDesign(wiring, pass);
        run.outcome.normalEnd = true;
    } catch (const FatalStop& stop) {
        run.outcome.stopLines = stop.lines;
    }
    run.outcome.screen = screen.lines;
    run.listing = test::readLines("OUTPUT.WAM");
    run.polls = keys.polls;
    return run;
}

// The first cycle's lines carry the elapsed time: a base evaluation in it (the second one, at the
// first cycle's last accepted point) is evaluated again with a clock, as its lines read the clock
// anew, and taken without one; the screen stays the one of a run that evaluates every base.
TEST(ReusedBase, TheFirstCyclesElapsedTimeIsReadAgain) {
    const DeckText parameters = loadDeck(test::sourcePath("examples/yagi3/PARNR.WAM"));
    for (const bool withClock : {true, false}) {
        SCOPED_TRACE(withClock ? "with a clock" : "without a clock");
        const KeyedRun evaluated = keyedRun(watchedAnalysis, loadedYagiModel, parameters, false, withClock);
        const KeyedRun reused = keyedRun(watchedAnalysis, loadedYagiModel, parameters, true, withClock);
        ASSERT_TRUE(evaluated.outcome.normalEnd);
        EXPECT_EQ(reused.outcome.screen, evaluated.outcome.screen);
        EXPECT_EQ(reused.listing, evaluated.listing);
        EXPECT_EQ(reused.polls, evaluated.polls);
        ASSERT_GE(evaluated.baseCycles.size(), 4u);
        ASSERT_GE(reused.baseCycles.size(), 2u);
        EXPECT_EQ(reused.baseCycles[0], 0);
        EXPECT_EQ(reused.baseCycles[1] == 1, withClock);  // evaluated when its lines show the time
        EXPECT_LT(reused.baseCycles.size(), evaluated.baseCycles.size());
    }
    // The elapsed time moves on from one evaluation to the next.
    const KeyedRun timed = keyedRun(watchedAnalysis, loadedYagiModel, parameters, false, true);
    std::vector<std::string> times;
    for (const std::string& line : timed.outcome.screen)
        if (line.rfind(" TOTAL TIME=", 0) == 0) times.push_back(line);
    ASSERT_GE(times.size(), 4u);
    EXPECT_NE(times[times.size() - 2], times.back());
}

// A synthetic problem in three parameters over two frequencies; the listed deck holds the design.
AnalysisPass twoFrequencies(std::function<void(const PassView&)> watch) {
    return standInPass([watch](const PassView& view) {
        const double* x = view.inputs.parameterValues + 1;
        StandInAnswer answer;
        answer.parameterCount = 3;
        answer.frequencyCount = 2;
        const double f = 1.0 + 0.1 * view.frequencyPass;
        answer.rows = {10.0 * (x[1] - x[0] * x[0]), f - x[0], x[2] - 0.5 * f * x[1], x[0] * x[2] - 0.1};
        if (view.inputs.deckEchoOn) {
            char buffer[80];
            std::snprintf(buffer, sizeof buffer, "GW %.17g %.17g %.17g", x[0], x[1], x[2]);
            answer.deckListing = {"CM listed", buffer, "EN"};
        }
        watch(view);
        return answer;
    });
}

// A key pressed while a base taken from its point polls the keyboard, once for each of its
// frequency passes before their lines, stops the run where it stops when the base is evaluated.
TEST(ReusedBase, AKeyStopsTheRunAtTheSamePollAndLine) {
    const KeyedRun evaluated = keyedRun(twoFrequencies, syntheticModel, syntheticParameters, false, true);
    const KeyedRun reused = keyedRun(twoFrequencies, syntheticModel, syntheticParameters, true, true);
    ASSERT_TRUE(evaluated.outcome.normalEnd);
    EXPECT_EQ(reused.outcome.screen, evaluated.outcome.screen);
    EXPECT_EQ(reused.listing, evaluated.listing);
    // Both passes of the first three bases taken from their points.
    std::vector<std::pair<int, int>> keys;  // poll, cycle
    for (std::size_t k = 0; k < evaluated.baseCycles.size() && keys.size() < 6; ++k) {
        const int cycle = evaluated.baseCycles[k];
        if (std::count(reused.baseCycles.begin(), reused.baseCycles.end(), cycle) != 0) continue;
        keys.emplace_back(evaluated.basePolls[2 * k], cycle);
        keys.emplace_back(evaluated.basePolls[2 * k + 1], cycle);
    }
    ASSERT_EQ(keys.size(), 6u);
    for (const auto& [at, cycle] : keys) {
        SCOPED_TRACE("key at poll " + std::to_string(at));
        const KeyedRun stopped =
            keyedRun(twoFrequencies, syntheticModel, syntheticParameters, false, true, at);
        const KeyedRun taken = keyedRun(twoFrequencies, syntheticModel, syntheticParameters, true, true, at);
        EXPECT_EQ(stopped.outcome.stopLines, std::vector<std::string>{"Interrupted from keyboard"});
        EXPECT_EQ(taken.outcome.stopLines, stopped.outcome.stopLines);
        EXPECT_EQ(taken.outcome.screen, stopped.outcome.screen);
        EXPECT_EQ(taken.listing, stopped.listing);
        EXPECT_EQ(taken.polls, at);
        EXPECT_EQ(std::count(taken.baseCycles.begin(), taken.baseCycles.end(), cycle), 0);
    }
}

// Trials that never improve: no step is accepted, and the derivative steps from 0 and back return
// the base point to the same bits, so from the fourth base on each is taken from the base before it.
// The second base shows the elapsed-time line and the third does not: the third is evaluated. The
// same on three threads, where the bases of principal-axis cycles run alongside their derivatives
// and are kept there for the next cycle.
TEST(ReusedBase, WithNoStepAcceptedTheCyclesOwnBaseIsTaken) {
    Problem problem;
    problem.parameterCount = 2;
    problem.frequencyCount = 2;
    problem.residuals = [](const Vector& x, const EvaluationInputs& in) {
        const double r = in.evaluationIndex == 0 ? 1.0 : in.evaluationIndex > 0 ? 11.0 : 2.0;
        return Vector{r, r + x[0], r - x[1]};
    };
    const auto bases = [&problem] {
        std::vector<int> cycles;
        for (const Seen& s : problem.seen)
            if (s.evaluationIndex == 0) cycles.push_back(s.cycleCount);
        problem.seen.clear();
        return cycles;
    };
    for (int threads : {1, 3}) {
        const RunRecord evaluated =
            recordRun(problem.pass(), syntheticModel, syntheticParameters, threads, 3, true, true, false);
        ASSERT_TRUE(evaluated.outcome.normalEnd);
        const std::vector<int> evaluatedBases = bases();
        ASSERT_GE(evaluatedBases.size(), 5u);
        expectSameRuns(evaluated, recordRun(problem.pass(), syntheticModel, syntheticParameters, threads, 3));
        EXPECT_EQ(bases(), (std::vector<int>{0, 1, 2})) << threads << " threads";
    }
}

TEST(ConcurrentDerivatives, AStopInOneEvaluationReplaysTheScreenUpToIt) {
    Problem problem;
    problem.parameterCount = 4;
    problem.residuals = [](const Vector& x, const EvaluationInputs&) {
        return Vector{x[0], x[1], x[2], x[3] - 1.0};
    };
    problem.hook = [](const PassView& view, StandInAnswer&, std::size_t) {
        view.screen.line(" evaluation " + std::to_string(view.inputs.evaluationIndex));
        if (view.inputs.evaluationIndex == 2) fatalStop({" STOPPED IN EVALUATION 2"});
    };
    const RunRecord sequential = recordRun(problem.pass(), syntheticModel, syntheticParameters, 1, 4);
    EXPECT_EQ(sequential.outcome.stopLines, std::vector<std::string>{" STOPPED IN EVALUATION 2"});
    const RunRecord concurrent = recordRun(problem.pass(), syntheticModel, syntheticParameters, 4, 4);
    expectSameRuns(sequential, concurrent);
    const std::vector<std::string> expected = {" evaluation 0", "  0:", " evaluation 1",
                                               "  1:", " evaluation 2"};
    ASSERT_EQ(concurrent.outcome.screen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(concurrent.outcome.screen[i].substr(0, expected[i].size()), expected[i]) << i;
}

// Two derivative evaluations fail, each on a thread of its own: whichever fails first in time, the
// calling thread gets the failure of the earlier evaluation, after the screen lines up to it, and a
// failure that is no stop of the run comes through as it was thrown.
TEST(ConcurrentDerivatives, FailuresOnWorkersReachTheCallerEarliestEvaluationFirst) {
    struct Case {
        const char* name;
        int stopAt;   // evaluation that stops the run (0: none)
        int faultAt;  // evaluation that throws a plain exception (0: none)
    };
    const Case cases[] = {
        {"stop before fault", 2, 3},
        {"fault before stop", 3, 2},
        {"fault alone, on the last share", 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Problem problem;
        problem.parameterCount = 4;
        problem.residuals = [](const Vector& x, const EvaluationInputs&) {
            return Vector{x[0], x[1], x[2], x[3] - 1.0};
        };
        problem.hook = [&c](const PassView& view, StandInAnswer&, std::size_t) {
            const int k = view.inputs.evaluationIndex;
            view.screen.line(" evaluation " + std::to_string(k));
            if (c.stopAt > 0 && k == c.stopAt) fatalStop({" STOPPED IN EVALUATION " + std::to_string(k)});
            if (c.faultAt > 0 && k == c.faultAt)
                throw std::runtime_error("fault in evaluation " + std::to_string(k));
        };
        const int first = c.stopAt == 0 ? c.faultAt : std::min(c.stopAt, c.faultAt);
        const std::string failure = " IN EVALUATION " + std::to_string(first);
        std::vector<std::string> expected;
        for (int k = 0; k <= first; ++k) expected.push_back(" evaluation " + std::to_string(k));
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            problem.seen.clear();
            test::ScratchDirectory scratch;
            RunFiles files;
            const Outcome outcome =
                runOptimizer(problem.pass(), files, syntheticModel, syntheticParameters, threads);
            EXPECT_FALSE(outcome.normalEnd);
            if (first == c.faultAt) {
                EXPECT_EQ(outcome.fault, "fault in evaluation " + std::to_string(first));
                EXPECT_TRUE(outcome.stopLines.empty());
            } else {
                EXPECT_EQ(outcome.fault, "");
                EXPECT_EQ(outcome.stopLines, std::vector<std::string>{" STOPPED" + failure});
            }
            std::vector<std::string> evaluations;
            for (const std::string& line : outcome.screen)
                if (line.rfind(" evaluation ", 0) == 0) evaluations.push_back(line);
            EXPECT_EQ(evaluations, expected);
        }
    }
}

// Trial points evaluated ahead, beside the trial before them, on the threads it leaves idle: a
// synthetic evaluation keeps one thread busy, so on eight the two points that follow if the trial
// is rejected go beside it. Taken only when the run comes to them, they leave the run of one thread.
constexpr int threadsAhead = 8;

// Residuals that level off far from their zeros: the linear model's steps overshoot, and chains of
// rejections with a rising damping follow.
Vector levelling(const Vector& x) {
    return {std::atan(4.0 * (x[0] - 3.0)), std::atan(4.0 * (x[1] + 2.0)), std::atan(4.0 * (x[2] - 4.0)),
            0.1 * (x[0] - x[1])};
}

struct TrialPoint {
    Vector x;
    double damping = 0;
    bool onCaller = false;  // evaluated on the thread that runs the optimizer
    bool operator==(const TrialPoint& o) const { return x == o.x && damping == o.damping; }
};

// Every trial evaluation of the problem in the order they began; the hook runs under its lock.
struct TrialLog {
    std::vector<TrialPoint> points;
    std::thread::id caller = std::this_thread::get_id();
    // A trial evaluation being logged, or null.
    const TrialPoint* log(const PassView& view) {
        if (view.inputs.evaluationIndex != -1) return nullptr;
        const double* x = view.inputs.parameterValues;
        points.push_back({Vector(x + 1, x + 1 + maxParameters), view.inputs.dampingFactor,
                          std::this_thread::get_id() == caller});
        return &points.back();
    }
    bool contains(const TrialPoint& p) const {
        return std::find(points.begin(), points.end(), p) != points.end();
    }
    int onCaller() const {
        return static_cast<int>(
            std::count_if(points.begin(), points.end(), [](const TrialPoint& p) { return p.onCaller; }));
    }
};

TEST(TrialsAhead, RejectionChainsTakenFromAheadLeaveTheRunOfOneThread) {
    Problem problem;
    problem.parameterCount = 3;
    problem.residuals = [](const Vector& x, const EvaluationInputs&) { return levelling(x); };
    TrialLog log;
    problem.hook = [&log](const PassView& view, StandInAnswer&, std::size_t) { log.log(view); };
    const RunRecord sequential = recordRun(problem.pass(), syntheticModel, syntheticParameters, 1, 10);
    ASSERT_TRUE(sequential.outcome.normalEnd);
    const TrialLog one = log;
    log.points.clear();
    const RunRecord ahead = recordRun(problem.pass(), syntheticModel, syntheticParameters, threadsAhead, 10);
    expectSameRuns(sequential, ahead);
    // Some trials of the run were taken from ahead: fewer evaluated on the calling thread, and every
    // one the run needed was evaluated somewhere.
    EXPECT_LT(log.onCaller(), static_cast<int>(one.points.size()));
    for (const TrialPoint& p : one.points) EXPECT_TRUE(log.contains(p));

    // The real analysis in states of their own: the deck listing of OUTPUT.WAM taken with the rest.
    std::mutex mutex;
    const AnalysisPass logged = watchedAnalysis([&](const PassView& view) {
        if (view.frequencyPass == 0) {
            std::lock_guard<std::mutex> lock(mutex);
            log.log(view);
        }
    });
    log.points.clear();
    const RunRecord real = recordRun(logged, twoElementModel, twoElementParameters, 1, 64);
    ASSERT_TRUE(real.outcome.normalEnd);
    const int trials = static_cast<int>(log.points.size());
    log.points.clear();
    expectSameRuns(real, recordRun(logged, twoElementModel, twoElementParameters, threadsAhead, 64));
    EXPECT_LT(log.onCaller(), trials);
}

// A point evaluated ahead that fails: never seen when the run does not come to it, and when it
// does, its lines and its stop come at its turn, as if it were evaluated then.
TEST(TrialsAhead, AFailedPointAheadSurfacesOnlyAtItsTurn) {
    Problem problem;
    problem.parameterCount = 3;
    problem.residuals = [](const Vector& x, const EvaluationInputs&) { return levelling(x); };
    TrialLog log;
    problem.hook = [&log](const PassView& view, StandInAnswer&, std::size_t) { log.log(view); };
    const RunRecord clean = recordRun(problem.pass(), syntheticModel, syntheticParameters, 1, 10);
    const TrialLog one = log;
    log.points.clear();
    recordRun(problem.pass(), syntheticModel, syntheticParameters, threadsAhead, 10);
    const TrialLog many = log;
    // The first point the run took from ahead.
    const auto taken = std::find_if(many.points.begin(), many.points.end(),
                                    [&](const TrialPoint& p) { return !p.onCaller && one.contains(p); });
    ASSERT_NE(taken, many.points.end());

    struct Case {
        const char* name;
        std::function<bool(const TrialPoint&)> fails;
        bool normalEnd;
    };
    const Case cases[] = {
        {"never needed", [&](const TrialPoint& p) { return !one.contains(p); }, true},
        {"needed", [&](const TrialPoint& p) { return p == *taken; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int failedAhead = 0;
        problem.hook = [&](const PassView& view, StandInAnswer&, std::size_t) {
            const TrialPoint* p = log.log(view);
            if (p == nullptr || !c.fails(*p)) return;
            view.screen.line(" bad point");
            if (!p->onCaller) ++failedAhead;
            fatalStop({" BAD POINT"});
        };
        log.points.clear();
        const RunRecord sequential = recordRun(problem.pass(), syntheticModel, syntheticParameters, 1, 10);
        EXPECT_EQ(sequential.outcome.normalEnd, c.normalEnd);
        if (c.normalEnd) expectSameRuns(clean, sequential);
        failedAhead = 0;
        log.points.clear();
        expectSameRuns(sequential,
                       recordRun(problem.pass(), syntheticModel, syntheticParameters, threadsAhead, 10));
        EXPECT_GT(failedAhead, 0);
    }
}

// A stop while points are evaluated ahead ends the run before the first of them is shown, as it
// would end the run of one thread at the next trial: the trial beside them is the last one shown.
TEST(TrialsAhead, AStopWhileTrialsAreEvaluatedAheadEndsTheRunBeforeTheirTurn) {
    Problem problem;
    problem.parameterCount = 3;
    problem.residuals = [](const Vector& x, const EvaluationInputs&) { return levelling(x); };
    TrialLog log;
    problem.hook = [&log](const PassView& view, StandInAnswer&, std::size_t) { log.log(view); };
    // The stand-in polls where the real pass polls; points evaluated ahead have no stop to poll.
    const AnalysisPass pass = problem.pass();
    auto run = [&](int threads, const std::atomic<bool>* stop) {
        test::ScratchDirectory scratch;
        BufferSink screen;
        RunFiles files;
        RunWiring wiring = testWiring(screen, files, syntheticModel, syntheticParameters, threads);
        wiring.stop = stop;
        wiring.reuseRepeatedTrials = false;  // every trial line an evaluation of its own
        Outcome outcome;
        try {
            optimizeDesign(wiring, pass);
            outcome.normalEnd = true;
        } catch (const FatalStop& s) {
            outcome.stopLines = s.lines;
        }
        outcome.screen = screen.lines;
        return outcome;
    };
    const Outcome sequential = run(1, nullptr);
    ASSERT_TRUE(sequential.normalEnd);
    const TrialLog one = log;
    auto once = [&](const TrialPoint& p) { return std::count(one.points.begin(), one.points.end(), p) == 1; };

    std::atomic<bool> stop{false};
    std::ptrdiff_t turn = -1;  // of the point ahead that set it, among the trials of the run of one thread
    problem.hook = [&](const PassView& view, StandInAnswer&, std::size_t) {
        const TrialPoint* p = log.log(view);
        if (p == nullptr || p->onCaller || turn >= 0 || !once(*p)) return;
        turn = std::find(one.points.begin(), one.points.end(), *p) - one.points.begin();
        stop = true;
    };
    log.points.clear();
    const Outcome stopped = run(threadsAhead, &stop);
    ASSERT_GE(turn, 0);
    EXPECT_EQ(stopped.stopLines, std::vector<std::string>{"Interrupted on request"});
    ASSERT_LT(stopped.screen.size(), sequential.screen.size());
    EXPECT_TRUE(std::equal(stopped.screen.begin(), stopped.screen.end(), sequential.screen.begin()));
    const auto shown = std::count_if(stopped.screen.begin(), stopped.screen.end(),
                                     [](const std::string& l) { return l.rfind(" -1:", 0) == 0; });
    // Two points go ahead at most: the trial beside this one is one of the two before it.
    EXPECT_LE(shown, turn);
    EXPECT_GE(shown, turn - 2);
}

// After the first evaluation the passes of an evaluation go side by side, each taken in order. One
// that read what its predecessor left (no structure solved) or whose rows pass the limit from where
// its predecessor ended is run again in turn: the run is that of one thread, with that pass of every
// trial evaluated twice.
TEST(FrequencyPasses, APassThatCannotStandAloneRunsAgainInTurn) {
    struct Case {
        const char* name;
        int trialRows;         // rows of each pass of a trial evaluation
        bool laterPassSolves;  // whether pass 1 of a trial solves a structure
        int rerunPass;
        bool stops;
    };
    const Case cases[] = {
        {"rows past the limit from where the passes before ended", 20000, true, 2, true},
        {"a later pass that solves no structure", 1, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::map<int, int> trialPasses;  // calls of each pass in trial evaluations
        const AnalysisPass pass = standInPass([&](const PassView& view) {
            const bool trial = view.inputs.evaluationIndex == -1;
            StandInAnswer answer;
            answer.parameterCount = 1;
            answer.frequencyCount = 3;
            answer.solvedStructure = !trial || view.frequencyPass != 1 || c.laterPassSolves;
            const double x = view.inputs.parameterValues[1];
            answer.rows.assign(static_cast<std::size_t>(trial ? c.trialRows : 1),
                               (x - 0.3 * (view.frequencyPass + 1)) / 50.0);
            if (view.inputs.deckEchoOn) answer.deckListing = {"CM listed", "GW " + std::to_string(x), "EN"};
            if (trial) {
                std::lock_guard<std::mutex> lock(mutex);
                ++trialPasses[view.frequencyPass];
            }
            return answer;
        });
        const RunRecord single = recordRun(pass, syntheticModel, syntheticParameters, 1, 3);
        const std::map<int, int> alone = trialPasses;
        trialPasses.clear();
        const RunRecord shared = recordRun(pass, syntheticModel, syntheticParameters, 3, 3);
        EXPECT_EQ(single.outcome.normalEnd, !c.stops);
        if (c.stops) {
            EXPECT_EQ(single.outcome.stopLines, std::vector<std::string>{" TOO MANY EQUATIONS NQUMAX"});
        }
        expectSameRuns(single, shared);
        ASSERT_GT(alone.at(c.rerunPass), 0);
        for (const auto& [p, calls] : alone)
            EXPECT_EQ(trialPasses[p], p == c.rerunPass ? 2 * calls : calls) << p;
    }
}

TEST(ApplyDirectionStep, MovesAlongOneScaledDirectionAndBack) {
    auto state = std::make_unique<OptimizerState>();
    for (int i = 1; i <= 3; ++i) {
        state->parameterValues[i] = 0.1 * i;
        state->perturbationSteps[i] = -0.005;
        state->directionScales[i] = 0.5;
    }
    state->searchDirections[1][2] = 0.6;
    state->searchDirections[3][2] = -0.8;
    applyDirectionStep(*state, 3, 2, 4.0);
    const double moved[] = {0.1 - 0.006, 0.2, 0.3 + 0.008};
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(state->parameterValues[i], moved[i - 1], 1e-15) << i;
    applyDirectionStep(*state, 3, 2, -4.0);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(state->parameterValues[i], 0.1 * i, 1e-15) << i;
    applyDirectionStep(*state, 0, 2, 4.0);  // no parameters: nothing moves
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(state->parameterValues[i], 0.1 * i, 1e-15) << i;
}

}  // namespace
}  // namespace wirax
