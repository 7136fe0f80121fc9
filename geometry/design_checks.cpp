/*
 * Measures a built segment table against the limits for thin wires and turns each breach into a
 * finding that can be printed as one line. The rules read lengths, radii, centres and directions,
 * and find joints by following the signed connection numbers, so CONNECT must have filled those
 * before the rules about joints or spacing run. Each finding is stamped with tags and numbers
 * within the tag as it is made, and the grouping step relies on those names to merge findings.
 * Severity puts every rule on one scale where larger is worse, which decides the value or pair
 * that survives a merge. The table itself is only read.
 */
#include "geometry/design_checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <utility>

namespace wirax {

namespace {

// The side of the limit that counts as a breach. It steers both the severity formula and the words
// printed after the value; none marks a ratio that is printed without a limit.
enum class Bound { above, below, none };

struct RuleText {
    const char* id;
    const char* quantity;
    Bound bound;
};

RuleText ruleText(CheckRule rule) {
    // There is no default label, so a compiler that warns about unhandled enumerators will point
    // at a rule added to CheckRule without a row here.
    switch (rule) {
        case CheckRule::longSegment:
            return {"long-segment", "LENGTH/WAVELENGTH", Bound::above};
        case CheckRule::shortForKernel:
            return {"short-segment", "LENGTH/RADIUS", Bound::below};
        case CheckRule::thickWire:
            return {"thick-wire", "RADIUS/WAVELENGTH", Bound::above};
        case CheckRule::lengthStep:
            return {"length-step", "LENGTH RATIO", Bound::above};
        case CheckRule::sourceAtLengthStep:
            return {"source-at-length-step", "LENGTH RATIO", Bound::above};
        case CheckRule::radiusStep:
            return {"radius-step", "RADIUS RATIO", Bound::none};
        case CheckRule::crossingWires:
            return {"crossing-wires", "DISTANCE/RADIUS", Bound::below};
        case CheckRule::closeWires:
            return {"close-wires", "DISTANCE/RADIUS", Bound::below};
        case CheckRule::endOnWire:
            return {"end-on-wire", "DISTANCE/RADIUS", Bound::below};
        case CheckRule::shortSlopeSource:
            return {"short-slope-source", "LENGTH/RADIUS", Bound::below};
        case CheckRule::coarsePatternGrid:
            return {"coarse-pattern-grid", "GAIN ERROR DB", Bound::above};
    }
    // Reached only by a value that matches no enumerator of CheckRule.
    return {"unknown", "VALUE", Bound::none};
}

// Four significant digits, plain: the lines are read by people and by scripts. More where four
// would show a value past its limit as the limit itself (a radius ratio of 0.99999 as 1).
std::string number(double value, double limit = 0.0) {
    char text[32];
    // Adds a digit while the text still reads back as the limit although the value differs. For
    // 5.00001 against 5, four and five digits both give 5, and six give 5.00001. Twelve digits end
    // the loop whatever the result.
    for (int digits = 4;; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        // The text is read back as a number because %g drops trailing zeros, so comparing strings
        // would not be reliable.
        const double shown = std::strtod(text, nullptr);
        if (digits >= 12 || value == limit || shown != limit) return text;
    }
}

struct Vec {
    double x, y, z;
};
Vec operator-(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec operator+(Vec a, Vec b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec operator*(double s, Vec a) {
    return {s * a.x, s * a.y, s * a.z};
}
double dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
double norm(Vec a) {
    return std::sqrt(dot(a, a));
}

Vec centreOf(const SegmentTable& t, int i) {
    return {t.centreX[i], t.centreY[i], t.centreZ[i]};
}
// From its centre to its plus end.
Vec halfOf(const SegmentTable& t, int i) {
    const double h = 0.5 * t.length[i];
    return {h * t.dirX[i], h * t.dirY[i], h * t.dirZ[i]};
}

// Distance from point p to the axis of segment i (between its ends).
double pointToSegment(const SegmentTable& t, Vec p, int i) {
    const Vec c = centreOf(t, i);
    const double h = 0.5 * t.length[i];
    const Vec u{t.dirX[i], t.dirY[i], t.dirZ[i]};
    // The projection of p on the axis, measured from the centre, which needs a direction of unit
    // length. Clamping makes the nearer end the closest point when p lies beyond it: for length 2
    // and a point 3 along the axis, s is 1 and the distance 2.
    const double s = std::clamp(dot(p - c, u), -h, h);
    return norm(p - (c + s * u));
}

// Shortest distance between the axes of segments i and j: the closest points of two segments,
// each parameter clamped to its segment (both have positive length after the GE card).
double segmentToSegment(const SegmentTable& t, int i, int j) {
    // Both axes are written as start plus parameter times full length vector, with s on segment i
    // and u on segment j, each running from 0 to 1.
    const Vec hi = halfOf(t, i), hj = halfOf(t, j);
    const Vec p0 = centreOf(t, i) - hi, q0 = centreOf(t, j) - hj;
    const Vec d1 = 2.0 * hi, d2 = 2.0 * hj;
    const Vec r = p0 - q0;
    const double a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, r), c = dot(d1, r), b = dot(d1, d2);
    // Equals a * e times the squared sine of the angle between the axes, so the test below,
    // relative to a * e, does not depend on the units or the segment lengths.
    const double denom = a * e - b * b;
    // Parallel axes (or nearly): any point of the first will do as a start.
    double s = denom > 1.0e-12 * a * e ? std::clamp((b * f - c * e) / denom, 0.0, 1.0) : 0.0;
    // The best u for the chosen s, not yet limited. If it falls outside 0 to 1, the closest point
    // of j is one of its ends, and s must be solved again for that end. For i from (0,0,0) to
    // (1,0,0) and j from (3,1,0) to (3,2,0), u comes out as -1, is set to 0, s becomes 1 and the
    // distance is the root of 5.
    double u = (b * s + f) / e;
    if (u < 0.0) {
        u = 0.0;
        s = std::clamp(-c / a, 0.0, 1.0);
    } else if (u > 1.0) {
        u = 1.0;
        s = std::clamp((b - c) / a, 0.0, 1.0);
    }
    return norm((p0 + s * d1) - (q0 + u * d2));
}

// Looks through the rings at both ends of i, so it does not matter which ends of the two segments
// meet.
bool joined(const SegmentTable& t, int i, int j) {
    for (const bool plus : {false, true}) {
        const std::vector<int> members = junctionMembers(t, i, plus);
        if (std::find(members.begin(), members.end(), j) != members.end()) return true;
    }
    return false;
}

// The inverse of segmentOfTag: counts the segments with the same tag up to and including i. With
// tags 1, 1, 2, 1, segment 4 is number 3 of tag 1. Segments of one tag need not be adjacent.
int numberWithinTag(const SegmentTable& t, int i) {
    if (t.ITAG[i] == 0) return i;
    int n = 0;
    for (int k = 1; k <= i; ++k)
        if (t.ITAG[k] == t.ITAG[i]) ++n;
    return n;
}

}  // namespace

// Leaves patternCard and frequencyMHz at zero; a rule that depends on the wavelength sets the
// frequency on the returned finding afterwards.
DesignFinding segmentFinding(const SegmentTable& t, CheckRule rule, int segment, int otherSegment,
                             double value, double limit, std::string note) {
    DesignFinding f;
    f.rule = rule;
    f.segment = segment;
    f.otherSegment = otherSegment;
    f.value = value;
    f.limit = limit;
    f.note = std::move(note);
    nameSegments(t, f);
    return f;
}

// Dimensionless, so findings can be compared: a value of 0.2 above a limit of 0.1 gives 2, and so
// does a value of 2 below a limit of 4.
double findingSeverity(const DesignFinding& f) {
    switch (ruleText(f.rule).bound) {
        case Bound::above:
            return f.limit > 0.0 ? f.value / f.limit : f.value;
        case Bound::below:
            // A value of zero, such as two axes that meet, gets a huge but finite severity instead
            // of a division by zero.
            return f.value > 0.0 ? f.limit / f.value : 1.0e300;
        case Bound::none:
            break;
    }
    // A ratio of the smaller to the larger: the further from 1, the worse.
    return f.value > 0.0 ? 1.0 / f.value : 1.0e300;
}

// Each optional part appears only when its field is set, for example " CHECK long-segment TAG 1
// SEGMENTS 3-5 LENGTH/WAVELENGTH 0.15 ABOVE 0.1 AT 300.000 MHZ".
std::string findingLine(const DesignFinding& f) {
    const RuleText text = ruleText(f.rule);
    std::string line = std::string(" CHECK ") + text.id;
    if (f.segment != 0) {
        line += " TAG " + std::to_string(f.tag);
        if (f.lastNumber > f.number)
            line += " SEGMENTS " + std::to_string(f.number) + "-" + std::to_string(f.lastNumber);
        else
            line += " SEGMENT " + std::to_string(f.number);
    }
    if (f.otherSegment != 0)
        line += " AND TAG " + std::to_string(f.otherTag) + " SEGMENT " + std::to_string(f.otherNumber);
    if (f.patternCard != 0) line += " RP CARD " + std::to_string(f.patternCard);
    // Without a limit the value is a ratio, whose limit is 1.
    line +=
        std::string(" ") + text.quantity + " " + number(f.value, text.bound == Bound::none ? 1.0 : f.limit);
    if (text.bound == Bound::above) line += " ABOVE " + number(f.limit);
    if (text.bound == Bound::below) line += " BELOW " + number(f.limit);
    if (f.frequencyMHz > 0.0) {
        char mhz[40];
        std::snprintf(mhz, sizeof mhz, " AT %.3f MHZ", f.frequencyMHz);
        line += mhz;
    }
    if (!f.note.empty()) line += " " + f.note;
    return line;
}

// Index 0 means no segment and leaves the names as they are. A fresh finding is a run of one, with
// lastNumber equal to number, which groupFindings may extend later.
void nameSegments(const SegmentTable& t, DesignFinding& f) {
    if (f.segment != 0) {
        f.tag = t.ITAG[f.segment];
        f.number = f.lastNumber = numberWithinTag(t, f.segment);
    }
    if (f.otherSegment != 0) {
        f.otherTag = t.ITAG[f.otherSegment];
        f.otherNumber = numberWithinTag(t, f.otherSegment);
    }
}

// Works in three steps: thin out the spacing findings, sort, then merge runs. The findings must
// already carry their names, since both reductions compare tags or numbers.
std::vector<DesignFinding> groupFindings(std::vector<DesignFinding> findings) {
    // Crossing, close and touching wires: the worst pair of segments of each pair of wires.
    std::vector<DesignFinding> kept;
    for (const DesignFinding& f : findings) {
        const bool spacing = f.rule == CheckRule::crossingWires || f.rule == CheckRule::closeWires ||
                             f.rule == CheckRule::endOnWire;
        // False for every rule that is not about spacing, so those findings all pass through. The
        // tags are compared in order, so an end of wire 1 on wire 2 and an end of wire 2 on wire 1
        // stay two findings.
        const auto same = [&](const DesignFinding& k) {
            return spacing && k.rule == f.rule && k.tag == f.tag && k.otherTag == f.otherTag;
        };
        const auto it = std::find_if(kept.begin(), kept.end(), same);
        if (it == kept.end())
            kept.push_back(f);
        else if (findingSeverity(f) > findingSeverity(*it))
            *it = f;
    }
    findings = std::move(kept);
    // Puts consecutive segments of one rule next to each other. The merge below needs this,
    // because it compares a finding only with the last group.
    const auto key = [](const DesignFinding& f) {
        return std::make_tuple(static_cast<int>(f.rule), f.patternCard, f.segment, f.otherSegment);
    };
    std::stable_sort(findings.begin(), findings.end(),
                     [&](const DesignFinding& a, const DesignFinding& b) { return key(a) < key(b); });
    std::vector<DesignFinding> grouped;
    for (const DesignFinding& f : findings) {
        if (!grouped.empty()) {
            DesignFinding& last = grouped.back();
            // The equal difference of segment and number makes sure the segments are adjacent in
            // the table too. With tags 1, 1, 2, 1, segments 2 and 4 are numbers 2 and 3 of tag 1,
            // but their differences are 0 and 1, so they stay apart.
            const bool run = f.otherSegment == 0 && last.otherSegment == 0 && f.segment != 0 &&
                             f.rule == last.rule && f.tag == last.tag && f.number == last.lastNumber + 1 &&
                             f.segment - f.number == last.segment - last.number && f.limit == last.limit &&
                             f.frequencyMHz == last.frequencyMHz && f.note == last.note;
            if (run) {
                last.lastNumber = f.number;
                // Only the value is taken over; segment and number still name the start of the
                // run.
                if (findingSeverity(f) > findingSeverity(last)) last.value = f.value;
                continue;
            }
        }
        grouped.push_back(f);
    }
    return grouped;
}

// Follows the connection numbers from end to end until the ring returns to i, which is itself left
// out. The result is empty for a free end.
std::vector<int> junctionMembers(const SegmentTable& t, int i, bool plusEnd) {
    std::vector<int> members;
    int c = plusEnd ? t.plusConnection[i] : t.minusConnection[i];
    int side = plusEnd ? 1 : -1;
    // A ring holds at most 9 ends; a broken one (CONNECT refuses those) ends the walk.
    for (int step = 0; step < 9 && c != 0; ++step) {
        // A negative number leads to the same kind of end as the one just left, a positive one to
        // the opposite kind. If the plus end of 1 meets the minus end of 2, the plus connection of
        // 1 is 2, so side flips to minus and the walk goes on from the minus connection of 2.
        if (c < 0)
            c = -c;
        else
            side = -side;
        if (c == i || c > t.segmentCount) break;
        members.push_back(c);
        c = side > 0 ? t.plusConnection[c] : t.minusConnection[c];
    }
    return members;
}

// The wavelength must be positive and in the unit of the table; the frequency is only recorded,
// not used in the test.
std::vector<DesignFinding> checkSegmentLengths(const SegmentTable& t, double wavelength,
                                               double frequencyMHz) {
    std::vector<DesignFinding> out;
    for (int i = 1; i <= t.segmentCount; ++i) {
        const double electrical = t.length[i] / wavelength;
        // A segment exactly at the limit passes.
        if (electrical > longSegmentLimit) {
            out.push_back(segmentFinding(t, CheckRule::longSegment, i, 0, electrical, longSegmentLimit));
            out.back().frequencyMHz = frequencyMHz;
        }
    }
    return out;
}

std::vector<DesignFinding> checkWireRadii(const SegmentTable& t, double wavelength, double frequencyMHz) {
    std::vector<DesignFinding> out;
    for (int i = 1; i <= t.segmentCount; ++i) {
        // Uses the radius of the model, which WIRE and generateArc may have corrected, not
        // cardRadius.
        const double electrical = t.radius[i] / wavelength;
        if (electrical > thickWireLimit) {
            out.push_back(segmentFinding(t, CheckRule::thickWire, i, 0, electrical, thickWireLimit));
            out.back().frequencyMHz = frequencyMHz;
        }
    }
    return out;
}

std::vector<DesignFinding> checkLengthSteps(const SegmentTable& t) {
    std::vector<DesignFinding> out;
    for (int i = 1; i <= t.segmentCount; ++i)
        for (const bool plus : {false, true})
            for (const int j : junctionMembers(t, i, plus)) {
                // Each segment of a joint finds the other in its ring, so only the lower-numbered
                // one reports the pair.
                if (j <= i) continue;
                // Longer over shorter, so at least 1 whichever segment comes first: lengths of 1
                // and 6 give 6, past the limit of 5.
                const double ratio = std::max(t.length[i], t.length[j]) / std::min(t.length[i], t.length[j]);
                if (ratio > lengthStepLimit)
                    out.push_back(segmentFinding(t, CheckRule::lengthStep, i, j, ratio, lengthStepLimit));
            }
    return out;
}

std::vector<DesignFinding> checkRadiusSteps(const SegmentTable& t) {
    std::vector<DesignFinding> out;
    for (int i = 1; i <= t.segmentCount; ++i)
        for (const bool plus : {false, true})
            for (const int j : junctionMembers(t, i, plus)) {
                if (j <= i) continue;
                // Thinner over thicker, so at most 1: radii of 1 mm and 2 mm give 0.5. The limit
                // of 0 passed below goes with a rule that prints none.
                const double ratio = std::min(t.radius[i], t.radius[j]) / std::max(t.radius[i], t.radius[j]);
                if (1.0 - ratio > sameRadiusTolerance)
                    out.push_back(segmentFinding(t, CheckRule::radiusStep, i, j, ratio, 0.0));
            }
    return out;
}

// Compares every pair once, cheapest test first, and reports at most one finding per pair.
std::vector<DesignFinding> checkWireSpacing(const SegmentTable& t) {
    std::vector<DesignFinding> out;
    const int n = t.segmentCount;
    for (int i = 1; i <= n; ++i) {
        const Vec ci = centreOf(t, i);
        for (int j = i + 1; j <= n; ++j) {
            // Distances are reported in radii of the thicker wire. Radii of 1 mm and 2 mm touch at
            // an axis distance of 3 mm, which gives a limit of 1.5, and count as close below 8 mm.
            const double thicker = std::max(t.radius[i], t.radius[j]);
            const double touching = t.radius[i] + t.radius[j];
            const double reach = std::max(closeWireLimit * thicker, touching);
            // Segments further apart than their half lengths and the reach cannot be close.
            if (norm(ci - centreOf(t, j)) - 0.5 * (t.length[i] + t.length[j]) > reach) continue;
            // Joined segments meet at their junction, so without this test every joint would be
            // reported as a crossing.
            if (joined(t, i, j)) continue;
            // An end of one on the other, which CONNECT joins only to an end.
            int end = 0, on = 0;
            // Starting at the touching distance admits only ends that reach the other surface;
            // each hit then lowers the bar, so the closest of the four ends wins.
            double endDistance = touching;
            for (const auto& [a, b] : {std::pair{i, j}, std::pair{j, i}})
                for (const double side : {-1.0, 1.0}) {
                    const Vec p = centreOf(t, a) + side * halfOf(t, a);
                    const double d = pointToSegment(t, p, b);
                    if (d <= endDistance) {
                        endDistance = d;
                        end = a;
                        on = b;
                    }
                }
            // The segment whose end touches is named first. Skipping the rest keeps the same
            // contact from being reported as a crossing too.
            if (end != 0) {
                out.push_back(segmentFinding(t, CheckRule::endOnWire, end, on, endDistance / thicker,
                                             touching / thicker));
                continue;
            }
            // With radii of 1 mm and 2 mm, axes 2.5 mm apart are a crossing with value 1.25 below
            // 1.5, and axes 5 mm apart are close with value 2.5 below 4.
            const double d = segmentToSegment(t, i, j);
            if (d < touching)
                out.push_back(
                    segmentFinding(t, CheckRule::crossingWires, i, j, d / thicker, touching / thicker));
            else if (d < closeWireLimit * thicker)
                out.push_back(segmentFinding(t, CheckRule::closeWires, i, j, d / thicker, closeWireLimit));
        }
    }
    return out;
}

}  // namespace wirax
