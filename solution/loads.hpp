#pragma once
// Loads of the LD cards and the internal impedance of a round wire.
#include <vector>

#include "geometry/segment_table.hpp"
#include "platform/complex.hpp"

namespace wirax {

class OutputSink;

constexpr int maxLoads = 100;

// One LD card: type 0-5 as on the card (checked when the loads are applied), tag, segment range.
struct LoadEntry {
    int LDTYP = 0, ITAG = 0, firstLoadSegment = 0, lastLoadSegment = 0;
    double loadValues[3] = {0, 0, 0};
};

struct LoadResults {
    std::vector<Complex> segmentLoadImpedance = std::vector<Complex>(maxSegments + 1);  // ohms/wavelength
    int singleResistorSegment = 0;  // the one segment of all series loads, -1 for several, 0 none
};

// The load impedance of every segment (lengths in wavelengths, wavelength in metres); the line on a
// single load resistor goes to `screen`.
LoadResults applyLoads(const std::vector<LoadEntry>& cards, const SegmentTable& segments, double wavelength,
                       OutputSink& screen);
// s = conductivity (S/m) * wavelength (m); a = radius in wavelengths; ohms per wavelength.
Complex wireImpedance(double s, double a);

}  // namespace wirax
