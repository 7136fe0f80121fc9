#pragma once
// Loads of the LD cards and the internal impedance of a round wire.
#include <vector>

#include "geometry/segment_table.hpp"
#include "platform/complex.hpp"

namespace wirax {

class OutputSink;

constexpr int maxLoads = 100;

// What an LD card puts on its segments, by the code in its first field.
enum class LoadType : int {
    seriesOnSegment = 0,    // R, L, C in series on each segment
    parallelOnSegment = 1,  // R, L, C in parallel on each segment
    seriesPerMetre = 2,     // series R, L, C per metre of wire
    parallelPerMetre = 3,   // parallel R, L, C per metre of wire
    impedance = 4,          // a fixed R + jX on each segment
    conductivity = 5,       // a wire of finite conductivity
};

// The type of an LD card's code; any other code is a fatal stop naming it.
LoadType loadTypeOf(int code);

// One LD card: its type, tag, segment range.
struct LoadEntry {
    LoadType type = LoadType::seriesOnSegment;
    int ITAG = 0, firstLoadSegment = 0, lastLoadSegment = 0;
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
