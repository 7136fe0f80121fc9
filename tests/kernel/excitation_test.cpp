// Excitation vector: applied-field and current-slope-discontinuity sources.
#include "kernel/excitation.hpp"

#include <gtest/gtest.h>

#include "kernel/wire_fixture.hpp"
#include "support/test_support.hpp"

namespace wirax {
namespace {

constexpr double wavelength = 21.2;

struct Fixture : test::StageBench {
    explicit Fixture(int segmentCount = 11) {
        geometry.wavelength = wavelength;
        test::addWire(segments, 1, {0, 0, -0.25}, {0, 0, 0.25}, segmentCount, 0.001);
        solver.equationCount = solver.blockSize = segmentCount;
    }
    test::StageBench& c() { return *this; }
    // The excitation for the given sources, on a vector that held other values before.
    std::vector<Complex> excite(SourceTable sources) {
        c().control.sources = std::move(sources);
        for (auto& v : c().solver.solutionVector) v = Complex(7.0, -3.0);
        test::excite(c());
        const int n = c().solver.equationCount;
        return std::vector<Complex>(c().solver.solutionVector.begin(),
                                    c().solver.solutionVector.begin() + n + 1);
    }
};

using test::slopeSource;
using test::source;

double maxDifference(const std::vector<Complex>& a, const std::vector<Complex>& b) {
    double d = 0;
    for (std::size_t i = 1; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

TEST(Excitation, AppliedFieldSources) {
    Fixture f;
    const std::vector<Complex> none = f.excite({});
    for (int i = 1; i <= 11; ++i) EXPECT_EQ(none[i], Complex(0.0, 0.0)) << i;

    // The field is minus the voltage over the segment length in metres; a later source replaces an earlier
    // one.
    const std::vector<Complex> twice = f.excite({source(4, 2.0), source(4, Complex(0, 3))});
    EXPECT_EQ(f.c().slopeSources.recordedCount, 0);
    for (int i = 1; i <= 11; ++i) {
        const Complex want = i == 4 ? -Complex(0, 3) / (wavelength * f.c().segments.length[4]) : 0.0;
        EXPECT_NEAR(std::abs(twice[i] - want), 0.0, 1e-15) << i;
    }
}

TEST(Excitation, SlopeSourceAddsOnTopOfTheAppliedFieldAndIsRecorded) {
    Fixture f;
    const std::vector<Complex> applied = f.excite({source(6, 1.0)});
    const std::vector<Complex> slope = f.excite({slopeSource(6, Complex(0.5, 0.2))});
    const std::vector<Complex> both = f.excite({source(6, 1.0), slopeSource(6, Complex(0.5, 0.2))});
    std::vector<Complex> sum(12);
    for (int i = 1; i <= 11; ++i) sum[i] = applied[i] + slope[i];
    EXPECT_LT(maxDifference(both, sum), 1e-12 * std::abs(slope[6]));
    // The applied field is assigned first whatever the order of the cards: it replaces no slope source.
    EXPECT_EQ(f.excite({slopeSource(6, Complex(0.5, 0.2)), source(6, 1.0)}), both);
    // The slope source reaches every matching point, not only its own segment.
    for (int i = 1; i <= 11; ++i) EXPECT_NE(slope[i], Complex(0.0, 0.0)) << i;
    const SlopeSourceRecord& r = f.c().slopeSources;
    ASSERT_EQ(r.recordedCount, 1);
    EXPECT_EQ(r.recordedSegment[1], 6);
    EXPECT_EQ(r.recordedVoltage[1], Complex(0.5, 0.2));
}

TEST(Excitation, LoadsChangeTheSlopeSourceEntriesOfItsBasisFunctionOnly) {
    Fixture f;
    const std::vector<Complex> plain = f.excite({slopeSource(6)});
    f.c().control.loads.push_back(LoadEntry{});
    for (int i = 1; i <= 11; ++i) f.c().loads.segmentLoadImpedance[i] = Complex(400.0, 100.0);
    const std::vector<Complex> loaded = f.excite({slopeSource(6)});
    // Without the minus-end junction the basis function of segment 6 covers segments 6 and 7.
    for (int i = 1; i <= 11; ++i) EXPECT_EQ(plain[i] != loaded[i], i == 6 || i == 7) << i;
}

TEST(Excitation, SlopeSourceImpedanceIsLinearAndNearTheGapFedDipole) {
    // Ten segments put the minus end of segment 6 at the centre of the dipole.
    auto solveWith = [](int segments, bool slope, Complex v, Complex* centre) {
        Fixture f(segments);
        f.c().control.sources.push_back(slope ? slopeSource(6, v) : source(6, v));
        test::fillAndFactor(f.c(), segments);
        test::exciteAndSolve(f.c());
        *centre = f.c().solver.solutionVector[6];
        return f.c().networks.sourceImpedance.at(0);
    };
    Complex i1, i2, gapCurrent;
    const Complex step = solveWith(10, true, 1.0, &i1);
    const Complex scaled = solveWith(10, true, Complex(2.0, -1.0), &i2);
    EXPECT_LT(std::abs(scaled - step), 1e-10 * std::abs(step));
    EXPECT_LT(std::abs(i2 - Complex(2.0, -1.0) * i1), 1e-10 * std::abs(i2));
    // The two source models differ by a few per cent at this segmentation.
    const Complex gap = solveWith(11, false, 1.0, &gapCurrent);
    EXPECT_LT(std::abs(step - gap), 0.05 * std::abs(gap)) << step << " " << gap;
}

TEST(Excitation, SlopeSourceFactorTakesTheSegmentsMeetingAtTheMinusEnd) {
    // A left wire of 0.05-wavelength segments, then at the origin a right wire of 0.025 and, for the
    // junction, a third wire of 0.01; the factor uses the geometric mean of the two lengths at the step.
    SegmentTable t;
    test::addWire(t, 1, {-0.25, 0, 0}, {0, 0, 0}, 5, 0.001);  // 1..5
    test::addWire(t, 2, {0, 0, 0}, {0.25, 0, 0}, 10, 0.001);  // 6..15
    t.plusConnection[5] = 6;
    t.minusConnection[6] = 5;
    EXPECT_DOUBLE_EQ(slopeSourceFactor(t, 6), slopeStepFactor(std::sqrt(0.05 * 0.025), 0.001));
    EXPECT_DOUBLE_EQ(slopeSourceFactor(t, 7), slopeStepFactor(0.025, 0.001));
    EXPECT_DOUBLE_EQ(slopeSourceFactor(t, 1), slopeStepFactor(0.05, 0.001));  // free minus end
    EXPECT_NEAR(slopeStepFactor(0.025, 0.001), std::log(12.5) - 0.5772156649, 1e-10);

    // Segment 16 starts at the origin too: the ring 5 -> 6 -> 16 -> 5 has no single neighbour for 6.
    test::addWire(t, 3, {0, 0, 0}, {0, 0.1, 0}, 10, 0.001);  // 16..25
    t.minusConnection[6] = -16;
    t.minusConnection[16] = 5;
    EXPECT_DOUBLE_EQ(slopeSourceFactor(t, 6), slopeStepFactor(0.025, 0.001));

    // At 3.56 radii and below no factor exists: the stop names the tag and the segment within it.
    t.radius[8] = 0.025 / 3.5;
    EXPECT_EQ(
        test::stopLines([&] { slopeSourceFactor(t, 8); }),
        std::vector<std::string>{" ERROR - - SLOPE-DISCONTINUITY SOURCE ON TAG 2 SEGMENT 3: SEGMENTS AT THE "
                                 "SOURCE TOO SHORT FOR THE WIRE RADIUS"});
    t.radius[8] = 0.0;
    EXPECT_FALSE(test::stopLines([&] { slopeSourceFactor(t, 8); }).empty());
}

}  // namespace
}  // namespace wirax
