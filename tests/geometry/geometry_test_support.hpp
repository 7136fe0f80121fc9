#pragma once
// Helpers of the geometry tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/geometry_deck.hpp"
#include "geometry/segment_table.hpp"
#include "platform/fatal.hpp"
#include "platform/files.hpp"
#include "platform/output.hpp"
#include "support/test_support.hpp"

namespace wirax::test {

// The segment table (metres) of the geometry section of a model deck and its parameter deck, as
// the geometry pass of the first frequency leaves it; screen lines go to `screen` when given.
inline SegmentTable segmentsFromDecks(const std::vector<std::string>& modelLines,
                                      const std::vector<std::string>& parameterLines,
                                      OutputSink* screen = nullptr) {
    const DeckText model = deckFromLines("INPUT.WAM", modelLines);
    const DeckText parameters = deckFromLines("PARNR.WAM", parameterLines);
    DeckCursor modelCursor{&model, 0}, parameterCursor{&parameters, 0};
    const double values[maxParameters + 1] = {};
    GeometryPassInputs in;
    in.parameterValues = values;
    DeckListing listing;
    BufferSink quiet;
    SegmentTable segments;
    GeometryRun run;
    readGeometryDeck(modelCursor, parameterCursor, in, listing, screen != nullptr ? *screen : quiet, segments,
                     run);
    connectSegments(segments);
    if (segments.segmentCount > 0 && finishSegmentTable(segments) != 0)
        fatalStop({" SEGMENT DATA ERROR", "See file GEOMETRY.WAM"});
    return segments;
}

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
