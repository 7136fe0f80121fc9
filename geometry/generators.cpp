/*
 * Builds the wire model in the 1-based segment table: straight wires, arcs and helices are
 * appended after the last row, and rows already there can be moved, copied, rotated or mirrored.
 * All these operations share segmentCount, sectionSegmentCount and symmetryCode. The order of
 * calls matters, because a generator clears any symmetry recorded before it, while
 * symmetrizeStructure takes the table as it stands as its basic section. Input that does not fit
 * the table or the geometry rules ends in a fatal stop. Connection numbers are not set here.
 */
#include "geometry/generators.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "geometry/connect.hpp"
#include "platform/check.hpp"
#include "platform/constants.hpp"
#include "platform/fatal.hpp"
#include "platform/format.hpp"
#include "platform/output.hpp"

namespace wirax {

namespace {

// Writes the two end points only; radius, cardRadius and tag are left to the caller. Index 0 is
// not a valid segment.
void setSegment(SegmentTable& t, int i, double x1, double y1, double z1, double x2, double y2, double z2) {
    WIRAX_ASSERT(i >= 1 && i <= maxSegments);
    t.startX[i] = x1;
    t.startY[i] = y1;
    t.startZ[i] = z1;
    t.endX[i] = x2;
    t.endY[i] = y2;
    t.endZ[i] = z2;
}

// Tag 0 stays 0 in every copy, so untagged segments never gain a tag through an increment.
int raisedTag(int tag, int increment) {
    return tag != 0 ? tag + increment : 0;
}

// Copy radius, card radius and tag of segment j into k.
void copyAttributes(SegmentTable& t, int j, int k, int tagIncrement) {
    // j may equal k: moveStructure uses that when it moves segments in place, and then only the
    // tag can change.
    WIRAX_ASSERT(j >= 1 && j <= k && k <= maxSegments);
    t.radius[k] = t.radius[j];
    t.cardRadius[k] = t.cardRadius[j];
    t.ITAG[k] = raisedTag(t.ITAG[j], tagIncrement);
}

// Circumference of an ellipse with semi-axes a, b (Ramanujan's second approximation).
double ellipseCircumference(double a, double b) {
    // Semi-axes may come in with a sign; only their size matters for the length.
    a = std::fabs(a);
    b = std::fabs(b);
    const double sum = a + b;
    if (sum == 0.0) return 0.0;
    const double h = (a - b) * (a - b) / (sum * sum);
    // For a circle h is 0 and the formula reduces to pi times the sum, the exact circumference.
    return pi * sum * (1.0 + 3.0 * h / (10.0 + std::sqrt(4.0 - 3.0 * h)));
}

// Pitch angle (degrees) and wire length per turn of a turn of the given circumference.
std::string pitchLine(double turnSpacing, double circumference) {
    // One turn unrolled is a right triangle with the circumference as base and the spacing as
    // height. Spacing 3 and circumference 4 give a pitch of 36.87 degrees and 5 of wire per turn.
    const double psi = std::atan(turnSpacing / circumference);
    return " **END HELIX**  PITCH ANGLE =" + fmtF(psi * radiansToDegrees, 10, 4) +
           "   LENGTH OF WIRE/TURN =" + fmtF(circumference / std::cos(psi), 10, 4);
}

// A generator leaves the table with `count` segments and no symmetry: whatever was symmetric before,
// a new wire breaks it.
void keepSegments(SegmentTable& t, int count) {
    // Code 0 must go with a section as long as the whole table; CONNECT stops the run when the two
    // disagree.
    WIRAX_ASSERT(count >= 0 && count <= maxSegments);
    t.segmentCount = count;
    t.sectionSegmentCount = count;
    t.symmetryCode = 0;
}

}  // namespace

double equivalentRadius(const GeometryRun& run, double wireRadius, double segmentLength) {
    if (run.modelOption == 0) return wireRadius;
    const double radiusInWavelengths = wireRadius * run.scaleFactor / run.wavelength;
    // Written as a negated range so that an undefined radius, which fails every comparison, is
    // refused as well.
    if (run.modelOption != 9 && !(radiusInWavelengths >= 0.001 && radiusInWavelengths <= 0.003))
        fatalStop({"Element radius outside range for modified WAM",
                   "Use original WAM  -  Option MO  0 in PARNR.WAM"});
    return wireRadius * (2.7 * segmentLength * run.scaleFactor / run.wavelength + 0.94);
}

void WIRE(SegmentTable& t, const GeometryRun& run, double x1, double y1, double z1, double x2, double y2,
          double z2, double wireRadius, int n, int tag) {
    const int first = t.segmentCount + 1;
    // A count below 1 adds no segments but still clears the symmetry.
    if (n < 1) {
        keepSegments(t, t.segmentCount);
        return;
    }
    const int last = t.segmentCount + n;
    // Tested before the first write, so no row past the limit is touched.
    if (last > t.segmentLimit)
        fatalStop({freeLine({"WIRE: Too many segments N", freeInt(last), freeInt(t.segmentLimit)})});
    keepSegments(t, last);

    const double step = 1.0 / n;
    const double dx = (x2 - x1) * step, dy = (y2 - y1) * step, dz = (z2 - z1) * step;
    // All pieces have the same length, so one corrected radius serves the whole wire.
    const double r = equivalentRadius(run, wireRadius, std::sqrt(dx * dx + dy * dy + dz * dz));
    double px = x1, py = y1, pz = z1;
    for (int i = first; i <= last; ++i) {
        t.ITAG[i] = tag;
        setSegment(t, i, px, py, pz, px + dx, py + dy, pz + dz);
        t.radius[i] = r;
        t.cardRadius[i] = wireRadius;
        // The next segment starts from the stored end of this one, so neighbours share exactly the
        // same coordinates and no gap can build up.
        px = t.endX[i];
        py = t.endY[i];
        pz = t.endZ[i];
    }
    // The wire ends exactly where the card says, whatever the rounding of the sums.
    t.endX[last] = x2;
    t.endY[last] = y2;
    t.endZ[last] = z2;
}

// Draws the arc in the xz plane around the origin, with angles measured from the x axis towards z.
// Neighbouring segments share their end points, and each is a chord of the circle.
void generateArc(SegmentTable& t, const GeometryRun& run, int tag, int n, double arcRadius, double startAngle,
                 double endAngle, double wireRadius) {
    const int first = t.segmentCount + 1;
    if (n < 1) {
        keepSegments(t, t.segmentCount);
        return;
    }
    const int last = t.segmentCount + n;
    // The small excess over 360 lets a full circle through despite rounding.
    if (std::fabs(endAngle - startAngle) >= 360.00001)
        fatalStop({" ERROR -- ARC ANGLE EXCEEDS 360. DEGREES"});
    // The angle per segment in radians, negative when the arc runs backwards: 0 to 90 degrees in 3
    // segments gives 30 degrees each.
    const double delta = (endAngle - startAngle) * degreesToRadians / n;
    double phi = startAngle * degreesToRadians;
    // Signed chord-like length R sin(delta): an arc drawn backwards gets the smaller radius.
    const double r = equivalentRadius(run, wireRadius, arcRadius * std::sin(delta));
    if (last > t.segmentLimit) fatalStop({freeLine({"Too many segments (arc)"})});
    keepSegments(t, last);

    double px = arcRadius * std::cos(phi), pz = arcRadius * std::sin(phi);
    for (int i = first; i <= last; ++i) {
        phi += delta;
        const double qx = arcRadius * std::cos(phi), qz = arcRadius * std::sin(phi);
        setSegment(t, i, px, 0.0, pz, qx, 0.0, qz);
        t.radius[i] = r;
        t.cardRadius[i] = wireRadius;
        t.ITAG[i] = tag;
        px = qx;
        pz = qz;
    }
}

// Winds from z = 0 upwards to the absolute value of h, in equal steps of height. The wire radius
// goes in as given, without the correction that WIRE and generateArc apply.
void HELIX(SegmentTable& t, OutputSink& screen, double p, double h, double rx0, double ry0, double rx1,
           double ry1, double wireRadius, int n, int tag) {
    const int first = t.segmentCount + 1;
    if (n < 1) {
        keepSegments(t, t.segmentCount);
        return;
    }
    const int last = t.segmentCount + n;
    if (last > t.segmentLimit)
        fatalStop({freeLine({"HELIX:too many segments NM", freeInt(last), freeInt(t.segmentLimit)})});
    keepSegments(t, last);

    const bool tapered = rx1 != rx0;
    // A y radius of 0 means a circular winding, so the x radius of the same end is used.
    if (!tapered && ry0 == 0.0) ry0 = rx0;
    if (tapered && ry1 == 0.0) ry1 = rx1;
    const double height = std::fabs(h);
    const double dz = std::fabs(h / n);
    // Point of the winding at height z (deck units), before the swap for h <= 0.
    // Without a turn spacing, or a taper without height, the winding is undefined: NaN (as the
    // division by zero would give), which the segment check at the GE card refuses.
    const double undefined = std::numeric_limits<double>::quiet_NaN();
    auto pointAt = [&](double z, double& x, double& y) {
        // One full turn for each p of height: p = 0.5 and a height of 1 give two turns. A negative
        // p winds the other way.
        const double theta = p != 0.0 ? twoPi * z / p : undefined;
        if (tapered) {
            // Runs from 0 at the bottom to 1 at the top, so the radii change linearly with height.
            const double along = height != 0.0 ? z / height : undefined;
            x = std::cos(theta) * (rx0 + (rx1 - rx0) * along);
            y = std::sin(theta) * (ry0 + (ry1 - ry0) * along);
        } else {
            x = rx0 * std::cos(theta);
            y = ry0 * std::sin(theta);
        }
        // Exchanging x and y mirrors the winding and so reverses its hand, while z still rises.
        if (h <= 0.0) std::swap(x, y);
    };
    double z1 = 0.0;
    for (int i = first; i <= last; ++i) {
        const double z2 = z1 + dz;
        double xa, ya, xb, yb;
        pointAt(z1, xa, ya);
        pointAt(z2, xb, yb);
        // Both ends come from pointAt, and z1 repeats the previous z2 exactly, so adjacent
        // segments meet without a gap.
        setSegment(t, i, xa, ya, z1, xb, yb, z2);
        t.radius[i] = wireRadius;
        t.cardRadius[i] = wireRadius;
        t.ITAG[i] = tag;
        z1 = z2;
    }

    if (tapered) {
        // A taper without height stands upright: atan of an infinite slope, without dividing by zero.
        const double widening = rx1 - rx0;
        const double cone = height != 0.0 ? std::atan(widening / height) : std::copysign(0.5 * pi, widening);
        screen.line(" **END HELIX**  CONE ANGLE OF SPIRAL =" + fmtF(cone, 10, 4));
    } else if (rx0 == ry0) {
        screen.line(pitchLine(p, twoPi * rx0));
    } else {
        screen.line(pitchLine(p, ellipseCircumference(rx0, ry0)));
    }
}

// Rotates about x, then y, then z, and then shifts. The angles are in radians. It acts on all
// segments from the first one with startTag to the end of the table, not just on those with that
// tag.
void moveStructure(SegmentTable& t, double ax, double ay, double az, double sx, double sy, double sz,
                   int startTag, int copyCount, int tagIncrement) {
    // Only a tilt about x or y changes the code here; a turn about z or a shift leaves it, and a
    // code of 0 stays 0.
    if (std::fabs(ax) + std::fabs(ay) > 1.0e-10) t.symmetryCode *= 3;
    const double ca = std::cos(ax), sa = std::sin(ax);
    const double cb = std::cos(ay), sb = std::sin(ay);
    const double cc = std::cos(az), sc = std::sin(az);
    // R = Rz * Ry * Rx.
    const double xx = cc * cb, xy = sa * cc * sb - sc * ca, xz = sc * sa + ca * cc * sb;
    const double yx = sc * cb, yy = cc * ca + sa * sc * sb, yz = ca * sc * sb - cc * sa;
    const double zx = -sb, zy = cb * sa, zz = cb * ca;

    // Start tag 0 gives segment 1, the whole structure; a tag that no segment carries ends the
    // run.
    const int first = segmentOfTag(t, startTag, 1);
    const int passes = copyCount == 0 ? 1 : copyCount;
    int sourceFirst = first, sourceLast = t.segmentCount;
    for (int pass = 1; pass <= passes; ++pass) {
        // With no copies asked for, k runs along with j and the segments are overwritten in place;
        // otherwise k starts after the last segment.
        int k = copyCount == 0 ? sourceFirst - 1 : t.segmentCount;
        for (int j = sourceFirst; j <= sourceLast; ++j) {
            ++k;
            if (k > t.segmentLimit) fatalStop({"Too many segments (move structure)"});
            // All six coordinates are read before the write, because k may be the same segment as
            // j.
            const double x1 = t.startX[j], y1 = t.startY[j], z1 = t.startZ[j];
            const double x2 = t.endX[j], y2 = t.endY[j], z2 = t.endZ[j];
            setSegment(t, k, xx * x1 + xy * y1 + xz * z1 + sx, yx * x1 + yy * y1 + yz * z1 + sy,
                       zx * x1 + zy * y1 + zz * z1 + sz, xx * x2 + xy * y2 + xz * z2 + sx,
                       yx * x2 + yy * y2 + yz * z2 + sy, zx * x2 + zy * y2 + zz * z2 + sz);
            copyAttributes(t, j, k, tagIncrement);
        }
        if (copyCount != 0) {
            // The next pass copies the copies just made, so shift, rotation and tag increment add
            // up: three copies of tag 1 with increment 10 get tags 11, 21 and 31. The start must
            // be taken before segmentCount is advanced.
            sourceFirst = t.segmentCount + 1;
            sourceLast = k;
            t.segmentCount = k;
        }
    }
    // A recorded symmetry outlives only a move of the whole structure in place.
    if (copyCount != 0 || first != 1) {
        t.sectionSegmentCount = t.segmentCount;
        t.symmetryCode = 0;
    }
}

void symmetrizeStructure(SegmentTable& t, int xFlag, int yFlag, int zFlag, int tagIncrement, int count) {
    if (xFlag < 0) {
        // Rotation about z into `count` sections.
        if (count < 1) fatalStop({" GR CARD: NUMBER OF SECTIONS MUST BE AT LEAST 1"});
        const int n = t.segmentCount;
        t.sectionSegmentCount = n;
        // Computed in 64 bits so that a large section count cannot overflow before it is tested
        // against the limit.
        const long long total = static_cast<long long>(n) * count;
        t.symmetryCode = -1;
        if (total > t.segmentLimit) fatalStop({"TOO MANY SEGMENTS - SYMMETRY OP."});
        const double phi = twoPi / count;
        const double c = std::cos(phi), s = std::sin(phi);
        for (int i = n + 1; i <= static_cast<int>(total); ++i) {
            // The source is the same segment one section back, so each section lies one more step
            // of phi round and one more increment up. The loop must run upwards, since the third
            // section reads the second.
            const int j = i - n;
            setSegment(t, i, t.startX[j] * c - t.startY[j] * s, t.startY[j] * c + t.startX[j] * s,
                       t.startZ[j], t.endX[j] * c - t.endY[j] * s, t.endY[j] * c + t.endX[j] * s, t.endZ[j]);
            copyAttributes(t, j, i, tagIncrement);
        }
        t.segmentCount = static_cast<int>(total);
        return;
    }

    // Holds the size before mirroring; the planes below double segmentCount but leave this as the
    // basic section.
    t.sectionSegmentCount = t.segmentCount;
    t.symmetryCode = 0;
    if (count == 0) return;
    t.symmetryCode = 1;
    int increment = tagIncrement;
    // Planes in the order z, y, x; axis 2 = z, 1 = y, 0 = x. Each works on the whole table so far.
    const int flags[3] = {zFlag, yFlag, xFlag};
    const int axes[3] = {2, 1, 0};
    for (int plane = 0; plane < 3; ++plane) {
        if (flags[plane] != 1) continue;
        const int axis = axes[plane];
        if (axis == 2) t.symmetryCode = 2;
        // Refers to the one coordinate that this plane mirrors; the other two are copied
        // unchanged.
        std::vector<double>& start = axis == 2 ? t.startZ : axis == 1 ? t.startY : t.startX;
        std::vector<double>& end = axis == 2 ? t.endZ : axis == 1 ? t.endY : t.endX;
        const int n = t.segmentCount;
        for (int i = 1; i <= n; ++i) {
            const int k = n + i;
            if (k > t.segmentLimit) fatalStop({"TOO MANY SEGMENTS - SYMMETRY OP."});
            const double a1 = start[i], a2 = end[i];
            // Refuses a segment that lies in the plane or passes through it. Ends at 0 and 1 are
            // accepted, as one end may touch the plane, but ends at -0.1 and 0.2 give a product of
            // -0.02 and stop the run.
            if (std::fabs(a1) + std::fabs(a2) <= 1.0e-5 || a1 * a2 < -1.0e-6)
                fatalStop({" GEOMETRY DATA ERROR--SEGMENT" + fmtI(i, 5) + " LIES IN PLANE OF SYMMETRY"});
            setSegment(t, k, t.startX[i], t.startY[i], t.startZ[i], t.endX[i], t.endY[i], t.endZ[i]);
            start[k] = -a1;
            end[k] = -a2;
            copyAttributes(t, i, k, increment);
        }
        t.segmentCount = 2 * n;
        // The table has doubled, so the increment doubles to keep tags apart: tag 1 with increment
        // 1 gives 1 and 2 after z, then 3 and 4 from y. No plane follows x, so nothing needs
        // doubling there.
        if (axis != 0) increment *= 2;
    }
}

}  // namespace wirax
