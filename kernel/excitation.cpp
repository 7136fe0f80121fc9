#include "kernel/excitation.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "kernel/basis.hpp"
#include "kernel/field.hpp"
#include "platform/constants.hpp"
#include "platform/fatal.hpp"
#include "platform/format.hpp"

namespace wirax {

namespace {

constexpr Complex minusJOver60(0.0, -0.01666666667);

}  // namespace

double slopeStepFactor(double meanLength, double radius) {
    // Without a positive length and radius there is no factor; say so without dividing by zero.
    if (!(meanLength > 0.0) || !(radius > 0.0)) return -std::numeric_limits<double>::infinity();
    return std::log(meanLength / (2.0 * radius)) - eulerGamma;
}

double slopeSourceMeanLength(const SegmentTable& s, int k) {
    // The step sits at the minus end: D is the geometric mean of the two segment lengths there. A free
    // end or a junction of three or more segments has no single neighbour; the segment stands for both.
    const int c = s.minusConnection[k];
    double minusLength = s.length[k];
    if (c != 0) {
        const int m = std::abs(c);
        const int back = c > 0 ? s.plusConnection[m] : s.minusConnection[m];
        if (std::abs(back) == k) minusLength = s.length[m];
    }
    return std::sqrt(minusLength * s.length[k]);
}

double slopeSourceFactor(const SegmentTable& s, int k) {
    const double factor = slopeStepFactor(slopeSourceMeanLength(s, k), s.radius[k]);
    if (!(factor > 0.0) || !std::isfinite(factor)) {
        int number = 0;  // the segment's number within its tag, as the EX card gives it
        for (int j = 1; j <= k; ++j)
            if (s.ITAG[j] == s.ITAG[k]) ++number;
        fatalStop(
            {freeLine({"ERROR - - SLOPE-DISCONTINUITY SOURCE ON TAG", freeInt(s.ITAG[k]), "SEGMENT",
                       freeInt(number) + ":", "SEGMENTS AT THE SOURCE TOO SHORT FOR THE WIRE RADIUS"})});
    }
    return factor;
}

Complex slopeSourceAmplitude(const SegmentTable& s, int k, double sineTerm, double cosineTerm, Complex v,
                             double wavelength) {
    const double h = pi * s.length[k];
    const double slope = sineTerm * std::cos(h) + cosineTerm * std::sin(h);
    return minusJOver60 * v / (slopeSourceFactor(s, k) * slope * wavelength);
}

namespace {

// Adds the current-slope-discontinuity source of voltage v (volts) on segment k to the vector and
// records it.
void addSlopeDiscontinuitySource(const SegmentTable& s, double wavelength, const KernelSettings& kernel,
                                 const Complex* loadImpedance, int equations, int k, Complex v,
                                 Complex* vector, SlopeSourceRecord& record, OutputSink* screen) {
    // The source's basis function ends at the source's minus end.
    ExpansionList basis;
    TBF(s, k, EndCap::none, basis, MinusEnd::free);
    const ExpansionEntry& own = basis.entries[basis.count - 1];
    const Complex curd = slopeSourceAmplitude(s, k, own.sineTerm, own.cosineTerm, v, wavelength);

    if (record.recordedCount < maxSlopeSources) {
        record.recordedCount += 1;
        record.recordedSegment[record.recordedCount] = k;
        record.recordedVoltage[record.recordedCount] = v;
    }

    FieldContext fc;
    fc.settings = kernel;
    fc.screen = screen;
    // The known source current moves to the right-hand side: minus its field at every matching point.
    for (int e = 0; e < basis.count; ++e) {
        const ExpansionEntry& b = basis.entries[e];
        const int m = b.segment;
        loadSourceSegment(fc, s, m);
        for (int i = 1; i <= equations; ++i) {
            const SegmentField f =
                fieldOfSegment(fc, s.centreX[i], s.centreY[i], s.centreZ[i], s.radius[i], i - m);
            const double ux = s.dirX[i], uy = s.dirY[i], uz = s.dirZ[i];
            const Complex etk = f.constant[0] * ux + f.constant[1] * uy + f.constant[2] * uz;
            const Complex ets = f.sine[0] * ux + f.sine[1] * uy + f.sine[2] * uz;
            const Complex etc = f.cosine[0] * ux + f.cosine[1] * uy + f.cosine[2] * uz;
            vector[i] -= curd * (etk * b.constantTerm + ets * b.sineTerm + etc * b.cosineTerm);
        }
        if (loadImpedance != nullptr) vector[m] += curd * loadImpedance[m] * (b.constantTerm + b.cosineTerm);
    }
}

}  // namespace

int sourceCount(const SourceTable& sources, SourceKind kind) {
    int n = 0;
    for (const SourceEntry& s : sources) n += s.kind == kind ? 1 : 0;
    return n;
}

SlopeSourceRecord fillVoltageSourceVector(const SegmentTable& segments, const SourceTable& sources,
                                          double wavelength, const KernelSettings& kernel,
                                          const Complex* loadImpedance, int equations, Complex* vector,
                                          OutputSink* screen) {
    SlopeSourceRecord record;
    for (int i = 1; i <= equations; ++i) vector[i] = 0.0;
    for (const SourceKind kind : sourceKinds) {
        for (const SourceEntry& source : sources) {
            if (source.kind != kind) continue;
            const int k = source.segment;
            switch (kind) {
                case SourceKind::appliedField:
                    // A field of -V over the segment's length in metres; a later source on the segment
                    // replaces it.
                    vector[k] = -source.voltage / (wavelength * segments.length[k]);
                    break;
                case SourceKind::slopeDiscontinuity:
                    addSlopeDiscontinuitySource(segments, wavelength, kernel, loadImpedance, equations, k,
                                                source.voltage, vector, record, screen);
                    break;
            }
        }
    }
    return record;
}

}  // namespace wirax
