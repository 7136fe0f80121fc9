// The design rules on the segment table alone: their thresholds at the edge, the distance between
// wires that are not joined, the junction rings they walk, and how findings are grouped and shown.
#include "geometry/design_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/geometry_test_support.hpp"

namespace wirax {
namespace {

using Lines = std::vector<std::string>;
using test::segmentsFromDecks;

// The segment table of the given wire cards (no parameter link; a wavelength of 2 m, not used here).
SegmentTable wires(const Lines& cards) {
    Lines model{"CM", "CE"}, parameters{"MO 0", "GS 0 0 1", "FR 0 1 0 0 149.9 0"};
    for (const std::string& card : cards) {
        model.push_back(card);
        parameters.push_back(card.substr(0, 4));
    }
    model.push_back("GE 0");
    return segmentsFromDecks(model, parameters);
}

Lines linesOf(const std::vector<DesignFinding>& findings) {
    Lines lines;
    for (const DesignFinding& f : groupFindings(findings)) lines.push_back(findingLine(f));
    return lines;
}

TEST(DesignRules, EveryEndOfAJunctionOfThreeWiresNamesTheOtherTwo) {
    const SegmentTable t =
        wires({"GW 1 2 -1 0 0 0 0 0 0.001", "GW 2 2 0 0 0 1 0 0 0.001", "GW 3 2 0 0 0 0 1 0 0.001"});
    ASSERT_EQ(t.segmentCount, 6);
    // Segment 2 ends at the origin (plus end), 3 and 5 start there.
    EXPECT_EQ(junctionMembers(t, 2, true), (std::vector<int>{3, 5}));
    EXPECT_EQ(junctionMembers(t, 3, false), (std::vector<int>{5, 2}));
    EXPECT_EQ(junctionMembers(t, 5, false), (std::vector<int>{2, 3}));
    EXPECT_TRUE(junctionMembers(t, 1, false).empty());
    EXPECT_EQ(junctionMembers(t, 1, true), std::vector<int>{2});
}

TEST(DesignRules, StepsAreFoundJustPastTheirLimitsAndAnyChangeOfRadiusCounts) {
    struct Row {
        const char* second;  // a wire joined to "GW 1 1 -0.5 0 0 0 0 0 0.001"
        Lines lengthSteps, radiusSteps;
    };
    const std::vector<Row> table = {
        {"GW 2 5 0 0 0 0.5 0 0 0.001", {}, {}},  // ratio exactly 5
        {"GW 2 5 0 0 0 0.499 0 0 0.001",
         {" CHECK length-step TAG 1 SEGMENT 1 AND TAG 2 SEGMENT 1 LENGTH RATIO 5.01 ABOVE 5"},
         {}},
        {"GW 2 1 0 0 0 0.5 0 0 0.0009999999", {}, {}},  // within the kernel's one part in a million
        {"GW 2 1 0 0 0 0.5 0 0 0.00099999",
         {},
         {" CHECK radius-step TAG 1 SEGMENT 1 AND TAG 2 SEGMENT 1 RADIUS RATIO 0.99999"}},
        {"GW 2 1 0 0 0 0.5 0 0 0.0004",
         {},
         {" CHECK radius-step TAG 1 SEGMENT 1 AND TAG 2 SEGMENT 1 RADIUS RATIO 0.4"}},
    };
    for (const Row& row : table) {
        const SegmentTable t = wires({"GW 1 1 -0.5 0 0 0 0 0 0.001", row.second});
        EXPECT_EQ(linesOf(checkLengthSteps(t)), row.lengthSteps) << row.second;
        EXPECT_EQ(linesOf(checkRadiusSteps(t)), row.radiusSteps) << row.second;
    }
}

// A wire along x and a second one across it, or beside it, radius 1 mm: how close their axes come
// decides; the pairs that are joined are never compared.
TEST(DesignRules, WiresThatCrossComeCloseOrTouchAreTellApartByTheDistanceOfTheirAxes) {
    struct Row {
        const char* second;
        Lines expected;
    };
    const std::vector<Row> table = {
        // Skew wires crossing 1.5 mm above one another: their surfaces meet.
        {"GW 2 1 0.1 -0.5 0.0015 0.1 0.5 0.0015 0.001",
         {" CHECK crossing-wires TAG 1 SEGMENT 1 AND TAG 2 SEGMENT 1 DISTANCE/RADIUS 1.5 BELOW 2"}},
        // 3.5 mm apart: close; 4.5 mm: far enough.
        {"GW 2 1 0.1 -0.5 0.0035 0.1 0.5 0.0035 0.001",
         {" CHECK close-wires TAG 1 SEGMENT 1 AND TAG 2 SEGMENT 1 DISTANCE/RADIUS 3.5 BELOW 4"}},
        {"GW 2 1 0.1 -0.5 0.0045 0.1 0.5 0.0045 0.001", {}},
        // Past the end of the first wire the distance is to its end point.
        {"GW 2 1 0.5035 -0.5 0 0.5035 0.5 0 0.001",
         {" CHECK close-wires TAG 1 SEGMENT 1 AND TAG 2 SEGMENT 1 DISTANCE/RADIUS 3.5 BELOW 4"}},
        // An end 1 mm above the other wire's axis, and one 1.5 mm from the other's end, past the
        // junction tolerance of CONNECT.
        {"GW 2 1 0.1 0 0.001 0.1 0 0.5 0.001",
         {" CHECK end-on-wire TAG 2 SEGMENT 1 AND TAG 1 SEGMENT 1 DISTANCE/RADIUS 1 BELOW 2"}},
        {"GW 2 1 0.5 0 0.0015 0.5 0 0.5 0.001",
         {" CHECK end-on-wire TAG 2 SEGMENT 1 AND TAG 1 SEGMENT 1 DISTANCE/RADIUS 1.5 BELOW 2"}},
        // Joined at a right angle, and continuing straight on: a junction, nothing to report.
        {"GW 2 1 0.5 0 0 0.5 0.5 0 0.001", {}},
        {"GW 2 3 0.5 0 0 1.5 0 0 0.001", {}},
    };
    for (const Row& row : table) {
        const SegmentTable t = wires({"GW 1 1 -0.5 0 0 0.5 0 0 0.001", row.second});
        EXPECT_EQ(linesOf(checkWireSpacing(t)), row.expected) << row.second;
    }
}

TEST(DesignRules, PerSegmentFindingsOfOneWireBecomeOneLineWithTheWorstValue) {
    const SegmentTable t = wires({"GW 1 6 0 0 0 1.2 0 0 0.001", "GW 2 2 0 1 0 0 1.2 0 0.001"});
    std::vector<DesignFinding> found;
    for (int i : {1, 2, 3, 5, 6, 7, 8}) {
        DesignFinding f;
        f.rule = CheckRule::longSegment;
        f.segment = i;
        f.value = 0.1 + 0.01 * i;
        f.limit = 0.1;
        nameSegments(t, f);
        found.push_back(f);
    }
    // Tag 1 segment 4 is missing: two runs; tag 2 is another wire.
    EXPECT_EQ(linesOf(found),
              Lines({" CHECK long-segment TAG 1 SEGMENTS 1-3 LENGTH/WAVELENGTH 0.13 ABOVE 0.1",
                     " CHECK long-segment TAG 1 SEGMENTS 5-6 LENGTH/WAVELENGTH 0.16 ABOVE 0.1",
                     " CHECK long-segment TAG 2 SEGMENTS 1-2 LENGTH/WAVELENGTH 0.18 ABOVE 0.1"}));
}

TEST(DesignRules, LengthAndRadiusInWavelengthsAreFoundPerFrequencyPastATenthAndAHundredth) {
    const SegmentTable t = wires({"GW 1 2 0 0 0 0.42 0 0 0.0105"});
    // 0.21 m at a wavelength of 2.1 m is 0.1 exactly: not above.
    EXPECT_TRUE(checkSegmentLengths(t, 2.1, 142.76).empty());
    EXPECT_EQ(
        linesOf(checkSegmentLengths(t, 2.0, 149.9)),
        Lines{" CHECK long-segment TAG 1 SEGMENTS 1-2 LENGTH/WAVELENGTH 0.105 ABOVE 0.1 AT 149.900 MHZ"});
    EXPECT_TRUE(checkWireRadii(t, 1.05, 285.5).empty());
    EXPECT_EQ(
        linesOf(checkWireRadii(t, 1.0, 299.8)),
        Lines{" CHECK thick-wire TAG 1 SEGMENTS 1-2 RADIUS/WAVELENGTH 0.0105 ABOVE 0.01 AT 299.800 MHZ"});
}

}  // namespace
}  // namespace wirax
