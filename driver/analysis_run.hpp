#pragma once
// The decks of one frequency pass: the geometry pass and the card loop of the control cards.
#include <optional>

#include "driver/control_tables.hpp"

namespace wirax {

struct PassSetup;
struct PassState;

// Comment cards, the parameter-deck prelude and the geometry cards, the segment table in metres,
// and its GEOMETRY.WAM listing.
void runGeometryPass(const PassSetup& setup, PassState& ctx);
// Empties the control tables for the control cards that follow the geometry.
void startControlCards(PassState& ctx);
// The solver of the pass's structure, its symmetry still to plan, the geometry in metres: what the
// analysis requests of the pass start from.
void startAnalysisRun(PassState& ctx);
// Reads control cards into ctx.control up to the next RP card, its request, or up to EN (none).
// The caller runs each request before asking for the next, so an analysis prints before a faulty
// card that follows it.
std::optional<AnalysisRequest> nextAnalysisRequest(const PassSetup& setup, PassState& ctx);
// Makes the request the one the pass's stages and merit rows read: the grid and temperatures, the
// analysis mode, the G/T and efficiency weights.
void takeAnalysisRequest(PassState& ctx, const AnalysisRequest& request);

}  // namespace wirax
