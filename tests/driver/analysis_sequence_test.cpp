/*
 * Checks how an analysis pass settles its frequency, prints the run header, completes and lists
 * networks and reports its time, and then what whole runs of a small antenna give. The early tests
 * fill plans and tables by hand, call the function under test and read its text back from a
 * BufferSink or from GEOMETRY.WAM. The later ones mostly send deck text through evaluate() and
 * look at the screen lines, the listing and the figures of the first pass. A fatal stop is turned
 * into its message lines, so an empty list stands for a normal end. Many expectations are literal
 * lines in which blanks and digits count.
 */
#include "driver/analysis_sequence.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "driver/control_tables.hpp"
#include "driver/engine.hpp"
#include "driver/evaluation.hpp"
#include "driver/listings.hpp"
#include "geometry/geometry_deck.hpp"
#include "platform/constants.hpp"
#include "platform/fatal.hpp"
#include "platform/output.hpp"
#include "solution/pattern.hpp"
#include "support/test_support.hpp"

namespace wirax {
namespace {

using Lines = std::vector<std::string>;

// The whole line must be equal, leading and trailing blanks included; a part of a line is not
// found.
bool contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(PassFrequency, SteppingAndTheCheckAgainstTheParameterDeck) {
    constexpr FrequencyStepping add = FrequencyStepping::additive;
    constexpr FrequencyStepping times = FrequencyStepping::multiplicative;
    struct Case {
        FrequencyStepping stepping;
        int pass;
        double start, increment, parameterFrequency, expected;
        bool refused;
    };
    // The first two rows enclose the tolerance: a relative difference of 7.1E-7 must pass and one
    // ten times larger must stop the run.
    const Case cases[] = {
        {add, 0, 14.0, 0.0, 14.00001, 14.0, false},  // 7.1E-7 relative: the same frequency
        {add, 0, 14.0, 0.0, 14.0001, 14.0, true},    // 7.1E-6 relative
        {add, 2, 10.0, 0.5, 11.0, 11.0, false},     {times, 2, 10.0, 1.1, 12.1, 12.1, false},
        {times, 2, 10.0, 1.1, 11.0, 12.1, true},
    };
    for (const auto& c : cases) {
        const FrequencyPlan plan{c.stepping, 3, c.start, c.increment};
        GeometryRun geometry;
        geometry.lightSpeed = 299.8;
        // The parameter deck's frequency is handed over as a wavelength, so the check has to get
        // it back as light speed over wavelength; 299.8 / 14.00001 stands for 14.00001 MHz.
        geometry.wavelength = 299.8 / c.parameterFrequency;
        double f = 0.0;
        const Lines stop = test::stopLinesOrNone([&] { f = passFrequencyChecked(plan, c.pass, geometry); });
        EXPECT_EQ(stop, c.refused ? Lines{"FREQUENCIES DIFFERENT IN INPUT.WAM AND PARNR.WAM"} : Lines{})
            << c.start << " " << c.parameterFrequency;
        // On a stop the exception leaves the lambda before the assignment, so f still holds 0 and
        // says nothing about the result.
        if (!c.refused) {
            EXPECT_NEAR(f, c.expected, 1e-12);
        }
        // The plain function makes no comparison, so it must give the pass frequency in the
        // refused rows too.
        EXPECT_NEAR(passFrequency(plan, c.pass), c.expected, 1e-12);
    }
}

// Zero is refused like a negative value: 1.0 + 2 * (-0.5) = 0 at pass 2. There the parameter deck
// stands at 1 MHz, yet the expected message is the one about the sign, so the sign has to be
// tested before the two decks are compared.
TEST(PassFrequency, ModelFrequencyMustBePositive) {
    struct Case {
        double start, increment;
        int pass;
        const char* expected;
    };
    const Case cases[] = {
        {-50.2, 0.0, 0, " FREQUENCY NOT POSITIVE IN INPUT.WAM: -50.2"},
        {1.0, -0.5, 2, " FREQUENCY NOT POSITIVE IN INPUT.WAM: 0"},
    };
    for (const auto& c : cases) {
        const FrequencyPlan plan{FrequencyStepping::additive, 3, c.start, c.increment};
        // A parameter deck of the same negative frequency must not pass the comparison either.
        GeometryRun geometry;
        // For the start of -50.2 this wavelength is negative too, and both decks then agree
        // exactly; a comparison by itself would let the pass through.
        geometry.wavelength = geometry.lightSpeed / c.start;
        EXPECT_EQ(test::stopLinesOrNone([&] { passFrequencyChecked(plan, c.pass, geometry); }),
                  Lines{c.expected})
            << c.start;
    }
}

TEST(RunHeader, VersionWeightsAndFrequency) {
    // Builds a target as the control tables hold it, with the card's weight multiplied by
    // 1.253313. The header has to undo that factor: a card weight of 0.5 is stored as 0.6266565
    // and printed as 0.5.
    auto target = [](PortKind kind, SourceKind sourceKind, double cardWeight) {
        ImpedanceTarget t;
        t.port.kind = kind;
        t.port.sourceKind = sourceKind;
        t.targetWeight = cardWeight * 1.253313;
        return t;
    };
    BufferSink screen;
    GeometryRun geometry;
    geometry.modelOption = 1;
    geometry.wavelength = 21.187279;
    ControlTables control;
    // Whatever the deck order, the slope sources' weights come first; the ports' are never printed.
    constexpr SourceKind V = SourceKind::appliedField, D = SourceKind::slopeDiscontinuity;
    // The weight of 7 sits on a network port that also carries the slope kind, so choosing by
    // source kind alone would print it. The remaining slope weights keep their order in the list,
    // 0.5 before 2.
    control.targets = {target(PortKind::networkPort, D, 7), target(PortKind::source, V, 1),
                       target(PortKind::source, D, 0.5), target(PortKind::source, D, 2)};
    MeritWeights weights;
    weights.efficiencyWeight = 0.3 * 1.253313;
    // This weight is printed with seven decimals, where 1.5 appears as 1.5000001; the efficiency
    // and back lobe weights are printed in short form.
    weights.gtWeight = 1.5 * 1.253313;
    control.pattern.groundTemperature = 1000;
    control.pattern.skyTemperature = 200;
    weights.backLobeWeight = 0.25 * 1.253313;
    writeRunHeader(screen, control, geometry, weights, 14.15);
    EXPECT_EQ(screen.lines, (Lines{" -WIRAX- Vers 1.30    Model:Modified WAM2.",
                                   " Weights for Z(STEP): 0.5 2", " Weights for Z(VOLTAGE): 1",
                                   " Weight for EFFICIENCY: 0.3", " Weight for BACK LOBE: 0.25",
                                   "Weight for G/T enhancement: 1.5000001      T(gnd)= 1000.0 T(sky)= 200.0",
                                   " Frequency=   14.1500 MHz   Wavelength=   21.1873 METERS"}));

    // Without targets and weights only the three fixed lines.
    BufferSink plain;
    // The model option is left at its default here, which the header names as the original model,
    // where the value 1 above gives the modified one.
    GeometryRun unit;
    unit.wavelength = 1.0;
    ControlTables none;
    none.pattern.groundTemperature = 290;
    none.pattern.skyTemperature = 15;
    writeRunHeader(plain, none, unit, MeritWeights{}, 299.8);
    EXPECT_EQ(plain.lines, (Lines{" -WIRAX- Vers 1.30    Model:Original WAM2.",
                                  "Weight for G/T enhancement: 0.0000000      T(gnd)=  290.0 T(sky)=  15.0",
                                  " Frequency=  299.8000 MHz   Wavelength=    1.0000 METERS"}));
}

// Four segments: tags 1 1 2 3, centres in wavelengths, a 2 m wavelength.
struct NetworkListing {
    // Declared first so that the directory exists before the constructor opens GEOMETRY.WAM by its
    // bare name, and so that it is destroyed after the files that may still be open in it.
    test::ScratchDirectory dir;
    SegmentTable segments;
    std::vector<NetworkEntry> networks;
    RunFiles files;
    bool listed = true;  // the evaluation writes GEOMETRY.WAM
    NetworkListing() {
        segments.segmentCount = 4;
        const int tags[] = {1, 1, 2, 3};
        const double x[] = {0, 0.1, 0, 0.3}, y[] = {0, 0, 0, 0.4};
        // Segment tables are indexed from 1, the literal arrays from 0, hence the i - 1 on the
        // right. The ports given to add() are these numbers from 1 as well.
        for (int i = 1; i <= 4; ++i) {
            segments.ITAG[i] = tags[i - 1];
            segments.centreX[i] = x[i - 1];
            segments.centreY[i] = y[i - 1];
        }
        files.geometry.open("GEOMETRY.WAM");
    }
    void add(int type, int port1, int port2, std::vector<double> p) {
        NetworkEntry n;
        n.networkType = static_cast<NetworkKind>(type);
        n.port1Segment = port1;
        n.port2Segment = port2;
        // Copies as many values as it is given without checking the room in the entry; the callers
        // pass six, the last going to index 5.
        std::copy(p.begin(), p.end(), n.networkParameters);
        networks.push_back(n);
    }
    // The cards as the pass solves them; the table of the cards stays as read.
    std::vector<NetworkEntry> solved;
    // Completes the lengths, lists if asked, then closes the file before reading it back, so that
    // nothing written is still waiting in a buffer. Call it once for each object: the file is
    // opened in the constructor and not again here.
    Lines listing() {
        // The last argument is the wavelength in metres, which turns distances between centres
        // into lengths. Segments 3 and 4 lie (0.3, 0.4) apart, 0.5 wavelength, so a line between
        // them gets 0.5 * 2 = 1 m.
        solved = completeLineLengths(networks, segments, 2.0);
        if (listed) listNetworks(files.geometry, solved, segments);
        files.geometry.close();
        return test::readLines("GEOMETRY.WAM");
    }
};

// Element 0 is the blank line before the heading; the tests look for element 1, the first line
// that tells this heading from the one for lines.
const Lines twoPortHeading{
    "", "      - FROM -    - TO -                          -  -  ADMITTANCE MATRIX ELEMENTS (MHOS)  -  -",
    "      TAG  SEG.   TAG  SEG.             (ONE,ONE)                   (ONE,TWO)                   "
    "(TWO,TWO)",
    "      NO.   NO.   NO.   NO.        REAL          IMAG.         REAL          IMAG.         REAL         "
    " "
    "IMAG."};
// Neighbouring string literals join into one line, so this is four lines: a blank one and three of
// column titles. A blank moved at a joint changes the expected listing.
const Lines lineHeading{
    "",
    "      - FROM -    - TO -           TRANSMISSION LINE               -  -  SHUNT ADMITTANCES (MHOS)  -  -"
    "              LINE",
    "      TAG  SEG.   TAG  SEG.      IMPEDANCE      LENGTH            - END ONE -                 - END TWO "
    "-"
    "            TYPE",
    "      NO.   NO.   NO.   NO.         OHM'S        METERS         REAL          IMAG.         REAL        "
    "  "
    "IMAG."};
// Two blank lines and the title, expected once above both groups and not again before the second
// heading.
const Lines networkTitle{"", "", "                        - - - NETWORK DATA - - -"};

Lines concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The cards alternate between two-ports and lines, but the listing gathers each sort under its own
// heading, keeps deck order within it and starts with the sort of the first card. The tag columns
// come from the segments: ports 2 and 3 show tags 1 and 2. The blanks that end the two-port rows,
// where line rows show their type, are part of the comparison.
TEST(NetworkListing, TwoPortsFirstWhenTheFirstCardIsATwoPort) {
    NetworkListing n;
    n.add(1, 1, 2, {1e-3, -2e-3, 0, 0, 5, 6});
    n.add(2, 3, 4, {50, 0, 0, 0, 0, 0.5});  // length 0: the centres are 0.5 wavelength apart
    n.add(1, 2, 3, {1, 2, 3, 4, 5, 6});
    n.add(3, 1, 4, {75, 3, 0, 0, 0, 0});
    const Lines expected = concat(
        {networkTitle,
         twoPortHeading,
         {"        1     1     1     2     1.0000E-03   -2.0000E-03    0.0000E+00    0.0000E+00    5.0000E+00"
          "    6.0000E+00           ",
          "        1     2     2     3     1.0000E+00    2.0000E+00    3.0000E+00    4.0000E+00    5.0000E+00"
          "    6.0000E+00           "},
         lineHeading,
         {"        2     3     3     4     5.0000E+01    1.0000E+00    0.0000E+00    0.0000E+00    0.0000E+00"
          "    5.0000E-01        S H",
          "        1     1     3     4     7.5000E+01    3.0000E+00    0.0000E+00    0.0000E+00    0.0000E+00"
          "    0.0000E+00        C D"}});
    EXPECT_EQ(n.listing(), expected);
    EXPECT_DOUBLE_EQ(n.solved[1].networkParameters[1], 1.0);  // metres
    // The entry as read keeps its 0, since the completed length goes into the returned copy. Were
    // it written back, a later pass at another wavelength would find a length already set and not
    // measure the distance again.
    EXPECT_EQ(n.networks[1].networkParameters[1], 0.0);
}

// The first line joins centres 0.1 wavelength apart, so its length of -1 becomes 0.1 * 2 = 0.2 m;
// the positive length of the second stays at 2 m.
TEST(NetworkListing, LinesOnlyAndLinesFirst) {
    NetworkListing lines;
    lines.add(3, 1, 2, {50, -1, 0, 0, 0, 0});  // a negative length is filled in as well
    lines.add(2, 3, 4, {60, 2, 0, 0, 0, 0});
    const Lines listed = lines.listing();
    // Three title lines, four heading lines and one row for each of the two cards: nine lines,
    // with no room for an empty two-port section.
    EXPECT_EQ(listed.size(), networkTitle.size() + lineHeading.size() + 2);
    EXPECT_FALSE(contains(listed, twoPortHeading[1]));
    EXPECT_DOUBLE_EQ(lines.solved[0].networkParameters[1], 0.2);
    EXPECT_EQ(lines.solved[1].networkParameters[1], 2.0);

    NetworkListing mixed;
    mixed.add(2, 3, 4, {50, 1, 0, 0, 0, 0});
    mixed.add(1, 1, 2, {1, 0, 0, 0, 0, 0});
    const Lines m = mixed.listing();
    // Gives the position of the first match, or the size of the listing when the line is missing.
    // The order test alone would accept a missing two-port heading, so the second comparison also
    // requires it to be there.
    const auto at = [&](const std::string& line) { return std::find(m.begin(), m.end(), line) - m.begin(); };
    EXPECT_LT(at(lineHeading[1]), at(twoPortHeading[1]));
    EXPECT_LT(at(twoPortHeading[1]), static_cast<long>(m.size()));
}

// Solving needs the length even when nothing is written, so completing it must not depend on the
// listing step: the file stays empty and the line still gets 1 m.
TEST(NetworkListing, LengthIsFilledInWithoutTheListing) {
    NetworkListing n;
    n.listed = false;
    n.add(1, 1, 2, {1, 0, 0, 0, 0, 0});
    n.add(2, 3, 4, {50, 0, 0, 0, 0, 0});
    EXPECT_TRUE(n.listing().empty());
    EXPECT_DOUBLE_EQ(n.solved[1].networkParameters[1], 1.0);
}

// ---------------------------------------------------------------------------------------------
// Whole analysis runs: a half-wave dipole along x (21 segments) at a 2 m wavelength.

Lines dipoleModel(const Lines& control) {
    // The wire runs 1 m along x, half of 299.8 / 149.9 = 2 m, and the source sits on segment 11,
    // the middle one of 21. The caller's cards go in after the source and before EN.
    Lines lines{"CM half-wave dipole", "CE", "GW 1 21 -0.5 0 0 0.5 0 0 0.002", "GE 0", "FR 0 1 0 0 149.9 0",
                "EX 0 1 11 0 1 0"};
    lines.insert(lines.end(), control.begin(), control.end());
    lines.push_back("EN");
    return lines;
}

// The zero GW fields leave the wire where the model deck puts it. The EX line is the counterpart
// of the model's source and asks for 50 ohms with weight 1, which is where the voltage weight in
// the run header comes from.
const Lines dipoleParameters{"MO 0", "GS 0 0 1", "FR 0 1 0 0 149.9 0", "GW 1 21 0 0 0 0 0 0 0",
                             "EX 0 1 11 0 50 0 1"};

std::string deckText(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The first evaluation of the decks through the engine, with GEOMETRY.WAM in the scratch directory
// when listing, and the segment currents and pattern grid of each pass.
struct DipoleRun {
    // Lives as long as the object, so a test can still read GEOMETRY.WAM after run() has returned.
    test::ScratchDirectory dir;
    Lines model, parameters;
    bool listing;
    Lines screen;
    EvaluationResult result;
    explicit DipoleRun(const Lines& control, bool listing = false)
        : model(dipoleModel(control)), parameters(dipoleParameters), listing(listing) {}
    // For decks that the half-wave dipole does not cover, such as another frequency or no source;
    // both decks are taken as given, EN card included.
    DipoleRun(const Lines& modelDeck, const Lines& parameterDeck, bool listing)
        : model(modelDeck), parameters(parameterDeck), listing(listing) {}
    // Returns the lines of a fatal stop, or nothing after a normal end. On a stop the result is
    // not assigned and keeps its empty state, so check the return value before calling figures().
    Lines run() {
        RunOptions options;
        options.threads = 1;
        options.clock = nullptr;  // every elapsed time reads 0
        options.listingDirectory = listing ? "." : "";
        // The view is copied into a string of its own, because the lines are read after the run,
        // when the text behind the view may be gone.
        options.observer.screenLine = [this](std::string_view line) { screen.emplace_back(line); };
        EvaluateRequest arrays;
        // Currents and pattern have to be asked for; the tests below index both arrays in the
        // figures.
        arrays.currents = arrays.pattern = true;
        return test::stopLinesOrNone([&] {
            result = evaluate(deckPairFromText(deckText(model), deckText(parameters)), {}, options, arrays);
        });
    }
    // The figures of the first pass; at() throws when a stopped run has left no passes.
    const PassFigures& figures() const { return result.passes.at(0); }
};

const std::string plainRp = "RP 0 1 1 0 0 0 0 0 0 0";

// With neither loads nor networks there is nothing to lose power in, so the efficiency is 100
// percent, the listed losses are zero and the radiated power must equal the input power exactly,
// not just closely.
TEST(AnalysisRun, UnloadedDipoleListingsAndScreen) {
    DipoleRun r({plainRp}, true);
    ASSERT_EQ(r.run(), Lines{});
    const Lines& screen = r.screen;
    ASSERT_GE(screen.size(), 4u);
    EXPECT_EQ(screen[0], " -WIRAX- Vers 1.30    Model:Original WAM2.");
    EXPECT_EQ(screen[1], " Weights for Z(VOLTAGE): 1");
    EXPECT_EQ(screen[2], "Weight for G/T enhancement: 0.0000000      T(gnd)= 1000.0 T(sky)= 200.0");
    EXPECT_EQ(screen[3], " Frequency=  149.9000 MHz   Wavelength=    2.0000 METERS");
    EXPECT_TRUE(contains(screen, " TOTAL TIME=    0.00 sek"));  // no clock

    const Lines g = test::readLines("GEOMETRY.WAM");
    // A missing line gives the size of the listing. The chain of comparisons below ends with one
    // against that size, so it proves that the lines are present as well as in order.
    const auto at = [&](const std::string& line) { return std::find(g.begin(), g.end(), line) - g.begin(); };
    const long approximate = at(" APPROXIMATE INTEGRATION FOR SEGMENTS MORE THAN   1.000 WAVELENGTHS APART");
    const long heading = at("           - - - STRUCTURE IMPEDANCE LOADING - - -");
    const long notLoaded = at("                         THIS STRUCTURE IS NOT LOADED");
    const long efficiency = at("             EFFICIENCY    = 100.00 PERCENT");
    const long resistor = at("             PART OF STRUCTURE LOSS IN RESISTOR 0.0000E+00 WATTS");
    const long size = static_cast<long>(g.size());
    EXPECT_LT(approximate, heading);
    EXPECT_EQ(notLoaded, heading + 2);
    EXPECT_LT(notLoaded, efficiency);
    EXPECT_EQ(resistor, efficiency + 1);
    EXPECT_LT(resistor, size);
    EXPECT_TRUE(contains(g, "             STRUCTURE LOSS= 0.0000E+00 WATTS"));
    EXPECT_TRUE(contains(g, "             NETWORK LOSS  = 0.0000E+00 WATTS"));
    EXPECT_FALSE(contains(g, " EXTENDED THIN WIRE KERNEL USED"));

    // About 73 + j42 ohms at 1 V: 0.5 R / |Z|^2 is near 5 mW; all of it radiated.
    const PassFigures& s = r.figures();
    EXPECT_GT(s.inputPowerW, 3e-3);
    EXPECT_LT(s.inputPowerW, 8e-3);
    EXPECT_EQ(s.radiatedPowerW, s.inputPowerW);
}

// The LD card puts 10 ohms in series on the fed segment; its zero last segment stands for the
// first, 11. With about 73 ohms of the dipole's own, the resistor should take roughly 10 / 83, or
// 12 percent, of the input.
TEST(AnalysisRun, SeriesResistorAtTheFeedTakesItsShare) {
    DipoleRun r({"LD 0 1 11 0 10 0 0", "EK 0", plainRp}, true);
    ASSERT_EQ(r.run(), Lines{});
    EXPECT_TRUE(contains(r.screen, " SINGLE LOAD RESISTOR FOUND WITH LDTYP=0 AT ITAG= 1"));
    const PassFigures& s = r.figures();
    // The currents array counts from 0, so segment 11 is at index 10. The current is a peak value,
    // hence the factor 0.5 in the loss.
    const double amperes = std::abs(s.currents.at(10));  // segment 11
    const double loss = 0.5 * amperes * amperes * 10.0;
    EXPECT_GT(loss, 0.0);
    EXPECT_NEAR(s.efficiencyPercent, 100.0 * (1.0 - loss / s.inputPowerW), 1e-9);

    const Lines g = test::readLines("GEOMETRY.WAM");
    // The structure's loss is all in the resistor: both lines give the loss of the feed current.
    const auto listedWatts = [&](const std::string& head) {
        for (const std::string& line : g)
            if (line.rfind(head, 0) == 0) return std::strtod(line.c_str() + head.size(), nullptr);
        // No real loss is negative, so a missing line fails the comparisons below instead of
        // passing for a zero loss.
        return -1.0;
    };
    // The listing keeps four decimals of the mantissa, so the tolerance is relative to the loss;
    // an exact comparison would fail on the rounding.
    EXPECT_NEAR(listedWatts("             STRUCTURE LOSS="), loss, 1e-4 * loss);
    EXPECT_NEAR(listedWatts("             PART OF STRUCTURE LOSS IN RESISTOR"), loss, 1e-4 * loss);
    EXPECT_TRUE(contains(g, " EXTENDED THIN WIRE KERNEL USED"));
    EXPECT_FALSE(contains(g, "                         THIS STRUCTURE IS NOT LOADED"));
    const auto resistorLine = std::find_if(g.begin(), g.end(), [](const std::string& l) {
        return l.rfind("             PART OF STRUCTURE LOSS IN RESISTOR 0.", 0) == 0;
    });
    EXPECT_NE(resistorLine, g.end());  // the mantissa-below-one form
}

TEST(AnalysisRun, SecondPatternCardAnalysesTheSameAntenna) {
    DipoleRun once({plainRp});
    ASSERT_EQ(once.run(), Lines{});
    DipoleRun twice({plainRp, plainRp});
    ASSERT_EQ(twice.run(), Lines{});
    // Scaled to wavelengths once: the same currents from the second card.
    ASSERT_EQ(twice.figures().currents.size(), 21u);
    // The comparison is exact: the second card repeats the same arithmetic on the same antenna, so
    // even the last bit should agree.
    EXPECT_EQ(twice.figures().currents, once.figures().currents);
    EXPECT_EQ(twice.figures().inputPowerW, once.figures().inputPowerW);
}

// The RP card's grid, weights and temperatures as the run shows them: the header's weight lines and
// the grid of directions; its mode is the evaluation's.
TEST(AnalysisRun, PatternCardFieldsAndAnalysisMode) {
    // One row for each way of filling the card. Zero counts and a zero azimuth range stand for 1,
    // 1 and 360 degrees. Two negative temperatures give the defaults, while a zero beside a
    // positive temperature is kept as 0: sky 300 leaves the ground at 0, and ground 20 leaves the
    // sky at 0.
    struct Case {
        std::string card;
        int mode, phiPoints, thetaRows;
        double phiRange, thetaStart;
        std::string gtLine, efficiencyLine;  // empty: no efficiency line
    };
    const Case cases[] = {
        {"RP 1 0 0 0 0 10 0.4 0.5 -3 -4", 1, 1, 1, 360, 10,  // 149.9 MHz defaults
         "Weight for G/T enhancement: 0.4000000      T(gnd)= 1000.0 T(sky)= 200.0",
         " Weight for EFFICIENCY: 0.5"},
        {"RP 3 5 3 0 90 0 0 0 300 0", 3, 5, 3, 90, 0,
         "Weight for G/T enhancement: 0.0000000      T(gnd)=    0.0 T(sky)= 300.0", ""},
        {"RP 0 5 3 0 90 0 0 0 0 20", 0, 5, 3, 90, 0,
         "Weight for G/T enhancement: 0.0000000      T(gnd)=   20.0 T(sky)=   0.0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        DipoleRun r({c.card});
        ASSERT_EQ(r.run(), Lines{});
        EXPECT_EQ(r.result.analysisMode, c.mode);
        EXPECT_TRUE(contains(r.screen, c.gtLine));
        EXPECT_EQ(
            std::any_of(r.screen.begin(), r.screen.end(),
                        [](const std::string& l) { return l.rfind(" Weight for EFFICIENCY:", 0) == 0; }),
            !c.efficiencyLine.empty());
        if (!c.efficiencyLine.empty()) {
            EXPECT_TRUE(contains(r.screen, c.efficiencyLine));
        }
        // The directions are those of the card's grid.
        PatternRequest request;
        request.phiPointCount = c.phiPoints;
        request.thetaRowCount = c.thetaRows;
        request.phiRangeDeg = c.phiRange;
        request.thetaStartDeg = c.thetaStart;
        // The expected grid comes from the same function for the same request, so this tests that
        // the card's fields reach the grid, not how the directions are laid out.
        const DirectionGrid expected = directionGrid(request);
        const PatternGrid& grid = r.figures().pattern;
        // Must stop the test on a mismatch, since the loops below index the run's arrays with
        // positions from the expected grid.
        ASSERT_EQ(grid.phiDeg.size(), expected.directions.size());
        for (const DirectionGrid::Row& row : expected.rows)
            for (int i = row.first; i < row.first + row.count; ++i) {
                const std::size_t k = static_cast<std::size_t>(i);
                // The directions are held in radians and the reported grid in degrees, hence the
                // division.
                EXPECT_NEAR(grid.phiDeg[k], expected.directions[k].phi / degreesToRadians, 1e-9) << i;
                EXPECT_NEAR(grid.thetaDeg[k], row.theta / degreesToRadians, 1e-9) << i;
            }
    }
}

// Exactly 200 MHz already belongs to the upper range, with 290 and 15; the runs at 149.9 MHz get
// 1000 and 200. Both temperature fields of the card are zero, which asks for the defaults.
TEST(AnalysisRun, TemperatureDefaultsAtAndAbove200MHz) {
    DipoleRun r({"CM", "CE", "GW 1 21 -0.25 0 0 0.25 0 0 0.001", "GE 0", "FR 0 1 0 0 200 0",
                 "EX 0 1 11 0 1 0", plainRp, "EN"},
                {"MO 0", "GS 0 0 1", "FR 0 1 0 0 200 0", "GW 1 21 0 0 0 0 0 0 0", "EX 0 1 11 0 0 0 0"},
                false);
    ASSERT_EQ(r.run(), Lines{});
    EXPECT_TRUE(
        contains(r.screen, "Weight for G/T enhancement: 0.0000000      T(gnd)=  290.0 T(sky)=  15.0"));
}

TEST(AnalysisRun, DeckListingEndsWithThePatternCard) {
    const Lines listing =
        modelDeckAt(deckPairFromText(deckText(dipoleModel({plainRp, "RP 0 2 2 0 0 0 0 0 0 0"})),
                                     deckText(dipoleParameters)),
                    {});
    // Guards the next line: with fewer than two lines the unsigned size() - 2 would wrap round to
    // a huge index.
    ASSERT_GE(listing.size(), 2u);
    EXPECT_EQ(listing[listing.size() - 2].substr(0, 7), "RP  0  ");
    EXPECT_EQ(listing.back(), "EN");
}

// Hours, minutes, seconds and hundredths: 10:01:02.50. Against a start at 9:59:58.75 the
// difference crosses a minute and the hour and must still come to 63.75 s.
ClockTime fixedClock() {
    return ClockTime{10, 1, 2, 50};
}

TEST(AnalysisRun, ElapsedTimeOnEarlyEvaluationsOnly) {
    struct Case {
        int cycleCount, evaluationIndex;
        bool shown;
    };
    // The line appears when the cycle count is at most 1 and the evaluation index at most 0; the
    // last two rows each break one of these conditions and expect no line.
    const Case cases[] = {{0, 0, true}, {1, -1, true}, {1, 0, true}, {0, 1, false}, {2, 0, false}};
    for (const auto& c : cases) {
        EvaluationInputs in;
        in.startTime = ClockTime{9, 59, 58, 75};  // 63.75 s earlier
        in.cycleCount = c.cycleCount;
        in.evaluationIndex = c.evaluationIndex;
        BufferSink screen;
        writeElapsedTime(screen, fixedClock, in);
        EXPECT_EQ(screen.lines, c.shown ? Lines{" TOTAL TIME=   63.75 sek"} : Lines{})
            << c.cycleCount << " " << c.evaluationIndex;
    }
    BufferSink noClock;
    // Without a clock the line is still written, with zero time, so screens keep the same number
    // of lines.
    writeElapsedTime(noClock, nullptr, EvaluationInputs{});
    EXPECT_EQ(noClock.lines, Lines{" TOTAL TIME=    0.00 sek"});
}

TEST(AnalysisRun, NoSourceIsRefused) {
    // The source is left out of both decks, because an EX line in the parameter deck would have no
    // card to belong to.
    DipoleRun r({"CM", "CE", "GW 1 21 -0.5 0 0 0.5 0 0 0.002", "GE 0", "FR 0 1 0 0 149.9 0", plainRp, "EN"},
                {"MO 0", "GS 0 0 1", "FR 0 1 0 0 149.9 0", "GW 1 21 0 0 0 0 0 0 0"}, false);
    EXPECT_EQ(r.run(), Lines{" ZERO INPUT POWER - NO SOURCE EXCITES THE STRUCTURE"});
}

// Grid bounds of the RP card (I2 azimuths, I3 polar rows, F2 first polar angle): within them every
// result and merit row is a finite number, seen as a value; past them the card is refused, and
// whatever still comes out infinite stops the run naming the quantity and the frequency.
TEST(AnalysisRun, PatternGridBoundsAndFiniteResults) {
    // The rows are the middles of equal bands from the first polar angle to 180 degrees. Four rows
    // from -10 have bands of 190 / 4 = 47.5 degrees, so the first row lies at -10 + 23.75 = 13.75.
    // The rule is applied to where the bands begin, not to the rows themselves.
    const std::string angleRule = " THE SAMPLED POLAR ANGLES MUST LIE BETWEEN 0 AND 180 DEGREES";
    const std::string countRule = " THE COUNTS MUST NOT BE NEGATIVE";
    // The limit applies to the directions laid out, not to the product of the counts: 500 by 300
    // is 150,000, yet that grid has some 95,000 directions and passes. The count of the 65536 by
    // 65536 grid is above 2147483647, so a signed 32-bit sum would overflow before the limit could
    // refuse it.
    const struct {
        Lines control;
        Lines expected;  // empty: the run ends normally
    } cases[] = {
        {{"RP 0 5 4 0 360 179.9999 0 0 0 0"}, {}},
        {{"RP 0 13 12 0 -90 30 1 1 0 0"}, {}},
        {{"RP 0 5 4 0 360 180 0 0 0 0"},
         {" IMPROPER PATTERN GRID ON RP CARD, FIRST POLAR ANGLE IS 180", angleRule}},
        {{"RP 0 5 4 0 360 1E30 0 0 0 0"},
         {" IMPROPER PATTERN GRID ON RP CARD, FIRST POLAR ANGLE IS 1E+30", angleRule}},
        {{"RP 0 5 4 0 360 -30 0 0 0 0"},
         {" IMPROPER PATTERN GRID ON RP CARD, FIRST POLAR ANGLE IS -30", angleRule}},
        // Rows from 13.75 degrees, but the band they stand for begins at -10 degrees.
        {{"RP 0 5 4 0 360 -10 0 0 0 0"},
         {" IMPROPER PATTERN GRID ON RP CARD, FIRST POLAR ANGLE IS -10", angleRule}},
        // One row at exactly 0 degrees, for a band from -180: once an infinite integrated gain.
        {{"RP 0 5 1 0 360 -180 0 0 0 0"},
         {" IMPROPER PATTERN GRID ON RP CARD, FIRST POLAR ANGLE IS -180", angleRule}},
        {{"RP 4 500 300 0 360 0 0 0 0 0"}, {}},  // 95,000 directions
        {{"RP 4 65536 65536 0 360 0 0 0 0 0"},
         {" IMPROPER PATTERN GRID ON RP CARD, DIRECTION COUNT IS 2734252072",
          " THE GRID MAY HOLD AT MOST 100000 DIRECTIONS"}},
        {{"RP 0 -1 4 0 360 0 0 0 0 0"},
         {" IMPROPER PATTERN GRID ON RP CARD, AZIMUTH COUNT IS   -1", countRule}},
        {{"RP 0 5 -4 0 360 0 0 0 0 0"},
         {" IMPROPER PATTERN GRID ON RP CARD, POLAR ROW COUNT IS   -4", countRule}},
        // A card with several faults is refused for the first in the order of the RP row's ranges.
        {{"RP 9 -1 -4 0 360 200 0 0 0 0"},
         {" IMPROPER ANALYSIS MODE ON RP CARD, REQUESTED MODE IS    9", " THE MODE MUST BE 0, 1, 2, 3 OR 4"}},
        {{"RP 0 -1 -4 0 360 200 0 0 0 0"},
         {" IMPROPER PATTERN GRID ON RP CARD, AZIMUTH COUNT IS   -1", countRule}},
        {{"RP 0 5 200000 0 360 -5 0 0 0 0"},
         {" IMPROPER PATTERN GRID ON RP CARD, FIRST POLAR ANGLE IS -5", angleRule}},
        // A fixed load of 1E308 ohms at the feed leaves no finite current.
        {{"LD 4 1 11 11 1E308", plainRp},
         {" INPUT IMPEDANCE OF VOLTAGE SOURCE 1 IS NOT A FINITE NUMBER AT 149.9 MHZ"}},
    };
    for (const auto& c : cases) {
        // The last case makes an infinity on purpose to see the run's own stop: it runs without
        // the floating-point traps, every other case with them.
        const bool nonFinite =
            !c.expected.empty() && c.expected[0].find("IS NOT A FINITE NUMBER") != std::string::npos;
        // The optional lives until the end of the loop body, so the traps stay off during the
        // whole run and are back for the next case.
        std::optional<test::FloatingPointTrapsOff> quiet;
        if (nonFinite) quiet.emplace();
        DipoleRun r(c.control);
        const Lines stop = r.run();
        EXPECT_EQ(stop, c.expected) << c.control.back();
        // A stopped run has no figures to look at; figures() would throw.
        if (!stop.empty()) continue;
        const PassFigures& s = r.figures();
        for (double v : {s.inputPowerW, s.radiatedPowerW, s.efficiencyPercent, s.forwardGainDb,
                         s.integratedGainDb, s.gainToTemperatureDb})
            EXPECT_TRUE(std::isfinite(v)) << c.control.back();
        const Complex z = s.ports.at(0).impedance;
        EXPECT_TRUE(std::isfinite(z.real()) && std::isfinite(z.imag())) << c.control.back();
        // An empty list would pass the loop below without testing anything.
        ASSERT_FALSE(r.result.residuals.empty());
        for (double v : r.result.residuals) ASSERT_TRUE(std::isfinite(v));
        EXPECT_TRUE(std::isfinite(r.result.merit));
    }
}

}  // namespace
}  // namespace wirax
