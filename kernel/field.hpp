#pragma once
// Field of one straight segment carrying constant, sine and cosine reference currents.
#include "geometry/segment_table.hpp"
#include "kernel/kernel_types.hpp"

namespace wirax {

class OutputSink;

// The state of the field calls for one source segment.
struct FieldContext {
    SourceSegment source;
    KernelSettings settings;
    IntegrandContext integrand;
    OutputSink* screen = nullptr;  // for the step-size warning of the integration
};

// Fills fc.source from segment j of the (wavelength-scaled) table, and classifies its ends when the
// extended kernel is on.
void loadSourceSegment(FieldContext& fc, const SegmentTable& segments, int j);
void classifySourceEnds(FieldContext& fc, const SegmentTable& segments, int j);
// Observation point (wavelengths), observation radius, segmentOffset = observation minus source
// segment number (0: the self term).
SegmentField fieldOfSegment(FieldContext& fc, double x, double y, double z, double aObs, int segmentOffset);

}  // namespace wirax
