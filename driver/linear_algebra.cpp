/*
 * Dense linear algebra on two n by n matrices held in an OptimizerState. One routine solves a
 * square system by Householder triangularization with column exchanges; the other finds the
 * eigenvalues and eigenvectors of a symmetric matrix by tridiagonal reduction followed by QL
 * sweeps. Both work in place, so the input matrix is gone afterwards and a caller that needs it
 * again must copy it first. Indices run from 1, and n may not exceed maxParameters, which sizes
 * the local work arrays.
 */
#include "driver/linear_algebra.hpp"

#include <cmath>

#include "driver/optimizer_state.hpp"
#include "platform/fatal.hpp"
#include "platform/output.hpp"

namespace wirax {

namespace {

// Compared with a sum of squares, not with a length: a row whose part to be eliminated has a
// squared norm below this is taken as already reduced.
constexpr double reductionThreshold = 1.0e-25;
constexpr double relativeTolerance = 9.5e-13;
constexpr int iterationLimit = 30;

}  // namespace

// Solves A delta = g. A is overwritten by the reflection vectors (diagonal and below) and R (above
// the diagonal), and g by the transformed right side; the diagonal of R lives in W.
void solveDampedSystem(OptimizerState& state, int n, OutputSink& screen) {
    auto& A = state.normalMatrix;
    double* g = state.normalRightSide;
    double* delta = state.stepVector;
    // W(1..n): remaining squared column norms; W(n+1..2n): the diagonal of R.
    double W[2 * maxParameters + 1];
    // Entry k ends up as the column exchanged with k at step k, a record of exchanges and not a
    // finished permutation.
    int pivotColumn[maxParameters + 1];

    int p = 1;
    double largest = 0.0;
    for (int j = 1; j <= n; ++j) {
        double sum = 0.0;
        for (int i = 1; i <= n; ++i) sum += A[i][j] * A[i][j];
        W[j] = sum;
        pivotColumn[j] = j;
        if (j == 1 || sum > largest) {
            largest = sum;
            p = j;
        }
    }
    // Also taken when n is below 1. The step vector keeps whatever it held before the call.
    if (largest <= 0.0) {
        screen.line("  MATRIX IS ZERO");
        return;
    }

    double sigma = std::sqrt(largest);
    for (int k = 1; k <= n; ++k) {
        if (p > k) {
            const double w = W[k];
            W[k] = W[p];
            W[p] = w;
            // Only the unfinished rows change places; finished rows of R keep their column order.
            for (int i = k; i <= n; ++i) {
                const double a = A[i][k];
                A[i][k] = A[i][p];
                A[i][p] = a;
            }
        }
        // At k = 1 sigma is already the norm of the chosen column. Later it is summed afresh,
        // because the W values, reduced by repeated subtraction, carry rounding error and serve
        // only to choose the pivot.
        if (k > 1) {
            double sum = 0.0;
            for (int i = k; i <= n; ++i) sum += A[i][k] * A[i][k];
            sigma = std::sqrt(sum);
        }
        // Giving sigma the sign of A(k,k) makes u a sum of like signs, so nothing cancels. For a
        // column (3, 4): sigma = 5, u = 8, beta = 1/40, and the diagonal of R becomes -5.
        if (A[k][k] < 0.0) sigma = -sigma;
        const double u = A[k][k] + sigma;
        // A column that is zero from row k down needs no reflection; its R(k,k) is 0.
        const double beta = sigma != 0.0 ? 1.0 / (sigma * u) : 0.0;
        pivotColumn[p] = pivotColumn[k];
        pivotColumn[k] = p;
        A[k][k] = u;
        W[n + k] = -sigma;
        if (k < n) {
            p = k + 1;
            double running = 0.0;
            for (int j = k + 1; j <= n; ++j) {
                double dot = 0.0;
                for (int i = k; i <= n; ++i) dot += A[i][k] * A[i][j];
                const double t = beta * dot;
                for (int i = k; i <= n; ++i) A[i][j] -= t * A[i][k];
                // A reflection keeps the column's length, so taking off the square of the finished
                // entry leaves the squared norm of the rows below: 25 with an entry of 3 leaves
                // 16.
                W[j] -= A[k][j] * A[k][j];
                if (W[j] > running) {
                    running = W[j];
                    p = j;
                }
            }
        }
        double dot = 0.0;
        for (int i = k; i <= n; ++i) dot += A[i][k] * g[i];
        const double t = beta * dot;
        for (int i = k; i <= n; ++i) g[i] -= t * A[i][k];
    }

    // Back substitution; each row meets the solution in the column order it was built in, so the
    // exchanges are undone one by one while climbing. A zero R(i,i) gives a zero component.
    delta[n] = W[2 * n] != 0.0 ? g[n] / W[2 * n] : 0.0;
    for (int i = n - 1; i >= 1; --i) {
        double sum = g[i];
        for (int j = i + 1; j <= n; ++j) sum -= A[i][j] * delta[j];
        const double t = W[n + i] != 0.0 ? sum / W[n + i] : 0.0;
        const int q = pivotColumn[i];
        // The order matters: when q equals i, the second assignment must win so that t is kept.
        delta[i] = delta[q];
        delta[q] = t;
    }
}

// On return column i of B is the eigenvector for d[i], with the eigenvalues ascending. Only the
// lower triangle of B is read as input; the upper one becomes workspace.
void diagonalizeCurvature(OptimizerState& state, int n) {
    auto& B = state.savedCurvature;
    double* d = state.directionScales;
    double e[maxParameters + 1];

    // Householder reduction to tridiagonal form, the transformation accumulated in B.
    for (int i = n; i >= 2; --i) {
        const int l = i - 1;
        double s = 0.0;
        for (int k = 1; k <= i - 2; ++k) s += B[i][k] * B[i][k];
        double f = B[i][l];
        double h = 0.0;
        // The row is already tridiagonal here; h stays 0, which later marks that there is no
        // transformation to accumulate.
        if (s < reductionThreshold) {
            e[i] = f;
        } else {
            h = s + f * f;
            double g = f >= 0.0 ? -std::sqrt(h) : std::sqrt(h);
            e[i] = g;
            // f and g have opposite signs, so this adds, leaving half the squared length of the
            // reflection vector. With s = 16 and f = 3: g = -5, h = 25 + 15 = 40, and the vector's
            // last entry is 8.
            h -= f * g;
            B[i][l] = f - g;
            f = 0.0;
            for (int j = 1; j <= l; ++j) {
                // The vector divided by h is parked in column i of the upper triangle, where the
                // accumulation below picks it up.
                B[j][i] = B[i][j] / h;
                g = 0.0;
                for (int k = 1; k <= j; ++k) g += B[j][k] * B[i][k];
                for (int k = j + 1; k <= l; ++k) g += B[k][j] * B[i][k];
                e[j] = g / h;
                f += g * B[j][i];
            }
            const double hh = (f / h) * 0.5;
            // Symmetric rank-two update of the lower triangle. Row j needs e[1..j] already
            // corrected, which holds because e[j] is replaced just before its row is updated.
            for (int j = 1; j <= l; ++j) {
                f = B[i][j];
                g = e[j] - hh * f;
                e[j] = g;
                for (int k = 1; k <= j; ++k) B[j][k] -= f * e[k] + g * B[i][k];
            }
        }
        d[i] = h;
    }
    d[1] = 0.0;
    e[1] = 0.0;
    for (int i = 1; i <= n; ++i) {
        const int l = i - 1;
        // d[i] still holds h from the reduction until it is replaced by the diagonal entry below.
        if (std::fabs(d[i]) >= reductionThreshold && l > 0) {
            for (int j = 1; j <= l; ++j) {
                double g = 0.0;
                for (int k = 1; k <= l; ++k) g += B[i][k] * B[k][j];
                for (int k = 1; k <= l; ++k) B[k][j] -= g * B[k][i];
            }
        }
        d[i] = B[i][i];
        B[i][i] = 1.0;
        for (int j = 1; j <= l; ++j) {
            B[i][j] = 0.0;
            B[j][i] = 0.0;
        }
    }

    // QL iteration with implicit shifts on the tridiagonal (d, e).
    for (int i = 2; i <= n; ++i) e[i - 1] = e[i];
    e[n] = 0.0;
    double b = 0.0;
    double f = 0.0;
    for (int l = 1; l <= n; ++l) {
        int j = 0;
        double h = relativeTolerance * (std::fabs(d[l]) + std::fabs(e[l]));
        // The tolerance only grows from one l to the next, so it follows the largest magnitude met
        // so far.
        if (b < h) b = h;
        int m = l;
        while (m < n && !(std::fabs(e[m]) <= b)) ++m;
        if (m != l) {
            do {
                // The count restarts for each l. A NaN never passes the convergence test, so it
                // ends here too instead of looping forever.
                if (j >= iterationLimit) fatalStop({" ERROR: DIAGONALIZATION FAILED"});
                ++j;
                double p = ((d[l + 1] - d[l]) / e[l]) * 0.5;
                double r = std::sqrt(p * p + 1.0);
                p = p >= 0.0 ? p + r : p - r;
                // The shift is the eigenvalue of the leading 2 by 2 block nearer d[l]. With both
                // diagonals 2 and e[l] = 1: p = 1 and h = 1, from the eigenvalues 1 and 3.
                h = d[l] - e[l] / p;
                for (int i = l; i <= n; ++i) d[i] -= h;
                // Sums the shifts taken off the unfinished diagonal; each eigenvalue gets the
                // total back once it has converged.
                f += h;
                p = d[m];
                double c = 1.0;
                double s = 0.0;
                for (int i = m - 1; i >= l; --i) {
                    const double g = c * e[i];
                    h = c * p;
                    // Dividing by the larger of the two keeps the ratio at most 1 in size. For p =
                    // 3 and e[i] = 4 the other branch gives t = 0.75, r = 1.25, s = 0.8, c = 0.6.
                    if (std::fabs(e[i]) <= std::fabs(p)) {
                        const double t = e[i] / p;
                        r = std::sqrt(t * t + 1.0);
                        e[i + 1] = s * p * r;
                        s = t / r;
                        c = 1.0 / r;
                    } else {
                        const double t = p / e[i];
                        r = std::sqrt(t * t + 1.0);
                        e[i + 1] = s * e[i] * r;
                        s = 1.0 / r;
                        c = t / r;
                    }
                    p = c * d[i] - s * g;
                    d[i + 1] = h + s * (c * g + s * d[i]);
                    // With s this small the rotation is practically the identity, so the
                    // eigenvector columns are left alone.
                    if (std::fabs(s) >= relativeTolerance) {
                        for (int k = 1; k <= n; ++k) {
                            const double hk = B[k][i + 1];
                            B[k][i + 1] = s * B[k][i] + c * hk;
                            B[k][i] = c * B[k][i] - s * hk;
                        }
                    }
                }
                e[l] = s * p;
                d[l] = c * p;
            } while (!(std::fabs(e[l]) <= b));
        }
        d[l] += f;
    }

    // Ascending order; a later eigenvalue replaces the current choice only when strictly smaller.
    for (int i = 1; i < n; ++i) {
        int k = i;
        for (int j = i + 1; j <= n; ++j)
            if (d[j] < d[k]) k = j;
        if (k != i) {
            const double t = d[i];
            d[i] = d[k];
            d[k] = t;
            // The eigenvector columns must move with their eigenvalues, or the pairing is lost.
            for (int r = 1; r <= n; ++r) {
                const double v = B[r][i];
                B[r][i] = B[r][k];
                B[r][k] = v;
            }
        }
    }
}

}  // namespace wirax
