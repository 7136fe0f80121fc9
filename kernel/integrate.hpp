#pragma once
// Adaptive Romberg integral of the free-space kernel e^(-jR)/R along a source segment, in
// normalised variables (lengths times k = 2 pi, so R is in radians).
#include <cmath>

#include "kernel/kernel_types.hpp"

namespace wirax {

class OutputSink;

struct KernelSample {
    double co = 0, si = 0;  // cosine and sine parts of the integrand
};

// The integrand at axial position zk: si = sin R / R; co = cos R / R, or for the self term
// (cos R - 1) / R, whose 1/R part integrateKernel adds back in closed form.
inline KernelSample kernelIntegrand(const IntegrandContext& ic, double zk) {
    const double dz = zk - ic.zpk;
    const double r = std::sqrt(dz * dz + ic.rkb2);
    const double c = std::cos(r);
    KernelSample g;
    g.si = std::sin(r) / r;
    if (!ic.selfTerm) {
        g.co = c / r;
    } else if (r >= 0.2) {
        g.co = (c - 1.0) / r;
    } else {
        const double r2 = r * r;
        g.co = ((-r2 * (1.0 / 720.0) + 1.0 / 24.0) * r2 - 0.5) * r;  // series of (cos R - 1) / R
    }
    return g;
}

struct KernelIntegral {
    double sgr = 0, sgi = 0;  // integrals of co and si; the kernel integral is sgr - j sgi
};

// Integral over zk from lower to upper; b = k times the radial distance. For the self term
// only [lower, 0] is integrated and the result is doubled, with the removed 1/R part
// restored in closed form. Reaching the finest step writes " STEP SIZE LIMITED AT Z=" to screen
// (when not null) and accepts the best estimate.
KernelIntegral integrateKernel(const IntegrandContext& ic, OutputSink* screen, double lower, double upper,
                               double b, bool selfTerm);

}  // namespace wirax
