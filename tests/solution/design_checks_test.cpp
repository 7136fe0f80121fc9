// The design rules that look at the kernel in use and the direction grid of an RP card.
#include "solution/design_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/geometry_test_support.hpp"

namespace wirax {
namespace {

PatternRequest grid(int azimuths, int rows, double range = 360.0, double start = 0.0) {
    PatternRequest r;
    r.phiPointCount = azimuths;
    r.thetaRowCount = rows;
    r.phiRangeDeg = range;
    r.thetaStartDeg = start;
    return r;
}

// The quadrature error of the reference patterns falls as the grid gets finer; a grid that covers
// half the azimuths of a pattern symmetric about the x-z plane loses nothing, one that leaves out
// the polar cap loses much.
TEST(PatternGridRule, TheErrorFallsWithFinerGridsAndRisesWhenTheGridMissesPartOfTheSphere) {
    const double e7 = patternGridErrorDb(grid(7, 6));
    const double e13 = patternGridErrorDb(grid(13, 12));
    const double e37 = patternGridErrorDb(grid(37, 36));
    EXPECT_GT(e7, patternGridLimitDb);
    EXPECT_LT(e13, patternGridLimitDb);
    EXPECT_LT(e37, 0.2 * e13);  // the error of the midpoint rule: the square of the step
    EXPECT_LT(e37, 0.01);
    EXPECT_LT(patternGridErrorDb(grid(37, 36, 180.0)), 0.01);
    EXPECT_GT(patternGridErrorDb(grid(37, 36, 360.0, 30.0)), 1.0);
    EXPECT_GT(patternGridErrorDb(grid(1, 1)), 1.0);
}

// The grid a finding suggests passes the rule with room to spare, and the next coarser one would not.
TEST(PatternGridRule, TheSuggestedGridIsTheSmallestThatKeepsWellWithinTheLimit) {
    const std::vector<DesignFinding> found = checkPatternGrid(grid(7, 6), 2);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(
        findingLine(found[0]),
        " CHECK coarse-pattern-grid RP CARD 2 GAIN ERROR DB 0.2318 ABOVE 0.1 (GRID 7 X 6, TRY RP I2=13 I3=12 "
        "F1=360 F2=0)");
    EXPECT_LT(patternGridErrorDb(grid(13, 12)), 0.5 * patternGridLimitDb);
    EXPECT_GE(patternGridErrorDb(grid(12, 11)), 0.5 * patternGridLimitDb);
    EXPECT_TRUE(checkPatternGrid(grid(13, 12), 1).empty());
}

// Segment length over radius: 8 for the classic kernel; 2 for the extended one on a straight wire,
// but 8 again at a bend, where it uses the classic end terms.
TEST(KernelRangeRule, TheLimitIsTheKernelsAndTheExtendedKernelsHoldsOnlyAwayFromBends) {
    const auto table = [](const std::vector<std::string>& cards) {
        std::vector<std::string> model{"CM", "CE"}, parameters{"MO 0", "GS 0 0 1", "FR 0 1 0 0 149.9 0"};
        for (const auto& c : cards) {
            model.push_back(c);
            parameters.push_back(c.substr(0, 4));
        }
        model.push_back("GE 0");
        return test::segmentsFromDecks(model, parameters);
    };
    const SegmentTable straight = table({"GW 1 4 0 0 0 0.0801 0 0 0.0025"});  // just over 8 radii long
    EXPECT_TRUE(checkKernelRange(straight, false).empty());
    const SegmentTable shorter = table({"GW 1 4 0 0 0 0.076 0 0 0.0025"});  // 7.6
    EXPECT_EQ(checkKernelRange(shorter, false).size(), 4u);
    EXPECT_TRUE(checkKernelRange(shorter, true).empty());
    const SegmentTable bent =
        table({"GW 1 2 0 0 0 0.038 0 0 0.0025", "GW 2 2 0.038 0 0 0.038 0.038 0 0.0025"});
    const std::vector<DesignFinding> atBend = checkKernelRange(bent, true);
    ASSERT_EQ(atBend.size(), 2u);
    EXPECT_EQ(atBend[0].segment, 2);
    EXPECT_EQ(atBend[1].segment, 3);
    EXPECT_EQ(atBend[0].limit, classicKernelLimit);
}

}  // namespace
}  // namespace wirax
