#include "solution/design_checks.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "kernel/field.hpp"
#include "platform/constants.hpp"

namespace wirax {

namespace {

// A suggested grid keeps the reference error below half the limit.
constexpr double suggestedGridError = 0.5 * patternGridLimitDb;
constexpr int largestSuggestedRows = 180;

// Power patterns of reference: a short dipole along axis u, and beams toward +z of such a dipole
// along x times ((1 + cos theta) / 2)^n (a small Yagi for n = 2, a long one for n = 4). Their mean
// over the sphere is 2/3, and (2 / (n + 1) - 4 / (n + 2) + 4 / (n + 3)) / 2 for the beams.
struct ReferencePattern {
    int axis;       // 0 x, 1 y, 2 z
    int beamPower;  // n, 0 for the plain dipole
};
constexpr ReferencePattern references[] = {{0, 0}, {1, 0}, {2, 0}, {0, 2}, {0, 4}};

double referencePower(const ReferencePattern& r, double theta, double phi) {
    const double st = std::sin(theta), ct = std::cos(theta);
    const double along = r.axis == 0 ? st * std::cos(phi) : r.axis == 1 ? st * std::sin(phi) : ct;
    return (1.0 - along * along) * std::pow(0.5 * (1.0 + ct), r.beamPower);
}

double referenceMean(const ReferencePattern& r) {
    const double n = r.beamPower;
    return 0.5 * (2.0 / (n + 1.0) - 4.0 / (n + 2.0) + 4.0 / (n + 3.0));
}

// The sphere's mean of the pattern as the pattern stage sums it on the request's grid.
double gridMean(const PatternRequest& request, const ReferencePattern& r) {
    // Each direction of a row of m weighs pi sin(theta) / (2 m rows) of the sphere.
    const DirectionGrid grid = directionGrid(request);
    const int rows = request.thetaRowCount;
    double sum = 0.0;
    for (const DirectionGrid::Row& row : grid.rows) {
        const double weight = pi / (2.0 * rows) * row.sinTheta / row.count;
        for (int k = row.first; k < row.first + row.count; ++k)
            sum += weight * referencePower(r, row.theta, grid.directions[k].phi);
    }
    return sum;
}

// The largest length ratio between segment k and a segment joined to it at the given ends.
double worstLengthRatio(const SegmentTable& t, int k, bool minusEnd, bool plusEnd, int& other) {
    double worst = 1.0;
    other = 0;
    for (const bool plus : {false, true}) {
        if ((plus && !plusEnd) || (!plus && !minusEnd)) continue;
        for (const int j : junctionMembers(t, k, plus)) {
            const double ratio = std::max(t.length[k], t.length[j]) / std::min(t.length[k], t.length[j]);
            if (ratio > worst) {
                worst = ratio;
                other = j;
            }
        }
    }
    return worst;
}

}  // namespace

std::vector<DesignFinding> checkKernelRange(const SegmentTable& t, bool extendedKernel) {
    std::vector<DesignFinding> out;
    for (int i = 1; i <= t.segmentCount; ++i) {
        const bool extendedHere = extendedKernel && segmentEndKind(t, i, true) != EndKind::junction &&
                                  segmentEndKind(t, i, false) != EndKind::junction;
        const double limit = extendedHere ? extendedKernelLimit : classicKernelLimit;
        const double ratio = t.length[i] / t.radius[i];
        if (ratio >= limit) continue;
        out.push_back(segmentFinding(t, CheckRule::shortForKernel, i, 0, ratio, limit,
                                     extendedHere     ? "(EXTENDED KERNEL)"
                                     : extendedKernel ? "(EXTENDED KERNEL, CLASSIC AT A JUNCTION OR BEND)"
                                                      : "(CLASSIC KERNEL)"));
    }
    return out;
}

std::vector<DesignFinding> checkSources(const SegmentTable& t, const SourceTable& sources) {
    std::vector<DesignFinding> out;
    for (const SourceKind kind : sourceKinds) {
        for (const SourceEntry& s : sources) {
            const int k = s.segment;
            if (s.kind != kind || k < 1 || k > t.segmentCount) continue;
            int other = 0;
            switch (kind) {
                case SourceKind::appliedField: {
                    const double ratio = worstLengthRatio(t, k, true, true, other);
                    if (ratio > lengthStepLimit)
                        out.push_back(segmentFinding(t, CheckRule::sourceAtLengthStep, k, other, ratio,
                                                     lengthStepLimit, "(EX 0)"));
                    break;
                }
                case SourceKind::slopeDiscontinuity: {
                    // The step is at the minus end of the segment.
                    const double ratio = worstLengthRatio(t, k, true, false, other);
                    if (ratio > lengthStepLimit)
                        out.push_back(segmentFinding(t, CheckRule::sourceAtLengthStep, k, other, ratio,
                                                     lengthStepLimit, "(EX 5)"));
                    const double mean = slopeSourceMeanLength(t, k) / t.radius[k];
                    if (mean < slopeSourceLimit)
                        out.push_back(segmentFinding(t, CheckRule::shortSlopeSource, k, 0, mean,
                                                     slopeSourceLimit, "(EX 5)"));
                    break;
                }
            }
        }
    }
    return out;
}

double patternGridErrorDb(const PatternRequest& request) {
    double worst = 0.0;
    for (const ReferencePattern& r : references) {
        const double mean = gridMean(request, r);
        // A grid that sums to nothing (no row has weight) misses the whole pattern.
        const double error = mean > 0.0 ? std::fabs(10.0 * std::log10(mean / referenceMean(r))) : 999.99;
        worst = std::max(worst, error);
    }
    return worst;
}

std::vector<DesignFinding> checkPatternGrid(const PatternRequest& request, int card) {
    const double error = patternGridErrorDb(request);
    if (!(error > patternGridLimitDb)) return {};
    DesignFinding f;
    f.rule = CheckRule::coarsePatternGrid;
    f.patternCard = card;
    f.value = error;
    f.limit = patternGridLimitDb;
    f.note = "(GRID " + std::to_string(request.phiPointCount) + " X " + std::to_string(request.thetaRowCount);
    // The smallest full-sphere grid of rows and rows + 1 azimuths that keeps the error small.
    for (int rows = 2; rows <= largestSuggestedRows; ++rows) {
        PatternRequest trial;
        trial.thetaRowCount = rows;
        trial.phiPointCount = rows + 1;
        trial.phiRangeDeg = 360.0;
        trial.thetaStartDeg = 0.0;
        if (patternGridErrorDb(trial) < suggestedGridError) {
            f.note +=
                ", TRY RP I2=" + std::to_string(rows + 1) + " I3=" + std::to_string(rows) + " F1=360 F2=0";
            break;
        }
    }
    f.note += ")";
    return {f};
}

}  // namespace wirax
