/*
 * Integrates a real, complex or similar valued function over a finite interval. Each call samples
 * 15 points and forms two estimates from the same values, a 15-point one and a 7-point one. Their
 * difference serves as the error estimate: the finer value is returned if it is small enough,
 * otherwise both halves are integrated recursively and added.
 */
#pragma once
// Independent adaptive Gauss-Kronrod (7/15) quadrature for the kernel tests.
#include <cmath>
#include <complex>

namespace wirax::test {

namespace gk {
// Nodes run from the interval's end inward to the centre. Those at odd indices 1, 3, 5 and 7
// belong to both rules and pair with wg[0] to wg[3], so the three tables must keep this order.
constexpr double xk[8] = {0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
                          0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
                          0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
                          0.207784955007898467600689403773245, 0.000000000000000000000000000000000};
constexpr double wk[8] = {0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
                          0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
                          0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
                          0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
constexpr double wg[4] = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                          0.381830050505118944950369775488975, 0.417959183673469387755102040816327};
}  // namespace gk

inline double quadratureNorm(double x) {
    return std::fabs(x);
}
inline double quadratureNorm(const std::complex<double>& x) {
    return std::abs(x);
}

// Integral of f over [a, b] to absolute tolerance tol (or rounding level) by bisection. T needs +, * double
// and a quadratureNorm found by lookup or ADL.
template <typename T, typename F>
T gaussKronrod(F&& f, double a, double b, double tol, int depth = 0) {
    const double c = 0.5 * (a + b), h = 0.5 * (b - a);
    const T fc = f(c);
    T kronrod = fc * gk::wk[7];
    T gauss = fc * gk::wg[3];
    for (int i = 0; i < 7; ++i) {
        const double dx = h * gk::xk[i];
        const T sum = f(c - dx) + f(c + dx);
        kronrod = kronrod + sum * gk::wk[i];
        if (i % 2 == 1) gauss = gauss + sum * gk::wg[i / 2];
    }
    kronrod = kronrod * h;
    gauss = gauss * h;
    const double err = quadratureNorm(kronrod - gauss);
    // At depth 40 the estimate is returned even if neither tolerance is met, with no sign to the
    // caller.
    if (err <= tol || err <= 1e-14 * quadratureNorm(kronrod) || depth >= 40) return kronrod;
    // Each half gets half the tolerance, so the accepted error estimates still add up to at most
    // tol.
    return gaussKronrod<T>(f, a, c, 0.5 * tol, depth + 1) + gaussKronrod<T>(f, c, b, 0.5 * tol, depth + 1);
}

}  // namespace wirax::test
