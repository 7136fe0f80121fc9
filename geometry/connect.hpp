#pragma once
// Segment connectivity and tag lookup.
#include "geometry/segment_table.hpp"

namespace wirax {

void CONNECT(SegmentTable& segments);
// Step 1 of CONNECT, the connection numbers of every end, from the ends sorted into cells; and the
// same by comparing every pair of segments (the reference of the tests).
void findConnections(SegmentTable& segments);
void findConnectionsAllPairs(SegmentTable& segments);
// The m-th segment with the tag; m itself when tag is 0. Fatal stop when there is none.
int segmentOfTag(const SegmentTable& segments, int tag, int m);
double arctanOrZero(double y, double x);

}  // namespace wirax
