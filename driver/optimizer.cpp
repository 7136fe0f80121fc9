#include "driver/optimizer.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/analysis_sequence.hpp"
#include "driver/evaluation_state.hpp"
#include "driver/linear_algebra.hpp"
#include "driver/listings.hpp"
#include "driver/merit.hpp"
#include "driver/optimizer_state.hpp"
#include "platform/check.hpp"
#include "platform/cpu_count.hpp"
#include "platform/fatal.hpp"
#include "platform/files.hpp"
#include "platform/format.hpp"
#include "platform/keyboard.hpp"
#include "platform/output.hpp"
#include "solution/factor.hpp"

namespace wirax {

namespace {

constexpr double initialStep = 0.005;
constexpr double dampingUnit = 1.0e-4;  // damping added to the diagonal is lambda * this
constexpr double shortStep = 0.01;      // trial steps shorter than this count as short
constexpr double tinyDamping = 1.0e-10;
constexpr int tinyDampingStops = 4;
constexpr int shortRejectLimit = 6;
constexpr int idleCycleLimit = 6;  // cycles without an accepted step
// Trial points evaluated ahead of a trial at most, and the fewest threads of a run that does it.
constexpr int speculationDepth = 2;
constexpr int speculationThreads = 4;

enum class StepOutcome { endCycle, stopRun };

// The latest trial evaluation, kept until anything else is evaluated or a step is accepted: job
// `job` of the runner, whose lines can be taken again. Jobs 1 .. ahead.size() of the same runner
// evaluated, beside job 0, the trial points that follow if job 0 and each of them in turn are
// rejected, from the settings of the first evaluation as every evaluation starts; the store's
// column 0 stays as they read it for as long as the memo is valid.
struct TrialMemo {
    bool valid = false;
    EvaluationInputs inputs;
    SideBySide run;
    int job = 0;
    double merit = 0.0;
    int residualCount = 0;
    int rowCount = 0;
    EvaluationRecord record;
    std::vector<EvaluationInputs> ahead;
    std::size_t taken = 0;  // of ahead
};

// The evaluation of the point the next cycle starts at, the trial accepted last or, while none is,
// the cycle's own base, for a base evaluation at the same point: what it showed and computed, its
// record, and its kept fills (held by the base evaluation while its derivatives re-fill from them).
struct KeptBase {
    bool valid = false;
    EvaluationInputs inputs;
    double merit = 0.0;
    int residualCount = 0;
    EvaluationRecord record;
    KeptPoint point;
    std::vector<std::unique_ptr<BaseFill>> fills;
};

// Everything the driver owns for one run: the optimizer state, the residual store, the settings the
// first evaluation fixes, the state of the evaluations on the calling thread (made once, reused by
// every evaluation) and those of concurrent derivatives and of the trial points ahead.
struct DriverRun {
    RunWiring& wiring;
    const AnalysisPass& pass;
    std::unique_ptr<OptimizerState> state = std::make_unique<OptimizerState>();
    std::unique_ptr<ResidualStore> store = std::make_unique<ResidualStore>();
    EvaluationSettings settings;  // as the first evaluation leaves them, then unchanged
    EvaluationInputs inputs;      // of the latest evaluation in `eval`
    std::unique_ptr<EvaluationState> eval = std::make_unique<EvaluationState>();
    // The run's threads, started once: the derivative evaluations side by side, or the fill and
    // factorization of an evaluation that runs alone.
    std::unique_ptr<ThreadPool> pool;
    ThreadPlan threads;
    bool fullListingOn = true;
    int rowCount = 0;  // rows in use after the latest evaluation, within the store
    std::vector<std::unique_ptr<EvaluationState>> workers;
    std::vector<std::unique_ptr<EvaluationState>> speculative;  // of the trial points ahead
    SharedKeys sharedKeyboard{wiring.keyboard};
    TrialMemo trial;
    KeptBase kept;
    // The best design so far: the first evaluation's until a step is accepted.
    std::vector<double> bestX;
    double bestMerit = 0.0;
    std::vector<std::string> bestDeck;
    std::vector<EvaluationRecord> history;
    // The best design's file, written beside the run.
    FileReplacer design{wiring.bestDesignFile};

    DriverRun(RunWiring& w, const AnalysisPass& p) : wiring(w), pass(p) {}
};

int parameterCount(const DriverRun& d) {
    return d.settings.NNPAR;
}

// The run's wiring for an evaluation that writes to `screen`: a worker evaluation holds no listing
// files, evaluations side by side poll the shared keyboard, and one evaluated ahead of its turn
// polls nothing (it is polled for when its result is taken).
enum class Polls { keyboard, sharedKeyboard, nothing };
EvaluationWiring wiringOf(DriverRun& d, OutputSink& screen, bool worker, Polls polls) {
    EvaluationWiring w = d.wiring;
    w.screen = &screen;
    w.files = worker ? nullptr : d.wiring.files;
    w.keyboard = polls == Polls::nothing                                          ? nullptr
                 : polls == Polls::sharedKeyboard && d.wiring.keyboard != nullptr ? &d.sharedKeyboard
                                                                                  : d.wiring.keyboard;
    w.stop = polls == Polls::nothing ? nullptr : d.wiring.stop;
    return w;
}

// Every evaluation sees the design through its inputs only. Trial points render the deck
// listing, which becomes OUTPUT.WAM when the point is accepted.
void fillInputs(const DriverRun& d, const OptimizerState& st, EvaluationInputs& in) {
    std::copy(st.parameterValues, st.parameterValues + maxParameters + 1, in.parameterValues);
    in.evaluationIndex = st.evaluationIndex;
    in.cycleCount = st.cycleCount;
    in.deckEchoOn = st.evaluationIndex == -1;
    in.fullListingOn = d.fullListingOn;
    in.dampingFactor = st.dampingFactor;
    in.startTime = st.startTime;
    // A later cycle may start at a trial point, or at a base point when no step is accepted; not
    // from an evaluation whose lines carry the clock's time.
    in.keepsPoint = d.wiring.reuseBasePoint && !in.fullListingOn &&
                    (st.evaluationIndex == -1 || (st.evaluationIndex == 0 && st.cycleCount > 0)) &&
                    !(showsElapsedTime(in) && d.wiring.clock != nullptr);
}

void fillInputs(const DriverRun& d, EvaluationInputs& in) {
    fillInputs(d, *d.state, in);
}

// The first evaluation fixes the settings; every base evaluation checks the parameter count.
void takeSettings(DriverRun& d, const EvaluationInputs& in) {
    if (in.firstEvaluation()) d.settings = d.eval->settings;
    if (in.evaluationIndex == 0) requireParameterCount(d.settings);
}

// The base point's kept fills for a derivative evaluation, once the base has run in d.eval.
const EvaluationState* fillBaseOf(const DriverRun& d) {
    return d.wiring.refillFromBase ? d.eval.get() : nullptr;
}

void evaluate(DriverRun& d, int column, int differenceSwitch, OutputSink& screen, const ThreadPlan& threads,
              const EvaluationState* fillBase = nullptr) {
    fillInputs(d, d.inputs);
    d.inputs.fillBase = fillBase;
    evaluateDesign(wiringOf(d, screen, false, Polls::keyboard), threads, d.inputs, d.settings, *d.eval,
                   *d.store, column, differenceSwitch, d.pass);
    takeSettings(d, d.inputs);
    d.rowCount = std::min(d.eval->merit.residualCount, residualRows);
}

void evaluate(DriverRun& d, int column, int differenceSwitch, const EvaluationState* fillBase = nullptr) {
    evaluate(d, column, differenceSwitch, *d.wiring.screen, d.threads, fillBase);
}

// What an evaluation reports of itself; its pass figures are moved out of its state.
EvaluationRecord recordOf(const DriverRun& d, EvaluationState& c, const EvaluationInputs& in) {
    EvaluationRecord r;
    const int index = in.evaluationIndex;
    r.kind = index == 0  ? EvaluationKind::base
             : index > 0 ? EvaluationKind::derivative
                         : EvaluationKind::trial;
    r.index = index;
    r.cycle = in.cycleCount;
    const int n = std::clamp(d.settings.NNPAR, 0, maxParameters);
    r.x.assign(in.parameterValues + 1, in.parameterValues + 1 + n);
    r.merit = c.meritValue;
    r.printedMerit = printedMerit(c.merit.sumOfSquares);
    r.passes = std::move(c.passFigures);
    c.passFigures.clear();
    return r;
}

// To the observer, and base and trial evaluations to the history.
void report(DriverRun& d, EvaluationRecord record) {
    if (d.wiring.evaluated) d.wiring.evaluated(record);
    if (record.kind != EvaluationKind::derivative && d.wiring.result != nullptr)
        d.history.push_back(std::move(record));
}

bool sameTrialPoint(const EvaluationInputs& a, const EvaluationInputs& b) {
    return std::memcmp(a.parameterValues, b.parameterValues, sizeof a.parameterValues) == 0 &&
           a.cycleCount == b.cycleCount && a.dampingFactor == b.dampingFactor;
}

double trialPoint(OptimizerState& st, const ResidualStore& store, int rows, int n, OutputSink& screen);
std::optional<StepOutcome> rejectTrial(OptimizerState& st, double s);

// Everything an evaluation reads of the driver, bit for bit (the settings are the run's).
bool sameEvaluation(const EvaluationInputs& a, const EvaluationInputs& b) {
    return std::memcmp(a.parameterValues, b.parameterValues, sizeof a.parameterValues) == 0 &&
           a.evaluationIndex == b.evaluationIndex && a.cycleCount == b.cycleCount &&
           a.deckEchoOn == b.deckEchoOn && a.fullListingOn == b.fullListingOn &&
           a.keepsPoint == b.keepsPoint &&
           std::memcmp(&a.dampingFactor, &b.dampingFactor, sizeof a.dampingFactor) == 0 &&
           std::memcmp(&a.startTime, &b.startTime, sizeof a.startTime) == 0;
}

// The trial points that follow the one about to be evaluated (step length s) when it and each of
// them in turn are rejected, at most `depth` of them, worked out on a copy of the state; the solve
// of each shows its lines to nobody, as the run makes it again. A point that repeats the one before
// it is left out where a repeat is not evaluated again.
std::vector<EvaluationInputs> rejectionChain(const DriverRun& d, int n, double s, int depth) {
    const auto st = std::make_unique<OptimizerState>(*d.state);
    HeldScreen unseen;
    EvaluationInputs last;
    fillInputs(d, *st, last);
    const bool repeatsReused = d.wiring.reuseRepeatedTrials && st->cycleCount > 1;
    std::vector<EvaluationInputs> chain;
    while (static_cast<int>(chain.size()) < depth && !rejectTrial(*st, s)) {
        s = trialPoint(*st, *d.store, d.rowCount, n, unseen);
        EvaluationInputs next;
        fillInputs(d, *st, next);
        if (repeatsReused && sameTrialPoint(next, last)) continue;
        chain.push_back(next);
        last = next;
    }
    return chain;
}

// How many trial points to evaluate ahead of this one, each on a group of the threads that its
// evaluation leaves idle and into a column of its own past n + 2: only where a rejection is likely
// (the first trial of a cycle, or one after a rejection), never while the run lists, nor in the
// first cycle when its lines carry the elapsed time.
int trialsAhead(const DriverRun& d, int n) {
    const ThreadPlan& plan = d.threads;
    const OptimizerState& st = *d.state;
    const int columns = residualColumns - (n + 3);
    if (plan.pool == nullptr || plan.threads < speculationThreads || columns < 1 || d.fullListingOn ||
        (st.cycleCount <= 1 && d.wiring.clock != nullptr) ||
        !(d.trial.valid || st.acceptCount + st.rejectCount == 0) || d.eval->passes.empty())
        return 0;
    // The model as the latest evaluation on the calling thread left it.
    const PassState& c = *d.eval->passes[0];
    // A point ahead saves a whole evaluation, more than the threads it takes would save the trial:
    // an evaluation that could keep more busy is given speculationThreads of them.
    const int busy = std::min(
        speculationThreads,
        plan.evaluationThreads(c.solver, c.control.pattern, c.segments.segmentCount, d.settings.passCount));
    return std::max(0, std::min({speculationDepth, columns, plan.threads / std::max(1, busy) - 1}));
}

// The next trial point evaluated ahead, taken when it is this one, as if it were evaluated now: the
// keyboard polled once per frequency pass as the evaluation would, its lines shown (its failure
// thrown), its column, figures and deck listing taken. False otherwise, and the points still ahead
// are dropped.
bool takeAhead(DriverRun& d, int n, const EvaluationInputs& in) {
    TrialMemo& memo = d.trial;
    if (!memo.valid || memo.taken >= memo.ahead.size()) return false;
    if (!sameEvaluation(in, memo.ahead[memo.taken])) {
        memo.ahead.clear();
        return false;
    }
    const int job = static_cast<int>(++memo.taken);
    EvaluationState& w = *d.speculative[static_cast<std::size_t>(job - 1)];
    // The passes it took, and the one that failed.
    const int passes = static_cast<int>(w.passFigures.size()) + (memo.run.failed(job) ? 1 : 0);
    for (int p = 0; p < std::max(1, passes); ++p) pollForStop(d.wiring.keyboard, d.wiring.stop);
    memo.valid = false;
    memo.run.take(job, *d.wiring.screen);
    const int rows = std::min(w.merit.residualCount, residualRows);
    const double* column = d.store->column(n + 2 + job);
    std::copy(column + 1, column + 1 + rows, d.store->column(n + 1) + 1);
    d.inputs = in;
    d.eval->meritValue = w.meritValue;
    d.eval->merit.residualCount = w.merit.residualCount;
    d.eval->deckListing = w.deckListing;
    d.rowCount = rows;
    memo.valid = true;
    memo.job = job;
    memo.inputs = in;
    memo.merit = w.meritValue;
    memo.residualCount = w.merit.residualCount;
    memo.rowCount = rows;
    memo.record = recordOf(d, w, in);
    return true;
}

// A trial point into column n + 1. After a short rejected step the damping returns to its floor,
// and when it already was there the same point comes again, up to seven times a cycle. An
// evaluation depends only on its inputs, so such a repeat is not evaluated again: its screen lines
// are shown once more and the column, merit and deck listing of the previous trial still stand.
// The first cycle is always evaluated, because its lines carry the elapsed time. Where threads
// would idle, the points that follow if this one is rejected are evaluated beside it, and taken
// in their turn when the run comes to them.
void evaluateTrial(DriverRun& d, int n, double s) {
    TrialMemo& memo = d.trial;
    EvaluationInputs in;
    fillInputs(d, in);
    if (d.wiring.reuseRepeatedTrials && memo.valid && in.cycleCount > 1 && sameTrialPoint(in, memo.inputs)) {
        // The keyboard is polled once per frequency pass, as the evaluation would.
        for (int p = 0; p < d.settings.passCount; ++p) pollForStop(d.wiring.keyboard, d.wiring.stop);
        memo.run.take(memo.job, *d.wiring.screen);
        d.eval->meritValue = memo.merit;
        d.eval->merit.residualCount = memo.residualCount;
        d.rowCount = memo.rowCount;
        return;
    }
    if (takeAhead(d, n, in)) return;
    const int depth = trialsAhead(d, n);
    memo.valid = false;
    memo.ahead = depth > 0 ? rejectionChain(d, n, s, depth) : std::vector<EvaluationInputs>{};
    memo.taken = 0;
    while (d.speculative.size() < memo.ahead.size())
        d.speculative.push_back(std::make_unique<EvaluationState>());
    // Job 0 this point in the run's own state, job k the point k ahead in a state of its own, each on
    // a group of threads.
    const int jobs = 1 + static_cast<int>(memo.ahead.size());
    memo.run.start(
        d.threads.all(), jobs, jobs, [](int k) { return k; },
        [&](int k, const ThreadPlan& own, OutputSink& screen, OutputSink&) {
            if (k == 0) {
                evaluate(d, n + 1, 1, screen, own);
                return;
            }
            evaluateDesign(wiringOf(d, screen, true, Polls::nothing), own,
                           memo.ahead[static_cast<std::size_t>(k - 1)], d.settings,
                           *d.speculative[static_cast<std::size_t>(k - 1)], *d.store, n + 2 + k, 1, d.pass);
        });
    memo.run.take(0, *d.wiring.screen);
    memo.valid = true;
    memo.job = 0;
    memo.inputs = in;
    memo.merit = d.eval->meritValue;
    memo.residualCount = d.eval->merit.residualCount;
    memo.rowCount = d.rowCount;
    memo.record = recordOf(d, *d.eval, d.inputs);
}

// Keeps what state `s` evaluated at `in`, with its record, for a later base evaluation at the same
// point; with `withFills` its kept fills too (a base's stay with it until its derivatives have run).
void keepBase(DriverRun& d, EvaluationState& s, const EvaluationInputs& in, const EvaluationRecord& record,
              bool withFills) {
    KeptBase& k = d.kept;
    k.valid = in.keepsPoint && s.point.complete;
    if (!k.valid) return;
    std::swap(k.point, s.point);
    if (withFills) std::swap(k.fills, s.baseFills);
    k.inputs = in;
    k.merit = s.meritValue;
    k.residualCount = s.merit.residualCount;
    k.record = record;
}

// The trial just accepted, from the state that evaluated it (the run's own, or one of a point ahead).
void keepAcceptedTrial(DriverRun& d) {
    const TrialMemo& memo = d.trial;
    EvaluationState& evaluated =
        memo.job == 0 ? *d.eval : *d.speculative[static_cast<std::size_t>(memo.job - 1)];
    keepBase(d, evaluated, memo.inputs, memo.record, true);
}

// A base evaluated in the run's own state: kept for a later cycle at its point (its fills stay with
// it until its derivatives have run), and reported.
void keepAndReportBase(DriverRun& d) {
    EvaluationRecord record = recordOf(d, *d.eval, d.inputs);
    keepBase(d, *d.eval, d.inputs, record, false);
    report(d, std::move(record));
}

// The end of a cycle's base and derivative evaluations: the base's fills go with its kept point,
// past the trials that follow, for a later cycle that starts there; then the observer sees the store.
void derivativesDone(DriverRun& d, int n) {
    if (d.kept.valid) std::swap(d.kept.fills, d.eval->baseFills);
    if (d.wiring.afterDerivatives) d.wiring.afterDerivatives(*d.store, n);
}

// The base evaluation of a cycle taken from the kept evaluation of its point, where an evaluation
// now would show and compute the same but for its index, cycle and damping, which only its result
// lines show: the same parameter values bit for bit, no listing, and no clock's time in the lines
// (both show the time line or neither, and then without a clock it reads 0). Its lines are shown
// with the keyboard polled before each pass, as the evaluation would. False, with nothing taken,
// where the base must be evaluated.
bool takeKeptBase(DriverRun& d) {
    KeptBase& k = d.kept;
    if (!k.valid) return false;
    EvaluationInputs base;
    fillInputs(d, base);
    const bool timed = showsElapsedTime(base);
    if (std::memcmp(base.parameterValues, k.inputs.parameterValues, sizeof base.parameterValues) != 0 ||
        base.firstEvaluation() || base.fullListingOn || k.inputs.fullListingOn ||
        timed != showsElapsedTime(k.inputs) || (timed && d.wiring.clock != nullptr) ||
        d.settings.analysisMode != AnalysisMode::optimize) {
        k.valid = false;
        return false;
    }
    showKeptPoint(wiringOf(d, *d.wiring.screen, false, Polls::keyboard), k.point, base);
    const int rows = std::min(k.residualCount, residualRows);
    std::copy(k.point.rows.begin() + 1, k.point.rows.begin() + 1 + rows, d.store->column(0) + 1);
    d.inputs = base;
    EvaluationState& e = *d.eval;
    e.meritValue = k.merit;
    e.merit.residualCount = k.residualCount;
    e.merit.zeroedRows.clear();
    e.deckListing = DeckListing{};
    // Held by the base evaluation until its derivatives have run; the point stays kept.
    std::swap(e.baseFills, k.fills);
    takeSettings(d, base);
    d.rowCount = rows;
    EvaluationRecord record = k.record;
    record.kind = EvaluationKind::base;
    record.index = 0;
    record.cycle = base.cycleCount;
    record.accepted = false;
    report(d, std::move(record));
    return true;
}

// The derivative evaluations side by side, and with `base` the base evaluation of the cycle
// alongside them, its lines held back and shown first. The derivative columns then hold the rows
// themselves until column 0 is complete, and their change from it is taken afterwards: the same
// subtraction the evaluation makes. Every one of them starts from the settings of the first
// evaluation, which no later evaluation changes. Each thread takes the next derivative no thread
// has taken yet, in the order of the run, into its own state: a thread that starts late, or is
// slowed by others on the machine, holds up no more than the evaluation it took. The lines,
// columns and stops are taken in order, so they are those of the one-after-the-other run.
void concurrentDerivatives(DriverRun& d, int n, const EvaluationInputs* base = nullptr) {
    OptimizerState& st = *d.state;
    // The perturbed points exactly as the sequential +1 / -1 steps produce them.
    std::vector<EvaluationInputs> inputs(n + 1);
    for (int k = 1; k <= n; ++k) {
        st.evaluationIndex = k;
        applyDirectionStep(st, n, k, +1.0);
        fillInputs(d, inputs[k]);
        // The base alongside is still filling; one evaluated before has its fills kept.
        inputs[k].fillBase = base == nullptr ? fillBaseOf(d) : nullptr;
        applyDirectionStep(st, n, k, -1.0);
    }
    const bool withBase = base != nullptr;
    const int differenceSwitch = withBase ? 0 : 1;
    // Each job on a group of the threads as wide as they allow (more threads than jobs, each waking
    // only to find nothing left, measured slower).
    const int jobs = n + (withBase ? 1 : 0);
    const int width = std::max(1, d.threads.threads / jobs);
    const int threads = std::min(d.threads.threads / width, jobs);
    while (static_cast<int>(d.workers.size()) < threads)
        d.workers.push_back(std::make_unique<EvaluationState>());
    std::vector<int> counts(n + 1, 0);
    std::vector<std::vector<int>> zeroedRows(n + 1);
    std::vector<EvaluationRecord> records(n + 1);
    // Job 0 the base evaluation in the run's own state, job k derivative k in the state of the
    // thread that takes it.
    auto job = [&](int k, int thread, const ThreadPlan& own, OutputSink& screen) {
        if (k == 0) {
            evaluateDesign(wiringOf(d, screen, false, Polls::sharedKeyboard), own, d.inputs, d.settings,
                           *d.eval, *d.store, 0, 0, d.pass);
            return;
        }
        EvaluationState& w = *d.workers[static_cast<std::size_t>(thread)];
        evaluateDesign(wiringOf(d, screen, true, Polls::sharedKeyboard), own, inputs[k], d.settings, w,
                       *d.store, k, differenceSwitch, d.pass);
        counts[k] = w.merit.residualCount;
        zeroedRows[k] = w.merit.zeroedRows;
        records[k] = recordOf(d, w, inputs[k]);
    };
    if (withBase) d.inputs = *base;
    // The base first on the thread after the caller's (the first woken), the derivatives taken in
    // order, so every one before one that fails has been taken and ends; none is taken after it,
    // as the run stops there.
    SideBySide runner;
    runner.prepare(n + 1);
    runner.runInTurn(
        d.threads.all(), threads, width, withBase ? 0 : 1,
        [&](int k, int t, const StageThreads& own, OutputSink& screen, OutputSink&) {
            job(k, t, own, screen);
        },
        withBase && threads > 1 ? 1 : (withBase ? 0 : -1));
    auto take = [&](int k) { runner.take(k, *d.wiring.screen); };
    if (withBase) {
        take(0);
        takeSettings(d, d.inputs);
        d.rowCount = std::min(d.eval->merit.residualCount, residualRows);
        st.bestMerit = d.eval->meritValue;
        keepAndReportBase(d);
        const double* r = d.store->column(0);
        for (int k = 1; k <= n; ++k) {
            if (runner.failed(k)) continue;
            double* c = d.store->column(k);
            const int rows = std::min(counts[k], residualRows);
            std::vector<char> zeroed(static_cast<std::size_t>(rows) + 1, 0);
            for (int row : zeroedRows[k])
                if (row <= rows) zeroed[static_cast<std::size_t>(row)] = 1;
            for (int i = 1; i <= rows; ++i)
                if (!zeroed[static_cast<std::size_t>(i)]) c[i] = c[i] - r[i];
        }
    }

    for (int k = 1; k <= n; ++k) {
        take(k);
        report(d, std::move(records[k]));
    }
    // The rows in use are those of the last evaluation, as in the sequential order.
    d.rowCount = std::min(counts[n], residualRows);
}

// Evaluation k perturbs coordinate k by one unit step into column k. Run one after the other
// or side by side, each concurrent evaluation a job of the runner in a state of its own, taken in
// order, so the columns and the screen are the same either way.
void derivatives(DriverRun& d, int n) {
    OptimizerState& st = *d.state;
    const int threads = d.threads.derivativeThreads(n);
    if (threads <= 1) {
        for (int k = 1; k <= n; ++k) {
            st.evaluationIndex = k;
            applyDirectionStep(st, n, k, +1.0);
            evaluate(d, k, 1, fillBaseOf(d));
            report(d, recordOf(d, *d.eval, d.inputs));
            applyDirectionStep(st, n, k, -1.0);
        }
    } else {
        concurrentDerivatives(d, n);
    }
    derivativesDone(d, n);
}

// After the first cycle the base evaluation of a cycle runs alongside its derivatives when that
// adds no round of evaluations on the threads: it lists nothing, and they do not need its column
// until the end. Not in a coordinate cycle whose derivatives re-fill from its kept fill: run first,
// on every thread, it costs the 6-element yagi on 15 threads the same wall time and a seventh less
// CPU time. A principal-axis step moves nearly every segment, so those derivatives fill anew and
// their base goes alongside. False, with nothing evaluated, when it must run first.
bool baseWithDerivatives(DriverRun& d) {
    OptimizerState& st = *d.state;
    const int n = parameterCount(d);
    const int threads = d.threads.derivativeThreads(n);
    const bool coordinateCycle = (st.cycleCount + 1) % 2 == 1;
    if ((d.wiring.refillFromBase && coordinateCycle) || d.fullListingOn || st.cycleCount == 0 ||
        threads < 2 || n % d.threads.threads == 0 || d.settings.analysisMode != AnalysisMode::optimize)
        return false;
    EvaluationInputs base;
    fillInputs(d, base);
    ++st.cycleCount;
    concurrentDerivatives(d, n, &base);
    derivativesDone(d, n);
    return true;
}

void resetCoordinates(DriverRun& d) {
    for (int i = 1; i <= maxParameters; ++i) {
        d.state->perturbationSteps[i] = -d.state->perturbationSteps[i];
        for (int m = 1; m <= maxParameters; ++m) d.state->searchDirections[i][m] = i == m ? 1.0 : 0.0;
        d.state->directionScales[i] = 1.0;
    }
    d.state->startTime = d.wiring.clock != nullptr ? d.wiring.clock() : ClockTime{};
}

// J^T J and J^T r over the rows in use (J = columns 1..n, r = column 0).
void formNormalEquations(OptimizerState& st, const ResidualStore& store, int rows, int n) {
    const double* r = store.column(0);
    for (int j = 1; j <= n; ++j) {
        const double* Jj = store.column(j);
        double g = 0.0;
        for (int i = 1; i <= rows; ++i) g += r[i] * Jj[i];
        st.normalRightSide[j] = g;
        for (int m = j; m <= n; ++m) {
            const double* Jm = store.column(m);
            double a = 0.0;
            for (int i = 1; i <= rows; ++i) a += Jj[i] * Jm[i];
            st.normalMatrix[j][m] = a;
            st.normalMatrix[m][j] = a;
        }
    }
}

// The damped step on the columns 0..n: the trial point into parameterValues, the point it leaves
// into savedValues; returns the step length s.
double trialPoint(OptimizerState& st, const ResidualStore& store, int rows, int n, OutputSink& screen) {
    formNormalEquations(st, store, rows, n);
    if (st.acceptCount + st.rejectCount == 0)
        for (int j = 1; j <= n; ++j)
            for (int m = 1; m <= n; ++m) st.savedCurvature[j][m] = st.normalMatrix[j][m];
    for (int i = 1; i <= n; ++i) st.normalMatrix[i][i] += st.dampingFactor * dampingUnit;
    solveDampedSystem(st, n, screen);

    std::copy(st.parameterValues, st.parameterValues + maxParameters + 1, st.savedValues);
    for (int k = 1; k <= n; ++k) applyDirectionStep(st, n, k, -st.stepVector[k]);
    double moved = 0.0;
    for (int i = 1; i <= n; ++i)
        moved += (st.parameterValues[i] - st.savedValues[i]) * (st.parameterValues[i] - st.savedValues[i]);
    return std::sqrt(moved) / n;
}

// A rejected trial point of step length s: back to the point it left, the damping raised, or
// returned to its floor after a short step; the outcome when the cycle or the run ends here.
std::optional<StepOutcome> rejectTrial(OptimizerState& st, double s) {
    ++st.rejectCount;
    std::copy(st.savedValues, st.savedValues + maxParameters + 1, st.parameterValues);
    if (s < shortStep) {
        if (st.rejectCount > shortRejectLimit) {
            // A converged design ends here instead of cycling for ever.
            if (st.cycleCount - st.lastAcceptCycle > idleCycleLimit) return StepOutcome::stopRun;
            return StepOutcome::endCycle;
        }
        st.dampingFactor = st.dampingFloor;
        return std::nullopt;
    }
    st.dampingFactor *= 4.0;
    if (17.0 * st.dampingFloor > st.dampingFactor) return std::nullopt;
    if (st.cycleCount - st.lastAcceptCycle <= idleCycleLimit) return StepOutcome::endCycle;
    return StepOutcome::stopRun;
}

// One trial step after another on the derivative columns of the cycle, until the cycle ends
// or a stop rule fires.
StepOutcome trialSteps(DriverRun& d) {
    OptimizerState& st = *d.state;
    const int n = parameterCount(d);
    d.trial.valid = false;  // the base and derivative evaluations came in between
    for (;;) {
        const double s = trialPoint(st, *d.store, d.rowCount, n, *d.wiring.screen);
        st.evaluationIndex = -1;
        evaluateTrial(d, n, s);

        // Actual change a against the change b that the linear model predicts for +delta.
        const double* a = d.store->column(n + 1);
        double* b = d.store->column(n + 2);
        for (int i = 1; i <= d.rowCount; ++i) {
            double sum = 0.0;
            for (int k = 1; k <= n; ++k) sum += st.stepVector[k] * d.store->column(k)[i];
            b[i] = sum;
        }
        double P = 0.0, Q = 0.0, ab = 0.0;
        for (int i = 1; i <= d.rowCount; ++i) {
            P += a[i] * a[i];
            Q += b[i] * b[i];
            ab += a[i] * b[i];
        }
        // A cosine: 0 when either change is zero, and kept within 1 where rounding of an exactly
        // predicted change would push it past (sqrt(1 - c) below must stay real).
        const double c = P * Q != 0.0 ? std::clamp(-ab / std::sqrt(P * Q), -1.0, 1.0) : 0.0;
        d.wiring.screen->line(" " + fmtF(P, 15, 9) + fmtF(Q, 15, 9) + fmtF(c, 15, 9) + fmtF(s, 15, 9));

        const double F = d.eval->meritValue;
        EvaluationRecord record = d.trial.record;
        record.accepted = !(F > st.bestMerit);
        report(d, std::move(record));
        if (F > st.bestMerit) {
            if (const std::optional<StepOutcome> end = rejectTrial(st, s)) return *end;
            continue;
        }

        // Accepted (a tie counts as an improvement): the trial point is the best design so far.
        st.bestMerit = F;
        st.lastAcceptCycle = st.cycleCount;
        keepAcceptedTrial(d);
        d.trial.valid = false;  // column 0 moves to this point
        if (st.dampingFactor < st.dampingFloor) st.dampingFloor = st.dampingFactor;
        if (s > st.largestStep) st.largestStep = s;
        d.bestX.assign(st.parameterValues + 1, st.parameterValues + 1 + n);
        d.bestMerit = F;
        d.bestDeck = d.eval->deckListing.lines;
        if (!d.wiring.bestDesignFile.empty()) {
            d.design.replace(d.bestDeck);
            // The observer may read the file: it is on disk before the call.
            if (d.wiring.accepted) d.design.finish();
        }
        if (d.wiring.accepted) d.wiring.accepted({st.cycleCount, d.bestX, F, d.bestDeck});
        if (0.01 * st.largestStep > s) return StepOutcome::endCycle;
        ++st.acceptCount;
        if (c > 0.99) st.dampingFactor = 10.0 * st.dampingFactor * std::sqrt(1.0 - c);
        if (st.acceptCount > 3 && c > 0.8) st.dampingFactor /= 1.3;
        if (st.acceptCount > 5 && c > 0.6) st.dampingFactor /= 1.2;
        st.dampingFactor /= 1.05;
        if (st.dampingFactor < tinyDamping) {
            if (++st.tinyDampingCount >= tinyDampingStops) return StepOutcome::stopRun;
        } else {
            st.tinyDampingCount = 0;
        }
        // The residual of the accepted point, without a new evaluation.
        double* r = d.store->column(0);
        for (int i = 1; i <= d.rowCount; ++i) r[i] += a[i];
    }
}

// Principal axes of the curvature measured in this cycle, each scaled by its eigenvalue.
void takePrincipalAxes(DriverRun& d) {
    OptimizerState& st = *d.state;
    const int n = parameterCount(d);
    diagonalizeCurvature(st, n);
    for (int i = 1; i <= n; ++i)
        st.directionScales[i] = 1.0 / std::max(3.0, std::sqrt(std::fabs(st.directionScales[i]) * 1.0e4));
    for (int i = 1; i <= n; ++i)
        for (int m = 1; m <= n; ++m) st.searchDirections[i][m] = st.savedCurvature[i][m];
}

// Start values, then cycles: base evaluation, derivatives, trial steps; odd cycles search the
// signed parameter axes, the even cycle after each the principal axes measured in it.
void runCycles(DriverRun& d) {
    OptimizerState& st = *d.state;
    for (int i = 1; i <= maxParameters; ++i) {
        st.parameterValues[i] = 0.0;
        st.perturbationSteps[i] = initialStep;
    }
    st.dampingFactor = 1.0e-4;
    st.dampingFloor = 1.0;
    st.cycleCount = 0;
    st.lastAcceptCycle = 0;
    st.tinyDampingCount = 0;
    d.settings = EvaluationSettings{};

    for (;;) {
        resetCoordinates(d);
        for (;;) {
            st.evaluationIndex = 0;
            st.acceptCount = st.rejectCount = 0;
            st.largestStep = 0.0;
            const bool taken = takeKeptBase(d);
            if (!taken && baseWithDerivatives(d)) {
                if (trialSteps(d) == StepOutcome::stopRun) return;
                if (st.cycleCount % 2 == 0) break;  // coordinate reset
                takePrincipalAxes(d);
                continue;
            }
            if (!taken) {
                evaluate(d, 0, 0);
                if (st.cycleCount == 0) {
                    d.bestX.assign(static_cast<std::size_t>(std::clamp(d.settings.NNPAR, 0, maxParameters)),
                                   0.0);
                    d.bestMerit = d.eval->meritValue;
                }
                keepAndReportBase(d);
                if (d.fullListingOn) {
                    if (d.wiring.files != nullptr) closeGeometryListing(*d.wiring.files);
                    d.fullListingOn = false;
                }
                const AnalysisMode mode = d.settings.analysisMode;
                if (mode != AnalysisMode::optimize) {
                    if (d.wiring.files != nullptr) closeAnalysisListings(*d.wiring.files, mode);
                    return;
                }
            }
            st.bestMerit = d.eval->meritValue;
            st.evaluationIndex = 1;
            ++st.cycleCount;
            derivatives(d, parameterCount(d));
            if (trialSteps(d) == StepOutcome::stopRun) return;
            if (st.cycleCount % 2 == 0) break;  // coordinate reset
            takePrincipalAxes(d);
        }
    }
}

}  // namespace

void optimizeDesign(RunWiring& wiring, const AnalysisPass& pass) {
    auto run = std::make_unique<DriverRun>(wiring, pass);
    // The run's threads, started once and kept to the end.
    run->pool = std::make_unique<ThreadPool>(wiring.threads > 0 ? wiring.threads : runThreadCount());
    run->threads = ThreadPlan::ofRun(*run->pool);
    run->fullListingOn = wiring.files != nullptr && wiring.listGeometry;
    try {
        runCycles(*run);
    } catch (const FatalStop& stop) {
        // At a stop too, the latest accepted design is on disk before the run ends; a design the
        // disk could not take is said after the stop's own lines.
        try {
            run->design.finish();
        } catch (const FatalStop& writing) {
            std::vector<std::string> lines = stop.lines;
            lines.insert(lines.end(), writing.lines.begin(), writing.lines.end());
            throw FatalStop(std::move(lines), exitError);
        }
        throw;
    }
    run->design.finish();
    if (wiring.result == nullptr) return;
    OptimizationResult& result = *wiring.result;
    result.analysisOnly = run->settings.analysisMode != AnalysisMode::optimize;
    result.parameterCount = run->settings.NNPAR;
    result.bestX = run->bestX;
    result.bestMerit = run->bestMerit;
    result.bestDeck = run->bestDeck;
    result.history = std::move(run->history);
}

}  // namespace wirax
