// The residual rows of one frequency pass and its result line.
#include "driver/merit.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "driver/analysis_sequence.hpp"
#include "driver/evaluation_context.hpp"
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

struct ImpedancePrintList {
    int count = 0;
    Complex values[maxPrintedImpedances];
};

// Raises the row count for a new term; past NQUMXX the pass is cut off: the warning is written and
// the row the raised count now includes holds 0, so no value of an earlier evaluation stays there.
bool beginTerm(EvaluationContext& ctx) {
    ++ctx.residualCount;
    if (ctx.residualCount <= NQUMXX) return true;
    ctx.screenLine(freeLine({"TOO MANY EQUATIONS NQUMXX"}));
    if (ctx.residualCount <= residualRows) {
        ctx.column[ctx.residualCount] = 0.0;
        ctx.zeroedRows.push_back(ctx.residualCount);
    }
    return false;
}

bool addImpedanceRows(EvaluationContext& ctx, ImpedancePrintList& list, const ImpedanceTarget& target,
                      Complex z) {
    if (list.count < maxPrintedImpedances) list.values[list.count++] = z;
    if (!beginTerm(ctx)) return false;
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

void optimizationResultLines(EvaluationContext& ctx, const ImpedancePrintList& list) {
    const AnalysisSummary& s = ctx.summary;
    std::string line = fmtI(ctx.inputs.evaluationIndex, 3) + ":" +
                       fmtF(ctx.sumOfSquares * printedMeritFactor, 10, 5) +
                       " G=" + fmtF(s.forwardGainDb, 7, 3) + "(" + fmtF(s.integratedGainDb, 7, 4) + ")" +
                       "dB" + " E=" + fmtF(s.efficiencyPercent, 7, 3) + "%";
    if (list.count == 1)
        line += " Z=" + fmtF(list.values[0].real(), 7, 3) + fmtF(list.values[0].imag(), 8, 3);
    line += fmtI(ctx.inputs.cycleCount, 5) + fmtF(std::sqrt(ctx.inputs.dampingFactor), 8, 5);
    ctx.screenLine(line);
    if (list.count < 2) return;
    std::string more = " ";
    for (int i = 0; i < list.count; ++i) {
        if (i > 0 && i % 4 == 0) {
            ctx.screenLine(more);
            more.clear();
        }
        more += pairText(list.values[i]);
    }
    ctx.screenLine(more);
}

void analysisResultLines(EvaluationContext& ctx) {
    const AnalysisSummary& s = ctx.summary;
    // Only the result-listing mode has RESULT.WAM; modes 1 to 3 print on the screen alone.
    std::vector<std::string> lines;
    auto emit = [&](const std::string& text) {
        ctx.screenLine(text);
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
    if (!listsPattern(ctx.analysisMode)) listResultLines(ctx.files, lines);
}

// The place of a port kind's rows among the impedance rows: the kinds of source in their order,
// then the network ports.
std::size_t rowRank(PortKind kind) {
    for (std::size_t n = 0; n < std::size(sourceKindRows); ++n)
        if (sourceKindRows[n].port == kind) return n;
    return std::size(sourceKindRows);
}

}  // namespace

void addPatternRows(EvaluationContext& ctx, const PatternResult& pattern) {
    const bool resultListing = ctx.analysisMode == AnalysisMode::resultListing;
    const double g = ctx.weights.gtWeight;
    const auto tooManyTerms = [](double thetaRadians) {
        fatalStop({freeLine(
            {"TOO MANY EQUATIONS NQUMAX AT ANGLE", freeReal(thetaRadians / degreesToRadians), "DEGREES"})});
    };
    for (const PatternDirection& d : pattern.directions) {
        ctx.residualCount += 4;
        if (ctx.residualCount > NQUMAX) tooManyTerms(d.theta);
        // Side directions count half the G/T weight extra, back directions all of it.
        const double factor = d.sector == Sector::side    ? 1.0 + 0.5 * g
                              : d.sector == Sector::front ? 1.0
                                                          : 1.0 + g;
        double* terms = &ctx.meritTermList[ctx.residualCount - 3];
        for (int n = 0; n < 4; ++n) terms[n] = factor * d.weighted[n];
        if (resultListing) ctx.residualCount -= 4;
    }
    const double backLobe = ctx.weights.backLobeWeight;
    if (backLobe != 0.0) {
        ctx.residualCount += 1;
        if (ctx.residualCount > NQUMAX) tooManyTerms(pi);
        const int rows = ctx.control.pattern.thetaRowCount;
        ctx.meritTermList[ctx.residualCount] =
            backLobe * std::sqrt(perForward(pattern.backPower / rows, pattern.forwardPower));
    }
}

void storeResidualRow(EvaluationContext& ctx, int n, double v) {
    ctx.column[n] = ctx.differenceSwitch != 0 ? v - ctx.baseColumn[n] : v;
    ctx.sumOfSquares += v * v;
}

void addMeritTerms(EvaluationContext& ctx, int differenceSwitch, int printSwitch) {
    ctx.differenceSwitch = differenceSwitch;
    for (int n = ctx.passStart; n <= ctx.residualCount; ++n)
        storeResidualRow(ctx, n, patternRowFactor * ctx.meritTermList[n]);

    const double efficiency = ctx.weights.efficiencyWeight;
    if (efficiency != 0.0) {
        if (!beginTerm(ctx)) return;
        storeResidualRow(ctx, ctx.residualCount, (100.0 - ctx.summary.efficiencyPercent) * efficiency);
    }

    ImpedancePrintList list;
    // Kind by kind, each kind's targets in deck order.
    for (std::size_t rank = 0; rank <= std::size(sourceKindRows); ++rank)
        for (const ImpedanceTarget& target : ctx.control.targets)
            if (rowRank(target.port.kind) == rank &&
                !addImpedanceRows(ctx, list, target, solvedImpedance(ctx.networks, target.port)))
                return;

    // Before the line that would show it.
    requireFinite(ctx.sumOfSquares, "FIGURE OF MERIT", ctx.summary.frequencyMHz);
    if (printSwitch != 1) return;
    if (ctx.analysisMode == AnalysisMode::optimize)
        optimizationResultLines(ctx, list);
    else
        analysisResultLines(ctx);
}

double printedMerit(double sumOfSquares) {
    return sumOfSquares * printedMeritFactor;
}

}  // namespace wirax
