#include "geometry/connect.hpp"

#include <cmath>

#include "platform/fatal.hpp"
#include "platform/format.hpp"

namespace wirax {

namespace {

constexpr int maxEndsAtJunction = 9;

// Distance used for end matching: the sum of the absolute coordinate differences.
double cityBlock(double ax, double ay, double az, double bx, double by, double bz) {
    return std::fabs(ax - bx) + std::fabs(ay - by) + std::fabs(az - bz);
}

[[noreturn]] void connectionError(int segment) {
    fatalStop({" CONNECT - SEGMENT CONNECTION ERROR FOR SEGMENT" + fmtI(segment, 5),
               "TOO MANY SEGMENTS AT ONE POINT"});
}

// One end of a segment: side -1 the first end, +1 the second end.
double& endCoordinate(SegmentTable& t, int segment, int side, int axis) {
    if (side < 0) return axis == 0 ? t.startX[segment] : axis == 1 ? t.startY[segment] : t.startZ[segment];
    return axis == 0 ? t.endX[segment] : axis == 1 ? t.endY[segment] : t.endZ[segment];
}

// Step 1: for each end the first other segment (cyclic order after i) with an end within
// 0.001 of segment i's own length. The comparisons are quiet: an undefined (NaN) end matches
// nothing and is refused with its segment at the GE card.
void findConnections(SegmentTable& t) {
    const int n = t.segmentCount;
    for (int i = 1; i <= n; ++i) {
        const double sx = t.startX[i], sy = t.startY[i], sz = t.startZ[i];
        const double ex = t.endX[i], ey = t.endY[i], ez = t.endZ[i];
        const double tolerance =
            0.001 * std::sqrt((ex - sx) * (ex - sx) + (ey - sy) * (ey - sy) + (ez - sz) * (ez - sz));
        int minus = 0, plus = 0;
        for (int step = 1; step < n && minus == 0; ++step) {
            const int j = (i - 1 + step) % n + 1;
            if (std::islessequal(cityBlock(sx, sy, sz, t.startX[j], t.startY[j], t.startZ[j]), tolerance))
                minus = -j;
            else if (std::islessequal(cityBlock(sx, sy, sz, t.endX[j], t.endY[j], t.endZ[j]), tolerance))
                minus = j;
        }
        for (int step = 1; step < n && plus == 0; ++step) {
            const int j = (i - 1 + step) % n + 1;
            if (std::islessequal(cityBlock(ex, ey, ez, t.startX[j], t.startY[j], t.startZ[j]), tolerance))
                plus = j;
            else if (std::islessequal(cityBlock(ex, ey, ez, t.endX[j], t.endY[j], t.endZ[j]), tolerance))
                plus = -j;
        }
        t.minusConnection[i] = minus;
        t.plusConnection[i] = plus;
    }
}

// Step 3: walk the ring of one end and move every end of the junction onto the average point.
// A junction is averaged once, from its lowest-numbered segment.
void averageJunction(SegmentTable& t, int i, int side) {
    int c = side < 0 ? t.minusConnection[i] : t.plusConnection[i];
    if (c == 0) return;
    int members[maxEndsAtJunction];  // signed: -j first end of j, +j second end of j
    members[0] = side * i;
    int count = 1;
    double sum[3];
    for (int axis = 0; axis < 3; ++axis) sum[axis] = endCoordinate(t, i, side, axis);
    int s = side;
    for (;;) {
        if (c == 0) connectionError(0);
        if (c < 0)
            c = -c;
        else
            s = -s;
        if (c == i) break;
        if (c < i) return;
        ++count;
        if (count > maxEndsAtJunction) connectionError(c);
        members[count - 1] = c * s;
        for (int axis = 0; axis < 3; ++axis) sum[axis] += endCoordinate(t, c, s, axis);
        c = s > 0 ? t.plusConnection[c] : t.minusConnection[c];
    }
    for (int m = 0; m < count; ++m) {
        const int segment = members[m] < 0 ? -members[m] : members[m];
        const int end = members[m] < 0 ? -1 : 1;
        for (int axis = 0; axis < 3; ++axis) endCoordinate(t, segment, end, axis) = sum[axis] / count;
    }
}

}  // namespace

void CONNECT(SegmentTable& t) {
    const int n = t.segmentCount;
    if (n < 1) return;
    findConnections(t);
    // The symmetry record must describe the table: without a symmetry there is one section.
    if (t.symmetryCode == 0 && (t.sectionSegmentCount < 1 || n / t.sectionSegmentCount != 1))
        fatalStop({" CONNECT - SYMMETRY DATA ERROR: " + freeInt(n) + " SEGMENTS, SECTION OF " +
                   freeInt(t.sectionSegmentCount) + " WITHOUT SYMMETRY"});
    for (int i = 1; i <= n; ++i) {
        averageJunction(t, i, -1);
        averageJunction(t, i, +1);
    }
}

int segmentOfTag(const SegmentTable& t, int tag, int m) {
    if (m <= 0)
        fatalStop(
            {"    CHECK DATA, PARAMETER SPECIFYING SEGMENT POSITION IN A GROUP OF EQUAL TAGS MUST NOT BE "
             "ZERO"});
    if (tag == 0) return m;
    int found = 0;
    for (int i = 1; i <= t.segmentCount; ++i)
        if (t.ITAG[i] == tag && ++found == m) return i;
    fatalStop({"", "", "", "          NO SEGMENT HAS AN ITAG OF " + fmtI(tag, 5)});
}

double arctanOrZero(double y, double x) {
    if (y == 0.0 && x == 0.0) return 0.0;
    return std::atan2(y, x);
}

}  // namespace wirax
