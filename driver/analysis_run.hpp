#pragma once
// The decks of one frequency pass: the geometry pass and the card loop of the control cards.

namespace wirax {

struct EvaluationContext;

// Comment cards, the parameter-deck prelude and the geometry cards, the segment table in metres,
// and its GEOMETRY.WAM listing.
void runGeometryPass(EvaluationContext& ctx);
// Empties the control tables for the control cards that follow the geometry.
void startControlCards(EvaluationContext& ctx);
// The solver of the pass's structure, its symmetry still to plan, the geometry in metres: what the
// analysis requests of the pass start from.
void startAnalysisRun(EvaluationContext& ctx);
// Reads control cards up to the next RP card, which becomes the analysis request in ctx.control
// and ctx.analysisMode (true), or up to EN (false). The caller runs each request before asking for
// the next, so an analysis prints before a faulty card that follows it.
bool nextAnalysisRequest(EvaluationContext& ctx);

}  // namespace wirax
