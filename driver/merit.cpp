// The residual rows of one frequency pass and its result line.
#include "driver/merit.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "driver/analysis_sequence.hpp"
#include "driver/evaluation_state.hpp"
#include "driver/listings.hpp"
#include "platform/constants.hpp"
#include "platform/fatal.hpp"
#include "platform/format.hpp"
#include "solution/pattern.hpp"

namespace wirax {

namespace {

constexpr double patternRowFactor = 50.0;
constexpr double printedMeritFactor = 0.6366202861;  // the sum of squares over 1.570795
constexpr int maxPrintedImpedances = 3 * maxTargets;

// Raises the row count for a new term; past NQUMXX the pass is cut off: the warning is written and
// the row the raised count now includes holds 0, so no value of an earlier evaluation stays there.
bool beginTerm(MeritAccumulator& ctx, OutputSink& screen) {
    ++ctx.residualCount;
    if (ctx.residualCount <= NQUMXX) return true;
    screen.line(freeLine({"TOO MANY EQUATIONS NQUMXX"}));
    if (ctx.residualCount <= residualRows) {
        ctx.column[ctx.residualCount] = 0.0;
        ctx.zeroedRows.push_back(ctx.residualCount);
    }
    return false;
}

bool addImpedanceRows(MeritAccumulator& ctx, OutputSink& screen, ResultLineFigures& shown,
                      const ImpedanceTarget& target, Complex z) {
    if (shown.impedanceCount < maxPrintedImpedances) shown.impedances[shown.impedanceCount++] = z;
    if (!beginTerm(ctx, screen)) return false;
    storeResidualRow(ctx, ctx.residualCount,
                     (z.imag() - target.targetImpedance.imag()) * target.targetWeight);
    ++ctx.residualCount;  // the second row of a pair may be the last row of the store
    storeResidualRow(ctx, ctx.residualCount,
                     (z.real() - target.targetImpedance.real()) * target.targetWeight);
    return true;
}

std::string pairText(Complex z) {
    return "(" + fmtF(z.real(), 8, 3) + "," + fmtF(z.imag(), 8, 3) + ")";
}

void analysisResultLines(OutputSink& screen, RunFiles* files, const PassMerit& ctx) {
    const AnalysisSummary& s = ctx.summary;
    // Only the result-listing mode has RESULT.WAM; modes 1 to 3 print on the screen alone.
    std::vector<std::string> lines;
    auto emit = [&](const std::string& text) {
        screen.line(text);
        lines.push_back(text);
    };
    std::string line = "F=" + fmtF(s.frequencyMHz, 8, 2) + " G=" + fmtF(s.forwardGainDb, 7, 3) + "(" +
                       fmtF(s.integratedGainDb, 7, 3) + ")" + "dB" + " E=" + fmtF(s.efficiencyPercent, 7, 3) +
                       "% G/T=" + fmtF(s.gainToTemperatureDb, 8, 3) + "dB Z=";
    int printed = 0;
    auto addSource = [&](Complex z) {
        if (printed > 0 && printed % 10 == 0) {
            emit(line);
            line.clear();
        }
        line += "(" + fmtF(z.real(), 8, 3) + fmtF(z.imag(), 8, 3) + ")";
        ++printed;
    };
    const std::vector<Complex>& solved = ctx.networks.sourceImpedance;
    const std::size_t sources = std::min(solved.size(), ctx.control.sources.size());
    for (const SourceKind kind : sourceKinds)
        for (std::size_t n = 0; n < sources; ++n)
            if (ctx.control.sources[n].kind == kind) addSource(solved[n]);
    emit(line);
    if (!listsPattern(ctx.analysisMode)) listResultLines(files, lines);
}

// The place of a port kind's rows among the impedance rows: the kinds of source in their order,
// then the network ports.
std::size_t rowRank(const PortRef& port) {
    return port.kind == PortKind::source ? static_cast<std::size_t>(port.sourceKind)
                                         : std::size(sourceKindRows);
}

}  // namespace

void addPatternRows(PatternRows& ctx, int rowsBefore, const PatternResult& pattern,
                    const MeritWeights& weights, AnalysisMode mode, int thetaRowCount) {
    const bool resultListing = mode == AnalysisMode::resultListing;
    const double g = weights.gtWeight;
    const auto tooManyTerms = [](double thetaRadians) {
        fatalStop({freeLine(
            {"TOO MANY EQUATIONS NQUMAX AT ANGLE", freeReal(thetaRadians / degreesToRadians), "DEGREES"})});
    };
    // The most rows the pass holds, before the check that may stop it: a pass run ahead of its
    // turn is taken only when they stay within the limit from where its predecessor ended.
    const auto addRows = [&](int rows, double thetaRadians) {
        ctx.count += rows;
        ctx.peak = std::max(ctx.peak, ctx.count);
        if (rowsBefore + ctx.count > NQUMAX) tooManyTerms(thetaRadians);
    };
    for (const PatternDirection& d : pattern.directions) {
        addRows(4, d.theta);
        // Side directions count half the G/T weight extra, back directions all of it.
        const double factor = d.sector == Sector::side    ? 1.0 + 0.5 * g
                              : d.sector == Sector::front ? 1.0
                                                          : 1.0 + g;
        double* terms = &ctx.terms[static_cast<std::size_t>(ctx.count - 3)];
        for (int n = 0; n < 4; ++n) terms[n] = factor * d.weighted[n];
        if (resultListing) ctx.count -= 4;
    }
    const double backLobe = weights.backLobeWeight;
    if (backLobe != 0.0) {
        addRows(1, pi);
        const int rows = thetaRowCount;
        ctx.terms[static_cast<std::size_t>(ctx.count)] =
            backLobe * std::sqrt(perForward(pattern.backPower / rows, pattern.forwardPower));
    }
}

void optimizationResultLines(OutputSink& screen, const ResultLineFigures& f, const EvaluationInputs& in) {
    std::string line = fmtI(in.evaluationIndex, 3) + ":" + fmtF(f.sumOfSquares * printedMeritFactor, 10, 5) +
                       " G=" + fmtF(f.forwardGainDb, 7, 3) + "(" + fmtF(f.integratedGainDb, 7, 4) + ")" +
                       "dB" + " E=" + fmtF(f.efficiencyPercent, 7, 3) + "%";
    if (f.impedanceCount == 1)
        line += " Z=" + fmtF(f.impedances[0].real(), 7, 3) + fmtF(f.impedances[0].imag(), 8, 3);
    line += fmtI(in.cycleCount, 5) + fmtF(std::sqrt(in.dampingFactor), 8, 5);
    screen.line(line);
    if (f.impedanceCount < 2) return;
    std::string more = " ";
    for (int i = 0; i < f.impedanceCount; ++i) {
        if (i > 0 && i % 4 == 0) {
            screen.line(more);
            more.clear();
        }
        more += pairText(f.impedances[i]);
    }
    screen.line(more);
}

void storeResidualRow(MeritAccumulator& ctx, int n, double v) {
    ctx.column[n] = ctx.differenceSwitch != 0 ? v - ctx.baseColumn[n] : v;
    if (ctx.computedRows != nullptr) ctx.computedRows[n] = v;
    ctx.sumOfSquares += v * v;
}

std::optional<ResultLineFigures> addMeritTerms(MeritAccumulator& ctx, const PassMerit& pass,
                                               const EvaluationInputs& in, OutputSink& screen,
                                               RunFiles* files, int differenceSwitch) {
    ctx.differenceSwitch = differenceSwitch;
    const int before = ctx.passStart - 1;
    for (int n = 1; n <= pass.pattern.count; ++n)
        storeResidualRow(ctx, before + n, patternRowFactor * pass.pattern.terms[static_cast<std::size_t>(n)]);
    ctx.residualCount = before + pass.pattern.count;

    const double efficiency = pass.weights.efficiencyWeight;
    if (efficiency != 0.0) {
        if (!beginTerm(ctx, screen)) return std::nullopt;
        storeResidualRow(ctx, ctx.residualCount, (100.0 - pass.summary.efficiencyPercent) * efficiency);
    }

    ResultLineFigures line;
    // Kind by kind, each kind's targets in deck order.
    for (std::size_t rank = 0; rank <= std::size(sourceKindRows); ++rank)
        for (const ImpedanceTarget& target : pass.control.targets)
            if (rowRank(target.port) == rank &&
                !addImpedanceRows(ctx, screen, line, target, solvedImpedance(pass.networks, target.port)))
                return std::nullopt;

    // Before the line that would show it.
    requireFinite(ctx.sumOfSquares, "FIGURE OF MERIT", pass.summary.frequencyMHz);
    if (pass.analysisMode != AnalysisMode::optimize) {
        analysisResultLines(screen, files, pass);
        return std::nullopt;
    }
    line.sumOfSquares = ctx.sumOfSquares;
    line.forwardGainDb = pass.summary.forwardGainDb;
    line.integratedGainDb = pass.summary.integratedGainDb;
    line.efficiencyPercent = pass.summary.efficiencyPercent;
    optimizationResultLines(screen, line, in);
    return line;
}

double printedMerit(double sumOfSquares) {
    return sumOfSquares * printedMeritFactor;
}

}  // namespace wirax
