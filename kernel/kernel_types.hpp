#pragma once
// Records of the basis functions and the segment field kernel.
#include <complex>

namespace wirax {

using Complex = std::complex<double>;

constexpr int maxExpansionEntries = 9;

struct ExpansionEntry {
    int segment = 0;
    double constantTerm = 0, sineTerm = 0, cosineTerm = 0;
};

// A basis function (TBF) or the basis functions reaching a segment (TRIO); entries[0 .. count-1].
struct ExpansionList {
    int count = 0;
    ExpansionEntry entries[maxExpansionEntries];
};

// The source segment of the field calls that follow (lengths in wavelengths).
struct SourceSegment {
    double length = 0, radius = 0;
    double centre[3] = {0, 0, 0};
    double direction[3] = {0, 0, 0};
    int minusEndFlag = 0, plusEndFlag = 0;  // extended kernel only: 0 smooth, 1 free, 2 junction
};

struct IntegrandContext {
    double zpk = 0;    // k * axial coordinate of the observation point
    double rkb2 = 0;   // (k * radial distance)^2
    int selfFlag = 1;  // zero for the self term
};

// Run settings of the kernel, copied in by the matrix fill.
struct KernelSettings {
    double approximationDistance = 1.0;  // wavelengths
    int extendedKernelSwitch = 0;
};

// Field vectors (x, y, z) of the constant, sine and cosine reference currents.
struct SegmentField {
    Complex constant[3];
    Complex sine[3];
    Complex cosine[3];
};

}  // namespace wirax
