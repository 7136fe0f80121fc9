#include "driver/analysis_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "driver/engine.hpp"
#include "driver/evaluation.hpp"
#include "geometry/card_reader.hpp"
#include "platform/fatal.hpp"
#include "platform/keyboard.hpp"
#include "support/deck_fixture.hpp"
#include "support/test_support.hpp"

namespace wirax {
namespace {

using Lines = std::vector<std::string>;

// Two parallel wires of 5 segments each (tags 1 and 2, segments 1-5 and 6-10), 1 m wavelength
// unless the control cards say otherwise.
Lines modelDeck(const Lines& control) {
    Lines lines{"CM two parallel wires", "CE", "GW 1 5 0 0 -0.25 0 0 0.25 0.001",
                "GW 2 5 0.5 0 -0.25 0.5 0 0.25 0.001", "GE 0"};
    lines.insert(lines.end(), control.begin(), control.end());
    lines.push_back("EN");
    return lines;
}

Lines parameterDeck(const Lines& counterparts, const std::string& frequency = "FR 0 1 0 0 299.8 0") {
    Lines lines{"MO 0", "GS 0 0 1", frequency, "GW 1 5 0 0 0 0 0 0 0", "GW 2 5 0 0 0 0 0 0 0"};
    lines.insert(lines.end(), counterparts.begin(), counterparts.end());
    return lines;
}

Lines repeated(const std::string& line, int n) {
    return Lines(n, line);
}

Lines joined(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The screen lines of the fatal stop, or nothing when the run ends at EN.
Lines stopLines(test::DeckFixture& f) {
    try {
        f.readCards();
    } catch (const FatalStop& stop) {
        return stop.lines;
    }
    return {};
}

const std::string zeroReals = "    0.0000    0.0000    0.0000    0.0000   0.0000";

TEST(ControlCards, RefusedCardsAndTableLimits) {
    const std::string tooManyTargets = "Too many impedances to optimise (NT/TL options)";
    struct Case {
        const char* what;
        Lines control, counterparts, expected;
    };
    const Case cases[] = {
        {"unknown card", {"XX 0"}, {}, {"FAULTY DATA CARD *XX*"}},
        {"unsupported option", {"GN 1"}, {}, {" Option not supported: GN"}},
        {"excitation mode", {"EX 3 1 3 0 1 0"}, {"EX 3 1 3 0 0 0 0"}, {"EXCITATION MODE NOT SUPPORTED"}},
        {"EX counterpart with another tag",
         {"EX 0 1 3 0 1 0"},
         {"EX 0 2 3 0 50 0 1"},
         {"EX  0    1    3   0 0.10000E+01" + zeroReals,
          " EX  0    2    3    0  50.0000   0.0000   1.0000   0.0000   0.0000   0.0000",
          " ERROR IN PARNR.WAM"}},
        {"EX counterpart of another mnemonic",
         {"EX 0 1 3 0 -2.5 0"},
         {"TL 0 1 3 0 50 0 1"},
         {"EX  0    1    3   0 -.25000E+01" + zeroReals,
          " TL  0    1    3    0  50.0000   0.0000   1.0000   0.0000   0.0000   0.0000",
          " ERROR IN PARNR.WAM"}},
        {"NT counterpart with another segment",
         {"NT 1 3 2 3 0 .02"},
         {"NT 1 3 2 4 50 0 1"},
         {"NT  1    3    2   3 0.00000E+00    0.0200    0.0000    0.0000    0.0000   0.0000",
          " NT  1    3    2    4  50.0000   0.0000   1.0000   0.0000   0.0000   0.0000",
          " ERROR IN PARNR.WAM"}},
        {"eleventh voltage source",
         repeated("EX 0 1 3 0 1 0", 11),
         repeated("EX 0 1 3 0 0 0 0", 11),
         {" TOO MANY EXCITATION CARDS"}},
        {"eleventh slope source after ten voltage sources",
         joined(repeated("EX 0 1 3 0 1 0", 10), repeated("EX 5 1 3 0 1 0", 11)),
         joined(repeated("EX 0 1 3 0 0 0 0", 10), repeated("EX 5 1 3 0 0 0 0", 11)),
         {" TOO MANY EXCITATION CARDS"}},
        {"101st load", repeated("LD 4 1 1 1 50 0", 101), {}, {"TOO MANY LOADING CARDS"}},
        // The type is refused where the card is read, before the analysis starts.
        {"load type above 5",
         {"LD 6 1 1 1 50"},
         {},
         {"", " IMPROPER LOAD TYPE CHOOSEN, REQUESTED TYPE IS   6"}},
        {"negative load type",
         {"LD -1 1 1 1 50"},
         {},
         {"", " IMPROPER LOAD TYPE CHOOSEN, REQUESTED TYPE IS  -1"}},
        {"load range backwards",
         {"LD 4 1 1 1 50", "LD 4 1 3 2 50"},
         {},
         {" DATA FAULT ON LOADING CARD NO.=    2", "ITAG STEP1=    3  IS GREATER THAN ITAG STEP2=    2"}},
        {"eleventh network",
         repeated("NT 1 1 2 1", 11),
         repeated("NT 1 1 2 1 0 0 0 0 0 0", 11),
         {"TOO MANY NETWORK CARDS"}},
        {"eleventh port target",
         repeated("TL 1 1 2 1 50", 6),
         repeated("TL 1 1 2 1 50 0 1 50 0 1", 6),
         {tooManyTargets}},
        {"ten port targets beside a source target",
         joined({"EX 0 1 3 0 1 0"}, repeated("TL 1 1 2 1 50", 5)),
         joined({"EX 0 1 3 0 50 0 1"}, repeated("TL 1 1 2 1 50 0 1 50 0 1", 5)),
         {}},
        // A plain segment number (tag 0) must be one of the 10 segments.
        {"source on the last segment", {"EX 0 0 10 0 1 0"}, {"EX 0 0 10 0 0 0 0"}, {}},
        {"source past the last segment",
         {"EX 0 0 11 0 1 0"},
         {"EX 0 0 11 0 0 0 0"},
         {"", " EX DATA CARD ERROR, SEGMENT   11 NOT IN 1 TO   10 ON CARD NO.=    1"}},
        {"second source far past the last segment",
         {"EX 0 0 3 0 1 0", "EX 5 0 100000 0 1 0"},
         {"EX 0 0 3 0 0 0 0", "EX 5 0 100000 0 0 0 0"},
         {"", " EX DATA CARD ERROR, SEGMENT 100000 NOT IN 1 TO   10 ON CARD NO.=    2"}},
        {"network port 1 past the last segment",
         {"NT 0 1201 2 1"},
         {"NT 0 1201 2 1"},
         {"", " NT DATA CARD ERROR, SEGMENT 1201 NOT IN 1 TO   10 ON CARD NO.=    1"}},
        {"line port 2 past the last segment",
         {"NT 1 1 2 1", "TL 1 1 0 11 50"},
         {"NT 1 1 2 1", "TL 1 1 0 11"},
         {"", " TL DATA CARD ERROR, SEGMENT   11 NOT IN 1 TO   10 ON CARD NO.=    2"}},
        {"analysis mode above 4",
         {"RP 5 1 1 0 0 0 0 0 0 0"},
         {},
         {" IMPROPER ANALYSIS MODE ON RP CARD, REQUESTED MODE IS    5", " THE MODE MUST BE 0, 1, 2, 3 OR 4"}},
        {"negative analysis mode",
         {"RP -1 1 1 0 0 0 0 0 0 0"},
         {},
         {" IMPROPER ANALYSIS MODE ON RP CARD, REQUESTED MODE IS   -1", " THE MODE MUST BE 0, 1, 2, 3 OR 4"}},
    };
    for (const auto& c : cases) {
        test::DeckFixture f(modelDeck(c.control), parameterDeck(c.counterparts));
        EXPECT_EQ(stopLines(f), c.expected) << c.what;
    }
}

// A card with two faults is refused for the one its row checks first; each pair of checks that
// follow each other in a row has a case, so any other order of a row's checks fails one of them.
TEST(ControlCards, ACardWithTwoFaultsIsRefusedForTheFirstInItsRowsOrder) {
    const std::string tooManyTargets = "Too many impedances to optimise (NT/TL options)";
    const Lines tenSources = repeated("EX 0 1 3 0 1 0", 10),
                tenSourceCounterparts = repeated("EX 0 1 3 0 0 0 0", 10);
    const Lines tenNetworks = repeated("NT 1 1 2 1", 10),
                tenNetworkCounterparts = repeated("NT 1 1 2 1 0 0 0 0 0 0", 10);
    const Lines fourLines = repeated("TL 1 1 2 1 50", 4),
                eightTargets = repeated("TL 1 1 2 1 50 0 1 50 0 1", 4);  // two on each line
    struct Case {
        const char* what;
        Lines control, counterparts, expected;
    };
    const Case cases[] = {
        // EX: counterpart, type, limit of its kind, segment.
        {"EX counterpart before the type",
         {"EX 3 1 3 0 1 0"},
         {"EX 3 2 3 0 0 0 0"},
         {"EX  3    1    3   0 0.10000E+01" + zeroReals,
          " EX  3    2    3    0   0.0000   0.0000   0.0000   0.0000   0.0000   0.0000",
          " ERROR IN PARNR.WAM"}},
        {"unsupported EX type after ten sources",
         joined(tenSources, {"EX 3 1 3 0 1 0"}),
         joined(tenSourceCounterparts, {"EX 3 1 3 0 0 0 0"}),
         {"EXCITATION MODE NOT SUPPORTED"}},
        {"EX limit before the segment",
         joined(tenSources, {"EX 0 0 11 0 1 0"}),
         joined(tenSourceCounterparts, {"EX 0 0 11 0 0 0 0"}),
         {" TOO MANY EXCITATION CARDS"}},
        // NT and TL: counterpart, limit, port 1, port 2, targets.
        {"NT counterpart before the limit",
         joined(tenNetworks, {"NT 1 1 2 1"}),
         joined(tenNetworkCounterparts, {"NT 1 1 2 2"}),
         {"NT  1    1    2   1 0.00000E+00" + zeroReals,
          " NT  1    1    2    2   0.0000   0.0000   0.0000   0.0000   0.0000   0.0000",
          " ERROR IN PARNR.WAM"}},
        {"NT limit before the segments",
         joined(tenNetworks, {"NT 0 11 2 1"}),
         joined(tenNetworkCounterparts, {"NT 0 11 2 1"}),
         {"TOO MANY NETWORK CARDS"}},
        {"NT port 1 before port 2",
         {"NT 0 11 0 12"},
         {"NT 0 11 0 12"},
         {"", " NT DATA CARD ERROR, SEGMENT   11 NOT IN 1 TO   10 ON CARD NO.=    1"}},
        {"TL port 2 before the targets",
         joined(fourLines, {"TL 1 1 2 1 50", "TL 1 1 0 11 50"}),
         joined(eightTargets, {"TL 1 1 2 1 50 0 1 50 0 1", "TL 1 1 0 11 50 0 1 50 0 1"}),
         {"", " TL DATA CARD ERROR, SEGMENT   11 NOT IN 1 TO   10 ON CARD NO.=    6"}},
        // The target limit counts what the card asks for on either port.
        {"two targets asked past the ninth",
         joined(fourLines, {"TL 1 1 2 1 50", "TL 1 1 2 1 50"}),
         joined(eightTargets, {"TL 1 1 2 1 0 0 0 50 0 1", "TL 1 1 2 1 50 0 1 50 0 1"}),
         {tooManyTargets}},
        {"the tenth target on port 1 after the ninth on port 2",
         joined(fourLines, {"TL 1 1 2 1 50", "TL 1 1 2 1 50"}),
         joined(eightTargets, {"TL 1 1 2 1 0 0 0 50 0 1", "TL 1 1 2 1 50 0 1 0 0 0"}),
         {}},
        // LD: limit, the order of the segments, then the type.
        {"LD limit before the order",
         joined(repeated("LD 4 1 1 1 50 0", 100), {"LD 4 1 3 2 50"}),
         {},
         {"TOO MANY LOADING CARDS"}},
        {"LD order before the type",
         {"LD 6 1 3 2 50"},
         {},
         {" DATA FAULT ON LOADING CARD NO.=    1", "ITAG STEP1=    3  IS GREATER THAN ITAG STEP2=    2"}},
        // RP: the ranges of single fields, then the direction count.
        {"RP ranges before the direction count",
         {"RP 9 65536 65536 0 360 0 0 0 0 0"},
         {},
         {" IMPROPER ANALYSIS MODE ON RP CARD, REQUESTED MODE IS    9", " THE MODE MUST BE 0, 1, 2, 3 OR 4"}},
    };
    for (const auto& c : cases) {
        test::DeckFixture f(modelDeck(c.control), parameterDeck(c.counterparts));
        EXPECT_EQ(stopLines(f), c.expected) << c.what;
    }
}

TEST(ControlCards, EveryOptionOfTheFormatNotReadIsNamedAndAnyOtherMnemonicRefused) {
    for (const char* option : {"GN", "PT", "PQ", "XQ", "NE", "NH", "GD", "NX", "WG", "PL", "CP"}) {
        test::DeckFixture f(modelDeck({std::string(option) + " 0"}), parameterDeck({}));
        EXPECT_EQ(stopLines(f), Lines{" Option not supported: " + std::string(option)}) << option;
    }
    // Mnemonics that only resemble a row's.
    for (const char* faulty : {"RQ", "EE", "TX"}) {
        test::DeckFixture f(modelDeck({std::string(faulty) + " 0"}), parameterDeck({}));
        EXPECT_EQ(stopLines(f), Lines{"FAULTY DATA CARD *" + std::string(faulty) + "*"}) << faulty;
    }
}

TEST(ControlCards, KeyPressStopsTheRunBeforeAnyCard) {
    struct Keys : KeySource {
        int code;
        explicit Keys(int c) : code(c) {}
        int readPendingKey() override { return code; }
    };
    const auto text = [](const Lines& lines) {
        std::string t;
        for (const std::string& line : lines) t += line + "\n";
        return t;
    };
    const auto run = [](const DeckPair& decks, KeySource& keys) {
        RunOptions options;
        options.threads = 1;
        options.keyboard = &keys;
        evaluate(decks, {}, options);
    };
    Keys pressed('q');
    try {
        run(deckPairFromText("", ""), pressed);  // the decks are never read
        ADD_FAILURE() << "no stop";
    } catch (const FatalStop& stop) {
        EXPECT_EQ(stop.lines, Lines{"Interrupted from keyboard"});
        EXPECT_EQ(stop.exitStatus, exitInterrupted);
    }

    // A code whose low 7 bits are 0 is no key.
    Keys extended(0x80);
    // An analysis only: the wires along z have no field toward +z to optimize.
    const DeckPair decks = deckPairFromText(text(modelDeck({"EX 0 1 3 0 1 0", "RP 1 1 1 0 0 0 0 0 0 0"})),
                                            text(parameterDeck({"EX 0 1 3 0 0 0 0"})));
    EXPECT_EQ(test::stopLinesOrNone([&] { run(decks, extended); }), Lines{});
}

TEST(ControlCards, TablesFilledFromBothDecks) {
    test::DeckFixture f(
        modelDeck({"FR 1 0 0 0 299.8 1.1", "LD 0 2 3 0 10 1e-6 0", "EX 0 1 3 0 0 0", "EX 0 2 2 0 2 -1",
                   "EX 5 2 4 0 1 0", "NT 1 3 2 3 1 2 3 4 5 6", "TL 1 1 2 1 -50 0 0 0 0 0", "TL 1 2 2 2 0 1.5",
                   "TL 1 4 2 4 75", "KH 0 0 0 0 0.15 2", "EK 0"}),
        parameterDeck({"EX 0 1 9 0 50 10 1e-12", "EX 0 2 2 0 25 0 0.99e-12", "EX 5 2 4 0 75 5 2",
                       "TL 1 3 2 3 50 0 1 60 0 0.5", "NT 1 1 2 1 0 0 0 0 0 0", "TL 1 2 2 2 0 0 0 70 1 3",
                       "TL 1 4 2 4 0 0 0 0 0 0"}));
    ASSERT_EQ(stopLines(f), Lines{});
    const ControlTables& c = f.ctx->control;

    EXPECT_EQ(c.frequencyPlan.stepping, FrequencyStepping::multiplicative);
    EXPECT_EQ(c.frequencyPlan.frequencyCount, 1);  // 0 is taken as 1
    EXPECT_EQ(c.frequencyPlan.startFrequency, 299.8);
    EXPECT_EQ(c.frequencyPlan.frequencyIncrement, 1.1);

    ASSERT_EQ(c.loads.size(), 1u);
    EXPECT_EQ(c.loads[0].type, LoadType::seriesOnSegment);
    EXPECT_EQ(c.loads[0].ITAG, 2);
    EXPECT_EQ(c.loads[0].firstLoadSegment, 3);
    EXPECT_EQ(c.loads[0].lastLoadSegment, 3);  // I4 = 0 is taken as I3
    EXPECT_EQ(c.loads[0].loadValues[1], 1e-6);

    // One source table in deck order; the counterpart's segment number is not compared; a zero voltage
    // stands for 1 V.
    ASSERT_EQ(c.sources.size(), 3u);
    EXPECT_EQ(c.sources[0].kind, SourceKind::appliedField);
    EXPECT_EQ(c.sources[0].segment, 3);
    EXPECT_EQ(c.sources[0].voltage, Complex(1, 0));
    EXPECT_EQ(c.sources[1].kind, SourceKind::appliedField);
    EXPECT_EQ(c.sources[1].segment, 7);
    EXPECT_EQ(c.sources[1].voltage, Complex(2, -1));
    EXPECT_EQ(c.sources[2].kind, SourceKind::slopeDiscontinuity);
    EXPECT_EQ(c.sources[2].segment, 9);

    // Every port in deck order: each EX card's source, both ports of each NT or TL card.
    struct PortCase {
        PortKind kind;
        SourceKind sourceKind;
        int card, port, tag, segment, source;
    };
    constexpr PortKind S = PortKind::source, N = PortKind::networkPort;
    constexpr SourceKind V = SourceKind::appliedField, D = SourceKind::slopeDiscontinuity;
    const PortCase portCases[] = {
        {S, V, 1, 1, 1, 3, 1}, {S, V, 2, 1, 2, 7, 2}, {S, D, 3, 1, 2, 9, 3}, {N, V, 4, 1, 1, 3, 0},
        {N, V, 4, 2, 2, 8, 0}, {N, V, 5, 1, 1, 1, 0}, {N, V, 5, 2, 2, 6, 0}, {N, V, 6, 1, 1, 2, 0},
        {N, V, 6, 2, 2, 7, 0}, {N, V, 7, 1, 1, 4, 0}, {N, V, 7, 2, 2, 9, 0},
    };
    ASSERT_EQ(c.ports.size(), std::size(portCases));
    for (std::size_t n = 0; n < c.ports.size(); ++n) {
        const PortRef& p = c.ports[n];
        const PortCase& want = portCases[n];
        EXPECT_EQ(p.kind, want.kind) << n;
        EXPECT_EQ(p.sourceKind, want.sourceKind) << n;
        EXPECT_EQ(p.card, want.card) << n;
        EXPECT_EQ(p.port, want.port) << n;
        EXPECT_EQ(p.tag, want.tag) << n;
        EXPECT_EQ(p.segment, want.segment) << n;
        EXPECT_EQ(p.source, want.source) << n;
    }

    // One target list in deck order, each naming its port. A weight of exactly 1.0E-12 makes a target,
    // one just below does not; a network card's targets come port 1 first.
    struct TargetCase {
        std::size_t port;  // into portCases
        Complex impedance;
        double weight;
    };
    const TargetCase targetCases[] = {
        {0, {50, 10}, 1e-12}, {2, {75, 5}, 2}, {3, {50, 0}, 1},
        {4, {60, 0}, 0.5},    {8, {70, 1}, 3},  // only the second port of the third network card
    };
    ASSERT_EQ(c.targets.size(), std::size(targetCases));
    for (std::size_t n = 0; n < c.targets.size(); ++n) {
        const ImpedanceTarget& t = c.targets[n];
        const PortCase& port = portCases[targetCases[n].port];
        EXPECT_EQ(t.port.kind, port.kind) << n;
        EXPECT_EQ(t.port.sourceKind, port.sourceKind) << n;
        EXPECT_EQ(t.port.card, port.card) << n;
        EXPECT_EQ(t.port.port, port.port) << n;
        EXPECT_EQ(t.port.segment, port.segment) << n;
        EXPECT_EQ(t.port.source, port.source) << n;
        EXPECT_EQ(t.targetImpedance, targetCases[n].impedance) << n;
        EXPECT_DOUBLE_EQ(t.targetWeight, targetCases[n].weight * 1.253313) << n;
    }

    // Either network mnemonic matches either card; the model card sets the type.
    struct NetworkCase {
        int type, port1, port2;
        double p1, p2;
    };
    const NetworkCase networks[] = {
        {1, 3, 8, 1, 2},    // NT matched by TL
        {3, 1, 6, 50, 0},   // TL -50 crossed, matched by NT
        {3, 2, 7, 0, 1.5},  // TL 0 is crossed too
        {2, 4, 9, 75, 0},
    };
    ASSERT_EQ(c.networks.size(), 4u);
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(static_cast<int>(c.networks[n].networkType), networks[n].type) << n;
        EXPECT_EQ(c.networks[n].port1Segment, networks[n].port1) << n;
        EXPECT_EQ(c.networks[n].port2Segment, networks[n].port2) << n;
        EXPECT_EQ(c.networks[n].networkParameters[0], networks[n].p1) << n;
        EXPECT_EQ(c.networks[n].networkParameters[1], networks[n].p2) << n;
    }
    EXPECT_EQ(c.networks[0].networkParameters[5], 6.0);

    EXPECT_EQ(c.approximationDistance, 0.15);
    EXPECT_DOUBLE_EQ(f.ctx->weights.backLobeWeight, 2 * 1.253313);
    EXPECT_TRUE(c.extendedKernel);
}

TEST(ControlCards, EachRpCardIsOneTypedRequestAndEnIsNone) {
    // The request is handed back, not yet the one the stages read; the second card of the first
    // evaluation keeps its own mode.
    test::DeckFixture f(
        modelDeck({"RP 2 5 3 0 90 10 0.4 0.5 300 20", "LD 4 1 1 1 50", "RP 4 0 0 0 0 0 0 1.5"}),
        parameterDeck({}));
    runGeometryPass(f.geometry(), *f.ctx);
    startControlCards(*f.ctx);
    const std::optional<AnalysisRequest> first = nextAnalysisRequest(f.inputs.firstEvaluation(), *f.ctx);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->analysisMode, AnalysisMode::patternAll);
    EXPECT_EQ(first->pattern.phiPointCount, 5);
    EXPECT_EQ(first->pattern.thetaRowCount, 3);
    EXPECT_EQ(first->pattern.phiRangeDeg, 90.0);
    EXPECT_EQ(first->pattern.thetaStartDeg, 10.0);
    EXPECT_EQ(first->pattern.skyTemperature, 300.0);
    EXPECT_EQ(first->pattern.groundTemperature, 20.0);
    EXPECT_DOUBLE_EQ(first->weights.gtWeight, 0.4 * 1.253313);
    EXPECT_DOUBLE_EQ(first->weights.efficiencyWeight, 0.5 * 1.253313);
    EXPECT_EQ(f.ctx->analysisMode, AnalysisMode::optimize);
    EXPECT_EQ(f.ctx->weights.gtWeight, 0.0);
    takeAnalysisRequest(*f.ctx, *first);
    EXPECT_EQ(f.ctx->analysisMode, AnalysisMode::patternAll);
    EXPECT_EQ(f.ctx->control.pattern.phiPointCount, 5);
    EXPECT_DOUBLE_EQ(f.ctx->weights.efficiencyWeight, 0.5 * 1.253313);

    const std::optional<AnalysisRequest> second = nextAnalysisRequest(f.inputs.firstEvaluation(), *f.ctx);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->analysisMode, AnalysisMode::resultListing);
    EXPECT_EQ(second->pattern.phiPointCount, 1);  // I2 = 0 and F1 = 0 stand for 1 and 360
    EXPECT_EQ(second->pattern.phiRangeDeg, 360.0);
    EXPECT_DOUBLE_EQ(second->weights.efficiencyWeight, 1.5 * 1.253313);
    EXPECT_EQ(second->weights.gtWeight, 0.0);
    EXPECT_EQ(f.ctx->control.loads.size(), 1u);  // the cards between the two went to the tables
    EXPECT_FALSE(nextAnalysisRequest(f.inputs.firstEvaluation(), *f.ctx).has_value());
}

TEST(ControlCards, EachRunStartsFromFreshTablesButKeepsTheBackLobeWeight) {
    test::DeckFixture f(modelDeck({"FR 0 3 0 0 100 5", "LD 4 1 1 1 50", "EX 0 1 3 0 1 0", "NT 1 1 2 1",
                                   "KH 0 0 0 0 0.2 4", "EK 0"}),
                        parameterDeck({"EX 0 1 3 0 50 0 1", "NT 1 1 2 1 50 0 1 0 0 0"}));
    ASSERT_EQ(stopLines(f), Lines{});

    // The same reading, a deck without those cards: counts, switches and the frequency reset.
    const DeckText model = deckFromLines("INPUT.WAM", modelDeck({"EK -1"}));
    const DeckText parameters = deckFromLines("PARNR.WAM", parameterDeck({}));
    f.ctx->modelDeck = DeckCursor{&model, 0};
    f.ctx->parameterDeck = DeckCursor{&parameters, 0};
    ASSERT_EQ(stopLines(f), Lines{});
    const ControlTables& c = f.ctx->control;
    EXPECT_EQ(c.frequencyPlan.frequencyCount, 1);
    EXPECT_EQ(c.frequencyPlan.startFrequency, 299.8);  // the light speed: a 1 m wavelength
    EXPECT_TRUE(c.loads.empty());
    EXPECT_TRUE(c.sources.empty());
    EXPECT_TRUE(c.networks.empty());
    EXPECT_TRUE(c.ports.empty());
    EXPECT_TRUE(c.targets.empty());
    EXPECT_EQ(c.approximationDistance, 1.0);
    EXPECT_FALSE(c.extendedKernel);
    EXPECT_DOUBLE_EQ(f.ctx->weights.backLobeWeight, 4 * 1.253313);
}

TEST(DeckListing, ControlCardLines) {
    test::DeckFixture f(modelDeck({"FR 0 1 0 0 299.8 0", "LD 4 -1 12 999 -0.5 1234.56789 1E5 2 3 4"}),
                        parameterDeck({}));
    f.inputs.deckEchoOn = true;
    ASSERT_EQ(stopLines(f), Lines{});
    ASSERT_GE(f.ctx->deckListing.lines.size(), 3u);
    const Lines tail(f.ctx->deckListing.lines.end() - 3, f.ctx->deckListing.lines.end());
    EXPECT_EQ(
        tail,
        (Lines{"FR  0    1    0   0 0.29980E+03" + zeroReals,
               "LD  4   -1   12 999 -.50000E+00 1234.56789     1.0E5    2.0000    3.0000   4.0000", "EN"}));
    EXPECT_FALSE(f.ctx->deckListing.open);  // the EN card closes it
}

// Every card of the model deck is listed, those after the first RP card too: a second RP card, and
// the cards between, once went missing, and the listed deck ran to another merit.
TEST(DeckListing, EveryCardUpToEnAfterTheFirstRpCard) {
    const Lines control{"FR 0 1 0 0 299.8 0", "EX 0 1 3 0 1 0", "RP 0 3 2 0 360 0 0 0 0 0", "LD 4 2 3 0 50 0",
                        "RP 0 5 4 0 360 0 0 0 0 0"};
    // Wires along x, which radiate toward +z.
    Lines model{"CM two parallel wires", "CE", "GW 1 5 -0.25 0 0 0.25 0 0 0.001",
                "GW 2 5 -0.25 0.5 0 0.25 0.5 0 0.001", "GE 0"};
    model.insert(model.end(), control.begin(), control.end());
    model.push_back("EN");
    test::DeckFixture f(model, parameterDeck({"EX 0 1 3 0 50 0 1"}));
    f.inputs.deckEchoOn = true;
    f.inputs.evaluationIndex = -1;  // a trial step: analyses without the run header
    ASSERT_EQ(stopLines(f), Lines{});
    const Lines& listed = f.ctx->deckListing.lines;
    EXPECT_FALSE(f.ctx->deckListing.open);
    ASSERT_EQ(listed.size(), 2 + 3 + control.size() + 1);
    EXPECT_EQ(listed.back(), "EN");
    for (std::size_t n = 0; n < control.size(); ++n) {
        const CardRecord typed = parseCard(control[n], CardShape::control);
        const CardRecord again = parseCard(listed[5 + n], CardShape::control);
        EXPECT_EQ(again.mnemonic, typed.mnemonic) << listed[5 + n];
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(again.integerFields[i], typed.integerFields[i]) << listed[5 + n];
        for (int i = 0; i < 6; ++i) EXPECT_EQ(again.realFields[i], typed.realFields[i]) << listed[5 + n];
    }
}

// The model-deck card of an unmatched counterpart goes to the screen only; the listing holds it once,
// from the card loop.
TEST(DeckListing, UnmatchedCounterpartAddsNothing) {
    test::DeckFixture f(modelDeck({"EX 0 1 3 0 1 0"}), parameterDeck({"EX 5 1 3 0 50 0 1"}));
    f.inputs.deckEchoOn = true;
    const Lines stop = stopLines(f);
    const std::string card = "EX  0    1    3   0 0.10000E+01" + zeroReals;
    ASSERT_EQ(stop.size(), 3u);
    EXPECT_EQ(stop[0], card);
    EXPECT_EQ(f.ctx->deckListing.lines.back(), card);
    EXPECT_EQ(std::count(f.ctx->deckListing.lines.begin(), f.ctx->deckListing.lines.end(), card), 1);
}

// The listed deck is run again as a model deck: read back through the card reader, every number of
// every card is exactly the one the design used, moved values too (the values below were all
// rounded away or printed as asterisks by the fixed layouts, and moved values were once cut to
// ten digits).
TEST(DeckListing, EveryNumberReadsBackThroughTheCardReader) {
    const Lines model{"CM values the fixed layouts lost",
                      "CE",
                      "GW 1 5 0 0 -0.25 0 0 0.25 0.0004",
                      "GW 1234 5 0.5 0 -123456.789 0.5 0 0.25 15.35E-6",
                      "GS 0 0 1.00000001",
                      "GE 0",
                      "FR 0 1 0 0 145.825 0",
                      "LD 0 1 3 0 0 15.35E-6",
                      "LD 4 1234 1 0 123456.789 1E5",
                      "EX 0 1 3 0 0 1E5",
                      "KH 0 0 0 0 1.23456789 0.000123456789",
                      "EN"};
    const Lines parameters{"MO 0",
                           "GS 0 0 1.00000001",
                           "FR 0 1 0 0 145.825 0",
                           "GW 1 5 0 0 -1 0 0 1 0",
                           "GW 1234 5 2 0 0 2.5 0 0 0",
                           "EX 0 1 3 0 50 0 1"};
    const double lambda = 299.8 / 145.825;
    for (const double x : {0.0, 0.0123456789123}) {
        test::DeckFixture f(model, parameters);
        f.inputs.deckEchoOn = true;
        f.inputs.parameterValues[1] = x;
        f.inputs.parameterValues[2] = -x / 7;
        ASSERT_EQ(stopLines(f), Lines{});
        const Lines& listed = f.ctx->deckListing.lines;
        ASSERT_EQ(listed.size(), model.size());
        CardShape shape = CardShape::geometry;
        for (std::size_t n = 2; n < model.size(); ++n) {
            ASSERT_LE(listed[n].size(), 132u) << listed[n];
            const CardRecord typed = parseCard(model[n], shape);
            const CardRecord again = parseCard(listed[n], shape);
            EXPECT_EQ(again.mnemonic, typed.mnemonic) << listed[n];
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(again.integerFields[i], typed.integerFields[i]) << listed[n];
            for (int i = 0; i < 7; ++i) {
                double used = typed.realFields[i];
                if (typed.mnemonic ==
                    "GW") {  // the links of the parameter deck, as the geometry pass adds them
                    const CardRecord link = parseCard(parameters[n + 1], CardShape::geometry);
                    const double v = link.realFields[i];
                    const int k = static_cast<int>(std::fabs(v));
                    if (i < 6 && k >= 1) used += lambda * f.inputs.parameterValues[k] * v / k;
                }
                EXPECT_EQ(again.realFields[i], used) << listed[n] << " F" << i + 1;
            }
            if (typed.mnemonic == "GE") shape = CardShape::control;
        }
    }
}

}  // namespace
}  // namespace wirax
