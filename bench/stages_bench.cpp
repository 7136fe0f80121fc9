// One analysis of a 1200-segment model stage by stage, and whole, against LAPACK zgetrf(1200) on the
// same thread count: on one thread, and on every thread the process may use (zgetrf on one fewer, as
// a library caller leaves one core to the rest of the program). The ratios are printed at the end.
// "Every thread" follows the CPUs the process is given: taskset or OMP_NUM_THREADS choose a smaller
// set (the library's own threads slow down many times over when a busy machine leaves them fewer
// cores than threads).
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/analysis_run.hpp"
#include "driver/analysis_sequence.hpp"
#include "driver/evaluation.hpp"
#include "driver/evaluation_context.hpp"
#include "driver/optimizer_state.hpp"
#include "driver/thread_plan.hpp"
#include "kernel/excitation.hpp"
#include "kernel/matrix_fill.hpp"
#include "platform/cpu_count.hpp"
#include "platform/thread_pool.hpp"
#include "solution/factor.hpp"
#include "solution/networks.hpp"
#include "solution/pattern.hpp"

extern "C" void zgetrf_(const int* m, const int* n, std::complex<double>* a, const int* lda, int* ipiv,
                        int* info);

namespace {

using wirax::Complex;

// Sixty half-wave dipoles of 20 segments, 0.2 wavelength apart along +z (a long Yagi-like row), fed in
// the middle of the first, optimized for gain over a 10-degree grid and a 50-ohm match.
const std::vector<std::string> modelDeck = {"CM 1200-segment bench model",
                                            "CE",
                                            "GW 1 20 -0.25 0 0 0.25 0 0 0.001",
                                            "GM 1 59 0 0 0 0 0 0.2 1",
                                            "GE 0",
                                            "FR 0 1 0 0 299.8 0",
                                            "EX 0 1 10 0 1 0",
                                            "RP 0 37 18 0 360 0 0 0 0 0",
                                            "EN"};
const std::vector<std::string> parameterDeck = {"MO 0",
                                                "GS 0 0 1",
                                                "FR 0 1 0 0 299.8 0",
                                                "GW 1 20 -1 0 0 1 0 0 0",
                                                "GM 1 59 0 0 0 0 0 0 1",
                                                "EX 0 1 10 0 50 0 0.3"};

struct Model {
    wirax::DeckText model = wirax::deckFromLines("INPUT.WAM", modelDeck);
    wirax::DeckText parameters = wirax::deckFromLines("PARNR.WAM", parameterDeck);
    wirax::BufferSink screen;
    std::unique_ptr<wirax::ThreadPool> pool;
    std::unique_ptr<wirax::ResidualStore> store = std::make_unique<wirax::ResidualStore>();
    std::unique_ptr<wirax::EvaluationContext> ctx = std::make_unique<wirax::EvaluationContext>();

    // One evaluation first, as the optimizer would make it on a run of `threads` threads; no
    // listings (not the first evaluation).
    explicit Model(int threads) : pool(std::make_unique<wirax::ThreadPool>(threads)) {
        auto& c = *ctx;
        c.screen = &screen;
        c.files = nullptr;
        c.modelDeck.text = &model;
        c.parameterDeck.text = &parameters;
        c.threads = wirax::ThreadPlan::ofRun(*pool);
        c.inputs.cycleCount = 1;
        c.inputs.fullListingOn = false;
        evaluate();
    }
    void evaluate() {
        screen.lines.clear();
        wirax::evaluateDesign(*ctx, *store, 0, 0, 1, wirax::runAnalysis);
    }
    const wirax::Complex* loadImpedance() const {
        return ctx->control.loads.empty() ? nullptr : ctx->loads.segmentLoadImpedance.data();
    }
};

int allThreads() {
    return wirax::runThreadCount();
}

void lapackFactor(benchmark::State& state, int threads) {
    Model m(1);
    const int n = m.ctx->solver.equationCount;
    m.ctx->threads = {};
    wirax::fillInteractionMatrix(m.ctx->segments, wirax::kernelSettings(m.ctx->control), m.loadImpedance(),
                                 {}, m.ctx->solver, &m.ctx->stepSizeWarnings);
    const std::vector<Complex> filled(m.ctx->solver.interactionMatrix.begin(),
                                      m.ctx->solver.interactionMatrix.begin() + n * n);
    std::vector<Complex> a(filled.size());
    std::vector<int> ipiv(n);
    openblas_set_num_threads(threads);
    for (auto _ : state) {
        state.PauseTiming();
        a = filled;
        state.ResumeTiming();
        int info = 0;
        zgetrf_(&n, &n, a.data(), &n, ipiv.data(), &info);
        benchmark::DoNotOptimize(a.data());
    }
    openblas_set_num_threads(1);
}

void fill(benchmark::State& state, int threads) {
    Model m(threads);
    auto& c = *m.ctx;
    const wirax::KernelSettings kernel = wirax::kernelSettings(c.control);
    for (auto _ : state)
        wirax::fillInteractionMatrix(c.segments, kernel, m.loadImpedance(), c.threads.fill(c.solver),
                                     c.solver, &c.stepSizeWarnings);
}

void factor(benchmark::State& state, int threads) {
    Model m(threads);
    auto& c = *m.ctx;
    const wirax::KernelSettings kernel = wirax::kernelSettings(c.control);
    wirax::fillInteractionMatrix(c.segments, kernel, m.loadImpedance(), c.threads.fill(c.solver), c.solver,
                                 &c.stepSizeWarnings);
    const std::vector<Complex> filled = c.solver.interactionMatrix;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(filled.begin(), filled.end(), c.solver.interactionMatrix.begin());
        state.ResumeTiming();
        wirax::factorBlocks(c.solver, m.screen, c.threads.factor(c.solver));
    }
}

void geometry(benchmark::State& state, int threads) {
    Model m(threads);
    auto& c = *m.ctx;
    for (auto _ : state) {
        wirax::rewindDeck(c.modelDeck);
        wirax::rewindDeck(c.parameterDeck);
        wirax::runGeometryPass(c);
    }
}

void exciteAndSolve(benchmark::State& state, int threads) {
    Model m(threads);
    auto& c = *m.ctx;
    const wirax::KernelSettings kernel = wirax::kernelSettings(c.control);
    const double lambda = c.geometry.wavelength;
    for (auto _ : state) {
        wirax::Complex* x = c.solver.solutionVector.data();
        c.slopeSources =
            wirax::fillVoltageSourceVector(c.segments, c.control.sources, lambda, kernel, m.loadImpedance(),
                                           c.solver.equationCount, x, &m.screen);
        wirax::solveCurrents(c.solver, c.segments, c.slopeSources, lambda, x, c.currents);
    }
}

void pattern(benchmark::State& state, int threads) {
    Model m(threads);
    auto& c = *m.ctx;
    const wirax::AnalysisSummary& r = c.summary;
    for (auto _ : state) {
        const wirax::PatternResult p =
            wirax::computePattern(c.segments, c.currents, c.control.pattern, c.geometry.wavelength,
                                  {r.inputPower, r.structureLoss, r.networkLoss, r.efficiencyPercent}, false,
                                  true, c.threads.pattern(c.control.pattern, c.segments.segmentCount));
        benchmark::DoNotOptimize(p.integratedGainDb);
    }
}

void evaluation(benchmark::State& state, int threads) {
    Model m(threads);
    for (auto _ : state) m.evaluate();
}

// Keeps the wall time of every run by name, besides printing it.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred)
                seconds[r.run_name.function_name] = r.GetAdjustedRealTime() / 1e3;  // ms -> s
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

struct Stage {
    const char* name;
    void (*run)(benchmark::State&, int);
};
const Stage stages[] = {{"geometry", geometry},    {"fill", fill},       {"factor", factor},
                        {"solve", exciteAndSolve}, {"pattern", pattern}, {"evaluation", evaluation}};

std::string nameOf(const std::string& stage, int threads) {
    return stage + "/threads:" + std::to_string(threads);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int all = allThreads();
    std::vector<int> counts = {1};
    if (all > 1) counts.push_back(all);
    for (int t : counts) {
        const int lapackThreads = t > 1 ? t - 1 : 1;
        benchmark::RegisterBenchmark(nameOf("zgetrf", t).c_str(), lapackFactor, lapackThreads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        for (const Stage& s : stages)
            benchmark::RegisterBenchmark(nameOf(s.name, t).c_str(), s.run, t)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf(
        "\nRatios to LAPACK zgetrf(1200) on the same thread count (zgetrf on threads - 1 beyond one):\n");
    for (int t : counts) {
        const auto yardstick = reporter.seconds.find(nameOf("zgetrf", t));
        if (yardstick == reporter.seconds.end()) continue;
        std::printf("  %2d thread%s  zgetrf %8.2f ms\n", t, t > 1 ? "s" : " ", yardstick->second * 1e3);
        for (const Stage& s : stages) {
            const auto it = reporter.seconds.find(nameOf(s.name, t));
            if (it == reporter.seconds.end()) continue;
            std::printf("      %-10s %8.2f ms  %6.2f x zgetrf\n", s.name, it->second * 1e3,
                        it->second / yardstick->second);
        }
    }
    return 0;
}
