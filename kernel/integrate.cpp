#include "kernel/integrate.hpp"

#include <algorithm>
#include <cmath>

#include "platform/check.hpp"
#include "platform/format.hpp"
#include "platform/output.hpp"

namespace wirax {

namespace {

constexpr int finestSteps = 65536;      // largest number of steps per range
constexpr int acceptsBeforeDouble = 4;  // accepted steps at one width before the width doubles
constexpr double relativeTolerance = 1.0e-6;
constexpr double convergedMagnitude = 1.0e-37;

// A coarser estimate (r1, i1) agrees with a finer one (r2, i2), relative to the larger part of the
// finer one.
inline bool converged(double r1, double i1, double r2, double i2) {
    const double den = std::max(std::fabs(r2), std::fabs(i2));
    if (den < convergedMagnitude) return true;
    return std::fabs(r1 - r2) / den <= relativeTolerance && std::fabs(i1 - i2) / den <= relativeTolerance;
}

void stepSizeWarning(OutputSink* screen, double z) {
    if (screen != nullptr) screen->line(" STEP SIZE LIMITED AT Z=" + fmtF(z, 10, 5));
}

}  // namespace

KernelIntegral integrateKernel(const IntegrandContext& ic, OutputSink* screen, double lower, double upper,
                               double b, bool selfTerm) {
    WIRAX_ASSERT(lower <= upper);
    WIRAX_ASSERT(!selfTerm || (lower <= 0.0 && upper >= 0.0));  // the self range is symmetric about 0
    double z = lower;
    const double ze = selfTerm ? 0.0 : upper;
    const double s = ze - z;
    const double ep = s / (10.0 * finestSteps);
    const double zend = ze - ep;
    double sgr = 0, sgi = 0;
    int ns = 1;
    int nt = 0;
    KernelSample g1 = kernelIntegrand(ic, z);
    for (;;) {
        double dz = s / ns;
        if (z + dz > ze) {
            dz = ze - z;
            if (std::fabs(dz) <= ep) break;
        }
        double dzot = dz * 0.5;
        KernelSample g3 = kernelIntegrand(ic, z + dzot);
        KernelSample g5 = kernelIntegrand(ic, z + dz);
        for (;;) {
            // Trapezoid on one and two panels, then the Simpson extrapolation.
            const double t00r = (g1.co + g5.co) * dzot, t00i = (g1.si + g5.si) * dzot;
            const double t01r = (t00r + dz * g3.co) * 0.5, t01i = (t00i + dz * g3.si) * 0.5;
            const double t10r = (4.0 * t01r - t00r) / 3.0, t10i = (4.0 * t01i - t00i) / 3.0;
            if (converged(t01r, t01i, t10r, t10i)) {
                sgr += t10r;
                sgi += t10i;
                nt += 2;
                break;
            }
            // Four panels: Simpson again and the Boole extrapolation.
            const KernelSample g2 = kernelIntegrand(ic, z + 0.25 * dz);
            const KernelSample g4 = kernelIntegrand(ic, z + 0.75 * dz);
            const double t02r = (t01r + dzot * (g2.co + g4.co)) * 0.5;
            const double t02i = (t01i + dzot * (g2.si + g4.si)) * 0.5;
            const double t11r = (4.0 * t02r - t01r) / 3.0, t11i = (4.0 * t02i - t01i) / 3.0;
            const double t20r = (16.0 * t11r - t10r) / 15.0, t20i = (16.0 * t11i - t10i) / 15.0;
            if (converged(t11r, t11i, t20r, t20i)) {
                sgr += t20r;
                sgi += t20i;
                nt += 1;
                break;
            }
            nt = 0;
            if (ns >= finestSteps) {
                stepSizeWarning(screen, z);
                sgr += t20r;
                sgi += t20i;
                nt = 1;
                break;
            }
            // Halve the step; the old midpoint and quarter point become the new end and midpoint.
            ns *= 2;
            dz = s / ns;
            dzot = dz * 0.5;
            g5 = g3;
            g3 = g2;
        }
        z += dz;
        if (z >= zend) break;
        g1 = g5;
        if (nt >= acceptsBeforeDouble && ns > 1) {
            ns /= 2;
            nt = 1;
        }
    }
    KernelIntegral result;
    if (selfTerm) {
        // Twice the half range, plus twice the integral of 1/R over it: asinh(s/b).
        result.sgr = 2.0 * (sgr + std::log((std::sqrt(s * s + b * b) + s) / b));
        result.sgi = 2.0 * sgi;
    } else {
        result.sgr = sgr;
        result.sgi = sgi;
    }
    return result;
}

}  // namespace wirax
