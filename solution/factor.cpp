#include "solution/factor.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/check.hpp"
#include "platform/fatal.hpp"
#include "platform/format.hpp"
#include "platform/output.hpp"
#include "platform/run_threads.hpp"

namespace wirax {

namespace {

constexpr double smallPivotLimit = 1.0e-10;  // on the squared magnitude of the pivot

// Columns factored together: every finished column of L is read once per panel instead of once per
// column. Each column still sees exactly the operations of the column-by-column form, in the same
// order, so the result does not depend on the panel width.
constexpr int panelWidth = 8;

// One row of the panel work: the entries of that row in the panel's columns, as (re, im) pairs.
struct PanelRow {
    double re[panelWidth];
    double im[panelWidth];
};

void reportPivot(int r, double dmax, OutputSink& screen) {
    screen.line(" PIVOT(" + fmtI(r, 3) + ")=" + fmtE(dmax, 16, 8));
}

// Elimination step j on one work column: swap in the pivot row, store U(j, r), update the rows below.
inline void applyStep(int n, const Complex* a, int rowStride, const int* pivots, int j, PanelRow* w, int c,
                      Complex* uEntry) {
    const int p = pivots[j - 1];
    const double tr = w[p - 1].re[c], ti = w[p - 1].im[c];
    *uEntry = Complex(tr, ti);
    w[p - 1].re[c] = w[j - 1].re[c];
    w[p - 1].im[c] = w[j - 1].im[c];
    const Complex* l = a + static_cast<std::ptrdiff_t>(j) * rowStride + (j - 1);  // L(j+1, j)
    for (int i = j + 1; i <= n; ++i, l += rowStride) {
        const double lr = l->real(), li = l->imag();
        w[i - 1].re[c] -= lr * tr - li * ti;
        w[i - 1].im[c] -= lr * ti + li * tr;
    }
}

// Loads columns r0 .. r0 + width - 1 into the work rows.
void loadPanel(int n, const Complex* a, int rowStride, int r0, int width, PanelRow* work) {
    for (int k = 1; k <= n; ++k) {
        const Complex* v = a + static_cast<std::ptrdiff_t>(k - 1) * rowStride + (r0 - 1);
        for (int c = 0; c < width; ++c) {
            work[k - 1].re[c] = v[c].real();
            work[k - 1].im[c] = v[c].imag();
        }
    }
}

// The finished columns j = jFirst .. jLast, applied to all columns of the panel at r0 while column j
// of L is at hand; U(j, r) is stored as it comes.
void applyFinishedColumns(int n, Complex* a, int rowStride, const int* pivots, int jFirst, int jLast, int r0,
                          int width, PanelRow* work) {
    for (int j = jFirst; j <= jLast; ++j) {
        const int p = pivots[j - 1];
        double tr[panelWidth], ti[panelWidth];
        Complex* u = a + static_cast<std::ptrdiff_t>(j - 1) * rowStride + (r0 - 1);
        for (int c = 0; c < width; ++c) {
            tr[c] = work[p - 1].re[c];
            ti[c] = work[p - 1].im[c];
            u[c] = Complex(tr[c], ti[c]);
            work[p - 1].re[c] = work[j - 1].re[c];
            work[p - 1].im[c] = work[j - 1].im[c];
        }
        const Complex* l = a + static_cast<std::ptrdiff_t>(j) * rowStride + (j - 1);
        if (width == panelWidth) {
            for (int i = j + 1; i <= n; ++i, l += rowStride) {
                const double lr = l->real(), li = l->imag();
                PanelRow& row = work[i - 1];
                for (int c = 0; c < panelWidth; ++c) {
                    row.re[c] -= lr * tr[c] - li * ti[c];
                    row.im[c] -= lr * ti[c] + li * tr[c];
                }
            }
        } else {
            for (int i = j + 1; i <= n; ++i, l += rowStride) {
                const double lr = l->real(), li = l->imag();
                PanelRow& row = work[i - 1];
                for (int c = 0; c < width; ++c) {
                    row.re[c] -= lr * tr[c] - li * ti[c];
                    row.im[c] -= lr * ti[c] + li * tr[c];
                }
            }
        }
    }
}

// The panel's own columns, one after the other, once it has seen every column before r0.
void finishPanel(int n, Complex* a, int rowStride, int* pivots, int r0, int width, PanelRow* work,
                 OutputSink& screen) {
    auto at = [a, rowStride](int i, int j) -> Complex& {
        return a[static_cast<std::ptrdiff_t>(i - 1) * rowStride + (j - 1)];
    };
    for (int c = 0; c < width; ++c) {
        const int r = r0 + c;
        for (int j = r0; j < r; ++j) applyStep(n, a, rowStride, pivots, j, work, c, &at(j, r));

        double dmax = work[r - 1].re[c] * work[r - 1].re[c] + work[r - 1].im[c] * work[r - 1].im[c];
        int pivot = r;
        for (int i = r + 1; i <= n; ++i) {
            const double e = work[i - 1].re[c] * work[i - 1].re[c] + work[i - 1].im[c] * work[i - 1].im[c];
            if (e >= dmax) {
                dmax = e;
                pivot = i;
            }
        }
        pivots[r - 1] = pivot;
        const Complex diagonal(work[pivot - 1].re[c], work[pivot - 1].im[c]);
        at(r, r) = diagonal;
        work[pivot - 1].re[c] = work[r - 1].re[c];
        work[pivot - 1].im[c] = work[r - 1].im[c];
        if (dmax < smallPivotLimit) reportPivot(r, dmax, screen);
        // Both the multipliers below and the back substitution divide by this pivot.
        if (dmax == 0.0) fatalStop({" SINGULAR MATRIX - ZERO PIVOT IN COLUMN" + fmtI(r, 5)});
        if (r < n) {
            const Complex q = 1.0 / diagonal;
            for (int i = r + 1; i <= n; ++i) at(i, r) = Complex(work[i - 1].re[c], work[i - 1].im[c]) * q;
        }
    }
}

// Below this order the threads cost more than they save (each group waits for its slowest panel
// and reads the columns just finished on another core).
constexpr int minimumSharedOrder = 256;

}  // namespace

// Panels per group: at least four groups, so that most of the work is in the shared updates.
int factorThreadCount(int n, int threads) {
    if (n < minimumSharedOrder) return 1;
    const int panels = (n + panelWidth - 1) / panelWidth;
    return std::max(1, std::min(threads, panels / 4));
}

// Left-looking LU with partial pivoting: column r is brought up to date with the finished columns
// 1..r-1, then its pivot is chosen (last row of the largest squared magnitude) and its multipliers
// stored. Interchanges act only on the columns that follow them, so the multipliers of column j stay
// in the row order of step j; solveFactored relies on that storage.
//
// Shared out, the panels go in groups of one per thread: the updates of the group's panels with the
// columns finished before the group are independent and run side by side, then the panels are
// finished in order (the updates with the group's own earlier columns, their elimination and
// pivoting). Every column sees the same operations in the same order either way.
void factorMatrix(int n, Complex* a, int rowStride, int* pivots, OutputSink& screen, int threads) {
    WIRAX_ASSERT(rowStride >= n);
    if (n < 1) return;
    const int panels = (n + panelWidth - 1) / panelWidth;
    const int shares = factorThreadCount(n, threads);
    auto widthAt = [n](int r0) { return (n - r0 + 1 < panelWidth) ? n - r0 + 1 : panelWidth; };

    if (shares <= 1) {
        PanelRow work[maxSegments];
        for (int r0 = 1; r0 <= n; r0 += panelWidth) {
            const int width = widthAt(r0);
            loadPanel(n, a, rowStride, r0, width, work);
            applyFinishedColumns(n, a, rowStride, pivots, 1, r0 - 1, r0, width, work);
            finishPanel(n, a, rowStride, pivots, r0, width, work, screen);
        }
        return;
    }

    std::vector<PanelRow> areas(static_cast<std::size_t>(shares) * n);
    ThreadTeam team(shares);
    for (int g = 0; g < panels; g += shares) {
        const int count = std::min(shares, panels - g);
        const int c0 = 1 + g * panelWidth;  // first column of the group
        team.round(count, [&](int t) {
            const int r0 = c0 + t * panelWidth;
            PanelRow* work = areas.data() + static_cast<std::ptrdiff_t>(t) * n;
            loadPanel(n, a, rowStride, r0, widthAt(r0), work);
            applyFinishedColumns(n, a, rowStride, pivots, 1, c0 - 1, r0, widthAt(r0), work);
        });
        for (int t = 0; t < count; ++t) {
            const int r0 = c0 + t * panelWidth;
            PanelRow* work = areas.data() + static_cast<std::ptrdiff_t>(t) * n;
            applyFinishedColumns(n, a, rowStride, pivots, c0, r0 - 1, r0, widthAt(r0), work);
            finishPanel(n, a, rowStride, pivots, r0, widthAt(r0), work, screen);
        }
    }
}

void solveFactored(int n, const Complex* a, const int* pivots, Complex* b, int rowStride, Complex* work) {
    WIRAX_ASSERT(n >= 0 && rowStride >= n);
    auto at = [a, rowStride](int i, int j) -> const Complex& {
        return a[static_cast<std::ptrdiff_t>(i - 1) * rowStride + (j - 1)];
    };
    // Forward pass with the interchanges of each step; y stays in the work vector.
    for (int i = 1; i <= n; ++i) {
        const int p = pivots[i - 1];
        const Complex y = b[p - 1];
        work[i - 1] = y;
        b[p - 1] = b[i - 1];
        const double yr = y.real(), yi = y.imag();
        const Complex* l = a + static_cast<std::ptrdiff_t>(i) * rowStride + (i - 1);  // L(i+1, i)
        for (int j = i + 1; j <= n; ++j, l += rowStride) {
            const double lr = l->real(), li = l->imag();
            b[j - 1] = Complex(b[j - 1].real() - (lr * yr - li * yi), b[j - 1].imag() - (lr * yi + li * yr));
        }
    }
    // Back pass: row i of U against the solution values already found below it.
    for (int i = n; i >= 1; --i) {
        const Complex* u = &at(i, 1);
        double sr = 0, si = 0;
        for (int j = i + 1; j <= n; ++j) {
            const double ur = u[j - 1].real(), ui = u[j - 1].imag();
            const double xr = b[j - 1].real(), xi = b[j - 1].imag();
            sr += ur * xr - ui * xi;
            si += ur * xi + ui * xr;
        }
        b[i - 1] = (work[i - 1] - Complex(sr, si)) / at(i, i);
    }
}

void factorBlocks(SolverTables& solver, OutputSink& screen, int threads) {
    const int n = solver.blockSize;
    if (n < 1) return;
    const int blockCount = solver.equationCount / n;
    for (int b = 0; b < blockCount; ++b)
        factorMatrix(n, solver.interactionMatrix.data() + static_cast<std::ptrdiff_t>(b) * n,
                     solver.equationCount, solver.pivotRows.data() + 1 + b * n, screen, threads);
}

// The modes decouple the sections: the right-hand side goes into modes with the conjugate transform
// over the section count, each mode is solved with its own block, and the modes are summed back.
void solveSymmetric(SolverTables& solver, Complex* b) {
    const int n = solver.blockSize;
    if (n < 1) return;
    const int m = solver.equationCount / n;
    if (m > 1) transformSections(solver, b + 1, n, m, true);
    for (int blk = 0; blk < m; ++blk)
        solveFactored(n, solver.interactionMatrix.data() + static_cast<std::ptrdiff_t>(blk) * n,
                      solver.pivotRows.data() + 1 + blk * n, b + 1 + blk * n, solver.equationCount,
                      solver.work.data());
    if (m > 1) transformSections(solver, b + 1, n, m, false);
}

}  // namespace wirax
