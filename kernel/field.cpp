/*
 * Computes the electric field that a constant, a sine and a cosine current on one straight segment
 * produce at a point, with lengths in wavelengths. The source is first copied into the
 * FieldContext by loadSourceSegment; fieldOfSegment then splits the distance into axial and radial
 * parts and picks the lumped-element form far away, or the extended or thin-wire kernel nearby.
 * lumpedTangentialFields handles whole runs of matching points: it fills in the far ones several
 * at a time and lists the rest for the caller to pass to fieldOfSegment. The context also caches
 * sines and cosines of the source length between calls, so one context cannot serve two threads at
 * once.
 */
#include "kernel/field.hpp"

#include <cmath>
#include <vector>

#include "kernel/field_terms.hpp"
#include "kernel/integrate.hpp"
#include "platform/check.hpp"
#include "platform/constants.hpp"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace wirax {

namespace {

constexpr double onAxis = 1.0e-10;              // wavelengths: radial distance treated as zero
constexpr double collinearCosine = 0.999999;    // |u_j . u_m| at or above: collinear
constexpr double sameRadius = 1.0e-6;           // relative radius difference of like segments
constexpr double kSquared = 39.47841760435743;  // (2 pi)^2

inline Complex expMinusJ(double u) {
    return Complex(std::cos(u), -std::sin(u));
}

// One end of segment j with connection c: smooth continuation into one like segment (the
// neighbour's connection points straight back at j, collinear, same radius), free, or a junction.
EndKind endKind(const SegmentTable& t, int j, int c, bool minusEnd) {
    if (c == 0) return EndKind::free;
    const int m = std::abs(c);
    WIRAX_ASSERT(m >= 1 && m <= t.segmentCount);
    int back;
    int expected;
    // The sign of a connection tells which ends meet. Negative: the same ends touch, so the
    // neighbour's link is read at that same end and must be -j. Positive: opposite ends touch, and
    // it must be j. For the minus end of segment 5, c = -3 needs minusConnection[3] == -5, while c
    // = 3 needs plusConnection[3] == 5.
    if (c < 0) {
        back = minusEnd ? t.minusConnection[m] : t.plusConnection[m];
        expected = -j;
    } else {
        back = minusEnd ? t.plusConnection[m] : t.minusConnection[m];
        expected = j;
    }
    // A neighbour whose link leads to some other segment is not joined to j alone, so the end is
    // no simple continuation.
    if (back != expected) return EndKind::junction;
    const double dot = t.dirX[j] * t.dirX[m] + t.dirY[j] * t.dirY[m] + t.dirZ[j] * t.dirZ[m];
    // The magnitude is taken because segments joined at like ends point in opposite directions,
    // giving a cosine near -1. The limit allows a bend of about 0.08 degrees.
    if (std::fabs(dot) < collinearCosine) return EndKind::junction;
    if (std::fabs(t.radius[m] / t.radius[j] - 1.0) > sameRadius) return EndKind::junction;
    return EndKind::smooth;
}

// sin and cos of k * sh, for the half length sh of the source.
void halfLengthTerms(SourceTerms& t, double sh, double k) {
    // The exact comparison is a cache key, not a tolerance test: successive points on the same
    // source reuse the values, and a change of either sh or k recomputes both.
    if (t.halfLength == sh && t.k == k) return;
    const double shk = k * sh;
    t.sinHalf = std::sin(shk);
    t.cosHalf = std::cos(shk);
    t.halfLength = sh;
    t.k = k;
}

}  // namespace

// The end terms of a line filament: g = exp(-jkr)/r and gp = (1/r) dg/dr = -(1 + jkr) g / r^2.
// Multiplying gp by z or rho therefore gives the derivative of g along that direction. z and rho
// must not both be zero, since r divides.
FilamentEnd filamentEndTerms(double z, double rho, double k) {
    const double r = std::sqrt(z * z + rho * rho);
    FilamentEnd e;
    e.g = expMinusJ(k * r) / r;
    e.gp = -Complex(1.0, k * r) * e.g / (r * r);
    return e;
}

// The end terms of a current spread over a tube, as the filament's g plus corrections of order
// a^2. With a = 0 outside the tube they reduce to the filament terms: g1 = g, g1p = z gp, g2 =
// g/rho, g3 = rho gp. When `inside` is set the caller has swapped the two lengths, so rho is the
// tube radius and a the true radial distance. The wave number is fixed at 2 pi, so the lengths
// must be in wavelengths.
ExtendedEnd extendedEndTerms(double z, double rho, double a, int inside) {
    const double r2 = z * z + rho * rho;
    const double r = std::sqrt(r2);
    const double u = twoPi * r;
    const Complex g = expMinusJ(u) / r;
    const Complex gd = g / r2;
    const double a2 = a * a;
    // The sizes of the two corrections. For a = 0.01, rho = 0.1 and z = 0, r2 is 0.01, so t1 =
    // 0.0025 and t2 = 0.005.
    const double t1 = a2 * rho * rho / (4.0 * r2 * r2);
    const double t2 = a2 / (2.0 * r2);
    // Applying (1/r) d/dr to g once, twice and three times gives -c1 g/r^2, c2 g/r^4 and c3 g/r^6.
    // A change to one of these factors must be carried through the others.
    const Complex c1(1.0, u);
    const Complex c2 = 3.0 * c1 - u * u;
    const Complex c3 = Complex(6.0, u) * (u * u) - 15.0 * c1;
    ExtendedEnd e;
    // g1p is the z derivative of g1, and gzp that of the uncorrected g; extendedKernelField needs
    // both.
    e.g1 = g * (1.0 + t1 * c2 - t2 * c1);
    e.g1p = z * gd * (t1 * c3 - c1 + t2 * c2);
    e.gzp = -z * c1 * gd;
    if (inside == 0) {
        // g2 and g2p divide by rho, so on the axis they keep the values ExtendedEnd starts with.
        // g3, the rho derivative of g1, has rho as a factor and needs no such test.
        if (rho > onAxis) {
            e.g2 = g * (1.0 + t1 * c2) / rho;
            e.g2p = z * gd * (t1 * c3 - c1) / rho;
        }
        e.g3 = rho * gd * (t1 * c3 - c1 + 2.0 * t2 * c2);
    } else {
        // Here a is the distance from the axis, so g2, g2p and g3 all carry it as a factor and
        // vanish on the axis without a division. g3 is now the derivative of g1 with respect to a.
        const double ah = 0.5 * a;
        e.g2 = -ah * c1 * gd;
        e.g2p = z * ah * c2 * gd / r2;
        e.g3 = ah * c2 * gd * (rho * rho / r2) - a * c1 * gd;
    }
    return e;
}

// Evaluates the closed end expressions below plus one numerical integral. The integrand's
// parameters live in the context and must be set before integrateKernel runs. The wave number is
// an argument here, whereas the extended form fixes it at 2 pi; length, zp and rho must be in the
// matching unit.
KernelFieldTerms thinWireKernelField(FieldContext& fc, double length, double zp, double rho, double k,
                                     bool selfTerm) {
    const Complex con = kernelFactor;
    const double sh = 0.5 * length;
    const double shk = k * sh;
    halfLengthTerms(fc.terms, sh, k);
    const double ss = fc.terms.sinHalf;
    const double cs = fc.terms.cosHalf;
    // The integration runs over the phase k z' from -k sh to k sh. As dz'/r = d(k z')/(k r), this
    // scaling leaves the integral of g unchanged.
    fc.integrand.zpk = k * zp;
    fc.integrand.rkb2 = (k * rho) * (k * rho);
    fc.integrand.selfTerm = selfTerm;
    // Signed axial distances from the point to the ends: for length 0.1 and zp = 0.02, z2 = 0.03
    // and z1 = -0.07. The end formulas rely on these signs.
    const double z2 = sh - zp;     // to the plus end
    const double z1 = -(sh + zp);  // to the minus end
    const FilamentEnd e1 = filamentEndTerms(z1, rho, k);
    const FilamentEnd e2 = filamentEndTerms(z2, rho, k);
    const Complex gzp1 = e1.gp * z1;  // dg/dz at the minus end: gp z1
    const Complex gzp2 = e2.gp * z2;  // and at the plus end
    // With ss = sin(k sh), cs = cos(k sh) and con = j eta / (8 pi^2), the fields of the sine and
    // cosine currents close at the ends:
    //   ezs = con ((g2 - g1) k cs - (gzp2 + gzp1) ss),  ezc = -con ((g2 + g1) k ss + (gzp2 - gzp1) cs),
    //   erk = con rho (gp2 - gp1);
    // the constant current needs the integral of g over the source:
    //   ezk = -con ((gzp2 - gzp1) + k^2 integral of g dz').
    KernelFieldTerms f;
    f.ezs = con * ((e2.g - e1.g) * (cs * k) - (gzp2 + gzp1) * ss);
    f.ezc = -con * ((e2.g + e1.g) * (ss * k) + (gzp2 - gzp1) * cs);
    f.erk = con * (e2.gp - e1.gp) * rho;
    const KernelIntegral in = integrateKernel(fc.integrand, fc.screen, -shk, shk, k * rho, selfTerm);
    // The sine part of the integral is negated here, matching exp(-ju) = cos u - j sin u.
    f.ezk = -con * ((gzp2 - gzp1) + k * k * Complex(in.sgr, -in.sgi));
    // Both radial fields divide by rho, so close to the axis they keep their starting values; erk
    // is multiplied by rho and needs no test.
    if (rho >= onAxis) {
        f.ers =
            -con * ((gzp2 * z2 + gzp1 * z1 + e2.g + e1.g) * ss - (e2.g * z2 - e1.g * z1) * (cs * k)) / rho;
        f.erc =
            -con * ((gzp2 * z2 - gzp1 * z1 + e2.g - e1.g) * cs + (e2.g * z2 + e1.g * z1) * (ss * k)) / rho;
    }
    return f;
}

// Has the same structure as thinWireKernelField, but each end supplies its own terms according to
// its kind, and the integral is corrected for the tube radius. The end kinds have to be current
// for this source, which loadSourceSegment sees to when the extended kernel is set.
KernelFieldTerms extendedKernelField(FieldContext& fc, double a, double length, double zp, double rho,
                                     bool selfTerm, EndKind minusEnd, EndKind plusEnd) {
    const Complex con = kernelFactor;
    // Inside the source tube the roles of radial distance and radius are exchanged.
    const int inside = rho < a ? 1 : 0;
    // A point at rho = a counts as outside. For a = 0.002 and rho = 0.001 the exchange gives rhoE
    // = 0.002 and aE = 0.001, so aE never exceeds rhoE and the a^2 corrections stay moderate.
    const double rhoE = inside ? a : rho;
    const double aE = inside ? rho : a;
    const double sh = 0.5 * length;
    const double shk = twoPi * sh;
    halfLengthTerms(fc.terms, sh, twoPi);
    const double ss = fc.terms.sinHalf;
    const double cs = fc.terms.cosHalf;
    fc.integrand.zpk = twoPi * zp;
    fc.integrand.rkb2 = (twoPi * rhoE) * (twoPi * rhoE);
    fc.integrand.selfTerm = selfTerm;
    const double z2 = sh - zp;
    const double z1 = -(sh + zp);

    // Axial, radial and constant-current end terms at one end (ze, flag).
    struct EndTerms {
        Complex gz, gzp, gr, grp, grk, grkp;
    };
    const auto endTerms = [&](double ze, EndKind end) {
        EndTerms t;
        // Free and smooth ends are treated alike here; only a junction drops the tube corrections.
        if (end != EndKind::junction) {
            const ExtendedEnd e = extendedEndTerms(ze, rhoE, aE, inside);
            t = {e.g1, e.g1p, e.g2, e.g2p, e.g3, e.gzp};
        } else {
            // A junction, bend or change of radius: the filament terms at the true distance.
            const FilamentEnd e = filamentEndTerms(ze, rho, twoPi);
            t.gz = e.g;
            t.gzp = e.gp * ze;
            t.gr = e.g / rho;
            t.grp = t.gzp / rho;
            t.grk = e.gp * rho;
            // A zero here takes this end out of the bk2 correction of ezk below.
            t.grkp = 0.0;
        }
        return t;
    };
    const EndTerms m = endTerms(z1, minusEnd);
    const EndTerms p = endTerms(z2, plusEnd);
    const double k = twoPi;
    KernelFieldTerms f;
    f.ezs = con * ((p.gz - m.gz) * (cs * k) - (p.gzp + m.gzp) * ss);
    f.ezc = -con * ((p.gz + m.gz) * (ss * k) + (p.gzp - m.gzp) * cs);
    // The division by rho is already contained in gr and grp, so unlike the thin-wire form none
    // appears here.
    f.ers = -con * ((p.grp * z2 + p.gr + m.grp * z1 + m.gr) * ss - (p.gr * z2 - m.gr * z1) * (cs * k));
    f.erc = -con * ((p.grp * z2 + p.gr - m.grp * z1 - m.gr) * cs + (p.gr * z2 + m.gr * z1) * (ss * k));
    f.erk = con * (p.grk - m.grk);
    const KernelIntegral in = integrateKernel(fc.integrand, fc.screen, -shk, shk, twoPi * rhoE, selfTerm);
    // Axial integral weighted by 1 - (k ae)^2 / 4.
    const double bk2 = (twoPi * aE) * (twoPi * aE) / 4.0;
    // For aE = 0.01, bk2 is about 0.00099, so the integral is weighted by about 0.999; for aE = 0
    // the expression becomes that of the thin wire.
    f.ezk = -con *
            ((p.gzp - m.gzp) + kSquared * (1.0 - bk2) * Complex(in.sgr, -in.sgi) - bk2 * (p.grkp - m.grkp));
    return f;
}

// Replaces only the two end kinds in the context, not the geometry, so j must be the segment that
// is loaded there.
void classifySourceEnds(FieldContext& fc, const SegmentTable& segments, int j) {
    WIRAX_ASSERT(j >= 1 && j <= segments.segmentCount);
    fc.source.minusEnd = endKind(segments, j, segments.minusConnection[j], true);
    fc.source.plusEnd = endKind(segments, j, segments.plusConnection[j], false);
}

// The same classification for a single end, without a context or a loaded source.
EndKind segmentEndKind(const SegmentTable& segments, int j, bool minusEnd) {
    WIRAX_ASSERT(j >= 1 && j <= segments.segmentCount);
    return endKind(segments, j, minusEnd ? segments.minusConnection[j] : segments.plusConnection[j],
                   minusEnd);
}

// Must run before fieldOfSegment or the lumped routines, which read the source from the context
// alone. The cached sines need no reset, because they are keyed by the length they were computed
// for.
void loadSourceSegment(FieldContext& fc, const SegmentTable& segments, int j) {
    WIRAX_ASSERT(j >= 1 && j <= segments.segmentCount);
    WIRAX_ASSERT(segments.length[j] >= 0.0);
    SourceSegment& s = fc.source;
    s.length = segments.length[j];
    s.radius = segments.radius[j];
    s.centre[0] = segments.centreX[j];
    s.centre[1] = segments.centreY[j];
    s.centre[2] = segments.centreZ[j];
    s.direction[0] = segments.dirX[j];
    s.direction[1] = segments.dirY[j];
    s.direction[2] = segments.dirZ[j];
    // The thin-wire kernel does not read the end kinds, so the table lookup is made for the
    // extended kernel only.
    s.minusEnd = EndKind::smooth;
    s.plusEnd = EndKind::smooth;
    if (fc.settings.extendedKernel) classifySourceEnds(fc, segments, j);
}

// Returns x, y and z components for each of the three currents. Of segmentOffset only zero
// matters: it marks the point as the source segment's own, which the integration treats
// separately.
SegmentField fieldOfSegment(FieldContext& fc, double x, double y, double z, double aObs, int segmentOffset) {
    const bool selfTerm = segmentOffset == 0;
    const SourceSegment& src = fc.source;
    const double* u = src.direction;
    const double d[3] = {x - src.centre[0], y - src.centre[1], z - src.centre[2]};
    // Splits the offset into its projection on the axis and the perpendicular remainder, which
    // requires a unit direction vector.
    const double zp = d[0] * u[0] + d[1] * u[1] + d[2] * u[2];
    const double rv[3] = {d[0] - zp * u[0], d[1] - zp * u[1], d[2] - zp * u[2]};
    // Adding the observation radius in quadrature keeps rh above zero for a point on the axis. At
    // a segment's own centre with aObs = 0.001, rv is zero and rh = 0.001; rhat is then zero too,
    // so the radial field adds nothing.
    const double rh = std::sqrt(rv[0] * rv[0] + rv[1] * rv[1] + rv[2] * rv[2] + aObs * aObs);
    // Radial direction divided by rh, which includes the observation radius: slightly short of unit.
    double rhat[3] = {0, 0, 0};
    if (rh > onAxis) {
        rhat[0] = rv[0] / rh;
        rhat[1] = rv[1] / rh;
        rhat[2] = rv[2] / rh;
    }
    const double r = std::sqrt(zp * zp + rh * rh);

    KernelFieldTerms f;
    if (r >= fc.settings.approximationDistance) {
        // Lumped current element of moment length (constant) or sin(pi L)/pi (cosine current).
        const double rmag = twoPi * r;
        const double cth = zp / r;
        const double px = rh / r;
        const Complex txk = expMinusJ(rmag);
        const double py = twoPi * r * r;
        // tyk is the field along the line from source to point and tzk the field across it, for a
        // current element of unit moment. The next two lines turn them into components along and
        // away from the source's axis.
        const Complex tyk = eta * cth * txk * Complex(1.0, -1.0 / rmag) / py;
        const Complex tzk = eta * px * txk * Complex(1.0, rmag - 1.0 / rmag) / (2.0 * py);
        const Complex ezk = tyk * cth - tzk * px;
        const Complex erk = tyk * px + tzk * cth;
        // The moment is the integral of cos(2 pi z) over the segment: for L = 0.1 it is about
        // 0.0984, slightly below the length itself. It is recomputed only when the source length
        // changes.
        if (fc.terms.momentLength != src.length) {
            fc.terms.cosineMoment = std::sin(pi * src.length) / pi;
            fc.terms.momentLength = src.length;
        }
        const double fc1 = fc.terms.cosineMoment;
        f.ezc = ezk * fc1;
        f.erc = erk * fc1;
        f.ezk = ezk * src.length;
        f.erk = erk * src.length;
        // The sine current is odd about the segment's centre, so its net moment is zero.
        f.ezs = 0.0;
        f.ers = 0.0;
    } else if (fc.settings.extendedKernel) {
        f = extendedKernelField(fc, src.radius, src.length, zp, rh, selfTerm, src.minusEnd, src.plusEnd);
    } else {
        f = thinWireKernelField(fc, src.length, zp, rh, twoPi, selfTerm);
    }

    SegmentField out;
    for (int c = 0; c < 3; ++c) {
        out.constant[c] = f.ezk * u[c] + f.erk * rhat[c];
        out.sine[c] = f.ezs * u[c] + f.ers * rhat[c];
        out.cosine[c] = f.ezc * u[c] + f.erc * rhat[c];
    }
    return out;
}

#if defined(__SSE2__)
namespace {

// Two values at once (the compiler's vector operators), each lane rounded as the scalar operation
// rounds it, with no fused operations.
using Pair = __m128d;
inline Pair both(double x) {
    return _mm_set1_pd(x);
}

// Shares the cache used by fieldOfSegment, so points computed by either route get the same moment.
void cosineMomentOf(FieldContext& fc) {
    if (fc.terms.momentLength != fc.source.length) {
        fc.terms.cosineMoment = std::sin(pi * fc.source.length) / pi;
        fc.terms.momentLength = fc.source.length;
    }
}

}  // namespace

// Works on the centres of segments i1 to i2 as the matching points. out is indexed from i1, so
// point 8 with i1 = 5 goes to out[3]. Entries for points listed in `near`, in ascending order, are
// not written and are left to the caller.
void lumpedTangentialFieldsTwoLanes(FieldContext& fc, const SegmentTable& s, int i1, int i2,
                                    TangentialField* out, std::vector<int>& near) {
    WIRAX_ASSERT(i1 >= 1 && i2 <= s.segmentCount);
    near.clear();
    const SourceSegment& src = fc.source;
    cosineMomentOf(fc);
    const Pair c0 = both(src.centre[0]), c1 = both(src.centre[1]), c2 = both(src.centre[2]);
    const Pair u0 = both(src.direction[0]), u1 = both(src.direction[1]), u2 = both(src.direction[2]);
    const Pair fc1 = both(fc.terms.cosineMoment), length = both(src.length);
    const Pair zero = _mm_setzero_pd();
    const double limit = fc.settings.approximationDistance;
    for (int i = i1; i <= i2; i += 2) {
        // Points i and i + 1; the last one alone in both lanes.
        const bool two = i < i2;
        // A lone last point is copied into both lanes, since loading a pair would read one element
        // beyond it. Points 1 to 5 are taken as (1,2), (3,4), (5,5).
        const auto load = [two](const std::vector<double>& v, int at) {
            return two ? _mm_loadu_pd(&v[at]) : _mm_set1_pd(v[at]);
        };
        const Pair d0 = load(s.centreX, i) - c0, d1 = load(s.centreY, i) - c1, d2 = load(s.centreZ, i) - c2;
        const Pair zp = d0 * u0 + d1 * u1 + d2 * u2;
        const Pair rv0 = d0 - zp * u0, rv1 = d1 - zp * u1, rv2 = d2 - zp * u2;
        const Pair a = load(s.radius, i);
        const Pair rh = _mm_sqrt_pd(rv0 * rv0 + rv1 * rv1 + rv2 * rv2 + a * a);
        const Pair radial = _mm_cmpgt_pd(rh, both(onAxis));
        // The mask clears lanes where rh is not above onAxis, including the result of a division
        // by zero, which gives the zero rhat of fieldOfSegment.
        const Pair h0 = _mm_and_pd(radial, rv0 / rh), h1 = _mm_and_pd(radial, rv1 / rh),
                   h2 = _mm_and_pd(radial, rv2 / rh);
        const Pair r = _mm_sqrt_pd(zp * zp + rh * rh);
        alignas(16) double rs[2];
        _mm_store_pd(rs, r);
        // The second lane of a lone point is never far, so the copy is neither stored nor listed.
        bool isFar[2] = {rs[0] >= limit, two && rs[1] >= limit};
        if (!isFar[0] && !isFar[1]) {
            near.push_back(i);
            if (two) near.push_back(i + 1);
            continue;
        }
        // A near lane beside a far one keeps the factor 1; its result is computed but discarded
        // below.
        alignas(16) double cs[2] = {1.0, 1.0}, sn[2] = {0.0, 0.0};
        for (int l = 0; l < 2; ++l) {
            if (!isFar[l]) continue;
            const double arg = twoPi * rs[l];
            cs[l] = std::cos(arg);
            sn[l] = -std::sin(arg);
        }
        // As the complex arithmetic of fieldOfSegment does it, part by part: a product by a real is
        // taken part by part, (a + jb)(1 + jw) = (a - bw) + j(aw + b).
        const Pair twoPiR = both(twoPi) * r;
        const Pair cth = zp / r, px = rh / r;
        const Pair txr = _mm_load_pd(cs), txi = _mm_load_pd(sn);
        const Pair py = twoPiR * r;
        const Pair ey = both(eta) * cth, ez = both(eta) * px;
        const Pair ay = ey * txr, by = ey * txi;
        // wy and wz are the imaginary parts w of the two factors 1 + jw, for the fields along and
        // across the line to the point.
        const Pair wy = both(-1.0) / twoPiR;
        const Pair my = ay - by * wy, ny = ay * wy + by;
        const Pair az = ez * txr, bz = ez * txi;
        const Pair wz = twoPiR - both(1.0) / twoPiR;
        const Pair mz = az - bz * wz, nz = az * wz + bz;
        // Where a product comes out NaN in both parts, the library's product decides: fieldOfSegment.
        const Pair nan = _mm_or_pd(_mm_and_pd(_mm_cmpunord_pd(my, my), _mm_cmpunord_pd(ny, ny)),
                                   _mm_and_pd(_mm_cmpunord_pd(mz, mz), _mm_cmpunord_pd(nz, nz)));
        const int nanLanes = _mm_movemask_pd(nan);
        const Pair pz = both(2.0) * py;
        const Pair tyr = my / py, tyi = ny / py;
        const Pair tzr = mz / pz, tzi = nz / pz;
        const Pair ezkr = tyr * cth - tzr * px, ezki = tyi * cth - tzi * px;
        const Pair erkr = tyr * px + tzr * cth, erki = tyi * px + tzi * cth;
        const Pair v0 = load(s.dirX, i), v1 = load(s.dirY, i), v2 = load(s.dirZ, i);
        // Each part along the source's axis and radial direction, by x, y and z, then projected.
        const auto project = [&](Pair ax, Pair rad) {
            return (ax * u0 + rad * h0) * v0 + (ax * u1 + rad * h1) * v1 + (ax * u2 + rad * h2) * v2;
        };
        const Pair kr = project(ezkr * length, erkr * length), ki = project(ezki * length, erki * length);
        // Zero in both its real and imaginary parts, so one projection serves for both when the
        // result is stored.
        const Pair sr = project(zero, zero);
        const Pair cr = project(ezkr * fc1, erkr * fc1), ci = project(ezki * fc1, erki * fc1);
        alignas(16) double lanes[5][2];
        _mm_store_pd(lanes[0], kr);
        _mm_store_pd(lanes[1], ki);
        _mm_store_pd(lanes[2], sr);
        _mm_store_pd(lanes[3], cr);
        _mm_store_pd(lanes[4], ci);
        for (int l = 0; l < (two ? 2 : 1); ++l) {
            // A far lane with a NaN product is listed with the near ones, and fieldOfSegment then
            // evaluates it again by its own lumped branch.
            if (!isFar[l] || (nanLanes >> l & 1) != 0) {
                near.push_back(i + l);
                continue;
            }
            out[i + l - i1] = {Complex(lanes[0][l], lanes[1][l]), Complex(lanes[2][l], lanes[2][l]),
                               Complex(lanes[3][l], lanes[4][l])};
        }
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
namespace {

// Eight points at once, on processors with 512-bit lanes: the operations of the two-lane form, lane
// by lane (this file is built without fused operations, which those processors would offer).
using Eight = __m512d;
// Enables the wide instructions for the marked functions alone, so the rest of the file still runs
// on processors without them. A marked function may be called only after the processor has been
// checked.
#define WIRAX_EIGHT_LANES __attribute__((target("avx512f")))

WIRAX_EIGHT_LANES inline Eight all(double x) {
    return _mm512_set1_pd(x);
}
// Not _mm512_sqrt_pd, whose unset source lanes some compilers warn of.
WIRAX_EIGHT_LANES inline Eight root(Eight x) {
    return _mm512_maskz_sqrt_pd(0xff, x);
}
// Points i .. i + count - 1 of v; the lanes past them repeat the last one.
WIRAX_EIGHT_LANES inline Eight loadPoints(const std::vector<double>& v, int i, int count, __mmask8 lanes) {
    // Lanes outside the mask are not read from memory. With i = 9 and count = 3 the lanes hold
    // points 9, 10, 11 and then 11 five more times.
    return _mm512_mask_loadu_pd(_mm512_set1_pd(v[i + count - 1]), lanes, &v[i]);
}
// Must keep the grouping of `project` in the two-lane form, since another order of additions could
// round differently.
WIRAX_EIGHT_LANES inline Eight projected(Eight ax, Eight rad, const Eight (&u)[3], const Eight (&h)[3],
                                         const Eight (&v)[3]) {
    return (ax * u[0] + rad * h[0]) * v[0] + (ax * u[1] + rad * h[1]) * v[1] +
           (ax * u[2] + rad * h[2]) * v[2];
}

// Has the same contract for `out` and `near` as the two-lane form. The range check is left to
// lumpedTangentialFields.
WIRAX_EIGHT_LANES void lumpedEights(FieldContext& fc, const SegmentTable& s, int i1, int i2,
                                    TangentialField* out, std::vector<int>& near) {
    near.clear();
    const SourceSegment& src = fc.source;
    cosineMomentOf(fc);
    const Eight c0 = all(src.centre[0]), c1 = all(src.centre[1]), c2 = all(src.centre[2]);
    const Eight u[3] = {all(src.direction[0]), all(src.direction[1]), all(src.direction[2])};
    const Eight fc1 = all(fc.terms.cosineMoment), length = all(src.length);
    const Eight zero = _mm512_setzero_pd();
    const double limit = fc.settings.approximationDistance;
    for (int i = i1; i <= i2; i += 8) {
        const int count = std::min(8, i2 - i + 1);
        // One bit per real point: count = 3 gives 7 and count = 8 gives 255.
        const __mmask8 lanes = static_cast<__mmask8>((1u << count) - 1u);
        const Eight d0 = loadPoints(s.centreX, i, count, lanes) - c0;
        const Eight d1 = loadPoints(s.centreY, i, count, lanes) - c1;
        const Eight d2 = loadPoints(s.centreZ, i, count, lanes) - c2;
        const Eight zp = d0 * u[0] + d1 * u[1] + d2 * u[2];
        const Eight rv0 = d0 - zp * u[0], rv1 = d1 - zp * u[1], rv2 = d2 - zp * u[2];
        const Eight a = loadPoints(s.radius, i, count, lanes);
        const Eight rh = root(rv0 * rv0 + rv1 * rv1 + rv2 * rv2 + a * a);
        const __mmask8 radial = _mm512_cmp_pd_mask(rh, all(onAxis), _CMP_GT_OQ);
        const Eight h[3] = {_mm512_maskz_mov_pd(radial, rv0 / rh), _mm512_maskz_mov_pd(radial, rv1 / rh),
                            _mm512_maskz_mov_pd(radial, rv2 / rh)};
        const Eight r = root(zp * zp + rh * rh);
        // The mask removes the repeated lanes. A NaN distance compares false and so goes to the
        // near list.
        const unsigned far = _mm512_cmp_pd_mask(r, all(limit), _CMP_GE_OQ) & lanes;
        if (far == 0) {
            for (int l = 0; l < count; ++l) near.push_back(i + l);
            continue;
        }
        // The aligned stores and loads of eight doubles require this 64-byte alignment.
        alignas(64) double rs[8], cs[8], sn[8];
        _mm512_store_pd(rs, r);
        for (int l = 0; l < 8; ++l) {
            cs[l] = 1.0;
            sn[l] = 0.0;
            if ((far >> l & 1u) == 0) continue;
            const double arg = twoPi * rs[l];
            cs[l] = std::cos(arg);
            sn[l] = -std::sin(arg);
        }
        const Eight twoPiR = all(twoPi) * r;
        const Eight cth = zp / r, px = rh / r;
        const Eight txr = _mm512_load_pd(cs), txi = _mm512_load_pd(sn);
        const Eight py = twoPiR * r;
        const Eight ey = all(eta) * cth, ez = all(eta) * px;
        const Eight ay = ey * txr, by = ey * txi;
        const Eight wy = all(-1.0) / twoPiR;
        const Eight my = ay - by * wy, ny = ay * wy + by;
        const Eight az = ez * txr, bz = ez * txi;
        const Eight wz = twoPiR - all(1.0) / twoPiR;
        const Eight mz = az - bz * wz, nz = az * wz + bz;
        // A value is unordered with itself only if it is NaN. As in the two-lane form, a lane is
        // flagged when both parts of one product are NaN.
        const unsigned nan =
            (_mm512_cmp_pd_mask(my, my, _CMP_UNORD_Q) & _mm512_cmp_pd_mask(ny, ny, _CMP_UNORD_Q)) |
            (_mm512_cmp_pd_mask(mz, mz, _CMP_UNORD_Q) & _mm512_cmp_pd_mask(nz, nz, _CMP_UNORD_Q));
        const Eight pz = all(2.0) * py;
        const Eight tyr = my / py, tyi = ny / py;
        const Eight tzr = mz / pz, tzi = nz / pz;
        const Eight ezkr = tyr * cth - tzr * px, ezki = tyi * cth - tzi * px;
        const Eight erkr = tyr * px + tzr * cth, erki = tyi * px + tzi * cth;
        const Eight v[3] = {loadPoints(s.dirX, i, count, lanes), loadPoints(s.dirY, i, count, lanes),
                            loadPoints(s.dirZ, i, count, lanes)};
        alignas(64) double kr[8], ki[8], sr[8], cr[8], ci[8];
        _mm512_store_pd(kr, projected(ezkr * length, erkr * length, u, h, v));
        _mm512_store_pd(ki, projected(ezki * length, erki * length, u, h, v));
        _mm512_store_pd(sr, projected(zero, zero, u, h, v));
        _mm512_store_pd(cr, projected(ezkr * fc1, erkr * fc1, u, h, v));
        _mm512_store_pd(ci, projected(ezki * fc1, erki * fc1, u, h, v));
        for (int l = 0; l < count; ++l) {
            if ((far >> l & 1u) == 0 || (nan >> l & 1u) != 0) {
                near.push_back(i + l);
                continue;
            }
            out[i + l - i1] = {Complex(kr[l], ki[l]), Complex(sr[l], sr[l]), Complex(cr[l], ci[l])};
        }
    }
}

#undef WIRAX_EIGHT_LANES

}  // namespace

// Chooses the widest form the running processor supports, so a single build serves processors with
// and without 512-bit lanes.
void lumpedTangentialFields(FieldContext& fc, const SegmentTable& s, int i1, int i2, TangentialField* out,
                            std::vector<int>& near) {
    WIRAX_ASSERT(i1 >= 1 && i2 <= s.segmentCount);
    if (__builtin_cpu_supports("avx512f"))
        lumpedEights(fc, s, i1, i2, out, near);
    else
        lumpedTangentialFieldsTwoLanes(fc, s, i1, i2, out, near);
}

#else

// Here the two-lane form is the widest available, so no processor check is needed.
void lumpedTangentialFields(FieldContext& fc, const SegmentTable& s, int i1, int i2, TangentialField* out,
                            std::vector<int>& near) {
    lumpedTangentialFieldsTwoLanes(fc, s, i1, i2, out, near);
}

#endif

#else

// Without two-lane arithmetic every point goes to fieldOfSegment.
void lumpedTangentialFieldsTwoLanes(FieldContext&, [[maybe_unused]] const SegmentTable& s, int i1, int i2,
                                    TangentialField*, std::vector<int>& near) {
    WIRAX_ASSERT(i1 >= 1 && i2 <= s.segmentCount);
    near.clear();
    // For i1 = 4 and i2 = 6 the list becomes 4, 5, 6 and the output array stays untouched.
    for (int i = i1; i <= i2; ++i) near.push_back(i);
}

void lumpedTangentialFields(FieldContext& fc, const SegmentTable& s, int i1, int i2, TangentialField* out,
                            std::vector<int>& near) {
    lumpedTangentialFieldsTwoLanes(fc, s, i1, i2, out, near);
}

#endif

}  // namespace wirax
