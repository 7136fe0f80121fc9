#include "kernel/integrate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "kernel/reference_quadrature.hpp"
#include "platform/constants.hpp"
#include "platform/output.hpp"

namespace wirax {
namespace {

using C = std::complex<double>;

// Reference integral of e^(-jR)/R, as (integral of cos R / R, integral of sin R / R), over
// [lower, upper], split at the peak for accuracy.
C referenceKernelIntegral(double zpk, double b, double lower, double upper) {
    const auto f = [&](double z) {
        const double r = std::sqrt((z - zpk) * (z - zpk) + b * b);
        return C(std::cos(r) / r, std::sin(r) / r);
    };
    const double mid = std::min(std::max(zpk, lower), upper);
    return test::gaussKronrod<C>(f, lower, mid, 1e-15) + test::gaussKronrod<C>(f, mid, upper, 1e-15);
}

IntegrandContext contextFor(double zpk, double b, bool selfTerm) {
    IntegrandContext ic;
    ic.zpk = zpk;
    ic.rkb2 = b * b;
    ic.selfTerm = selfTerm;
    return ic;
}

struct IntegralCase {
    const char* name;
    double halfLength;  // wavelengths; the range is k times [-half, +half]
    double zp;          // wavelengths
    double rho;         // wavelengths
};

// Against the reference, for observation points off the segment (not the self term).
TEST(IntegrateKernel, MatchesReferenceOffTheSegment) {
    const IntegralCase cases[] = {
        {"far along and across", 0.05, 0.9, 0.6},
        {"far broadside", 0.025, 0.0, 0.8},
        {"parallel wire", 0.05, 0.0, 0.05},
        {"neighbour on axis", 0.025, 0.05, 0.001},
        {"near, peak inside", 0.05, 0.02, 0.003},
        {"near, long segment", 0.2, -0.07, 0.01},
        {"thin wire alongside, offset", 0.05, 0.03, 0.0005},
    };
    BufferSink screen;
    for (const auto& c : cases) {
        const double lower = -twoPi * c.halfLength, upper = twoPi * c.halfLength;
        const double zpk = twoPi * c.zp, b = twoPi * c.rho;
        const KernelIntegral got =
            integrateKernel(contextFor(zpk, b, false), &screen, lower, upper, b, false);
        const C ref = referenceKernelIntegral(zpk, b, lower, upper);
        EXPECT_NEAR(got.sgr, ref.real(), 1e-5 * std::abs(ref)) << c.name;
        EXPECT_NEAR(got.sgi, ref.imag(), 1e-5 * std::abs(ref)) << c.name;
    }
    EXPECT_TRUE(screen.lines.empty());
}

// The self term integrates (cos R - 1)/R over the minus half and restores the 1/R part in closed
// form; the result must be the full-range integral of e^(-jR)/R at the centre.
TEST(IntegrateKernel, SelfTermEqualsFullRangeIntegral) {
    const double cases[][2] = {{0.05, 0.001}, {0.02, 0.0001}, {0.1, 0.005}, {0.004, 0.001}, {0.01, 1e-6}};
    BufferSink screen;
    for (const auto& c : cases) {
        const double shk = twoPi * c[0] / 2, b = twoPi * c[1];
        const KernelIntegral got = integrateKernel(contextFor(0.0, b, true), &screen, -shk, shk, b, true);
        const C ref = referenceKernelIntegral(0.0, b, -shk, shk);
        EXPECT_NEAR(got.sgr, ref.real(), 1e-7 * std::abs(ref)) << c[0] << " " << c[1];
        EXPECT_NEAR(got.sgi, ref.imag(), 1e-7 * std::abs(ref)) << c[0] << " " << c[1];
        // The same point integrated without the singular treatment agrees (less accurately).
        const KernelIntegral plain = integrateKernel(contextFor(0.0, b, false), nullptr, -shk, shk, b, false);
        EXPECT_NEAR(plain.sgr, got.sgr, 1e-5 * std::abs(ref)) << c[0] << " " << c[1];
    }
    EXPECT_TRUE(screen.lines.empty());
}

TEST(KernelIntegrand, SelfSeriesJoinsTheDirectForm) {
    // Below R = 0.2 the self integrand is a series; it must match (cos R - 1)/R on both sides.
    for (const double r : {0.2 - 1e-12, 0.2, 0.15, 0.05, 1e-4}) {
        const KernelSample g = kernelIntegrand(contextFor(0.0, r, true), 0.0);
        // The series is truncated after R^5: 3e-10 off at R = 0.2.
        EXPECT_NEAR(g.co, (std::cos(r) - 1.0) / r, 4e-10) << r;
        EXPECT_NEAR(g.si, std::sin(r) / r, 1e-15) << r;
    }
    // Far below 0.2 the direct form would cancel; the series keeps full precision.
    const double tiny = 1e-7;
    EXPECT_NEAR(kernelIntegrand(contextFor(0.0, tiny, true), 0.0).co, -tiny / 2, 1e-12 * tiny);
    const KernelSample plain = kernelIntegrand(contextFor(1.0, 0.3, false), 1.4);  // R = 0.5
    EXPECT_NEAR(plain.co, std::cos(0.5) / 0.5, 1e-15);
}

TEST(IntegrateKernel, ZeroRangeConvergesAtOnce) {
    // A vanishing estimate is accepted outright instead of halving down to the finest step.
    BufferSink screen;
    const KernelIntegral got = integrateKernel(contextFor(0.3, 0.2, false), &screen, 0.4, 0.4, 0.2, false);
    EXPECT_EQ(got.sgr, 0.0);
    EXPECT_EQ(got.sgi, 0.0);
    EXPECT_TRUE(screen.lines.empty());
}

TEST(IntegrateKernel, FinestStepWarnsAndGoesOn) {
    // A peak far narrower than the finest step (range / 65536) cannot meet the tolerance.
    BufferSink screen;
    const double zpk = 0.1234567, b = 1e-12;
    const KernelIntegral got = integrateKernel(contextFor(zpk, b, false), &screen, -0.5, 0.5, b, false);
    const double finest = 1.0 / 65536;
    ASSERT_FALSE(screen.lines.empty());
    bool peakStepWarned = false;
    for (const auto& line : screen.lines) {
        ASSERT_EQ(line.size(), 34u) << line;
        EXPECT_EQ(line.substr(0, 24), " STEP SIZE LIMITED AT Z=");
        // Only finest steps close to the peak fail; the one holding the peak must be among them.
        const double z = std::stod(line.substr(24));
        EXPECT_LE(std::fabs(z - zpk), 10 * finest) << line;
        if (z <= zpk + 1e-5 && z >= zpk - finest - 1e-5) peakStepWarned = true;
    }
    EXPECT_TRUE(peakStepWarned);
    EXPECT_TRUE(std::isfinite(got.sgr));
    EXPECT_TRUE(std::isfinite(got.sgi));
    // Without a sink the same integral runs silently to the same value.
    const KernelIntegral quiet = integrateKernel(contextFor(zpk, b, false), nullptr, -0.5, 0.5, b, false);
    EXPECT_EQ(quiet.sgr, got.sgr);
    EXPECT_EQ(quiet.sgi, got.sgi);
}

}  // namespace
}  // namespace wirax
