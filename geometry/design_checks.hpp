#pragma once
// Design checks: where a model leaves the range in which a thin-wire moment method is accurate. Each
// rule is a pure function of the built model that returns its findings; none changes a run. This
// header holds the finding, its one line, and the rules that need nothing but the segment table.
#include <string>
#include <vector>

#include "geometry/segment_table.hpp"

namespace wirax {

// In the order the findings are listed.
enum class CheckRule {
    longSegment,         // segment length above a tenth of a wavelength
    shortForKernel,      // segment length to radius below the range of the kernel in use
    thickWire,           // radius above a small fraction of the wavelength
    lengthStep,          // joined segments whose lengths differ by more than a factor of 5
    sourceAtLengthStep,  // a source on such a junction
    radiusStep,          // any change of radius where wires join
    crossingWires,       // wires whose surfaces meet without a junction
    closeWires,          // wires closer than a few radii without a junction
    endOnWire,           // an end on another wire without a junction
    shortSlopeSource,    // a slope-discontinuity source on segments short for their radius
    coarsePatternGrid,   // a direction grid too coarse for the integrated gain
};

// The thresholds, each explained in the README.
constexpr double longSegmentLimit = 0.1;        // wavelengths
constexpr double classicKernelLimit = 8.0;      // length / radius
constexpr double extendedKernelLimit = 2.0;     // length / radius, ends free or smooth only
constexpr double thickWireLimit = 0.01;         // radius in wavelengths
constexpr double lengthStepLimit = 5.0;         // longer / shorter joined segment
constexpr double sameRadiusTolerance = 1.0e-6;  // as the extended kernel tells a change of radius
constexpr double closeWireLimit = 4.0;          // axis distance in radii of the thicker wire
constexpr double slopeSourceLimit = 30.0;       // mean length at the step / radius
constexpr double patternGridLimitDb = 0.1;      // quadrature error of the reference patterns

struct DesignFinding {
    CheckRule rule = CheckRule::longSegment;
    // The segments named, as the cards name them: tag and number within the tag (the absolute
    // number for tag 0). lastNumber > number covers a run of segments of one wire.
    int segment = 0;  // absolute, 0: none (the RP card rule)
    int tag = 0, number = 0, lastNumber = 0;
    int otherSegment = 0;
    int otherTag = 0, otherNumber = 0;
    int patternCard = 0;  // 1-based RP card of the pass (the grid rule)
    double value = 0;
    double limit = 0;         // 0: the rule has no limit (every change counts)
    double frequencyMHz = 0;  // where the wavelength decides, else 0
    std::string note;         // a few words more, or empty
};

// How far a finding lies past its limit (1 at the limit): the worse of two findings of the same
// rule and segments is the one kept.
double findingSeverity(const DesignFinding& finding);
// The finding's line: " CHECK", the rule, the segments, the value, the limit and the frequency.
std::string findingLine(const DesignFinding& finding);
// Fills the tag and number within the tag of segment (and otherSegment) from the table.
void nameSegments(const SegmentTable& segments, DesignFinding& finding);
// A finding of a rule on segment (and otherSegment, 0: none), its segments named from the table.
DesignFinding segmentFinding(const SegmentTable& segments, CheckRule rule, int segment, int otherSegment,
                             double value, double limit, std::string note = {});
// Sorted by rule and segments; findings of one rule on consecutive segments of one wire, alike but
// for their value, become one finding with the worst value, and of the crossing, close and touching
// wires only the worst pair of segments of each pair of wires stays.
std::vector<DesignFinding> groupFindings(std::vector<DesignFinding> findings);

// The segments meeting segment i at its minus or plus end (the junction ring without i).
std::vector<int> junctionMembers(const SegmentTable& segments, int i, bool plusEnd);

// Rules on the table in metres after the GE card; wavelength in metres.
std::vector<DesignFinding> checkSegmentLengths(const SegmentTable& segments, double wavelength,
                                               double frequencyMHz);
std::vector<DesignFinding> checkWireRadii(const SegmentTable& segments, double wavelength,
                                          double frequencyMHz);
std::vector<DesignFinding> checkLengthSteps(const SegmentTable& segments);
std::vector<DesignFinding> checkRadiusSteps(const SegmentTable& segments);
// Crossing and close wires and ends on another wire, for every pair of segments not joined.
std::vector<DesignFinding> checkWireSpacing(const SegmentTable& segments);

}  // namespace wirax
