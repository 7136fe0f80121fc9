#pragma once
// The optimizer's state for a whole run, and the residual store.
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/check.hpp"
#include "platform/clock.hpp"
#include "platform/constants.hpp"

namespace wirax {

constexpr int residualRows = 41010;  // rows 1 .. 41010
constexpr int NQUMXX = 41009;        // last row that may begin a new term
constexpr int NQUMAX = 41000;        // pattern rows
constexpr int residualColumns = 27;  // columns 0 .. NNPAR + 2

// Columns of doubles, rows 1-based: column(c)[n], n = 1 .. residualRows.
// All zero at start. Taken zeroed from the system: 8.9 MB of which a run touches the rows it uses
// only, instead of writing every page at start.
struct ResidualStore {
    struct Release {
        void operator()(double* p) const { std::free(p); }
    };
    std::unique_ptr<double[], Release> data{zeroed()};
    double* column(int c) {
        WIRAX_ASSERT(c >= 0 && c < residualColumns);
        return data.get() + c * (residualRows + 1);
    }
    const double* column(int c) const {
        WIRAX_ASSERT(c >= 0 && c < residualColumns);
        return data.get() + c * (residualRows + 1);
    }

  private:
    static double* zeroed() {
        void* p = std::calloc(static_cast<std::size_t>(residualColumns) * (residualRows + 1), sizeof(double));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<double*>(p);
    }
};

// Matrices are 1-based (row, column) in 25 x 25 storage.
struct OptimizerState {
    double parameterValues[maxParameters + 1] = {};                      // x
    double perturbationSteps[maxParameters + 1] = {};                    // h
    double searchDirections[maxParameters + 1][maxParameters + 1] = {};  // V
    double directionScales[maxParameters + 1] = {};                      // D
    double normalMatrix[maxParameters + 1][maxParameters + 1] = {};      // A
    double normalRightSide[maxParameters + 1] = {};                      // g
    double stepVector[maxParameters + 1] = {};                           // delta
    double savedCurvature[maxParameters + 1][maxParameters + 1] = {};    // B
    double savedValues[maxParameters + 1] = {};                          // x bar
    double dampingFactor = 1.0e-4;                                       // lambda
    double dampingFloor = 1.0;                                           // L
    int cycleCount = 0;
    int lastAcceptCycle = 0;
    int acceptCount = 0, rejectCount = 0;
    double largestStep = 0;
    double bestMerit = 0;
    int tinyDampingCount = 0;
    ClockTime startTime;
    int evaluationIndex = 0;
};

}  // namespace wirax
