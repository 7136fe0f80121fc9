#pragma once
// The program driver and the damped least-squares optimization loop.
#include <atomic>
#include <functional>
#include <string>

#include "driver/engine.hpp"
#include "driver/evaluation.hpp"
#include "platform/clock.hpp"

namespace wirax {

class OutputSink;
class KeySource;
struct DeckText;
struct RunFiles;
struct ResidualStore;

// What the run is wired to (the wiring of its evaluations, those beside others with screens of
// their own), and how it goes.
struct RunWiring : EvaluationWiring {
    // Threads of the run (0: one per CPU the process may run on, as runThreadCount finds them; 1:
    // everything on the calling thread). The results are bit for bit the same for any count.
    int threads = 0;
    // A trial point that repeats the previous one bit for bit is not evaluated again; its lines are
    // shown again (off: every trial is evaluated; the results are the same either way).
    bool reuseRepeatedTrials = true;
    // A derivative evaluation re-fills only the matrix entries that its step can change, from the
    // fill of the base point (off: every fill in full; the results are the same either way).
    bool refillFromBase = true;
    // A cycle's base evaluation at the point an evaluation kept (the trial accepted last, or the
    // cycle's own base when no step is accepted), bit for bit, is taken from that evaluation: its
    // lines, rows, merit and kept fills (off: every base is evaluated; the results are the same).
    bool reuseBasePoint = true;
    // Called after the derivative evaluations of every cycle with the store and NNPAR (tests).
    std::function<void(const ResidualStore&, int)> afterDerivatives;
    // GEOMETRY.WAM of the first evaluation (with files).
    bool listGeometry = true;
    // Replaced by the deck of every accepted design; empty: not written.
    std::string bestDesignFile = "OUTPUT.WAM";
    // Each evaluation in the order of the run, each accepted design, on the calling thread.
    std::function<void(const EvaluationRecord&)> evaluated;
    std::function<void(const AcceptedDesign&)> accepted;
    // Filled at a normal end when given: the best design and the history.
    OptimizationResult* result = nullptr;
};

// Evaluates the starting design and then, unless the first evaluation asked for an analysis only,
// moves the linked parameters by damped least-squares steps until a stop rule fires. Returns at a
// normal end; errors are fatal stops. OUTPUT.WAM is replaced by the deck listing of every accepted
// trial point (wiring.bestDesignFile), on a thread beside the run; whether the run returns or
// stops, the latest accepted design is on disk first, and before the accepted-design observer is
// called. A design the disk could not take stops the run at the next accepted step or at its end.
void optimizeDesign(RunWiring& wiring, const AnalysisPass& pass);

}  // namespace wirax
