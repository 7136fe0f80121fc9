#pragma once
// Current basis functions: one per segment, reaching across the junctions at both of its ends.
#include "geometry/segment_table.hpp"
#include "kernel/kernel_types.hpp"

namespace wirax {

struct BasisCoefficients {
    double constantTerm = 0, sineTerm = 0, cosineTerm = 0;
};

// Lengths and radii of the table in wavelengths.
BasisCoefficients SBF(const SegmentTable& segments, int i, int target);
void TBF(const SegmentTable& segments, int i, int endCapSwitch, ExpansionList& out);
void TRIO(const SegmentTable& segments, int j, ExpansionList& out);

}  // namespace wirax
