#pragma once
// One geometry pass: comment cards, the parameter-deck prelude, both geometry sections in lock step.

namespace wirax {

struct EvaluationContext;

void readGeometryDeck(EvaluationContext& ctx);
// Conversion to centre/length/direction, the segment test and the GEOMETRY.WAM segment lines.
void finishSegmentTable(EvaluationContext& ctx);

}  // namespace wirax
