// Damaged decks: whatever a deck holds, the program ends normally or with its own message lines.
// The analysis runs in this process, whose invalid operations and divisions by zero trap (also on
// the worker threads), so a NaN cannot pass behind the asterisks the formatter prints for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver/engine.hpp"
#include "fuzz/deck_pair.hpp"
#include "platform/fatal.hpp"
#include "platform/keyboard.hpp"
#include "platform/output.hpp"
#include "support/test_support.hpp"

namespace wirax {
namespace {

using Lines = std::vector<std::string>;

Lines tokensOf(const std::string& line) {
    std::istringstream in(line);
    Lines tokens;
    for (std::string t; in >> t;) tokens.push_back(t);
    return tokens;
}

std::string joined(const Lines& tokens) {
    std::string line;
    for (const auto& t : tokens) line += (line.empty() ? "" : " ") + t;
    return line;
}

// One random change: a number replaced by an awkward value, a line deleted, doubled or moved.
void damage(Lines& deck, std::mt19937& random) {
    static constexpr const char* awkward[] = {"0",   "-1", "1e30", "-1e30", "1e-30", "99999", "1201",
                                              "0.0", "-0", "5",    "-2.5",  "360",   "-360",  "25",
                                              "17",  ".",  ",",    "1.5X",  "1D3",   "7."};
    if (deck.empty()) return;
    const std::size_t i = random() % deck.size();
    const unsigned kind = random() % 10;
    if (kind < 7) {
        Lines tokens = tokensOf(deck[i]);
        if (tokens.size() < 2) return;
        tokens[1 + random() % (tokens.size() - 1)] = awkward[random() % std::size(awkward)];
        deck[i] = joined(tokens);
    } else if (kind == 7) {
        deck.erase(deck.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (kind == 8) {
        deck.insert(deck.begin() + static_cast<std::ptrdiff_t>(i), deck[i]);
    } else {
        std::swap(deck[i], deck[random() % deck.size()]);
    }
}

bool looksLikeNaN(const std::string& line) {
    for (std::string t : tokensOf(line)) {
        std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
        if (t.find("nan") != std::string::npos || t.find("inf") != std::string::npos) return true;
    }
    return false;
}

// Runs the decks in the current directory as the program does; a key press ends a long optimization.
void runBounded(const std::string& what) {
    BufferSink screen;
    fuzz::KeyAfter keyboard(40);  // an optimization of a damaged design ends in bounded time
    RunOptions options;
    options.listingDirectory = ".";
    options.keyboard = &keyboard;
    options.observer.screenLine = [&screen](std::string_view line) { screen.line(line); };
    try {
        optimize(loadDeckPair("."), options);
    } catch (const FatalStop& stop) {
        EXPECT_FALSE(stop.lines.empty()) << what;
        EXPECT_TRUE(stop.exitStatus == exitError || stop.exitStatus == exitInterrupted) << what;
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": unexpected exception " << e.what();
    }
    for (const auto& line : screen.lines) EXPECT_FALSE(looksLikeNaN(line)) << what << ": " << line;
}

TEST(HostileDecks, EveryExampleAsShippedRunsWithTheTrapsOn) {
    const char* examples[] = {"dipole",          "helix", "loaded-dipole", "logperiodic",
                              "symmetric-array", "yagi3", "yagi6-band"};
    for (const std::string example : examples) {
        test::ScratchDirectory scratch;
        test::writeLines("INPUT.WAM",
                         test::readLines(test::sourcePath("examples/" + example + "/INPUT.WAM")));
        test::writeLines("PARNR.WAM",
                         test::readLines(test::sourcePath("examples/" + example + "/PARNR.WAM")));
        runBounded(example);
    }
}

TEST(HostileDecks, EveryDamagedDeckEndsWithItsOwnLines) {
    const char* examples[] = {"dipole", "yagi3", "loaded-dipole", "logperiodic", "symmetric-array"};
    std::mt19937 random(20261222);
    for (int round = 0; round < 60; ++round) {
        const std::string example = examples[round % std::size(examples)];
        Lines model = test::readLines(test::sourcePath("examples/" + example + "/INPUT.WAM"));
        Lines parameters = test::readLines(test::sourcePath("examples/" + example + "/PARNR.WAM"));
        const int changes = 1 + static_cast<int>(random() % 3);
        for (int c = 0; c < changes; ++c) damage(random() % 2 ? model : parameters, random);

        test::ScratchDirectory scratch;
        test::writeLines("INPUT.WAM", model);
        test::writeLines("PARNR.WAM", parameters);
        runBounded(example + " round " + std::to_string(round));
    }
}

// A source or network port given by a plain segment number (tag 0) past the 21 segments of a
// dipole once ran off the segment tables: a crash, or meaningless results with exit 0.
TEST(HostileDecks, PortsPastTheLastSegmentAreRefused) {
    const struct {
        const char* model;
        const char* counterpart;
        const char* expected;
    } cases[] = {
        {"EX 0 0 22 0 1 0", "EX 0 0 22 0 50 0 1",
         " EX DATA CARD ERROR, SEGMENT   22 NOT IN 1 TO   21 ON CARD NO.=    1"},
        {"EX 0 0 1201 0 1 0", "EX 0 0 1201 0 50 0 1",
         " EX DATA CARD ERROR, SEGMENT 1201 NOT IN 1 TO   21 ON CARD NO.=    1"},
        {"EX 0 0 100000 0 1 0", "EX 0 0 100000 0 50 0 1",
         " EX DATA CARD ERROR, SEGMENT 100000 NOT IN 1 TO   21 ON CARD NO.=    1"},
        {"NT 1 11 0 100000 0 1 0 0 0 1", "NT 1 11 0 100000",
         " NT DATA CARD ERROR, SEGMENT 100000 NOT IN 1 TO   21 ON CARD NO.=    1"},
    };
    for (const auto& c : cases) {
        test::ScratchDirectory scratch;
        const bool network = c.model[0] == 'N';
        Lines model{"CM dipole", "CE", "GW 1 21 -5 0 0 5 0 0 0.001", "GE 0", "FR 0 1 0 0 14.2 0"};
        Lines parameters{"MO 0", "GS 0 0 1", "FR 0 1 0 0 14.2 0", "GW 1 21 -1 0 0 1 0 0 0"};
        if (network) {
            model.push_back("EX 0 1 11 0 1 0");
            parameters.push_back("EX 0 1 11 0 50 0 1");
        }
        model.push_back(c.model);
        parameters.push_back(c.counterpart);
        for (const char* l : {"RP 0 5 4 0 360 0 0 0 0 0", "EN"}) model.push_back(l);
        test::writeLines("INPUT.WAM", model);
        test::writeLines("PARNR.WAM", parameters);
        const test::ProgramRun run = test::runProgramIn(scratch.path());
        EXPECT_EQ(run.exitStatus, exitError) << c.model;
        ASSERT_GE(run.screen.size(), 2u) << c.model;
        EXPECT_EQ(run.screen.back(), c.expected) << c.model;
        EXPECT_EQ(run.screen[run.screen.size() - 2], "") << c.model;
    }
}

// Designers open a wire with a very large load: its figures are those of the open segment whatever
// the value (1E30 ohms once gave 93.4 % efficiency, 1E50 a negative radiated power).
TEST(HostileDecks, VeryLargeLoadsOpenTheSegment) {
    Lines results;
    for (const char* ohms : {"1E15", "1E30", "1E50", "1E300"}) {
        test::ScratchDirectory scratch;
        test::writeLines("INPUT.WAM", {"CM dipole", "CE", "GW 1 21 -5.125 0 0 5.125 0 0 0.002", "GE 0",
                                       "FR 0 1 0 0 14.15 0", std::string("LD 4 1 5 5 ") + ohms,
                                       "EX 0 1 11 0 1 0", "RP 4 13 12 0 360 0 0 0 0 0", "EN"});
        test::writeLines("PARNR.WAM", {"MO 0", "GS 0 0 1", "FR 0 1 0 0 14.15 0", "GW 1 21 0 0 0 0 0 0 0",
                                       "EX 0 1 11 0 50 0 0"});
        const test::ProgramRun run = test::runProgramIn(scratch.path());
        EXPECT_EQ(run.exitStatus, 0) << ohms;
        ASSERT_FALSE(run.screen.empty()) << ohms;
        EXPECT_NE(run.screen.back().find(" E=100.000%"), std::string::npos)
            << ohms << ": " << run.screen.back();
        results.push_back(run.screen.back());
    }
    for (const std::string& line : results) EXPECT_EQ(line, results.front());
}

// Decks that once ran to exit 0 with values of no meaning (printed as asterisks, or silently left
// out of the merit of an optimization): each now stops with its own lines and exit 1.
TEST(HostileDecks, MeaninglessResultsStopTheRun) {
    const std::string angleRule = " THE SAMPLED POLAR ANGLES MUST LIE BETWEEN 0 AND 180 DEGREES";
    const std::string countRule = " THE COUNTS MUST NOT BE NEGATIVE";
    const std::string gridLimit = " THE GRID MAY HOLD AT MOST 100000 DIRECTIONS";
    const struct {
        Lines model, counterparts;  // the control cards before the RP card, and their counterparts
        const char* rp;             // empty: no RP card
        Lines expected;             // the last lines of the screen
    } cases[] = {
        // Segment positions past a tag, or below 1: the stated line, then what was wrong.
        {{"EX 0 1 22 0 1 0"},
         {"EX 0 1 22 0 50 0 1"},
         "RP 4 5 4 0 360 0 0 0 0 0",
         {"          NO SEGMENT HAS AN ITAG OF     1",
          " ITAG    1 HAS ONLY   21 SEGMENTS: SEGMENT POSITION   22 DOES NOT EXIST"}},
        {{"EX 0 1 11 0 1 0", "TL 1 11 1 -1 50 0"},
         {"EX 0 1 11 0 50 0 1", "TL 1 11 1 -1"},
         "RP 4 5 4 0 360 0 0 0 0 0",
         {"    CHECK DATA, PARAMETER SPECIFYING SEGMENT POSITION IN A GROUP OF EQUAL TAGS MUST NOT BE ZERO",
          " SEGMENT POSITION   -1 IS BELOW 1"}},
        {{"EX 0 1 11 0 1 0", "LD 0 1 22 22 50"},
         {"EX 0 1 11 0 50 0 1"},
         "RP 4 5 4 0 360 0 0 0 0 0",
         {"",
          " LOADING DATA CARD ERROR, SEGMENTS   22 TO   22 NOT IN 1 TO   21 OF ITAG    1 ON CARD NO.=    1"}},
        // A source past the last segment, in a result listing.
        {{"EX 0 0 22 0 1 0"},
         {"EX 0 0 22 0 50 0 1"},
         "RP 4 5 4 0 360 0 0 0 0 0",
         {"", " EX DATA CARD ERROR, SEGMENT   22 NOT IN 1 TO   21 ON CARD NO.=    1"}},
        // Pattern grids that reach no finite gain, in an optimization and in a result listing.
        {{"EX 0 1 11 0 1 0"},
         {"EX 0 1 11 0 50 0 1"},
         "RP 0 5 4 0 360 180 0 0 0 0",
         {" IMPROPER PATTERN GRID ON RP CARD, FIRST POLAR ANGLE IS 180", angleRule}},
        {{"EX 0 1 11 0 1 0"},
         {"EX 0 1 11 0 50 0 1"},
         "RP 4 5 4 0 360 200 0 0 0 0",
         {" IMPROPER PATTERN GRID ON RP CARD, FIRST POLAR ANGLE IS 200", angleRule}},
        {{"EX 0 1 11 0 1 0"},
         {"EX 0 1 11 0 50 0 1"},
         "RP 0 5 -4 0 360 0 0 0 0 0",
         {" IMPROPER PATTERN GRID ON RP CARD, POLAR ROW COUNT IS   -4", countRule}},
        {{"EX 0 1 11 0 1 0"},
         {"EX 0 1 11 0 50 0 1"},
         "RP 4 -5 4 0 360 0 0 0 0 0",
         {" IMPROPER PATTERN GRID ON RP CARD, AZIMUTH COUNT IS   -5", countRule}},
        // One row at 0 degrees over a band from -180 degrees: the gain term once dropped out of the
        // merit; a band from -179 degrees gave a dipole an integrated gain of 18.6 dB.
        {{"EX 0 1 11 0 1 0"},
         {"EX 0 1 11 0 50 0 1"},
         "RP 0 5 1 0 360 -180 0 0 0 0",
         {" IMPROPER PATTERN GRID ON RP CARD, FIRST POLAR ANGLE IS -180", angleRule}},
        {{"EX 0 1 11 0 1 0"},
         {"EX 0 1 11 0 50 0 1"},
         "RP 4 13 1 0 360 -179",
         {" IMPROPER PATTERN GRID ON RP CARD, FIRST POLAR ANGLE IS -179", angleRule}},
        // Grids that once grew by gigabytes a minute, in a result listing and a pattern listing.
        {{"EX 0 1 11 0 1 0"},
         {"EX 0 1 11 0 50 0 1"},
         "RP 4 65536 65536 0 360 0",
         {" IMPROPER PATTERN GRID ON RP CARD, DIRECTION COUNT IS 2734252072", gridLimit}},
        {{"EX 0 1 11 0 1 0"},
         {"EX 0 1 11 0 50 0 1"},
         "RP 1 1 200000 0 360 0",
         {" IMPROPER PATTERN GRID ON RP CARD, POLAR ROW COUNT IS 200000", gridLimit}},
        // A G/T weight of 1E300 squares to no finite merit: it once printed as asterisks and the
        // optimization went on to a misleading stop.
        {{"EX 0 1 11 0 1 0"},
         {"EX 0 1 11 0 50 0 1"},
         "RP 0 5 4 0 360 0 1E300 0 0 0",
         {" FIGURE OF MERIT IS NOT A FINITE NUMBER AT 14.2 MHZ"}},
        // No RP card: nothing is solved, and the optimization once ran to exit 0 on result lines of
        // zeros, its impedance target against Z = 0.
        {{"EX 0 1 11 0 1 0"}, {"EX 0 1 11 0 50 0 1"}, "", {" NO RP CARD IN INPUT.WAM: NOTHING IS ANALYSED"}},
        // A load of 1E30 ohms at the feed: its loss is all but the whole input power.
        {{"EX 0 1 11 0 1 0", "LD 4 1 11 11 1E30"},
         {"EX 0 1 11 0 50 0 1"},
         "RP 4 5 4 0 360 0 0 0 0 0",
         {" WRITE AT MOST 1E15 OHMS THERE, WHICH OPENS THE SEGMENT TO WITHIN THE PRECISION OF THE SOLUTION"}},
        // A load of 1E308 ohms at the feed leaves no finite current.
        {{"EX 0 1 11 0 1 0", "LD 4 1 11 11 1E308"},
         {"EX 0 1 11 0 50 0 1"},
         "RP 4 5 4 0 360 0 0 0 0 0",
         {" INPUT IMPEDANCE OF VOLTAGE SOURCE 1 IS NOT A FINITE NUMBER AT 14.2 MHZ"}},
    };
    for (const auto& c : cases) {
        test::ScratchDirectory scratch;
        Lines model{"CM dipole", "CE", "GW 1 21 -5 0 0 5 0 0 0.001", "GE 0", "FR 0 1 0 0 14.2 0"};
        Lines parameters{"MO 0", "GS 0 0 1", "FR 0 1 0 0 14.2 0", "GW 1 21 -1 0 0 1 0 0 0"};
        model.insert(model.end(), c.model.begin(), c.model.end());
        parameters.insert(parameters.end(), c.counterparts.begin(), c.counterparts.end());
        if (*c.rp != '\0') model.push_back(c.rp);
        model.push_back("EN");
        test::writeLines("INPUT.WAM", model);
        test::writeLines("PARNR.WAM", parameters);
        const test::ProgramRun run = test::runProgramIn(scratch.path());
        EXPECT_EQ(run.exitStatus, exitError) << c.rp;
        ASSERT_GE(run.screen.size(), c.expected.size()) << c.rp;
        EXPECT_EQ(Lines(run.screen.end() - static_cast<std::ptrdiff_t>(c.expected.size()), run.screen.end()),
                  c.expected)
            << c.rp;
    }
}

}  // namespace
}  // namespace wirax
