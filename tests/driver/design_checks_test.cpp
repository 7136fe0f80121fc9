// The design checks and the segmentation check of whole deck pairs: each rule's fault found in a
// small deck made to break it and nowhere else, the worst pass of a multi-frequency deck, the
// decks moved onto finer wires, and the segmentation check on coarse and fine dipoles.
#include "driver/design_checks.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "driver/engine.hpp"
#include "geometry/card_reader.hpp"
#include "platform/fatal.hpp"
#include "platform/files.hpp"
#include "support/test_support.hpp"

namespace wirax {
namespace {

using Lines = std::vector<std::string>;
using test::stopLines;

// The parameter-deck counterpart of a model card: no link, no target.
std::string counterpart(const std::string& card) {
    const std::string m = card.substr(0, 2);
    if (m == "GW" || m == "GA") return m + " " + std::to_string(parseCard(card, CardShape::geometry).I(1));
    if (m != "EX" && m != "NT" && m != "TL") return "";
    const CardRecord control = parseCard(card, CardShape::control);
    if (m == "EX")
        return "EX " + std::to_string(control.I(1)) + " " + std::to_string(control.I(2)) + " " +
               std::to_string(control.I(3));
    if (m == "NT" || m == "TL") {
        std::string line = m;
        for (int n = 1; n <= 4; ++n) line += " " + std::to_string(control.I(n));
        return line;
    }
    return "";
}

// A deck pair at 149.9 MHz (a wavelength of 2 m) unless `frequency` says otherwise: the geometry
// cards, GE, the control cards (FR first), RP and EN.
DeckPair decks(const Lines& geometry, const Lines& control, const std::string& rp = "RP 4 13 12 0 360 0",
               const std::string& frequency = "FR 0 1 0 0 149.9 0") {
    Lines model{"CM design check fixture", "CE"};
    Lines parameters{"MO 0", "GS 0 0 1", frequency};
    for (const std::string& card : geometry) {
        model.push_back(card);
        if (const std::string c = counterpart(card); !c.empty()) parameters.push_back(c);
    }
    model.push_back("GE 0");
    model.push_back(frequency);
    for (const std::string& card : control) {
        model.push_back(card);
        if (const std::string c = counterpart(card); !c.empty()) parameters.push_back(c);
    }
    model.push_back(rp);
    model.push_back("EN");
    return {deckFromLines("INPUT.WAM", model), deckFromLines("PARNR.WAM", parameters)};
}

Lines findingLines(const DeckPair& d) {
    Lines lines;
    for (const DesignFinding& f : runDesignChecks(d.model, d.parameters)) lines.push_back(findingLine(f));
    return lines;
}

std::string all(const Lines& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

struct BrokenDeck {
    const char* name;
    Lines geometry, control;
    Lines expected;  // every finding, in order
};

// Each deck breaks one rule (or a source rule and the junction it sits on); everything else about it
// is sound, so its findings are those lines and no others.
TEST(DesignChecks, EachRuleFindsTheFaultOfADeckMadeToBreakItAndNothingElse) {
    const std::vector<BrokenDeck> table = {
        {"sound dipole", {"GW 1 21 -0.5 0 0 0.5 0 0 0.002"}, {"EX 0 1 11 0 1 0"}, {}},
        {"long segments",
         {"GW 1 4 -0.5 0 0 0.5 0 0 0.002"},
         {"EX 0 1 2 0 1 0"},
         {" CHECK long-segment TAG 1 SEGMENTS 1-4 LENGTH/WAVELENGTH 0.125 ABOVE 0.1 AT 149.900 MHZ"}},
        {"segments short for the classic kernel",
         {"GW 1 5 -0.05 0 0 0.05 0 0 0.004"},
         {"EX 0 1 3 0 1 0"},
         {" CHECK short-segment TAG 1 SEGMENTS 1-5 LENGTH/RADIUS 5 BELOW 8 (CLASSIC KERNEL)"}},
        {"the same segments with the extended kernel",
         {"GW 1 5 -0.05 0 0 0.05 0 0 0.004"},
         {"EK", "EX 0 1 3 0 1 0"},
         {}},
        {"extended kernel at a bend, where it falls back to the classic end terms",
         {"GW 1 5 -0.1 0 0 0 0 0 0.004", "GW 2 5 0 0 0 0 0.1 0 0.004"},
         {"EK", "EX 0 1 3 0 1 0"},
         {" CHECK short-segment TAG 1 SEGMENT 5 LENGTH/RADIUS 5 BELOW 8 (EXTENDED KERNEL, CLASSIC AT A "
          "JUNCTION OR BEND)",
          " CHECK short-segment TAG 2 SEGMENT 1 LENGTH/RADIUS 5 BELOW 8 (EXTENDED KERNEL, CLASSIC AT A "
          "JUNCTION OR "
          "BEND)"}},
        {"thick wire",
         {"GW 1 3 -0.285 0 0 0.285 0 0 0.021"},
         {"EX 0 1 2 0 1 0"},
         {" CHECK thick-wire TAG 1 SEGMENTS 1-3 RADIUS/WAVELENGTH 0.0105 ABOVE 0.01 AT 149.900 MHZ"}},
        {"length step away from the source",
         {"GW 1 1 -0.19 0 0 0 0 0 0.001", "GW 2 6 0 0 0 0.18 0 0 0.001"},
         {"EX 0 2 6 0 1 0"},
         {" CHECK length-step TAG 1 SEGMENT 1 AND TAG 2 SEGMENT 1 LENGTH RATIO 6.333 ABOVE 5"}},
        {"source on the length step",
         {"GW 1 1 -0.19 0 0 0 0 0 0.001", "GW 2 6 0 0 0 0.18 0 0 0.001"},
         {"EX 0 1 1 0 1 0"},
         {" CHECK length-step TAG 1 SEGMENT 1 AND TAG 2 SEGMENT 1 LENGTH RATIO 6.333 ABOVE 5",
          " CHECK source-at-length-step TAG 1 SEGMENT 1 AND TAG 2 SEGMENT 1 LENGTH RATIO 6.333 ABOVE 5 (EX "
          "0)"}},
        {"change of radius",
         {"GW 1 5 -0.5 0 0 0 0 0 0.002", "GW 2 5 0 0 0 0.5 0 0 0.0012"},
         {"EX 0 1 3 0 1 0"},
         {" CHECK radius-step TAG 1 SEGMENT 5 AND TAG 2 SEGMENT 1 RADIUS RATIO 0.6"}},
        {"wires crossing without a junction",
         {"GW 1 5 -0.25 0 0 0.25 0 0 0.002", "GW 2 5 0 -0.25 0.001 0 0.25 0.001 0.002"},
         {"EX 0 1 2 0 1 0"},
         {" CHECK crossing-wires TAG 1 SEGMENT 3 AND TAG 2 SEGMENT 3 DISTANCE/RADIUS 0.5 BELOW 2"}},
        {"parallel wires three radii apart",
         {"GW 1 5 -0.25 0 0 0.25 0 0 0.002", "GW 2 5 -0.25 0.006 0 0.25 0.006 0 0.002"},
         {"EX 0 1 3 0 1 0"},
         {" CHECK close-wires TAG 1 SEGMENT 1 AND TAG 2 SEGMENT 1 DISTANCE/RADIUS 3 BELOW 4"}},
        {"an end on the middle of another wire",
         {"GW 1 3 -0.15 0 0 0.15 0 0 0.002", "GW 2 3 0 0 0 0 0 0.15 0.002"},
         {"EX 0 1 1 0 1 0"},
         {" CHECK end-on-wire TAG 2 SEGMENT 1 AND TAG 1 SEGMENT 2 DISTANCE/RADIUS 0 BELOW 2"}},
        {"slope-discontinuity source on short segments",
         {"GW 1 8 -0.2 0 0 0.2 0 0 0.002"},
         {"EX 5 1 5 0 1 0"},
         {" CHECK short-slope-source TAG 1 SEGMENT 5 LENGTH/RADIUS 25 BELOW 30 (EX 5)"}},
    };
    for (const BrokenDeck& row : table)
        EXPECT_EQ(all(findingLines(decks(row.geometry, row.control))), all(row.expected)) << row.name;
}

TEST(DesignChecks, ACoarseDirectionGridIsFoundWithAGridThatWouldDo) {
    const Lines dipole{"GW 1 21 -0.5 0 0 0.5 0 0 0.002"};
    EXPECT_EQ(all(findingLines(decks(dipole, {"EX 0 1 11 0 1 0"}, "RP 4 7 6 0 360 0"))),
              " CHECK coarse-pattern-grid RP CARD 1 GAIN ERROR DB 0.2318 ABOVE 0.1 (GRID 7 X 6, TRY RP I2=13 "
              "I3=12 F1=360 F2=0)\n");
    // A grid that starts below the pole leaves part of the sphere out of the integrated gain.
    const Lines partial = findingLines(decks(dipole, {"EX 0 1 11 0 1 0"}, "RP 4 37 36 0 360 30"));
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_NE(partial[0].find("coarse-pattern-grid RP CARD 1"), std::string::npos) << partial[0];
}

TEST(DesignChecks, AFindingOfSeveralFrequenciesIsTheWorstOneAtTheHighest) {
    // 0.0834 wavelength at 100 MHz, 0.125 at 149.9 MHz.
    const DeckPair d = decks({"GW 1 4 -0.5 0 0 0.5 0 0 0.002"}, {"EX 0 1 2 0 1 0"}, "RP 4 13 12 0 360 0",
                             "FR 0 2 0 0 100 49.9");
    EXPECT_EQ(all(findingLines(d)),
              " CHECK long-segment TAG 1 SEGMENTS 1-4 LENGTH/WAVELENGTH 0.125 ABOVE 0.1 AT 149.900 MHZ\n");
}

TEST(DesignChecks, ADeckARunCannotReadStopsWithTheRunsMessage) {
    DeckPair ground = decks({"GW 1 21 -0.5 0 0 0.5 0 0 0.002"}, {"EX 0 1 11 0 1 0"});
    for (auto& line : ground.model.lines)
        if (line == "GE 0") line = "GE 1";
    EXPECT_EQ(stopLines([&] { checkDesign(ground); }), Lines{"*GE* No ground plane allowed"});
    DeckPair noRequest = decks({"GW 1 21 -0.5 0 0 0.5 0 0 0.002"}, {"EX 0 1 11 0 1 0"});
    noRequest.model.lines.erase(noRequest.model.lines.end() - 2);
    EXPECT_EQ(stopLines([&] { checkDesign(noRequest); }),
              Lines{" NO RP CARD IN INPUT.WAM: NOTHING IS ANALYSED"});
    DeckPair otherFrequency = decks({"GW 1 21 -0.5 0 0 0.5 0 0 0.002"}, {"EX 0 1 11 0 1 0"});
    otherFrequency.parameters.lines[2] = "FR 0 1 0 0 150 0";
    EXPECT_EQ(stopLines([&] {
                  checkDesign(otherFrequency);
                  // The segmentation check evaluates the deck as given first, so it stops as the run does
                  // too.
                  const DeckPair badSource = decks({"GW 1 21 -0.5 0 0 0.5 0 0 0.002"}, {"EX 7 1 11 0 1 0"});
                  EXPECT_EQ(stopLines([&] { checkDesign(badSource); }),
                            Lines{"EXCITATION MODE NOT SUPPORTED"});
                  EXPECT_EQ(stopLines([&] { checkSegmentation(badSource, RunOptions{}); }),
                            Lines{"EXCITATION MODE NOT SUPPORTED"});
                  EXPECT_EQ(stopLines([&] { checkSegmentation(ground, RunOptions{}); }),
                            Lines{"*GE* No ground plane allowed"});
              }),
              Lines{"FREQUENCIES DIFFERENT IN INPUT.WAM AND PARNR.WAM"});
}

TEST(DesignChecks, TheReportEndsWithTheCountAndSaysWhetherAnythingWasFound) {
    const CheckReport sound = checkDesign(decks({"GW 1 21 -0.5 0 0 0.5 0 0 0.002"}, {"EX 0 1 11 0 1 0"}));
    EXPECT_FALSE(sound.found);
    EXPECT_EQ(sound.lines, Lines{" CHECKS: NOTHING FOUND"});
    const CheckReport coarse = checkDesign(decks({"GW 1 4 -0.5 0 0 0.5 0 0 0.002"}, {"EX 0 1 2 0 1 0"}));
    EXPECT_TRUE(coarse.found);
    ASSERT_EQ(coarse.lines.size(), 2u);
    EXPECT_EQ(coarse.lines[1], " CHECKS: 1 FOUND");
}

// The cards of the finer decks: the wires cut 3 times finer, and every source, load and port where
// it was: the middle piece of its segment (the first piece for a slope source, at the minus end).
TEST(FinerDecks, EveryWireIsCutFinerAndEverythingOnItStaysWhereItWas) {
    const DeckPair given =
        decks({"GW 1 5 -0.5 0 0 0.5 0 0 0.002", "GW 2,3,0,0.1,0,0,0.1,0.3,0.002",
               "GH 3 8 0.1 0.4 0.05 0.05 0.05 0.05 0.002"},
              {"EX 0 1 3 0 1 0", "EX 5 2 2 0 1 0", "NT 1 2 2 3 0 0 0 0.01 0 0", "LD 5 1 2 4 5.8E7",
               "LD 1 1 5 0 0 1E-6", "LD 0 2 0 0 10", "LD 4 3 0 0 5 5", "LD 9 1 1"});
    const SegmentTable table = [&] {
        SegmentTable t;
        t.segmentCount = 16;
        for (int i = 1; i <= 16; ++i) t.ITAG[i] = i <= 5 ? 1 : i <= 8 ? 2 : 3;
        return t;
    }();
    const FinerDecks finer = finerDecks(given.model, given.parameters, table);
    ASSERT_TRUE(finer.refusal.empty()) << finer.refusal;
    Lines ld;
    for (const auto& line : finer.model.lines)
        if (line.rfind("LD", 0) == 0) ld.push_back(line);
    const Lines model = finer.model.lines;
    EXPECT_EQ(model[2], "GW 1 15 -0.5 0 0 0.5 0 0 0.002");
    EXPECT_EQ(model[3], "GW 2 9 0 0.1 0 0 0.1 0.3 0.002");
    EXPECT_EQ(model[4], "GH 3 24 0.1 0.4 0.05 0.05 0.05 0.05 0.002");
    EXPECT_EQ(model[7], "EX 0 1 8 0 1 0");
    EXPECT_EQ(model[8], "EX 5 2 4 0 1 0");
    EXPECT_EQ(model[9], "NT 1 5 2 8 0 0 0 0.01 0 0");
    EXPECT_EQ(
        all(ld),
        all({"LD 5 1 4 12 5.8E7", "LD 1 1 14 14 0 1E-6", "LD 0 2 2 2 10", "LD 0 2 5 5 10", "LD 0 2 8 8 10",
             // a load on each of the 8 helix segments, and an improper type as it was
             "LD 4 3 2 2 5 5", "LD 4 3 5 5 5 5", "LD 4 3 8 8 5 5", "LD 4 3 11 11 5 5", "LD 4 3 14 14 5 5",
             "LD 4 3 17 17 5 5", "LD 4 3 20 20 5 5", "LD 4 3 23 23 5 5", "LD 9 1 1"}));
    // The counterparts must match their cards; the geometry links name no segment.
    EXPECT_EQ(finer.parameters.lines, Lines({"MO 0", "GS 0 0 1", "FR 0 1 0 0 149.9 0", "GW 1", "GW 2",
                                             "EX 0 1 8", "EX 5 2 4", "NT 1 5 2 8"}));
}

TEST(FinerDecks, LoadsNeedingMoreCardsThanTheDeckMayHoldAreRefused) {
    const DeckPair given = decks({"GW 1 101 -0.5 0 0 0.5 0 0 0.002"}, {"LD 4 0 0 0 5 0", "EX 0 1 51 0 1 0"});
    SegmentTable table;
    table.segmentCount = 101;
    const FinerDecks finer = finerDecks(given.model, given.parameters, table);
    EXPECT_EQ(finer.refusal, "THE FINER MODEL WOULD NEED 101 LD CARDS, ABOVE THE LIMIT OF 100");
}

// What the checks find in the examples, each explained in the README: the long segments of the
// log-periodic's longest element at its highest frequency, and the 7 x 6 grids of three
// optimizations, which trade the accuracy of the integrated gain for the speed of a cycle.
TEST(DesignChecks, TheExamplesShowOnlyWhatTheReadmeExplains) {
    const std::string coarseGrid =
        " CHECK coarse-pattern-grid RP CARD 1 GAIN ERROR DB 0.2318 ABOVE 0.1 (GRID 7 X 6, TRY RP I2=13 I3=12 "
        "F1=360 "
        "F2=0)\n";
    const std::map<std::string, std::string> expected = {
        {"logperiodic",
         " CHECK long-segment TAG 1 SEGMENTS 1-7 LENGTH/WAVELENGTH 0.1029 ABOVE 0.1 AT 36.000 MHZ\n"},
        {"symmetric-array", coarseGrid},
        {"yagi3", coarseGrid},
        {"yagi6-band", coarseGrid},
    };
    // Every example deck pair (the family's template holds placeholders, not numbers).
    int examples = 0;
    for (const auto& entry : std::filesystem::directory_iterator(test::sourcePath("examples"))) {
        const std::string dir = entry.path().string() + "/";
        if (!std::filesystem::exists(dir + "INPUT.WAM")) continue;
        ++examples;
        const std::string name = entry.path().filename().string();
        const DeckPair d{deckFromLines("INPUT.WAM", test::readLines(dir + "INPUT.WAM")),
                         deckFromLines("PARNR.WAM", test::readLines(dir + "PARNR.WAM"))};
        const auto it = expected.find(name);
        EXPECT_EQ(all(findingLines(d)), it == expected.end() ? "" : it->second) << name;
    }
    EXPECT_GE(examples, 9);
}

CheckReport segmentationOfDipole(int segments) {
    const std::string n = std::to_string(segments), middle = std::to_string(segments / 2 + 1);
    return checkSegmentation(
        decks({"GW 1 " + n + " -5.125 0 0 5.125 0 0 0.002"}, {"EX 0 1 " + middle + " 0 1 0"},
              "RP 4 13 12 0 360 0", "FR 0 1 0 0 14.15 0"),
        RunOptions{});
}

TEST(SegmentationCheck, FlagsAFiveSegmentDipoleAndPassesATwentyOneSegmentOne) {
    const CheckReport coarse = segmentationOfDipole(5);
    EXPECT_TRUE(coarse.found) << all(coarse.lines);
    ASSERT_EQ(coarse.lines.size(), 6u) << all(coarse.lines);
    EXPECT_EQ(coarse.lines[0], " FINER: EVERY GW, GA AND GH WIRE CUT 3 TIMES FINER: 5 -> 15 SEGMENTS");
    EXPECT_EQ(coarse.lines[1].substr(0, 40), " FINER 14.150 MHZ SOURCE TAG 1 SEGMENT 3");
    EXPECT_EQ(coarse.lines[1].substr(coarse.lines[1].size() - 5), " FLAG");
    EXPECT_EQ(coarse.lines[5], " FINER: 1 OF 4 FIGURES CHANGE BY MORE THAN 2 % OR 0.1 DB");

    const CheckReport fine = segmentationOfDipole(21);
    EXPECT_FALSE(fine.found) << all(fine.lines);
    ASSERT_EQ(fine.lines.size(), 6u) << all(fine.lines);
    EXPECT_EQ(fine.lines[1].substr(0, 41), " FINER 14.150 MHZ SOURCE TAG 1 SEGMENT 11");
    EXPECT_EQ(fine.lines[5], " FINER: 0 OF 4 FIGURES CHANGE BY MORE THAN 2 % OR 0.1 DB");
}

TEST(SegmentationCheck, IsSkippedWhenTheFinerModelWouldPassTheSegmentLimit) {
    const CheckReport report = segmentationOfDipole(401);
    EXPECT_FALSE(report.found);
    EXPECT_EQ(report.lines, Lines{" FINER: SKIPPED: CUT 3 TIMES FINER THE MODEL WOULD HAVE 1203 SEGMENTS, "
                                  "ABOVE THE LIMIT OF 1200"});
}

}  // namespace
}  // namespace wirax
