#pragma once
// The kinds of source, apart from how they are excited, so the engine's figures can name them.

namespace wirax {

// How a source drives its segment.
enum class SourceKind {
    appliedField,        // EX type 0: a uniform field along the segment
    slopeDiscontinuity,  // EX type 5: a step in the current's slope at the segment's minus end
};

// The order the stages take the kinds in: an applied field is assigned to the excitation, so it
// comes before every kind that adds to it; the input power and the result line keep that order.
constexpr SourceKind sourceKinds[] = {SourceKind::appliedField, SourceKind::slopeDiscontinuity};

}  // namespace wirax
