#pragma once
// Helpers of the geometry tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/segment_table.hpp"
#include "platform/fatal.hpp"
#include "support/test_support.hpp"

namespace wirax::test {

struct Point {
    double x, y, z;
};

inline Point startOf(const SegmentTable& t, int i) {
    return {t.startX[i], t.startY[i], t.startZ[i]};
}
inline Point endOf(const SegmentTable& t, int i) {
    return {t.endX[i], t.endY[i], t.endZ[i]};
}

inline void expectNear(const Point& got, const Point& want, double tolerance, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// Appends one segment in end-point form.
inline int addSegment(SegmentTable& t, Point a, Point b, int tag = 1, double radius = 0.001) {
    const int i = ++t.segmentCount;
    t.startX[i] = a.x;
    t.startY[i] = a.y;
    t.startZ[i] = a.z;
    t.endX[i] = b.x;
    t.endY[i] = b.y;
    t.endZ[i] = b.z;
    t.ITAG[i] = tag;
    t.radius[i] = radius;
    t.cardRadius[i] = radius;
    t.sectionSegmentCount = t.segmentCount;
    return i;
}

}  // namespace wirax::test
