#pragma once
// One geometry pass: comment cards, the parameter-deck prelude, both geometry sections in lock step.
#include "geometry/card_reader.hpp"
#include "geometry/segment_table.hpp"
#include "platform/files.hpp"

namespace wirax {

class OutputSink;

// What a geometry pass reads besides the decks.
struct GeometryPassInputs {
    const double* parameterValues = nullptr;  // x(1..24)
    int frequencyPass = 0;
    bool deckEchoOn = false;  // start the deck listing and echo the geometry cards into it
};

// Reads the comment cards, the parameter-deck prelude and the geometry cards up to GE into the
// segment table (end-point form, metres) and the run values; the helix and rotation lines go to
// `screen`. Returns the highest parameter number the links name.
int readGeometryDeck(DeckCursor& model, DeckCursor& parameters, const GeometryPassInputs& in,
                     DeckListing& listing, OutputSink& screen, SegmentTable& segments, GeometryRun& run);
// Joins the segment ends (CONNECT); too many segments is a fatal stop.
void connectSegments(SegmentTable& segments);
// Conversion to centre/length/direction, up to the first segment of no length or radius, whose
// number it returns (0 when every segment is sound).
int finishSegmentTable(SegmentTable& segments);
// The finished table into `wavelengths` with centres, lengths and radii in wavelengths (perMetre:
// 1 / wavelength), as the analysis reads it; the table in metres stays as built (both the same
// table: scaled in place).
void copyInWavelengths(const SegmentTable& metres, double perMetre, SegmentTable& wavelengths);

}  // namespace wirax
