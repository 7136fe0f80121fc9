#pragma once
// The segment table: every straight wire segment of the model, 1-based (index 0 unused).
#include <vector>

#include "platform/constants.hpp"

namespace wirax {

// copyInWavelengths (geometry_deck.hpp) copies every per-segment array by name: a new one goes there too.
struct SegmentTable {
    int segmentCount = 0;
    int sectionSegmentCount = 0;
    int symmetryCode = 0;  // 0 none, 1 x/y planes, 2 includes z plane, -1 rotation; x3 after GM turn
    // Most segments a model may have; below maxSegments only where runs must stay short (fuzzing).
    int segmentLimit = maxSegments;

    // Per segment, indices 1 .. maxSegments.
    std::vector<int> ITAG, minusConnection, plusConnection;
    std::vector<double> radius, cardRadius;
    // End-point form (deck units, then metres after GS), valid until the GE card.
    std::vector<double> startX, startY, startZ, endX, endY, endZ;
    // Final form after the GE card, metres (the analysis reads a copy in wavelengths).
    std::vector<double> centreX, centreY, centreZ, length, dirX, dirY, dirZ;

    SegmentTable()
        : ITAG(maxSegments + 1),
          minusConnection(maxSegments + 1),
          plusConnection(maxSegments + 1),
          radius(maxSegments + 1),
          cardRadius(maxSegments + 1),
          startX(maxSegments + 1),
          startY(maxSegments + 1),
          startZ(maxSegments + 1),
          endX(maxSegments + 1),
          endY(maxSegments + 1),
          endZ(maxSegments + 1),
          centreX(maxSegments + 1),
          centreY(maxSegments + 1),
          centreZ(maxSegments + 1),
          length(maxSegments + 1),
          dirX(maxSegments + 1),
          dirY(maxSegments + 1),
          dirZ(maxSegments + 1) {}
};

// Run values of one geometry pass.
struct GeometryRun {
    int modelOption = 0;
    double lightSpeed = lightSpeedOriginal;  // metres per microsecond
    double scaleFactor = 1.0;                // parameter deck's GS factor
    double wavelength = 1.0;                 // metres, from the parameter deck's FR card
    int wireCount = 0;
};

}  // namespace wirax
