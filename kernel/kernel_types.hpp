#pragma once
// Records of the basis functions and the segment field kernel.
#include "platform/complex.hpp"

namespace wirax {

constexpr int maxExpansionEntries = 9;
// " STEP SIZE LIMITED AT Z=" lines shown per evaluation; the rest are counted.
constexpr int stepSizeLinesShown = 20;

struct ExpansionEntry {
    int segment = 0;
    double constantTerm = 0, sineTerm = 0, cosineTerm = 0;
};

// A basis function (TBF) or the basis functions reaching a segment (TRIO); entries[0 .. count-1].
struct ExpansionList {
    int count = 0;
    ExpansionEntry entries[maxExpansionEntries];
};

// An end of the source segment as the extended kernel sees it: continuing smoothly into one like
// segment, free, or a junction, bend or change of radius.
enum class EndKind { smooth, free, junction };

// The source segment of the field calls that follow (lengths in wavelengths).
struct SourceSegment {
    double length = 0, radius = 0;
    double centre[3] = {0, 0, 0};
    double direction[3] = {0, 0, 0};
    EndKind minusEnd = EndKind::smooth, plusEnd = EndKind::smooth;  // classified for the extended kernel only
};

struct IntegrandContext {
    double zpk = 0;         // k * axial coordinate of the observation point
    double rkb2 = 0;        // (k * radial distance)^2
    bool selfTerm = false;  // the observation point is on the source segment itself
};

// Run settings of the kernel, copied in by the matrix fill.
struct KernelSettings {
    double approximationDistance = 1.0;  // wavelengths
    bool extendedKernel = false;         // the EK card: the extended thin-wire kernel
};

// Field vectors (x, y, z) of the constant, sine and cosine reference currents.
struct SegmentField {
    Complex constant[3];
    Complex sine[3];
    Complex cosine[3];
};

}  // namespace wirax
