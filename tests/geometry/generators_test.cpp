/*
 * Checks the routines that fill and transform a SegmentTable: straight wires, arcs and helices
 * append rows, while moveStructure and symmetrizeStructure shift, turn, copy, mirror or rotate
 * rows already there. Besides coordinates, the tests follow the bookkeeping that has to stay in
 * step with them: segment count, section size, symmetry code, tags and the two radii. Appending a
 * wire, arc or helix makes the section the whole table and clears the symmetry, whereas mirroring
 * or rotating keeps the first section and sets a code. Limits are tried on both sides of 1200
 * segments, and refusals are compared by the lines stopLines returns. The lines HELIX prints go to
 * a BufferSink instead of the screen.
 */
#include "geometry/generators.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "geometry/geometry_test_support.hpp"
#include "platform/constants.hpp"
#include "platform/format.hpp"
#include "platform/output.hpp"

namespace wirax {
namespace {

using test::addSegment;
using test::endOf;
using test::expectNear;
using test::Point;
using test::startOf;
using test::stopLines;

// A scale factor of 1 lets the tests state radii directly against the wavelength: 0.004 at
// wavelength 2 is 0.002 wavelengths.
GeometryRun modifiedRun(int option, double wavelength) {
    GeometryRun run;
    run.modelOption = option;
    run.wavelength = wavelength;
    run.scaleFactor = 1.0;
    return run;
}

TEST(Wire, StraightWireEndsExactlyOnItsSecondPoint) {
    SegmentTable t;
    t.symmetryCode = 2;  // any symmetry is lost when a wire is added
    // After the two end points come the radius, the segment count and the tag. From z = -1 to 1 in
    // 4 segments the step is 0.5, so segment i starts at -1 + 0.5 (i - 1).
    WIRE(t, GeometryRun{}, 0, 0, -1, 0, 0, 1, 0.001, 4, 7);
    ASSERT_EQ(t.segmentCount, 4);
    EXPECT_EQ(t.sectionSegmentCount, 4);
    EXPECT_EQ(t.symmetryCode, 0);
    for (int i = 1; i <= 4; ++i) {
        expectNear(startOf(t, i), {0, 0, -1.0 + 0.5 * (i - 1)}, 1e-15, "start " + std::to_string(i));
        expectNear(endOf(t, i), {0, 0, -0.5 + 0.5 * (i - 1)}, 1e-15, "end " + std::to_string(i));
        EXPECT_EQ(t.ITAG[i], 7);
        EXPECT_EQ(t.radius[i], 0.001);
        EXPECT_EQ(t.cardRadius[i], 0.001);
    }
    // Compared without tolerance: the last end has to equal the coordinate given, or a wire
    // starting there might not share exactly the same point.
    EXPECT_EQ(t.endZ[4], 1.0);

    // Three segments of 1/3: the repeated sums drift, the last end may not.
    WIRE(t, GeometryRun{}, 0.1, 0.2, 0.3, 1.1, 1.2, 1.3, 0.001, 3, 8);
    // The second wire is appended behind the first, 4 + 3 = 7, so its last end is row 7.
    EXPECT_EQ(t.segmentCount, 7);
    EXPECT_EQ(t.endX[7], 1.1);
    EXPECT_EQ(t.endY[7], 1.2);
    EXPECT_EQ(t.endZ[7], 1.3);
}

TEST(Wire, EquivalentRadiusOfTheModifiedModel) {
    struct Case {
        int option;
        double wireRadius;  // card radius; wavelength 2 m, segment length 0.5 m
        bool refused;
        double radius;
    };
    // For these segments of 0.5 the modified model multiplies the card radius by 0.675 + 0.94 =
    // 1.615, so 0.004 becomes 0.00646. The first term depends on the geometry, as the arc test
    // shows by reversing its sign. Option 1 takes 0.001 wavelength itself and refuses 0.0005 and
    // 0.0031.
    const Case cases[] = {
        {0, 0.001, false, 0.001},                     // standard model: the card radius
        {1, 0.001, true, 0},                          // 0.0005 wavelength: below the range
        {1, 0.004, false, 0.004 * (0.675 + 0.94)},    // 0.002 wavelength
        {1, 0.002, false, 0.002 * (0.675 + 0.94)},    // 0.001 wavelength: lower bound is in
        {1, 0.0062, true, 0},                         // 0.0031 wavelength: above the range
        {9, 0.001, false, 0.001 * (0.675 + 0.94)},    // option 9: no range test
        {9, -0.001, false, -0.001 * (0.675 + 0.94)},  // nor a sign test
    };
    for (const auto& c : cases) {
        SegmentTable t;
        const GeometryRun run = modifiedRun(c.option, 2.0);
        const auto action = [&] { WIRE(t, run, 0, 0, -1, 0, 0, 1, c.wireRadius, 4, 1); };
        if (c.refused) {
            EXPECT_EQ(stopLines(action),
                      (std::vector<std::string>{"Element radius outside range for modified WAM",
                                                "Use original WAM  -  Option MO  0 in PARNR.WAM"}))
                << c.wireRadius;
            continue;
        }
        action();
        // The table keeps two radii: radius holds the equivalent value of the model, cardRadius
        // the value as entered. Overwriting the second would lose the input, which the copying
        // routines also carry along.
        EXPECT_NEAR(t.radius[1], c.radius, 1e-15) << c.option << " " << c.wireRadius;
        EXPECT_EQ(t.cardRadius[4], c.wireRadius);
    }
}

TEST(Wire, SegmentLimitIsCheckedBeforeTheTableIsTouched) {
    SegmentTable t;
    WIRE(t, GeometryRun{}, 0, 0, 0, 0, 0, 1, 0.001, 600, 1);
    WIRE(t, GeometryRun{}, 1, 0, 0, 1, 0, 1, 0.001, 600, 2);
    EXPECT_EQ(t.segmentCount, 1200);  // exactly at the limit is accepted
    EXPECT_EQ(stopLines([&] { WIRE(t, GeometryRun{}, 2, 0, 0, 2, 0, 1, 0.001, 1, 3); }),
              std::vector<std::string>{" WIRE: Too many segments N 1201 1200"});
    // The count is unchanged after the refusal, so the limit is tested before a row is added.
    EXPECT_EQ(t.segmentCount, 1200);
    // A card count far beyond the table, on top of a full one, also ends at the message; the range
    // test of the modified model comes after the limit.
    EXPECT_EQ(stopLines([&] { WIRE(t, modifiedRun(1, 2.0), 2, 0, 0, 2, 0, 1, 1e-9, 999, 3); }),
              std::vector<std::string>{" WIRE: Too many segments N 2199 1200"});
}

TEST(Generators, ZeroSegmentsAddNothingButClearTheSymmetry) {
    BufferSink screen;
    const auto wire = [](SegmentTable& t) { WIRE(t, GeometryRun{}, 0, 0, 0, 0, 0, 1, 0.001, 0, 1); };
    // The arc takes the tag before the segment count, the reverse of WIRE and HELIX, so the zero
    // here is the fourth argument.
    const auto arc = [](SegmentTable& t) { generateArc(t, GeometryRun{}, 1, 0, 1, 0, 90, 0.001); };
    const auto helix = [&](SegmentTable& t) { HELIX(t, screen, 1, 2, 0.5, 0.5, 0.5, 0.5, 0.001, 0, 1); };
    for (const auto& generate : std::vector<std::function<void(SegmentTable&)>>{wire, arc, helix}) {
        SegmentTable t;
        addSegment(t, {0, 0, 0.1}, {0, 0, 1});
        addSegment(t, {0, 0, -0.1}, {0, 0, -1});
        // Two mirror segments with a section of one stand for a symmetric structure. Even with
        // nothing appended, the section must grow to the full count of 2 and the code drop to 0,
        // as after a real addition.
        t.sectionSegmentCount = 1;
        t.symmetryCode = 2;
        generate(t);
        EXPECT_EQ(t.segmentCount, 2);
        EXPECT_EQ(t.sectionSegmentCount, 2);
        EXPECT_EQ(t.symmetryCode, 0);
    }
    EXPECT_TRUE(screen.lines.empty());  // no helix end line either
}

TEST(Arc, QuarterArcAdvancesInEqualSteps) {
    SegmentTable t;
    // The arc lies in the plane y = 0 and runs from the x axis towards the z axis. 90 degrees in 3
    // segments makes steps of 30 degrees, so segment 2 goes from 30 to 60.
    generateArc(t, GeometryRun{}, 4, 3, 1.0, 0.0, 90.0, 0.001);
    ASSERT_EQ(t.segmentCount, 3);
    for (int i = 1; i <= 3; ++i) {
        const double a0 = pi / 6 * (i - 1), a1 = pi / 6 * i;
        expectNear(startOf(t, i), {std::cos(a0), 0, std::sin(a0)}, 1e-9, "start " + std::to_string(i));
        expectNear(endOf(t, i), {std::cos(a1), 0, std::sin(a1)}, 1e-9, "end " + std::to_string(i));
        EXPECT_EQ(t.ITAG[i], 4);
    }
    expectNear(endOf(t, 3), {0, 0, 1}, 1e-9, "last end");
}

TEST(Arc, FullCircleClosesAndAWiderSpanIsRefused) {
    SegmentTable t;
    generateArc(t, GeometryRun{}, 1, 12, 0.5, 0.0, 360.0, 0.001);
    ASSERT_EQ(t.segmentCount, 12);
    expectNear(endOf(t, 12), startOf(t, 1), 1e-9, "closed circle");
    // Exactly 360 degrees is accepted, the least excess is not, and the span counts by its size,
    // whichever way the arc runs.
    for (double span : {360.5, -360.5, 360.00001}) {
        SegmentTable u;
        EXPECT_EQ(stopLines([&] { generateArc(u, GeometryRun{}, 1, 12, 0.5, 0.0, span, 0.001); }),
                  std::vector<std::string>{" ERROR -- ARC ANGLE EXCEEDS 360. DEGREES"})
            << span;
    }
}

TEST(Arc, SignedEquivalentRadiusAndOrderOfTests) {
    // Wavelength 2 m, 30-degree steps on R = 1: R sin(delta) = +-0.5.
    const GeometryRun run = modifiedRun(1, 2.0);
    SegmentTable up, down;
    generateArc(up, run, 1, 3, 1.0, 0.0, 90.0, 0.004);
    generateArc(down, run, 1, 3, 1.0, 90.0, 0.0, 0.004);
    EXPECT_NEAR(up.radius[1], 0.004 * (0.675 + 0.94), 1e-12);
    // Running the arc backwards makes R sin(delta) = -0.5 and turns the sign of the first term:
    // 0.004 * 0.265 = 0.00106, against 0.00646 forwards. The card radius is the same both ways.
    EXPECT_NEAR(down.radius[1], 0.004 * (-0.675 + 0.94), 1e-12);
    EXPECT_EQ(down.cardRadius[1], 0.004);

    // Angle span first, then the radius range, then the limit.
    SegmentTable full;
    // Setting the counts is enough to make the table full for these tests; the rows themselves
    // stay unfilled.
    full.segmentCount = 1200;
    full.sectionSegmentCount = 1200;
    // This call breaks all three rules at once, the next one the last two, and the third the limit
    // alone. The messages thus show the order of the tests, which for the range and the limit is
    // the reverse of WIRE.
    EXPECT_EQ(stopLines([&] { generateArc(full, run, 1, 5, 1.0, 0.0, 400.0, 1e-9); }),
              std::vector<std::string>{" ERROR -- ARC ANGLE EXCEEDS 360. DEGREES"});
    EXPECT_EQ(stopLines([&] { generateArc(full, run, 1, 5, 1.0, 0.0, 90.0, 1e-9); }).at(0),
              "Element radius outside range for modified WAM");
    EXPECT_EQ(stopLines([&] { generateArc(full, run, 1, 5, 1.0, 0.0, 90.0, 0.004); }),
              std::vector<std::string>{" Too many segments (arc)"});
}

// Circumference of an ellipse by the trapezoid rule, which converges geometrically for this
// periodic integrand: an independent reference for the printed per-turn values.
double ellipsePerimeter(double a, double b) {
    const int n = 4000;
    double sum = 0;
    for (int k = 0; k < n; ++k) {
        const double t = twoPi * k / n;
        // The integrand is the speed along the point (a cos t, b sin t). With a = b it is
        // constant, and the sum gives the circumference 2 pi a.
        sum += std::sqrt(a * a * std::sin(t) * std::sin(t) + b * b * std::cos(t) * std::cos(t));
    }
    return sum * twoPi / n;
}

std::string pitchLine(double spacing, double circumference) {
    // One turn unrolled is a right triangle with the circumference as base and the spacing as
    // height: the pitch is its angle and the wire per turn its hypotenuse. The line gives the
    // angle in degrees.
    const double psi = std::atan(spacing / circumference);
    return " **END HELIX**  PITCH ANGLE =" + fmtF(psi * 180.0 / pi, 10, 4) +
           "   LENGTH OF WIRE/TURN =" + fmtF(std::hypot(circumference, spacing), 10, 4);
}

TEST(Helix, CircularHelixFollowsTheWinding) {
    SegmentTable t;
    BufferSink screen;
    // The arguments after the screen are turn spacing, length, x and y radius at the start, x and
    // y radius at the end, wire radius, segment count and tag. Length 2 at spacing 1 makes two
    // turns; 16 segments climb 0.125 and turn 45 degrees each.
    HELIX(t, screen, 1.0, 2.0, 0.5, 0.5, 0.5, 0.5, 0.001, 16, 3);
    ASSERT_EQ(t.segmentCount, 16);
    for (int i = 1; i <= 16; ++i) {
        const double z0 = 0.125 * (i - 1), z1 = 0.125 * i;
        expectNear(startOf(t, i), {0.5 * std::cos(twoPi * z0), 0.5 * std::sin(twoPi * z0), z0}, 1e-12,
                   "start " + std::to_string(i));
        expectNear(endOf(t, i), {0.5 * std::cos(twoPi * z1), 0.5 * std::sin(twoPi * z1), z1}, 1e-12,
                   "end " + std::to_string(i));
        if (i > 1) {
            EXPECT_EQ(t.startX[i], t.endX[i - 1]);  // consecutive segments meet exactly
        }
        EXPECT_EQ(t.ITAG[i], 3);
        EXPECT_EQ(t.radius[i], 0.001);
    }
    expectNear(startOf(t, 1), {0.5, 0, 0}, 1e-15, "first start");
    // Segment 9 starts after eight steps of 0.125, at z = 1, one full turn on and so above the
    // first start.
    expectNear(startOf(t, 9), {0.5, 0, 1}, 1e-12, "second turn");
    // Pitch arctan(1/pi) = 17.6568 degrees, wire per turn sqrt(pi^2 + 1) = 3.2969.
    EXPECT_EQ(screen.lines, std::vector<std::string>{
                                " **END HELIX**  PITCH ANGLE =   17.6568   LENGTH OF WIRE/TURN =    3.2969"});
}

TEST(Helix, NegativeLengthSwapsXAndY) {
    SegmentTable up, down;
    BufferSink screen;
    HELIX(up, screen, 1.0, 2.0, 0.5, 0.5, 0.5, 0.5, 0.001, 16, 1);
    HELIX(down, screen, 1.0, -2.0, 0.5, 0.5, 0.5, 0.5, 0.001, 16, 1);
    // The sign of the length does not send the helix downwards: the heights stay those of the
    // positive one. Exchanging x and y mirrors the curve and so reverses its winding sense.
    expectNear(startOf(down, 1), {0, 0.5, 0}, 1e-15, "first start");
    for (int i = 1; i <= 16; ++i) {
        // Exact equality is asked for because both helices should come from the same arithmetic,
        // with the two coordinates exchanged afterwards.
        EXPECT_EQ(down.startX[i], up.startY[i]);
        EXPECT_EQ(down.startY[i], up.startX[i]);
        EXPECT_EQ(down.endX[i], up.endY[i]);
        EXPECT_EQ(down.endY[i], up.endX[i]);
        EXPECT_EQ(down.endZ[i], up.endZ[i]);
    }
}

TEST(Helix, TaperedSpiralAndItsConeAngle) {
    SegmentTable t;
    BufferSink screen;
    // x radius 1 -> 0.5; y radius 0 -> 0 (the end value becomes 0.5, the start value stays 0).
    HELIX(t, screen, 1.0, 2.0, 1.0, 0.0, 0.5, 0.0, 0.001, 8, 1);
    expectNear(startOf(t, 1), {1, 0, 0}, 1e-12, "z=0");
    // The radii change linearly with height. At z = 0.25, an eighth of the way, the y radius is
    // 0.5 / 8 = 0.0625, and a quarter turn puts the point on the y axis. At z = 0.5 the x radius
    // is 1 - 0.5 / 4 = 0.875, on the negative x side after half a turn.
    expectNear(startOf(t, 2), {0, 0.0625, 0.25}, 1e-12, "z=0.25, quarter turn");
    expectNear(startOf(t, 3), {-0.875, 0, 0.5}, 1e-12, "z=0.5, half turn");
    expectNear(endOf(t, 8), {0.5, 0, 2}, 1e-12, "z=2");
    // A tapered helix prints its cone angle instead of the pitch, and in radians: atan((0.5 - 1) /
    // 2) = atan(-0.25) = -0.2450. The sign is negative because the spiral narrows.
    EXPECT_EQ(screen.lines, std::vector<std::string>{" **END HELIX**  CONE ANGLE OF SPIRAL =   -0.2450"});
}

// Without height a taper stands upright, its cone angle plus or minus 90 degrees; the winding has no
// defined points, so every coordinate is NaN (refused with the segments at the GE card).
TEST(Helix, TaperWithoutHeightStandsUpright) {
    const struct {
        double rx0, rx1;
        const char* line;
    } cases[] = {{1.0, 0.5, " **END HELIX**  CONE ANGLE OF SPIRAL =   -1.5708"},
                 {0.5, 1.0, " **END HELIX**  CONE ANGLE OF SPIRAL =    1.5708"}};
    for (const auto& c : cases) {
        SegmentTable t;
        BufferSink screen;
        HELIX(t, screen, 1.0, 0.0, c.rx0, 0.0, c.rx1, 0.0, 0.001, 4, 1);
        EXPECT_EQ(screen.lines, std::vector<std::string>{c.line}) << c.rx0 << " -> " << c.rx1;
        ASSERT_EQ(t.segmentCount, 4);
        // NaN is unequal even to itself, so the check needs isnan instead of a comparison. The
        // first start and the last end stand for the rest.
        EXPECT_TRUE(std::isnan(t.startX[1]) && std::isnan(t.endY[4])) << c.rx0 << " -> " << c.rx1;
    }
}

TEST(Helix, EndLineOfCircularAndEllipticalTurns) {
    struct Case {
        double rx0, ry0;
        double circumference;  // reference
    };
    const Case cases[] = {
        {0.3, 0.0, twoPi * 0.3},  // y radius 0 is the x radius: a circle
        {2.0, 1.0, ellipsePerimeter(2.0, 1.0)},
        {1.0, 3.0, ellipsePerimeter(1.0, 3.0)},
    };
    for (const auto& c : cases) {
        SegmentTable t;
        BufferSink screen;
        // Equal radii at both ends mean no taper, so the pitch line is printed. For the circle of
        // radius 0.3 the circumference is 1.8850, which with spacing 0.7 gives about 20.37 degrees
        // and 2.0107 of wire per turn.
        HELIX(t, screen, 0.7, 1.4, c.rx0, c.ry0, c.rx0, c.ry0, 0.001, 10, 1);
        EXPECT_EQ(screen.lines, std::vector<std::string>{pitchLine(0.7, c.circumference)})
            << c.rx0 << " " << c.ry0;
        if (c.ry0 == 0.0) {
            // A y radius left at 0 would flatten the helix into the plane y = 0; a constant
            // distance of 0.3 from the axis proves it was replaced by the x radius.
            for (int i = 1; i <= 10; ++i) EXPECT_NEAR(std::hypot(t.endX[i], t.endY[i]), 0.3, 1e-12);
        }
    }
}

TEST(Helix, SegmentLimit) {
    SegmentTable t;
    BufferSink screen;
    t.segmentCount = 1190;
    // One above the limit: 1190 + 11 = 1201, the number the message shows.
    EXPECT_EQ(stopLines([&] { HELIX(t, screen, 1, 2, 0.5, 0.5, 0.5, 0.5, 0.001, 11, 1); }),
              std::vector<std::string>{" HELIX:too many segments NM 1201 1200"});
}

// A five-segment wire of tag 1 along z from 0 to 1.
SegmentTable fiveSegmentWire() {
    SegmentTable t;
    WIRE(t, GeometryRun{}, 0, 0, 0, 0, 0, 1, 0.002, 5, 1);
    return t;
}

TEST(Move, SuccessiveCopiesWithTagIncrements) {
    SegmentTable t = fiveSegmentWire();
    t.symmetryCode = 1;
    // The arguments are three rotation angles, three shifts, the start tag, the number of copies
    // and the tag increment. Start tag 0 takes the whole table; two copies beside the original
    // make 5 * 3 = 15 rows.
    moveStructure(t, 0, 0, 0, 0, 0, 1, 0, 2, 1);
    ASSERT_EQ(t.segmentCount, 15);
    EXPECT_EQ(t.sectionSegmentCount, 15);
    EXPECT_EQ(t.symmetryCode, 0);
    for (int i = 1; i <= 5; ++i)
        for (int copy = 1; copy <= 2; ++copy) {
            // Copies follow one another in blocks of five, a further step from the block before:
            // segment 2 reappears as rows 7 and 12, shifted by 1 and 2 in z and with tags 2 and 3.
            const int k = i + 5 * copy;
            expectNear(startOf(t, k), {0, 0, t.startZ[i] + copy}, 1e-12, "copy seg " + std::to_string(k));
            expectNear(endOf(t, k), {0, 0, t.endZ[i] + copy}, 1e-12, "copy seg " + std::to_string(k));
            EXPECT_EQ(t.ITAG[k], 1 + copy);
            EXPECT_EQ(t.cardRadius[k], 0.002);
        }
}

TEST(Move, InPlaceRotationsAndTheirSymmetryCode) {
    struct Case {
        double ax, ay, az;  // degrees
        Point from, to;
        int symmetryAfter;  // starting from 2
    };
    // The combined cases fix the order x, y, z. Turning (0, 1, 0) about x gives (0, 0, 1), which z
    // leaves alone; with z first the result would be (-1, 0, 0). Turning about both x and y still
    // multiplies the code by 3 only once, 2 to 6.
    const Case cases[] = {
        {0, 0, 90, {1, 0, 0}, {0, 1, 0}, 2},    // about z keeps the symmetry
        {90, 0, 0, {0, 1, 0}, {0, 0, 1}, 6},    // about x multiplies it by 3
        {0, 90, 0, {1, 0, 0}, {0, 0, -1}, 6},   // about y too
        {90, 0, 90, {0, 1, 0}, {0, 0, 1}, 6},   // x first, then z
        {0, 90, 90, {0, 0, 1}, {0, 1, 0}, 6},   // y first, then z
        {90, 90, 0, {0, 0, 1}, {0, -1, 0}, 6},  // x first, then y
    };
    for (const auto& c : cases) {
        SegmentTable t;
        addSegment(t, c.from, {2 * c.from.x, 2 * c.from.y, 2 * c.from.z});
        t.symmetryCode = 2;
        // Angles are passed in radians. With zero copies the rows are changed in place, so the
        // count stays 1.
        moveStructure(t, c.ax * degreesToRadians, c.ay * degreesToRadians, c.az * degreesToRadians, 0, 0, 0,
                      0, 0, 0);
        EXPECT_EQ(t.segmentCount, 1);
        expectNear(startOf(t, 1), c.to, 1e-9, std::to_string(c.ax) + " " + std::to_string(c.ay));
        expectNear(endOf(t, 1), {2 * c.to.x, 2 * c.to.y, 2 * c.to.z}, 1e-9, "end");
        EXPECT_EQ(t.symmetryCode, c.symmetryAfter);
    }
}

TEST(Move, StartTagMovesOnlyTheRestOfTheTable) {
    SegmentTable t;
    addSegment(t, {0, 0, 0}, {0, 0, 1}, 1);
    addSegment(t, {0, 0, 1}, {0, 0, 2}, 7);
    addSegment(t, {0, 0, 2}, {0, 0, 3}, 0);
    t.symmetryCode = 1;
    // The move runs from the first segment with tag 7 to the end of the table, whatever tags
    // follow. As part of the structure shifts against the rest, the symmetry is dropped and the
    // section becomes all three segments.
    moveStructure(t, 0, 0, 0, 1, 0, 0, 7, 0, 10);
    EXPECT_EQ(t.segmentCount, 3);
    expectNear(startOf(t, 1), {0, 0, 0}, 0, "before the start tag");
    expectNear(startOf(t, 2), {1, 0, 1}, 1e-15, "start tag");
    expectNear(endOf(t, 3), {1, 0, 3}, 1e-15, "after it");
    EXPECT_EQ(t.ITAG[2], 17);  // in place the tags are raised too
    EXPECT_EQ(t.ITAG[3], 0);   // but tag 0 stays 0
    EXPECT_EQ(t.symmetryCode, 0);
    EXPECT_EQ(t.sectionSegmentCount, 3);

    EXPECT_EQ(stopLines([&] { moveStructure(t, 0, 0, 0, 1, 0, 0, 9, 1, 1); }),
              (std::vector<std::string>{"", "", "", "          NO SEGMENT HAS AN ITAG OF     9"}));
}

TEST(Move, CopyLimit) {
    SegmentTable t = fiveSegmentWire();
    // The original counts too: 5 * (999 + 1) = 5000 segments would be needed.
    EXPECT_EQ(stopLines([&] { moveStructure(t, 0, 0, 0, 0, 0, 1, 0, 999, 1); }),
              std::vector<std::string>{"Too many segments (move structure)"});
    SegmentTable u = fiveSegmentWire();
    moveStructure(u, 0, 0, 0, 0, 0, 1, 0, 239, 1);  // 5 * 240 = 1200
    EXPECT_EQ(u.segmentCount, 1200);
}

TEST(Reflect, ReflectionCodesTagsAndSymmetry) {
    struct Case {
        int x, y, z, code;
        int segments, symmetry;
        std::vector<Point> starts;  // of the copies in order, for a segment starting at (1, 2, 3)
        std::vector<int> tags;
    };
    // The reflections run in the order z, y, x, and each doubles the table and the tag increment.
    // For code 111 the increments are 10, 20 and 40: tags 1 and 11, then 21 and 31, then 41 to 71.
    // The resulting symmetry code is 2 if z is among them, 1 for x or y alone or together, and 0
    // without any reflection.
    const Case cases[] = {
        {0, 0, 1, 1, 2, 2, {{1, 2, 3}, {1, 2, -3}}, {1, 11}},
        {1, 0, 0, 100, 2, 1, {{1, 2, 3}, {-1, 2, 3}}, {1, 11}},
        {0, 1, 0, 10, 2, 1, {{1, 2, 3}, {1, -2, 3}}, {1, 11}},
        {1, 1, 0, 110, 4, 1, {{1, 2, 3}, {1, -2, 3}, {-1, 2, 3}, {-1, -2, 3}}, {1, 11, 21, 31}},
        {1,
         1,
         1,
         111,
         8,
         2,
         {{1, 2, 3}, {1, 2, -3}, {1, -2, 3}, {1, -2, -3}, {-1, 2, 3}, {-1, 2, -3}, {-1, -2, 3}, {-1, -2, -3}},
         {1, 11, 21, 31, 41, 51, 61, 71}},
        {0, 0, 0, 0, 1, 0, {{1, 2, 3}}, {1}},
    };
    for (const auto& c : cases) {
        SegmentTable t;
        addSegment(t, {1, 2, 3}, {1.5, 2.5, 3.5}, 1, 0.003);
        // Starting from a code that none of the cases expects shows that the routine sets it, even
        // when nothing is reflected.
        t.symmetryCode = -1;
        symmetrizeStructure(t, c.x, c.y, c.z, 10, c.code);
        ASSERT_EQ(t.segmentCount, c.segments) << c.code;
        EXPECT_EQ(t.symmetryCode, c.symmetry) << c.code;
        EXPECT_EQ(t.sectionSegmentCount, 1) << c.code;
        for (int i = 1; i <= c.segments; ++i) {
            expectNear(startOf(t, i), c.starts[i - 1], 0, "code " + std::to_string(c.code));
            EXPECT_EQ(t.ITAG[i], c.tags[i - 1]) << c.code << " segment " << i;
            EXPECT_EQ(t.cardRadius[i], 0.003);
        }
    }
}

TEST(Reflect, SegmentsInOrAcrossThePlane) {
    const std::string inPlane = " GEOMETRY DATA ERROR--SEGMENT    2 LIES IN PLANE OF SYMMETRY";
    struct Case {
        Point a, b;
        bool refused;
    };
    // Two conditions refuse a segment here: both ends almost in the plane, or end heights whose
    // product is below -1e-6. Heights -0.5 and 0.5 give -0.25 and are refused; a single end on the
    // plane gives 0 and passes, as a wire joined to its own image needs.
    const Case cases[] = {
        {{0, 0, 0.1}, {0, 0, 1}, false},          // clear of the plane
        {{0, 0, 0}, {0, 0, 0.5}, false},          // one end on the plane
        {{0, 0, -0.5}, {0, 0, 0.5}, true},        // crosses it
        {{0, 0, 0}, {1, 0, 0}, true},             // lies in it
        {{0, 0, 4e-6}, {1, 0, 5e-6}, true},       // within 1e-5 of it
        {{0, 0, -0.001}, {0, 0, 0.0005}, false},  // product -5e-7 above -1e-6
    };
    for (const auto& c : cases) {
        SegmentTable t;
        addSegment(t, {0, 0, 2}, {0, 0, 3});
        addSegment(t, c.a, c.b);
        const auto reflect = [&] { symmetrizeStructure(t, 0, 0, 1, 1, 1); };
        if (c.refused) {
            EXPECT_EQ(stopLines(reflect), std::vector<std::string>{inPlane}) << c.a.z << " " << c.b.z;
        } else {
            reflect();
            EXPECT_EQ(t.segmentCount, 4);
            // Row 4 is the image of row 2. Its start is the image of the start, so a mirrored wire
            // keeps its own start and end order.
            expectNear(startOf(t, 4), {c.a.x, c.a.y, -c.a.z}, 0, "mirror start");
            expectNear(endOf(t, 4), {c.b.x, c.b.y, -c.b.z}, 0, "mirror end (ends not exchanged)");
        }
    }
}

TEST(Reflect, TableLimit) {
    SegmentTable t;
    // One segment more than half the table: doubling 601 gives 1202, above 1200.
    for (int i = 0; i < 601; ++i) addSegment(t, {1.0 + i, 1, 1}, {1.0 + i, 1, 2});
    EXPECT_EQ(stopLines([&] { symmetrizeStructure(t, 1, 0, 0, 0, 100); }),
              std::vector<std::string>{"TOO MANY SEGMENTS - SYMMETRY OP."});
}

TEST(Rotate, FourSectionsAboutZ) {
    SegmentTable t;
    addSegment(t, {1, 0, 0}, {2, 0, 0}, 1);
    addSegment(t, {2, 0, 0}, {2, 1, 0.5}, 1);
    addSegment(t, {2, 1, 0.5}, {2, 1, 1}, 0);
    // A negative x argument selects rotation about z instead of reflection, and the last argument
    // then is the number of sections, the original included: 3 segments in 4 sections make 12, at
    // steps of 90 degrees.
    symmetrizeStructure(t, -1, 0, 0, 1, 4);
    ASSERT_EQ(t.segmentCount, 12);
    EXPECT_EQ(t.sectionSegmentCount, 3);
    EXPECT_EQ(t.symmetryCode, -1);
    for (int s = 0; s < 4; ++s) {
        const double c = std::cos(s * pi / 2), sn = std::sin(s * pi / 2);
        for (int j = 1; j <= 3; ++j) {
            const int i = j + 3 * s;
            // The expected point is turned directly from the first section by s quarter turns, so
            // an error growing from section to section would show.
            expectNear(startOf(t, i),
                       {t.startX[j] * c - t.startY[j] * sn, t.startY[j] * c + t.startX[j] * sn, t.startZ[j]},
                       1e-12, "section " + std::to_string(s));
            expectNear(endOf(t, i),
                       {t.endX[j] * c - t.endY[j] * sn, t.endY[j] * c + t.endX[j] * sn, t.endZ[j]}, 1e-12,
                       "section " + std::to_string(s));
            // Tags rise by the increment per section, 1 to 4 here, but a segment with tag 0 keeps
            // it in every section.
            EXPECT_EQ(t.ITAG[i], j == 3 ? 0 : 1 + s);
        }
    }
    expectNear(startOf(t, 4), {0, 1, 0}, 1e-12, "a quarter turn");
}

TEST(Rotate, CountBelowOneAndTableLimit) {
    for (int count : {0, -3}) {
        SegmentTable t;
        addSegment(t, {1, 0, 0}, {2, 0, 0});
        EXPECT_EQ(stopLines([&] { symmetrizeStructure(t, -1, 0, 0, 1, count); }),
                  std::vector<std::string>{" GR CARD: NUMBER OF SECTIONS MUST BE AT LEAST 1"})
            << count;
    }
    SegmentTable t;
    for (int i = 0; i < 300; ++i) addSegment(t, {1.0 + i, 0, 0}, {1.0 + i, 0, 1});
    symmetrizeStructure(t, -1, 0, 0, 0, 4);  // 1200 is accepted
    EXPECT_EQ(t.segmentCount, 1200);
    SegmentTable u;
    addSegment(u, {1, 0, 0}, {2, 0, 0});
    addSegment(u, {2, 0, 0}, {3, 0, 0});
    // Two segments in 601 sections make 1202, the smallest count above the limit that two segments
    // can reach.
    EXPECT_EQ(stopLines([&] { symmetrizeStructure(u, -1, 0, 0, 0, 601); }),
              std::vector<std::string>{"TOO MANY SEGMENTS - SYMMETRY OP."});
}

}  // namespace
}  // namespace wirax
