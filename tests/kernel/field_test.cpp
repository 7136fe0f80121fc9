#include "kernel/field.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/field_terms.hpp"
#include "kernel/reference_quadrature.hpp"
#include "kernel/segment_fixture.hpp"
#include "platform/constants.hpp"
#include "platform/output.hpp"

namespace wirax {
namespace {

using C = std::complex<double>;
using Vec = std::array<double, 3>;
using Field = std::array<C, 3>;
constexpr double k = twoPi;

// Six complex sums for the reference quadrature.
struct Six {
    std::array<C, 6> v{};
    friend Six operator+(const Six& a, const Six& b) {
        Six r;
        for (int c = 0; c < 6; ++c) r.v[c] = a.v[c] + b.v[c];
        return r;
    }
    friend Six operator-(const Six& a, const Six& b) {
        Six r;
        for (int c = 0; c < 6; ++c) r.v[c] = a.v[c] - b.v[c];
        return r;
    }
    friend Six operator*(const Six& a, double w) {
        Six r;
        for (int c = 0; c < 6; ++c) r.v[c] = a.v[c] * w;
        return r;
    }
    friend double quadratureNorm(const Six& a) {
        double m = 0;
        for (const C& x : a.v) m = std::max(m, std::abs(x));
        return m;
    }
};

enum Current { constantCurrent, sineCurrent, cosineCurrent };

struct Source {
    Vec centre, u;
    double length;
};

// Field of a current filament on the segment axis, straight from Maxwell's equations and
// independent of the kernel's closed forms (e^(jwt), lengths in wavelengths):
//   E = -(j eta / (4 pi k)) { k^2 Int I G u ds - grad[ I(h) G+ - I(-h) G- - Int I' G ds ] },
// G = e^(-jkR)/R; the line charge is -I'/(jw), the end charges are +-I(+-h)/(jw).
Field filamentField(const Source& src, Current current, const Vec& obs) {
    const double h = 0.5 * src.length;
    const auto I = [&](double s) {
        return current == constantCurrent ? 1.0 : current == sineCurrent ? std::sin(k * s) : std::cos(k * s);
    };
    const auto dI = [&](double s) {
        return current == constantCurrent ? 0.0
               : current == sineCurrent   ? k * std::cos(k * s)
                                          : -k * std::sin(k * s);
    };
    // G and its gradient with respect to the observation point, for the source point at s.
    const auto greens = [&](double s, C& g, Field& grad) {
        Vec d;
        for (int c = 0; c < 3; ++c) d[c] = obs[c] - src.centre[c] - s * src.u[c];
        const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        g = std::exp(C(0, -k * r)) / r;
        const C dgdr = -C(1, k * r) * g / r;
        for (int c = 0; c < 3; ++c) grad[c] = dgdr * d[c] / r;
    };
    const auto integrand = [&](double s) {
        C g;
        Field grad;
        greens(s, g, grad);
        Six v;
        for (int c = 0; c < 3; ++c) {
            v.v[c] = k * k * I(s) * g * src.u[c];
            v.v[3 + c] = dI(s) * grad[c];
        }
        return v;
    };
    double zp = 0;
    for (int c = 0; c < 3; ++c) zp += (obs[c] - src.centre[c]) * src.u[c];
    const double mid = std::min(std::max(zp, -h), h);
    const Six in = test::gaussKronrod<Six>(integrand, -h, mid, 1e-12) +
                   test::gaussKronrod<Six>(integrand, mid, h, 1e-12);
    C gPlus, gMinus;
    Field gradPlus, gradMinus;
    greens(h, gPlus, gradPlus);
    greens(-h, gMinus, gradMinus);
    const C factor(0, -eta / (4 * pi * k));
    Field e;
    for (int c = 0; c < 3; ++c)
        e[c] = factor * (in.v[c] - (I(h) * gradPlus[c] - I(-h) * gradMinus[c] - in.v[3 + c]));
    return e;
}

// Field of the same current spread evenly over a tube of the given radius around the axis.
Field tubeField(const Source& src, double radius, Current current, const Vec& obs) {
    // Two unit vectors across the axis.
    Vec p = std::fabs(src.u[0]) < 0.9 ? Vec{1, 0, 0} : Vec{0, 1, 0};
    double pu = p[0] * src.u[0] + p[1] * src.u[1] + p[2] * src.u[2];
    for (int c = 0; c < 3; ++c) p[c] -= pu * src.u[c];
    const double pn = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    for (double& x : p) x /= pn;
    const Vec q = {src.u[1] * p[2] - src.u[2] * p[1], src.u[2] * p[0] - src.u[0] * p[2],
                   src.u[0] * p[1] - src.u[1] * p[0]};
    const int n = 96;  // the periodic trapezoid rule converges geometrically
    Field e{};
    for (int i = 0; i < n; ++i) {
        const double phi = twoPi * (i + 0.5) / n;
        Source filament = src;
        for (int c = 0; c < 3; ++c)
            filament.centre[c] += radius * (std::cos(phi) * p[c] + std::sin(phi) * q[c]);
        const Field f = filamentField(filament, current, obs);
        for (int c = 0; c < 3; ++c) e[c] += f[c] / double(n);
    }
    return e;
}

Field part(const SegmentField& f, Current current) {
    const C(&v)[3] = current == constantCurrent ? f.constant : current == sineCurrent ? f.sine : f.cosine;
    return {v[0], v[1], v[2]};
}

double magnitude(const Field& f) {
    return std::sqrt(std::norm(f[0]) + std::norm(f[1]) + std::norm(f[2]));
}
double distance(const Field& a, const Field& b) {
    return magnitude({a[0] - b[0], a[1] - b[1], a[2] - b[2]});
}

FieldContext contextFor(const Source& src, double radius, int extended, double approximationDistance = 10.0) {
    FieldContext fc;
    fc.source.length = src.length;
    fc.source.radius = radius;
    for (int c = 0; c < 3; ++c) {
        fc.source.centre[c] = src.centre[c];
        fc.source.direction[c] = src.u[c];
    }
    fc.source.minusEnd = fc.source.plusEnd = EndKind::free;
    fc.settings.extendedKernel = extended;
    fc.settings.approximationDistance = approximationDistance;
    return fc;
}

// An oblique source segment and an observation point at axial zp and radial distance rho from it.
const double invSqrt14 = 1 / std::sqrt(14.0);
const Source oblique = {{0.2, -0.1, 0.3}, {1 * invSqrt14, 2 * invSqrt14, 3 * invSqrt14}, 0.1};
const Vec across = {2 / std::sqrt(5.0), -1 / std::sqrt(5.0), 0};  // normal to oblique.u

Vec pointAt(const Source& s, double zp, double rho, const Vec& radial = across) {
    Vec p;
    for (int c = 0; c < 3; ++c) p[c] = s.centre[c] + zp * s.u[c] + rho * radial[c];
    return p;
}

TEST(SegmentField, ClassicKernelIsTheFilamentField) {
    struct Case {
        const char* name;
        double zp, rho;
    };
    const Case cases[] = {
        {"close beside the middle", 0.02, 0.01}, {"well off", 0.3, 0.2},
        {"off the minus end", -0.15, 0.005},     {"alongside, thin", 0.04, 0.001},
        {"on the axis beyond", 0.12, 0.0},
    };
    for (const auto& c : cases) {
        FieldContext fc = contextFor(oblique, 0.001, 0);
        const Vec p = pointAt(oblique, c.zp, c.rho);
        const SegmentField f = fieldOfSegment(fc, p[0], p[1], p[2], 0.0, 1);
        for (Current cur : {constantCurrent, sineCurrent, cosineCurrent}) {
            SCOPED_TRACE(std::string(c.name) + " current " + std::to_string(cur));
            const Field ref = filamentField(oblique, cur, p);
            EXPECT_LE(distance(part(f, cur), ref), 2e-6 * magnitude(ref));
        }
    }
}

TEST(SegmentField, ObservationRadiusWidensTheDistanceAndShortensTheRadialVector) {
    // Radial distance 0.01 with observation radius 0.02: the kernel sees rho = sqrt(0.01^2+0.02^2)
    // and applies the radial field along a vector of length 0.01/rho.
    const double rv = 0.01, aObs = 0.02, rh = std::hypot(rv, aObs);
    FieldContext fc = contextFor(oblique, 0.001, 0);
    const Vec p = pointAt(oblique, 0.03, rv);
    const SegmentField f = fieldOfSegment(fc, p[0], p[1], p[2], aObs, 1);
    for (Current cur : {constantCurrent, sineCurrent, cosineCurrent}) {
        const Field ref = filamentField(oblique, cur, pointAt(oblique, 0.03, rh));
        C axial = 0, radial = 0;
        for (int c = 0; c < 3; ++c) {
            axial += ref[c] * oblique.u[c];
            radial += ref[c] * across[c];
        }
        Field expected;
        for (int c = 0; c < 3; ++c) expected[c] = axial * oblique.u[c] + radial * (rv / rh) * across[c];
        EXPECT_LE(distance(part(f, cur), expected), 2e-6 * magnitude(expected)) << cur;
    }
}

TEST(SegmentField, OnAxisHasNoRadialPart) {
    const Source along = {{0, 0, 0}, {0, 0, 1}, 0.05};
    for (int extended : {0, 1}) {
        FieldContext fc = contextFor(along, 0.001, extended);
        const SegmentField f = fieldOfSegment(fc, 0, 0, 0.1, 0.0, 1);
        for (Current cur : {constantCurrent, sineCurrent, cosineCurrent}) {
            EXPECT_EQ(part(f, cur)[0], C(0.0)) << extended << cur;
            EXPECT_EQ(part(f, cur)[1], C(0.0)) << extended << cur;
            EXPECT_TRUE(std::isfinite(std::abs(part(f, cur)[2])));
        }
        EXPECT_GT(std::abs(f.constant[2]), 0.0);
    }
}

TEST(SegmentField, SelfTermMatchesTheSurfaceField) {
    // At the segment's own centre, one radius off the axis: the singular treatment must give the
    // field of the axial filament there.
    for (const double radius : {0.001, 0.0001}) {
        const Source s = {{0.1, 0.2, 0.3}, {0, 1, 0}, 0.05};
        FieldContext fc = contextFor(s, radius, 0);
        const SegmentField self = fieldOfSegment(fc, 0.1, 0.2, 0.3, radius, 0);
        const Field ref = filamentField(s, constantCurrent, {0.1 + radius, 0.2, 0.3});
        EXPECT_NEAR(std::abs(self.constant[1] - ref[1]), 0.0, 2e-6 * magnitude(ref)) << radius;
        // On the axis the radial direction vanishes, so only the axial field is present.
        EXPECT_EQ(self.constant[0], C(0.0));
        EXPECT_EQ(self.constant[2], C(0.0));
    }
}

TEST(SegmentField, ThreeRegimesAgree) {
    // 0.05 wavelength segment, radius 0.001, observed 0.5 off the axis and 0.3 along it.
    const Source s = {{0, 0, 0}, {0, 0, 1}, 0.05};
    const double x = 0.5, z = 0.3;
    FieldContext classic = contextFor(s, 0.001, 0), extended = contextFor(s, 0.001, 1);
    FieldContext lumped = contextFor(s, 0.001, 0, 0.5);
    const SegmentField fc = fieldOfSegment(classic, x, 0, z, 0.0, 1);
    const SegmentField fe = fieldOfSegment(extended, x, 0, z, 0.0, 1);
    const SegmentField fl = fieldOfSegment(lumped, x, 0, z, 0.0, 1);
    for (Current cur : {constantCurrent, cosineCurrent}) {
        const double m = magnitude(part(fc, cur));
        EXPECT_LE(distance(part(fc, cur), part(fl, cur)), 3e-3 * m) << cur;
        EXPECT_LE(distance(part(fe, cur), part(fl, cur)), 3e-3 * m) << cur;
        EXPECT_LE(distance(part(fc, cur), part(fe, cur)), 2e-5 * m) << cur;
        EXPECT_GT(distance(part(fc, cur), part(fl, cur)), 0.0) << cur;
    }
    // The lumped element carries no sine current.
    EXPECT_EQ(magnitude(part(fl, sineCurrent)), 0.0);
}

TEST(SegmentField, LumpedFromTheApproximationDistanceOn) {
    // The sine current has no field in the lumped element, so it shows which regime was taken.
    const Source s = {{0, 0, 0}, {1, 0, 0}, 0.05};
    for (const double distanceAt : {0.4, 0.4 * (1 + 1e-12)}) {
        FieldContext fc = contextFor(s, 0.001, 0, distanceAt);
        const SegmentField f = fieldOfSegment(fc, 0.24, 0.32, 0, 0.0, 1);  // r = 0.4
        const bool lumped = magnitude(part(f, sineCurrent)) == 0.0;
        EXPECT_EQ(lumped, distanceAt == 0.4) << distanceAt;
    }
    // Far away the lumped element is the filament's field to order (k length)^2.
    FieldContext fc = contextFor(s, 0.001, 0, 1.0);
    const Vec p = {1.3, 2.1, -0.4};
    const SegmentField f = fieldOfSegment(fc, p[0], p[1], p[2], 0.0, 1);
    for (Current cur : {constantCurrent, cosineCurrent}) {
        const Field ref = filamentField(s, cur, p);
        EXPECT_LE(distance(part(f, cur), ref), 3e-3 * magnitude(ref)) << cur;
    }
}

TEST(ExtendedKernel, IsTheFieldOfATubeCurrent) {
    // A thick segment (radius 0.01) seen from outside and from inside its tube: the classic kernel
    // misses the a^2 terms of the tube current, the extended kernel carries them (free ends).
    const Source s = {{0, 0, 0}, {0, 0, 1}, 0.1};
    const double a = 0.01;
    for (const Vec& p : {Vec{0.04, 0, 0.02}, Vec{0.03, 0, 0.09}, Vec{0.004, 0, 0.09}, Vec{0.006, 0, 0.07},
                         Vec{0.004, 0, 0.0}}) {
        FieldContext classic = contextFor(s, a, 0), extended = contextFor(s, a, 1);
        const SegmentField fc = fieldOfSegment(classic, p[0], p[1], p[2], 0.0, 1);
        const SegmentField fe = fieldOfSegment(extended, p[0], p[1], p[2], 0.0, 1);
        for (Current cur : {constantCurrent, sineCurrent, cosineCurrent}) {
            const Field ref = tubeField(s, a, cur, p);
            const double classicError = distance(part(fc, cur), ref);
            const double extendedError = distance(part(fe, cur), ref);
            EXPECT_LT(extendedError, 0.1 * classicError) << p[0] << " " << p[2] << " " << cur;
            EXPECT_LT(extendedError, 0.01 * magnitude(ref)) << p[0] << " " << p[2] << " " << cur;
        }
    }
}

// Integral of e^(-jR)/R in the kernel's normalised variables, by the reference quadrature.
C referenceKernelIntegral(double zp, double rho, double length) {
    const double zpk = k * zp, b = k * rho, shk = k * length / 2;
    const auto f = [&](double z) {
        const double r = std::sqrt((z - zpk) * (z - zpk) + b * b);
        return C(std::cos(r) / r, -std::sin(r) / r);
    };
    const double mid = std::min(std::max(zpk, -shk), shk);
    return test::gaussKronrod<C>(f, -shk, mid, 1e-14) + test::gaussKronrod<C>(f, mid, shk, 1e-14);
}

TEST(ExtendedKernel, JunctionEndsUseTheFilamentTerms) {
    // With filament end terms at both ends everything but ezk is the classic kernel's, inside the
    // tube as well (the end terms keep the true radial distance). ezk differs by its integral:
    // -con k^2 [(1 - (k ae)^2/4) I(rho_e) - I(rho)], rho_e = max(rho, a), ae = min(rho, a); for
    // rho >= a that is con k^2 (k a)^2/4 I(rho).
    const double a = 0.004, length = 0.08;
    const double rows[][2] = {{0.02, 3 * a}, {-0.06, a}, {0.0, 0.05}, {0.07, 0.5 * a}, {0.01, 0.25 * a}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r[0]) + " " + std::to_string(r[1]));
        FieldContext fc;
        const KernelFieldTerms ext =
            extendedKernelField(fc, a, length, r[0], r[1], false, EndKind::junction, EndKind::junction);
        const KernelFieldTerms cls = thinWireKernelField(fc, length, r[0], r[1], k, false);
        const double scale = std::abs(cls.ezk) + std::abs(cls.erk);
        for (const auto& [e, c] : {std::pair{ext.ezs, cls.ezs},
                                   {ext.ers, cls.ers},
                                   {ext.ezc, cls.ezc},
                                   {ext.erc, cls.erc},
                                   {ext.erk, cls.erk}})
            EXPECT_LE(std::abs(e - c), 1e-12 * (scale + std::abs(c)));
        const double rhoE = std::max(r[1], a), aE = std::min(r[1], a);
        const C expected = -kernelFactor * k * k *
                           ((1 - (k * aE) * (k * aE) / 4) * referenceKernelIntegral(r[0], rhoE, length) -
                            referenceKernelIntegral(r[0], r[1], length));
        EXPECT_LE(std::abs((ext.ezk - cls.ezk) - expected), 1e-5 * std::abs(expected));
    }
}

TEST(ExtendedKernel, InsideBranchBelowTheSourceRadiusOnly) {
    // Where the sine current's line charge sits on the tube, its radial field jumps at the surface:
    // rho = a itself is outside, just below is inside.
    const double a = 0.004, length = 0.08, zp = 0.01;
    FieldContext fc;
    for (EndKind end : {EndKind::smooth, EndKind::free}) {
        const int flag = static_cast<int>(end);
        const KernelFieldTerms at = extendedKernelField(fc, a, length, zp, a, false, end, end);
        const KernelFieldTerms above =
            extendedKernelField(fc, a, length, zp, a * (1 + 1e-9), false, end, end);
        const KernelFieldTerms below =
            extendedKernelField(fc, a, length, zp, a * (1 - 1e-9), false, end, end);
        EXPECT_LE(std::abs(at.erk - above.erk), 1e-6 * std::abs(at.erk)) << flag;
        EXPECT_LE(std::abs(at.ers - above.ers), 1e-6 * std::abs(at.ers)) << flag;
        EXPECT_GT(std::abs(at.ers - below.ers), 0.5 * std::abs(at.ers)) << flag;
        // The axial field is continuous through the surface.
        EXPECT_LE(std::abs(at.ezk - below.ezk), 1e-6 * std::abs(at.ezk)) << flag;
        EXPECT_LE(std::abs(at.ezc - below.ezc), 1e-6 * std::abs(at.ezc)) << flag;
    }
}

TEST(SegmentField, ClassifiesSourceEnds) {
    const double r = 0.001;
    // 1 -> 2 straight on, 3 reversed with its plus end at the plus end of 2.
    const auto line = [&](double radius3, double bendX) {
        return test::segmentTableOf({{{0, 0, 0}, {0, 0, 0.1}, r, 0, 2},
                                     {{0, 0, 0.1}, {0, 0, 0.2}, r, 1, -3},
                                     {{bendX, 0, 0.3}, {0, 0, 0.2}, radius3, 0, -2}});
    };
    const SegmentTable junction = test::segmentTableOf({{{-0.1, 0, 0}, {0, 0, 0}, r, 0, 2},
                                                        {{0, 0, 0}, {0.1, 0, 0}, r, 3, 0},
                                                        {{0, 0.1, 0}, {0, 0, 0}, r, 0, -1}});
    struct Case {
        const char* name;
        SegmentTable table;
        int segment;
        EndKind minusEnd, plusEnd;
    };
    const Case cases[] = {
        {"free and smooth", line(r, 0), 1, EndKind::free, EndKind::smooth},
        {"smooth both ways, reversed neighbour", line(r, 0), 2, EndKind::smooth, EndKind::smooth},
        {"reversed segment", line(r, 0), 3, EndKind::free, EndKind::smooth},
        {"radius within 1e-6", line(r * (1 + 0.5e-6), 0), 2, EndKind::smooth, EndKind::smooth},
        {"radius beyond 1e-6", line(r * (1 + 2e-6), 0), 2, EndKind::smooth, EndKind::junction},
        {"bend", line(r, 0.01), 2, EndKind::smooth, EndKind::junction},
        {"three-wire junction", junction, 1, EndKind::free, EndKind::junction},
        {"three-wire junction, minus end", junction, 2, EndKind::junction, EndKind::free},
    };
    for (const auto& c : cases) {
        FieldContext fc;
        fc.settings.extendedKernel = true;
        loadSourceSegment(fc, c.table, c.segment);
        EXPECT_EQ(fc.source.minusEnd, c.minusEnd) << c.name;
        EXPECT_EQ(fc.source.plusEnd, c.plusEnd) << c.name;
        EXPECT_EQ(fc.source.length, c.table.length[c.segment]) << c.name;
        EXPECT_EQ(fc.source.direction[2], c.table.dirZ[c.segment]) << c.name;
    }
    // The classic kernel leaves the ends unclassified.
    FieldContext fc;
    loadSourceSegment(fc, line(r, 0.01), 2);
    EXPECT_EQ(fc.source.plusEnd, EndKind::smooth);
    EXPECT_NEAR(fc.source.centre[2], 0.15, 1e-15);
}

TEST(SegmentField, StepSizeWarningGoesToTheContextScreen) {
    // An observation point 1e-12 wavelength off the axis within the segment: the integrand's peak
    // is far narrower than the finest step.
    const Source s = {{0, 0, 0}, {0, 0, 1}, 0.1};
    BufferSink screen;
    FieldContext fc = contextFor(s, 0.001, 0);
    fc.screen = &screen;
    fieldOfSegment(fc, 1e-12, 0, 0.0123, 0.0, 1);
    ASSERT_FALSE(screen.lines.empty());
    EXPECT_EQ(screen.lines[0].substr(0, 24), " STEP SIZE LIMITED AT Z=");
    EXPECT_NEAR(std::stod(screen.lines[0].substr(24)), k * 0.0123, 1e-3);
}

TEST(LumpedFields, EveryRangeGivesTheBitsOfTheFieldCallAndTheSameNearPoints) {
    // Matching points on a slanted line from inside to beyond the approximation distance, so near
    // and far points share the lanes of every width, and one point on the source's axis with a radius
    // below the on-axis distance (no radial direction); every range i1..i2 puts them in other lanes
    // and other tails.
    SegmentTable t;
    const auto add = [&t](const Vec& centre, const Vec& dir, double radius) {
        const int i = ++t.segmentCount;
        t.centreX[i] = centre[0], t.centreY[i] = centre[1], t.centreZ[i] = centre[2];
        t.dirX[i] = dir[0], t.dirY[i] = dir[1], t.dirZ[i] = dir[2];
        t.length[i] = 0.05;
        t.radius[i] = radius;
    };
    for (int n = 0; n < 22; ++n)
        add({0.05 + 0.11 * n, 0.02 + 0.017 * n, -0.3 + 0.05 * n}, {0.6, 0.0, 0.8}, 0.001 * (1 + n % 3));
    const Source& s = oblique;
    add(pointAt(s, 1.7, 0.0), {0, 0, 1}, 1e-11);
    using Lumped =
        void (*)(FieldContext&, const SegmentTable&, int, int, TangentialField*, std::vector<int>&);
    const Lumped forms[] = {lumpedTangentialFields, lumpedTangentialFieldsTwoLanes};
    const auto sameBits = [](const Complex& a, const Complex& b) {
        return std::memcmp(&a, &b, sizeof(Complex)) == 0;
    };
    int farSeen = 0;
    for (int i1 = 1; i1 <= 9; ++i1)
        for (int i2 = i1; i2 <= t.segmentCount; ++i2) {
            std::vector<int> nearOf[2];
            for (int f = 0; f < 2; ++f) {
                FieldContext fc = contextFor(s, 0.001, 0, 1.0);
                std::vector<TangentialField> out(static_cast<std::size_t>(i2 - i1 + 1));
                forms[f](fc, t, i1, i2, out.data(), nearOf[f]);
                for (int i = i1; i <= i2; ++i) {
                    FieldContext plain = contextFor(s, 0.001, 0, 1.0);
                    const SegmentField field =
                        fieldOfSegment(plain, t.centreX[i], t.centreY[i], t.centreZ[i], t.radius[i], i);
                    const bool lumped = magnitude(part(field, sineCurrent)) == 0.0;
                    const bool listed = std::find(nearOf[f].begin(), nearOf[f].end(), i) != nearOf[f].end();
                    ASSERT_EQ(listed, !lumped)
                        << "form " << f << ", points " << i1 << ".." << i2 << ", " << i;
                    if (listed) continue;
                    ++farSeen;
                    const TangentialField want = projectOnSegment(field, t, i);
                    const TangentialField& got = out[static_cast<std::size_t>(i - i1)];
                    EXPECT_TRUE(sameBits(got.constant, want.constant) && sameBits(got.sine, want.sine) &&
                                sameBits(got.cosine, want.cosine))
                        << "form " << f << ", points " << i1 << ".." << i2 << ", " << i;
                }
            }
            EXPECT_TRUE(std::is_sorted(nearOf[0].begin(), nearOf[0].end()));
            EXPECT_EQ(nearOf[0], nearOf[1]) << i1 << ".." << i2;
        }
    EXPECT_GT(farSeen, 1000);  // far points in most ranges, the axis point among them
}

}  // namespace
}  // namespace wirax
