#pragma once
// Current basis functions: one per segment, reaching across the junctions at both of its ends.
#include "geometry/segment_table.hpp"
#include "kernel/kernel_types.hpp"

namespace wirax {

struct BasisCoefficients {
    double constantTerm = 0, sineTerm = 0, cosineTerm = 0;
};

// Whether a free end of the basis function's own segment carries the end-cap term.
enum class EndCap { none, included };
// The minus end of the basis function's own segment as the table connects it, or as a free end
// (a slope source's basis function ends at the source).
enum class MinusEnd { asConnected, free };

// Lengths and radii of the table in wavelengths.
BasisCoefficients SBF(const SegmentTable& segments, int i, int target);
void TBF(const SegmentTable& segments, int i, EndCap endCap, ExpansionList& out,
         MinusEnd minusEnd = MinusEnd::asConnected);
void TRIO(const SegmentTable& segments, int j, ExpansionList& out);

}  // namespace wirax
