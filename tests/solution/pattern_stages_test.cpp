// The stages of the pattern on their own: the direction grid, and the figures from fields given
// directly, without a structure behind them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/constants.hpp"
#include "solution/pattern.hpp"

namespace wirax {
namespace {

PatternRequest request(int phiPoints, int rows, double phiRange, double thetaStart) {
    PatternRequest r;
    r.phiPointCount = phiPoints;
    r.thetaRowCount = rows;
    r.phiRangeDeg = phiRange;
    r.thetaStartDeg = thetaStart;
    return r;
}

TEST(PatternStages, GridRowsHoldTheirDirectionsInOrderAndCoverTheirBand) {
    const struct {
        int phiPoints, rows;
        double phiRange, thetaStart;
    } cases[] = {{37, 18, 360.0, 0.0}, {5, 3, 180.0, 30.0}, {1, 1, 240.0, 0.0}, {361, 10, 360.0, 95.0}};
    for (const auto& c : cases) {
        const PatternRequest req = request(c.phiPoints, c.rows, c.phiRange, c.thetaStart);
        const std::string name = std::to_string(c.phiPoints) + "x" + std::to_string(c.rows) + " from " +
                                 std::to_string(c.thetaStart);
        const DirectionGrid grid = directionGrid(req);
        ASSERT_EQ(grid.rows.size(), static_cast<std::size_t>(c.rows)) << name;
        ASSERT_EQ(static_cast<long long>(grid.directions.size()), patternDirectionCount(req)) << name;
        const double dTheta = (180.0 - c.thetaStart) / c.rows * degreesToRadians;
        double solidAngle = 0.0;
        int next = 0;
        for (const DirectionGrid::Row& row : grid.rows) {
            ASSERT_EQ(row.first, next) << name;
            ASSERT_GE(row.count, 1) << name;
            ASSERT_LE(row.count, c.phiPoints) << name;
            for (int j = 0; j < row.count; ++j) {
                const GridDirection& d = grid.directions[row.first + j];
                // Azimuths at the middles of equal steps over the range.
                EXPECT_NEAR(d.phi, (j + 0.5) * c.phiRange * degreesToRadians / row.count, 1e-12) << name;
                EXPECT_EQ(d.sinTheta, row.sinTheta) << name;
                EXPECT_EQ(d.cosTheta, row.cosTheta) << name;
                EXPECT_NEAR(d.sinPhi * d.sinPhi + d.cosPhi * d.cosPhi, 1.0, 1e-15) << name;
                solidAngle += row.sinTheta * dTheta * c.phiRange * degreesToRadians / row.count;
            }
            next += row.count;
        }
        // The band from thetaStart to 180 degrees over the azimuth range, by the midpoint rule: off by
        // about dTheta^2 / 24 of it.
        const double band = (1.0 + std::cos(c.thetaStart * degreesToRadians)) * c.phiRange * degreesToRadians;
        EXPECT_NEAR(solidAngle, band, dTheta * dTheta / 12.0 * band) << name;
    }
}

TEST(PatternStages, AnIsotropicFieldHasTheGainOfItsEfficiencyAndSeesSkyAndGround) {
    // The same field in every direction: the power ratios are 1, the whole sphere sums to the
    // radiated over the input power, front and back are the two halves, and an antenna without
    // loss sees the mean of sky and ground through the side directions as well.
    const struct {
        double structureLoss, networkLoss, efficiency;
    } cases[] = {{0.0, 0.0, 100.0}, {0.3, 0.2, 50.0}, {0.0, 0.1, 90.0}};
    const PatternRequest req = [] {
        PatternRequest r = request(73, 36, 360.0, 0.0);
        r.skyTemperature = 100.0;
        r.groundTemperature = 300.0;
        return r;
    }();
    const DirectionGrid grid = directionGrid(req);
    PatternFields fields;
    fields.forward = fields.back = FarField{Complex(0.6, 0.8), Complex(0.0, 0.0)};
    fields.directions.assign(grid.directions.size(), FarField{Complex(0.0, 0.6), Complex(-0.8, 0.0)});
    fields.cuts.assign(grid.rows.size(), fields.forward);
    for (const auto& c : cases) {
        PowerBudget power;
        power.inputPower = 1.0;
        power.structureLoss = c.structureLoss;
        power.networkLoss = c.networkLoss;
        power.efficiencyPercent = c.efficiency;
        const double radiated = 1.0 - c.structureLoss - c.networkLoss;
        const std::string name = "efficiency " + std::to_string(c.efficiency);
        const PatternResult out = patternFigures(grid, fields, req, 1.0, power);
        ASSERT_EQ(out.directions.size(), grid.directions.size()) << name;
        ASSERT_EQ(out.rows.size(), grid.rows.size()) << name;
        double squares = 0.0;
        for (const PatternDirection& d : out.directions) {
            EXPECT_DOUBLE_EQ(d.powerRatio, 1.0) << name;
            for (double w : d.weighted) squares += w * w;
        }
        for (const PatternRow& row : out.rows) EXPECT_DOUBLE_EQ(row.cutPowerRatio, 1.0) << name;
        const double total = out.frontSum + out.sideSum + out.backSum;
        EXPECT_NEAR(squares, total, 1e-12 * total) << name;
        EXPECT_NEAR(out.rows.back().cumulativePower, 100.0 * total, 1e-9) << name;
        EXPECT_NEAR(out.integratedGainDb, 10.0 * std::log10(radiated), 0.01) << name;
        EXPECT_NEAR(out.frontSum, out.backSum, 1e-9 * total) << name;  // pi/180 to ten digits
        EXPECT_NEAR(out.backPower, 1.0, 1e-15) << name;
        const double antenna = 200.0;  // kelvin: the mean of sky and ground
        EXPECT_NEAR(out.systemTemperature, 100.0 * (antenna + 2.9 * (100.0 - c.efficiency)) / c.efficiency,
                    0.01 * antenna)
            << name;
    }
}

}  // namespace
}  // namespace wirax
