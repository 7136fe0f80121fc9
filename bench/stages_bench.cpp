// One analysis of a 1200-segment model stage by stage, and whole, against LAPACK zgetrf(1200) on the
// same thread count: on one thread, and on every thread the process may use (zgetrf on one fewer, as
// a library caller leaves one core to the rest of the program). The ratios are printed at the end.
// "Every thread" follows the CPUs the process is given: taskset or OMP_NUM_THREADS choose a smaller
// set (the library's own threads slow down many times over when a busy machine leaves them fewer
// cores than threads).
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/engine.hpp"
#include "geometry/connect.hpp"
#include "geometry/geometry_deck.hpp"
#include "kernel/excitation.hpp"
#include "kernel/matrix_fill.hpp"
#include "platform/cpu_count.hpp"
#include "platform/output.hpp"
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

// The model analysed once, stage by stage as an evaluation runs them, on a pool of `threads`; each
// benchmark then repeats one stage on these tables. The stages are the layers' own calls; the whole
// evaluation is the engine's.
struct Model {
    wirax::DeckPair decks = wirax::deckPairFromText(joined(modelDeck), joined(parameterDeck));
    wirax::BufferSink screen;
    wirax::LimitedLines warnings{20};
    std::unique_ptr<wirax::ThreadPool> pool;
    wirax::SegmentTable segments;
    wirax::GeometryRun run;
    wirax::SolverTables solver;
    wirax::SourceTable sources;
    wirax::PatternRequest request;
    wirax::KernelSettings kernel;
    wirax::SlopeSourceRecord slopeSources;
    wirax::SegmentCurrentTable currents;
    wirax::NetworkSolution networks;

    explicit Model(int threads) {
        // The library of the factorization reads the environment as it loads: before the threads.
        wirax::prepareFactorization();
        pool = std::make_unique<wirax::ThreadPool>(threads);
        readGeometry();
        toWavelengths();
        solver.equationCount = segments.segmentCount;
        solver.blockSize = segments.sectionSegmentCount;
        wirax::planSymmetryBlocks(solver, solver.blockSize, solver.equationCount, segments.symmetryCode);
        sources.push_back(
            {wirax::SourceKind::appliedField, wirax::segmentOfTag(segments, 1, 10), Complex(1.0, 0.0)});
        request.phiPointCount = 37;
        request.thetaRowCount = 18;
        request.phiRangeDeg = 360.0;
        request.groundTemperature = 290.0;
        request.skyTemperature = 15.0;
        wirax::fillInteractionMatrix(segments, kernel, nullptr, fillThreads(), solver, &warnings);
        wirax::factorBlocks(solver, screen, factorThreads());
        Complex* x = solver.solutionVector.data();
        slopeSources = wirax::fillVoltageSourceVector(segments, sources, run.wavelength, kernel, nullptr,
                                                      solver.equationCount, x, &screen);
        const std::vector<Complex> excitation = solver.solutionVector;
        wirax::solveCurrents(solver, segments, slopeSources, run.wavelength, x, currents);
        networks = wirax::solveNetworks(solver, segments, sources, {}, slopeSources, run.wavelength,
                                        excitation, solver.solutionVector.data(), currents, screen);
    }
    static std::string joined(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        return text;
    }
    // The segment table in metres, as the geometry pass of an evaluation builds it.
    void readGeometry() {
        wirax::DeckCursor model{&decks.model, 0}, parameters{&decks.parameters, 0};
        const double x[wirax::maxParameters + 1] = {};
        wirax::GeometryPassInputs in;
        in.parameterValues = x;
        wirax::DeckListing listing;
        wirax::readGeometryDeck(model, parameters, in, listing, screen, segments, run);
        wirax::connectSegments(segments);
        wirax::finishSegmentTable(segments);
    }
    void toWavelengths() { wirax::copyInWavelengths(segments, 1.0 / run.wavelength, segments); }
    void exciteAndSolve() {
        Complex* x = solver.solutionVector.data();
        slopeSources = wirax::fillVoltageSourceVector(segments, sources, run.wavelength, kernel, nullptr,
                                                      solver.equationCount, x, &screen);
        wirax::solveCurrents(solver, segments, slopeSources, run.wavelength, x, currents);
    }
    wirax::StageThreads fillThreads() const {
        return {pool.get(), wirax::fillThreadCount(solver.blockSize, solver.equationCount, pool->size()), 1};
    }
    wirax::StageThreads factorThreads() const {
        return {pool.get(), wirax::factorThreadCount(solver.blockSize, pool->size()), 1};
    }
    wirax::StageThreads patternThreads() const {
        return {pool.get(), wirax::patternThreadCount(request, segments.segmentCount, pool->size()), 1};
    }
};

int allThreads() {
    return wirax::runThreadCount();
}

void lapackFactor(benchmark::State& state, int threads) {
    Model m(1);
    const int n = m.solver.equationCount;
    wirax::fillInteractionMatrix(m.segments, m.kernel, nullptr, {}, m.solver, &m.warnings);
    const std::vector<Complex> filled(m.solver.interactionMatrix.begin(),
                                      m.solver.interactionMatrix.begin() + n * n);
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
    for (auto _ : state)
        wirax::fillInteractionMatrix(m.segments, m.kernel, nullptr, m.fillThreads(), m.solver, &m.warnings);
}

void factor(benchmark::State& state, int threads) {
    Model m(threads);
    wirax::fillInteractionMatrix(m.segments, m.kernel, nullptr, m.fillThreads(), m.solver, &m.warnings);
    const std::vector<Complex> filled(m.solver.interactionMatrix.begin(), m.solver.interactionMatrix.end());
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(filled.begin(), filled.end(), m.solver.interactionMatrix.begin());
        state.ResumeTiming();
        wirax::factorBlocks(m.solver, m.screen, m.factorThreads());
    }
}

void geometry(benchmark::State& state, int threads) {
    Model m(threads);
    for (auto _ : state) m.readGeometry();
}

void exciteAndSolve(benchmark::State& state, int threads) {
    Model m(threads);
    for (auto _ : state) m.exciteAndSolve();
}

void pattern(benchmark::State& state, int threads) {
    Model m(threads);
    wirax::PowerBudget power;
    power.inputPower = m.networks.inputPower;
    power.networkLoss = m.networks.networkLoss;
    power.radiatedPower = power.inputPower - power.networkLoss;
    power.efficiencyPercent = 100.0;
    for (auto _ : state) {
        const wirax::PatternResult p = wirax::computePattern(
            m.segments, m.currents, m.request, m.run.wavelength, power, false, true, m.patternThreads());
        benchmark::DoNotOptimize(p.integratedGainDb);
    }
}

// The engine's evaluation of the design, as a caller makes it: no listing, the screen dropped.
void evaluation(benchmark::State& state, int threads) {
    const wirax::DeckPair decks =
        wirax::deckPairFromText(Model::joined(modelDeck), Model::joined(parameterDeck));
    wirax::RunOptions options;
    options.threads = threads;
    options.clock = nullptr;
    for (auto _ : state) benchmark::DoNotOptimize(wirax::evaluate(decks, {}, options).merit);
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

// Whole program runs, as a user starts them: the program in a directory of its own with the two
// decks, its screen thrown away.
struct Deck {
    const char* name;
    std::vector<std::string> model, parameters;
};

// A 40-element Yagi of 30 segments an element, analysed once (result listing).
Deck longYagi() {
    Deck d{"analysis, 1200 segments",
           {"CM 40-element Yagi, 1200 segments", "CE"},
           {"MO 0", "GS 0 0 1", "FR 0 1 0 0 144.0 0"}};
    char card[120];
    for (int k = 0; k < 40; ++k) {
        const double half = k == 0 ? 0.52 : 0.50 - 0.002 * k, z = 0.4 * k;
        std::snprintf(card, sizeof card, "GW %d 30 %.3f 0 %.3f %.3f 0 %.3f 0.003", k + 1, -half, z, half, z);
        d.model.emplace_back(card);
        d.parameters.push_back("GW " + std::to_string(k + 1) + " 30 -1 0 0 1 0 0 0");
    }
    for (const char* c :
         {"GE 0", "FR 0 1 0 0 144.0 0", "EX 0 2 15 0 1 0", "RP 4 19 36 0 360 0 0 0 0 0", "EN"})
        d.model.emplace_back(c);
    d.parameters.emplace_back("EX 0 2 15 0 50 0 0.3");
    return d;
}

Deck dipole() {
    return {"analysis, 21 segments",
            {"CM half-wave dipole", "CE", "GW 1 21 -5.125 0 0 5.125 0 0 0.002", "GE 0", "FR 0 1 0 0 14.15 0",
             "EX 0 1 11 0 1 0", "RP 4 13 12 0 360 0 0 0 0 0", "EN"},
            {"MO 0", "GS 0 0 1", "FR 0 1 0 0 14.15 0", "GW 1 21 -1 0 0 1 0 0 0", "EX 0 1 11 0 50 0 0.3"}};
}

// Six elements of 11 segments at one frequency; 11 parameters: the six half-lengths and the
// positions of five elements along the boom.
Deck yagi6() {
    Deck d{"optimization, 66 segments, 11 parameters",
           {"CM six-element Yagi", "CE"},
           {"MO 0", "GS 0 0 1", "FR 0 1 0 0 50.5 0"}};
    const double half[] = {1.49, 1.41, 1.35, 1.33, 1.32, 1.30}, z[] = {0, 0.9, 1.6, 2.8, 4.2, 5.7};
    char card[120];
    for (int k = 0; k < 6; ++k) {
        std::snprintf(card, sizeof card, "GW %d 11 %.3f 0 %.3f %.3f 0 %.3f 0.006", k + 1, -half[k], z[k],
                      half[k], z[k]);
        d.model.emplace_back(card);
        const int p = k + 1, q = k == 0 ? 0 : k + 6;
        d.parameters.push_back("GW " + std::to_string(p) + " 11 " + std::to_string(-p) + " 0 " +
                               std::to_string(q) + " " + std::to_string(p) + " 0 " + std::to_string(q) +
                               " 0");
    }
    for (const char* c : {"GE 0", "FR 0 1 0 0 50.5 0", "EX 0 2 6 0 1 0", "RP 0 7 6 0 360 0 0 0 0 0", "EN"})
        d.model.emplace_back(c);
    d.parameters.emplace_back("EX 0 2 6 0 50 0 0.3");
    return d;
}

struct RunTimes {
    double wall = 0, cpu = 0;  // medians, seconds
    int status = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The program started in `dir` on the given CPUs, its screen thrown away. Not by a copy of this
// large process: that alone would take milliseconds.
pid_t startIn(const char* path, const char* dir, const cpu_set_t& cpus) {
    const pid_t child = vfork();
    if (child == 0) {
        if (chdir(dir) != 0) _exit(126);
        sched_setaffinity(0, sizeof cpus, &cpus);
        const int none = open("/dev/null", O_RDWR);
        dup2(none, STDIN_FILENO);
        dup2(none, STDOUT_FILENO);
        execl(path, path, static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

// The program run `runs` times in `dir` (after one run not counted), on the given CPUs.
RunTimes timeProgram(const std::string& program, const std::string& dir, const cpu_set_t& cpus, int runs) {
    std::vector<double> walls, cpus_;
    RunTimes r;
    for (int n = 0; n <= runs; ++n) {
        std::fflush(nullptr);
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = startIn(program.c_str(), dir.c_str(), cpus);
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
        if (n == 0) continue;
        walls.push_back(wall);
        cpus_.push_back(seconds(usage.ru_utime) + seconds(usage.ru_stime));
    }
    r.wall = median(walls);
    r.cpu = median(cpus_);
    return r;
}

void writeLines(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream out(path);
    for (const auto& l : lines) out << l << '\n';
}

// Idle time of every CPU so far, from /proc/stat (empty where it cannot be read).
std::map<int, long long> idleTimes() {
    std::map<int, long long> idle;
    std::ifstream in("/proc/stat");
    std::string name;
    while (in >> name) {
        long long v[5] = {};
        for (long long& x : v) in >> x;
        in.ignore(1 << 20, '\n');
        if (name.size() > 3 && name.compare(0, 3, "cpu") == 0) idle[std::stoi(name.substr(3))] = v[3] + v[4];
    }
    return idle;
}

// The allowed CPU that was idle longest over a fifth of a second: on a shared machine the
// one-CPU runs go where the others leave room.
int idlestCpu(const cpu_set_t& allowed) {
    const auto before = idleTimes();
    usleep(200000);
    const auto after = idleTimes();
    int best = -1;
    long long most = -1;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &allowed)) continue;
        const auto a = after.find(c), b = before.find(c);
        const long long idle = a != after.end() && b != before.end() ? a->second - b->second : 0;
        if (best < 0 || idle > most) {
            best = c;
            most = idle;
        }
    }
    return best < 0 ? 0 : best;
}

// The whole-program figures, as ratios to zgetrf(1200) on one thread and on all.
void timeWholeRuns(const std::string& program, double zgetrfOne, double zgetrfAll, int all) {
    char scratch[] = "/tmp/wirax-bench-XXXXXX";
    if (mkdtemp(scratch) == nullptr) return;
    cpu_set_t allCpus, oneCpu;
    sched_getaffinity(0, sizeof allCpus, &allCpus);
    CPU_ZERO(&oneCpu);
    CPU_SET(idlestCpu(allCpus), &oneCpu);
    std::printf("\nWhole program runs (median of 5 after one more; wall, and CPU time of all threads):\n");
    std::printf("  zgetrf(1200) %8.2f ms on 1 thread, %8.2f ms on %d\n", zgetrfOne * 1e3, zgetrfAll * 1e3,
                std::max(1, all - 1));
    int k = 0;
    for (const Deck& d : {longYagi(), dipole(), yagi6()}) {
        const std::string dir = std::string(scratch) + "/" + std::to_string(++k);
        mkdir(dir.c_str(), 0755);
        writeLines(dir + "/INPUT.WAM", d.model);
        writeLines(dir + "/PARNR.WAM", d.parameters);
        const RunTimes one = timeProgram(program, dir, oneCpu, 5);
        const RunTimes many = all > 1 ? timeProgram(program, dir, allCpus, 5) : one;
        std::printf("  %s (exit %d):\n", d.name, many.status);
        std::printf(
            "    %2d CPUs  wall %9.2f ms  %6.2f x zgetrf(1 thread)  %6.2f x zgetrf(%d)  cpu %9.2f ms\n", all,
            many.wall * 1e3, many.wall / zgetrfOne, many.wall / zgetrfAll, std::max(1, all - 1),
            many.cpu * 1e3);
        std::printf("     1 CPU   wall %9.2f ms  %6.2f x zgetrf(1 thread)                     cpu %9.2f ms\n",
                    one.wall * 1e3, one.wall / zgetrfOne, one.cpu * 1e3);
        std::printf("     all / one: %.2f x faster, %.2f x the CPU time\n", one.wall / many.wall,
                    many.cpu / one.cpu);
        for (const char* f : {"INPUT.WAM", "PARNR.WAM", "OUTPUT.WAM", "GEOMETRY.WAM", "RESULT.WAM",
                              "FARFIELD.WAM", "PATTERN.WAM", ".wirax.lock"})
            std::remove((dir + "/" + f).c_str());
        rmdir(dir.c_str());
    }
    rmdir(scratch);
}

}  // namespace

int main(int argc, char** argv) {
    // --wirax=PATH: also time whole runs of that program.
    std::string program;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--wirax=", 8) == 0) {
            program = argv[i] + 8;
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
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
    if (!program.empty()) {
        const auto one = reporter.seconds.find(nameOf("zgetrf", 1));
        const auto many = reporter.seconds.find(nameOf("zgetrf", all));
        if (one == reporter.seconds.end())
            std::printf("\nWhole program runs need the zgetrf benchmarks (a filter that keeps them).\n");
        else
            timeWholeRuns(program, one->second, many != reporter.seconds.end() ? many->second : one->second,
                          all);
    }
    return 0;
}
