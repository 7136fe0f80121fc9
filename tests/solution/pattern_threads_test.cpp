// The far-field grid shared out among threads: every figure the same bit for bit as on one thread,
// and the thread count sized to the work.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "geometry/segment_table.hpp"
#include "platform/constants.hpp"
#include "platform/thread_pool.hpp"
#include "solution/networks.hpp"
#include "solution/pattern.hpp"

namespace wirax {
namespace {

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameBits(const Complex& a, const Complex& b) {
    return sameBits(a.real(), b.real()) && sameBits(a.imag(), b.imag());
}

// Empty when both results hold the same bits everywhere; else the first figure that differs.
std::string difference(const PatternResult& a, const PatternResult& b) {
    if (!sameBits(a.forward.theta, b.forward.theta) || !sameBits(a.forward.phi, b.forward.phi))
        return "forward";
    if (a.directions.size() != b.directions.size()) return "direction count";
    for (std::size_t d = 0; d < a.directions.size(); ++d) {
        const PatternDirection &x = a.directions[d], &y = b.directions[d];
        bool same = sameBits(x.theta, y.theta) && sameBits(x.phi, y.phi) &&
                    sameBits(x.powerRatio, y.powerRatio) && x.sector == y.sector;
        for (int k = 0; k < 4; ++k) same = same && sameBits(x.weighted[k], y.weighted[k]);
        if (!same) return "direction " + std::to_string(d);
    }
    if (a.rows.size() != b.rows.size()) return "row count";
    for (std::size_t r = 0; r < a.rows.size(); ++r)
        if (!sameBits(a.rows[r].cumulativePower, b.rows[r].cumulativePower) ||
            !sameBits(a.rows[r].cutPowerRatio, b.rows[r].cutPowerRatio))
            return "row " + std::to_string(r);
    const double figuresA[] = {a.frontSum,
                               a.sideSum,
                               a.backSum,
                               a.forwardGainDb,
                               a.integratedGainDb,
                               a.systemTemperature,
                               a.gainToTemperatureDb,
                               a.backPower};
    const double figuresB[] = {b.frontSum,
                               b.sideSum,
                               b.backSum,
                               b.forwardGainDb,
                               b.integratedGainDb,
                               b.systemTemperature,
                               b.gainToTemperatureDb,
                               b.backPower};
    for (int k = 0; k < 8; ++k)
        if (!sameBits(figuresA[k], figuresB[k])) return "figure " + std::to_string(k);
    return "";
}

// Segments scattered over a box a few wavelengths wide, in every direction, with random currents.
void randomStructure(int count, unsigned seed, SegmentTable& segments, SegmentCurrentTable& currents) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    segments.segmentCount = count;
    for (int i = 1; i <= count; ++i) {
        segments.centreX[i] = 2.0 * unit(generator);
        segments.centreY[i] = 2.0 * unit(generator);
        segments.centreZ[i] = 2.0 * unit(generator);
        segments.length[i] = 0.02 + 0.03 * (unit(generator) + 1.0);
        double d[3] = {unit(generator), unit(generator), unit(generator)};
        const double norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + 1e-3;
        segments.dirX[i] = d[0] / norm;
        segments.dirY[i] = d[1] / norm;
        segments.dirZ[i] = d[2] / norm;
        currents.constantTerm[i] = Complex(unit(generator), unit(generator));
        currents.sineTerm[i] = Complex(unit(generator), unit(generator));
        currents.cosineTerm[i] = Complex(unit(generator), unit(generator));
    }
}

TEST(PatternThreads, EveryFigureIsBitIdenticalOnAnyThreadCount) {
    // Grids finer and coarser than the thread counts, one starting below the horizon, one of a
    // half turn of azimuth; with and without the cut toward phi = 0.
    struct Case {
        int segments, phiPoints, rows;
        double phiRange, thetaStart;
        bool cut;
    };
    const Case cases[] = {
        {300, 37, 18, 360.0, 0.0, false},
        {120, 73, 36, 360.0, 0.0, true},
        {400, 5, 3, 180.0, 30.0, true},  // fewer directions than some thread counts
        {50, 361, 10, 360.0, 95.0, false},
    };
    for (const Case& c : cases) {
        SegmentTable segments;
        SegmentCurrentTable currents;
        randomStructure(c.segments, static_cast<unsigned>(c.segments + c.phiPoints), segments, currents);
        PatternRequest request;
        request.phiPointCount = c.phiPoints;
        request.thetaRowCount = c.rows;
        request.phiRangeDeg = c.phiRange;
        request.thetaStartDeg = c.thetaStart;
        request.skyTemperature = 200.0;
        request.groundTemperature = 1000.0;
        PowerBudget power;
        power.inputPower = 1.0;
        power.structureLoss = 0.01;
        power.networkLoss = 0.02;
        power.efficiencyPercent = 97.0;
        const std::string name = std::to_string(c.segments) + " segments, " + std::to_string(c.phiPoints) +
                                 "x" + std::to_string(c.rows);
        const PatternResult single = computePattern(segments, currents, request, 1.5, power, c.cut, false);
        ASSERT_EQ(single.directions.size(), static_cast<std::size_t>(patternDirectionCount(request))) << name;
        ASSERT_GT(single.forwardPower, 0.0) << name;
        for (int threads : {2, 3, 7}) {
            ThreadPool pool(threads);
            const PatternResult shared =
                computePattern(segments, currents, request, 1.5, power, c.cut, false, {&pool, threads});
            EXPECT_EQ(difference(single, shared), "") << name << ", " << threads << " threads";
        }
    }
}

TEST(PatternThreads, ThreadsSizedToTheSegmentDirectionPairs) {
    struct Case {
        int phiPoints, rows, segments, offered;
        int used;  // 0: one per direction of the grid
    };
    const Case cases[] = {
        {37, 18, 1200, 15, 15},                       // 422 directions of a long model: all of them
        {37, 18, 1200, 1, 1},   {37, 18, 33, 15, 1},  // a small model: not worth a second thread
        {37, 18, 100, 15, 2},                         // 42,200 pairs
        {1, 1, 5000, 8, 1},                           // one direction
        {5, 3, 100000, 64, 0},                        // a few directions, one thread each at most
    };
    for (const Case& c : cases) {
        PatternRequest request;
        request.phiPointCount = c.phiPoints;
        request.thetaRowCount = c.rows;
        const int directions = patternDirectionCount(request);
        if (c.used == 0) {
            ASSERT_LT(directions, c.offered);
        }
        EXPECT_EQ(patternThreadCount(request, c.segments, c.offered), c.used != 0 ? c.used : directions)
            << c.phiPoints << "x" << c.rows << ", " << c.segments << " segments, " << c.offered;
    }
}

}  // namespace
}  // namespace wirax
