#include "driver/analysis_run.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "driver/evaluation_state.hpp"
#include "driver/listings.hpp"
#include "geometry/card_reader.hpp"
#include "geometry/connect.hpp"
#include "geometry/geometry_deck.hpp"
#include "platform/constants.hpp"
#include "platform/fatal.hpp"
#include "platform/format.hpp"
#include "platform/keyboard.hpp"
#include "solution/loads.hpp"
#include "solution/pattern.hpp"

namespace wirax {

namespace {

// A counterpart weight below this creates no impedance target.
constexpr double targetWeightThreshold = 1.0e-12;
// A source voltage of smaller magnitude stands for 1 volt.
constexpr double voltageThreshold = 1.0e-20;

// The control-card line of the deck listing (widened where the layout would not give the values
// back).
std::string controlCardLine(const CardRecord& card) {
    std::vector<ListedField> fields{listedInteger(card.I(1), 3), listedInteger(card.I(2), 5),
                                    listedInteger(card.I(3), 5), listedInteger(card.I(4), 4),
                                    afterBlank(listedExponent(card.F(1), 11, 5))};
    for (int n = 2; n <= 5; ++n) fields.push_back(listedFixed(card.F(n), 10, 4));
    fields.push_back(listedFixed(card.F(6), 9, 4));
    return listedCardLine(card.mnemonic.substr(0, 2), fields);
}

// The model-deck card, the counterpart that fails to match it and the verdict. The model-deck card
// goes to the screen, not to the deck listing, which may already be closed.
[[noreturn]] void unmatchedCounterpart(const CardRecord& card, const CardRecord& counterpart) {
    std::string line = " " + counterpart.mnemonic.substr(0, 2) + fmtI(counterpart.I(1), 3);
    for (int n = 2; n <= 4; ++n) line += fmtI(counterpart.I(n), 5);
    for (int n = 1; n <= 6; ++n) line += fmtF(counterpart.F(n), 9, 4);
    fatalStop({controlCardLine(card), line, " ERROR IN PARNR.WAM"});
}

// A number in at least five columns, never asterisks: the faulty value must be seen.
std::string fullNumber(long long value) {
    const std::string text = fmtI(value, 5);
    return text[0] == '*' ? " " + freeInt(value) : text;
}

// The segment that a source or network port names. Given by a plain number (tag 0) it must be a
// segment of the structure, as on the LD card: nothing else would stop it before it indexes the
// segment tables.
int portSegment(const DeckReading& ctx, const CardRecord& card, int cardNumber, int tag, int m) {
    const int segment = segmentOfTag(ctx.segments, tag, m);
    const int count = ctx.segments.segmentCount;
    if (segment > count)
        fatalStop({"", " " + card.mnemonic + " DATA CARD ERROR, SEGMENT" + fullNumber(segment) +
                           " NOT IN 1 TO" + fullNumber(count) + " ON CARD NO.=" + fullNumber(cardNumber)});
    return segment;
}

void resetControlTables(DeckReading& ctx) {
    ctx.control = ControlTables{};
    for (const WeightField& w : requestWeights) ctx.weights.*w.weight = 0.0;
    ctx.control.frequencyPlan.frequencyCount = 1;
    ctx.control.frequencyPlan.startFrequency = ctx.geometry.lightSpeed;  // a wavelength of 1 m
}

void readFrequencyCard(DeckReading& ctx, const CardRecord& card) {
    FrequencyPlan& plan = ctx.control.frequencyPlan;
    plan.stepping = frequencyStepping(card.I(1));
    plan.frequencyCount = card.I(2);
    plan.startFrequency = card.F(1);
    plan.frequencyIncrement = card.F(2);
}

void readLoadCard(DeckReading& ctx, const CardRecord& card) {
    auto& loads = ctx.control.loads;
    if (static_cast<int>(loads.size()) >= maxLoads) fatalStop({"TOO MANY LOADING CARDS"});
    LoadEntry entry;
    entry.ITAG = card.I(2);
    entry.firstLoadSegment = card.I(3);
    entry.lastLoadSegment = card.I(4);
    for (int n = 0; n < 3; ++n) entry.loadValues[n] = card.F(n + 1);
    if (entry.lastLoadSegment < entry.firstLoadSegment)
        fatalStop({" DATA FAULT ON LOADING CARD NO.=" + fmtI(static_cast<long long>(loads.size()) + 1, 5),
                   "ITAG STEP1=" + fmtI(entry.firstLoadSegment, 5) +
                       "  IS GREATER THAN ITAG STEP2=" + fmtI(entry.lastLoadSegment, 5)});
    entry.type = loadTypeOf(card.I(1));
    loads.push_back(entry);
}

// The number of the next EX, NT or TL card.
int nextPortCard(const ControlTables& control) {
    return control.ports.empty() ? 1 : control.ports.back().card + 1;
}

void readSourceCard(DeckReading& ctx, const CardRecord& card) {
    const CardRecord counterpart = readControlCard(ctx.parameterDeck);
    if (counterpart.mnemonic != "EX" || counterpart.I(1) != card.I(1) || counterpart.I(2) != card.I(2))
        unmatchedCounterpart(card, counterpart);

    const SourceKindRow* kind = nullptr;
    for (const SourceKindRow& row : sourceKindRows)
        if (row.cardType == card.I(1)) kind = &row;
    if (kind == nullptr) fatalStop({"EXCITATION MODE NOT SUPPORTED"});
    SourceTable& sources = ctx.control.sources;
    if (sourceCount(sources, kind->kind) >= maxSources) fatalStop({" TOO MANY EXCITATION CARDS"});

    const int cardNumber = static_cast<int>(sources.size()) + 1;
    SourceEntry source;
    source.kind = kind->kind;
    source.segment = portSegment(ctx, card, cardNumber, card.I(2), card.I(3));
    source.voltage = Complex(card.F(1), card.F(2));
    if (std::abs(source.voltage) < voltageThreshold) source.voltage = Complex(1.0, 0.0);
    sources.push_back(source);
    PortRef port;
    port.kind = PortKind::source;
    port.sourceKind = kind->kind;
    port.card = nextPortCard(ctx.control);
    port.tag = ctx.segments.ITAG[source.segment];
    port.segment = source.segment;
    port.source = static_cast<int>(sources.size());
    ctx.control.ports.push_back(port);

    if (counterpart.F(3) >= targetWeightThreshold)
        ctx.control.targets.push_back(
            {port, Complex(counterpart.F(1), counterpart.F(2)), counterpart.F(3) * weightFactor});
}

void addPortTarget(DeckReading& ctx, const PortRef& port, Complex impedance, double weight) {
    auto& targets = ctx.control.targets;
    int portTargets = 0;
    for (const ImpedanceTarget& t : targets) portTargets += t.port.kind == PortKind::networkPort ? 1 : 0;
    if (portTargets >= maxTargets) fatalStop({"Too many impedances to optimise (NT/TL options)"});
    targets.push_back({port, impedance, weight * weightFactor});
}

void readNetworkCard(DeckReading& ctx, const CardRecord& card) {
    const CardRecord counterpart = readControlCard(ctx.parameterDeck);
    // Either network mnemonic matches either kind of model-deck card.
    bool matches = counterpart.mnemonic == "NT" || counterpart.mnemonic == "TL";
    for (int n = 1; n <= 4; ++n) matches = matches && counterpart.I(n) == card.I(n);
    if (!matches) unmatchedCounterpart(card, counterpart);

    auto& networks = ctx.control.networks;
    if (static_cast<int>(networks.size()) >= maxNetworks) fatalStop({"TOO MANY NETWORK CARDS"});
    NetworkEntry network;
    network.networkType = card.mnemonic == "NT" ? NetworkKind::twoPort : NetworkKind::straightLine;
    const int cardNumber = static_cast<int>(networks.size()) + 1;
    network.port1Segment = portSegment(ctx, card, cardNumber, card.I(1), card.I(2));
    network.port2Segment = portSegment(ctx, card, cardNumber, card.I(3), card.I(4));
    for (int n = 0; n < 6; ++n) network.networkParameters[n] = card.F(n + 1);
    // A line impedance of zero or below asks for crossed ends.
    if (network.networkType == NetworkKind::straightLine && card.F(1) <= 0.0) {
        network.networkType = NetworkKind::crossedLine;
        network.networkParameters[0] = -card.F(1);
    }
    networks.push_back(network);
    const int portCard = nextPortCard(ctx.control);
    PortRef ports[2];
    for (int port : {1, 2}) {
        const int segment = port == 1 ? network.port1Segment : network.port2Segment;
        ports[port - 1] = {PortKind::networkPort,      SourceKind{}, portCard, port,
                           ctx.segments.ITAG[segment], segment,      0};
        ctx.control.ports.push_back(ports[port - 1]);
    }

    if (counterpart.F(3) >= targetWeightThreshold)
        addPortTarget(ctx, ports[0], Complex(counterpart.F(1), counterpart.F(2)), counterpart.F(3));
    if (counterpart.F(6) >= targetWeightThreshold)
        addPortTarget(ctx, ports[1], Complex(counterpart.F(4), counterpart.F(5)), counterpart.F(6));
}

// The grid is held whole while it is worked out: its direction count, which no one field shows,
// has a limit. The fields' own ranges are the RP row's.
void checkPatternGrid(const CardRecord& card) {
    PatternRequest grid;
    grid.phiPointCount = card.I(2);
    grid.thetaRowCount = card.I(3);
    grid.thetaStartDeg = card.F(2);
    const long long directions = patternDirectionCount(grid);
    if (directions > maxPatternDirections)
        fatalStop({" IMPROPER PATTERN GRID ON RP CARD, DIRECTION COUNT IS" + fullNumber(directions),
                   " THE GRID MAY HOLD AT MOST " + freeInt(maxPatternDirections) + " DIRECTIONS"});
}

AnalysisRequest readPatternCard(bool firstEvaluation, const DeckReading& ctx, const CardRecord& card) {
    checkPatternGrid(card);
    AnalysisRequest request;
    request.analysisMode = firstEvaluation ? static_cast<AnalysisMode>(card.I(1)) : AnalysisMode::optimize;
    for (const WeightField& w : requestWeights) request.weights.*w.weight = card.F(w.field) * weightFactor;

    PatternRequest& pattern = request.pattern;
    pattern.phiPointCount = card.I(2);
    pattern.thetaRowCount = card.I(3);
    pattern.phiRangeDeg = card.F(1);
    pattern.thetaStartDeg = card.F(2);
    pattern.skyTemperature = card.F(5) < 0.0 ? 0.0 : card.F(5);
    pattern.groundTemperature = card.F(6) < 0.0 ? 0.0 : card.F(6);
    if (pattern.skyTemperature == 0.0 && pattern.groundTemperature == 0.0) {
        // Typical noise temperatures (kelvin): a warm ground dominates below 200 MHz.
        const bool low = ctx.control.frequencyPlan.startFrequency < 200.0;
        pattern.groundTemperature = low ? 1000.0 : 290.0;
        pattern.skyTemperature = low ? 200.0 : 15.0;
    }
    return request;
}

void readKernelOptions(DeckReading& ctx, const CardRecord& card) {
    ctx.control.approximationDistance = card.F(1);
    for (const WeightField& w : kernelCardWeights) ctx.weights.*w.weight = card.F(w.field) * weightFactor;
}

void readExtendedKernel(DeckReading& ctx, const CardRecord& card) {
    ctx.control.extendedKernel = card.I(1) != -1;
}

// What the card loop does with a control card.
enum class CardRole {
    table,        // fills the control tables; the loop reads on
    request,      // RP: the analysis request of the tables as they stand
    end,          // EN
    unsupported,  // a card of the deck format the program does not read
};

// A field given as 0 that stands for something else: an integer field (I1 .. I4) for another
// integer field's value or a constant, a real field (F1 .. F6) for a constant.
struct ZeroDefault {
    char kind = 0;  // 'I' or 'F'; 0 ends the list
    int field = 0;
    double value = 0;
    int sameAs = 0;  // the integer field whose value it takes instead, if not 0
};

// How a refused value follows the text of its message.
enum class ValueShown {
    fiveColumns,  // I5
    whole,        // I5, or the whole number where it does not fit
    freeReal,     // after a blank, in free format
};

// The range of one field, checked in the row's order once the defaults are applied, and the two
// lines that refuse a value outside it: an integer from low to high, a real from low to below high.
struct FieldRange {
    char kind = 0;  // 'I' or 'F'; 0 ends the list
    int field = 0;
    double low = 0, high = 0;
    const char* text = nullptr;  // the first line, up to the value
    ValueShown shown = ValueShown::whole;
    const char* rule = nullptr;       // the second line
    const char* afterHigh = nullptr;  // if set, the second line names high and goes on with this
};

constexpr double unbounded = std::numeric_limits<double>::infinity();

// One control mnemonic of the model deck: its role, the function that reads it into the tables, the
// fields whose 0 the reader sees as another value (the listing shows the card as written) and the
// ranges of its fields. Checks that must wait for the counterpart card or that join several fields
// stay with the reader.
struct ControlCardRow {
    const char* mnemonic;
    CardRole role;
    void (*read)(DeckReading& ctx, const CardRecord& card);  // the table cards'
    ZeroDefault defaults[3] = {};
    FieldRange ranges[5] = {};
};

// The card as its reader sees it, every default of the row applied.
CardRecord withDefaults(const CardRecord& card, const ControlCardRow& row) {
    CardRecord typed = card;
    for (const ZeroDefault& d : row.defaults) {
        if (d.kind == 'I' && card.I(d.field) == 0)
            typed.integerFields[d.field - 1] = d.sameAs != 0 ? card.I(d.sameAs) : static_cast<int>(d.value);
        else if (d.kind == 'F' && card.F(d.field) == 0.0)
            typed.realFields[d.field - 1] = d.value;
    }
    return typed;
}

// Stops at the first field of the (typed) card outside its range.
void checkRanges(const CardRecord& card, const ControlCardRow& row) {
    for (const FieldRange& r : row.ranges) {
        if (r.kind == 0) break;
        const bool integer = r.kind == 'I';
        const double value = integer ? card.I(r.field) : card.F(r.field);
        if (integer ? value >= r.low && value <= r.high : value >= r.low && value < r.high) continue;
        std::string first = r.text;
        switch (r.shown) {
            case ValueShown::fiveColumns:
                first += fmtI(card.I(r.field), 5);
                break;
            case ValueShown::whole:
                first += fullNumber(card.I(r.field));
                break;
            case ValueShown::freeReal:
                first += " " + freeReal(value);
                break;
        }
        std::string second = r.rule;
        if (r.afterHigh != nullptr) second += freeInt(static_cast<long long>(r.high)) + r.afterHigh;
        fatalStop({first, second});
    }
}

constexpr ControlCardRow controlCards[] = {
    {"FR", CardRole::table, readFrequencyCard, {{'I', 2, 1.0}}},  // one frequency
    {"LD", CardRole::table, readLoadCard, {{'I', 4, 0.0, 3}}},    // one segment: the last is the first
    {"EX", CardRole::table, readSourceCard},
    {"NT", CardRole::table, readNetworkCard},
    {"TL", CardRole::table, readNetworkCard},
    {"KH", CardRole::table, readKernelOptions},
    {"EK", CardRole::table, readExtendedKernel},
    // One azimuth, one polar row, the full turn of azimuth. Directions are sampled in rows of
    // azimuths over the band from the first polar angle (degrees from +z) to 180 degrees; a band
    // that leaves 0 to 180 degrees, or a negative count, would give the grid weights of no meaning.
    {"RP",
     CardRole::request,
     nullptr,
     {{'I', 2, 1.0}, {'I', 3, 1.0}, {'F', 1, 360.0}},
     {{'I', 1, 0, 4, " IMPROPER ANALYSIS MODE ON RP CARD, REQUESTED MODE IS", ValueShown::fiveColumns,
       " THE MODE MUST BE 0, 1, 2, 3 OR 4"},
      {'I', 2, 0, unbounded, " IMPROPER PATTERN GRID ON RP CARD, AZIMUTH COUNT IS", ValueShown::whole,
       " THE COUNTS MUST NOT BE NEGATIVE"},
      {'I', 3, 0, unbounded, " IMPROPER PATTERN GRID ON RP CARD, POLAR ROW COUNT IS", ValueShown::whole,
       " THE COUNTS MUST NOT BE NEGATIVE"},
      {'F', 2, 0, 180, " IMPROPER PATTERN GRID ON RP CARD, FIRST POLAR ANGLE IS", ValueShown::freeReal,
       " THE SAMPLED POLAR ANGLES MUST LIE BETWEEN 0 AND 180 DEGREES"},
      // Every row holds at least one direction.
      {'I', 3, -unbounded, maxPatternDirections, " IMPROPER PATTERN GRID ON RP CARD, POLAR ROW COUNT IS",
       ValueShown::whole, " THE GRID MAY HOLD AT MOST ", " DIRECTIONS"}}},
    {"EN", CardRole::end, nullptr},
    {"GN", CardRole::unsupported, nullptr},
    {"PT", CardRole::unsupported, nullptr},
    {"PQ", CardRole::unsupported, nullptr},
    {"XQ", CardRole::unsupported, nullptr},
    {"NE", CardRole::unsupported, nullptr},
    {"NH", CardRole::unsupported, nullptr},
    {"GD", CardRole::unsupported, nullptr},
    {"NX", CardRole::unsupported, nullptr},
    {"WG", CardRole::unsupported, nullptr},
    {"PL", CardRole::unsupported, nullptr},
    {"CP", CardRole::unsupported, nullptr},
};

// The row of a mnemonic; a card without one is refused.
const ControlCardRow& controlCardRow(const std::string& mnemonic) {
    for (const ControlCardRow& row : controlCards)
        if (mnemonic == row.mnemonic) return row;
    fatalStop({"FAULTY DATA CARD *" + mnemonic + "*"});
}

}  // namespace

void runGeometryPass(const GeometryPassSetup& setup, DeckReading& ctx) {
    GeometryPassInputs in;
    in.parameterValues = setup.inputs.parameterValues;
    in.frequencyPass = setup.frequencyPass;
    in.deckEchoOn = setup.inputs.deckEchoOn;
    SegmentTable& segments = ctx.segments;
    const int highest = readGeometryDeck(ctx.modelDeck, ctx.parameterDeck, in, ctx.deckListing, setup.screen,
                                         segments, ctx.geometry);
    // The base evaluation counts the parameters the links name.
    if (setup.inputs.evaluationIndex == 0 && highest > ctx.NNPAR) ctx.NNPAR = highest;
    if (setup.listing) openGeometryListing(*setup.listing);
    connectSegments(segments);
    if (segments.segmentCount == 0) return;
    const int faulty = finishSegmentTable(segments);
    if (setup.listing)
        listSegments(setup.listing->geometry, segments, faulty != 0 ? faulty : segments.segmentCount,
                     faulty != 0);
    if (faulty != 0) fatalStop({" SEGMENT DATA ERROR", "See file GEOMETRY.WAM"});
    if (setup.arrays) {
        SegmentArrays& a = *setup.arrays;
        a = SegmentArrays{};
        for (int i = 1; i <= segments.segmentCount; ++i) {
            a.tag.push_back(segments.ITAG[i]);
            a.centreX.push_back(segments.centreX[i]);
            a.centreY.push_back(segments.centreY[i]);
            a.centreZ.push_back(segments.centreZ[i]);
            a.dirX.push_back(segments.dirX[i]);
            a.dirY.push_back(segments.dirY[i]);
            a.dirZ.push_back(segments.dirZ[i]);
            a.length.push_back(segments.length[i]);
            a.radius.push_back(segments.radius[i]);
        }
    }
}

void startControlCards(DeckReading& ctx) {
    resetControlTables(ctx);
}

void startAnalysisRun(PassState& ctx) {
    ctx.solver.symmetryPlanned = false;
    ctx.solver.equationCount = ctx.segments.segmentCount;
    ctx.solver.blockSize = ctx.segments.sectionSegmentCount;
    ctx.analysedRequests = 0;
}

std::optional<AnalysisRequest> nextAnalysisRequest(bool firstEvaluation, DeckReading& ctx) {
    for (;;) {
        const CardRecord card = readControlCard(ctx.modelDeck);
        const std::string& m = card.mnemonic;
        // Every card up to EN is listed, so the listing runs again as the deck it came from.
        if (ctx.deckListing.open) {
            ctx.deckListing.lines.push_back(m == "EN" ? std::string("EN") : controlCardLine(card));
            if (m == "EN") ctx.deckListing.open = false;
        }
        const ControlCardRow& row = controlCardRow(m);
        const CardRecord typed = withDefaults(card, row);
        checkRanges(typed, row);
        switch (row.role) {
            case CardRole::table:
                row.read(ctx, typed);
                break;
            case CardRole::request:
                return readPatternCard(firstEvaluation, ctx, typed);
            case CardRole::end:
                return std::nullopt;
            case CardRole::unsupported:
                fatalStop({freeLine({"Option not supported:", m})});
        }
    }
}

void takeAnalysisRequest(DeckReading& ctx, const AnalysisRequest& request) {
    ctx.control.pattern = request.pattern;
    ctx.analysisMode = request.analysisMode;
    for (const WeightField& w : requestWeights) ctx.weights.*w.weight = request.weights.*w.weight;
}

}  // namespace wirax
