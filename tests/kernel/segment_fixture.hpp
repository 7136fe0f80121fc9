/*
 * Converts segments given by their end points into the centre, length and unit direction that the
 * table stores. Entries are numbered from 1 in list order. Connections are copied unchecked, so
 * the caller must write them in that same numbering.
 */
#pragma once
// Hand-built segment tables in wavelengths for the kernel tests.
#include <cmath>
#include <initializer_list>

#include "geometry/segment_table.hpp"

namespace wirax::test {

struct HandSegment {
    double start[3], end[3];
    double radius;
    int minusConnection, plusConnection;
};

inline SegmentTable segmentTableOf(std::initializer_list<HandSegment> list) {
    SegmentTable t;
    for (const auto& s : list) {
        const int j = ++t.segmentCount;
        const double d[3] = {s.end[0] - s.start[0], s.end[1] - s.start[1], s.end[2] - s.start[2]};
        // The two ends must differ, since the direction is divided by this length.
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        t.centreX[j] = 0.5 * (s.start[0] + s.end[0]);
        t.centreY[j] = 0.5 * (s.start[1] + s.end[1]);
        t.centreZ[j] = 0.5 * (s.start[2] + s.end[2]);
        t.length[j] = len;
        t.dirX[j] = d[0] / len;
        t.dirY[j] = d[1] / len;
        t.dirZ[j] = d[2] / len;
        t.radius[j] = s.radius;
        t.minusConnection[j] = s.minusConnection;
        t.plusConnection[j] = s.plusConnection;
        t.ITAG[j] = 1;
    }
    t.sectionSegmentCount = t.segmentCount;
    return t;
}

}  // namespace wirax::test
