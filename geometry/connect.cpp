#include "geometry/connect.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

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

double segmentTolerance(const SegmentTable& t, int i) {
    const double dx = t.endX[i] - t.startX[i], dy = t.endY[i] - t.startY[i], dz = t.endZ[i] - t.startZ[i];
    return 0.001 * std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The connection of one end at (px, py, pz) of segment i, given the other segment j that comes first
// in the cyclic order after i among those with an end in reach: its first end is preferred.
int connectionTo(const SegmentTable& t, int j, double px, double py, double pz, double tolerance,
                 bool minusEnd) {
    if (cityBlock(px, py, pz, t.startX[j], t.startY[j], t.startZ[j]) <= tolerance) return minusEnd ? -j : j;
    return minusEnd ? j : -j;
}

// Ends sorted into cubic cells of twice the largest tolerance: an end within reach of a point
// lies in the point's cell or in one of the 26 around it.
class EndGrid {
  public:
    // False when the coordinates do not fit a grid (no tolerance, non-finite or huge values).
    bool build(const SegmentTable& t) {
        const int n = t.segmentCount;
        double largest = 0.0, extent = 0.0;
        // Undefined ends first: no ordered comparison may see a NaN.
        for (int i = 1; i <= n; ++i) {
            for (double v : {t.startX[i], t.startY[i], t.startZ[i], t.endX[i], t.endY[i], t.endZ[i]}) {
                if (!std::isfinite(v)) return false;
                extent = std::max(extent, std::fabs(v));
            }
            const double tolerance = segmentTolerance(t, i);
            if (!std::isfinite(tolerance)) return false;
            largest = std::max(largest, tolerance);
        }
        if (!(largest > 0.0)) return false;
        cell_ = 2.0 * largest;
        if (extent / cell_ > 1.0e15) return false;
        ends_.clear();
        ends_.reserve(2 * static_cast<std::size_t>(n));
        for (int i = 1; i <= n; ++i) {
            ends_.push_back({keyOf(t.startX[i], t.startY[i], t.startZ[i]), i});
            ends_.push_back({keyOf(t.endX[i], t.endY[i], t.endZ[i]), i});
        }
        std::sort(ends_.begin(), ends_.end(), [](const End& a, const End& b) {
            return a.key < b.key || (a.key == b.key && a.segment < b.segment);
        });
        return true;
    }

    // The segment other than i with an end within `tolerance` of the point that comes first in the
    // cyclic order i+1, ..., n, 1, ..., i-1; 0 when none.
    int firstInReach(const SegmentTable& t, int i, double px, double py, double pz, double tolerance) const {
        const int n = t.segmentCount;
        const Key centre = keyOf(px, py, pz);
        int best = 0, bestOrder = n;
        for (long long dx = -1; dx <= 1; ++dx)
            for (long long dy = -1; dy <= 1; ++dy) {
                const Key low{centre.x + dx, centre.y + dy, centre.z - 1};
                const Key high{centre.x + dx, centre.y + dy, centre.z + 1};
                auto it = std::lower_bound(ends_.begin(), ends_.end(), low,
                                           [](const End& e, const Key& k) { return e.key < k; });
                for (; it != ends_.end() && !(high < it->key); ++it) {
                    const int j = it->segment;
                    if (j == i) continue;
                    const int order = (j - i - 1 + n) % n;
                    if (order >= bestOrder) continue;
                    if (cityBlock(px, py, pz, t.startX[j], t.startY[j], t.startZ[j]) <= tolerance ||
                        cityBlock(px, py, pz, t.endX[j], t.endY[j], t.endZ[j]) <= tolerance) {
                        best = j;
                        bestOrder = order;
                    }
                }
            }
        return best;
    }

  private:
    struct Key {
        long long x, y, z;
        bool operator<(const Key& o) const {
            return x < o.x || (x == o.x && (y < o.y || (y == o.y && z < o.z)));
        }
        bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct End {
        Key key;
        int segment;
    };
    Key keyOf(double x, double y, double z) const {
        return {static_cast<long long>(std::floor(x / cell_)), static_cast<long long>(std::floor(y / cell_)),
                static_cast<long long>(std::floor(z / cell_))};
    }
    double cell_ = 0.0;
    std::vector<End> ends_;
};

}  // namespace

// Step 1: for each end the first other segment (cyclic order after i) with an end within
// 0.001 of segment i's own length. The comparisons are quiet: an undefined (NaN) end matches
// nothing and is refused with its segment at the GE card.
void findConnectionsAllPairs(SegmentTable& t) {
    const int n = t.segmentCount;
    for (int i = 1; i <= n; ++i) {
        const double sx = t.startX[i], sy = t.startY[i], sz = t.startZ[i];
        const double ex = t.endX[i], ey = t.endY[i], ez = t.endZ[i];
        const double tolerance = segmentTolerance(t, i);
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

// The same connections from the ends sorted into cells: each end is compared with the few ends near
// it instead of all of them.
void findConnections(SegmentTable& t) {
    EndGrid grid;
    if (!grid.build(t)) {
        findConnectionsAllPairs(t);
        return;
    }
    const int n = t.segmentCount;
    for (int i = 1; i <= n; ++i) {
        const double tolerance = segmentTolerance(t, i);
        const int minus = grid.firstInReach(t, i, t.startX[i], t.startY[i], t.startZ[i], tolerance);
        const int plus = grid.firstInReach(t, i, t.endX[i], t.endY[i], t.endZ[i], tolerance);
        t.minusConnection[i] =
            minus == 0 ? 0 : connectionTo(t, minus, t.startX[i], t.startY[i], t.startZ[i], tolerance, true);
        t.plusConnection[i] =
            plus == 0 ? 0 : connectionTo(t, plus, t.endX[i], t.endY[i], t.endZ[i], tolerance, false);
    }
}

namespace {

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

namespace {

// A number in at least five columns, never asterisks.
std::string fullNumber(long long value) {
    const std::string text = fmtI(value, 5);
    return text[0] == '*' ? " " + freeInt(value) : text;
}

}  // namespace

// The stated lines stay; where they misstate the fault, a line that says what was wrong follows.
int segmentOfTag(const SegmentTable& t, int tag, int m) {
    if (m <= 0) {
        std::vector<std::string> lines{
            "    CHECK DATA, PARAMETER SPECIFYING SEGMENT POSITION IN A GROUP OF EQUAL TAGS MUST NOT BE "
            "ZERO"};
        if (m < 0) lines.push_back(" SEGMENT POSITION" + fullNumber(m) + " IS BELOW 1");
        fatalStop(lines);
    }
    if (tag == 0) return m;
    int found = 0;
    for (int i = 1; i <= t.segmentCount; ++i)
        if (t.ITAG[i] == tag && ++found == m) return i;
    std::vector<std::string> lines{"", "", "", "          NO SEGMENT HAS AN ITAG OF " + fmtI(tag, 5)};
    if (found > 0)
        lines.push_back(" ITAG" + fullNumber(tag) + " HAS ONLY" + fullNumber(found) +
                        " SEGMENTS: SEGMENT POSITION" + fullNumber(m) + " DOES NOT EXIST");
    fatalStop(lines);
}

double arctanOrZero(double y, double x) {
    if (y == 0.0 && x == 0.0) return 0.0;
    return std::atan2(y, x);
}

}  // namespace wirax
