// The pattern stage of an analysis request: far field, gains, listings and pattern rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/evaluation.hpp"
#include "driver/listings.hpp"
#include "driver/merit.hpp"
#include "driver/thread_plan.hpp"
#include "geometry/geometry_deck.hpp"
#include "platform/constants.hpp"
#include "platform/fatal.hpp"
#include "platform/files.hpp"
#include "solution/pattern.hpp"
#include "support/test_support.hpp"

namespace wirax {
namespace {

using test::readLines;
using test::ScratchDirectory;

// Cin(x) = integral_0^x (1 - cos t)/t dt by Simpson's rule: the radiation resistance of a thin
// half-wave dipole is eta/(4 pi) Cin(2 pi) and its directivity 4 / Cin(2 pi).
double cin(double x) {
    const int n = 20000;
    const double h = x / n;
    auto f = [](double t) { return t == 0.0 ? 0.0 : (1.0 - std::cos(t)) / t; };
    double s = f(0.0) + f(x);
    for (int i = 1; i < n; ++i) s += (i % 2 ? 4.0 : 2.0) * f(i * h);
    return s * h / 3.0;
}

// A pattern pass over hand-built segments (lengths in wavelengths) and currents.
struct PatternBench {
    ScratchDirectory scratch;
    BufferSink screen;
    RunFiles files;
    // What the stage reads of the pass, and its rows.
    SegmentTable segments;
    SegmentCurrentTable currents;
    ControlTables control;
    GeometryRun geometry;
    AnalysisSummary summary;
    MeritWeights weights;
    AnalysisMode analysisMode = AnalysisMode::optimize;
    PatternRows patternRows;
    int rowsBefore = 0;

    PatternBench() {
        geometry.wavelength = 1.0;
        summary.frequencyMHz = 299.8;
        summary.inputPower = 1.0;
        summary.efficiencyPercent = 100.0;
        control.pattern.skyTemperature = 200.0;
        control.pattern.groundTemperature = 1000.0;
    }
    // Current on the segment: lambda * (a + b sin t + c cos t), t = 2 pi s from the centre.
    void addSegment(double x, double y, double z, double length, double dx, double dy, double dz, Complex a,
                    Complex b = 0.0, Complex c = 0.0) {
        const int i = ++segments.segmentCount;
        segments.centreX[i] = x;
        segments.centreY[i] = y;
        segments.centreZ[i] = z;
        segments.length[i] = length;
        segments.dirX[i] = dx;
        segments.dirY[i] = dy;
        segments.dirZ[i] = dz;
        currents.constantTerm[i] = a;
        currents.sineTerm[i] = b;
        currents.cosineTerm[i] = c;
    }
    // Half-wave dipole along x centred at the origin, I(x) = I0 cos(2 pi x) amperes.
    void halfWaveDipole(int segments, double lambda, double i0) {
        geometry.wavelength = lambda;
        const double d = 0.5 / segments;
        for (int k = 1; k <= segments; ++k) {
            const double xc = -0.25 + (k - 0.5) * d;
            addSegment(xc, 0, 0, d, 1, 0, 0, 0.0, -i0 * std::sin(twoPi * xc) / lambda,
                       i0 * std::cos(twoPi * xc) / lambda);
        }
        summary.inputPower = 0.5 * i0 * i0 * eta / (4.0 * pi) * cin(twoPi);
    }
    // Uniform current I0 on a short x-directed element: R = (2 pi / 3) eta L^2, directivity 1.5.
    void shortDipoleX(double length, double i0) {
        addSegment(0, 0, 0, length, 1, 0, 0, i0 / geometry.wavelength);
        summary.inputPower = 0.5 * i0 * i0 * (twoPi / 3.0) * eta * length * length;
    }
    void grid(int rows, int phiPoints, double phiRange = 360.0, double thetaStart = 0.0) {
        control.pattern.thetaRowCount = rows;
        control.pattern.phiPointCount = phiPoints;
        control.pattern.phiRangeDeg = phiRange;
        control.pattern.thetaStartDeg = thetaStart;
    }
    double termSquares(int from, int to) const {
        double s = 0;
        for (int n = from; n <= to; ++n) s += term(n) * term(n);
        return s;
    }
    // The rows of the evaluation after the stage, and row n of them among the pattern's own.
    int rows() const { return rowsBefore + patternRows.count; }
    double term(int n) const { return patternRows.terms[static_cast<std::size_t>(n - rowsBefore)]; }
    void run() {
        const StageThreads threads = ThreadPlan{}.pattern(control.pattern, segments.segmentCount);
        const PatternStageInput in{segments,     currents, control.pattern, geometry.wavelength,
                                   analysisMode, weights,  rowsBefore,      threads,
                                   &files,       screen};
        patternStage(in, summary, patternRows, nullptr);
    }
};

double fromDb(double db) {
    return std::pow(10.0, db / 10.0);
}

TEST(Decibels, TableOfCases) {
    const struct {
        double x, expected;
    } cases[] = {{1.0, 0.0},         {100.0, 20.0},  {0.5, -3.0103}, {1.0e-20, -200.0},
                 {9.9e-21, -999.99}, {0.0, -999.99}, {-4.0, -999.99}};
    for (const auto& c : cases) EXPECT_NEAR(decibels(c.x), c.expected, 1e-4) << "x=" << c.x;
}

TEST(PatternGain, HalfWaveDipoleMatchesClosedForm) {
    PatternBench b;
    b.halfWaveDipole(20, 21.19, 2.0);
    b.grid(60, 120);
    b.run();
    const double directivityDb = 10.0 * std::log10(4.0 / cin(twoPi));
    EXPECT_NEAR(directivityDb, 2.15, 0.005);
    EXPECT_NEAR(b.summary.forwardGainDb, directivityDb, 1e-4);
    EXPECT_NEAR(b.summary.integratedGainDb, b.summary.forwardGainDb, 0.1);
    // The squares of the direction terms (no G/T weight) sum to 1 / integrated gain.
    EXPECT_NEAR(b.termSquares(1, b.rows()), 1.0 / fromDb(b.summary.integratedGainDb), 1e-9);
    // Front and back halves mirror each other, so the antenna sees the mean of sky and ground.
    EXPECT_NEAR(b.summary.systemTemperature, 600.0, 1e-3);
    EXPECT_NEAR(b.summary.gainToTemperatureDb, b.summary.integratedGainDb - 10.0 * std::log10(600.0), 1e-9);
}

TEST(PatternGain, ShortDipoleAndLosses) {
    PatternBench b;
    b.geometry.wavelength = 3.0;
    b.shortDipoleX(1.0e-3, 1.0);
    b.grid(60, 120);
    b.run();
    EXPECT_NEAR(b.summary.forwardGainDb, 10.0 * std::log10(1.5), 1e-4);
    EXPECT_NEAR(b.summary.integratedGainDb, 10.0 * std::log10(1.5), 0.1);

    // Same currents fed with twice the power, half of it lost: both gains fall by 3 dB, and the
    // loss noise enters the system temperature: 100 (Ta + 2.9 (100 - E)) / E with Ta = 600 K.
    PatternBench lossy;
    lossy.geometry.wavelength = 3.0;
    lossy.shortDipoleX(1.0e-3, 1.0);
    lossy.summary.inputPower *= 2.0;
    lossy.summary.structureLoss = 0.3 * lossy.summary.inputPower;
    lossy.summary.networkLoss = 0.2 * lossy.summary.inputPower;
    lossy.summary.efficiencyPercent = 50.0;
    lossy.grid(60, 120);
    lossy.run();
    EXPECT_NEAR(lossy.summary.forwardGainDb, b.summary.forwardGainDb - 10.0 * std::log10(2.0), 1e-6);
    EXPECT_NEAR(lossy.summary.integratedGainDb, b.summary.integratedGainDb - 10.0 * std::log10(2.0), 1e-6);
    EXPECT_NEAR(lossy.summary.systemTemperature, 100.0 * (600.0 + 2.9 * 50.0) / 50.0, 1e-6);
}

TEST(FarField, XDirectedCurrentsInTheXZPlane) {
    PatternBench b;
    b.addSegment(0.1, 0, 0.0, 0.05, 1, 0, 0, {1.0, 0.5}, {0.2, -0.1}, {0.3, 0.0});
    b.addSegment(-0.3, 0, 0.2, 0.08, -1, 0, 0, {-0.4, 0.7}, {0.0, 0.3}, {0.1, 0.2});
    b.addSegment(0.0, 0, -0.45, 0.1, 1, 0, 0, {0.2, -0.9});
    const double angles[][2] = {{0, 0}, {30, 20}, {60, 75}, {100, 45}, {120, 150}, {170, 10}};
    for (const auto& a : angles) {
        const double t = a[0] * pi / 180, p = a[1] * pi / 180;
        const FarField atZero =
            farFieldOfCurrents(b.segments, b.currents, std::sin(t), std::cos(t), 0.0, 1.0);
        EXPECT_EQ(std::abs(atZero.phi), 0.0) << "theta " << a[0];
        const FarField plus =
            farFieldOfCurrents(b.segments, b.currents, std::sin(t), std::cos(t), std::sin(p), std::cos(p));
        const FarField minus =
            farFieldOfCurrents(b.segments, b.currents, std::sin(t), std::cos(t), -std::sin(p), std::cos(p));
        EXPECT_NEAR(std::abs(plus.theta), std::abs(minus.theta), 1e-12 * (1 + std::abs(plus.theta)))
            << "theta " << a[0] << " phi " << a[1];
        EXPECT_GT(std::abs(plus.theta), 1e-6);
    }
}

TEST(FarField, SegmentIntegralAgainstQuadrature) {
    // The closed-form segment integral against a direct midpoint sum of
    // I(s) exp(j 2 pi r.(centre + s d)) along a tilted segment.
    PatternBench b;
    const double dx = 0.6, dy = -0.48, dz = 0.64;  // unit vector
    const Complex a{0.3, -0.2}, bs{0.7, 0.1}, c{-0.2, 0.5};
    const double cx = 0.2, cy = 0.1, cz = -0.3, len = 0.3;
    b.addSegment(cx, cy, cz, len, dx, dy, dz, a, bs, c);
    const double t = 0.7, p = 2.2;
    const double rx = std::sin(t) * std::cos(p), ry = std::sin(t) * std::sin(p), rz = std::cos(t);
    const int n = 20000;
    Complex integral = 0.0;
    for (int k = 0; k < n; ++k) {
        const double s = -len / 2 + (k + 0.5) * len / n;
        const double phase = twoPi * (rx * (cx + s * dx) + ry * (cy + s * dy) + rz * (cz + s * dz));
        const Complex current = a + bs * std::sin(twoPi * s) + c * std::cos(twoPi * s);
        integral += current * std::polar(1.0, phase) * (twoPi * len / n);  // dt = 2 pi ds
    }
    const Complex eTheta =
        integral * (std::cos(t) * std::cos(p) * dx + std::cos(t) * std::sin(p) * dy - std::sin(t) * dz);
    const Complex ePhi = integral * (-std::sin(p) * dx + std::cos(p) * dy);
    const FarField e =
        farFieldOfCurrents(b.segments, b.currents, std::sin(t), std::cos(t), std::sin(p), std::cos(p));
    EXPECT_NEAR(std::abs(e.theta - eTheta), 0.0, 1e-8);
    EXPECT_NEAR(std::abs(e.phi - ePhi), 0.0, 1e-8);
}

TEST(PatternGrid, RowsAndAzimuths) {
    // phiPointCount 1: one direction per row at azimuth PHI/2; rows at theta0 + (i - 1/2) dtheta.
    {
        PatternBench b;
        b.shortDipoleX(1e-4, 1.0);
        b.analysisMode = AnalysisMode::patternAll;
        b.grid(3, 1, 240.0, 0.0);
        b.run();
        b.files.pattern.close();
        const auto lines = readLines("PATTERN.WAM");
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], "      Phi     Theta        POWER          Db");
        // P/P0 of a short x dipole at (theta, 120 deg): cos^2 theta cos^2 phi + sin^2 phi.
        EXPECT_EQ(lines[1], "     30.00    120.00      0.937500        -0.280");
        EXPECT_EQ(lines[2], "     90.00    120.00      0.750000        -1.249");
        EXPECT_EQ(lines[3], "    150.00    120.00      0.937500        -0.280");
        EXPECT_EQ(b.rows(), 12);
    }
    // N = 1 from theta0 = 0: one row at 90 degrees holding phiPointCount directions.
    {
        PatternBench b;
        b.shortDipoleX(1e-4, 1.0);
        b.analysisMode = AnalysisMode::cumulativePower;
        b.grid(1, 7);
        b.run();
        b.files.pattern.close();
        const auto lines = readLines("PATTERN.WAM");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "      Phi    POWER 0 to Phi");
        EXPECT_EQ(lines[1].substr(0, 10), "     90.00");
        EXPECT_EQ(b.rows(), 28);
    }
    // A starting polar angle: rows cover theta0 .. 180 only.
    {
        PatternBench b;
        b.shortDipoleX(1e-4, 1.0);
        b.analysisMode = AnalysisMode::patternCut;
        b.grid(4, 5, 360.0, 100.0);
        b.run();
        b.files.pattern.close();
        const auto lines = readLines("PATTERN.WAM");
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[2].substr(0, 10), "    110.00");
        EXPECT_EQ(lines[5].substr(0, 10), "    170.00");
    }
}

TEST(PatternFiles, CutAndCumulativeListings) {
    {
        PatternBench b;
        b.shortDipoleX(1e-4, 1.0);
        b.analysisMode = AnalysisMode::patternCut;
        b.grid(2, 9);
        b.run();
        b.run();  // a second pass adds its heading and rows to the open file
        EXPECT_EQ(b.screen.lines, std::vector<std::string>(2, " Radiation pattern listed in PATTERN.WAM"));
        const std::vector<std::string> pass = {
            "                Theta=0", "      Phi        POWER          Db",
            "     45.00      0.500000        -3.010", "    135.00      0.500000        -3.010"};
        std::vector<std::string> expected = pass;
        expected.insert(expected.end(), pass.begin(), pass.end());
        b.files.pattern.close();
        EXPECT_EQ(readLines("PATTERN.WAM"), expected);
    }
    {
        // Mode 3: running 100 T; after the last row it is 100 / integrated gain.
        PatternBench b;
        b.shortDipoleX(1e-4, 1.0);
        b.analysisMode = AnalysisMode::cumulativePower;
        b.grid(30, 61);
        b.run();
        b.files.pattern.close();
        const auto lines = readLines("PATTERN.WAM");
        ASSERT_EQ(lines.size(), 31u);
        double previous = 0;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            ASSERT_EQ(lines[i].size(), 24u) << lines[i];
            const double value = std::atof(lines[i].c_str() + 10);
            EXPECT_GE(value, previous);
            previous = value;
        }
        EXPECT_NEAR(previous, 100.0 / fromDb(b.summary.integratedGainDb), 1e-6);
        EXPECT_NEAR(previous, 100.0 / 1.5, 0.5);
    }
}

TEST(PatternRegions, GtWeightFactorsBySector) {
    // The G/T weight g multiplies side terms by 1 + g/2 and back terms by 1 + g; forward terms keep
    // factor 1. The boundary |sin(theta) cos(phi)| = 0.5 is not side. The two PHI values put the only
    // direction of row 1 (theta 45, forward) or row 2 (theta 135, back) exactly on that boundary.
    const struct {
        const char* name;
        int rows, phiPoints;
        double phiRange;
        int row;  // 1-based row of the direction looked at
        double factor;
    } cases[] = {
        {"forward", 6, 1, 20.0, 1, 1.0},
        {"side", 2, 1, 40.0, 1, 2.0},
        {"back", 6, 1, 20.0, 6, 3.0},
        {"forward boundary", 2, 1, 90.000000000000014, 1, 1.0},
        {"back boundary", 2, 1, 89.99999999883039, 2, 3.0},
    };
    for (const auto& c : cases) {
        const double theta = (c.row - 0.5) * (180.0 * degreesToRadians / c.rows);
        const double phi = 0.5 * (c.phiRange * degreesToRadians);
        if (std::string(c.name).find("boundary") != std::string::npos) {
            ASSERT_EQ(std::fabs(std::sin(theta) * std::cos(phi)), 0.5) << c.name;
        }
        double terms[2][4];
        for (int k = 0; k < 2; ++k) {
            PatternBench b;
            b.addSegment(0, 0, 0, 0.1, 1, 0, 0, {1.0, 0.3});
            b.addSegment(0, 0.1, 0.1, 0.1, 0, 1, 0, {0.2, -0.6});
            b.grid(c.rows, c.phiPoints, c.phiRange);
            b.weights.gtWeight = k == 0 ? 0.0 : 2.0;
            b.run();
            for (int t = 0; t < 4; ++t) terms[k][t] = b.term(4 * (c.row - 1) + 1 + t);
        }
        for (int t = 0; t < 4; ++t) {
            EXPECT_GT(std::fabs(terms[0][t]), 1e-6) << c.name;
            EXPECT_NEAR(terms[1][t], c.factor * terms[0][t], 1e-12) << c.name << " term " << t;
        }
    }
}

TEST(PatternMerit, BackLobeTerm) {
    // Two x elements a quarter wave apart along z with currents 1 and exp(-j pi/4): the forward
    // field is |1 + exp(j pi/4)|, the back field |1 + exp(-j 3pi/4)|.
    const double ratio = (2.0 - std::sqrt(2.0)) / (2.0 + std::sqrt(2.0));
    for (double weight : {0.0, 1.7}) {
        PatternBench b;
        b.addSegment(0, 0, 0, 0.01, 1, 0, 0, 1.0);
        b.addSegment(0, 0, 0.25, 0.01, 1, 0, 0, std::polar(1.0, -pi / 4));
        b.grid(4, 5);
        b.weights.backLobeWeight = weight;
        b.rowsBefore = 10;
        b.run();
        const int directions = 2 + 4 + 4 + 2;  // m = int(4 sin(theta) + 1) at 22.5, 67.5, 112.5, 157.5
        if (weight == 0.0) {
            EXPECT_EQ(b.rows(), 10 + 4 * directions);
        } else {
            ASSERT_EQ(b.rows(), 10 + 4 * directions + 1);
            EXPECT_NEAR(b.term(b.rows()), weight * std::sqrt(ratio / 4.0), 1e-6);
        }
    }
}

TEST(PatternResultMode, OpensFilesOnceAndKeepsNoDirectionTerms) {
    // Crossed x and y elements, the y current leading by 90 degrees: a circular forward field with
    // E-theta at phase 30 deg, written atan2(Re, Im) = 60 deg; E-phi at -30 deg.
    PatternBench b;
    b.summary.frequencyMHz = 14.15;
    b.addSegment(0, 0, 0, 0.01, 1, 0, 0, std::polar(1.0, pi / 6));
    b.addSegment(0, 0, 0, 0.01, 0, 1, 0, std::polar(1.0, pi / 6 + pi / 2));
    b.grid(4, 9);
    b.analysisMode = AnalysisMode::resultListing;
    b.rowsBefore = 5;
    b.run();
    EXPECT_EQ(b.analysisMode, AnalysisMode::resultListing);
    EXPECT_EQ(b.rows(), 5);
    b.weights.backLobeWeight = 0.5;
    b.run();
    EXPECT_EQ(b.rows(), 6);

    // Every request of the mode (each frequency pass reads its RP card again) says so on the screen.
    const std::string polar = "      14.150  50.0000%    60.00deg     50.0000%   -30.00deg   ";
    const std::string listed = " Result listed (No optimisation)";
    EXPECT_EQ(b.screen.lines, (std::vector<std::string>{listed, polar, listed, polar}));
    b.files.farfield.close();
    b.files.result.close();
    EXPECT_EQ(readLines("FARFIELD.WAM"), (std::vector<std::string>{polar, polar}));
    EXPECT_TRUE(test::fileExists("RESULT.WAM"));
    EXPECT_FALSE(test::fileExists("PATTERN.WAM"));
}

TEST(PatternLimits, TooManyTermsStops) {
    // residualCount before the pass; N = 1, one direction (4 terms), back-lobe weight.
    const struct {
        int start;
        double backWeight;
        bool stops;
        const char* angle;
    } cases[] = {{40996, 0.0, false, ""},
                 {40997, 0.0, true, "90"},
                 {40996, 1.0, true, "180"},
                 {40995, 1.0, false, ""}};
    for (const auto& c : cases) {
        PatternBench b;
        b.shortDipoleX(0.01, 1.0);
        b.grid(1, 1);
        b.weights.backLobeWeight = c.backWeight;
        b.rowsBefore = c.start;
        if (!c.stops) {
            b.run();
            EXPECT_EQ(b.rows(), 41000) << c.start;
            continue;
        }
        try {
            b.run();
            ADD_FAILURE() << "no stop at " << c.start;
        } catch (const FatalStop& stop) {
            ASSERT_EQ(stop.lines.size(), 1u);
            const std::string head = " TOO MANY EQUATIONS NQUMAX AT ANGLE ";
            const std::string& line = stop.lines[0];
            ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
            ASSERT_GE(line.size(), head.size() + 8);
            EXPECT_EQ(line.substr(line.size() - 8), " DEGREES") << line;
            EXPECT_NEAR(std::atof(line.c_str() + head.size()), std::atof(c.angle), 1e-6) << line;
        }
    }
}

TEST(PatternZeroForwardField, StopsAnOptimizationRun) {
    PatternBench b;
    b.addSegment(0, 0, 0, 0.5, 0, 0, 1, 0.0, 0.0, 1.0);  // vertical: nothing radiates toward +z
    b.grid(3, 5);
    b.analysisMode = AnalysisMode::optimize;
    try {
        b.run();
        FAIL() << "no stop";
    } catch (const FatalStop& stop) {
        EXPECT_EQ(stop.lines, std::vector<std::string>{" ZERO FORWARD FIELD - GAIN TOWARD +Z UNDEFINED"});
    }
}

// G/T never takes the -999.99 of a system temperature below the decibel range as a number: a noise
// temperature of almost 0 K, or below 0 K behind a load that gives power, once gave G/T of 1000 dB
// and more; with no noise at all G/T has no bound and the run stops.
TEST(PatternGainToTemperature, NoSentinelInTheDifference) {
    const struct {
        double sky, efficiency;   // ground as warm as the sky
        double expectedFromGain;  // G/T minus the integrated gain, dB (NaN: a stop)
    } cases[] = {
        {200.0, 100.0, -10.0 * std::log10(200.0)},
        {1.0e-30, 100.0, 300.0},
        {0.0, 100.0, std::nan("")},
        {0.0, 200.0, std::nan("")},  // 100 * (0 - 290) / 200 K: not a temperature
    };
    for (const auto& c : cases) {
        PatternBench b;
        b.halfWaveDipole(21, 1.0, 1.0);
        b.grid(3, 5);
        b.control.pattern.skyTemperature = c.sky;
        b.control.pattern.groundTemperature = c.sky;
        b.summary.efficiencyPercent = c.efficiency;
        const std::vector<std::string> stop = test::stopLinesOrNone([&] { b.run(); });
        const AnalysisSummary& r = b.summary;
        if (c.efficiency > 100.0) {
            EXPECT_TRUE(stop.empty()) << c.sky;
            EXPECT_EQ(r.gainToTemperatureDb, -999.99);
        } else if (std::isnan(c.expectedFromGain)) {
            EXPECT_EQ(stop, std::vector<std::string>{" G/T IS NOT A FINITE NUMBER AT 299.8 MHZ"});
        } else {
            EXPECT_TRUE(stop.empty()) << c.sky;
            EXPECT_NEAR(r.gainToTemperatureDb - r.integratedGainDb, c.expectedFromGain, 1e-9) << c.sky;
        }
    }
}

TEST(PatternZeroForwardField, AnalysisRunGoesOnWithZeroes) {
    for (int mode : {2, 4}) {
        PatternBench b;
        b.addSegment(0, 0, 0, 0.5, 0, 0, 1, 0.0, 0.0, 1.0);
        b.grid(2, 3);
        b.analysisMode = static_cast<AnalysisMode>(mode);
        b.weights.backLobeWeight = 2.0;
        b.summary.efficiencyPercent = 80.0;
        b.summary.frequencyMHz = 7.0;
        b.run();
        EXPECT_EQ(b.summary.forwardGainDb, -999.99);
        EXPECT_EQ(b.summary.integratedGainDb, -999.99);
        EXPECT_EQ(b.summary.gainToTemperatureDb, -999.99);
        EXPECT_NEAR(b.summary.systemTemperature, 100.0 * 2.9 * 20.0 / 80.0, 1e-9);  // antenna sees 0 K
        for (int n = 1; n <= b.rows(); ++n) EXPECT_EQ(b.term(n), 0.0) << "row " << n;
        if (mode == 2) {
            EXPECT_EQ(b.rows(), 4 * (2 + 2) + 1);
            b.files.pattern.close();
            const auto lines = readLines("PATTERN.WAM");
            ASSERT_EQ(lines.size(), 5u);
            EXPECT_EQ(lines[1], "     45.00     90.00      0.000000      -999.990");
        } else {
            EXPECT_EQ(b.rows(), 1);
            // Percentages of the polarisation line (the phase of a zero component is left open).
            const std::string& polar = b.screen.lines.at(1);
            EXPECT_EQ(polar.substr(0, 22), "       7.000   0.0000%");
            EXPECT_EQ(polar.substr(37, 10), "   0.0000%");
        }
    }
}

}  // namespace
}  // namespace wirax
