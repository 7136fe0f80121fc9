// The geometry pass of a frequency pass: both decks read in lock step, the parameter count, the
// deck listing and the GEOMETRY.WAM segment listing.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "driver/analysis_run.hpp"
#include "geometry/geometry_deck.hpp"
#include "geometry/geometry_test_support.hpp"
#include "support/deck_fixture.hpp"
#include "support/test_support.hpp"

namespace wirax {
namespace {

using Lines = std::vector<std::string>;
using test::DeckFixture;
using test::stopLines;

// A model deck: one comment card, CE, then the given cards.
Lines modelDeck(Lines cards) {
    // The comment cards take deck indices 0 and 1, so the given cards start at index 2. Each
    // caller supplies its own GE card, which lets the error cases leave it out.
    Lines deck{"CM test deck", "CE"};
    deck.insert(deck.end(), cards.begin(), cards.end());
    return deck;
}

// A parameter deck of the standard model at 149.9 MHz (a wavelength of exactly 2 m), then the cards.
Lines parameterDeck(Lines cards, const std::string& mo = "MO 0", const std::string& gs = "GS 0 0 1",
                    const std::string& fr = "FR 0 1 0 0 149.9 0") {
    // MO, GS and FR must stand first and in this order, because the pass stops with ERROR IN
    // PARNR.WAM when one of them is missing. With MO 0 the wavelength is 299.8 / 149.9 = 2 m. MO 1
    // works with 299.729458 instead, so the same FR card then gives slightly less than 2 m.
    Lines deck{mo, gs, fr};
    deck.insert(deck.end(), cards.begin(), cards.end());
    return deck;
}

// Blank-padded comment card as the reader lists it (columns 1-79).
std::string commentListing(std::string text) {
    // The resize pads short text with blanks and cuts longer text, so each listed comment has
    // exactly 79 characters; even the bare CE card is filled up this way.
    text.resize(79, ' ');
    return text;
}

// Links -1 and 1 on the two z coordinates apply x(1) = 0.01 with opposite signs, in units of the
// wavelength. At 14.2 MHz the wavelength is about 21.113 m, so each end moves out by 0.2111 and
// the wire grows from 0.5 to about 0.9223, or 0.0838 for each of its 11 segments.
TEST(GeometryDeck, LinkedDipoleLengthensAtBothEnds) {
    // The geometry must come out the same for both indices; the parameter count is what tells
    // index 0 from index -1.
    for (int evaluationIndex : {0, -1}) {
        DeckFixture f(
            {"CM dipole", "CE", "GW 1 11 0 0 -0.25 0 0 0.25 0.001", "GE", "FR 0 1 0 0 14.2 0", "EN"},
            {"MO 0", "GS 0 0 1", "FR 0 1 0 0 14.2 0", "GW 1 0 0 0 -1 0 0 1 0", "EX 0 1 6 0 50 0 1"});
        DeckReading& ctx = *f.ctx;
        f.inputs.parameterValues[1] = 0.01;
        f.inputs.evaluationIndex = evaluationIndex;
        runGeometryPass(f.geometry(), ctx);
        const double lambda = 299.8 / 14.2;
        const SegmentTable& t = ctx.segments;
        ASSERT_EQ(t.segmentCount, 11);
        EXPECT_DOUBLE_EQ(ctx.geometry.wavelength, lambda);
        EXPECT_NEAR(t.startZ[1], -0.25 - lambda * 0.01, 1e-12);
        EXPECT_NEAR(t.endZ[11], 0.25 + lambda * 0.01, 1e-12);
        EXPECT_NEAR(t.length[4], (0.5 + 2 * lambda * 0.01) / 11, 1e-12);
        // Segment 6 is the middle one of 11, so its centre stays at the origin only if both ends
        // moved by the same amount.
        EXPECT_NEAR(t.centreZ[6], 0.0, 1e-12);
        EXPECT_EQ(t.dirZ[6], 1.0);
        // Connections hold the number of the neighbouring segment: the plus end of segment 5 meets
        // segment 6, while the minus end of segment 1 is free and holds 0.
        EXPECT_EQ(t.plusConnection[5], 6);
        EXPECT_EQ(t.minusConnection[1], 0);
        // Only a base evaluation counts the linked parameters.
        EXPECT_EQ(ctx.NNPAR, evaluationIndex == 0 ? 1 : 0);
        // Both decks stand at their control sections.
        EXPECT_EQ(ctx.modelDeck.next, 4u);
        // The index is 0-based in both decks. Entry 4 is the card after GE on the model deck (FR)
        // and the card after the last geometry link on the parameter deck (EX), so neither control
        // card has been consumed.
        EXPECT_EQ(ctx.parameterDeck.next, 4u);
    }
}

// A link value names a parameter by its whole part, its sign gives the direction, and the shift is
// measured in wavelengths. Link 2.0 gives 0.1 * 2 m = 0.2, and link 3 on the end gives 1 + 0.3 * 2
// = 1.6. Link 2.5 still names x(2) but gives 0.25, which is 0.2 times 2.5 / 2.
TEST(GeometryDeck, LinkValuesAndTheParameterCount) {
    struct Case {
        std::string link;  // parameter-deck card for 'GW 1 1 0 0 0 1 0 0 0.001'
        double startX, endX;
        // This is the highest parameter number met, not the number of links: one link to x(2)
        // already gives 2. A link too large for an int gives INT_MAX, so the conversion has to
        // saturate.
        int nnpar;
    };
    // x(2) = 0.1, x(3) = 0.3, wavelength 2 m.
    const Case cases[] = {
        {"GW 1 1 2.0 0 0 0 0 0 0", 0.2, 1.0, 2},
        {"GW 1 0 -2.0 0 0 0 0 0 0", -0.2, 1.0, 2},
        {"GW 1 0 2.5 0 0 0 0 0 0", 0.25, 1.0, 2},
        {"GW 1 0 0 0 0 3 0 0 0", 0.0, 1.6, 3},
        {"GW 1 0 0.5 -0.9 0 0 0 0 0", 0.0, 1.0, 0},  // |v| below 1: no link
        {"GW 1 0 0 0 0 0 0 0 3.7", 0.0, 1.0, 3},     // F7 counts, truncated
        {"GW 1 0 0 0 0 0 0 0 -3.7", 0.0, 1.0, 0},    // negative F7 raises nothing
        {"GW 1 0 25 0 0 0 0 0 0", 0.0, 1.0, 25},     // beyond the table: counted, not applied
        {"GW 1 0 10000000000000 0 0 0 0 0 0", 0.0, 1.0, INT_MAX},
    };
    // A new fixture for each case keeps the count of one case out of the next, since NNPAR is
    // never lowered by a pass.
    for (const auto& c : cases) {
        DeckFixture f(modelDeck({"GW 1 1 0 0 0 1 0 0 0.001", "GE"}), parameterDeck({c.link}));
        f.inputs.parameterValues[2] = 0.1;
        f.inputs.parameterValues[3] = 0.3;
        runGeometryPass(f.geometry(), *f.ctx);
        EXPECT_NEAR(f.ctx->segments.startX[1], c.startX, 1e-15) << c.link;
        EXPECT_NEAR(f.ctx->segments.endX[1], c.endX, 1e-15) << c.link;
        EXPECT_EQ(f.ctx->NNPAR, c.nnpar) << c.link;
    }
}

// NNPAR starts at 4 and the card asks for 2, so the larger old value must survive. The 2 stands in
// the radius field, where it may raise the count but must not move the radius; applied like a
// coordinate link it would turn 0.001 into 0.201.
TEST(GeometryDeck, ParameterCountOnlyGrowsAndTheRadiusIsNeverLinked) {
    DeckFixture f(modelDeck({"GW 1 1 0 0 0 1 0 0 0.001", "GE"}), parameterDeck({"GW 1 0 0 0 0 0 0 0 2"}));
    f.ctx->NNPAR = 4;
    f.inputs.parameterValues[2] = 0.1;
    runGeometryPass(f.geometry(), *f.ctx);
    EXPECT_EQ(f.ctx->NNPAR, 4);
    EXPECT_EQ(f.ctx->segments.radius[1], 0.001);
    // The table holds the radius in use and the radius from the card. Under MO 0 both are equal;
    // the modified model changes the first and leaves the second.
    EXPECT_EQ(f.ctx->segments.cardRadius[1], 0.001);
}

// Angle links are multiplied by the wavelength just like coordinate links, which is where the
// factor 2 in each shift comes from. The move card itself is all zeros, so the turn and the lift
// of the copy come from the links alone.
TEST(GeometryDeck, LinksOnArcAnglesAndMoves) {
    // x(1) = 15 moves the arc's end angle by 2 * 15 = 30 degrees; x(2) = 45 turns the copy by 90
    // degrees about z; x(3) = 0.25 lifts it by 0.5.
    DeckFixture f(modelDeck({"GA 1 4 1 0 90 0.001", "GM 1 1 0 0 0 0 0 0 0", "GE"}),
                  parameterDeck({"GA 1 0 0 0 1 0 0 0 0", "GM 1 0 0 0 2 0 0 3 0"}));
    // These parameters are degrees per metre of wavelength when they feed an angle, and plain
    // wavelengths when they feed a coordinate.
    f.inputs.parameterValues[1] = 15;
    f.inputs.parameterValues[2] = 45;
    f.inputs.parameterValues[3] = 0.25;
    runGeometryPass(f.geometry(), *f.ctx);
    const SegmentTable& t = f.ctx->segments;
    ASSERT_EQ(t.segmentCount, 8);
    // The arc has radius 1 and lies in the x-z plane, so an end angle of 120 degrees puts the end
    // of its fourth segment at (cos 120, 0, sin 120).
    test::expectNear(test::endOf(t, 4), {std::cos(2 * pi / 3), 0, std::sin(2 * pi / 3)}, 1e-9, "arc to 120");
    // Segment 5 is the copy of segment 1, which starts at (1, 0, 0). A quarter turn about z takes
    // that point to (0, 1, 0) and the lift takes it to (0, 1, 0.5).
    test::expectNear(test::startOf(t, 5), {0, 1, 0.5}, 1e-9, "copy turned and lifted");
    EXPECT_EQ(t.ITAG[5], 2);
    EXPECT_EQ(f.ctx->NNPAR, 3);
}

// The seventh number of a GM card is the tag at which the move starts, and both decks must agree
// on it after rounding. The count truncates the same number, so 4.6 is accepted as tag 5 yet
// raises NNPAR only to 4, whereas 4.4 rounds to 4 and stops the pass.
TEST(GeometryDeck, MoveStartTagInBothDecks) {
    struct Case {
        std::string link;
        bool accepted;
        int nnpar;
    };
    const Case cases[] = {
        {"GM 1 0 0 0 0 0 0 0 5", true, 5},
        {"GM 1 0 0 0 0 0 0 0 4.6", true, 4},  // rounds to 5 like the model card
        {"GM 1 0 0 0 0 0 0 0 4.4", false, 0},
    };
    for (const auto& c : cases) {
        DeckFixture f(modelDeck({"GW 5 1 0 0 0 0 0 1 0.001", "GM 1 1 0 0 0 0 0 1 5", "GE"}),
                      parameterDeck({"GW 5", c.link}));
        if (!c.accepted) {
            // Entry 1 is checked because the echo of the model card comes first in a counterpart
            // error and the message follows it.
            EXPECT_EQ(stopLines([&] { runGeometryPass(f.geometry(), *f.ctx); }).at(1), "ERROR IN PARNR.WAM")
                << c.link;
            continue;
        }
        runGeometryPass(f.geometry(), *f.ctx);
        EXPECT_EQ(f.ctx->NNPAR, c.nnpar) << c.link;
        ASSERT_EQ(f.ctx->segments.segmentCount, 2);
        // The move makes one copy, adds 1 to the tag and lifts by 1, so tag 5 becomes 6 and the
        // start goes from z = 0 to z = 1.
        EXPECT_EQ(f.ctx->segments.ITAG[2], 6);
        EXPECT_EQ(f.ctx->segments.startZ[2], 1.0);
    }
}

// The modified model replaces the card radius a by a * (2.7 * s / wavelength + 0.94), where s is
// the segment length times the GS factor of the parameter deck. At 100 MHz the wavelength is about
// 2.9973 m, so 0.006 becomes about 0.00834 with factor 1 and about 0.00699 with factor 0.5.
TEST(GeometryDeck, ModifiedModelRadiusAndTheParameterScale) {
    struct Case {
        std::string gs;
        double scale;
    };
    // The two decks' scale factors are compared when the model deck has a GS card. This model deck
    // has none, so a factor of 0.5 on the parameter deck alone is accepted and acts on the radius
    // correction without moving the wire.
    for (const Case& c : {Case{"GS 0 0 1", 1.0}, Case{"GS 0 0 0.5", 0.5}}) {
        DeckFixture f(modelDeck({"GW 1 4 0 0 -1 0 0 1 0.006", "GE"}),
                      parameterDeck({"GW 1"}, "MO 1", c.gs, "FR 0 1 0 0 100 0"));
        runGeometryPass(f.geometry(), *f.ctx);
        // MO 1 also switches the speed constant from 299.8 to 299.729458 (metres times MHz), so
        // the expected wavelength must use the same figure.
        const double lambda = 299.729458 / 100;
        EXPECT_DOUBLE_EQ(f.ctx->geometry.lightSpeed, 299.729458);
        EXPECT_DOUBLE_EQ(f.ctx->geometry.wavelength, lambda);
        // Segments of 0.5 deck units; no GS card on the model deck, so no scaling of the wire.
        EXPECT_NEAR(f.ctx->segments.radius[1], 0.006 * (2.7 * 0.5 * c.scale / lambda + 0.94), 1e-15) << c.gs;
        EXPECT_EQ(f.ctx->segments.cardRadius[1], 0.006);
        EXPECT_EQ(f.ctx->segments.endZ[4], 1.0);
    }
}

// The pass index counts from 0, so pass 2 has taken two steps. Additive stepping gives 10 + 2 * 5
// = 20 MHz, multiplicative stepping gives 10 * 2 * 2 = 40 MHz, and kind 2 gives 10 + 2 * 2 = 14
// MHz. Pass 0 uses the start frequency whatever the kind.
TEST(GeometryDeck, FrequencyOfThePass) {
    struct Case {
        std::string mo, fr;
        int pass;
        double wavelength;
    };
    const Case cases[] = {
        {"MO 0", "FR 0 3 0 0 10 5", 2, 299.8 / 20},
        {"MO 0", "FR 1 3 0 0 10 2", 2, 299.8 / 40},  // multiplicative
        {"MO 0", "FR 2 3 0 0 10 2", 2, 299.8 / 14},  // any other kind is additive
        {"MO 0", "FR 1 3 0 0 10 2", 0, 299.8 / 10},
        {"MO 3", "FR 0 1 0 0 10 0", 0, 299.729458 / 10},
    };
    for (const auto& c : cases) {
        // GE alone is a valid model deck: the wavelength is still worked out and the segment table
        // stays empty.
        DeckFixture f(modelDeck({"GE"}), parameterDeck({}, c.mo, "GS 0 0 1", c.fr));
        f.frequencyPass = c.pass;
        runGeometryPass(f.geometry(), *f.ctx);
        EXPECT_DOUBLE_EQ(f.ctx->geometry.wavelength, c.wavelength) << c.fr << " pass " << c.pass;
        EXPECT_EQ(f.ctx->segments.segmentCount, 0);
    }
}

// A GS card multiplies what the table holds when it is read, so card order matters. Wire 1 shrinks
// from 10 to 0.254 and its radius from 1 to 0.0254, while wire 2 comes after the card and keeps
// its own numbers. The parameter deck carries the same factor because a difference would stop the
// pass.
TEST(GeometryDeck, ScaleCardScalesOnlyEarlierSegments) {
    DeckFixture f(modelDeck({"GW 1 2 0 0 0 0 0 10 1", "GS 0 0 0.0254", "GW 2 1 1 0 0 1 0 1 0.5", "GE"}),
                  parameterDeck({"GW 1", "GW 2"}, "MO 0", "GS 0 0 0.0254"));
    runGeometryPass(f.geometry(), *f.ctx);
    const SegmentTable& t = f.ctx->segments;
    ASSERT_EQ(t.segmentCount, 3);
    EXPECT_DOUBLE_EQ(t.endZ[2], 0.254);
    EXPECT_DOUBLE_EQ(t.radius[1], 0.0254);
    EXPECT_DOUBLE_EQ(t.cardRadius[2], 0.0254);
    EXPECT_EQ(t.endZ[3], 1.0);
    EXPECT_EQ(t.radius[3], 0.5);
}

// The hundreds, tens and units digits of the code mirror x, y and z, and any digit shown other
// than 0 switches its axis on, so 200 acts like 100. Each active digit doubles the table: 111
// turns 1 segment into 8. The z mirror runs first, which is why segment 2 of that case differs
// from segment 1 in z only.
TEST(GeometryDeck, ReflectionCodeDigits) {
    struct Case {
        std::string gx;
        // In these cases the code is 2 when z is mirrored, 1 when only x or y is, and 0 when
        // nothing is.
        int segments, symmetry;
        double secondStartX, secondStartY, secondStartZ;  // first copy of the segment at (0.5, 0.6, 0.7)
    };
    const Case cases[] = {
        {"GX 1 1", 2, 2, 0.5, 0.6, -0.7},   {"GX 1 10", 2, 1, 0.5, -0.6, 0.7},
        {"GX 1 100", 2, 1, -0.5, 0.6, 0.7}, {"GX 1 200", 2, 1, -0.5, 0.6, 0.7},
        {"GX 1 111", 8, 2, 0.5, 0.6, -0.7}, {"GX 1 0", 1, 0, 0.0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        DeckFixture f(modelDeck({"GW 1 1 0.5 0.6 0.7 1 1 1 0.001", c.gx, "GE"}), parameterDeck({"GW 1"}));
        runGeometryPass(f.geometry(), *f.ctx);
        const SegmentTable& t = f.ctx->segments;
        ASSERT_EQ(t.segmentCount, c.segments) << c.gx;
        EXPECT_EQ(t.symmetryCode, c.symmetry) << c.gx;
        // The section count stays at the one segment that existed before the mirroring, even when
        // eight segments result.
        EXPECT_EQ(t.sectionSegmentCount, 1) << c.gx;
        // With code 0 there is no second segment to look at. The tolerance is 0 because a mirror
        // image only flips a sign and rounds nothing.
        if (c.segments > 1)
            test::expectNear(test::startOf(t, 2), {c.secondStartX, c.secondStartY, c.secondStartZ}, 0, c.gx);
    }
}

// Each case compares the complete list of stop lines, so the order and spacing of the messages
// matter as much as their wording. Errors in a counterpart card show the model card, the message
// and then the offending parameter card.
TEST(GeometryDeck, EveryErrorStopsWithItsLines) {
    // An echoed card always shows seven numbers of ten columns each, with zeros for those left
    // out.
    const std::string zeros7 = "   0.00000   0.00000   0.00000   0.00000   0.00000   0.00000   0.00000";
    const std::string wire = "GW 1 1 0 0 0 0 0 1 0.001";
    const std::string wireEcho =
        " GW  1    1   0.00000   0.00000   0.00000   0.00000   0.00000   1.00000   0.00100";
    const Lines segmentError{" SEGMENT DATA ERROR", "See file GEOMETRY.WAM"};
    // The tag is printed five columns wide. A number that does not fit, such as 10000000000000,
    // appears as five asterisks.
    const Lines noTag7{"", "", "", "          NO SEGMENT HAS AN ITAG OF     7"};
    struct Case {
        const char* name;
        Lines model, parameters, expected;
    };
    // The size cases pass the table limit of 1200 in different ways: two wires or helices of 999
    // make 1998, a mirror turns 700 into 1400, and 999 copies of 100 segments go far beyond it.
    // GH, GX, GR and GS cards need no counterpart, so their cases give links for the GW, GA and GM
    // cards at most. A segment that crosses a mirror plane, here from z = -0.5 to 0.5, counts as
    // lying in it.
    const Case cases[] = {
        {"radius 0",
         modelDeck({"GW 1 1 0 0 0 0 0 1 0", "GE"}),
         parameterDeck({"GW 1"}),
         {"Radius=0 - GC option not allowed - no tapering"}},
        {"radius -0",
         modelDeck({"GW 1 1 0 0 0 0 0 1 -0.0", "GE"}),
         parameterDeck({"GW 1"}),
         {"Radius=0 - GC option not allowed - no tapering"}},
        {"counterpart of another mnemonic",
         modelDeck({wire, "GE"}),
         parameterDeck({"GA 1"}),
         {wireEcho, "ERROR IN PARNR.WAM", " GA  1    0" + zeros7}},
        {"counterpart of another tag",
         modelDeck({wire, "GE"}),
         parameterDeck({"GW 2 1 0 0 0 0 0 1.5 0"}),
         {wireEcho, "ERROR IN PARNR.WAM",
          " GW  2    1   0.00000   0.00000   0.00000   0.00000   0.00000   1.50000   0.00000"}},
        {"control card as counterpart",
         modelDeck({wire, "GE"}),
         parameterDeck({"EX 0 1 1 0 1 0"}),
         {wireEcho, "ERROR IN PARNR.WAM",
          " EX  0    1   1.00000   0.00000   1.00000   0.00000   0.00000   0.00000   0.00000"}},
        {"MO card missing",
         modelDeck({"GE"}),
         {"GS 0 0 1", "FR 0 1 0 0 149.9 0"},
         {"ERROR IN PARNR.WAM",
          " GS  0    0   1.00000   0.00000   0.00000   0.00000   0.00000   0.00000   0.00000"}},
        {"GS card missing",
         modelDeck({"GE"}),
         {"MO 0", "FR 0 1 0 0 149.9 0"},
         {"ERROR IN PARNR.WAM",
          " FR  0    1   0.00000   0.00000 149.90000   0.00000   0.00000   0.00000   0.00000"}},
        {"FR card missing",
         modelDeck({"GE"}),
         {"MO 0", "GS 0 0 1", "ex 0 1 1 0 1 0"},
         {"ERROR IN PARNR.WAM", "EX 0 1 1 0 1 0"}},
        {"frequency below zero",
         modelDeck({"GE"}),
         {"MO 0", "GS 0 0 1", "FR 0 1 0 0 -360 0"},
         {" FREQUENCY NOT POSITIVE IN PARNR.WAM: -360"}},
        {"frequency stepped down to zero",
         modelDeck({"GE"}),
         {"MO 0", "GS 0 0 1", "FR 0 1 0 0 0 0"},
         {" FREQUENCY NOT POSITIVE IN PARNR.WAM: 0"}},
        {"unknown geometry card",
         modelDeck({"GC 1 2 3", "GE"}),
         parameterDeck({}),
         {" GEOMETRY DATA CARD ERROR (or option not supported)",
          " GC  1    2   3.00000   0.00000   0.00000   0.00000   0.00000   0.00000   0.00000"}},
        {"control card before GE",
         modelDeck({wire, "EX 0 1 1 0 1 0"}),
         parameterDeck({"GW 1"}),
         {" GEOMETRY DATA CARD ERROR (or option not supported)",
          " EX  0    1   1.00000   0.00000   1.00000   0.00000   0.00000   0.00000   0.00000"}},
        {"scale factors differ",
         modelDeck({wire, "GS 0 0 2", "GE"}),
         parameterDeck({"GW 1"}),
         {"GS NOT SAME IN INPUT.WAM AND PARNR.WAM"}},
        {"ground plane",
         modelDeck({wire, "GE 1"}),
         parameterDeck({"GW 1"}),
         {"*GE* No ground plane allowed"}},
        {"segment of no length", modelDeck({"GW 1 1 0 0 1 0 0 1 0.001", "GE"}), parameterDeck({"GW 1"}),
         segmentError},
        {"negative radius", modelDeck({"GW 1 1 0 0 0 0 0 1 -0.001", "GE"}), parameterDeck({"GW 1"}),
         segmentError},
        {"helix without pitch", modelDeck({"GH 1 4 0 1 0.5 0.5 0.5 0.5 0.001", "GE"}), parameterDeck({}),
         segmentError},
        {"tapered helix of no height", modelDeck({"GH 1 4 1 0 1 0 0.5 0 0.001", "GE"}), parameterDeck({}),
         segmentError},
        {"rotation into no sections",
         modelDeck({"GW 1 1 1 0 0 2 0 0 0.001", "GR 1 0", "GE"}),
         parameterDeck({"GW 1"}),
         {" GR CARD: NUMBER OF SECTIONS MUST BE AT LEAST 1"}},
        {"arc beyond a circle",
         modelDeck({"GA 1 12 1 0 360.5 0.001", "GE"}),
         parameterDeck({"GA 1"}),
         {" ERROR -- ARC ANGLE EXCEEDS 360. DEGREES"}},
        {"segment in a symmetry plane",
         modelDeck({"GW 1 1 0 0 -0.5 0 0 0.5 0.001", "GX 0 1", "GE"}),
         parameterDeck({"GW 1"}),
         {" GEOMETRY DATA ERROR--SEGMENT    1 LIES IN PLANE OF SYMMETRY"}},
        {"wires beyond the table",
         modelDeck({"GW 1 999 0 0 0 0 0 1 0.001", "GW 2 999 1 0 0 1 0 1 0.001", "GE"}),
         parameterDeck({"GW 1", "GW 2"}),
         {" WIRE: Too many segments N 1998 1200"}},
        {"helices beyond the table",
         modelDeck({"GH 1 999 1 2 .5 .5 .5 .5 .001", "GH 2 999 1 2 .6 .6 .6 .6 .001", "GE"}),
         parameterDeck({}),
         {" HELIX:too many segments NM 1998 1200"}},
        {"copies beyond the table",
         modelDeck({"GW 1 100 0 0 0 0 0 1 0.001", "GM 1 999 0 0 0 0 0 1 0", "GE"}),
         parameterDeck({"GW 1", "GM 1"}),
         {"Too many segments (move structure)"}},
        {"reflection beyond the table",
         modelDeck({"GW 1 700 1 1 1 1 1 2 0.001", "GX 0 100", "GE"}),
         parameterDeck({"GW 1"}),
         {"TOO MANY SEGMENTS - SYMMETRY OP."}},
        {"move from an absent tag", modelDeck({wire, "GM 0 1 0 0 0 0 0 1 7", "GE"}),
         parameterDeck({"GW 1", "GM 0 0 0 0 0 0 0 0 7"}), noTag7},
        {"move from a tag beyond any integer",
         modelDeck({wire, "GM 0 1 0 0 0 0 0 1 10000000000000", "GE"}),
         parameterDeck({"GW 1", "GM 0 0 0 0 0 0 0 0 10000000000000"}),
         {"", "", "", "          NO SEGMENT HAS AN ITAG OF *****"}},
        {"modified-model radius out of range",
         modelDeck({"GW 1 4 0 0 -1 0 0 1 0.001", "GE"}),
         parameterDeck({"GW 1"}, "MO 1"),
         {"Element radius outside range for modified WAM", "Use original WAM  -  Option MO  0 in PARNR.WAM"}},
        {"model deck ends before GE",
         modelDeck({wire}),
         parameterDeck({"GW 1"}),
         {"UNEXPECTED END OF INPUT.WAM"}},
    };
    for (const auto& c : cases) {
        // A stop leaves the pass half done, with decks and table in an intermediate state, so
        // every case builds its own fixture.
        DeckFixture f(c.model, c.parameters);
        EXPECT_EQ(stopLines([&] { runGeometryPass(f.geometry(), *f.ctx); }), c.expected) << c.name;
    }
}

// The listing shows the values after linking: the wire's top appears as 1.500 although its card
// says 1. Comment cards are listed as text and all others in fixed columns, where the GS factor
// alone gets six decimals.
TEST(GeometryDeck, DeckListingKeepsEveryGeometryCard) {
    DeckFixture f(
        modelDeck({"GW 1 2 1 1 0.1 1 1 1 0.001", "GA 2 4 0.5 10 80 0.002", "GH 3 8 1 1 0.5 0.5 0.5 0.5 0.001",
                   "GM 1 1 0 0 45 0 0 3 3", "GX 10 1", "GR 1 2", "GS 0 0 1", "GE 0"}),
        parameterDeck({"GW 1 0 0 0 0 0 0 1 0", "GA 2", "GM 1 0 0 0 0 0 0 0 3"}));
    DeckReading& ctx = *f.ctx;
    f.inputs.deckEchoOn = true;
    // The pass must start the listing afresh; if it appended, this line would come first and the
    // comparison would fail.
    ctx.deckListing.lines = {"stale line of an earlier pass"};
    f.inputs.parameterValues[1] = 0.25;  // lifts the wire's top by 0.5
    runGeometryPass(f.geometry(), ctx);
    // A zero in one of the first six number columns is ten characters wide, whereas the seventh
    // column has nine, which is why its zero is spelled out in the lines below.
    const std::string z = "     0.000";
    const Lines expected{
        commentListing("CM test deck"),
        commentListing("CE"),
        "GW  1    2     1.000     1.000     0.100     1.000     1.000     1.500    0.001",
        "GA  2    4     0.500    10.000    80.000     0.002" + z + z + "    0.000",
        "GH  3    8     1.000     1.000     0.500     0.500     0.500     0.500    0.001",
        "GM  1    1" + z + z + "    45.000" + z + z + "     3.000    3.000",
        "GX 10    1" + z + z + z + z + z + z + "    0.000",
        "GR  1    2" + z + z + z + z + z + z + "    0.000",
        "GS  0    0  1.000000" + z + z + z + z + z + "    0.000",
        "GE  0    0" + z + z + z + z + z + z + "    0.000",
    };
    EXPECT_EQ(ctx.deckListing.lines, expected);
    EXPECT_TRUE(ctx.deckListing.open);
    // The helix makes one turn of radius 0.5 and height 1. Its wire is sqrt(pi * pi + 1) = 3.2969
    // long and climbs at atan(1 / pi) = 17.6568 degrees. The numbers 8, 7, 14 and 3 are its
    // segment count, first segment, last segment and tag.
    EXPECT_EQ(f.screen.lines,
              (Lines{" **HELIX**  AXIAL SPACING BETWEEN TURNS =   1.000 TOTAL LENGTH =   1.000",
                     "   3  RADII:     0.500     0.500     0.500     0.500         0.00   8   7  14  3",
                     " **END HELIX**  PITCH ANGLE =   17.6568   LENGTH OF WIRE/TURN =    3.2969",
                     "      STRUCTURE ROTATED ABOUT Z-AXIS  2 TIMES.  LABELS INCREMENTED BY    1"}));
    // The three shapes give 2 + 4 + 8 = 14 segments. The move copies the 8 from tag 3 on, making
    // 22, the mirror doubles them to 44 and the rotation into two sections gives 88.
    EXPECT_EQ(ctx.segments.segmentCount, 88);
    EXPECT_EQ(ctx.segments.sectionSegmentCount, 44);
    // A negative code marks rotational symmetry, and it replaces the code left by the mirror card
    // before it.
    EXPECT_EQ(ctx.segments.symmetryCode, -1);

    // Without the echo switch nothing is listed.
    DeckFixture quiet(modelDeck({"GW 1 2 1 1 0.1 1 1 1 0.001", "GE"}), parameterDeck({"GW 1"}));
    runGeometryPass(quiet.geometry(), *quiet.ctx);
    EXPECT_TRUE(quiet.ctx->deckListing.lines.empty());
    EXPECT_FALSE(quiet.ctx->deckListing.open);
}

// Wire 1 supplies segments 1 and 2, wire 2 segment 3 and wire 3 segment 4. Wires 2 and 3 start at
// the top and the bottom of wire 1, so the listing also has junctions to show.
const Lines threeWires = modelDeck(
    {"GW 1 2 0 0 0 0 0 1 0.001", "GW 2 1 0 0 1 -0.5 0 1 0.002", "GW 3 1 0 0 0 0.3 0.4 0 0.0015", "GE 0"});
const Lines threeWireLinks = parameterDeck({"GW 1", "GW 2", "GW 3"});

TEST(GeometryListing, SegmentTableMatchesTheLayoutOncePerFrequencyPass) {
    // Declared before the fixture so that it is destroyed after it, when the fixture no longer
    // holds a file in the directory.
    test::ScratchDirectory scratch;
    DeckFixture f(threeWires, threeWireLinks);
    DeckReading& ctx = *f.ctx;
    f.inputs.fullListingOn = true;
    runGeometryPass(f.geometry(), ctx);
    // A pass reads on from where each deck stands, so both must be rewound before the next one.
    // The frequency step is 0, which keeps the wavelength of pass 1 equal to that of pass 0 and
    // the two listings identical.
    rewindDeck(ctx.modelDeck);
    rewindDeck(ctx.parameterDeck);
    f.frequencyPass = 1;
    runGeometryPass(f.geometry(), ctx);  // the file stays open and gets a second listing
    // The file must be closed before it is read back, otherwise buffered lines could be absent
    // from it.
    f.files.geometry.close();
    const Lines expected = test::readLines(test::sourcePath("tests/geometry/data/three_wires_geometry.wam"));
    // Checking the size first keeps an empty or cut reference file from passing as a match.
    ASSERT_EQ(expected.size(), 16u);
    Lines twice = expected;
    twice.insert(twice.end(), expected.begin(), expected.end());
    const Lines got = test::readLines("GEOMETRY.WAM");
    ASSERT_EQ(got.size(), twice.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], twice[i]) << "line " << i + 1;
    EXPECT_TRUE(f.screen.lines.empty());
}

// The listing switch is left alone here, so no file may appear, yet lengths, centres and
// directions must still be computed. Segment 4 runs from the origin to (0.3, 0.4, 0), which gives
// length 0.5 and direction (0.6, 0.8, 0).
TEST(GeometryListing, LaterEvaluationsConvertWithoutWriting) {
    test::ScratchDirectory scratch;
    DeckFixture f(threeWires, threeWireLinks);
    runGeometryPass(f.geometry(), *f.ctx);
    EXPECT_FALSE(test::fileExists("GEOMETRY.WAM"));
    const SegmentTable& t = f.ctx->segments;
    EXPECT_DOUBLE_EQ(t.length[4], 0.5);
    EXPECT_DOUBLE_EQ(t.dirX[4], 0.6);
    EXPECT_DOUBLE_EQ(t.dirY[4], 0.8);
    EXPECT_DOUBLE_EQ(t.centreX[3], -0.25);
    EXPECT_EQ(t.dirX[3], -1.0);
}

TEST(GeometryListing, EmptyStructureListsOnlyTheFileHeader) {
    test::ScratchDirectory scratch;
    DeckFixture f(modelDeck({"GE"}), parameterDeck({}));
    f.inputs.fullListingOn = true;
    runGeometryPass(f.geometry(), *f.ctx);
    f.files.geometry.close();
    EXPECT_EQ(f.ctx->segments.segmentCount, 0);
    // Six header lines are written even with no segments, and no column headings follow them.
    EXPECT_EQ(test::readLines("GEOMETRY.WAM"),
              (Lines{"", "", " Segment and surface patch data for latest run",
                     " Data is input from file INPUT.WAM", "", ""}));
}

// Wire 2 starts and ends at the same point. Segment 1 is listed normally, then the line of segment
// 2 and the error message close the file, giving 15 lines in all.
TEST(GeometryListing, SegmentDataErrorEndsTheListing) {
    const Lines deck = modelDeck({"GW 1 1 0 0 0 0 0 1 0.001", "GW 2 1 0 0 1 0 0 1 0.001", "GE"});
    const Lines links = parameterDeck({"GW 1", "GW 2"});
    const Lines screen{" SEGMENT DATA ERROR", "See file GEOMETRY.WAM"};
    {
        test::ScratchDirectory scratch;
        DeckFixture f(deck, links);
        f.inputs.fullListingOn = true;
        EXPECT_EQ(stopLines([&] { runGeometryPass(f.geometry(), *f.ctx); }), screen);
        f.files.geometry.close();
        const Lines got = test::readLines("GEOMETRY.WAM");
        ASSERT_EQ(got.size(), 15u);
        EXPECT_EQ(got[13].substr(0, 4), "   2");  // the faulty segment's own line comes last
        EXPECT_EQ(got[14], " SEGMENT DATA ERROR");
    }
    {
        // A later evaluation: the driver has closed the file; the screen lines and the stop remain.
        test::ScratchDirectory scratch;
        DeckFixture f(deck, links);
        f.inputs.evaluationIndex = -1;
        EXPECT_EQ(stopLines([&] { runGeometryPass(f.geometry(), *f.ctx); }), screen);
        EXPECT_FALSE(test::fileExists("GEOMETRY.WAM"));
    }
}

}  // namespace
}  // namespace wirax
