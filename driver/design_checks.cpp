/*
 * Runs the design rules over each frequency pass of the first evaluation, and tests how far the
 * results depend on the segmentation. The rule check walks the decks without solving anything,
 * merging repeated findings of several passes into the worst one. The segmentation check reads the
 * given model's segment table, evaluates the decks as they stand, rewrites them for finer wires,
 * evaluates again and compares impedances, gains and merit. The rewriting needs the given table,
 * so the first geometry pass has to come before it. Both checks hand back a report of text lines
 * with one flag.
 */
#include "driver/design_checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "driver/analysis_run.hpp"
#include "driver/analysis_sequence.hpp"
#include "driver/engine.hpp"
#include "driver/evaluation.hpp"
#include "geometry/card_reader.hpp"
#include "platform/fatal.hpp"
#include "platform/output.hpp"
#include "solution/design_checks.hpp"
#include "solution/loads.hpp"

namespace wirax {

namespace {

constexpr const char* noRequest = " NO RP CARD IN INPUT.WAM: NOTHING IS ANALYSED";

// A pass of the first evaluation of the decks: no listing, no keyboard, no clock, every parameter
// 0, its screen lines into `quiet`.
struct FirstEvaluationPass {
    // Held by reference, like the two deck texts whose addresses go into `ctx`, so the sink and
    // both decks must outlive this object.
    OutputSink& quiet;
    EvaluationInputs inputs;
    std::unique_ptr<DeckReading> ctx = std::make_unique<DeckReading>();

    FirstEvaluationPass(const DeckText& model, const DeckText& parameters, OutputSink& screen)
        : quiet(screen) {
        ctx->modelDeck.text = &model;
        ctx->parameterDeck.text = &parameters;
    }
    // The pass's geometry and control cards up to the next RP card.
    void start(int pass) {
        // Both decks are read from the top again on every pass, because the geometry is rebuilt at
        // each frequency. The geometry pass comes before the control cards, whose checks use its
        // segment table and wavelength.
        rewindDeck(ctx->modelDeck);
        rewindDeck(ctx->parameterDeck);
        runGeometryPass({inputs, pass, quiet, nullptr, nullptr}, *ctx);
        startControlCards(*ctx);
    }
};

// Text for a segment given by its absolute 1-based number in table `t`. A scratch finding is
// passed to nameSegments to obtain the tag and the number printed with it; a number outside the
// table is printed as it is and never used as an index.
std::string segmentName(const SegmentTable& t, int k) {
    if (k < 1 || k > t.segmentCount) return "SEGMENT " + std::to_string(k);
    DesignFinding f;
    f.segment = k;
    nameSegments(t, f);
    return "TAG " + std::to_string(f.tag) + " SEGMENT " + std::to_string(f.number);
}

// The first two characters of a line in upper case, padded with blanks: "gw 1 9" gives "GW" and a
// lone "e" gives "E ". An empty line gives two blanks, so comparing with a card name needs no
// length test.
std::string mnemonicOf(const std::string& line) {
    std::string m = line.substr(0, 2);
    m.resize(2, ' ');
    upcaseCard(m);
    return m;
}

// Where the middle piece of a segment, or the first piece (a slope source sits at the minus end),
// lies on the finer wires; position m counts within a tag, or absolutely for tag 0, alike.
int finerMiddle(int m) {
    // With a factor of 3, segment 4 becomes pieces 10, 11 and 12: this gives 3 * 4 - 1 = 11,
    // finerFirst gives 10 and finerLast 12. Numbers below 1 pass through all three functions
    // unchanged, so a special or refused value keeps its meaning.
    return m >= 1 ? finerFactor * m - finerFactor / 2 : m;
}
int finerFirst(int m) {
    return m >= 1 ? finerFactor * (m - 1) + 1 : m;
}
int finerLast(int m) {
    return m >= 1 ? finerFactor * m : m;
}

// EX and NT/TL cards of either deck moved onto the finer wires.
std::string finerSourceOrPort(const std::string& line, const std::string& mnemonic) {
    // Only the position fields change, the tag field stays. That is enough because each wire
    // card's count is multiplied by the same factor, so a position scales alike within a tag and
    // over the whole structure.
    const CardRecord card = parseCard(line, CardShape::control);
    if (mnemonic == "EX") {
        if (card.I(3) < 1) return line;
        // Type 5 goes to the first piece and type 0 to the middle one: segment 4 becomes 10 or 11.
        // An EX card of another type is returned untouched.
        if (card.I(1) == 5) return withIntegerFields(line, CardShape::control, {{3, finerFirst(card.I(3))}});
        if (card.I(1) == 0) return withIntegerFields(line, CardShape::control, {{3, finerMiddle(card.I(3))}});
        return line;
    }
    // A network or line card names its two ports by fields 2 and 4, and both move to the middle
    // piece of their segment.
    return withIntegerFields(line, CardShape::control,
                             {{2, finerMiddle(card.I(2))}, {4, finerMiddle(card.I(4))}});
}

// An LD card on the finer wires: a load per length over the same stretch of wire, a load on each
// segment as one card per segment it reached, on that segment's middle piece.
std::vector<std::string> finerLoad(const std::string& line, const SegmentTable& t) {
    const CardRecord card = parseCard(line, CardShape::control);
    const int type = card.I(1), tag = card.I(2), first = card.I(3);
    // A zero in field 4 means a single segment, the one in field 3.
    const int last = card.I(4) == 0 ? first : card.I(4);
    const bool perLength = type == static_cast<int>(LoadType::seriesPerMetre) ||
                           type == static_cast<int>(LoadType::parallelPerMetre) ||
                           type == static_cast<int>(LoadType::conductivity);
    const bool onSegments = type == static_cast<int>(LoadType::seriesOnSegment) ||
                            type == static_cast<int>(LoadType::parallelOnSegment) ||
                            type == static_cast<int>(LoadType::impedance);
    const bool wholeStructure = tag == 0 && first == 0 && card.I(4) == 0;
    const bool wholeTag = tag != 0 && first == 0;
    if (perLength) {
        // A card for the whole structure or a whole tag already covers all the new pieces, so it
        // needs no new numbers. A reversed range is also left as it is.
        if (wholeStructure || wholeTag || last < first) return {line};
        // The stretch keeps its ends: segments 3 to 5 become pieces 7 to 15. The values need no
        // scaling, since they are per length and the wire covered is the same.
        return {withIntegerFields(line, CardShape::control, {{3, finerFirst(first)}, {4, finerLast(last)}})};
    }
    if (!onSegments) return {line};  // refused by its number, as before
    int from = first, to = last;
    if (wholeStructure) {
        from = 1;
        to = t.segmentCount;
    } else if (tag != 0) {
        // Positions count within the tag here, so the upper end is bounded by the number of
        // segments carrying that tag, found by scanning the 1-based table.
        int count = 0;
        for (int i = 1; i <= t.segmentCount; ++i)
            if (t.ITAG[i] == tag) ++count;
        if (wholeTag) from = 1;
        to = wholeTag ? count : std::min(last, count);
    }
    // Nothing reached: the same fault, or the same nothing, on the finer wires.
    if (from < 1 || to < from) return {line};
    // Segments 2 to 4 give three cards, at pieces 5, 8 and 11. A single card over 5 to 11 would
    // load the pieces between them as well and so change the total load.
    std::vector<std::string> cards;
    for (int k = from; k <= to; ++k)
        cards.push_back(
            withIntegerFields(line, CardShape::control, {{3, finerMiddle(k)}, {4, finerMiddle(k)}}));
    return cards;
}

std::string fixed(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string impedanceText(Complex z) {
    return "(" + fixed(z.real(), 3) + " " + fixed(z.imag(), 3) + ")";
}

// A relative change in per cent; none when the figure was 0 and still is.
double percentChange(double before, double change) {
    // Divides by the magnitude of the old figure, so the sign of the result is that of `change`. A
    // change away from 0 has no percentage and is returned as infinity, which percentText prints
    // as "FROM 0" and which exceeds any limit.
    if (before != 0.0) return 100.0 * change / std::fabs(before);
    return change == 0.0 ? 0.0 : HUGE_VAL;
}

std::string percentText(double percent) {
    return std::isfinite(percent) ? fixed(percent, 2) + " %" : "FROM 0";
}

}  // namespace

std::vector<DesignFinding> runDesignChecks(const DeckText& model, const DeckText& parameters) {
    BufferSink quiet;
    FirstEvaluationPass first(model, parameters, quiet);
    DeckReading* ctx = first.ctx.get();
    // Each finding once, at the pass where it is furthest past its limit.
    std::map<std::tuple<int, int, int, int>, DesignFinding> worst;
    const auto add = [&](const std::vector<DesignFinding>& found) {
        for (const DesignFinding& f : found) {
            // The frequency is not part of the key, so the same finding at several passes falls on
            // one entry. The RP card number is, so findings on different RP cards stay apart.
            const auto key =
                std::make_tuple(static_cast<int>(f.rule), f.patternCard, f.segment, f.otherSegment);
            const auto it = worst.find(key);
            if (it == worst.end())
                worst.emplace(key, f);
            else if (findingSeverity(f) > findingSeverity(it->second))
                it->second = f;
        }
    };
    int pass = 0;
    // The pass count is known only once the control cards have been read, so the loop tests it
    // after the pass, against the plan just read.
    do {
        first.start(pass);
        const SegmentTable& t = ctx->segments;
        int card = 0;
        while (const std::optional<AnalysisRequest> request = nextAnalysisRequest(true, *ctx)) {
            takeAnalysisRequest(*ctx, *request);
            ++card;
            const double mhz = passFrequencyChecked(ctx->control.frequencyPlan, pass, ctx->geometry);
            // The geometry is the same for every RP card of a pass, so these rules run once, at
            // the first one. They wait for that card because the frequency comes from the control
            // cards before it.
            if (card == 1) {
                const double wavelength = ctx->geometry.wavelength;
                add(checkSegmentLengths(t, wavelength, mhz));
                add(checkWireRadii(t, wavelength, mhz));
                add(checkLengthSteps(t));
                add(checkRadiusSteps(t));
                add(checkWireSpacing(t));
            }
            // Sources and kernel choice can change between RP cards, so these rules run for each
            // request, on the tables as they stand at that card.
            add(checkKernelRange(t, ctx->control.extendedKernel));
            add(checkSources(t, ctx->control.sources));
            add(checkPatternGrid(request->pattern, card));
        }
        if (card == 0) fatalStop({noRequest});
        ++pass;
    } while (pass < ctx->control.frequencyPlan.frequencyCount);
    std::vector<DesignFinding> findings;
    for (const auto& entry : worst) findings.push_back(entry.second);
    return groupFindings(std::move(findings));
}

DesignFigures evaluateFirstDesign(const DeckText& model, const DeckText& parameters,
                                  const RunOptions& options) {
    // Starts from default options and copies only what affects the computation or its
    // interruption. The caller's observer and listing directory are not carried over, so this
    // evaluation reports nothing to them.
    RunOptions quiet;
    quiet.threads = options.threads;
    quiet.segmentLimit = options.segmentLimit;
    quiet.clock = nullptr;
    quiet.keyboard = options.keyboard;
    quiet.stop = options.stop;
    EvaluateRequest request;
    // The segment arrays are requested only to count the segments; without them segmentCount below
    // could not be filled.
    request.segments = true;
    const EvaluationResult result = evaluate(DeckPair{model, parameters}, {}, quiet, request);
    DesignFigures figures;
    figures.merit = result.merit;
    if (!result.passes.empty()) figures.segmentCount = static_cast<int>(result.passes[0].segments.tag.size());
    for (const PassFigures& pass : result.passes) {
        AnalysisFigures a;
        a.frequencyMHz = pass.frequencyMHz;
        a.forwardGainDb = pass.forwardGainDb;
        a.integratedGainDb = pass.integratedGainDb;
        for (const PortFigures& port : pass.ports)
            if (port.kind != PortKind::networkPort) {
                // Impedance and segment are pushed together, so one index serves both lists.
                // Network ports are left out.
                a.sourceImpedance.push_back(port.impedance);
                a.sourceSegments.push_back(port.segment);
            }
        figures.analyses.push_back(std::move(a));
    }
    return figures;
}

// Walks the model deck by section, so that a line is rewritten only where its mnemonic is a card:
// text before CE that happens to start with "GW" is copied unchanged. The section advances after
// the line is handled, so CE, GE and EN themselves still belong to the section they close.
FinerDecks finerDecks(const DeckText& model, const DeckText& parameters, const SegmentTable& segments) {
    FinerDecks out;
    out.model.name = model.name;
    out.parameters.name = parameters.name;
    enum class Section { comments, geometry, control, after } section = Section::comments;
    int loadCards = 0;
    for (const std::string& line : model.lines) {
        const std::string m = mnemonicOf(line);
        std::vector<std::string> cards{line};
        if (section == Section::geometry && (m == "GW" || m == "GA" || m == "GH")) {
            const CardRecord card = parseCard(line, CardShape::geometry);
            // A wire of 7 segments becomes one of 21. A count below 1 is kept, so the finer run
            // meets the same value as the given one.
            if (card.I(2) >= 1)
                cards = {withIntegerFields(line, CardShape::geometry, {{2, finerFactor * card.I(2)}})};
        } else if (section == Section::control && (m == "EX" || m == "NT" || m == "TL")) {
            cards = {finerSourceOrPort(line, m)};
        } else if (section == Section::control && m == "LD") {
            cards = finerLoad(line, segments);
            // Counts the cards written, not those read, since one LD card can turn into many.
            loadCards += static_cast<int>(cards.size());
        }
        out.model.lines.insert(out.model.lines.end(), cards.begin(), cards.end());
        if (section == Section::comments && m == "CE")
            section = Section::geometry;
        else if (section == Section::geometry && m == "GE")
            section = Section::control;
        else if (section == Section::control && m == "EN")
            section = Section::after;
    }
    if (loadCards > maxLoads) {
        out.refusal = "THE FINER MODEL WOULD NEED " + std::to_string(loadCards) +
                      " LD CARDS, ABOVE THE LIMIT OF " + std::to_string(maxLoads);
        // Returning here leaves both decks without lines, so a caller must test `refusal` before
        // evaluating them.
        out.model.lines.clear();
        return out;
    }
    // The counterparts must match their model-deck cards, so they move alike; the geometry links
    // name no segment.
    for (const std::string& line : parameters.lines) {
        const std::string m = mnemonicOf(line);
        out.parameters.lines.push_back(m == "EX" || m == "NT" || m == "TL" ? finerSourceOrPort(line, m)
                                                                           : line);
    }
    return out;
}

FinerCheck runFinerCheck(const DeckText& model, const DeckText& parameters, const RunOptions& options) {
    FinerCheck check;
    // The given model's table, for the segment limit and the loads that reach several segments.
    BufferSink quiet;
    FirstEvaluationPass first(model, parameters, quiet);
    // Fills the segment table that `table` refers to; `first` must stay alive as long as that
    // reference is used.
    first.start(0);
    const SegmentTable& table = first.ctx->segments;
    // Multiplied in 64 bits before the comparison with the limit. With a factor of 3, a
    // 400-segment model needs 1200.
    const long long finerCount = static_cast<long long>(finerFactor) * table.segmentCount;
    const int limit = options.segmentLimit > 0 ? std::min(options.segmentLimit, maxSegments) : maxSegments;
    const std::string factor = std::to_string(finerFactor);
    if (finerCount > limit) {
        check.lines.push_back(" FINER: SKIPPED: CUT " + factor + " TIMES FINER THE MODEL WOULD HAVE " +
                              std::to_string(finerCount) + " SEGMENTS, ABOVE THE LIMIT OF " +
                              std::to_string(limit));
        // A skipped check leaves `flagged` false, so only its line tells it apart from one that
        // found no large change.
        return check;
    }
    // First as given: a card the run refuses stops the check as it would stop the run.
    const DesignFigures given = evaluateFirstDesign(model, parameters, options);
    const FinerDecks decks = finerDecks(model, parameters, table);
    if (!decks.refusal.empty()) {
        check.lines.push_back(" FINER: SKIPPED: " + decks.refusal);
        return check;
    }
    DesignFigures finer;
    try {
        finer = evaluateFirstDesign(decks.model, decks.parameters, options);
    } catch (const FatalStop& stop) {
        // A stop in the finer run gets a heading line, so its message is not taken for a fault of
        // the given decks. The exit status is passed on unchanged.
        std::vector<std::string> lines{" FINER: THE MODEL CUT " + factor + " TIMES FINER STOPPED:"};
        lines.insert(lines.end(), stop.lines.begin(), stop.lines.end());
        throw FatalStop(std::move(lines), stop.exitStatus);
    }
    check.lines.push_back(" FINER: EVERY GW, GA AND GH WIRE CUT " + factor +
                          " TIMES FINER: " + std::to_string(table.segmentCount) + " -> " +
                          std::to_string(finer.segmentCount) + " SEGMENTS");
    int compared = 0, flagged = 0;
    // Counts each comparison as it is printed, so the closing summary has to come after the last
    // call.
    const auto verdict = [&](bool over) {
        ++compared;
        if (over) ++flagged;
        return over ? " FLAG" : " OK";
    };
    // Only passes that both runs have are compared; a difference in their number gets a flagged
    // line of its own after the loop.
    const std::size_t count = std::min(given.analyses.size(), finer.analyses.size());
    for (std::size_t n = 0; n < count; ++n) {
        const AnalysisFigures& a = given.analyses[n];
        const AnalysisFigures& b = finer.analyses[n];
        const std::string head = " FINER " + fixed(a.frequencyMHz, 3) + " MHZ";
        for (std::size_t s = 0; s < a.sourceImpedance.size() && s < b.sourceImpedance.size(); ++s) {
            // The magnitude of the complex difference, so a shift in reactance alone counts too:
            // from 50 + 0j to 50 + 1j is 1 ohm or 2 %, which is still OK because the limit itself
            // passes.
            const double change = std::abs(b.sourceImpedance[s] - a.sourceImpedance[s]);
            const double percent = percentChange(std::abs(a.sourceImpedance[s]), change);
            check.lines.push_back(head + " SOURCE " + segmentName(table, a.sourceSegments[s]) + " Z " +
                                  impedanceText(a.sourceImpedance[s]) + " FINER " +
                                  impedanceText(b.sourceImpedance[s]) + " CHANGE " + fixed(change, 3) +
                                  " OHMS " + percentText(percent) + verdict(!(percent <= finerPercentLimit)));
        }
        // Gains are compared by their difference in dB, not in per cent, since a decibel figure is
        // already a ratio and may lie near 0.
        const auto gainLine = [&](const char* name, double before, double after) {
            const double change = after - before;
            check.lines.push_back(head + " " + name + " " + fixed(before, 3) + " FINER " + fixed(after, 3) +
                                  " CHANGE " + fixed(change, 3) + " DB" +
                                  verdict(!(std::fabs(change) <= finerGainLimitDb)));
        };
        gainLine("FORWARD GAIN", a.forwardGainDb, b.forwardGainDb);
        gainLine("INTEGRATED GAIN", a.integratedGainDb, b.integratedGainDb);
    }
    if (given.analyses.size() != finer.analyses.size())
        check.lines.push_back(" FINER: THE FINER MODEL RAN " + std::to_string(finer.analyses.size()) +
                              " FREQUENCY PASSES, THE GIVEN ONE " + std::to_string(given.analyses.size()) +
                              verdict(true));
    const double meritChange = finer.merit - given.merit;
    // The percentage is taken from the size of the change, so an improved merit is flagged like a
    // worse one; the signed change is printed beside it.
    const double meritPercent = percentChange(given.merit, std::fabs(meritChange));
    check.lines.push_back(" FINER MERIT " + fixed(given.merit, 5) + " FINER " + fixed(finer.merit, 5) +
                          " CHANGE " + fixed(meritChange, 5) + " " + percentText(meritPercent) +
                          verdict(!(meritPercent <= finerPercentLimit)));
    check.flagged = flagged > 0;
    check.lines.push_back(" FINER: " + std::to_string(flagged) + " OF " + std::to_string(compared) +
                          " FIGURES CHANGE BY MORE THAN 2 % OR 0.1 DB");
    return check;
}

CheckReport checkDesign(const DeckPair& decks) {
    CheckReport report;
    const std::vector<DesignFinding> findings = runDesignChecks(decks.model, decks.parameters);
    for (const DesignFinding& f : findings) report.lines.push_back(findingLine(f));
    report.found = !findings.empty();
    report.lines.push_back(report.found ? " CHECKS: " + std::to_string(findings.size()) + " FOUND"
                                        : " CHECKS: NOTHING FOUND");
    return report;
}

CheckReport checkSegmentation(const DeckPair& decks, const RunOptions& options) {
    // Not const, so that the lines can be moved into the report.
    FinerCheck check = runFinerCheck(decks.model, decks.parameters, options);
    return {std::move(check.lines), check.flagged};
}

}  // namespace wirax
