#include "driver/analysis_sequence.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "driver/evaluation_context.hpp"
#include "kernel/excitation.hpp"
#include "kernel/matrix_fill.hpp"
#include "platform/constants.hpp"
#include "platform/fatal.hpp"
#include "platform/format.hpp"
#include "platform/version.hpp"
#include "solution/factor.hpp"
#include "solution/loads.hpp"
#include "solution/networks.hpp"
#include "solution/pattern.hpp"

namespace wirax {

namespace {

// Relative wavelength difference at which the two decks disagree.
constexpr double frequencyTolerance = 1.0e-6;
// A load resistance per unit length below this takes no power.
constexpr double lossThreshold = 1.0e-20;

std::string blanks(int n) {
    return std::string(n, ' ');
}

void geometryLine(EvaluationContext& ctx, const std::string& text) {
    ctx.files->geometry.line(text);
}

std::string freeWeights(const std::string& title, const std::vector<ImpedanceTarget>& targets) {
    std::vector<std::string> items{title};
    for (const auto& t : targets) items.push_back(freeReal(t.targetWeight * weightPrintFactor));
    return freeLine(items);
}

void listIntegrationSettings(EvaluationContext& ctx) {
    if (!ctx.inputs.fullListingOn) return;
    geometryLine(ctx, "");
    geometryLine(ctx, "");
    geometryLine(ctx, " APPROXIMATE INTEGRATION FOR SEGMENTS MORE THAN" +
                          fmtF(ctx.control.approximationDistance, 8, 3) + " WAVELENGTHS APART");
    if (ctx.control.extendedKernelSwitch != 0)
        geometryLine(ctx, freeLine({"EXTENDED THIN WIRE KERNEL USED"}));
}

// Centres, lengths and radii from metres to wavelengths, once per analysis run.
void scaleToWavelengths(EvaluationContext& ctx) {
    if (ctx.geometryInWavelengths) return;
    const double scale = ctx.summary.frequencyMHz / ctx.geometry.lightSpeed;  // 1 / wavelength
    SegmentTable& s = ctx.segments;
    for (int i = 1; i <= s.segmentCount; ++i) {
        s.centreX[i] *= scale;
        s.centreY[i] *= scale;
        s.centreZ[i] *= scale;
        s.length[i] *= scale;
        s.cardRadius[i] *= scale;
        s.radius[i] *= scale;
    }
    ctx.geometryInWavelengths = true;
}

void applyLoadsWithListing(EvaluationContext& ctx) {
    const bool listing = ctx.inputs.fullListingOn;
    if (listing) {
        geometryLine(ctx, "");
        geometryLine(ctx, blanks(10) + " - - - STRUCTURE IMPEDANCE LOADING - - -");
    }
    if (!ctx.control.loads.empty()) {
        applyLoads(ctx);
    } else if (listing) {
        geometryLine(ctx, "");
        geometryLine(ctx, blanks(25) + "THIS STRUCTURE IS NOT LOADED");
    }
}

// Networks are listed in two groups: two-ports (type 1) and transmission lines (types 2, 3).
int networkGroup(int networkType) {
    return networkType == 1 ? 1 : 2;
}

void writeNetworkHeading(EvaluationContext& ctx, int group) {
    geometryLine(ctx, "");
    if (group == 2) {
        geometryLine(ctx, blanks(6) + "- FROM -    - TO -" + blanks(11) + "TRANSMISSION LINE" + blanks(15) +
                              "-  -  SHUNT ADMITTANCES (MHOS)  -  -" + blanks(14) + "LINE");
        geometryLine(ctx, blanks(6) + "TAG  SEG.   TAG  SEG." + blanks(6) + "IMPEDANCE" + blanks(6) +
                              "LENGTH" + blanks(12) + "- END ONE -" + blanks(17) + "- END TWO -" +
                              blanks(12) + "TYPE");
        geometryLine(ctx, blanks(6) + "NO.   NO.   NO.   NO." + blanks(9) + "OHM'S" + blanks(8) + "METERS" +
                              blanks(9) + "REAL" + blanks(10) + "IMAG." + blanks(9) + "REAL" + blanks(10) +
                              "IMAG.");
    } else {
        geometryLine(ctx, blanks(6) + "- FROM -" + blanks(4) + "- TO -" + blanks(26) +
                              "-  -  ADMITTANCE MATRIX ELEMENTS (MHOS)  -  -");
        geometryLine(ctx, blanks(6) + "TAG  SEG.   TAG  SEG." + blanks(13) + "(ONE,ONE)" + blanks(19) +
                              "(ONE,TWO)" + blanks(19) + "(TWO,TWO)");
        geometryLine(ctx, blanks(6) + "NO.   NO.   NO.   NO." + blanks(8) + "REAL" + blanks(10) + "IMAG." +
                              blanks(9) + "REAL" + blanks(10) + "IMAG." + blanks(9) + "REAL" + blanks(10) +
                              "IMAG.");
    }
}

void writeNetworkLine(EvaluationContext& ctx, const NetworkEntry& n) {
    const SegmentTable& s = ctx.segments;
    std::string line = blanks(4);
    for (int value : {s.ITAG[n.port1Segment], n.port1Segment, s.ITAG[n.port2Segment], n.port2Segment})
        line += fmtI(value, 5) + " ";
    for (double p : n.networkParameters) line += "   " + fmtE(p, 11, 4);
    // Straight (S H) or crossed (C D) line; nothing for a two-port.
    const char* first = n.networkType == 2 ? "S" : n.networkType == 3 ? "C" : "";
    const char* second = n.networkType == 2 ? "H" : n.networkType == 3 ? "D" : "";
    geometryLine(ctx, line + "   " + fmtA(first, 6) + fmtA(second, 2));
}

double centreDistance(const SegmentTable& s, int i, int j) {
    const double dx = s.centreX[j] - s.centreX[i];
    const double dy = s.centreY[j] - s.centreY[i];
    const double dz = s.centreZ[j] - s.centreZ[i];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

void writePowerBudget(EvaluationContext& ctx) {
    const AnalysisSummary& r = ctx.summary;
    for (int n = 0; n < 3; ++n) geometryLine(ctx, "");
    const std::string lead = blanks(13);
    geometryLine(ctx, lead + "INPUT POWER   =" + fmtE(r.inputPower, 11, 4) + " WATTS");
    geometryLine(ctx, lead + "RADIATED POWER=" + fmtE(r.radiatedPower, 11, 4) + " WATTS");
    geometryLine(ctx, lead + "STRUCTURE LOSS=" + fmtE(r.structureLoss, 11, 4) + " WATTS");
    geometryLine(ctx, lead + "NETWORK LOSS  =" + fmtE(r.networkLoss, 11, 4) + " WATTS");
    geometryLine(ctx, lead + "EFFICIENCY    =" + fmtF(r.efficiencyPercent, 7, 2) + " PERCENT");
    geometryLine(ctx, lead + "PART OF STRUCTURE LOSS IN RESISTOR" + fmtE0(r.resistorLoss, 11, 4) + " WATTS");
}

// Seconds since the start of the run, from clock readings in hundredths.
void writeElapsedTime(EvaluationContext& ctx) {
    const EvaluationInputs& in = ctx.inputs;
    if (in.cycleCount > 1 || in.evaluationIndex > 0) return;
    double seconds = 0.0;
    if (ctx.clock != nullptr) {
        const ClockTime now = ctx.clock();
        const ClockTime& t0 = in.startTime;
        const int whole =
            ((now.hours - t0.hours) * 60 + (now.minutes - t0.minutes)) * 60 + (now.seconds - t0.seconds);
        seconds = whole + 0.01 * (now.hundredths - t0.hundredths);
    }
    ctx.screenLine(" TOTAL TIME=" + fmtF(seconds, 8, 2) + " sek");
}

}  // namespace

void setPassFrequency(EvaluationContext& ctx) {
    const FrequencyPlan& plan = ctx.control.frequencyPlan;
    const double p = ctx.frequencyPass;
    const double f = plan.frequencySteppingKind == 1
                         ? plan.startFrequency * std::pow(plan.frequencyIncrement, p)
                         : plan.startFrequency + p * plan.frequencyIncrement;
    if (!(f > 0.0 && std::isfinite(f)))
        fatalStop({freeLine({"FREQUENCY NOT POSITIVE IN INPUT.WAM:", freeReal(f)})});
    ctx.summary.frequencyMHz = f;
    const double wavelength = ctx.geometry.wavelength;
    const double modelWavelength = ctx.geometry.lightSpeed / f;
    if (!(std::fabs(wavelength - modelWavelength) / wavelength < frequencyTolerance))
        fatalStop({"FREQUENCIES DIFFERENT IN INPUT.WAM AND PARNR.WAM"});
}

void writeRunHeader(EvaluationContext& ctx) {
    if (!ctx.firstEvaluation()) return;
    const ControlTables& c = ctx.control;
    const PatternRequest& p = c.pattern;
    ctx.screenLine(freeLine(
        {std::string(programVersion) +
         (ctx.geometry.modelOption == 0 ? "    Model:Original WAM2." : "    Model:Modified WAM2.")}));
    if (!c.targets.slopeSourceTargets.empty())
        ctx.screenLine(freeWeights("Weights for Z(STEP):", c.targets.slopeSourceTargets));
    if (!c.targets.voltageSourceTargets.empty())
        ctx.screenLine(freeWeights("Weights for Z(VOLTAGE):", c.targets.voltageSourceTargets));
    if (p.efficiencyWeight != 0.0)
        ctx.screenLine(
            freeLine({"Weight for EFFICIENCY:", freeReal(p.efficiencyWeight * weightPrintFactor)}));
    if (ctx.backLobeWeight != 0.0)
        ctx.screenLine(freeLine({"Weight for BACK LOBE:", freeReal(ctx.backLobeWeight * weightPrintFactor)}));
    ctx.screenLine("Weight for G/T enhancement:" + fmtF(p.gtWeight * weightPrintFactor, 10, 7) +
                   "      T(gnd)=" + fmtF(p.groundTemperature, 7, 1) +
                   " T(sky)=" + fmtF(p.skyTemperature, 6, 1));
    ctx.screenLine(" Frequency=" + fmtF(ctx.summary.frequencyMHz, 10, 4) +
                   " MHz   Wavelength=" + fmtF(ctx.geometry.wavelength, 10, 4) + " METERS");
}

void listNetworks(EvaluationContext& ctx) {
    auto& networks = ctx.control.networks;
    if (networks.empty()) return;
    const bool listing = ctx.inputs.fullListingOn;
    if (listing) {
        geometryLine(ctx, "");
        geometryLine(ctx, "");
        geometryLine(ctx, blanks(24) + "- - - NETWORK DATA - - -");
    }
    int group = networkGroup(networks.front().networkType);
    for (int round = 0; round < 2 && group != 0; ++round) {
        if (listing) writeNetworkHeading(ctx, group);
        int otherGroup = 0;
        for (auto& n : networks) {
            if (networkGroup(n.networkType) != group) {
                otherGroup = networkGroup(n.networkType);
                continue;
            }
            // A line of no length runs straight between the port centres (metres).
            if (n.networkType != 1 && n.networkParameters[1] <= 0.0)
                n.networkParameters[1] =
                    ctx.geometry.wavelength * centreDistance(ctx.segments, n.port1Segment, n.port2Segment);
            if (listing) writeNetworkLine(ctx, n);
        }
        group = otherGroup;
    }
}

void computePowerBudget(EvaluationContext& ctx) {
    AnalysisSummary& r = ctx.summary;
    const SegmentTable& s = ctx.segments;
    const double lambda = ctx.geometry.wavelength;
    r.structureLoss = 0.0;
    r.resistorLoss = 0.0;
    if (!ctx.control.loads.empty()) {
        const int resistorSegment = ctx.loads.singleResistorSegment;
        for (int i = 1; i <= s.segmentCount; ++i) {
            const double resistance = ctx.loads.segmentLoadImpedance[i].real();  // ohms per wavelength
            if (std::fabs(resistance) < lossThreshold) continue;
            const double current = std::abs(lambda * ctx.solver.solutionVector[i]);  // amperes
            const double loss = 0.5 * current * current * resistance * s.length[i];
            r.structureLoss += loss;
            if (i == resistorSegment) r.resistorLoss = loss;
        }
    }
    if (r.inputPower == 0.0) fatalStop({" ZERO INPUT POWER - NO SOURCE EXCITES THE STRUCTURE"});
    r.radiatedPower = r.inputPower - r.networkLoss - r.structureLoss;
    r.efficiencyPercent = 100.0 * r.radiatedPower / r.inputPower;
}

void runAnalysisSequence(EvaluationContext& ctx) {
    SolverTables& solver = ctx.solver;
    // Once per analysis run; planSymmetryBlocks turns the switch on.
    if (!solver.symmetryPlanned)
        planSymmetryBlocks(ctx, solver.blockSize, solver.equationCount, ctx.segments.symmetryCode);
    setPassFrequency(ctx);
    writeRunHeader(ctx);
    listIntegrationSettings(ctx);
    scaleToWavelengths(ctx);
    applyLoadsWithListing(ctx);
    fillInteractionMatrix(ctx);
    factorBlocks(solver, *ctx.screen, ctx.solverThreads);
    fillVoltageSourceVector(ctx);
    listNetworks(ctx);
    solveNetworks(ctx);
    if (ctx.segments.segmentCount > 0) {
        computePowerBudget(ctx);
        if (ctx.inputs.fullListingOn) writePowerBudget(ctx);
    }
    writeElapsedTime(ctx);
    computePattern(ctx);
}

}  // namespace wirax
