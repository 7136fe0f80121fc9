#pragma once
// The design checks and the segmentation check of a deck pair: what `wirax --check` and
// `wirax --check --finer` print. Neither writes a file or changes a run.
#include <string>
#include <vector>

#include "driver/engine.hpp"
#include "geometry/design_checks.hpp"
#include "geometry/segment_table.hpp"
#include "platform/complex.hpp"
#include "platform/files.hpp"

namespace wirax {

class OutputSink;

// Every design rule on the first evaluation's model at every frequency pass of the deck (the
// geometry at each pass, the sources, kernel and grid of each RP card), each finding once, at the
// pass where it is worst. A deck that a run could not read stops with the run's message.
std::vector<DesignFinding> runDesignChecks(const DeckText& model, const DeckText& parameters);

// The figures of one frequency pass of the first evaluation (of its last RP card).
struct AnalysisFigures {
    double frequencyMHz = 0;
    std::vector<Complex> sourceImpedance;  // ohms, of every EX card in deck order
    std::vector<int> sourceSegments;       // the segment of each
    double forwardGainDb = 0, integratedGainDb = 0;
};
struct DesignFigures {
    std::vector<AnalysisFigures> analyses;  // one per frequency pass
    double merit = 0;
    int segmentCount = 0;  // of the first pass
};
// The first evaluation of the design as the decks give it (every parameter 0) through the engine,
// on the threads, segment limit, keyboard and stop flag of `options`, its screen lines dropped and no
// file written; a deck a run could not evaluate stops with the run's message.
DesignFigures evaluateFirstDesign(const DeckText& model, const DeckText& parameters,
                                  const RunOptions& options);

// How many times finer the segmentation check cuts every GW, GA and GH wire. Odd, so that the
// middle piece of every segment is centred where the segment was: a source, lumped load or port
// stays where it was; a doubled count would move each by a quarter of a segment.
constexpr int finerFactor = 3;
// The deck pair with every wire cut finerFactor times finer, and every EX, LD, NT and TL card moved
// onto the same place of the finer wires (the parameter deck's counterparts alike). `segments` is the
// given model's table, for the loads that name no single segment. Empty decks when a card would need
// more load cards than the deck may hold, with the reason in `refusal`.
struct FinerDecks {
    DeckText model, parameters;
    std::string refusal;
};
FinerDecks finerDecks(const DeckText& model, const DeckText& parameters, const SegmentTable& segments);

// The thresholds of the segmentation check.
constexpr double finerPercentLimit = 2.0;  // impedance and merit, per cent
constexpr double finerGainLimitDb = 0.1;

struct FinerCheck {
    std::vector<std::string> lines;
    bool flagged = false;
};
// Both evaluations and one line per compared figure, each flagged past its threshold; skipped, with
// one line saying why, when the finer model would pass the segment limit.
FinerCheck runFinerCheck(const DeckText& model, const DeckText& parameters, const RunOptions& options);

}  // namespace wirax
