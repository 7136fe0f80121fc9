// Matrix fill and LU factorization at 300, 600 and 1200 segments, on 1, 2 and 4 threads.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "driver/evaluation_context.hpp"
#include "kernel/matrix_fill.hpp"
#include "platform/output.hpp"
#include "solution/factor.hpp"

namespace {

using wirax::Complex;

// A row of half-wave dipoles of 20 segments each, 0.2 wavelength apart (lengths in wavelengths).
void buildDipoleRow(wirax::SegmentTable& t, int segments) {
    const int perElement = 20;
    const double length = 0.5, radius = 0.001;
    t.segmentCount = 0;
    // Grows by whole dipoles, so a size that is no multiple of 20 is rounded up: 310 would give
    // 320 segments. The caller passes its own figure on to the symmetry plan, so sizes must be
    // multiples of 20, as 300, 600 and 1200 are.
    for (int e = 0; t.segmentCount < segments; ++e) {
        for (int s = 0; s < perElement; ++s) {
            // Entries start at 1, which leaves 0 free to mean "no neighbour" in the connections
            // below.
            const int i = ++t.segmentCount;
            t.ITAG[i] = e + 1;
            t.centreX[i] = 0.2 * e;
            t.centreY[i] = 0;
            // Midpoint of the segment: -0.2375 for s = 0 and +0.2375 for s = 19.
            t.centreZ[i] = -length / 2 + (s + 0.5) * length / perElement;
            t.length[i] = length / perElement;
            t.dirX[i] = t.dirY[i] = 0;
            t.dirZ[i] = 1;
            t.radius[i] = t.cardRadius[i] = radius;
            // Links stay inside one dipole: segment 21, the first of the second, gets 0 on its
            // minus side and 22 on its plus side.
            t.minusConnection[i] = s == 0 ? 0 : i - 1;
            t.plusConnection[i] = s == perElement - 1 ? 0 : i + 1;
        }
    }
    t.sectionSegmentCount = t.segmentCount;
}

// The context keeps a pointer to screen, which is declared first and therefore outlives it.
struct FillSetup {
    wirax::BufferSink screen;
    std::unique_ptr<wirax::EvaluationContext> ctx = std::make_unique<wirax::EvaluationContext>();
    explicit FillSetup(int segments) {
        ctx->screen = &screen;
        buildDipoleRow(ctx->segments, segments);
        // Block size equal to the equation count makes the matrix one full block; both are set
        // before the plan is made.
        ctx->solver.equationCount = ctx->solver.blockSize = ctx->segments.segmentCount;
        wirax::planSymmetryBlocks(*ctx, segments, segments, 0);
    }
};

void BM_Fill(benchmark::State& state) {
    FillSetup setup(static_cast<int>(state.range(0)));
    setup.ctx->solverThreads = static_cast<int>(state.range(1));
    for (auto _ : state) {
        wirax::fillInteractionMatrix(*setup.ctx);
        benchmark::DoNotOptimize(setup.ctx->solver.interactionMatrix.data());
    }
    // One fill counts as n * n source and observer pairs, 90,000 for 300 segments.
    state.counters["fieldCalls/s"] = benchmark::Counter(static_cast<double>(state.range(0)) * state.range(0),
                                                        benchmark::Counter::kIsIterationInvariantRate);
}

// The rate takes eight real operations per complex multiply-add, so n = 1200 counts as 4.608 GFlop
// per factorization.
void BM_Factor(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    // The fixed seed gives every thread count the same matrix for a given n.
    std::mt19937 generator(3);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<Complex> pristine(static_cast<std::size_t>(n) * n);
    for (auto& z : pristine) z = Complex(uniform(generator), uniform(generator));
    std::vector<Complex> a(pristine.size());
    std::vector<int> pivots(n);
    wirax::BufferSink screen;
    for (auto _ : state) {
        state.PauseTiming();
        // The factorization works in place, so each pass needs the original matrix back; the copy
        // is kept off the clock.
        a = pristine;
        state.ResumeTiming();
        wirax::factorMatrix(n, a.data(), n, pivots.data(), screen, threads);
        benchmark::DoNotOptimize(a.data());
    }
    // Complex multiply-adds of the LU: n^3 / 3.
    state.counters["GFlop/s"] =
        benchmark::Counter(8.0 * n * n * n / 3.0 * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// Wall time: the threads' work is not on the calling thread's clock.
BENCHMARK(BM_Fill)
    ->ArgsProduct({{300, 600, 1200}, {1, 2, 4}})
    ->ArgNames({"segments", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// The lists are in the order of range(0) and range(1), and their product gives nine cases.
BENCHMARK(BM_Factor)
    ->ArgsProduct({{300, 600, 1200}, {1, 2, 4}})
    ->ArgNames({"n", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
