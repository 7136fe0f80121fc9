#pragma once
// Field of one straight segment carrying constant, sine and cosine reference currents.
#include <vector>

#include "geometry/segment_table.hpp"
#include "kernel/kernel_types.hpp"

namespace wirax {

class OutputSink;

// Terms of the source segment alone, worked out once while the calls are for the same segment
// length (and wave number), not once per observation point; the operations are the same.
struct SourceTerms {
    double halfLength = -1.0, k = 0.0;    // of the two below (-1: none yet)
    double sinHalf = 0.0, cosHalf = 0.0;  // sin and cos of k * length / 2
    double momentLength = -1.0;           // of the moment below (-1: none yet)
    double cosineMoment = 0.0;            // sin(pi * length) / pi: moment of the lumped cosine current
};

// The state of the field calls for one source segment.
struct FieldContext {
    SourceSegment source;
    SourceTerms terms;
    KernelSettings settings;
    IntegrandContext integrand;
    OutputSink* screen = nullptr;  // for the step-size warning of the integration
};

// Fills fc.source from segment j of the (wavelength-scaled) table, and classifies its ends when the
// extended kernel is on.
void loadSourceSegment(FieldContext& fc, const SegmentTable& segments, int j);
void classifySourceEnds(FieldContext& fc, const SegmentTable& segments, int j);
// One end of segment j as the extended kernel sees it (the design checks ask too).
EndKind segmentEndKind(const SegmentTable& segments, int j, bool minusEnd);
// Observation point (wavelengths), observation radius, segmentOffset = observation minus source
// segment number (0: the self term).
SegmentField fieldOfSegment(FieldContext& fc, double x, double y, double z, double aObs, int segmentOffset);

// The three reference-current fields projected on a matching segment's direction.
struct TangentialField {
    Complex constant, sine, cosine;
};

// The fields of the loaded source at the centres of segments i1..i2, projected on each, for the
// points far enough for the lumped element: the same operations as fieldOfSegment and the
// projection, eight or two points at a time. The other points are listed in `near`, in increasing order,
// for fieldOfSegment; their out[i - i1] is left as it was.
void lumpedTangentialFields(FieldContext& fc, const SegmentTable& s, int i1, int i2, TangentialField* out,
                            std::vector<int>& near);
// The same two points at a time, whatever the processor offers (what the one above runs without
// 512-bit lanes).
void lumpedTangentialFieldsTwoLanes(FieldContext& fc, const SegmentTable& s, int i1, int i2,
                                    TangentialField* out, std::vector<int>& near);

inline TangentialField projectOnSegment(const SegmentField& f, const SegmentTable& s, int i) {
    const double ux = s.dirX[i], uy = s.dirY[i], uz = s.dirZ[i];
    return {f.constant[0] * ux + f.constant[1] * uy + f.constant[2] * uz,
            f.sine[0] * ux + f.sine[1] * uy + f.sine[2] * uz,
            f.cosine[0] * ux + f.cosine[1] * uy + f.cosine[2] * uz};
}

// The fields of the loaded source j at the centres of segments i1..i2, projected on each, into
// out[i - i1], as the fill makes them: the lumped ones, then the near ones in increasing order
// (they may write to the screen), atNear(i) told of each before its field is made.
template <class AtNear>
void tangentialFieldsOfSource(FieldContext& fc, const SegmentTable& s, int j, int i1, int i2,
                              TangentialField* out, std::vector<int>& near, const AtNear& atNear) {
    lumpedTangentialFields(fc, s, i1, i2, out, near);
    for (int i : near) {
        atNear(i);
        const SegmentField f =
            fieldOfSegment(fc, s.centreX[i], s.centreY[i], s.centreZ[i], s.radius[i], i - j);
        out[i - i1] = projectOnSegment(f, s, i);
    }
}

}  // namespace wirax
