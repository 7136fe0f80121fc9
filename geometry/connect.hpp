#pragma once
// Segment connectivity and tag lookup.
#include "geometry/segment_table.hpp"

namespace wirax {

void CONNECT(SegmentTable& segments);
// The m-th segment with the tag; m itself when tag is 0. Fatal stop when there is none.
int segmentOfTag(const SegmentTable& segments, int tag, int m);
double arctanOrZero(double y, double x);

}  // namespace wirax
