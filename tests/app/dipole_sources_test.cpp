// The two voltage sources on a lossless half-wave dipole (0.5 wavelength, radius 0.001 wavelength):
// the input power must equal the power the currents radiate, so the forward gain (from the input
// power) must equal the integrated gain (from the sampled pattern), and both sources must give the
// same impedance.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/excitation.hpp"
#include "support/test_support.hpp"

namespace wirax {
namespace {

constexpr double radius = 0.001;  // wavelengths; 299.8 MHz makes the wavelength one metre

struct DipoleResult {
    double gain = 0, integratedGain = 0;
    std::complex<double> impedance;
};

// A slope-discontinuity source at the joint of a left half of `left` segments and a right half of
// `right` segments, or (right = 0) an applied-field source on the centre segment of `left` segments.
test::ProgramRun runDipole(int left, int right, double wireRadius = radius) {
    const std::string r = std::to_string(wireRadius);
    std::vector<std::string> model = {"CM half-wave dipole", "CE"}, parameters = {"MO 0", "GS 0 0 1"};
    std::string source;
    if (right == 0) {
        model.push_back("GW 1 " + std::to_string(left) + " -0.25 0 0 0.25 0 0 " + r);
        parameters.push_back("GW 1 " + std::to_string(left));
        source = "EX 0 1 " + std::to_string(left / 2 + 1);
    } else {
        model.push_back("GW 1 " + std::to_string(left) + " -0.25 0 0 0 0 0 " + r);
        model.push_back("GW 2 " + std::to_string(right) + " 0 0 0 0.25 0 0 " + r);
        parameters.push_back("GW 1 " + std::to_string(left));
        parameters.push_back("GW 2 " + std::to_string(right));
        source = "EX 5 2 1";
    }
    for (const char* line : {"GE 0", "FR 0 1 0 0 299.8 0"}) model.push_back(line);
    parameters.insert(parameters.begin() + 2, "FR 0 1 0 0 299.8 0");
    model.push_back(source + " 0 1 0");
    model.push_back("RP 4 37 36 0 360 0 0 0 0 0");
    model.push_back("EN");
    parameters.push_back(source + " 0 50 0 0");
    test::ScratchDirectory scratch;
    test::writeLines("INPUT.WAM", model);
    test::writeLines("PARNR.WAM", parameters);
    return test::runProgramIn(scratch.path());
}

// "F=" f(F8.2) " G=" g(F7.3) "(" gi(F7.3) ")dB E=" ... "dB Z=(" R(F8.3) X(F8.3) ")"
DipoleResult resultOf(const test::ProgramRun& run) {
    for (const auto& l : run.screen)
        if (l.compare(0, 2, "F=") == 0 && l.size() >= 78) {
            auto at = [&](std::size_t from, std::size_t width) {
                return std::atof(l.substr(from, width).c_str());
            };
            return {at(13, 7), at(21, 7), {at(61, 8), at(69, 8)}};
        }
    ADD_FAILURE() << "no result line";
    return {};
}

TEST(DipoleSources, SlopeSourceBalancesItsPowerAndAgreesWithTheAppliedFieldSource) {
    const DipoleResult applied = resultOf(runDipole(41, 0));
    // Segments left and right of the joint; the impedance expected where it is known (0: none); the
    // allowed difference of forward and integrated gain. The factor is the thin-wire limit: at 40
    // segments (12.5 radii long) it leaves some 2 % of the power unbalanced.
    const struct {
        int left, right;
        double resistance, reactance, balanceDb;
    } rows[] = {{5, 5, 84.9, 45.4, 0.03},
                {10, 10, 85.8, 46.9, 0.03},
                {20, 20, 0, 0, 0.1},
                {10, 5, 86.1, 0, 0.03},
                {5, 10, 86.1, 0, 0.03}};
    for (const auto& row : rows) {
        const std::string name = std::to_string(row.left) + "+" + std::to_string(row.right);
        const DipoleResult r = resultOf(runDipole(row.left, row.right));
        if (row.resistance != 0) {
            EXPECT_NEAR(r.impedance.real(), row.resistance, 0.05) << name;
        }
        if (row.reactance != 0) {
            EXPECT_NEAR(r.impedance.imag(), row.reactance, 0.05) << name;
        }
        const double gap = r.gain - r.integratedGain;
        EXPECT_LT(std::fabs(gap), row.balanceDb) << name;
        EXPECT_LT(std::abs(r.impedance.real() - applied.impedance.real()), 2.0) << name;

        // The former factor ln(length / radius) - 1 of the source segment alone: the currents scale
        // with the inverse of the factor, so the input power by its inverse and the radiated power by
        // its inverse square.
        const double dMinus = 0.25 / row.left, dPlus = 0.25 / row.right;
        const double ratio =
            (std::log(dPlus / radius) - 1.0) / slopeStepFactor(std::sqrt(dMinus * dPlus), radius);
        const double oldGap = gap - 10.0 * std::log10(ratio);
        EXPECT_GT(std::fabs(oldGap), row.balanceDb) << name << ": the former factor balances too";
        EXPECT_GT(std::abs(r.impedance.real() * ratio - applied.impedance.real()), 2.0) << name;
    }
}

TEST(DipoleSources, AppliedFieldSourceConverges) {
    std::vector<DipoleResult> rows;
    for (int n : {11, 21, 41, 81}) {
        rows.push_back(resultOf(runDipole(n, 0)));
        EXPECT_NEAR(rows.back().gain, rows.back().integratedGain, 0.05) << n;
    }
    // Each doubling moves resistance, reactance and gain the same way as the first, and by less.
    for (int f = 0; f < 3; ++f) {
        auto figure = [f](const DipoleResult& r) {
            return f == 0 ? r.impedance.real() : f == 1 ? r.impedance.imag() : r.gain;
        };
        const double first = figure(rows[1]) - figure(rows[0]);
        ASSERT_NE(first, 0.0) << f;
        for (std::size_t i = 2; i < rows.size(); ++i) {
            const double change = figure(rows[i]) - figure(rows[i - 1]);
            const double previous = figure(rows[i - 1]) - figure(rows[i - 2]);
            EXPECT_GE(change * first, 0.0) << "figure " << f << " row " << i;
            EXPECT_LT(std::fabs(change), std::fabs(previous)) << "figure " << f << " row " << i;
        }
    }
}

TEST(DipoleSources, SlopeSourceOnSegmentsTooShortForTheirRadiusStops) {
    // 0.025 wavelength segments of radius 0.0075: 3.3 radii, below the 3.56 where the source means nothing.
    const test::ProgramRun run = runDipole(10, 10, 0.0075);
    EXPECT_EQ(run.exitStatus, 1);
    ASSERT_FALSE(run.screen.empty());
    EXPECT_EQ(
        run.screen.back(),
        " ERROR - - SLOPE-DISCONTINUITY SOURCE ON TAG 2 SEGMENT 1: SEGMENTS AT THE SOURCE TOO SHORT FOR THE "
        "WIRE RADIUS");
}

}  // namespace
}  // namespace wirax
