#pragma once
// The kinds of source and what names each: apart from how they are excited, so the engine's figures
// and the card reader can name them.
#include <cstddef>
#include <iterator>

namespace wirax {

// How a source drives its segment.
enum class SourceKind {
    appliedField,        // EX type 0: a uniform field along the segment
    slopeDiscontinuity,  // EX type 5: a step in the current's slope at the segment's minus end
};

// The order the stages take the kinds in: an applied field is assigned to the excitation, so it
// comes before every kind that adds to it; the input power and the result line keep that order.
constexpr SourceKind sourceKinds[] = {SourceKind::appliedField, SourceKind::slopeDiscontinuity};

// What the card reader and the messages know of each kind, in the order of sourceKinds.
struct SourceKindRow {
    SourceKind kind;
    int cardType;              // I1 of its EX card
    const char* weightsTitle;  // the run header's line of its targets' weights
    const char* name;          // its name in the stop for an impedance that is no number
};

constexpr SourceKindRow sourceKindRows[] = {
    {SourceKind::appliedField, 0, "Weights for Z(VOLTAGE):", "VOLTAGE SOURCE"},
    {SourceKind::slopeDiscontinuity, 5, "Weights for Z(STEP):", "SLOPE SOURCE"},
};

constexpr bool sourceKindRowsInOrder() {
    if (std::size(sourceKindRows) != std::size(sourceKinds)) return false;
    for (std::size_t n = 0; n < std::size(sourceKinds); ++n)
        if (sourceKindRows[n].kind != sourceKinds[n] || static_cast<std::size_t>(sourceKinds[n]) != n)
            return false;
    return true;
}
static_assert(sourceKindRowsInOrder(),
              "a row for every kind of source, in the order of sourceKinds and of its value");

}  // namespace wirax
