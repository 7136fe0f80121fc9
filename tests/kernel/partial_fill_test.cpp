// Re-fill from a kept fill: bit for bit the full fill of the new point, whatever moved, and refused
// where the kept fill cannot stand for the new point.
#include "kernel/partial_fill.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "geometry/geometry_test_support.hpp"
#include "kernel/matrix_fill.hpp"
#include "kernel/wire_fixture.hpp"

namespace wirax {
namespace {

// Three wires from one junction point (149.9 MHz: 2 m to the wavelength), wire 2 (segments 13 to
// 22) with its far end at `wire2End`, the copy card if any, loads on a wire end, both sides of the
// junction, a middle and the last line.
struct Point {
    const char* wire2End = "0.7 0.3 0.6";
    double metresPerWavelength = 2.0;
    Complex load20 = Complex(60.0, -60.0);
};

struct Model {
    const char* copy = nullptr;
    bool modes = false;  // the first section's lines only
    bool extendedKernel = false;
    double approximationDistance = 1.0;
};

void build(test::StageBench& ctx, const Model& m, const Point& p) {
    std::vector<std::string> model = {"CM junction", "CE", "GW 1 12 0.1 0.16 0.06 0.3 0.4 0.5 0.004",
                                      std::string("GW 2 10 0.3 0.4 0.5 ") + p.wire2End + " 0.003",
                                      "GW 3 10 0.3 0.4 0.5 0.4 0.8 0.9 0.003"};
    if (m.copy != nullptr) model.emplace_back(m.copy);
    model.emplace_back("GE 0");
    std::vector<std::string> parameters = {"MO 0", "GS 0 0 1", "FR 0 1 0 0 149.9 0"};
    for (int w = 1; w <= 3; ++w) parameters.push_back("GW " + std::to_string(w) + " 0 0 0 0 0 0 0 0");
    if (m.copy != nullptr && m.copy[1] == 'M') parameters.emplace_back("GM 100 0 0 0 0 0 0 0 0");
    ctx.segments = test::segmentsFromDecks(model, parameters);
    SegmentTable& t = ctx.segments;
    for (int i = 1; i <= t.segmentCount; ++i)
        for (std::vector<double>* v :
             {&t.centreX, &t.centreY, &t.centreZ, &t.length, &t.radius, &t.cardRadius})
            (*v)[i] /= p.metresPerWavelength;
    ctx.solver = SolverTables{};
    ctx.solver.equationCount = t.segmentCount;
    ctx.solver.blockSize = m.modes ? t.sectionSegmentCount : t.segmentCount;
    planSymmetryBlocks(ctx.solver, ctx.solver.blockSize, ctx.solver.equationCount, t.symmetryCode);
    ctx.control.extendedKernel = m.extendedKernel;
    ctx.control.approximationDistance = m.approximationDistance;
    ctx.control.loads.assign(1, LoadEntry{});
    for (int i : {1, 12, 13, 32}) ctx.loads.segmentLoadImpedance[i] = Complex(40.0 + i, -3.0 * i);
    ctx.loads.segmentLoadImpedance[20] = p.load20;
}

// The fill of a point, kept.
BaseFill keptFill(const Model& m, const Point& p) {
    test::StageBench ctx;
    build(ctx, m, p);
    test::fillMatrix(ctx);
    BaseFill kept;
    keepBaseFill(ctx.segments, test::kernelOf(ctx), test::loadImpedanceOf(ctx), ctx.solver,
                 ctx.stepSizeWarnings.written() == 0, kept);
    return kept;
}

// The re-fill of `ctx` from `base` into storage holding something else, with its screen.
bool refill(test::StageBench& ctx, const BaseFill& base, double maxShare) {
    ctx.solver.interactionMatrix.assign(
        static_cast<std::size_t>(ctx.solver.blockSize) * ctx.solver.equationCount, Complex(7.0, -7.0));
    ctx.stepSizeWarnings.restart(&ctx.screen);
    RefillScratch scratch;
    return refillFromBase(base, ctx.segments, test::kernelOf(ctx), test::loadImpedanceOf(ctx), ctx.solver,
                          &ctx.stepSizeWarnings, scratch, maxShare);
}

template <class Store>
bool sameBits(const Store& a, const Complex* b) {
    return std::memcmp(a.data(), b, a.size() * sizeof(Complex)) == 0;
}

TEST(PartialFill, RefillIsBitForBitTheFullFill) {
    const Point base;
    Point moved;
    moved.wire2End = "0.72 0.31 0.61";  // wire 2 turns about the junction: wires 1 and 3 stay
    Point loadChanged;
    loadChanged.load20 = Complex(61.0, -60.0);  // a load in the middle of the unmoved wire 2
    Point scaled;
    scaled.metresPerWavelength = 2.01;  // another frequency: every segment moved
    struct Case {
        const char* name;
        Model model;
        Point point;
        bool changes = true;
    };
    const Case cases[] = {
        {"a moved wire at a junction of unmoved ones", {}, moved},
        {"the same, extended kernel", {nullptr, false, true}, moved},
        {"the same, far pairs lumped", {nullptr, false, false, 0.2}, moved},
        {"a moved wire copied by GM", {"GM 100 1 0 0 30 0.4 0 0.2 0"}, moved},
        {"a moved wire copied by GX, all sections", {"GX 100 11"}, moved},
        {"a moved wire copied by GX, plane-symmetric modes", {"GX 100 11", true}, moved},
        {"a moved wire copied by GX, modes, extended kernel", {"GX 100 111", true, true}, moved},
        {"a moved wire copied by GR, rotational modes", {"GR 100 3", true}, moved},
        {"a load changed", {}, loadChanged},
        {"a load changed, plane-symmetric modes", {"GX 100 11", true}, loadChanged},
        {"nothing moved", {}, base, false},
        {"nothing moved, rotational modes", {"GR 100 3", true}, base, false},
        {"everything moved", {"GM 100 1 0 0 30 0.4 0 0.2 0"}, scaled},
        {"everything moved, plane-symmetric modes", {"GX 100 11", true}, scaled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BaseFill kept = keptFill(c.model, base);
        ASSERT_TRUE(kept.valid);
        test::StageBench full;
        build(full, c.model, c.point);
        test::fillMatrix(full);
        const Complex* want = full.solver.interactionMatrix.data();
        // The case shows a fault only where the kept matrix itself is not the answer.
        EXPECT_EQ(!sameBits(kept.matrix, want), c.changes);

        test::StageBench ctx;
        build(ctx, c.model, c.point);
        ASSERT_TRUE(refill(ctx, kept, 1.0));
        ASSERT_EQ(ctx.solver.interactionMatrix.size(), kept.matrix.size());
        EXPECT_TRUE(sameBits(ctx.solver.interactionMatrix, want));
        EXPECT_EQ(ctx.screen.lines, full.screen.lines);
    }
}

// Three wires move from 0.05 wavelength beside the axis of wire 1 to 1e-12 off it, each inside
// another segment of it, off its centre: the fields of the moved pairs write step-size lines, which the
// re-fill writes in the full fill's order (sources in increasing order, the moved lines among all the
// others).
TEST(PartialFill, StepSizeLinesComeAsTheFullFillWritesThem) {
    const auto crossing = [](test::StageBench& ctx, double offset) {
        SegmentTable& t = ctx.segments;
        t = SegmentTable{};
        test::addWire(t, 1, {0, 0, -0.2}, {0, 0, 0.2}, 8, 0.001);
        for (double z : {0.1123, -0.0150, -0.1440})  // in segments 7, 4 and 2 of wire 1, off-centre apart
            test::addWire(t, 2, {-0.225 + 1e-12, offset, z}, {0.225 + 1e-12, offset, z}, 9, 1e-13);
        test::addWire(t, 3, {1, 0, -0.5}, {1, 0, 0.5}, 12, 0.001);
        ctx.solver = SolverTables{};
        ctx.solver.equationCount = ctx.solver.blockSize = t.segmentCount;
        planSymmetryBlocks(ctx.solver, t.segmentCount, t.segmentCount, 0);
    };
    test::StageBench base;
    crossing(base, 0.05);
    test::fillMatrix(base);
    BaseFill kept;
    keepBaseFill(base.segments, test::kernelOf(base), nullptr, base.solver,
                 base.stepSizeWarnings.written() == 0, kept);
    ASSERT_TRUE(kept.valid);

    test::StageBench full;
    crossing(full, 0.0);
    test::fillMatrix(full);
    ASSERT_GT(full.screen.lines.size(), 1u);
    test::StageBench ctx;
    crossing(ctx, 0.0);
    ASSERT_TRUE(refill(ctx, kept, 1.0));
    EXPECT_TRUE(sameBits(ctx.solver.interactionMatrix, full.solver.interactionMatrix.data()));
    EXPECT_EQ(ctx.screen.lines, full.screen.lines);
    EXPECT_EQ(ctx.stepSizeWarnings.suppressed(), full.stepSizeWarnings.suppressed());
}

TEST(PartialFill, RefusesWhereTheKeptFillCannotStandForThePoint) {
    const Model plain;
    const Point base;
    Point moved;
    moved.wire2End = "0.72 0.31 0.61";
    Point scaled;
    scaled.metresPerWavelength = 2.01;
    const BaseFill kept = keptFill(plain, base);
    ASSERT_TRUE(kept.valid);

    struct Case {
        const char* name;
        Model model;
        Point point;
        double maxShare = 1.0;
    };
    const Case cases[] = {
        {"another approximation distance", {nullptr, false, false, 0.5}, moved},
        {"the extended kernel on", {nullptr, false, true}, moved},
        {"another layout: symmetry modes", {"GX 100 11", true}, moved},
        {"every field to compute, more than the share that pays", plain, scaled, 0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::StageBench ctx;
        build(ctx, c.model, c.point);
        EXPECT_FALSE(refill(ctx, kept, c.maxShare));
        for (const Complex& e : ctx.solver.interactionMatrix) ASSERT_EQ(e, Complex(7.0, -7.0));  // untouched
        EXPECT_TRUE(ctx.screen.lines.empty());
    }

    // A fill that wrote step-size lines, or one too large, is not kept.
    test::StageBench ctx;
    build(ctx, plain, base);
    test::fillMatrix(ctx);
    BaseFill notKept;
    keepBaseFill(ctx.segments, test::kernelOf(ctx), test::loadImpedanceOf(ctx), ctx.solver, false, notKept);
    EXPECT_FALSE(notKept.valid);
    build(ctx, plain, moved);
    EXPECT_FALSE(refill(ctx, notKept, 1.0));
    SolverTables large = ctx.solver;
    large.equationCount = large.blockSize = 201;
    large.interactionMatrix.assign(201 * 201, Complex(0.0));
    keepBaseFill(ctx.segments, test::kernelOf(ctx), nullptr, large, true, notKept);
    EXPECT_FALSE(notKept.valid);
}

}  // namespace
}  // namespace wirax
