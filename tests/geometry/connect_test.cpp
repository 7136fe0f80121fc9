/*
 * Checks how CONNECT joins segment ends into a network, and with it the tag lookup and the
 * quadrant-aware arctangent. A test fills a SegmentTable through addSegment, calls CONNECT, then
 * reads back the minus and plus connection numbers and the end points, which the call may have
 * moved. Refusals are compared as whole message lines collected by stopLines. The later tests run
 * findConnections and findConnectionsAllPairs on copies of one table and demand equal numbers, so
 * the second acts as reference for the first. Rows count from 1, which leaves 0 free to mean an
 * unconnected end.
 */
#include "geometry/connect.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "geometry/geometry_deck.hpp"
#include "geometry/geometry_test_support.hpp"
#include "platform/constants.hpp"

namespace wirax {
namespace {

using test::addSegment;
using test::endOf;
using test::expectNear;
using test::Point;
using test::startOf;
using test::stopLines;

TEST(Connect, PairsOfSegments) {
    struct Case {
        const char* name;
        Point a0, a1, b0, b1;
        // The number names the other segment; it is positive where an end meets a start and
        // negative where two like ends meet. Two starts at the origin therefore give -2 for
        // segment 1 and -1 for segment 2.
        int minusA, plusA, minusB, plusB;
    };
    // The tolerance is 0.001 of the segment length, compared with the sum of the coordinate
    // differences. That is why 0.0006 along both x and y fails: the sum is 0.0012, although the
    // straight distance is only about 0.00085. An end touching the middle of another segment makes
    // no connection, since ends are matched with ends.
    const Case cases[] = {
        {"end to start", {0, 0, 0}, {0, 0, 1}, {0, 0, 1}, {0, 0, 2}, 0, 2, 1, 0},
        {"both start at the origin", {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, -2, 0, -1, 0},
        {"both end at one point", {0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {0, 0, 1}, 0, -2, 0, -1},
        {"offset 0.0005 L along x", {0, 0, 0}, {0, 0, 1}, {0.0005, 0, 1}, {0.0005, 0, 2}, 0, 2, 1, 0},
        {"offset 0.0005 L along z", {0, 0, 0}, {0, 0, 1}, {0, 0, 1.0005}, {0, 0, 2}, 0, 2, 1, 0},
        {"offset 0.002 L", {0, 0, 0}, {0, 0, 1}, {0.002, 0, 1}, {0.002, 0, 2}, 0, 0, 0, 0},
        {"0.0006 L along x and y",
         {0, 0, 0},
         {0, 0, 1},
         {0.0006, 0.0006, 1},
         {0.0006, 0.0006, 2},
         0,
         0,
         0,
         0},
        {"end at the middle of the other", {0, 0, 0}, {0, 0, 1}, {0.0001, 0, 0.5}, {1, 0, 0.5}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SegmentTable t;
        addSegment(t, c.a0, c.a1);
        addSegment(t, c.b0, c.b1);
        CONNECT(t);
        EXPECT_EQ(t.minusConnection[1], c.minusA) << c.name;
        EXPECT_EQ(t.plusConnection[1], c.plusA) << c.name;
        EXPECT_EQ(t.minusConnection[2], c.minusB) << c.name;
        EXPECT_EQ(t.plusConnection[2], c.plusB) << c.name;
    }
}

TEST(Connect, TwoSegmentJointIsMovedToItsMidpoint) {
    SegmentTable t;
    addSegment(t, {0, 0, 0}, {0, 0, 1});
    addSegment(t, {0.0004, 0, 1}, {0.0004, 0, 2});
    CONNECT(t);
    // Both ends move by half the gap of 0.0004, so neither wire is the master. The free ends are
    // compared with tolerance 0 because averaging must leave them bit for bit as entered.
    expectNear(endOf(t, 1), {0.0002, 0, 1}, 1e-15, "first wire's end");
    expectNear(startOf(t, 2), {0.0002, 0, 1}, 1e-15, "second wire's start");
    expectNear(startOf(t, 1), {0, 0, 0}, 0, "free end untouched");
    expectNear(endOf(t, 2), {0.0004, 0, 2}, 0, "free end untouched");
}

TEST(Connect, ThreeWireJunctionFormsARingAndIsAveraged) {
    SegmentTable t;
    addSegment(t, {0, 0, 0}, {0, 0, 1});
    addSegment(t, {0.0003, 0, 1}, {1, 0, 1});
    addSegment(t, {0, 0.0003, 1}, {0, 1, 1});
    CONNECT(t);
    // 1 (second end) -> 2 (first end) -> 3 (first end) -> 1 (second end).
    EXPECT_EQ(t.plusConnection[1], 2);
    // With more than two ends at a point, an end stores the next member instead of its one
    // partner, and the last leads back to the first. The sign still tells which end of the next
    // segment is meant: -3 leaves a start for another start, while 1 leads from the start of
    // segment 3 to the end of segment 1.
    EXPECT_EQ(t.minusConnection[2], -3);
    EXPECT_EQ(t.minusConnection[3], 1);
    EXPECT_EQ(t.minusConnection[1], 0);
    EXPECT_EQ(t.plusConnection[2], 0);
    EXPECT_EQ(t.plusConnection[3], 0);
    // The mean of the three original ends: x is (0 + 0.0003 + 0) / 3 = 0.0001, and y likewise.
    // Averaging in pairs would give a different point.
    const Point centre{0.0001, 0.0001, 1};
    expectNear(endOf(t, 1), centre, 1e-15, "segment 1");
    expectNear(startOf(t, 2), centre, 1e-15, "segment 2");
    expectNear(startOf(t, 3), centre, 1e-15, "segment 3");
}

TEST(Connect, AtMostNineEndsMeetAtOnePoint) {
    for (int ends : {9, 10}) {
        SegmentTable t;
        for (int k = 0; k < ends; ++k) {
            const double a = twoPi * k / ends;
            // All wires start at the origin and fan out, so the starts form the one junction; the
            // far ends are too far apart to meet.
            addSegment(t, {0, 0, 0}, {std::cos(a), std::sin(a), 0.1});
        }
        if (ends == 10) {
            EXPECT_EQ(stopLines([&] { CONNECT(t); }),
                      (std::vector<std::string>{" CONNECT - SEGMENT CONNECTION ERROR FOR SEGMENT   10",
                                                "TOO MANY SEGMENTS AT ONE POINT"}));
            continue;
        }
        CONNECT(t);
        for (int i = 1; i <= ends; ++i) {
            // All members are starts, hence the negative signs: segment 1 holds -2, segment 2
            // holds -3, and segment 9 closes the ring with -1.
            EXPECT_EQ(t.minusConnection[i], i == ends ? -1 : -(i + 1)) << i;
            expectNear(startOf(t, i), {0, 0, 0}, 1e-15, "hub");
        }
    }
}

TEST(Connect, LongSegmentSeeingAShortOneThatDoesNotSeeItBack) {
    SegmentTable t;
    addSegment(t, {0, 0, 0}, {0, 0, 1});              // tolerance 0.001
    addSegment(t, {0.0005, 0, 1}, {0.0005, 0, 1.1});  // tolerance 0.0001
    // The gap of 0.0005 is within the tolerance of segment 1 but not of segment 2, so the ring
    // that leaves segment 1 has no way back. It runs into the connection number 0, which is the
    // segment number the message shows.
    EXPECT_EQ(stopLines([&] { CONNECT(t); }),
              (std::vector<std::string>{" CONNECT - SEGMENT CONNECTION ERROR FOR SEGMENT    0",
                                        "TOO MANY SEGMENTS AT ONE POINT"}));
}

TEST(Connect, SymmetryGuardAndEmptyTable) {
    SegmentTable empty;
    CONNECT(empty);
    EXPECT_EQ(empty.segmentCount, 0);

    SegmentTable t;
    for (int i = 0; i < 4; ++i) addSegment(t, {1.0 + i, 1, 1}, {1.0 + i, 1, 2});
    // Four segments in sections of two are accepted as long as a symmetry code is set. With the
    // code back at 0 the section has to cover the whole table, so the same counts are refused.
    t.sectionSegmentCount = 2;
    t.symmetryCode = 1;
    CONNECT(t);  // two sections of a symmetric structure
    t.symmetryCode = 0;
    const auto lines = stopLines([&] { CONNECT(t); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], " CONNECT - SYMMETRY DATA ERROR: 4 SEGMENTS, SECTION OF 2 WITHOUT SYMMETRY");
}

TEST(SegmentOfTag, LookupAndErrors) {
    SegmentTable t;
    // The second argument of the lookup is the tag, the third the position among segments with
    // that tag. Tag 5 sits in rows 1, 3 and 4, so position 3 gives row 4.
    for (int tag : {5, 3, 5, 5}) addSegment(t, {0, 0, 0}, {0, 0, 1}, tag);
    EXPECT_EQ(segmentOfTag(SegmentTable{}, 0, 17), 17);  // a plain segment number, table unread
    EXPECT_EQ(segmentOfTag(t, 5, 1), 1);
    EXPECT_EQ(segmentOfTag(t, 5, 2), 3);
    EXPECT_EQ(segmentOfTag(t, 5, 3), 4);
    EXPECT_EQ(segmentOfTag(t, 3, 1), 2);
    const std::vector<std::string> zero{
        "    CHECK DATA, PARAMETER SPECIFYING SEGMENT POSITION IN A GROUP OF EQUAL TAGS MUST NOT BE ZERO"};
    EXPECT_EQ(stopLines([&] { segmentOfTag(t, 5, 0); }), zero);
    // Where the stated line misstates the fault (segment -1 is not zero, tag 5 is there), a second
    // line says what was wrong.
    std::vector<std::string> negative = zero;
    negative.push_back(" SEGMENT POSITION   -1 IS BELOW 1");
    EXPECT_EQ(stopLines([&] { segmentOfTag(t, 0, -1); }), negative);
    EXPECT_EQ(stopLines([&] { segmentOfTag(t, 5, 4); }),
              (std::vector<std::string>{
                  "", "", "", "          NO SEGMENT HAS AN ITAG OF     5",
                  " ITAG    5 HAS ONLY    3 SEGMENTS: SEGMENT POSITION    4 DOES NOT EXIST"}));
    EXPECT_EQ(stopLines([&] { segmentOfTag(t, 9, 1); }),
              (std::vector<std::string>{"", "", "", "          NO SEGMENT HAS AN ITAG OF     9"}));
}

TEST(ArctanOrZero, OriginAndQuadrants) {
    EXPECT_EQ(arctanOrZero(0.0, 0.0), 0.0);
    // A plain atan2 of two negative zeros returns -pi, so the origin needs its own branch. The
    // other cases show that y is the first argument.
    EXPECT_EQ(arctanOrZero(-0.0, -0.0), 0.0);
    EXPECT_DOUBLE_EQ(arctanOrZero(1.0, 0.0), pi / 2);
    EXPECT_DOUBLE_EQ(arctanOrZero(0.0, -1.0), pi);
    EXPECT_DOUBLE_EQ(arctanOrZero(-1.0, -1.0), -3 * pi / 4);
}

}  // namespace
}  // namespace wirax

namespace wirax {
namespace {

// The connection numbers of both searches, on copies of the same end points.
void expectSearchesAgree(const SegmentTable& table, const std::string& name) {
    auto grid = std::make_unique<SegmentTable>(table);
    auto pairs = std::make_unique<SegmentTable>(table);
    // The searches are called directly, because CONNECT would also move the end points and stop at
    // rings that are too large or do not close.
    findConnections(*grid);
    findConnectionsAllPairs(*pairs);
    int connected = 0;
    for (int i = 1; i <= table.segmentCount; ++i) {
        EXPECT_EQ(grid->minusConnection[i], pairs->minusConnection[i]) << name << " segment " << i;
        EXPECT_EQ(grid->plusConnection[i], pairs->plusConnection[i]) << name << " segment " << i;
        connected += (pairs->minusConnection[i] != 0) + (pairs->plusConnection[i] != 0);
    }
    // Two searches that both find nothing would agree as well, so at least one connected end is
    // required for the comparison to mean something.
    EXPECT_GT(connected, 0) << name << ": nothing to compare";
}

TEST(Connect, CellSearchFindsTheAllPairsConnectionsOnEveryExample) {
    for (const char* example :
         {"dipole", "helix", "loaded-dipole", "logperiodic", "symmetric-array", "yagi3", "yagi6-band"}) {
        const std::string folder = std::string("examples/") + example;
        // The end points as CONNECT left them, junctions averaged.
        const SegmentTable table =
            test::segmentsFromDecks(test::readLines(test::sourcePath(folder + "/INPUT.WAM")),
                                    test::readLines(test::sourcePath(folder + "/PARNR.WAM")));
        expectSearchesAgree(table, example);
    }
}

TEST(Connect, CellSearchFindsTheAllPairsConnectionsOnRandomWireSets) {
    // Wires between a few shared points, so that ends meet in twos and in rings; some ends moved by
    // about the tolerance, some segments ten thousand times longer than others (a long one reaches
    // the end of a short one that does not reach back), and sets lying in one plane.
    struct Case {
        const char* name;
        int segments, points;
        double jitter;  // of the segment length, at most
        bool planar, mixedLengths;
    };
    const Case cases[] = {
        {"exact junctions", 300, 120, 0.0, false, false},
        {"jitter about the tolerance", 400, 150, 0.0012, false, false},
        {"in the plane x = 0", 300, 100, 0.0008, true, false},
        {"short and long segments", 250, 60, 0.0011, false, true},
        {"dense", 1200, 200, 0.0009, false, true},
    };
    for (const Case& c : cases) {
        // The seed depends on the case alone, so a failing set can be generated again; 300
        // segments and 120 points give seed 420.
        std::mt19937 generator(static_cast<unsigned>(c.segments + c.points));
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        std::vector<test::Point> points(c.points);
        for (auto& p : points)
            p = {c.planar ? 0.0 : unit(generator) * 5, unit(generator) * 5, unit(generator) * 5};
        std::uniform_int_distribution<int> pick(0, c.points - 1);
        auto table = std::make_unique<SegmentTable>();
        for (int s = 0; s < c.segments; ++s) {
            test::Point a = points[pick(generator)], b = points[pick(generator)];
            // Every third segment becomes a short one beside its start point, with a length of
            // 1e-3 + 2e-3 = 3e-3 in the sum of differences.
            if (c.mixedLengths && s % 3 == 0) b = {a.x + (c.planar ? 0 : 1e-3), a.y + 2e-3, a.z};
            const double length = std::fabs(b.x - a.x) + std::fabs(b.y - a.y) + std::fabs(b.z - a.z);
            auto jitter = [&](test::Point p) {
                // The shift scales with the segment's own length, as the tolerance does, so a
                // factor near 0.001 puts ends on both sides of the limit for short and long
                // segments alike.
                const double d = c.jitter * length;
                return test::Point{p.x + (c.planar ? 0 : d * unit(generator)), p.y + d * unit(generator),
                                   p.z + d * unit(generator)};
            };
            test::addSegment(*table, jitter(a), jitter(b));
        }
        expectSearchesAgree(*table, c.name);
    }
}

}  // namespace
}  // namespace wirax
