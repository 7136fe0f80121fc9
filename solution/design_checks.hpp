#pragma once
// The design checks that need more than the segment table: the kernel in use, the sources and the
// direction grid of an RP card. Pure functions of what they are given, like those of
// geometry/design_checks.hpp; the table is in metres, as after the GE card.
#include <vector>

#include "geometry/design_checks.hpp"
#include "geometry/segment_table.hpp"
#include "kernel/excitation.hpp"
#include "solution/pattern.hpp"

namespace wirax {

// Segment length to radius below the range of the kernel: the classic kernel everywhere, the
// extended one where both ends of the segment are free or continue smoothly (elsewhere it falls
// back to the classic end terms, and with them the classic range).
std::vector<DesignFinding> checkKernelRange(const SegmentTable& segments, bool extendedKernel);
// Sources on a junction of segments of very different length, and slope-discontinuity sources on
// segments short for their radius.
std::vector<DesignFinding> checkSources(const SegmentTable& segments, const SourceTable& sources);
// The error, in dB, of the integrated gain that the grid of the request gives for the worst of a set
// of smooth reference patterns (short dipoles along x, y and z, and beams toward +z).
double patternGridErrorDb(const PatternRequest& request);
// A grid finding for RP card `card` (1-based in the pass) when that error is above the limit, with
// the smallest grid of rows and row+1 azimuths that keeps it well within.
std::vector<DesignFinding> checkPatternGrid(const PatternRequest& request, int card);

}  // namespace wirax
