// The stages of the pattern on their own: the direction grid, and the figures from fields given
// directly, without a structure behind them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "platform/constants.hpp"
#include "solution/networks.hpp"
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

// The far field written out plainly: every term of every segment worked out for that segment.
FarField plainFarField(const SegmentTable& seg, const SegmentCurrentTable& cur, double sinTheta,
                       double cosTheta, double sinPhi, double cosPhi) {
    const double rx = sinTheta * cosPhi, ry = sinTheta * sinPhi, rz = cosTheta;
    Complex sx{0.0, 0.0}, sy{0.0, 0.0}, sz{0.0, 0.0};
    for (int i = 1; i <= seg.segmentCount; ++i) {
        const double h = pi * seg.length[i];
        const double dx = seg.dirX[i], dy = seg.dirY[i], dz = seg.dirZ[i];
        const double g = -(rx * dx + ry * dy + rz * dz);
        const double u = g * h;
        const double hp = h + u, hm = h - u;
        const double f0 = std::fabs(g) < 1.0e-9 ? h * (2.0 - u * u / 3.0) : 2.0 * std::sin(u) / g;
        const double s1 = std::fabs(hp) < 1.0e-9 ? 1.0 - hp * hp / 6.0 : std::sin(hp) / hp;
        const double s2 = std::fabs(hm) < 1.0e-9 ? 1.0 - hm * hm / 6.0 : std::sin(hm) / hm;
        const Complex w = f0 * cur.constantTerm[i] - Complex(0.0, h * (s2 - s1)) * cur.sineTerm[i] +
                          h * (s1 + s2) * cur.cosineTerm[i];
        const double psi = twoPi * (rx * seg.centreX[i] + ry * seg.centreY[i] + rz * seg.centreZ[i]);
        const Complex wp = w * Complex(std::cos(psi), std::sin(psi));
        sx += wp * dx;
        sy += wp * dy;
        sz += wp * dz;
    }
    FarField e;
    e.theta = cosTheta * cosPhi * sx + cosTheta * sinPhi * sy - sinTheta * sz;
    e.phi = -sinPhi * sx + cosPhi * sy;
    return e;
}

TEST(PatternStages, FarFieldIsBitForBitThePlainSumWhereSegmentsShareOrChangeTheirTerms) {
    // A straight run, then a segment of another length on the same line, a bend, the first run's
    // direction and length again, and one along z, across which the directions below look broadside.
    struct Seg {
        double length, dir[3];
    };
    const double c = std::sqrt(0.5);
    const Seg segs[] = {{0.05, {1, 0, 0}}, {0.05, {1, 0, 0}}, {0.05, {1, 0, 0}}, {0.07, {1, 0, 0}},
                        {0.05, {c, c, 0}}, {0.05, {1, 0, 0}}, {0.05, {0, 0, 1}}, {0.05, {0, 0, 1}}};
    SegmentTable t;
    SegmentCurrentTable cur;
    for (const Seg& s : segs) {
        const int i = ++t.segmentCount;
        t.length[i] = s.length;
        t.dirX[i] = s.dir[0];
        t.dirY[i] = s.dir[1];
        t.dirZ[i] = s.dir[2];
        t.centreX[i] = 0.05 * i;
        t.centreY[i] = 0.01 * i * i;
        t.centreZ[i] = -0.02 * i;
        cur.constantTerm[i] = Complex(0.3 + 0.1 * i, -0.2 * i);
        cur.sineTerm[i] = Complex(-0.05 * i, 0.4);
        cur.cosineTerm[i] = Complex(0.7, 0.03 * i);
    }
    for (const double theta : {0.3, pi / 2, 2.0})
        for (const double phi : {0.0, pi / 2, 1.1}) {
            const double st = std::sin(theta), ct = std::cos(theta), sp = std::sin(phi), cp = std::cos(phi);
            const FarField got = farFieldOfCurrents(t, cur, st, ct, sp, cp);
            const FarField want = plainFarField(t, cur, st, ct, sp, cp);
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "theta " << theta << ", phi " << phi;
        }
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
