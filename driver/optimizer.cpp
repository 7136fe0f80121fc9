#include "driver/optimizer.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/evaluation_context.hpp"
#include "driver/linear_algebra.hpp"
#include "driver/optimizer_state.hpp"
#include "platform/files.hpp"
#include "platform/format.hpp"
#include "platform/keyboard.hpp"
#include "platform/output.hpp"

namespace wirax {

namespace {

constexpr double initialStep = 0.005;
constexpr double dampingUnit = 1.0e-4;  // damping added to the diagonal is lambda * this
constexpr double shortStep = 0.01;      // trial steps shorter than this count as short
constexpr double tinyDamping = 1.0e-10;
constexpr int tinyDampingStops = 4;
constexpr int shortRejectLimit = 6;
constexpr int idleCycleLimit = 6;  // cycles without an accepted step
constexpr const char* deckListingName = "OUTPUT.WAM";

enum class StepOutcome { endCycle, stopRun };

// The run's keyboard, polled by evaluations running side by side one at a time.
class SharedKeySource : public KeySource {
  public:
    SharedKeySource(KeySource* inner, std::mutex* mutex) : inner_(inner), mutex_(mutex) {}
    int readPendingKey() override {
        std::lock_guard<std::mutex> lock(*mutex_);
        return inner_->readPendingKey();
    }

  private:
    KeySource* inner_;
    std::mutex* mutex_;
};

struct Run {
    RunWiring& wiring;
    const AnalysisPass& pass;
    std::unique_ptr<OptimizerState> state = std::make_unique<OptimizerState>();
    std::unique_ptr<ResidualStore> store = std::make_unique<ResidualStore>();
    std::unique_ptr<EvaluationContext> ctx = std::make_unique<EvaluationContext>();
    bool fullListingOn = true;
    int rowCount = 0;  // rows in use after the latest evaluation, within the store
    // Contexts of the concurrent derivative evaluations, made once and reused.
    std::vector<std::unique_ptr<EvaluationContext>> workers;
    std::mutex keyboardMutex;
    SharedKeySource sharedKeyboard{wiring.keyboard, &keyboardMutex};

    Run(RunWiring& w, const AnalysisPass& p) : wiring(w), pass(p) {
        ctx->screen = wiring.screen;
        ctx->files = wiring.files;
        ctx->keyboard = wiring.keyboard;
        ctx->clock = wiring.clock;
        ctx->modelDeck.text = wiring.model;
        ctx->parameterDeck.text = wiring.parameters;
    }

    int parameterCount() const { return ctx->NNPAR; }

    // Every evaluation sees the design through its inputs only. Trial points render the deck
    // listing, which becomes OUTPUT.WAM when the point is accepted.
    void fillInputs(EvaluationInputs& in) const {
        std::copy(state->parameterValues, state->parameterValues + maxParameters + 1, in.parameterValues);
        in.evaluationIndex = state->evaluationIndex;
        in.cycleCount = state->cycleCount;
        in.deckEchoOn = state->evaluationIndex == -1;
        in.fullListingOn = fullListingOn;
        in.dampingFactor = state->dampingFactor;
        in.startTime = state->startTime;
    }

    void evaluate(int column, int differenceSwitch) {
        fillInputs(ctx->inputs);
        evaluateDesign(*ctx, *store, column, differenceSwitch, 1, pass);
        rowCount = std::min(ctx->residualCount, residualRows);
    }

    // Evaluation k perturbs coordinate k by one unit step into column k. Run one after the other
    // or side by side, each concurrent evaluation in a context of its own with its screen lines
    // buffered and replayed in order, so the columns and the screen are the same either way.
    void derivatives(int n) {
        OptimizerState& st = *state;
        const int threads = derivativeThreadCount(n);
        if (threads <= 1) {
            for (int k = 1; k <= n; ++k) {
                st.evaluationIndex = k;
                applyDirectionStep(st, n, k, +1.0);
                evaluate(k, 1);
                applyDirectionStep(st, n, k, -1.0);
            }
        } else {
            concurrentDerivatives(n, threads);
        }
        if (wiring.afterDerivatives) wiring.afterDerivatives(*store, n);
    }

    int derivativeThreadCount(int n) const {
        int threads = wiring.derivativeThreads;
        if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
        return std::max(1, std::min(threads, n));
    }

    void concurrentDerivatives(int n, int threads) {
        OptimizerState& st = *state;
        // The perturbed points exactly as the sequential +1 / -1 steps produce them.
        std::vector<EvaluationInputs> inputs(n + 1);
        for (int k = 1; k <= n; ++k) {
            st.evaluationIndex = k;
            applyDirectionStep(st, n, k, +1.0);
            fillInputs(inputs[k]);
            applyDirectionStep(st, n, k, -1.0);
        }
        while (static_cast<int>(workers.size()) < threads) {
            auto w = std::make_unique<EvaluationContext>();
            w->files = wiring.files;
            w->keyboard = wiring.keyboard != nullptr ? &sharedKeyboard : nullptr;
            w->clock = wiring.clock;
            w->modelDeck.text = wiring.model;
            w->parameterDeck.text = wiring.parameters;
            workers.push_back(std::move(w));
        }
        std::vector<BufferSink> screens(n + 1);
        std::vector<std::exception_ptr> errors(n + 1);
        std::vector<int> counts(n + 1, 0);
        auto share = [&](int t) {
            EvaluationContext& w = *workers[t];
            for (int k = t + 1; k <= n; k += threads) {
                w.screen = &screens[k];
                w.inputs = inputs[k];
                w.NNPAR = ctx->NNPAR;
                w.analysisMode = ctx->analysisMode;
                w.backLobeWeight = ctx->backLobeWeight;
                try {
                    evaluateDesign(w, *store, k, 1, 1, pass);
                    counts[k] = w.residualCount;
                } catch (...) {
                    errors[k] = std::current_exception();
                    return;  // the run stops at the first failing evaluation anyway
                }
            }
        };
        std::vector<std::thread> pool;
        std::vector<int> unstarted;
        for (int t = 1; t < threads; ++t) {
            try {
                pool.emplace_back(share, t);
            } catch (const std::system_error&) {
                unstarted.push_back(t);  // no thread to be had: this thread takes that share too
            }
        }
        share(0);
        for (int t : unstarted) share(t);
        for (auto& thread : pool) thread.join();

        for (int k = 1; k <= n; ++k) {
            screens[k].replayTo(*wiring.screen);
            if (errors[k]) std::rethrow_exception(errors[k]);
        }
        // What the last evaluation carries over, as in the sequential order.
        const EvaluationContext& last = *workers[(n - 1) % threads];
        ctx->NNPAR = last.NNPAR;
        ctx->analysisMode = last.analysisMode;
        ctx->backLobeWeight = last.backLobeWeight;
        ctx->merit = last.merit;
        ctx->residualCount = counts[n];
        rowCount = std::min(counts[n], residualRows);
    }

    void resetCoordinates() {
        for (int i = 1; i <= maxParameters; ++i) {
            state->perturbationSteps[i] = -state->perturbationSteps[i];
            for (int m = 1; m <= maxParameters; ++m) state->searchDirections[i][m] = i == m ? 1.0 : 0.0;
            state->directionScales[i] = 1.0;
        }
        state->startTime = wiring.clock != nullptr ? wiring.clock() : ClockTime{};
    }

    // J^T J and J^T r over the rows in use (J = columns 1..n, r = column 0).
    void formNormalEquations(int n) {
        const double* r = store->column(0);
        for (int j = 1; j <= n; ++j) {
            const double* Jj = store->column(j);
            double g = 0.0;
            for (int i = 1; i <= rowCount; ++i) g += r[i] * Jj[i];
            state->normalRightSide[j] = g;
            for (int m = j; m <= n; ++m) {
                const double* Jm = store->column(m);
                double a = 0.0;
                for (int i = 1; i <= rowCount; ++i) a += Jj[i] * Jm[i];
                state->normalMatrix[j][m] = a;
                state->normalMatrix[m][j] = a;
            }
        }
    }

    // One trial step after another on the derivative columns of the cycle, until the cycle ends
    // or a stop rule fires.
    StepOutcome steps() {
        OptimizerState& st = *state;
        const int n = parameterCount();
        for (;;) {
            formNormalEquations(n);
            if (st.acceptCount + st.rejectCount == 0)
                for (int j = 1; j <= n; ++j)
                    for (int m = 1; m <= n; ++m) st.savedCurvature[j][m] = st.normalMatrix[j][m];
            for (int i = 1; i <= n; ++i) st.normalMatrix[i][i] += st.dampingFactor * dampingUnit;
            solveDampedSystem(st, n, *wiring.screen);

            std::copy(st.parameterValues, st.parameterValues + maxParameters + 1, st.savedValues);
            for (int k = 1; k <= n; ++k) applyDirectionStep(st, n, k, -st.stepVector[k]);
            double moved = 0.0;
            for (int i = 1; i <= n; ++i)
                moved +=
                    (st.parameterValues[i] - st.savedValues[i]) * (st.parameterValues[i] - st.savedValues[i]);
            const double s = std::sqrt(moved) / n;

            st.evaluationIndex = -1;
            evaluate(n + 1, 1);

            // Actual change a against the change b that the linear model predicts for +delta.
            const double* a = store->column(n + 1);
            double* b = store->column(n + 2);
            for (int i = 1; i <= rowCount; ++i) {
                double sum = 0.0;
                for (int k = 1; k <= n; ++k) sum += st.stepVector[k] * store->column(k)[i];
                b[i] = sum;
            }
            double P = 0.0, Q = 0.0, ab = 0.0;
            for (int i = 1; i <= rowCount; ++i) {
                P += a[i] * a[i];
                Q += b[i] * b[i];
                ab += a[i] * b[i];
            }
            // A cosine: 0 when either change is zero, and kept within 1 where rounding of an exactly
            // predicted change would push it past (sqrt(1 - c) below must stay real).
            const double c = P * Q != 0.0 ? std::clamp(-ab / std::sqrt(P * Q), -1.0, 1.0) : 0.0;
            wiring.screen->line(" " + fmtF(P, 15, 9) + fmtF(Q, 15, 9) + fmtF(c, 15, 9) + fmtF(s, 15, 9));

            const double F = ctx->merit;
            if (F > st.bestMerit) {
                ++st.rejectCount;
                std::copy(st.savedValues, st.savedValues + maxParameters + 1, st.parameterValues);
                if (s < shortStep) {
                    if (st.rejectCount > shortRejectLimit) {
                        // A converged design ends here instead of cycling for ever.
                        if (st.cycleCount - st.lastAcceptCycle > idleCycleLimit) return StepOutcome::stopRun;
                        return StepOutcome::endCycle;
                    }
                    st.dampingFactor = st.dampingFloor;
                    continue;
                }
                st.dampingFactor *= 4.0;
                if (17.0 * st.dampingFloor > st.dampingFactor) continue;
                if (st.cycleCount - st.lastAcceptCycle <= idleCycleLimit) return StepOutcome::endCycle;
                return StepOutcome::stopRun;
            }

            // Accepted (a tie counts as an improvement): the trial point is the best design so far.
            st.bestMerit = F;
            st.lastAcceptCycle = st.cycleCount;
            if (st.dampingFactor < st.dampingFloor) st.dampingFloor = st.dampingFactor;
            if (s > st.largestStep) st.largestStep = s;
            replaceFileAtomically(deckListingName, ctx->deckListing);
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
            double* r = store->column(0);
            for (int i = 1; i <= rowCount; ++i) r[i] += a[i];
        }
    }

    // Principal axes of the curvature measured in this cycle, each scaled by its eigenvalue.
    void takePrincipalAxes() {
        OptimizerState& st = *state;
        const int n = parameterCount();
        diagonalizeCurvature(st, n);
        for (int i = 1; i <= n; ++i)
            st.directionScales[i] = 1.0 / std::max(3.0, std::sqrt(std::fabs(st.directionScales[i]) * 1.0e4));
        for (int i = 1; i <= n; ++i)
            for (int m = 1; m <= n; ++m) st.searchDirections[i][m] = st.savedCurvature[i][m];
    }

    void run() {
        OptimizerState& st = *state;
        for (int i = 1; i <= maxParameters; ++i) {
            st.parameterValues[i] = 0.0;
            st.perturbationSteps[i] = initialStep;
        }
        st.dampingFactor = 1.0e-4;
        st.dampingFloor = 1.0;
        st.cycleCount = 0;
        st.lastAcceptCycle = 0;
        st.tinyDampingCount = 0;
        ctx->NNPAR = 0;
        ctx->analysisMode = 0;
        ctx->backLobeWeight = 0.0;

        for (;;) {
            resetCoordinates();
            for (;;) {
                st.evaluationIndex = 0;
                st.acceptCount = st.rejectCount = 0;
                st.largestStep = 0.0;
                evaluate(0, 0);
                if (fullListingOn) {
                    wiring.files->geometry.close();
                    fullListingOn = false;
                }
                const int mode = ctx->analysisMode;
                if (mode >= 1 && mode <= 3) {
                    wiring.files->pattern.close();
                    return;
                }
                if (mode == 5) {
                    wiring.files->result.close();
                    wiring.files->farfield.close();
                    return;
                }
                st.bestMerit = ctx->merit;
                st.evaluationIndex = 1;
                ++st.cycleCount;
                derivatives(parameterCount());
                if (steps() == StepOutcome::stopRun) return;
                if (st.cycleCount % 2 == 0) break;  // coordinate reset
                takePrincipalAxes();
            }
        }
    }
};

}  // namespace

void optimizeDesign(RunWiring& wiring, const AnalysisPass& pass) {
    Run run(wiring, pass);
    run.run();
}

}  // namespace wirax
