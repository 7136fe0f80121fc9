#include "kernel/basis.hpp"

#include <cmath>

#include "platform/check.hpp"
#include "platform/constants.hpp"
#include "platform/fatal.hpp"
#include "platform/format.hpp"

namespace wirax {

namespace {

constexpr double shortSegmentLimit = 0.015;  // half electrical length below which 1 - cos 2d is a series

// Trigonometric terms of a segment of length (wavelengths); d = pi * length is half its electrical
// length.
// The trigonometric terms of a segment of length L (wavelengths), d = pi L = k L / 2:
// sdh = sin d, cdh = cos d, sd = sin 2d, cd = cos 2d, omc = 1 - cos 2d (a series for short ones).
struct SegmentTerms {
    double sdh, cdh, sd, cd, omc;
};

inline SegmentTerms segmentTerms(double length) {
    const double d = pi * length;
    SegmentTerms t;
    t.sdh = std::sin(d);
    t.cdh = std::cos(d);
    t.sd = 2.0 * t.sdh * t.cdh;
    t.cd = t.cdh * t.cdh - t.sdh * t.sdh;
    if (d > shortSegmentLimit) {
        t.omc = t.sdh * t.sdh + (1.0 - t.cdh * t.cdh);
    } else {
        // 1 - cos 2d = t/2 - t^2/24 + t^3/720 with t = 4 d^2, free of cancellation.
        const double x = 4.0 * d * d;
        t.omc = ((0.0013888889 * x - 0.041666666667) * x + 0.5) * x;
    }
    return t;
}

// Thin-wire factor 1 / (ln(1/(pi a)) - gamma), radius in wavelengths.
inline double wireFactor(double radius) {
    return 1.0 / (std::log(1.0 / (pi * radius)) - wireFactorGamma);
}

// End-cap factor of a free end, radius in wavelengths.
inline double endCapFactor(double radius) {
    const double x = pi * radius;
    return x * (1.0 - 0.5 * x * x) / (1.0 - x * x);
}

[[noreturn]] void connectionError(const char* message, int segment) {
    fatalStop({std::string(message) + fmtI(segment, 5)});
}

constexpr const char* sbfMessage = " SBF - SEGMENT CONNECTION ERROR FOR SEGMENT";
constexpr const char* tbfMessage = " TBF - SEGMENT CONNECTION ERROR FOR SEGMENT";
constexpr const char* trioMessage = " TRIO - SEGMENT CONNENTION ERROR FOR SEGMENT";

// Walks the junction ring at one end of segment i (iEnd -1 minus, +1 plus), calling
// visit(m, sigma) for every member in walk order. sigma is +1 when the member meets the junction by
// the end of the opposite kind to i's end, -1 by the same kind. memberCount runs over both ends;
// reaching maxExpansionEntries members, or a free end inside the ring, is the connection error.
template <typename Visit>
inline void walkRing(const SegmentTable& segments, int i, int iEnd, int& memberCount, const char* message,
                     Visit&& visit, MinusEnd minusEnd = MinusEnd::asConnected) {
    WIRAX_ASSERT(i >= 1 && i <= segments.segmentCount);
    WIRAX_ASSERT(iEnd == -1 || iEnd == 1);
    // Minus end of segment m, with i's own minus end free when asked.
    const auto minusOf = [&](int m) {
        return minusEnd == MinusEnd::free && m == i ? 0 : segments.minusConnection[m];
    };
    int m = iEnd < 0 ? minusOf(i) : segments.plusConnection[i];
    if (m == 0) return;
    int sigma = -1;
    int mEnd = iEnd;
    for (;;) {
        if (m < 0) {
            m = -m;
        } else {
            sigma = -sigma;
            mEnd = -mEnd;
        }
        if (++memberCount >= maxExpansionEntries) connectionError(message, i);
        WIRAX_ASSERT(m >= 1 && m <= segments.segmentCount);
        visit(m, sigma);
        const int next = mEnd > 0 ? segments.plusConnection[m] : minusOf(m);
        if (std::abs(next) == i) return;
        if (next == 0) connectionError(message, i);
        m = next;
    }
}

// The unscaled coefficients of ring member m with orientation sign sigma; adds w*omc/sd to ringSum.
inline BasisCoefficients memberTerms(const SegmentTable& segments, int m, int sigma, double& ringSum) {
    WIRAX_ASSERT(segments.length[m] >= 0.0);
    const SegmentTerms t = segmentTerms(segments.length[m]);
    const double w = wireFactor(segments.radius[m]);
    ringSum += w * t.omc / t.sd;
    BasisCoefficients c;
    c.constantTerm = sigma * w / t.sd;
    c.sineTerm = w / (2.0 * t.cdh);
    c.cosineTerm = -sigma * w / (2.0 * t.sdh);
    return c;
}

// Scale factors of the members of both rings and the self entry of basis function i.
struct BasisScaling {
    double qm = 0, qp = 0;  // minus ring: all terms x qm; plus ring: (-qp, qp, -qp)
    BasisCoefficients self;
};

// sumMinus and sumPlus: the ring sums of w omc / sd over the members at each end; xxi: the end-cap
// factor x (1 - x^2 / 2) / (1 - x^2) with x = pi a (0 where the current vanishes at a free end).
BasisScaling basisScaling(const SegmentTable& segments, int i, bool minusConnected, bool plusConnected,
                          double sumMinus, double sumPlus, double xxi) {
    const SegmentTerms t = segmentTerms(segments.length[i]);
    const double ap = wireFactor(segments.radius[i]);  // w(i) = 1 / (ln(1 / (pi a)) - gamma)
    const double pm = sumMinus;
    const double pp = -sumPlus;
    BasisScaling s;
    s.self.constantTerm = -1.0;
    if (minusConnected && plusConnected) {
        const double den = t.sd * (pm * pp + ap * ap) + t.cd * (pm * ap - pp * ap);
        s.qm = (ap * t.omc - pp * t.sd) / den;
        s.qp = -(ap * t.omc + pm * t.sd) / den;
        s.self.sineTerm = ap * (s.qm + s.qp) * t.sdh / t.sd;
        s.self.cosineTerm = ap * (s.qm - s.qp) * t.cdh / t.sd;
    } else if (plusConnected) {
        s.qp = -(t.omc + xxi * t.sd) / (t.sd * (ap + xxi * pp) + t.cd * (xxi * ap - pp));
        const double den = t.cd - xxi * t.sd;
        s.self.sineTerm = (t.sdh + ap * s.qp * (t.cdh - xxi * t.sdh)) / den;
        s.self.cosineTerm = (t.cdh + ap * s.qp * (t.sdh + xxi * t.cdh)) / den;
    } else if (minusConnected) {
        s.qm = (t.omc + xxi * t.sd) / (t.sd * (ap - xxi * pm) + t.cd * (pm + xxi * ap));
        const double den = t.cd - xxi * t.sd;
        s.self.sineTerm = (ap * s.qm * (t.cdh - xxi * t.sdh) - t.sdh) / den;
        s.self.cosineTerm = (t.cdh - ap * s.qm * (t.sdh + xxi * t.cdh)) / den;
    } else {
        s.self.sineTerm = 0.0;
        s.self.cosineTerm = 1.0 / (t.cdh - xxi * t.sdh);
    }
    return s;
}

inline void scaleMinus(BasisCoefficients& c, double qm) {
    c.constantTerm *= qm;
    c.sineTerm *= qm;
    c.cosineTerm *= qm;
}

inline void scalePlus(BasisCoefficients& c, double qp) {
    c.constantTerm *= -qp;
    c.sineTerm *= qp;
    c.cosineTerm *= -qp;
}

}  // namespace

BasisCoefficients SBF(const SegmentTable& segments, int i, int target) {
    BasisCoefficients found;
    int foundOn = 0;  // -1 minus ring, +1 plus ring
    int memberCount = 0;
    double sumMinus = 0, sumPlus = 0;
    int nMinus = 0, nPlus = 0;
    walkRing(segments, i, -1, memberCount, sbfMessage, [&](int m, int sigma) {
        const BasisCoefficients c = memberTerms(segments, m, sigma, sumMinus);
        ++nMinus;
        if (m == target) {
            found = c;
            foundOn = -1;
        }
    });
    walkRing(segments, i, +1, memberCount, sbfMessage, [&](int m, int sigma) {
        const BasisCoefficients c = memberTerms(segments, m, sigma, sumPlus);
        ++nPlus;
        if (m == target) {
            found = c;
            foundOn = +1;
        }
    });
    const BasisScaling s =
        basisScaling(segments, i, nMinus > 0, nPlus > 0, sumMinus, sumPlus, endCapFactor(segments.radius[i]));
    if (foundOn < 0) scaleMinus(found, s.qm);
    if (foundOn > 0) scalePlus(found, s.qp);
    if (target != i) return found;
    return s.self;
}

void TBF(const SegmentTable& segments, int i, EndCap endCap, ExpansionList& out, MinusEnd minusEnd) {
    out.count = 0;
    int memberCount = 0;
    double sumMinus = 0, sumPlus = 0;
    const auto append = [&](int m, const BasisCoefficients& c) {
        WIRAX_ASSERT(out.count < maxExpansionEntries);
        ExpansionEntry& e = out.entries[out.count++];
        e.segment = m;
        e.constantTerm = c.constantTerm;
        e.sineTerm = c.sineTerm;
        e.cosineTerm = c.cosineTerm;
    };
    walkRing(
        segments, i, -1, memberCount, tbfMessage,
        [&](int m, int sigma) { append(m, memberTerms(segments, m, sigma, sumMinus)); }, minusEnd);
    const int nMinus = out.count;
    walkRing(
        segments, i, +1, memberCount, tbfMessage,
        [&](int m, int sigma) { append(m, memberTerms(segments, m, sigma, sumPlus)); }, minusEnd);
    const int nPlus = out.count - nMinus;
    const double xxi = endCap == EndCap::included ? endCapFactor(segments.radius[i]) : 0.0;
    const BasisScaling s = basisScaling(segments, i, nMinus > 0, nPlus > 0, sumMinus, sumPlus, xxi);
    for (int e = 0; e < nMinus; ++e) {
        BasisCoefficients c{out.entries[e].constantTerm, out.entries[e].sineTerm, out.entries[e].cosineTerm};
        scaleMinus(c, s.qm);
        out.entries[e].constantTerm = c.constantTerm;
        out.entries[e].sineTerm = c.sineTerm;
        out.entries[e].cosineTerm = c.cosineTerm;
    }
    for (int e = nMinus; e < nMinus + nPlus; ++e) {
        BasisCoefficients c{out.entries[e].constantTerm, out.entries[e].sineTerm, out.entries[e].cosineTerm};
        scalePlus(c, s.qp);
        out.entries[e].constantTerm = c.constantTerm;
        out.entries[e].sineTerm = c.sineTerm;
        out.entries[e].cosineTerm = c.cosineTerm;
    }
    append(i, s.self);
}

void TRIO(const SegmentTable& segments, int j, ExpansionList& out) {
    out.count = 0;
    int memberCount = 0;
    const auto append = [&](int m, int) {
        const BasisCoefficients c = SBF(segments, m, j);
        WIRAX_ASSERT(out.count < maxExpansionEntries);
        ExpansionEntry& e = out.entries[out.count++];
        e.segment = m;
        e.constantTerm = c.constantTerm;
        e.sineTerm = c.sineTerm;
        e.cosineTerm = c.cosineTerm;
    };
    walkRing(segments, j, -1, memberCount, trioMessage, append);
    walkRing(segments, j, +1, memberCount, trioMessage, append);
    append(j, 0);
}

}  // namespace wirax
