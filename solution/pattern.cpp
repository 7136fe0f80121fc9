#include "solution/pattern.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/constants.hpp"
#include "platform/fatal.hpp"
#include "platform/format.hpp"

namespace wirax {

namespace {

// eta / (4 pi): with it K1 * P0 * c^2 is the power gain over an isotropic radiator fed with Pin.
constexpr double fieldScale = 29.97922085;
// Kelvin of loss noise per percent of lost power.
constexpr double lossNoisePerPercent = 2.9;
// Segment-direction pairs per thread at least (some tens of microseconds of work).
constexpr long long fieldTermsPerThread = 20000;

// The azimuth count of the row at polar angle theta: it shrinks with sin(theta), so the directions
// cover the sphere about evenly.
int rowDirectionCount(int phiPoints, double sinTheta) {
    return static_cast<int>((phiPoints - 1) * sinTheta + 1.0);
}

// G/T in dB from the gain and the system temperature (kelvin). The -999.99 of decibels() stands
// for no value and must not enter a difference (a temperature of 0 K once gave 1007 dB): where
// either is below its range the ratio is taken first; without noise at all G/T has no bound.
double gainToTemperatureDb(double gain, double systemTemperature) {
    if (gain >= decibelFloor && systemTemperature >= decibelFloor)
        return decibels(gain) - decibels(systemTemperature);
    if (systemTemperature == 0.0) return std::numeric_limits<double>::infinity();
    return decibels(gain / systemTemperature);
}

double rowTheta(const PatternRequest& req, int i) {
    const double dTheta = (180.0 - req.thetaStartDeg) * degreesToRadians / req.thetaRowCount;
    return req.thetaStartDeg * degreesToRadians + (i - 0.5) * dTheta;
}

}  // namespace

double fieldPower(const FarField& e) {
    return std::norm(e.theta) + std::norm(e.phi);
}

double perForward(double value, double forwardPower) {
    return forwardPower != 0.0 ? value / forwardPower : 0.0;
}

double decibels(double x) {
    return x >= decibelFloor ? 10.0 * std::log10(x) : -999.99;
}

// Far field of the segment currents in the direction r = (sin t cos p, sin t sin p, cos t), lengths in
// wavelengths: S = sum over segments of d * exp(j 2 pi r.centre) * integral_{-h}^{h} I(t) exp(j t r.d) dt.
FarField farFieldOfCurrents(const SegmentTable& seg, const SegmentCurrentTable& cur, double sinTheta,
                            double cosTheta, double sinPhi, double cosPhi) {
    const double rx = sinTheta * cosPhi, ry = sinTheta * sinPhi, rz = cosTheta;
    Complex sx{0.0, 0.0}, sy{0.0, 0.0}, sz{0.0, 0.0};
    // f0, s1 and s2 depend on g and h alone: the segments of a straight wire share them, so they are
    // worked out again only when either differs, bit for bit, from the segment before.
    double f0 = 0.0, s1 = 0.0, s2 = 0.0;
    std::uint64_t lastG = 0, lastH = 0;
    bool known = false;
    for (int i = 1; i <= seg.segmentCount; ++i) {
        const double h = pi * seg.length[i];  // half the electrical length, radians
        const double dx = seg.dirX[i], dy = seg.dirY[i], dz = seg.dirZ[i];
        const double g = -(rx * dx + ry * dy + rz * dz);
        std::uint64_t gBits, hBits;
        std::memcpy(&gBits, &g, sizeof g);
        std::memcpy(&hBits, &h, sizeof h);
        if (!known || gBits != lastG || hBits != lastH) {
            const double u = g * h;
            const double hp = h + u, hm = h - u;
            f0 = std::fabs(g) < 1.0e-9 ? h * (2.0 - u * u / 3.0) : 2.0 * std::sin(u) / g;
            s1 = std::fabs(hp) < 1.0e-9 ? 1.0 - hp * hp / 6.0 : std::sin(hp) / hp;
            s2 = std::fabs(hm) < 1.0e-9 ? 1.0 - hm * hm / 6.0 : std::sin(hm) / hm;
            lastG = gBits;
            lastH = hBits;
            known = true;
        }
        const Complex w = f0 * cur.constantTerm[i] - Complex(0.0, h * (s2 - s1)) * cur.sineTerm[i] +
                          h * (s1 + s2) * cur.cosineTerm[i];
        const double psi = twoPi * (rx * seg.centreX[i] + ry * seg.centreY[i] + rz * seg.centreZ[i]);
        const Complex wp = w * Complex(std::cos(psi), std::sin(psi));
        sx += wp * dx;
        sy += wp * dy;
        sz += wp * dz;
    }
    FarField e;
    e.theta = cosTheta * cosPhi * sx + cosTheta * sinPhi * sy - sinTheta * sz;
    e.phi = -sinPhi * sx + cosPhi * sy;
    return e;
}

long long patternDirectionCount(const PatternRequest& req) {
    long long count = 0;
    for (int i = 1; i <= req.thetaRowCount; ++i)
        count += rowDirectionCount(req.phiPointCount, std::sin(rowTheta(req, i)));
    return count;
}

int patternThreadCount(const PatternRequest& req, int segmentCount, int threads) {
    const long long directions = patternDirectionCount(req);
    const long long work = directions * std::max(1, segmentCount);
    return static_cast<int>(
        std::max<long long>(1, std::min<long long>({threads, directions, work / fieldTermsPerThread})));
}

DirectionGrid directionGrid(const PatternRequest& req) {
    DirectionGrid grid;
    const int phiPoints = req.phiPointCount;
    for (int i = 1; i <= req.thetaRowCount; ++i) {
        DirectionGrid::Row row;
        row.theta = rowTheta(req, i);
        row.sinTheta = std::sin(row.theta);
        row.cosTheta = std::cos(row.theta);
        row.first = static_cast<int>(grid.directions.size());
        row.count = rowDirectionCount(phiPoints, row.sinTheta);
        const double dPhi = req.phiRangeDeg * degreesToRadians / row.count;
        for (int j = 1; j <= row.count; ++j) {
            const double phi = (j - 0.5) * dPhi;
            grid.directions.push_back({phi, row.sinTheta, row.cosTheta, std::sin(phi), std::cos(phi)});
        }
        grid.rows.push_back(row);
    }
    return grid;
}

PatternFields patternFields(const SegmentTable& segments, const SegmentCurrentTable& currents,
                            const DirectionGrid& grid, bool cut, StageThreads threads) {
    const auto field = [&](double sinT, double cosT, double sinP, double cosP) {
        return farFieldOfCurrents(segments, currents, sinT, cosT, sinP, cosP);
    };
    PatternFields out;
    out.forward = field(0.0, 1.0, 0.0, 1.0);
    out.back = field(0.0, -1.0, 0.0, 1.0);

    // Worked out side by side in fixed ranges of directions, each field whole by one thread, the
    // same whichever.
    const int count = static_cast<int>(grid.directions.size());
    out.directions.resize(grid.directions.size());
    const int shares = std::max(1, std::min(threads.usable(), count));
    const auto share = [&](int t) {
        const int first = static_cast<int>(static_cast<long long>(count) * t / shares);
        const int last = static_cast<int>(static_cast<long long>(count) * (t + 1) / shares);
        for (int d = first; d < last; ++d) {
            const GridDirection& g = grid.directions[d];
            out.directions[d] = field(g.sinTheta, g.cosTheta, g.sinPhi, g.cosPhi);
        }
    };
    if (shares > 1)
        threads.run(shares, share);
    else
        share(0);

    if (cut)
        for (const DirectionGrid::Row& row : grid.rows)
            out.cuts.push_back(field(row.sinTheta, row.cosTheta, 0.0, 1.0));
    return out;
}

PatternResult patternFigures(const DirectionGrid& grid, const PatternFields& fields,
                             const PatternRequest& req, double wavelength, const PowerBudget& power) {
    PatternResult out;
    const double pin = power.inputPower;
    const double prad = pin - power.structureLoss - power.networkLoss;
    const double k1 = twoPi * wavelength * wavelength / (eta * pin);

    out.forward = fields.forward;
    const double p0 = fieldPower(out.forward);
    out.forwardPower = p0;
    out.forwardGainDb = decibels(k1 * p0 * fieldScale * fieldScale);

    // w^2 is the solid-angle weight of one direction; the sums are taken in the order of the
    // directions, row by row.
    const int rows = req.thetaRowCount;
    const double k2 = perForward(pi / (2.0 * rows * prad / pin), p0);
    double tf = 0.0, ts = 0.0, tb = 0.0;
    for (std::size_t r = 0; r < grid.rows.size(); ++r) {
        const DirectionGrid::Row& gridRow = grid.rows[r];
        const double sinT = gridRow.sinTheta, cosT = gridRow.cosTheta;
        const int m = gridRow.count;
        const double w = std::sqrt(k2 * sinT / m);
        double rowF = 0.0, rowS = 0.0, rowB = 0.0;
        for (int next = gridRow.first; next < gridRow.first + m; ++next) {
            const double cosP = grid.directions[next].cosPhi;
            const FarField e = fields.directions[next];
            PatternDirection d;
            d.theta = gridRow.theta;
            d.phi = grid.directions[next].phi;
            d.powerRatio = perForward(fieldPower(e), p0);
            const double e1 = w * e.theta.real(), e2 = w * e.theta.imag();
            const double e3 = w * e.phi.real(), e4 = w * e.phi.imag();
            d.weighted[0] = e1;
            d.weighted[1] = e2;
            d.weighted[2] = e3;
            d.weighted[3] = e4;
            const double p = e1 * e1 + e2 * e2 + e3 * e3 + e4 * e4;
            if (std::fabs(sinT * cosP) > 0.5) {
                d.sector = Sector::side;
                rowS += p;
            } else if (cosT > 0.0) {
                d.sector = Sector::front;
                rowF += p;
            } else {
                d.sector = Sector::back;
                rowB += p;
            }
            out.directions.push_back(d);
        }
        tf += rowF;
        ts += rowS;
        tb += rowB;
        PatternRow row;
        row.theta = gridRow.theta;
        row.cumulativePower = 100.0 * (tf + ts + tb);
        if (!fields.cuts.empty()) row.cutPowerRatio = perForward(fieldPower(fields.cuts[r]), p0);
        out.rows.push_back(row);
    }
    out.frontSum = tf;
    out.sideSum = ts;
    out.backSum = tb;

    // T ~ Pin / (Prad D): 1/T is the power gain toward +z from the whole sampled pattern.
    const double t = tf + ts + tb;
    const double tsky = req.skyTemperature, tgnd = req.groundTemperature;
    const double eff = power.efficiencyPercent;
    if (p0 != 0.0) {
        const double ta = (tsky * tf + tgnd * tb + 0.5 * (tsky + tgnd) * ts) / t;
        out.integratedGainDb = decibels(1.0 / t);
        out.systemTemperature = 100.0 * (ta + lossNoisePerPercent * (100.0 - eff)) / eff;
        out.gainToTemperatureDb = gainToTemperatureDb(1.0 / t, out.systemTemperature);
    } else {
        out.integratedGainDb = -999.99;
        out.systemTemperature = 100.0 * lossNoisePerPercent * (100.0 - eff) / eff;
        out.gainToTemperatureDb = -999.99;
    }
    out.backPower = fieldPower(fields.back);
    return out;
}

PatternResult computePattern(const SegmentTable& segments, const SegmentCurrentTable& currents,
                             const PatternRequest& req, double wavelength, const PowerBudget& power, bool cut,
                             bool gainRequired, StageThreads threads) {
    const DirectionGrid grid = directionGrid(req);
    const PatternFields fields = patternFields(segments, currents, grid, cut, threads);
    // Without field toward +z (a wire along z) the gain being optimized is undefined; an analysis goes
    // on with every value normalised by P0 taken as 0.
    if (fieldPower(fields.forward) == 0.0 && gainRequired)
        fatalStop({" ZERO FORWARD FIELD - GAIN TOWARD +Z UNDEFINED"});
    return patternFigures(grid, fields, req, wavelength, power);
}

}  // namespace wirax
