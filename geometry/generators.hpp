#pragma once
// Segment generators: straight wires, arcs, helices, moved, reflected and rotated copies. All append
// to (or rewrite) the end-point form of the table; every limit or data fault is a fatal stop.
#include "geometry/segment_table.hpp"

namespace wirax {

class OutputSink;

// Kernel radius of a wire whose segments are `segmentLength` deck units long: the card radius in the
// standard model, the length-dependent equivalent radius (with its range test) in the modified one.
double equivalentRadius(const GeometryRun& run, double wireRadius, double segmentLength);

// GW: a straight wire from (x1, y1, z1) to (x2, y2, z2) in n equal segments.
void WIRE(SegmentTable& segments, const GeometryRun& run, double x1, double y1, double z1, double x2,
          double y2, double z2, double wireRadius, int segmentsOnWire, int tag);

// GA: an arc about the origin in the x-z plane, angles in degrees from +x towards +z.
void generateArc(SegmentTable& segments, const GeometryRun& run, int tag, int segmentsOnWire,
                 double arcRadius, double startAngle, double endAngle, double wireRadius);

// GH: a helix or conical spiral about +z starting in z = 0; prints its end line on the screen.
void HELIX(SegmentTable& segments, OutputSink& screen, double turnSpacing, double axialLength,
           double startRadiusX, double startRadiusY, double endRadiusX, double endRadiusY, double wireRadius,
           int segmentsOnWire, int tag);

// GM: rotations in radians (about x, then y, then z) and a shift, applied in place (copyCount 0) or
// as copyCount successive copies of the segments from the first one of startTag onwards.
void moveStructure(SegmentTable& segments, double rotationX, double rotationY, double rotationZ,
                   double shiftX, double shiftY, double shiftZ, int startTag, int copyCount,
                   int tagIncrement);

// GX (xFlag 0/1 with the reflection code as count) and GR (xFlag -1, count = number of sections).
void symmetrizeStructure(SegmentTable& segments, int xFlag, int yFlag, int zFlag, int tagIncrement,
                         int count);

}  // namespace wirax
