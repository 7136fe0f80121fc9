#include "solution/pattern.hpp"

#include <cmath>
#include <string>

#include "driver/evaluation_context.hpp"
#include "platform/constants.hpp"
#include "platform/fatal.hpp"
#include "platform/format.hpp"

namespace wirax {

namespace {

// eta / (4 pi): with it K1 * P0 * c^2 is the power gain over an isotropic radiator fed with Pin.
constexpr double fieldScale = 29.97922085;
// Kelvin of loss noise per percent of lost power.
constexpr double lossNoisePerPercent = 2.9;

double fieldPower(const FarField& e) {
    return std::norm(e.theta) + std::norm(e.phi);
}

// A value normalised by the forward power; with no forward field it counts as 0.
double perForward(double value, double forwardPower) {
    return forwardPower != 0.0 ? value / forwardPower : 0.0;
}

double toDegrees(double radians) {
    return radians / degreesToRadians;
}

[[noreturn]] void tooManyTerms(double thetaRadians) {
    fatalStop(
        {freeLine({"TOO MANY EQUATIONS NQUMAX AT ANGLE", freeReal(toDegrees(thetaRadians)), "DEGREES"})});
}

// Share of the forward power in one component, and its phase angle atan2(Re, Im) in degrees.
std::string polarisationPart(Complex e, double forwardPower) {
    const double phase = std::atan2(e.real(), e.imag()) * radiansToDegrees;
    return fmtF(100.0 * perForward(std::norm(e), forwardPower), 9, 4) + "%" + fmtF(phase, 9, 2) + "deg   ";
}

void writeHeading(ListingFile& file, int mode) {
    if (mode == 1) {
        file.line(std::string(15, ' ') + " Theta=0");
        file.line(std::string(6, ' ') + "Phi        POWER          Db");
    } else if (mode == 2) {
        file.line(std::string(6, ' ') + "Phi     Theta        POWER          Db");
    } else {
        file.line(std::string(6, ' ') + "Phi    POWER 0 to Phi");
    }
}

}  // namespace

double decibels(double x) {
    return x >= 1.0e-20 ? 10.0 * std::log10(x) : -999.99;
}

// Far field of the segment currents in the direction r = (sin t cos p, sin t sin p, cos t), lengths in
// wavelengths: S = sum over segments of d * exp(j 2 pi r.centre) * integral_{-h}^{h} I(t) exp(j t r.d) dt.
FarField farFieldOfCurrents(const EvaluationContext& ctx, double sinTheta, double cosTheta, double sinPhi,
                            double cosPhi) {
    const SegmentTable& seg = ctx.segments;
    const SegmentCurrentTable& cur = ctx.currents;
    const double rx = sinTheta * cosPhi, ry = sinTheta * sinPhi, rz = cosTheta;
    Complex sx{0.0, 0.0}, sy{0.0, 0.0}, sz{0.0, 0.0};
    for (int i = 1; i <= seg.segmentCount; ++i) {
        const double h = pi * seg.length[i];  // half the electrical length, radians
        const double dx = seg.dirX[i], dy = seg.dirY[i], dz = seg.dirZ[i];
        const double g = -(rx * dx + ry * dy + rz * dz);
        const double u = g * h;
        const double hp = h + u, hm = h - u;
        const double f0 = std::fabs(g) < 1.0e-9 ? h * (2.0 - u * u / 3.0) : 2.0 * std::sin(u) / g;
        const double s1 = std::fabs(hp) < 1.0e-9 ? 1.0 - hp * hp / 6.0 : std::sin(hp) / hp;
        const double s2 = std::fabs(hm) < 1.0e-9 ? 1.0 - hm * hm / 6.0 : std::sin(hm) / hm;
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

void computePattern(EvaluationContext& ctx) {
    const PatternRequest& req = ctx.control.pattern;
    AnalysisSummary& sum = ctx.summary;
    RunFiles& files = *ctx.files;
    const int mode = ctx.analysisMode;

    if (mode >= 1 && mode <= 3) {
        files.pattern.open("PATTERN.WAM");
        ctx.screenLine(freeLine({"Radiation pattern listed in PATTERN.WAM"}));
        writeHeading(files.pattern, mode);
    } else if (mode == 4) {
        files.result.open("RESULT.WAM");
        ctx.analysisMode = 5;
        files.farfield.open("FARFIELD.WAM");
        ctx.screenLine(freeLine({"Result listed (No optimisation)"}));
    }
    const bool resultMode = ctx.analysisMode == 5;

    const double pin = sum.inputPower;
    const double prad = pin - sum.structureLoss - sum.networkLoss;
    const double lambda = ctx.geometry.wavelength;
    const double k1 = twoPi * lambda * lambda / (eta * pin);

    const FarField fwd = farFieldOfCurrents(ctx, 0.0, 1.0, 0.0, 1.0);
    const double p0 = fieldPower(fwd);
    // Without field toward +z (a wire along z) the gain being optimized is undefined; an analysis goes
    // on with every value normalised by P0 taken as 0.
    if (p0 == 0.0 && ctx.analysisMode == 0) fatalStop({" ZERO FORWARD FIELD - GAIN TOWARD +Z UNDEFINED"});
    if (resultMode) {
        const std::string line = " " + fmtF(sum.frequencyMHz, 11, 3) + polarisationPart(fwd.theta, p0) +
                                 polarisationPart(fwd.phi, p0);
        ctx.screenLine(line);
        files.farfield.line(line);
    }
    sum.forwardGainDb = decibels(k1 * p0 * fieldScale * fieldScale);

    // Direction grid: rows of equal polar step, the azimuth count shrinking with sin(theta) so the
    // directions cover the sphere about evenly; w^2 is the solid-angle weight of one direction.
    const int rows = req.thetaRowCount;
    const int phiPoints = req.phiPointCount;
    const double g = req.gtWeight;
    const double dTheta = (180.0 - req.thetaStartDeg) * degreesToRadians / rows;
    const double k2 = perForward(pi / (2.0 * rows * prad / pin), p0);

    double tf = 0.0, ts = 0.0, tb = 0.0;
    for (int i = 1; i <= rows; ++i) {
        const double theta = req.thetaStartDeg * degreesToRadians + (i - 0.5) * dTheta;
        const double sinT = std::sin(theta), cosT = std::cos(theta);
        const int m = static_cast<int>((phiPoints - 1) * sinT + 1.0);
        const double dPhi = req.phiRangeDeg * degreesToRadians / m;
        const double w = std::sqrt(k2 * sinT / m);
        double rowF = 0.0, rowS = 0.0, rowB = 0.0;
        for (int j = 1; j <= m; ++j) {
            const double phi = (j - 0.5) * dPhi;
            const double sinP = std::sin(phi), cosP = std::cos(phi);
            const FarField e = farFieldOfCurrents(ctx, sinT, cosT, sinP, cosP);
            if (mode == 2) {
                const double ratio = perForward(fieldPower(e), p0);
                files.pattern.line(fmtF(toDegrees(theta), 10, 2) + fmtF(toDegrees(phi), 10, 2) +
                                   fmtF(ratio, 14, 6) + fmtF(decibels(ratio), 14, 3));
            }
            const double e1 = w * e.theta.real(), e2 = w * e.theta.imag();
            const double e3 = w * e.phi.real(), e4 = w * e.phi.imag();
            const double p = e1 * e1 + e2 * e2 + e3 * e3 + e4 * e4;
            ctx.residualCount += 4;
            if (ctx.residualCount > NQUMAX) tooManyTerms(theta);
            // Side directions count half the G/T weight extra, back directions all of it.
            double factor;
            if (std::fabs(sinT * cosP) > 0.5) {
                factor = 1.0 + 0.5 * g;
                rowS += p;
            } else if (cosT > 0.0) {
                factor = 1.0;
                rowF += p;
            } else {
                factor = 1.0 + g;
                rowB += p;
            }
            double* terms = &ctx.meritTermList[ctx.residualCount - 3];
            terms[0] = factor * e1;
            terms[1] = factor * e2;
            terms[2] = factor * e3;
            terms[3] = factor * e4;
            if (resultMode) ctx.residualCount -= 4;
        }
        tf += rowF;
        ts += rowS;
        tb += rowB;
        if (mode == 3)
            files.pattern.line(fmtF(toDegrees(theta), 10, 2) + fmtF(100.0 * (tf + ts + tb), 14, 6));
        if (mode == 1) {
            const double ratio = perForward(fieldPower(farFieldOfCurrents(ctx, sinT, cosT, 0.0, 1.0)), p0);
            files.pattern.line(fmtF(toDegrees(theta), 10, 2) + fmtF(ratio, 14, 6) +
                               fmtF(decibels(ratio), 14, 3));
        }
    }

    // T ~ Pin / (Prad D): 1/T is the power gain toward +z from the whole sampled pattern.
    const double t = tf + ts + tb;
    const double tsky = req.skyTemperature, tgnd = req.groundTemperature;
    const double eff = sum.efficiencyPercent;
    if (p0 != 0.0) {
        const double ta = (tsky * tf + tgnd * tb + 0.5 * (tsky + tgnd) * ts) / t;
        sum.integratedGainDb = decibels(1.0 / t);
        sum.systemTemperature = 100.0 * (ta + lossNoisePerPercent * (100.0 - eff)) / eff;
        sum.gainToTemperatureDb = sum.integratedGainDb - decibels(sum.systemTemperature);
    } else {
        sum.integratedGainDb = -999.99;
        sum.systemTemperature = 100.0 * lossNoisePerPercent * (100.0 - eff) / eff;
        sum.gainToTemperatureDb = -999.99;
    }

    if (ctx.backLobeWeight != 0.0) {
        ctx.residualCount += 1;
        if (ctx.residualCount > NQUMAX) tooManyTerms(pi);
        const double pb = fieldPower(farFieldOfCurrents(ctx, 0.0, -1.0, 0.0, 1.0));
        ctx.meritTermList[ctx.residualCount] = ctx.backLobeWeight * std::sqrt(perForward(pb / rows, p0));
    }
}

}  // namespace wirax
