// LU factorization and solves: against LAPACK, against the plain column-by-column form on random
// and real matrices, the pivot rule, the small-pivot line, and the factorization shared among
// threads against one thread.
#include "solution/factor.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/matrix_fill.hpp"
#include "kernel/wire_fixture.hpp"
#include "platform/output.hpp"
#include "support/test_support.hpp"

extern "C" void zgesv_(const int* n, const int* nrhs, std::complex<double>* a, const int* lda, int* ipiv,
                       std::complex<double>* b, const int* ldb, int* info);

namespace wirax {
namespace {

std::vector<Complex> randomValues(int count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<Complex> v(count);
    for (auto& z : v) z = Complex(uniform(generator), uniform(generator));
    return v;
}

// Solution of the row-major n x n system (element (i, j) at i*stride + j) by LAPACK.
std::vector<Complex> lapackSolve(int n, const std::vector<Complex>& a, int stride, std::vector<Complex> b) {
    std::vector<Complex> columnMajor(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) columnMajor[j * n + i] = a[i * stride + j];
    std::vector<int> ipiv(n);
    const int one = 1;
    int info = 0;
    {
        const test::FloatingPointTrapsOff lapackMayRaiseFlags;
        zgesv_(&n, &one, columnMajor.data(), &n, ipiv.data(), b.data(), &n, &info);
    }
    EXPECT_EQ(info, 0);
    return b;
}

double relativeDifference(const std::vector<Complex>& x, const std::vector<Complex>& y) {
    double diff = 0, norm = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        diff += std::norm(x[i] - y[i]);
        norm += std::norm(y[i]);
    }
    return std::sqrt(diff / norm);
}

// The factorization column by column exactly as laid down: the reference of the blocked one. Each
// interchange acts only on the columns that follow it.
void columnByColumn(int n, std::vector<Complex>& a, int stride, std::vector<int>& pivots) {
    std::vector<Complex> d(n + 1);
    auto at = [&](int i, int j) -> Complex& { return a[(i - 1) * stride + (j - 1)]; };
    for (int r = 1; r <= n; ++r) {
        for (int k = 1; k <= n; ++k) d[k] = at(k, r);
        for (int j = 1; j < r; ++j) {
            const int p = pivots[j - 1];
            const Complex t = d[p];
            at(j, r) = t;
            d[p] = d[j];
            for (int i = j + 1; i <= n; ++i) d[i] = d[i] - at(i, j) * t;
        }
        double dmax = std::norm(d[r]);
        pivots[r - 1] = r;
        for (int i = r + 1; i <= n; ++i)
            if (std::norm(d[i]) >= dmax) {
                dmax = std::norm(d[i]);
                pivots[r - 1] = i;
            }
        const int p = pivots[r - 1];
        at(r, r) = d[p];
        d[p] = d[r];
        if (r < n) {
            const Complex q = 1.0 / at(r, r);
            for (int i = r + 1; i <= n; ++i) at(i, r) = d[i] * q;
        }
    }
}

TEST(Factor, SolvesLikeLapackForSeveralSizesAndStrides) {
    struct Case {
        int n, stride;
    };
    const Case cases[] = {{1, 1}, {2, 2}, {5, 5}, {8, 8}, {9, 9}, {16, 19}, {17, 17}, {60, 64}, {129, 129}};
    for (const Case& c : cases) {
        std::vector<Complex> a = randomValues(c.n * c.stride, 17u + c.n);
        const std::vector<Complex> b = randomValues(c.n, 91u + c.n);
        const std::vector<Complex> want = lapackSolve(c.n, a, c.stride, b);

        BufferSink screen;
        std::vector<int> pivots(c.n);
        std::vector<Complex> x = b, work(c.n);
        factorMatrix(c.n, a.data(), c.stride, pivots.data(), screen);
        solveFactored(c.n, a.data(), pivots.data(), x.data(), c.stride, work.data());
        EXPECT_LT(relativeDifference(x, want), 1e-11) << "n=" << c.n << " stride=" << c.stride;
        EXPECT_TRUE(screen.lines.empty()) << "n=" << c.n;
    }
}

// The substitutions as first laid down: L column by column, then U row by row. The solve reads the
// matrix in another order but must give these bits.
void columnWalkSolve(int n, const Complex* a, const int* pivots, Complex* b, int stride) {
    std::vector<Complex> y(n);
    for (int i = 1; i <= n; ++i) std::swap(b[i - 1], b[pivots[i - 1] - 1]);
    for (int i = 1; i <= n; ++i) {
        y[i - 1] = b[i - 1];
        const double yr = y[i - 1].real(), yi = y[i - 1].imag();
        for (int j = i + 1; j <= n; ++j) {
            const Complex l = a[(j - 1) * stride + (i - 1)];
            b[j - 1] = Complex(b[j - 1].real() - (l.real() * yr - l.imag() * yi),
                               b[j - 1].imag() - (l.real() * yi + l.imag() * yr));
        }
    }
    for (int i = n; i >= 1; --i) {
        double sr = 0, si = 0;
        for (int j = i + 1; j <= n; ++j) {
            const Complex u = a[(i - 1) * stride + (j - 1)];
            sr += u.real() * b[j - 1].real() - u.imag() * b[j - 1].imag();
            si += u.real() * b[j - 1].imag() + u.imag() * b[j - 1].real();
        }
        b[i - 1] = (y[i - 1] - Complex(sr, si)) / a[(i - 1) * stride + (i - 1)];
    }
}

TEST(Factor, SolveGivesTheBitsOfTheColumnWalk) {
    // Every remainder of the rows taken four at a time, strides beyond the order.
    struct Case {
        int n, stride;
    };
    const Case cases[] = {{1, 1}, {2, 3}, {3, 3}, {4, 4},   {5, 7},
                          {6, 6}, {7, 9}, {8, 8}, {13, 13}, {130, 133}};
    for (const Case& c : cases) {
        std::vector<Complex> a = randomValues(c.n * c.stride, 5u + c.n);
        BufferSink screen;
        std::vector<int> pivots(c.n);
        factorMatrix(c.n, a.data(), c.stride, pivots.data(), screen);
        const std::vector<Complex> b = randomValues(c.n, 37u + c.n);
        std::vector<Complex> x = b, want = b, work(c.n);
        solveFactored(c.n, a.data(), pivots.data(), x.data(), c.stride, work.data());
        columnWalkSolve(c.n, a.data(), pivots.data(), want.data(), c.stride);
        EXPECT_EQ(std::memcmp(x.data(), want.data(), sizeof(Complex) * c.n), 0) << "n=" << c.n;
    }
}

// The reference's multipliers moved to the final row order: interchange r applied to the columns
// before r as well.
void applyLaterInterchanges(int n, std::vector<Complex>& a, int stride, const std::vector<int>& pivots) {
    for (int r = 1; r <= n; ++r) {
        const int p = pivots[r - 1];
        if (p != r)
            for (int j = 1; j < r; ++j)
                std::swap(a[(r - 1) * stride + (j - 1)], a[(p - 1) * stride + (j - 1)]);
    }
}

// The blocked factors against the column-by-column ones: the same pivots, the same L and U within
// 1E-12 relative (the products are summed in another order).
void expectColumnByColumnFactors(int n, int stride, const std::vector<Complex>& matrix, const char* name) {
    std::vector<Complex> a = matrix, reference = matrix;
    std::vector<int> pivots(n), referencePivots(n);
    BufferSink screen;
    factorMatrix(n, a.data(), stride, pivots.data(), screen);
    columnByColumn(n, reference, stride, referencePivots);
    applyLaterInterchanges(n, reference, stride, referencePivots);
    EXPECT_EQ(pivots, referencePivots) << name << " n=" << n;
    std::vector<Complex> used, referenceUsed;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            used.push_back(a[i * stride + j]);
            referenceUsed.push_back(reference[i * stride + j]);
        }
    EXPECT_LT(relativeDifference(used, referenceUsed), 1e-12) << name << " n=" << n;
}

TEST(Factor, BlockedFactorsAgreeWithTheColumnByColumnOnes) {
    // Orders below, at and beyond one strip and one leaf, strides beyond the order.
    for (int n : {1, 3, 8, 9, 23, 64, 65, 70, 130, 200, 300}) {
        const int stride = n + 2;
        expectColumnByColumnFactors(n, stride, randomValues(n * stride, 5u + n), "random");
    }
}

// The interaction matrix of an antenna: a row of dipoles, or a helix-like chain of bent wires.
std::vector<Complex> antennaMatrix(int elements, int perElement, bool bent) {
    test::StageBench ctx;
    for (int e = 0; e < elements; ++e) {
        const double x = 0.15 * e, tilt = bent ? 0.05 * e : 0.0;
        test::addWire(ctx.segments, e + 1, {x, tilt, -0.24}, {x, -tilt, 0.24}, perElement, 0.002);
    }
    const int n = ctx.segments.segmentCount;
    ctx.solver.equationCount = ctx.solver.blockSize = n;
    planSymmetryBlocks(ctx.solver, n, n, 0);
    test::fillMatrix(ctx);
    return std::vector<Complex>(ctx.solver.interactionMatrix.begin(),
                                ctx.solver.interactionMatrix.begin() + static_cast<std::ptrdiff_t>(n) * n);
}

TEST(Factor, BlockedFactorsAgreeWithTheColumnByColumnOnesOnAntennaMatrices) {
    struct Case {
        const char* name;
        int elements, perElement;
        bool bent;
    };
    const Case cases[] = {
        {"three dipoles", 3, 11, false}, {"yagi of 12", 12, 21, false}, {"bent row", 15, 20, true}};
    for (const Case& c : cases) {
        const int n = c.elements * c.perElement;
        expectColumnByColumnFactors(n, n, antennaMatrix(c.elements, c.perElement, c.bent), c.name);
    }
}

TEST(Factor, EqualMagnitudesPickTheLastRow) {
    // First column of a 3 x 3 matrix (the rest keeps it regular) and the pivot row chosen for it.
    struct Case {
        Complex column[3];
        int pivot;
    };
    const Case cases[] = {
        {{{1, 0}, {0, 1}, {-1, 0}}, 3},
        {{{2, 0}, {2, 0}, {1, 0}}, 2},
        {{{3, 0}, {1, 1}, {0, -3}}, 3},
        {{{3, 0}, {1, 0}, {1, 0}}, 1},
    };
    for (const Case& c : cases) {
        std::vector<Complex> a = {c.column[0], 1.0,         0.5,  c.column[1], Complex(0, 2),
                                  1.0,         c.column[2], 0.25, 3.0};
        std::vector<int> pivots(3);
        BufferSink screen;
        factorMatrix(3, a.data(), 3, pivots.data(), screen);
        EXPECT_EQ(pivots[0], c.pivot) << c.column[0] << c.column[1] << c.column[2];
        EXPECT_EQ(a[0], c.column[c.pivot - 1]);
    }
}

TEST(Factor, OneLinePerSmallPivotAndTheSolutionStillFollows) {
    // Column 2 of diag(2, e, 3) plus a coupling above the diagonal, so that e stays the pivot.
    struct Case {
        double e;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {2e-5, {}},
        {5e-6, {" PIVOT(  2)=  2.50000000E-11"}},
        {1e-6, {" PIVOT(  2)=  1.00000000E-12"}},
    };
    for (const Case& c : cases) {
        std::vector<Complex> a = {2.0, 0.0, 0.0, 0.0, c.e, 1.0, 0.0, 0.0, 3.0};
        const std::vector<Complex> original = a;
        std::vector<int> pivots(3);
        BufferSink screen;
        factorMatrix(3, a.data(), 3, pivots.data(), screen);
        EXPECT_EQ(screen.lines, c.lines) << c.e;
        std::vector<Complex> x = {1.0, 1.0, 1.0}, work(3);
        solveFactored(3, a.data(), pivots.data(), x.data(), 3, work.data());
        for (int i = 0; i < 3; ++i) {
            Complex row = 0;
            for (int j = 0; j < 3; ++j) row += original[i * 3 + j] * x[j];
            EXPECT_NEAR(std::abs(row - 1.0), 0.0, 1e-12) << c.e << " row " << i;
        }
    }
}

TEST(Factor, SingleElement) {
    for (Complex v : {Complex(3, 4), Complex(0, 1e-6)}) {
        Complex a = v, b = Complex(1, 2), work;
        int pivot = 0;
        BufferSink screen;
        factorMatrix(1, &a, 1, &pivot, screen);
        solveFactored(1, &a, &pivot, &b, 1, &work);
        EXPECT_EQ(pivot, 1);
        EXPECT_NEAR(std::abs(b - Complex(1, 2) / v), 0.0, 1e-12 * std::abs(b));
        EXPECT_EQ(screen.lines.size(), std::abs(v) < 1e-5 ? 1u : 0u);
    }
}

TEST(Factor, ColumnNumbersBeyondThreeDigitsPrintAsterisks) {
    const int n = 1000;
    std::vector<Complex> a(static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i) a[static_cast<std::size_t>(i) * n + i] = 1.0;
    a.back() = 1e-6;
    std::vector<int> pivots(n);
    BufferSink screen;
    factorMatrix(n, a.data(), n, pivots.data(), screen);
    EXPECT_EQ(screen.lines, std::vector<std::string>{" PIVOT(***)=  1.00000000E-12"});
}

TEST(Factor, ExactlyZeroPivotStopsNamingItsColumn) {
    // Column 2 is a multiple of column 1, so the second pivot is exactly zero.
    std::vector<Complex> a = {1.0, 2.0, 0.0, 2.0, 4.0, 1.0, 0.0, 0.0, 1.0};
    std::vector<int> pivots(3);
    BufferSink screen;
    const auto lines = test::stopLines([&] { factorMatrix(3, a.data(), 3, pivots.data(), screen); });
    EXPECT_EQ(screen.lines, std::vector<std::string>{" PIVOT(  2)=  0.00000000E+00"});
    EXPECT_EQ(lines, std::vector<std::string>{" SINGULAR MATRIX - ZERO PIVOT IN COLUMN    2"});
}

// What one factorization leaves: the store, the pivots, the screen lines and the lines of a stop.
struct Factored {
    std::vector<Complex> a;
    std::vector<int> pivots;
    std::vector<std::string> screen, stop;
};

Factored factorWithThreads(int n, int stride, std::vector<Complex> a, int threads) {
    ThreadPool pool(threads);
    Factored f;
    f.a = std::move(a);
    f.pivots.assign(n, 0);
    BufferSink screen;
    f.stop = test::stopLinesOrNone([&] {
        factorMatrix(n, f.a.data(), stride, f.pivots.data(), screen, {&pool, threads});
    });
    f.screen = screen.lines;
    return f;
}

TEST(Factor, SharedFactorizationIsBitIdentical) {
    // Sizes that are and are not multiples of the strip width, one with a stride beyond the order;
    // a column may be cut off from the rest (zero off its diagonal), its diagonal small or zero.
    struct Case {
        int n, stride;
        int isolatedColumn;     // 0: none
        double diagonal;        // of the isolated column
        const char* pivotLine;  // its start
    };
    const Case cases[] = {
        {257, 257, 0, 0.0, nullptr},           {300, 311, 0, 0.0, nullptr}, {320, 320, 0, 0.0, nullptr},
        {300, 300, 100, 1e-6, " PIVOT(100)="},  // small pivot inside a later strip: no stop
        {264, 264, 7, 1e-7, " PIVOT(  7)="},    // in the first strip
        {300, 300, 77, 0.0, " PIVOT( 77)="},    // exactly zero: the stop
        {700, 703, 0, 0.0, nullptr},            // eleven strips: panels far ahead of the updates
        {650, 650, 600, 0.0, " PIVOT(600)="},   // a stop in a late strip
    };
    for (const Case& c : cases) {
        std::vector<Complex> a = randomValues(c.n * c.stride, 29u + c.n);
        if (c.isolatedColumn != 0) {
            const int r = c.isolatedColumn - 1;
            for (int k = 0; k < c.n; ++k) a[k * c.stride + r] = a[r * c.stride + k] = 0.0;
            a[r * c.stride + r] = c.diagonal;
        }
        const Factored single = factorWithThreads(c.n, c.stride, a, 1);
        if (c.pivotLine != nullptr) {
            ASSERT_EQ(single.screen.size(), 1u) << "n=" << c.n;
            EXPECT_EQ(single.screen[0].rfind(c.pivotLine, 0), 0u) << single.screen[0];
        }
        EXPECT_EQ(single.stop.empty(), c.isolatedColumn == 0 || c.diagonal != 0.0) << "n=" << c.n;
        for (int threads : {2, 3, 7}) {
            const Factored shared = factorWithThreads(c.n, c.stride, a, threads);
            EXPECT_EQ(shared.screen, single.screen) << "n=" << c.n << ", " << threads << " threads";
            EXPECT_EQ(shared.stop, single.stop) << "n=" << c.n << ", " << threads << " threads";
            if (!single.stop.empty()) continue;  // the store after a stop is of no use
            EXPECT_EQ(shared.pivots, single.pivots) << "n=" << c.n << ", " << threads << " threads";
            EXPECT_EQ(std::memcmp(shared.a.data(), single.a.data(), single.a.size() * sizeof(Complex)), 0)
                << "n=" << c.n << ", " << threads << " threads";
        }
    }
}

TEST(Factor, SmallMatricesAreNotSharedOut) {
    struct Case {
        int n, offered, used;
    };
    const Case cases[] = {
        {255, 8, 1},  {256, 8, 3},    {256, 16, 3},  // four strips: the first one is never shared
        {1200, 1, 1}, {1200, 15, 15}, {1200, 40, 18},
    };
    for (const Case& c : cases)
        EXPECT_EQ(factorThreadCount(c.n, c.offered), c.used) << c.n << " " << c.offered;
}

}  // namespace
}  // namespace wirax
