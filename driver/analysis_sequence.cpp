/*
 * Supports the frequency passes of an analysis: it works out and checks the frequency of a pass,
 * prints the run header and elapsed time, fills in transmission line lengths, and screens results
 * before they are used further. The control tables filled by the card loop supply the frequency
 * plan, targets, networks and kernel settings, while the geometry supplies the wavelength that the
 * plan must agree with. The result checks all go through requireFinite, so the first NaN or
 * infinity stops the run with its quantity and frequency. Nothing is stored between calls; each
 * function works from its arguments.
 */
#include "driver/analysis_sequence.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "driver/evaluation_state.hpp"
#include "platform/constants.hpp"
#include "platform/fatal.hpp"
#include "platform/format.hpp"
#include "platform/version.hpp"

namespace wirax {

namespace {

// Relative wavelength difference at which the two decks disagree.
constexpr double frequencyTolerance = 1.0e-6;

// The title is returned even when no target belongs to the kind, so the caller first makes sure
// that one does. Weights follow in the order of the target table.
std::string freeWeights(const std::string& title, const std::vector<ImpedanceTarget>& targets,
                        SourceKind kind) {
    std::vector<std::string> items{title};
    for (const auto& t : targets)
        if (isSourceOf(t.port, kind)) items.push_back(freeReal(t.targetWeight * weightPrintFactor));
    return freeLine(items);
}

// Straight-line distance between two segment centres, in whatever unit the table holds at the
// time. Segment numbers count from 1.
double centreDistance(const SegmentTable& s, int i, int j) {
    const double dx = s.centreX[j] - s.centreX[i];
    const double dy = s.centreY[j] - s.centreY[i];
    const double dz = s.centreZ[j] - s.centreZ[i];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

// Seconds since the start of the run, from clock readings in hundredths.
bool showsElapsedTime(const EvaluationInputs& in) {
    // True only in the opening evaluation of the first cycle, so repeated evaluations do not each
    // print a time.
    return in.cycleCount <= 1 && in.evaluationIndex <= 0;
}

void writeElapsedTime(OutputSink& screen, ClockFunction clock, const EvaluationInputs& in) {
    if (!showsElapsedTime(in)) return;
    double seconds = 0.0;
    // Without a clock the line still appears, showing 0.00.
    if (clock != nullptr) {
        const ClockTime now = clock();
        const ClockTime& t0 = in.startTime;
        const int whole =
            ((now.hours - t0.hours) * 60 + (now.minutes - t0.minutes)) * 60 + (now.seconds - t0.seconds);
        // The hundredths difference may be negative and then corrects the whole seconds: from
        // 10:00:59.80 to 10:01:00.10, whole is 60 - 59 = 1 and the result is 1 - 0.70 = 0.30.
        seconds = whole + 0.01 * (now.hundredths - t0.hundredths);
    }
    screen.line(" TOTAL TIME=" + fmtF(seconds, 8, 2) + " sek");
}

double passFrequency(const FrequencyPlan& plan, int pass) {
    return passFrequency(plan.stepping, plan.startFrequency, plan.frequencyIncrement, pass);
}

double passFrequencyChecked(const FrequencyPlan& plan, int pass, const GeometryRun& geometry) {
    const double f = passFrequency(plan, pass);
    // Written as a negated condition so that NaN, which fails every comparison, is refused along
    // with zero, negative and infinite values. It must precede the division by f.
    if (!(f > 0.0 && std::isfinite(f)))
        fatalStop({freeLine({"FREQUENCY NOT POSITIVE IN INPUT.WAM:", freeReal(f)})});
    const double wavelength = geometry.wavelength;
    const double modelWavelength = geometry.lightSpeed / f;
    // The difference is relative to the geometry's wavelength: at 20 m the two must agree to
    // within 0.00002 m. The negation also stops the run when the quotient is NaN.
    if (!(std::fabs(wavelength - modelWavelength) / wavelength < frequencyTolerance))
        fatalStop({"FREQUENCIES DIFFERENT IN INPUT.WAM AND PARNR.WAM"});
    return f;
}

void writeRunHeader(OutputSink& screen, const ControlTables& c, const GeometryRun& geometry,
                    const MeritWeights& w, double frequencyMHz) {
    const PatternRequest& p = c.pattern;
    screen.line(
        freeLine({std::string(programVersion) +
                  (geometry.modelOption == 0 ? "    Model:Original WAM2." : "    Model:Modified WAM2.")}));
    // The source kinds' weights, last kind first; those of the network ports are not shown.
    for (std::size_t n = std::size(sourceKindRows); n-- > 0;) {
        const SourceKindRow& kind = sourceKindRows[n];
        // A kind without targets gets no line at all, rather than a bare title.
        if (std::any_of(c.targets.begin(), c.targets.end(),
                        [&](const ImpedanceTarget& t) { return isSourceOf(t.port, kind.kind); }))
            screen.line(freeWeights(kind.weightsTitle, c.targets, kind.kind));
    }
    if (w.efficiencyWeight != 0.0)
        screen.line(freeLine({"Weight for EFFICIENCY:", freeReal(w.efficiencyWeight * weightPrintFactor)}));
    if (w.backLobeWeight != 0.0)
        screen.line(freeLine({"Weight for BACK LOBE:", freeReal(w.backLobeWeight * weightPrintFactor)}));
    screen.line("Weight for G/T enhancement:" + fmtF(w.gtWeight * weightPrintFactor, 10, 7) +
                "      T(gnd)=" + fmtF(p.groundTemperature, 7, 1) +
                " T(sky)=" + fmtF(p.skyTemperature, 6, 1));
    screen.line(" Frequency=" + fmtF(frequencyMHz, 10, 4) +
                " MHz   Wavelength=" + fmtF(geometry.wavelength, 10, 4) + " METERS");
}

std::vector<NetworkEntry> completeLineLengths(const std::vector<NetworkEntry>& networks,
                                              const SegmentTable& segments, double wavelength) {
    // Works on a copy, so a length left at zero on the card stays zero in the control tables and
    // can be derived anew for another wavelength.
    std::vector<NetworkEntry> solved = networks;
    for (auto& n : solved)
        if (n.networkType != NetworkKind::twoPort && n.networkParameters[1] <= 0.0)
            n.networkParameters[1] = wavelength * centreDistance(segments, n.port1Segment, n.port2Segment);
    // Parameter 1 is a length only for straight and crossed lines, hence the exclusion of
    // two-ports. Multiplying by the wavelength requires centres expressed in wavelengths: centres
    // 0.25 apart at 20 m give a 5 m line.
    return solved;
}

void requireFinite(double value, const std::string& quantity, double frequencyMHz) {
    if (!std::isfinite(value))
        fatalStop({freeLine({quantity, "IS NOT A FINITE NUMBER AT", freeReal(frequencyMHz), "MHZ"})});
}

namespace {

void requireFiniteImpedance(Complex value, const std::string& quantity, double frequencyMHz) {
    requireFinite(value.real(), quantity, frequencyMHz);
    requireFinite(value.imag(), quantity, frequencyMHz);
}

}  // namespace

void checkSolvedNetworks(const NetworkSolution& solved, const ControlTables& control, double frequencyMHz) {
    // Bounds the index by the shorter list, since both are read with the same n.
    const std::size_t sources = std::min(solved.sourceImpedance.size(), control.sources.size());
    for (const SourceKindRow& kind : sourceKindRows) {
        long long position = 0;
        for (std::size_t n = 0; n < sources; ++n) {
            if (control.sources[n].kind != kind.kind) continue;
            // Numbers a source within its own kind, not in the whole table: with kinds A, B, A the
            // third source is reported as A 2.
            ++position;
            requireFiniteImpedance(solved.sourceImpedance[n],
                                   std::string("INPUT IMPEDANCE OF ") + kind.name + " " + freeInt(position),
                                   frequencyMHz);
        }
    }
    for (const ImpedanceTarget& target : control.targets)
        if (target.port.kind == PortKind::networkPort)
            requireFiniteImpedance(solvedImpedance(solved, target.port),
                                   "IMPEDANCE AT NETWORK PORT SEGMENT " + freeInt(target.port.segment),
                                   frequencyMHz);
    // Source impedances were covered above whether or not they are targets, so the target loop
    // adds only network ports. The two totals come last, letting a faulty impedance be named
    // first.
    requireFinite(solved.inputPower, "INPUT POWER", frequencyMHz);
    requireFinite(solved.networkLoss, "NETWORK LOSS", frequencyMHz);
}

Complex solvedImpedance(const NetworkSolution& solved, const PortRef& port) {
    if (port.kind == PortKind::networkPort) return portImpedance(solved, port.segment);
    // Source numbers count from 1, so 0 or a number past the solved list yields a zero impedance
    // instead of an out-of-range read. Testing for below 1 first keeps a negative number from
    // becoming a huge unsigned one.
    if (port.source < 1 || static_cast<std::size_t>(port.source) > solved.sourceImpedance.size())
        return Complex(0.0, 0.0);
    return solved.sourceImpedance[static_cast<std::size_t>(port.source) - 1];
}

void checkPowerBudget(const AnalysisSummary& summary) {
    requireFinite(summary.structureLoss, "STRUCTURE LOSS", summary.frequencyMHz);
    requireFinite(summary.radiatedPower, "RADIATED POWER", summary.frequencyMHz);
    requireFinite(summary.efficiencyPercent, "EFFICIENCY", summary.frequencyMHz);
}

void checkPatternResults(const AnalysisSummary& summary) {
    requireFinite(summary.forwardGainDb, "FORWARD GAIN", summary.frequencyMHz);
    requireFinite(summary.integratedGainDb, "INTEGRATED GAIN", summary.frequencyMHz);
    requireFinite(summary.gainToTemperatureDb, "G/T", summary.frequencyMHz);
}

// Both values are those left by the KH and EK cards read so far, or the control tables' initial
// values where no such card came.
KernelSettings kernelSettings(const ControlTables& control) {
    KernelSettings kernel;
    kernel.approximationDistance = control.approximationDistance;
    kernel.extendedKernel = control.extendedKernel;
    return kernel;
}

}  // namespace wirax
