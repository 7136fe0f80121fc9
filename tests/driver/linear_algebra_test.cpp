/*
 * Checks the damped-step solver and the curvature diagonalization against LAPACK and against small
 * cases worked by hand. Test matrices are built 0-based in Dense, copied into the 1-based arrays
 * of an OptimizerState and, for the oracle, into column-major storage. The solver's answer is read
 * from stepVector; the diagonalization puts eigenvalues in directionScales and overwrites
 * savedCurvature with the eigenvectors, so the tests keep their own copy of the input. Cases that
 * fill only some entries rely on a new state holding zeros elsewhere.
 */
#include "driver/linear_algebra.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "driver/optimizer_state.hpp"
#include "platform/fatal.hpp"
#include "platform/output.hpp"
#include "support/test_support.hpp"

extern "C" {
// Fortran takes every argument by address. The call overwrites a with its factors and b with the
// solution, so callers must pass copies.
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
            int* info);
// The two trailing lengths belong to the character arguments; Fortran compilers commonly pass them
// by value after all the others.
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
            double* work, const int* lwork, int* info, std::size_t jobzLength, std::size_t uploLength);
}

namespace wirax {
namespace {

// Dense n x n matrix, row-major, 0-based, for building cases and for the LAPACK oracle.
struct Dense {
    int n;
    std::vector<double> a;
    explicit Dense(int size) : n(size), a(static_cast<std::size_t>(size) * size, 0.0) {}
    double& operator()(int i, int j) { return a[static_cast<std::size_t>(i) * n + j]; }
    double operator()(int i, int j) const { return a[static_cast<std::size_t>(i) * n + j]; }
};

// Scales the raw 32-bit output by 2^32, so 0 gives -1, 2147483648 gives 0 and the largest value
// stays just below 1. The output of mt19937 is fixed by the C++ standard, unlike that of the
// library distributions, so a seed gives the same cases everywhere.
double uniform(std::mt19937& generator) {
    return static_cast<double>(generator()) / 4294967296.0 * 2.0 - 1.0;  // [-1, 1)
}

// M^T M + shift I with M random: symmetric positive definite.
Dense randomSpd(int n, std::mt19937& generator, double shift) {
    // For any x, the product x^T S x equals |M x|^2 + shift * |x|^2. A positive shift therefore
    // makes S definite for certain, while a shift of 0 guarantees only that no eigenvalue is
    // negative.
    Dense m(n);
    for (double& v : m.a) v = uniform(generator);
    Dense s(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double sum = i == j ? shift : 0.0;
            for (int k = 0; k < n; ++k) sum += m(k, i) * m(k, j);
            s(i, j) = sum;
        }
    return s;
}

void loadSystem(OptimizerState& state, const Dense& a, const std::vector<double>& g) {
    // Writes the leading n x n block and the first n right-hand sides, moving each index up by 1;
    // n must not exceed the array bounds of the state.
    for (int i = 0; i < a.n; ++i) {
        state.normalRightSide[i + 1] = g[i];
        for (int j = 0; j < a.n; ++j) state.normalMatrix[i + 1][j + 1] = a(i, j);
    }
}

std::vector<double> lapackSolve(const Dense& a, const std::vector<double>& g) {
    const int n = a.n, one = 1;
    std::vector<double> columnMajor(a.a.size());
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) columnMajor[static_cast<std::size_t>(j) * n + i] = a(i, j);
    std::vector<double> x = g;
    std::vector<int> pivots(n);
    int info = 0;
    {
        // The traps are off only inside this block, so that a floating-point flag raised within
        // LAPACK does not end the test, while the code under test runs with its usual settings.
        const test::FloatingPointTrapsOff lapackMayRaiseFlags;
        dgesv_(&n, &one, columnMajor.data(), &n, pivots.data(), x.data(), &n, &info);
    }
    EXPECT_EQ(info, 0);
    return x;
}

std::vector<double> ourSolve(const Dense& a, const std::vector<double>& g) {
    auto state = std::make_unique<OptimizerState>();
    loadSystem(*state, a, g);
    BufferSink screen;
    solveDampedSystem(*state, a.n, screen);
    EXPECT_TRUE(screen.lines.empty());
    // The solution occupies elements 1 to n, so the copied range starts one past the beginning of
    // the array.
    return std::vector<double>(state->stepVector + 1, state->stepVector + 1 + a.n);
}

double maxAbsDifference(const std::vector<double>& x, const std::vector<double>& y) {
    double worst = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) worst = std::fmax(worst, std::fabs(x[i] - y[i]));
    return worst;
}

double maxAbs(const std::vector<double>& x) {
    double worst = 0.0;
    for (double v : x) worst = std::fmax(worst, std::fabs(v));
    return worst;
}

// A single generator runs through all sizes, so the matrix of one size depends on the draws made
// for the smaller ones. The error bound is relative to the largest component of the solution.
TEST(SolveDampedSystem, MatchesLapackOnRandomSpdMatricesOfEverySize) {
    std::mt19937 generator(20261222u);
    for (int n = 1; n <= maxParameters; ++n) {
        SCOPED_TRACE(n);
        const Dense a = randomSpd(n, generator, 0.1);
        std::vector<double> g(n);
        for (double& v : g) v = uniform(generator);
        const auto expected = lapackSolve(a, g);
        EXPECT_LE(maxAbsDifference(ourSolve(a, g), expected), 1e-9 * maxAbs(expected));
    }
}

TEST(SolveDampedSystem, VeryDifferentColumnNormsGiveTheUnpivotedSolution) {
    // J^T J of a Jacobian with one nearly insensitive parameter, plus a tiny damping.
    std::mt19937 generator(7u);
    const int rows = 30, n = 6;
    // The column scales span more than six orders of magnitude, and J^T J squares them. For the
    // weakest column the expected diagonal is about 30 / 3 * 9e-10 = 9e-9, close to the damping of
    // 1e-8, so losing the damping would visibly change that component.
    const double columnScale[n] = {1.0, 3.0e-5, 20.0, 1.0e-3, 0.5, 1.0e2};
    std::vector<double> J(rows * n);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < n; ++c) J[r * n + c] = uniform(generator) * columnScale[c];
    Dense a(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double sum = i == j ? 1.0e-8 : 0.0;
            for (int r = 0; r < rows; ++r) sum += J[r * n + i] * J[r * n + j];
            a(i, j) = sum;
        }
    std::vector<double> g(n);
    for (double& v : g) v = uniform(generator);
    const auto expected = lapackSolve(a, g);
    const auto got = ourSolve(a, g);
    // Each component is held to its own size, since a bound based on the largest one would hide
    // errors in the small ones.
    for (int i = 0; i < n; ++i) EXPECT_NEAR(got[i], expected[i], 1e-8 * std::fabs(expected[i])) << i;
}

// The matrices need not be symmetric, so these cases pin down the pivoting directly. In the
// permutation case the rows read 2 * x3 = 2, x1 = 3 and 4 * x2 = 8, giving (3, 2, 1). In the
// singular case x1 + x2 = 1 leaves one component free; it is set to 0 and the solution is (1, 0).
TEST(SolveDampedSystem, SmallSystemsWithExactSolutions) {
    struct Case {
        const char* name;
        int n;
        std::vector<double> a;  // row-major
        std::vector<double> g;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"1x1 positive", 1, {4.0}, {2.0}, {0.5}},
        {"1x1 negative", 1, {-2.0}, {3.0}, {-1.5}},
        // Equal column norms: the first column is the pivot, so the free component is the second.
        {"equal norms, singular", 2, {0.0, 0.0, 1.0, 1.0}, {0.0, 1.0}, {1.0, 0.0}},
        // A zero diagonal of R gives a zero component instead of a division by zero.
        {"zero diagonal of R", 2, {2.0, 0.0, 0.0, 0.0}, {4.0, 3.0}, {2.0, 0.0}},
        {"permutation", 3, {0.0, 0.0, 2.0, 1.0, 0.0, 0.0, 0.0, 4.0, 0.0}, {2.0, 3.0, 8.0}, {3.0, 2.0, 1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dense a(c.n);
        a.a = c.a;
        const auto got = ourSolve(a, c.g);
        for (int i = 0; i < c.n; ++i) {
            EXPECT_TRUE(std::isfinite(got[i]));
            EXPECT_NEAR(got[i], c.expected[i], 1e-14) << i;
        }
    }
}

// The step is preset to 11, 12 and 13 so that an untouched vector can be told from one that was
// cleared.
TEST(SolveDampedSystem, ZeroMatrixLeavesTheStepAndSaysSo) {
    auto state = std::make_unique<OptimizerState>();
    for (int i = 1; i <= 3; ++i) {
        state->stepVector[i] = 10.0 + i;
        state->normalRightSide[i] = 1.0;
    }
    BufferSink screen;
    solveDampedSystem(*state, 3, screen);
    EXPECT_EQ(screen.lines, std::vector<std::string>{"  MATRIX IS ZERO"});
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(state->stepVector[i], 10.0 + i);
}

// Eigenpairs of B: returns eigenvalues (1-based copy) and leaves vectors in state.
void lapackEigen(const Dense& b, std::vector<double>& values, Dense& vectors) {
    // The values come back 0-based in ascending order, and column k of vectors belongs to
    // values[k].
    const int n = b.n;
    std::vector<double> columnMajor(b.a.size());
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) columnMajor[static_cast<std::size_t>(j) * n + i] = b(i, j);
    values.assign(n, 0.0);
    // The routine needs at least 3n - 1 elements of workspace, which 64n exceeds for every n from
    // 1 up.
    const int lwork = 64 * n;
    std::vector<double> work(lwork);
    int info = 0;
    {
        const test::FloatingPointTrapsOff lapackMayRaiseFlags;
        dsyev_("V", "U", &n, columnMajor.data(), &n, values.data(), work.data(), &lwork, &info, 1, 1);
    }
    ASSERT_EQ(info, 0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) vectors(i, j) = columnMajor[static_cast<std::size_t>(j) * n + i];
}

TEST(DiagonalizeCurvature, MatchesLapackOnRandomSpdMatricesOfEverySize) {
    std::mt19937 generator(424242u);
    for (int n = 1; n <= maxParameters; ++n) {
        SCOPED_TRACE(n);
        const Dense b = randomSpd(n, generator, 0.0);
        auto state = std::make_unique<OptimizerState>();
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) state->savedCurvature[i + 1][j + 1] = b(i, j);
        diagonalizeCurvature(*state, n);

        std::vector<double> values;
        Dense vectors(n);
        lapackEigen(b, values, vectors);
        // The values are sorted, so the largest magnitude must be at one of the two ends.
        const double scale = std::fmax(std::fabs(values.front()), std::fabs(values.back()));
        for (int k = 0; k < n; ++k) {
            EXPECT_NEAR(state->directionScales[k + 1], values[k], 1e-11 * scale) << k;
            // Unit eigenvector, B v = e v, and the same line as LAPACK's (sign is free).
            double norm = 0.0, residual = 0.0, alignment = 0.0;
            for (int i = 0; i < n; ++i) {
                const double vi = state->savedCurvature[i + 1][k + 1];
                norm += vi * vi;
                alignment += vi * vectors(i, k);
                double bv = 0.0;
                for (int j = 0; j < n; ++j) bv += b(i, j) * state->savedCurvature[j + 1][k + 1];
                residual = std::fmax(residual, std::fabs(bv - values[k] * vi));
            }
            EXPECT_NEAR(norm, 1.0, 1e-12) << k;
            EXPECT_LE(residual, 1e-10 * scale) << k;
            // When two eigenvalues nearly coincide, any rotation within their common space is
            // equally valid and the vectors may differ from LAPACK's. The comparison is then
            // skipped, while the norm and residual checks still apply. The tests on k come first
            // and keep the neighbour index in range.
            const bool separated = (k == 0 || values[k] - values[k - 1] > 1e-6 * scale) &&
                                   (k == n - 1 || values[k + 1] - values[k] > 1e-6 * scale);
            if (separated) {
                EXPECT_NEAR(std::fabs(alignment), 1.0, 1e-8) << k;
            }
        }
    }
}

// The input is already diagonal, so only sorting remains and exact comparison is justified. The
// result is -1, 0.5, 2, 2, 3, and the two equal values come from rows 3 and 5 in that order.
TEST(DiagonalizeCurvature, DiagonalMatrixSortsItsDiagonalWithIdentityColumns) {
    const double diagonal[] = {3.0, -1.0, 2.0, 0.5, 2.0};
    const int order[] = {2, 4, 3, 5, 1};  // 1-based rows of the sorted values; ties keep their order
    const int n = 5;
    auto state = std::make_unique<OptimizerState>();
    for (int i = 1; i <= n; ++i) state->savedCurvature[i][i] = diagonal[i - 1];
    diagonalizeCurvature(*state, n);
    for (int k = 1; k <= n; ++k) {
        EXPECT_EQ(state->directionScales[k], diagonal[order[k - 1] - 1]) << k;
        for (int i = 1; i <= n; ++i)
            EXPECT_EQ(state->savedCurvature[i][k], i == order[k - 1] ? 1.0 : 0.0) << i << "," << k;
    }
}

TEST(DiagonalizeCurvature, OneByOne) {
    auto state = std::make_unique<OptimizerState>();
    state->savedCurvature[1][1] = 7.25;
    diagonalizeCurvature(*state, 1);
    EXPECT_EQ(state->directionScales[1], 7.25);
    EXPECT_EQ(state->savedCurvature[1][1], 1.0);
}

TEST(DiagonalizeCurvature, NoConvergenceIsAFatalStop) {
    auto state = std::make_unique<OptimizerState>();
    state->savedCurvature[1][1] = state->savedCurvature[2][2] = 1.0;
    // Comparisons with a NaN are false, so a convergence test on this off-diagonal element cannot
    // succeed and the routine has to give up by itself.
    state->savedCurvature[1][2] = state->savedCurvature[2][1] = std::nan("");
    const test::FloatingPointTrapsOff comparesTheNaNOnPurpose;
    try {
        diagonalizeCurvature(*state, 2);
        // Reached only if the call returns normally, which would mean that the failure went
        // unreported.
        FAIL() << "no stop";
    } catch (const FatalStop& stop) {
        EXPECT_EQ(stop.lines, std::vector<std::string>{" ERROR: DIAGONALIZATION FAILED"});
    }
}

}  // namespace
}  // namespace wirax
