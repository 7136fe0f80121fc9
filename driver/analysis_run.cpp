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

// Whether a counterpart card asks for an impedance target by its weight in field F(weightField):
// the readers and the target limit's count must agree.
bool asksForTarget(const CardRecord& counterpart, int weightField) {
    return counterpart.F(weightField) >= targetWeightThreshold;
}

// The weights of one of the weight tables from the fields of their card.
template <std::size_t N>
void readCardWeights(const WeightField (&fields)[N], const CardRecord& card, MeritWeights& to) {
    for (const WeightField& w : fields) to.*w.weight = card.F(w.field) * weightFactor;
}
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

// A control card as its reader and its checks see it.
struct ControlCard {
    CardRecord card;         // the row's defaults applied
    CardRecord counterpart;  // the parameter-deck card that matches it, for the cards that have one
};

void resetControlTables(DeckReading& ctx) {
    ctx.control = ControlTables{};
    for (const WeightField& w : requestWeights) ctx.weights.*w.weight = 0.0;
    ctx.control.frequencyPlan.frequencyCount = 1;
    ctx.control.frequencyPlan.startFrequency = ctx.geometry.lightSpeed;  // a wavelength of 1 m
}

// The kind of source whose EX type is cardType, or null.
const SourceKindRow* sourceKindOfType(int cardType) {
    for (const SourceKindRow& row : sourceKindRows)
        if (row.cardType == cardType) return &row;
    return nullptr;
}

bool isSourceType(int cardType) {
    return sourceKindOfType(cardType) != nullptr;
}

// A card's number among the cards of its table, which is also what the table holds with it.
int loadCardNumber(const DeckReading& ctx, const ControlCard&) {
    return static_cast<int>(ctx.control.loads.size()) + 1;
}
int sourceCardNumber(const DeckReading& ctx, const ControlCard&) {
    return static_cast<int>(ctx.control.sources.size()) + 1;
}
int networkCardNumber(const DeckReading& ctx, const ControlCard&) {
    return static_cast<int>(ctx.control.networks.size()) + 1;
}

// Each kind of source has a limit of its own; a type of no kind counts none (its own check refuses
// it).
int sourcesOfItsKindWith(const DeckReading& ctx, const ControlCard& c) {
    const SourceKindRow* kind = sourceKindOfType(c.card.I(1));
    return kind == nullptr ? 0 : sourceCount(ctx.control.sources, kind->kind) + 1;
}

// The targets at network ports with those the counterpart asks for (a weight on port 1, on port 2).
int portTargetsWith(const DeckReading& ctx, const ControlCard& c) {
    int count = 0;
    for (const ImpedanceTarget& t : ctx.control.targets)
        count += t.port.kind == PortKind::networkPort ? 1 : 0;
    for (int weight : {3, 6}) count += asksForTarget(c.counterpart, weight) ? 1 : 0;
    return count;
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

// What one check of a card asks.
enum class CheckKind {
    none,          // ends the list
    counterpart,   // the next parameter-deck card has one of the mnemonics and the card's leading I fields
    allowedValue,  // an integer field holds a value that the predicate accepts
    limit,         // what the card's table holds with it does not pass the limit
    segment,       // a (tag, segment) field pair names a segment of the structure
    ordered,       // one integer field is not above another
    joined,        // several fields together, as a function
};

// One check of a card, applied after its ranges and in the row's order: the first that fails stops
// the run with its lines.
struct CardCheck {
    CheckKind kind = CheckKind::none;
    // counterpart: how many leading integer fields agree; allowedValue: the field; segment: the tag
    // and segment fields; ordered: the field that must not be above the second
    int first = 0, second = 0;
    const char* mnemonics[2] = {};  // counterpart
    bool (*allowed)(int value) = nullptr;
    // limit: what the table holds with the card; segment, ordered: the card's number among its kind
    int (*count)(const DeckReading& ctx, const ControlCard& c) = nullptr;
    int limit = 0;
    // allowedValue, limit: the line; ordered: the first line up to the card's number, then the texts
    // before each field's value
    const char* text[3] = {};
    void (*joined)(const CardRecord& card) = nullptr;
};

constexpr CardCheck counterpartCard(const char* mnemonic, const char* other, int agreeingFields) {
    CardCheck c;
    c.kind = CheckKind::counterpart;
    c.mnemonics[0] = mnemonic;
    c.mnemonics[1] = other;
    c.first = agreeingFields;
    return c;
}

constexpr CardCheck allowedValue(int field, bool (*allowed)(int), const char* line) {
    CardCheck c;
    c.kind = CheckKind::allowedValue;
    c.first = field;
    c.allowed = allowed;
    c.text[0] = line;
    return c;
}

constexpr CardCheck tableLimit(int (*heldWithCard)(const DeckReading&, const ControlCard&), int limit,
                               const char* line) {
    CardCheck c;
    c.kind = CheckKind::limit;
    c.count = heldWithCard;
    c.limit = limit;
    c.text[0] = line;
    return c;
}

constexpr CardCheck namedSegment(int tagField, int segmentField,
                                 int (*cardNumber)(const DeckReading&, const ControlCard&)) {
    CardCheck c;
    c.kind = CheckKind::segment;
    c.first = tagField;
    c.second = segmentField;
    c.count = cardNumber;
    return c;
}

constexpr CardCheck orderedFields(int lowField, int highField,
                                  int (*cardNumber)(const DeckReading&, const ControlCard&),
                                  const char* title, const char* beforeLow, const char* beforeHigh) {
    CardCheck c;
    c.kind = CheckKind::ordered;
    c.first = lowField;
    c.second = highField;
    c.count = cardNumber;
    c.text[0] = title;
    c.text[1] = beforeLow;
    c.text[2] = beforeHigh;
    return c;
}

constexpr CardCheck joinedFields(void (*check)(const CardRecord&)) {
    CardCheck c;
    c.kind = CheckKind::joined;
    c.joined = check;
    return c;
}

// Stops the run where the card fails the check; the counterpart check reads the counterpart into c.
void applyCheck(DeckReading& ctx, const CardCheck& check, ControlCard& c) {
    const CardRecord& card = c.card;
    switch (check.kind) {
        case CheckKind::none:
            return;
        case CheckKind::counterpart: {
            c.counterpart = readControlCard(ctx.parameterDeck);
            bool matches = false;
            for (const char* m : check.mnemonics)
                matches = matches || (m != nullptr && c.counterpart.mnemonic == m);
            for (int n = 1; n <= check.first; ++n) matches = matches && c.counterpart.I(n) == card.I(n);
            if (!matches) unmatchedCounterpart(card, c.counterpart);
            return;
        }
        case CheckKind::allowedValue:
            if (!check.allowed(card.I(check.first))) fatalStop({check.text[0]});
            return;
        case CheckKind::limit:
            if (check.count(ctx, c) > check.limit) fatalStop({check.text[0]});
            return;
        case CheckKind::segment: {
            // Given by a plain number (tag 0) it must be a segment of the structure, as on the LD
            // card: nothing else would stop it before it indexes the segment tables.
            const int segment = segmentOfTag(ctx.segments, card.I(check.first), card.I(check.second));
            const int count = ctx.segments.segmentCount;
            if (segment > count)
                fatalStop({"", " " + card.mnemonic + " DATA CARD ERROR, SEGMENT" + fullNumber(segment) +
                                   " NOT IN 1 TO" + fullNumber(count) +
                                   " ON CARD NO.=" + fullNumber(check.count(ctx, c))});
            return;
        }
        case CheckKind::ordered:
            if (card.I(check.first) > card.I(check.second))
                fatalStop({check.text[0] + fmtI(check.count(ctx, c), 5),
                           check.text[1] + fmtI(card.I(check.first), 5) + check.text[2] +
                               fmtI(card.I(check.second), 5)});
            return;
        case CheckKind::joined:
            check.joined(card);
            return;
    }
}

void readFrequencyCard(DeckReading& ctx, const ControlCard& c) {
    const CardRecord& card = c.card;
    FrequencyPlan& plan = ctx.control.frequencyPlan;
    plan.stepping = frequencyStepping(card.I(1));
    plan.frequencyCount = card.I(2);
    plan.startFrequency = card.F(1);
    plan.frequencyIncrement = card.F(2);
}

void readLoadCard(DeckReading& ctx, const ControlCard& c) {
    const CardRecord& card = c.card;
    LoadEntry entry;
    entry.ITAG = card.I(2);
    entry.firstLoadSegment = card.I(3);
    entry.lastLoadSegment = card.I(4);
    for (int n = 0; n < 3; ++n) entry.loadValues[n] = card.F(n + 1);
    // The conversion refuses a type without a value, after the card's checks.
    entry.type = loadTypeOf(card.I(1));
    ctx.control.loads.push_back(entry);
}

// The number of the next EX, NT or TL card.
int nextPortCard(const ControlTables& control) {
    return control.ports.empty() ? 1 : control.ports.back().card + 1;
}

void readSourceCard(DeckReading& ctx, const ControlCard& c) {
    const CardRecord& card = c.card;
    const SourceKindRow* kind = sourceKindOfType(card.I(1));
    SourceTable& sources = ctx.control.sources;
    SourceEntry source;
    source.kind = kind->kind;
    source.segment = segmentOfTag(ctx.segments, card.I(2), card.I(3));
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

    const CardRecord& counterpart = c.counterpart;
    if (asksForTarget(counterpart, 3))
        ctx.control.targets.push_back(
            {port, Complex(counterpart.F(1), counterpart.F(2)), counterpart.F(3) * weightFactor});
}

void readNetworkCard(DeckReading& ctx, const ControlCard& c) {
    const CardRecord& card = c.card;
    NetworkEntry network;
    network.networkType = card.mnemonic == "NT" ? NetworkKind::twoPort : NetworkKind::straightLine;
    network.port1Segment = segmentOfTag(ctx.segments, card.I(1), card.I(2));
    network.port2Segment = segmentOfTag(ctx.segments, card.I(3), card.I(4));
    for (int n = 0; n < 6; ++n) network.networkParameters[n] = card.F(n + 1);
    // A line impedance of zero or below asks for crossed ends.
    if (network.networkType == NetworkKind::straightLine && card.F(1) <= 0.0) {
        network.networkType = NetworkKind::crossedLine;
        network.networkParameters[0] = -card.F(1);
    }
    ctx.control.networks.push_back(network);
    const int portCard = nextPortCard(ctx.control);
    PortRef ports[2];
    for (int port : {1, 2}) {
        const int segment = port == 1 ? network.port1Segment : network.port2Segment;
        ports[port - 1] = {PortKind::networkPort,      SourceKind{}, portCard, port,
                           ctx.segments.ITAG[segment], segment,      0};
        ctx.control.ports.push_back(ports[port - 1]);
    }

    const CardRecord& counterpart = c.counterpart;
    auto& targets = ctx.control.targets;
    if (asksForTarget(counterpart, 3))
        targets.push_back(
            {ports[0], Complex(counterpart.F(1), counterpart.F(2)), counterpart.F(3) * weightFactor});
    if (asksForTarget(counterpart, 6))
        targets.push_back(
            {ports[1], Complex(counterpart.F(4), counterpart.F(5)), counterpart.F(6) * weightFactor});
}

AnalysisRequest readPatternCard(bool firstEvaluation, const DeckReading& ctx, const CardRecord& card) {
    AnalysisRequest request;
    request.analysisMode = firstEvaluation ? static_cast<AnalysisMode>(card.I(1)) : AnalysisMode::optimize;
    readCardWeights(requestWeights, card, request.weights);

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

void readKernelOptions(DeckReading& ctx, const ControlCard& c) {
    ctx.control.approximationDistance = c.card.F(1);
    readCardWeights(kernelCardWeights, c.card, ctx.weights);
}

void readExtendedKernel(DeckReading& ctx, const ControlCard& c) {
    ctx.control.extendedKernel = c.card.I(1) != -1;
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
// fields whose 0 the reader sees as another value (the listing shows the card as written), the
// ranges of its fields, and the checks that follow them in the row's order: its counterpart, allowed
// values, table limits, the segments it names, ordered and joined fields. A reader sees only a card
// that passed them all (the load type is refused by its conversion, in the reader).
struct ControlCardRow {
    const char* mnemonic;
    CardRole role;
    void (*read)(DeckReading& ctx, const ControlCard& c);  // the table cards'
    ZeroDefault defaults[3] = {};
    FieldRange ranges[5] = {};
    CardCheck checks[5] = {};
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

// NT and TL: either network mnemonic matches either kind of model-deck card, on all four integer
// fields; both ports must name segments; the counterpart's weights may ask for up to two targets.
constexpr ControlCardRow networkCardRow(const char* mnemonic) {
    return {
        mnemonic,
        CardRole::table,
        readNetworkCard,
        {},
        {},
        {counterpartCard("NT", "TL", 4), tableLimit(networkCardNumber, maxNetworks, "TOO MANY NETWORK CARDS"),
         namedSegment(1, 2, networkCardNumber), namedSegment(3, 4, networkCardNumber),
         tableLimit(portTargetsWith, maxTargets, "Too many impedances to optimise (NT/TL options)")}};
}

constexpr ControlCardRow controlCards[] = {
    {"FR", CardRole::table, readFrequencyCard, {{'I', 2, 1.0}}},  // one frequency
    {"LD",
     CardRole::table,
     readLoadCard,
     {{'I', 4, 0.0, 3}},  // one segment: the last is the first
     {},
     {tableLimit(loadCardNumber, maxLoads, "TOO MANY LOADING CARDS"),
      orderedFields(3, 4, loadCardNumber,
                    " DATA FAULT ON LOADING CARD NO.=", "ITAG STEP1=", "  IS GREATER THAN ITAG STEP2=")}},
    // The counterpart agrees on the type and the tag; the segment numbers may differ.
    {"EX",
     CardRole::table,
     readSourceCard,
     {},
     {},
     {counterpartCard("EX", nullptr, 2), allowedValue(1, isSourceType, "EXCITATION MODE NOT SUPPORTED"),
      tableLimit(sourcesOfItsKindWith, maxSources, " TOO MANY EXCITATION CARDS"),
      namedSegment(2, 3, sourceCardNumber)}},
    networkCardRow("NT"),
    networkCardRow("TL"),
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
       ValueShown::whole, " THE GRID MAY HOLD AT MOST ", " DIRECTIONS"}},
     {joinedFields(checkPatternGrid)}},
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
        ControlCard typed{withDefaults(card, row), CardRecord{}};
        checkRanges(typed.card, row);
        for (const CardCheck& check : row.checks) applyCheck(ctx, check, typed);
        switch (row.role) {
            case CardRole::table:
                row.read(ctx, typed);
                break;
            case CardRole::request:
                return readPatternCard(firstEvaluation, ctx, typed.card);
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
    copyWeights(requestWeights, request.weights, ctx.weights);
}

}  // namespace wirax
