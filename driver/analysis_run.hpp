#pragma once
// The decks of one frequency pass: the geometry pass and the card loop of the control cards.
#include <optional>

#include "driver/analysis_mode.hpp"
#include "driver/control_tables.hpp"
#include "geometry/card_reader.hpp"
#include "geometry/geometry_deck.hpp"
#include "geometry/segment_table.hpp"
#include "platform/files.hpp"

namespace wirax {

class OutputSink;
struct EvaluationInputs;
struct PassState;
struct RunFiles;
struct SegmentArrays;

// What the decks of a frequency pass are read into: the decks as read so far, the deck listing, the
// segment table and geometry, the control tables, and the settings as the pass found them and as
// its cards leave them (only the first evaluation's cards may change them); the G/T and efficiency
// weights are those of the current request.
struct DeckReading {
    DeckCursor modelDeck;      // INPUT.WAM
    DeckCursor parameterDeck;  // PARNR.WAM
    int NNPAR = 0;
    AnalysisMode analysisMode = AnalysisMode::optimize;
    MeritWeights weights;
    // The deck listing (the lines of OUTPUT.WAM), rendered by the first pass.
    DeckListing deckListing;
    SegmentTable segments;
    GeometryRun geometry;
    ControlTables control;
};

// What the geometry pass is handed.
struct GeometryPassSetup {
    const EvaluationInputs& inputs;
    int frequencyPass;
    OutputSink& screen;
    RunFiles* listing;      // GEOMETRY.WAM (null: not written)
    SegmentArrays* arrays;  // the segment table as arrays (null: not asked for)
};

// Comment cards, the parameter-deck prelude and the geometry cards, the segment table in metres,
// and its GEOMETRY.WAM listing.
void runGeometryPass(const GeometryPassSetup& setup, DeckReading& ctx);
// Empties the control tables for the control cards that follow the geometry.
void startControlCards(DeckReading& ctx);
// The solver of the pass's structure, its symmetry still to plan, the geometry in metres: what the
// analysis requests of the pass start from.
void startAnalysisRun(PassState& ctx);
// Reads control cards into ctx.control up to the next RP card, its request, or up to EN (none).
// The caller runs each request before asking for the next, so an analysis prints before a faulty
// card that follows it.
std::optional<AnalysisRequest> nextAnalysisRequest(bool firstEvaluation, DeckReading& ctx);
// Makes the request the one the pass's stages and merit rows read: the grid and temperatures, the
// analysis mode, the G/T and efficiency weights.
void takeAnalysisRequest(DeckReading& ctx, const AnalysisRequest& request);

}  // namespace wirax
