#include "kernel/basis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/segment_fixture.hpp"
#include "platform/constants.hpp"
#include "platform/fatal.hpp"

namespace wirax {
namespace {

using test::HandSegment;
using test::segmentTableOf;

struct EndRef {
    int segment;
    int end;  // -1 minus end, +1 plus end
};
using Junction = std::vector<EndRef>;

double currentAt(const ExpansionEntry& e, double s) {
    return e.constantTerm + e.sineTerm * std::sin(twoPi * s) + e.cosineTerm * std::cos(twoPi * s);
}
double slopeAt(const ExpansionEntry& e, double s) {
    return twoPi * (e.sineTerm * std::cos(twoPi * s) - e.cosineTerm * std::sin(twoPi * s));
}

const ExpansionEntry* entryFor(const ExpansionList& list, int segment) {
    for (int e = 0; e < list.count; ++e)
        if (list.entries[e].segment == segment) return &list.entries[e];
    return nullptr;
}

std::vector<int> segmentsOf(const ExpansionList& list) {
    std::vector<int> s;
    for (int e = 0; e < list.count; ++e) s.push_back(list.entries[e].segment);
    return s;
}

bool touches(const Junction& j, int segment) {
    for (const auto& r : j)
        if (r.segment == segment) return true;
    return false;
}

// Checks the current of basis function i, evaluated from its expansion, against the geometry
// described independently by the junction list: Kirchhoff's law at every junction, zero current at
// the far end of every neighbour, and the free-end condition of segment i itself.
void checkBasisPhysics(const SegmentTable& t, const std::vector<Junction>& junctions, int i,
                       int endCapSwitch) {
    SCOPED_TRACE("basis function " + std::to_string(i) + ", end-cap switch " + std::to_string(endCapSwitch));
    ExpansionList list;
    TBF(t, i, endCapSwitch != 0 ? EndCap::included : EndCap::none, list);
    const auto endCurrent = [&](int segment, int end) {
        const ExpansionEntry* e = entryFor(list, segment);
        return e ? currentAt(*e, 0.5 * end * t.length[segment]) : 0.0;
    };
    const double scale = std::fabs(list.entries[list.count - 1].constantTerm);  // the self entry's -1
    for (const auto& j : junctions) {
        double inflow = 0;  // a positive current flows from the minus towards the plus end
        for (const auto& r : j) inflow += r.end * endCurrent(r.segment, r.end);
        EXPECT_NEAR(inflow, 0.0, 1e-12 * scale);
    }
    for (int e = 0; e + 1 < list.count; ++e) {
        const int m = list.entries[e].segment;
        EXPECT_NE(m, i);
        for (int end : {-1, +1}) {
            bool nearEnd = false;
            for (const auto& j : junctions) {
                for (const auto& r : j)
                    if (r.segment == m && r.end == end && touches(j, i)) nearEnd = true;
            }
            if (!nearEnd) {
                EXPECT_NEAR(endCurrent(m, end), 0.0, 1e-12) << "far end of " << m;
            }
        }
    }
    // Free ends of i: zero current, or I = -(xxi/k) dI/dn with the end-cap factor.
    const double x = pi * t.radius[i];
    const double xxi = endCapSwitch ? x * (1 - 0.5 * x * x) / (1 - x * x) : 0.0;
    const ExpansionEntry& self = list.entries[list.count - 1];
    EXPECT_EQ(self.segment, i);
    for (int end : {-1, +1}) {
        const int c = end < 0 ? t.minusConnection[i] : t.plusConnection[i];
        if (c != 0) continue;
        const double s = 0.5 * end * t.length[i];
        const double outwardSlope = end * slopeAt(self, s);
        EXPECT_NEAR(currentAt(self, s), -xxi / twoPi * outwardSlope, 1e-12) << "free end " << end;
    }
}

// Three collinear segments of 0.1 wavelength joined end to start.
SegmentTable threeSegmentWire(double radius, double length = 0.1) {
    const double l = length;
    return segmentTableOf({{{0, 0, 0}, {0, 0, l}, radius, 0, 2},
                           {{0, 0, l}, {0, 0, 2 * l}, radius, 1, 3},
                           {{0, 0, 2 * l}, {0, 0, 3 * l}, radius, 2, 0}});
}
const std::vector<Junction> threeSegmentJunctions = {{{1, +1}, {2, -1}}, {{2, +1}, {3, -1}}};

TEST(BasisFunctions, WorkedThreeSegmentWireIndependentOfRadius) {
    const double s36 = std::sin(36 * pi / 180), r5 = std::sqrt(5.0);
    const double middle[3][4] = {
        {1, (r5 - 1) / 2, (3 - r5) / 4, -s36}, {3, (r5 - 1) / 2, -(3 - r5) / 4, -s36}, {2, -1, 0, 2 * s36}};
    ExpansionList endOnce;
    for (const double radius : {1e-5, 0.001, 0.01}) {
        const SegmentTable t = threeSegmentWire(radius);
        for (const int sw : {0, 1}) {
            ExpansionList list;
            TBF(t, 2, sw != 0 ? EndCap::included : EndCap::none, list);
            ASSERT_EQ(list.count, 3);
            for (int e = 0; e < 3; ++e) {
                SCOPED_TRACE("radius " + std::to_string(radius) + " entry " + std::to_string(e));
                EXPECT_EQ(list.entries[e].segment, middle[e][0]);
                EXPECT_NEAR(list.entries[e].constantTerm, middle[e][1], 1e-12);
                EXPECT_NEAR(list.entries[e].sineTerm, middle[e][2], 1e-12);
                EXPECT_NEAR(list.entries[e].cosineTerm, middle[e][3], 1e-12);
            }
        }
        // The end basis function without end cap: segment 2, then 1, free of the radius.
        ExpansionList end;
        TBF(t, 1, EndCap::none, end);
        ASSERT_EQ(end.count, 2);
        EXPECT_EQ(end.entries[0].segment, 2);
        EXPECT_EQ(end.entries[1].segment, 1);
        if (endOnce.count == 0) endOnce = end;
        for (int e = 0; e < 2; ++e) {
            EXPECT_NEAR(end.entries[e].constantTerm, endOnce.entries[e].constantTerm, 1e-12);
            EXPECT_NEAR(end.entries[e].sineTerm, endOnce.entries[e].sineTerm, 1e-12);
            EXPECT_NEAR(end.entries[e].cosineTerm, endOnce.entries[e].cosineTerm, 1e-12);
        }
    }
    // With the end cap the end basis function feels the radius.
    ExpansionList thin, thick;
    TBF(threeSegmentWire(1e-5), 1, EndCap::included, thin);
    TBF(threeSegmentWire(0.01), 1, EndCap::included, thick);
    EXPECT_GT(std::fabs(thin.entries[1].cosineTerm - thick.entries[1].cosineTerm), 1e-4);
}

// Equal segments: members (1, +-sdh, -cdh) / (2 cd), self (-1, 0, cdh / cd); the end function
// without end cap: member (1, -sdh, -cdh) / (1 + 2 cd), self (-1, sdh, 3 cdh) / (1 + 2 cd). These
// hold for every length, so short segments (pi * length <= 0.015, series for 1 - cos 2d) must meet
// them as well as long ones, on both sides of the switch-over.
TEST(BasisFunctions, EqualSegmentsClosedFormsAcrossLengths) {
    const double switchLength = 0.015 / pi;
    for (const double length :
         {0.2, 0.1, 0.02, switchLength * (1 + 1e-9), switchLength, switchLength * (1 - 1e-9), 0.003, 2e-4}) {
        SCOPED_TRACE("length " + std::to_string(length));
        const double d = pi * length, sdh = std::sin(d), cdh = std::cos(d), cd = std::cos(2 * d);
        const SegmentTable t = threeSegmentWire(length / 50, length);
        ExpansionList list;
        TBF(t, 2, EndCap::included, list);
        ASSERT_EQ(list.count, 3);
        const double tol = 1e-9;
        EXPECT_NEAR(list.entries[0].constantTerm, 1 / (2 * cd), tol);
        EXPECT_NEAR(list.entries[0].sineTerm, sdh / (2 * cd), tol);
        EXPECT_NEAR(list.entries[0].cosineTerm, -cdh / (2 * cd), tol);
        EXPECT_NEAR(list.entries[1].constantTerm, 1 / (2 * cd), tol);
        EXPECT_NEAR(list.entries[1].sineTerm, -sdh / (2 * cd), tol);
        EXPECT_NEAR(list.entries[1].cosineTerm, -cdh / (2 * cd), tol);
        EXPECT_NEAR(list.entries[2].sineTerm, 0.0, tol);
        EXPECT_NEAR(list.entries[2].cosineTerm, cdh / cd, tol);
        TBF(t, 1, EndCap::none, list);
        ASSERT_EQ(list.count, 2);
        EXPECT_NEAR(list.entries[0].constantTerm, 1 / (1 + 2 * cd), tol);
        EXPECT_NEAR(list.entries[0].sineTerm, -sdh / (1 + 2 * cd), tol);
        EXPECT_NEAR(list.entries[0].cosineTerm, -cdh / (1 + 2 * cd), tol);
        EXPECT_NEAR(list.entries[1].constantTerm, -1.0, tol);
        EXPECT_NEAR(list.entries[1].sineTerm, sdh / (1 + 2 * cd), tol);
        EXPECT_NEAR(list.entries[1].cosineTerm, 3 * cdh / (1 + 2 * cd), tol);
    }
}

TEST(BasisFunctions, IsolatedSegment) {
    const double radius = 0.004, length = 0.13;
    const SegmentTable t = segmentTableOf({{{0, 0, 0}, {length, 0, 0}, radius, 0, 0}});
    const double d = pi * length, x = pi * radius;
    const double xxi = x * (1 - 0.5 * x * x) / (1 - x * x);
    ExpansionList list;
    TBF(t, 1, EndCap::included, list);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.entries[0].segment, 1);
    EXPECT_EQ(list.entries[0].constantTerm, -1.0);
    EXPECT_EQ(list.entries[0].sineTerm, 0.0);
    EXPECT_NEAR(list.entries[0].cosineTerm, 1 / (std::cos(d) - xxi * std::sin(d)), 1e-13);
    TBF(t, 1, EndCap::none, list);
    EXPECT_NEAR(currentAt(list.entries[0], -length / 2), 0.0, 1e-14);
    EXPECT_NEAR(currentAt(list.entries[0], +length / 2), 0.0, 1e-14);
    checkBasisPhysics(t, {}, 1, 1);
    TRIO(t, 1, list);
    ASSERT_EQ(list.count, 1);
    EXPECT_NEAR(list.entries[0].cosineTerm, 1 / (std::cos(d) - xxi * std::sin(d)), 1e-13);
}

// Segments 1 and 2 continue along x through the origin, segment 3 comes in from +y with its plus
// end at the origin (reversed against the others), and segment 4 continues segment 2.
SegmentTable threeWireJunction() {
    return segmentTableOf({{{-0.1, 0, 0}, {0, 0, 0}, 0.001, 0, 2},
                           {{0, 0, 0}, {0.12, 0, 0}, 0.002, 3, 4},
                           {{0, 0.08, 0}, {0, 0, 0}, 0.0015, 0, -1},
                           {{0.12, 0, 0}, {0.19, 0, 0}, 0.001, 2, 0}});
}
const std::vector<Junction> threeWireJunctions = {{{1, +1}, {2, -1}, {3, +1}}, {{2, +1}, {4, -1}}};

TEST(BasisFunctions, ThreeWireJunctionWithReversedSegment) {
    const SegmentTable t = threeWireJunction();
    struct Order {
        int segment;
        std::vector<int> tbf;
    };
    const Order orders[] = {{1, {2, 3, 1}}, {2, {3, 1, 4, 2}}, {3, {1, 2, 3}}, {4, {2, 4}}};
    for (const auto& o : orders) {
        ExpansionList list;
        TBF(t, o.segment, EndCap::included, list);
        EXPECT_EQ(segmentsOf(list), o.tbf) << "TBF " << o.segment;
        // TRIO lists the same neighbours, each with the coefficients its own basis function has here.
        TRIO(t, o.segment, list);
        EXPECT_EQ(segmentsOf(list), o.tbf) << "TRIO " << o.segment;
        for (int e = 0; e < list.count; ++e) {
            ExpansionList centre;
            TBF(t, list.entries[e].segment, EndCap::included, centre);
            const ExpansionEntry* mine = entryFor(centre, o.segment);
            ASSERT_NE(mine, nullptr);
            EXPECT_NEAR(list.entries[e].constantTerm, mine->constantTerm, 1e-14);
            EXPECT_NEAR(list.entries[e].sineTerm, mine->sineTerm, 1e-14);
            EXPECT_NEAR(list.entries[e].cosineTerm, mine->cosineTerm, 1e-14);
            const BasisCoefficients c = SBF(t, list.entries[e].segment, o.segment);
            EXPECT_EQ(c.constantTerm, list.entries[e].constantTerm);
        }
        for (int sw : {0, 1}) checkBasisPhysics(t, threeWireJunctions, o.segment, sw);
    }
    // Seen from segment 1 the reversed segment 3 meets by the same kind of end: its constant term
    // has the opposite sign to that of segment 2, which meets by the opposite kind.
    ExpansionList list;
    TBF(t, 1, EndCap::none, list);
    EXPECT_LT(list.entries[0].constantTerm * list.entries[1].constantTerm, 0.0);
}

TEST(BasisFunctions, StraightWirePhysics) {
    for (const double radius : {1e-4, 0.003}) {
        const SegmentTable t = threeSegmentWire(radius, 0.07);
        for (int i = 1; i <= 3; ++i)
            for (int sw : {0, 1}) checkBasisPhysics(t, threeSegmentJunctions, i, sw);
    }
}

// Segment 1 along z with `minusCount` segments meeting at its minus end by their minus ends and
// `plusCount` segments meeting at its plus end by their minus ends.
SegmentTable star(int minusCount, int plusCount, std::vector<Junction>& junctions) {
    SegmentTable t = segmentTableOf({{{0, 0, 0}, {0, 0, 0.1}, 0.001, 0, 0}});
    junctions = {{{1, -1}}, {{1, +1}}};
    const auto addRing = [&](int count, double z, bool minusEnd) {
        int previous = 1;
        for (int n = 0; n < count; ++n) {
            const int m = ++t.segmentCount;
            const double angle = twoPi * n / count;
            t.length[m] = 0.05 + 0.01 * n;
            t.radius[m] = 0.001 * (1 + 0.2 * n);
            t.centreZ[m] = z;
            t.dirX[m] = std::cos(angle);
            t.dirY[m] = std::sin(angle);
            // The previous member (or segment 1) names m; m meets by its minus end.
            const bool fromCentre = previous == 1;
            const int c = (fromCentre && !minusEnd) ? m : -m;  // 1's plus end meets m's minus end: +m
            if (fromCentre)
                (minusEnd ? t.minusConnection[1] : t.plusConnection[1]) = c;
            else
                t.minusConnection[previous] = -m;
            previous = m;
            junctions[minusEnd ? 0 : 1].push_back({m, -1});
        }
        if (count > 0) t.minusConnection[previous] = minusEnd ? -1 : 1;
    };
    addRing(minusCount, 0.0, true);
    addRing(plusCount, 0.1, false);
    t.sectionSegmentCount = t.segmentCount;
    return t;
}

TEST(BasisFunctions, EightNeighboursAcceptedNinthRefused) {
    std::vector<Junction> junctions;
    const SegmentTable eight = star(4, 4, junctions);
    ExpansionList list;
    TBF(eight, 1, EndCap::included, list);
    EXPECT_EQ(segmentsOf(list), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 1}));
    TRIO(eight, 1, list);
    EXPECT_EQ(segmentsOf(list), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 1}));
    for (int i : {1, 2, 5, 6, 9})
        for (int sw : {0, 1}) checkBasisPhysics(eight, junctions, i, sw);

    struct Refusal {
        const char* name;
        SegmentTable table;
        std::string tbf, sbf, trio;
    };
    SegmentTable broken = threeWireJunction();
    broken.minusConnection[2] = 0;  // the ring at the origin stops at segment 2
    const Refusal refusals[] = {
        {"nine members", star(5, 4, junctions), " TBF - SEGMENT CONNECTION ERROR FOR SEGMENT    1",
         " SBF - SEGMENT CONNECTION ERROR FOR SEGMENT    1",
         " TRIO - SEGMENT CONNENTION ERROR FOR SEGMENT    1"},
        {"ring broken", broken, " TBF - SEGMENT CONNECTION ERROR FOR SEGMENT    1",
         " SBF - SEGMENT CONNECTION ERROR FOR SEGMENT    1",
         " TRIO - SEGMENT CONNENTION ERROR FOR SEGMENT    1"},
    };
    const auto messageOf = [](auto&& call) -> std::vector<std::string> {
        try {
            call();
        } catch (const FatalStop& stop) {
            EXPECT_EQ(stop.exitStatus, exitError);
            return stop.lines;
        }
        return {};
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        ExpansionList out;
        EXPECT_EQ(messageOf([&] { TBF(r.table, 1, EndCap::none, out); }), std::vector<std::string>{r.tbf});
        EXPECT_EQ(messageOf([&] { SBF(r.table, 1, 1); }), std::vector<std::string>{r.sbf});
        EXPECT_EQ(messageOf([&] { TRIO(r.table, 1, out); }), std::vector<std::string>{r.trio});
    }
}

}  // namespace
}  // namespace wirax
