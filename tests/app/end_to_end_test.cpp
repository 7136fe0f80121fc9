// The real program on the example decks and small fixture decks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace wirax {
namespace {

using test::fileExists;
using test::ProgramRun;
using test::readLines;
using test::runProgramIn;
using test::ScratchDirectory;
using test::sourcePath;
using test::writeLines;

constexpr double pi = 3.14159265358979323846;

void copyDecks(const std::string& folder) {
    for (const char* deck : {"INPUT.WAM", "PARNR.WAM"})
        writeLines(deck, readLines(sourcePath(folder + "/" + deck)));
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

double field(const std::string& line, std::size_t from, std::size_t width) {
    return std::atof(line.substr(from, width).c_str());
}

// "F=" f(F8.2) " G=" g(F7.3) "(" gi(F7.3) ")dB E=" e(F7.3) "% G/T=" gt(F8.3) "dB Z=(" R(F8.3) X(F8.3) ")"
struct AnalysisResult {
    double frequency, gain, integratedGain, efficiency, gainToTemperature;
    std::complex<double> impedance;
};
std::vector<AnalysisResult> analysisResults(const std::vector<std::string>& screen) {
    std::vector<AnalysisResult> results;
    for (const auto& l : screen) {
        if (!startsWith(l, "F=") || l.size() < 78) continue;
        results.push_back({field(l, 2, 8),
                           field(l, 13, 7),
                           field(l, 21, 7),
                           field(l, 34, 7),
                           field(l, 47, 8),
                           {field(l, 61, 8), field(l, 69, 8)}});
    }
    return results;
}

// idx(I3) ":" S(F10.5) " G=" g(F7.3) "(" gi(F7.4) ")dB E=" ...; S is the running sum of squares / 1.5708.
struct OptimizationResult {
    int index;
    double merit, gain;
};
std::vector<OptimizationResult> optimizationResults(const std::vector<std::string>& screen) {
    std::vector<OptimizationResult> results;
    for (const auto& l : screen) {
        if (l.size() < 46 || l[3] != ':' || l.compare(14, 3, " G=") != 0) continue;
        if (l.substr(4, 10).find('*') != std::string::npos) continue;  // too large to print
        results.push_back({std::atoi(l.substr(0, 3).c_str()), field(l, 4, 10), field(l, 17, 7)});
    }
    return results;
}

bool hasErrorLine(const std::vector<std::string>& screen) {
    for (const auto& l : screen)
        if (l.find("ERROR") != std::string::npos || l.find("Interrupted") != std::string::npos) return true;
    return false;
}

// Base and trial evaluations of one design in a one-frequency run: the last printed line of each
// base (0) or trial (-1) evaluation. The accepted design is the one with the smallest merit.
double bestMerit(const std::vector<OptimizationResult>& results) {
    double best = 1e300;
    for (const auto& r : results)
        if (r.index <= 0) best = std::min(best, r.merit);
    return best;
}

TEST(Examples, FastOnesRunToTheirNormalEnd) {
    const struct {
        const char* name;
        int analysisPasses;  // result lines of an analysis run; 0 for an optimization
    } cases[] = {{"dipole", 1},        {"helix", 3}, {"logperiodic", 3},
                 {"loaded-dipole", 1}, {"yagi3", 0}, {"symmetric-array", 0}};
    for (const auto& c : cases) {
        ScratchDirectory scratch;
        copyDecks(std::string("examples/") + c.name);
        const ProgramRun run = runProgramIn(scratch.path());
        EXPECT_EQ(run.exitStatus, 0) << c.name;
        EXPECT_FALSE(hasErrorLine(run.screen)) << c.name;
        EXPECT_TRUE(fileExists("GEOMETRY.WAM")) << c.name;
        if (c.analysisPasses > 0) {
            const auto results = analysisResults(run.screen);
            EXPECT_EQ(results.size(), static_cast<std::size_t>(c.analysisPasses)) << c.name;
            EXPECT_EQ(readLines("FARFIELD.WAM").size(), static_cast<std::size_t>(c.analysisPasses)) << c.name;
            std::vector<std::string> resultLines;
            for (const auto& l : run.screen)
                if (startsWith(l, "F=")) resultLines.push_back(l);
            EXPECT_EQ(readLines("RESULT.WAM"), resultLines) << c.name;
            EXPECT_FALSE(fileExists("OUTPUT.WAM")) << c.name;
        } else {
            EXPECT_GT(optimizationResults(run.screen).size(), 10u) << c.name;
            EXPECT_TRUE(fileExists("OUTPUT.WAM")) << c.name;
            EXPECT_FALSE(fileExists("RESULT.WAM")) << c.name;
        }
    }
}

TEST(Examples, AnalysisFiguresArePhysical) {
    {
        // Half-wave dipole: 2.15 dBi broadside for a thin wire, no loss, near 72 ohms resistive.
        ScratchDirectory scratch;
        copyDecks("examples/dipole");
        const auto r = analysisResults(runProgramIn(scratch.path()).screen);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_GE(r[0].gain, 2.1);
        EXPECT_LE(r[0].gain, 2.2);
        EXPECT_NEAR(r[0].integratedGain, r[0].gain, 0.1);
        EXPECT_EQ(r[0].efficiency, 100.0);
        EXPECT_NEAR(r[0].impedance.real(), 72.0, 3.0);
        EXPECT_NEAR(r[0].impedance.imag(), 0.0, 5.0);
    }
    {
        // A log-periodic array fed at its short end fires toward it (+z) only with the crossed
        // feeder; lossless lines keep the efficiency at 100 %.
        ScratchDirectory scratch;
        copyDecks("examples/logperiodic");
        for (const auto& r : analysisResults(runProgramIn(scratch.path()).screen)) {
            EXPECT_GT(r.gain, 5.0) << r.frequency;
            EXPECT_EQ(r.efficiency, 100.0) << r.frequency;
        }
    }
    {
        // Axial-mode helix: forward beam and a nearly circular forward field (E-theta and E-phi of
        // similar size, about 90 degrees apart).
        ScratchDirectory scratch;
        copyDecks("examples/helix");
        const auto results = analysisResults(runProgramIn(scratch.path()).screen);
        for (const auto& r : results) EXPECT_GT(r.gain, 6.0) << r.frequency;
        for (const auto& l : readLines("FARFIELD.WAM")) {
            ASSERT_GE(l.size(), 61u) << l;
            const double shareTheta = field(l, 12, 9), shareTheta2 = field(l, 37, 9);
            const double phaseTheta = field(l, 22, 9), phasePhi = field(l, 47, 9);
            EXPECT_NEAR(shareTheta + shareTheta2, 100.0, 0.01) << l;
            EXPECT_GT(shareTheta, 25.0) << l;
            EXPECT_LT(shareTheta, 75.0) << l;
            const double difference = std::remainder(phasePhi - phaseTheta, 360.0);
            EXPECT_NEAR(std::fabs(difference), 90.0, 25.0) << l;
        }
    }
}

TEST(CopperDipole, EfficiencyFollowsTheSkinEffectLoss) {
    // 10.3 m dipole of 0.5 mm copper at 14 MHz. Loss resistance referred to the feed for a sinusoidal
    // current I(z) = I0 sin(k (L/2 - |z|)) / sin(k L/2): Rs / (2 pi a) * (L/2 - sin(kL)/(2k)) / sin^2(kL/2),
    // Rs = sqrt(pi f mu0 / sigma). R_rad is the input resistance of the same dipole without the load.
    const double f = 14.0e6, sigma = 5.8e7, a = 0.0005, length = 10.3;
    const double k = 2 * pi / (299.8 / 14.0);
    const double rs = std::sqrt(pi * f * 4.0e-7 * pi / sigma);
    const double rLoss = rs / (2 * pi * a) * (length / 2 - std::sin(k * length) / (2 * k)) /
                         std::pow(std::sin(k * length / 2), 2);

    double rRad = 0;
    {
        ScratchDirectory scratch;
        std::vector<std::string> deck;
        for (const auto& l : readLines(sourcePath("tests/app/data/copper-dipole/INPUT.WAM")))
            if (!startsWith(l, "LD")) deck.push_back(l);
        writeLines("INPUT.WAM", deck);
        writeLines("PARNR.WAM", readLines(sourcePath("tests/app/data/copper-dipole/PARNR.WAM")));
        const auto r = analysisResults(runProgramIn(scratch.path()).screen);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].efficiency, 100.0);
        rRad = r[0].impedance.real();
    }
    ScratchDirectory scratch;
    copyDecks("tests/app/data/copper-dipole");
    const auto r = analysisResults(runProgramIn(scratch.path()).screen);
    ASSERT_EQ(r.size(), 1u);
    const double expected = 100.0 * rRad / (rRad + rLoss);
    // The moment-method current is a little fuller than the sinusoid, so allow a tenth of the loss.
    EXPECT_NEAR(r[0].efficiency, expected, 0.1 * (100.0 - expected));
    EXPECT_LT(r[0].efficiency, 99.5);
    EXPECT_NEAR(r[0].impedance.real() - rRad, rLoss, 0.2 * rLoss);
}

TEST(Yagi3Example, OptimizationRaisesTheGainAndOutputDeckReproducesTheMerit) {
    ScratchDirectory scratch;
    copyDecks("examples/yagi3");
    const ProgramRun run = runProgramIn(scratch.path());
    ASSERT_EQ(run.exitStatus, 0);
    ASSERT_FALSE(hasErrorLine(run.screen));
    const auto results = optimizationResults(run.screen);
    ASSERT_FALSE(results.empty());
    ASSERT_EQ(results.front().index, 0);
    const double best = bestMerit(results);
    EXPECT_LT(best, results.front().merit);
    double bestGain = 0;
    for (const auto& r : results)
        if (r.index <= 0 && r.merit == best) bestGain = r.gain;
    EXPECT_GT(bestGain, results.front().gain + 0.2);

    // The listed deck of the best design, run as the model deck, starts from that merit.
    const auto listed = readLines("OUTPUT.WAM");
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.back(), "EN");
    ScratchDirectory rerun;
    writeLines("INPUT.WAM", listed);
    writeLines("PARNR.WAM", readLines(sourcePath("examples/yagi3/PARNR.WAM")));
    const ProgramRun second = runProgramIn(rerun.path());
    EXPECT_EQ(second.exitStatus, 0);
    const auto again = optimizationResults(second.screen);
    ASSERT_FALSE(again.empty());
    ASSERT_EQ(again.front().index, 0);
    EXPECT_EQ(again.front().merit, best);
}

// The printed merits (columns 5-14) of the base (0) and trial (-1) evaluations, one list per
// evaluation of `passes` frequency passes.
std::vector<std::vector<std::string>> evaluationMerits(const std::vector<std::string>& screen, int passes) {
    std::vector<std::vector<std::string>> evaluations;
    std::vector<std::string> current;
    for (const auto& l : screen) {
        if (l.size() < 46 || l[3] != ':' || l.compare(14, 3, " G=") != 0) continue;
        if (std::atoi(l.substr(0, 3).c_str()) > 0) continue;
        current.push_back(l.substr(4, 10));
        if (static_cast<int>(current.size()) == passes) {
            evaluations.push_back(current);
            current.clear();
        }
    }
    return evaluations;
}

// OUTPUT.WAM holds the best design as its first frequency pass evaluated it: run again as the model
// deck (the parameters start at zero, so the links add nothing), its first pass prints the merit of
// that pass of the best evaluation to the last digit. (Later passes of a multi-frequency run moved
// the geometry by other wavelengths, which no single deck holds.) The fixture deck has values that
// fixed layouts lost: a 0.4 mm radius, 145.825 MHz, a 15.35E-6 H coil and a source of 1E5 V.
TEST(OutputDeck, RunAgainGivesTheMeritOfTheBestDesign) {
    const struct {
        const char* folder;
        int passes;
    } cases[] = {{"examples/symmetric-array", 1},
                 {"examples/yagi6-band", 3},
                 {"tests/app/data/yagi2", 1},
                 {"tests/app/data/issue-values", 1}};
    for (const auto& c : cases) {
        ScratchDirectory scratch;
        copyDecks(c.folder);
        const ProgramRun run = runProgramIn(scratch.path());
        ASSERT_EQ(run.exitStatus, 0) << c.folder;
        const auto evaluations = evaluationMerits(run.screen, c.passes);
        ASSERT_FALSE(evaluations.empty()) << c.folder;
        double best = 1e300;
        for (const auto& e : evaluations)
            if (e.back().find('*') == std::string::npos) best = std::min(best, std::atof(e.back().c_str()));

        const auto listed = readLines("OUTPUT.WAM");
        ScratchDirectory rerun;
        writeLines("INPUT.WAM", listed);
        writeLines("PARNR.WAM", readLines(sourcePath(std::string(c.folder) + "/PARNR.WAM")));
        const ProgramRun second = runProgramIn(rerun.path());
        EXPECT_EQ(second.exitStatus, 0) << c.folder;
        const auto again = evaluationMerits(second.screen, c.passes);
        ASSERT_FALSE(again.empty()) << c.folder;
        bool found = false;  // a point met again prints its lines again
        for (const auto& e : evaluations)
            found = found || (std::atof(e.back().c_str()) == best && e.front() == again.front().front());
        EXPECT_TRUE(found) << c.folder << ": " << again.front().front() << ", best " << best;
        if (c.passes == 1) {
            EXPECT_EQ(std::atof(again.front().back().c_str()), best) << c.folder;
        }
    }
}

// Thin wires crossing a wire through its axis make the integration print " STEP SIZE LIMITED AT Z="
// dozens of times per evaluation (millions, on other decks): each evaluation shows the first 20 and
// then one line with the count of the rest, after its result line.
TEST(StepSizeWarnings, AtMostTwentyPerEvaluationThenTheCountOfTheRest) {
    ScratchDirectory scratch;
    copyDecks("tests/app/data/crossed-wires");
    const ProgramRun run = runProgramIn(scratch.path());
    ASSERT_EQ(run.exitStatus, 0);
    const std::string summaryStart = " STEP SIZE LIMITED ",
                      summaryEnd = " MORE TIMES IN THIS EVALUATION, NOT SHOWN";
    int shown = 0, evaluations = 0, summaries = 0;
    for (std::size_t n = 0; n < run.screen.size(); ++n) {
        const std::string& l = run.screen[n];
        if (startsWith(l, " STEP SIZE LIMITED AT Z=")) {
            ++shown;
        } else if (l.size() >= 46 && l[3] == ':' && l.compare(14, 3, " G=") == 0) {
            ++evaluations;
            EXPECT_LE(shown, 20) << "evaluation " << evaluations;
            const std::string next = n + 1 < run.screen.size() ? run.screen[n + 1] : "";
            if (startsWith(next, summaryStart) && next.size() > summaryEnd.size() &&
                next.compare(next.size() - summaryEnd.size(), summaryEnd.size(), summaryEnd) == 0) {
                ++summaries;
                EXPECT_EQ(shown, 20) << "evaluation " << evaluations;
                const std::string count =
                    next.substr(summaryStart.size(), next.size() - summaryEnd.size() - summaryStart.size());
                EXPECT_GT(std::atoi(count.c_str()), 0) << next;
                ++n;
            }
            shown = 0;
        }
    }
    EXPECT_EQ(shown, 0);
    EXPECT_GT(evaluations, 10);
    EXPECT_GT(summaries, 5);  // the base evaluation alone meets the integration limit 39 times
}

TEST(VerticalDipole, NoForwardFieldStopsOnlyAnOptimization) {
    // Along z a dipole sends nothing toward +z: an optimization cannot define its gain and stops; an
    // analysis lists the impedance and gives the gains as -999.99 (once asterisks: too wide for
    // their fields with three decimals).
    for (const char* mode : {"4", "0"}) {
        ScratchDirectory scratch;
        writeLines("INPUT.WAM", {"CM vertical dipole", "CE", "GW 1 11 0 0 -5.1 0 0 5.1 0.002", "GE 0",
                                 "FR 0 1 0 0 14.15 0", "EX 0 1 6 0 1 0",
                                 std::string("RP ") + mode + " 5 4 0 360 0 0 0 0 0", "EN"});
        writeLines("PARNR.WAM",
                   {"MO 0", "GS 0 0 1", "FR 0 1 0 0 14.15 0", "GW 1 11 0 0 -1 0 0 1 0", "EX 0 1 6 0 50 0 1"});
        const ProgramRun run = runProgramIn(scratch.path());
        ASSERT_FALSE(run.screen.empty());
        if (mode[0] == '0') {
            EXPECT_EQ(run.exitStatus, 1);
            EXPECT_EQ(run.screen.back(), " ZERO FORWARD FIELD - GAIN TOWARD +Z UNDEFINED");
        } else {
            EXPECT_EQ(run.exitStatus, 0);
            const auto r = analysisResults(run.screen);
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(run.screen.back().substr(0, 31), "F=   14.15 G=-999.99(-999.99)dB");
            EXPECT_EQ(r[0].gainToTemperature, -999.99);
            EXPECT_GT(r[0].impedance.real(), 50.0);
        }
    }
}

// Text compared exactly, numbers within one unit of their last printed digit. A number is a run of
// digits and points, with a minus sign right before it; every token must end in the same column in
// both lines (fixed-width fields), so only the blanks before a number may give way to its sign.
struct ListingToken {
    bool number;
    std::string text;
    std::size_t end;  // one past its last column
};
std::vector<ListingToken> listingTokens(const std::string& line) {
    auto isNumberChar = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; };
    std::vector<ListingToken> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
        } else if (isNumberChar(line[i]) ||
                   (line[i] == '-' && i + 1 < line.size() && isNumberChar(line[i + 1]))) {
            std::size_t j = i + 1;
            while (j < line.size() && isNumberChar(line[j])) ++j;
            tokens.push_back({true, line.substr(i, j - i), j});
            i = j;
        } else {
            tokens.push_back({false, std::string(1, line[i]), i + 1});
            ++i;
        }
    }
    return tokens;
}

int decimalsOf(const std::string& number) {
    const std::size_t point = number.find('.');
    return point == std::string::npos ? 0 : static_cast<int>(number.size() - point - 1);
}

::testing::AssertionResult sameListingLine(const std::string& actual, const std::string& expected) {
    auto fail = [&](const char* why) {
        return ::testing::AssertionFailure()
               << why << "\n  actual:   [" << actual << "]\n  expected: [" << expected << "]";
    };
    if (actual.size() != expected.size()) return fail("lengths differ");
    const auto a = listingTokens(actual), e = listingTokens(expected);
    if (a.size() != e.size()) return fail("layouts differ");
    for (std::size_t n = 0; n < e.size(); ++n) {
        if (a[n].number != e[n].number || a[n].end != e[n].end) return fail("layouts differ");
        if (!e[n].number) {
            if (a[n].text != e[n].text) return fail("text differs");
            continue;
        }
        const int decimals = decimalsOf(e[n].text);
        if (decimalsOf(a[n].text) != decimals) return fail("decimals differ");
        if (std::fabs(std::atof(a[n].text.c_str()) - std::atof(e[n].text.c_str())) >
            1.000001 * std::pow(10.0, -decimals))
            return fail("a number differs by more than its last digit");
    }
    return ::testing::AssertionSuccess();
}

void expectSameListing(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
                       const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t n = 0; n < expected.size(); ++n)
        EXPECT_TRUE(sameListingLine(actual[n], expected[n])) << what << " line " << n + 1;
}

std::vector<std::string> maskElapsedTime(std::vector<std::string> lines) {
    for (auto& l : lines)
        if (startsWith(l, " TOTAL TIME="))
            for (auto& c : l)
                if (std::isdigit(static_cast<unsigned char>(c))) c = '#';
    return lines;
}

TEST(ListingComparison, DigitTolerance) {
    const struct {
        const char* actual;
        const char* expected;
        bool same;
    } cases[] = {
        {" G=  2.136(  2.116)dB", " G=  2.136(  2.116)dB", true},
        {" G=  2.137(  2.115)dB", " G=  2.136(  2.116)dB", true},
        {" G=  2.138(  2.116)dB", " G=  2.136(  2.116)dB", false},
        {" Z=(  71.993  -0.001)", " Z=(  71.993   0.000)", true},
        {" Z=(  71.993  -0.002)", " Z=(  71.993   0.000)", false},
        {" G=  2.136(  2.116)dB", " G=  2.136(  2.116)dX", false},
        {" G=  2.1360( 2.116)dB", " G=  2.136(  2.116)dB", false},
        {"    7.10", "    7.1 ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<bool>(sameListingLine(c.actual, c.expected)), c.same) << c.actual;
}

TEST(DipoleExample, MatchesTheExpectedListings) {
    ScratchDirectory scratch;
    copyDecks("examples/dipole");
    const ProgramRun run = runProgramIn(scratch.path());
    ASSERT_EQ(run.exitStatus, 0);
    expectSameListing(maskElapsedTime(run.screen), readLines(sourcePath("tests/app/data/dipole/screen.txt")),
                      "screen");
    expectSameListing(readLines("RESULT.WAM"), readLines(sourcePath("tests/app/data/dipole/RESULT.WAM")),
                      "RESULT.WAM");
    expectSameListing(readLines("FARFIELD.WAM"), readLines(sourcePath("tests/app/data/dipole/FARFIELD.WAM")),
                      "FARFIELD.WAM");
    expectSameListing(readLines("GEOMETRY.WAM"), readLines(sourcePath("tests/app/data/dipole/GEOMETRY.WAM")),
                      "GEOMETRY.WAM");
}

// The opening of an optimization: header, base and derivative evaluations, the first trial steps
// with their agreement lines, and the repeated trial after a short rejected step.
TEST(Yagi2Optimization, FirstEvaluationsMatchTheExpectedScreen) {
    ScratchDirectory scratch;
    copyDecks("tests/app/data/yagi2");
    const ProgramRun run = runProgramIn(scratch.path());
    ASSERT_EQ(run.exitStatus, 0);
    const auto expected = readLines(sourcePath("tests/app/data/yagi2/screen-head.txt"));
    ASSERT_GE(run.screen.size(), expected.size());
    const std::vector<std::string> head(run.screen.begin(), run.screen.begin() + expected.size());
    expectSameListing(maskElapsedTime(head), expected, "screen");
}

}  // namespace
}  // namespace wirax
