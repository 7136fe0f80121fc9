#include "driver/merit.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/listings.hpp"
#include "driver/optimizer_state.hpp"
#include "support/test_support.hpp"

namespace wirax {
namespace {

// What a pass leaves for its merit rows, an accumulator and a residual store, for addMeritTerms into
// `column`.
struct MeritBench {
    BufferSink screen;
    RunFiles files;
    std::unique_ptr<ResidualStore> store = std::make_unique<ResidualStore>();
    MeritAccumulator acc;
    EvaluationInputs in;
    // What the merit rows read of the pass.
    PatternRows rows;
    MeritWeights weights;
    AnalysisSummary summary;
    ControlTables control;
    NetworkSolution networks;
    AnalysisMode analysisMode = AnalysisMode::optimize;

    explicit MeritBench(int column = 1) {
        acc.column = store->column(column);
        acc.baseColumn = store->column(0);
        in.evaluationIndex = 2;
        in.cycleCount = 3;
        in.dampingFactor = 1.0e-4;
        summary.forwardGainDb = 7.123;
        summary.integratedGainDb = 6.5;
        summary.efficiencyPercent = 98.5;
    }
    std::optional<ResultLineFigures> add(int differenceSwitch) {
        const PassMerit pass{rows, weights, summary, control, networks, analysisMode};
        return addMeritTerms(acc, pass, in, screen, &files, differenceSwitch);
    }
    // A source of the kind whose solved impedance is z, and its port.
    PortRef addSource(SourceKind kind, Complex z) {
        auto& sources = control.sources;
        sources.push_back(SourceEntry{kind, 1, 1.0});
        networks.sourceImpedance.push_back(z);
        PortRef port;
        port.kind = PortKind::source;
        port.sourceKind = kind;
        port.source = static_cast<int>(sources.size());
        return port;
    }
    void addTarget(const PortRef& port, Complex target, double weight) {
        control.targets.push_back(ImpedanceTarget{port, target, weight});
    }
    void addVoltageTarget(Complex z, Complex target, double weight) {
        addTarget(addSource(SourceKind::appliedField, z), target, weight);
    }
};

TEST(MeritRows, PatternEfficiencyAndImpedanceRowsInOrder) {
    for (int d : {0, 1}) {
        SCOPED_TRACE(d);
        MeritBench bench;
        MeritBench& ctx = bench;
        MeritAccumulator& acc = bench.acc;
        double* base = bench.store->column(0);
        for (int n = 1; n <= 10; ++n) base[n] = n;
        acc.column[1] = 77.0;     // a row of an earlier pass
        acc.sumOfSquares = 10.0;  // and its square
        acc.passStart = 2;
        ctx.rows.count = 2;  // the pattern of this pass wrote rows 2 and 3
        ctx.rows.terms[1] = 0.1;
        ctx.rows.terms[2] = -0.02;
        ctx.weights.efficiencyWeight = 2.0;
        ctx.summary.efficiencyPercent = 90.0;
        // In deck order a network port, a slope source and a voltage source, each target on its own
        // port: the rows go voltage sources, slope sources, network ports. A source without a target
        // and another connection point are no target's.
        ConnectionPoint point;
        point.segment = 7;
        point.impedance = {100.0, 0.0};
        ctx.networks.connectionPoints.push_back(point);
        point.segment = 8;
        point.impedance = {-1e3, 1e3};
        ctx.networks.connectionPoints.push_back(point);
        PortRef port;
        port.kind = PortKind::networkPort;
        port.segment = 7;
        bench.addTarget(port, {75.0, 25.0}, 0.2);
        bench.addSource(SourceKind::appliedField, {1e4, 1e4});
        bench.addTarget(bench.addSource(SourceKind::slopeDiscontinuity, {30.0, -4.0}), {30.0, 0.0}, 1.0);
        bench.addVoltageTarget({60.0, 10.0}, {50.0, 0.0}, 0.5);
        std::vector<double> computed(12, -1.0);  // the rows as computed, kept beside the column
        acc.computedRows = computed.data();

        bench.add(d);

        // pattern x50; efficiency; per target the imaginary then the real difference.
        const double expected[] = {5.0, -1.0, 20.0, 5.0, 5.0, -4.0, 0.0, -5.0, 5.0};
        EXPECT_EQ(acc.residualCount, 10);
        EXPECT_EQ(acc.column[1], 77.0);
        for (int n = 2; n <= 10; ++n) {
            EXPECT_NEAR(acc.column[n], expected[n - 2] - d * base[n], 1e-12) << n;
            EXPECT_NEAR(computed[static_cast<std::size_t>(n)], expected[n - 2], 1e-12) << n;
        }
        EXPECT_EQ(computed[1], -1.0);
        EXPECT_EQ(computed[11], -1.0);
        EXPECT_NEAR(acc.sumOfSquares, 10.0 + 542.0, 1e-9);
    }
}

// The result lines, and the same from the figures returned for another evaluation at the point:
// its own index, cycle and damping.
TEST(MeritRows, OptimizationResultLines) {
    struct Case {
        const char* name;
        std::vector<Complex> impedances;
        std::string onLine;
        std::vector<std::string> more;
    };
    const std::string figures = ":   8.27606 G=  7.123( 6.5000)dB E= 98.500%";
    const Case cases[] = {
        {"no targets", {}, "", {}},
        {"one target on the line", {{52.0, 3.0}}, " Z= 52.000   3.000", {}},
        {"two on a continuation line",
         {{52.0, 3.0}, {25.0, -12.5}},
         "",
         {" (  52.000,   3.000)(  25.000, -12.500)"}},
        {"four per line, later lines without the blank",
         {{52.0, 3.0}, {25.0, -12.5}, {-1.25, 400.0}, {0.0, 0.0}, {1000.5, -0.001}},
         "",
         {" (  52.000,   3.000)(  25.000, -12.500)(  -1.250, 400.000)(   0.000,   0.000)",
          "(1000.500,  -0.001)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeritBench bench;
        bench.acc.sumOfSquares = 13.0;  // earlier passes; the targets here add nothing
        for (const auto& z : c.impedances) bench.addVoltageTarget(z, z, 1.0);
        const std::optional<ResultLineFigures> shown = bench.add(0);
        std::vector<std::string> expected = {"  2" + figures + c.onLine + "    3 0.01000"};
        expected.insert(expected.end(), c.more.begin(), c.more.end());
        EXPECT_EQ(bench.screen.lines, expected);

        ASSERT_TRUE(shown);
        EvaluationInputs base = bench.in;
        base.evaluationIndex = 0;
        base.cycleCount = 4;
        base.dampingFactor = 4.0e-4;
        BufferSink again;
        optimizationResultLines(again, *shown, base);
        expected[0] = "  0" + figures + c.onLine + "    4 0.02000";
        EXPECT_EQ(again.lines, expected);
    }
}

TEST(MeritRows, AnalysisResultLinesListEverySourceTenPerLine) {
    const std::vector<std::string> expected = {
        "F=   14.15 G=  2.116(  2.096)dB E=100.000% G/T= -25.685dB Z=(  50.000   0.000)(  51.000  -1.500)"
        "(  52.000  -3.000)(  53.000  -4.500)(  54.000  -6.000)(  55.000  -7.500)(  56.000  -9.000)"
        "(  57.000 -10.500)(  58.000 -12.000)(  59.000 -13.500)",
        "(  60.000 -15.000)(   7.500  -2.250)"};
    // The result listing copies the lines to RESULT.WAM; modes 1 to 3 print on the screen only.
    for (AnalysisMode mode : {AnalysisMode::resultListing, AnalysisMode::patternAll}) {
        SCOPED_TRACE(static_cast<int>(mode));
        test::ScratchDirectory scratch;
        MeritBench bench;
        MeritBench& ctx = bench;
        ctx.analysisMode = mode;
        ctx.summary = AnalysisSummary{};
        ctx.summary.frequencyMHz = 14.15;
        ctx.summary.forwardGainDb = 2.116;
        ctx.summary.integratedGainDb = 2.096;
        ctx.summary.efficiencyPercent = 100.0;
        ctx.summary.gainToTemperatureDb = -25.685;
        // The applied fields first, whatever the deck order; a source whose card follows the RP card
        // has no solved impedance and is not listed.
        for (int i = 0; i < 11; ++i) {
            if (i == 4) bench.addSource(SourceKind::slopeDiscontinuity, {7.5, -2.25});
            bench.addSource(SourceKind::appliedField, {50.0 + i, -1.5 * i});
        }
        ctx.control.sources.push_back(SourceEntry{});
        bench.files.result.open("RESULT.WAM");
        EXPECT_FALSE(bench.add(0));  // no optimization's result line
        bench.files.result.close();
        EXPECT_EQ(bench.screen.lines, expected);
        EXPECT_EQ(test::readLines("RESULT.WAM"),
                  mode == AnalysisMode::resultListing ? expected : std::vector<std::string>{});
    }
}

TEST(MeritRows, RowsPastTheLastTermRowCutThePass) {
    struct Case {
        const char* name;
        int countBefore;  // rows in use when the pass's own terms begin
        int targets;
        int expectedCount;
        double expectedSum;  // squares this pass added
    };
    // Each target adds rows 3 (imaginary) and 4 (real); the efficiency row is 2.
    const Case cases[] = {
        {"efficiency row is the cut", NQUMXX, 1, NQUMXX + 1, 0.0},
        {"first row of a pair is the cut", NQUMXX - 1, 1, NQUMXX + 1, 4.0},
        {"second row of a pair may be the last row", NQUMXX - 2, 2, NQUMXX + 2, 4.0 + 25.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeritBench bench(residualColumns - 1);  // the last column: a row past the store is outside
        MeritBench& ctx = bench;
        MeritAccumulator& acc = bench.acc;
        for (int n = NQUMXX - 3; n <= residualRows; ++n) acc.column[n] = 123.0;  // an earlier evaluation
        acc.residualCount = c.countBefore;
        acc.passStart = c.countBefore + 1;
        ctx.weights.efficiencyWeight = 1.0;
        ctx.summary.efficiencyPercent = 98.0;
        for (int t = 0; t < c.targets; ++t) bench.addVoltageTarget({4.0, 3.0}, {0.0, 0.0}, 1.0);

        EXPECT_FALSE(bench.add(0));  // no result line, so nothing it showed
        EXPECT_EQ(bench.screen.lines, std::vector<std::string>{" TOO MANY EQUATIONS NQUMXX"});
        EXPECT_EQ(acc.residualCount, c.expectedCount);
        EXPECT_DOUBLE_EQ(acc.sumOfSquares, c.expectedSum);
        // The row set to 0 is recorded: it holds no value whose change from column 0 counts.
        if (c.expectedCount <= residualRows) {
            EXPECT_EQ(acc.column[c.expectedCount], 0.0);
            EXPECT_EQ(acc.zeroedRows, std::vector<int>{c.expectedCount});
        } else {
            EXPECT_TRUE(acc.zeroedRows.empty());
        }
        if (c.targets == 2) {
            EXPECT_EQ(acc.column[NQUMXX], 3.0);
            EXPECT_EQ(acc.column[residualRows], 4.0);
        }
    }
}

}  // namespace
}  // namespace wirax
