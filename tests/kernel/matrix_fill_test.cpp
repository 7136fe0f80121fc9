// Matrix fill: symmetry modes against the plain matrix, size checks, the load term, the fill shared
// among threads (one to seven shares) against the single-thread fill.
#include "kernel/matrix_fill.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "geometry/geometry_deck.hpp"
#include "geometry/geometry_test_support.hpp"
#include "kernel/basis.hpp"
#include "kernel/field.hpp"
#include "kernel/wire_fixture.hpp"
#include "support/test_support.hpp"

namespace wirax {
namespace {

struct Fixture : test::StageBench {
    Fixture() { geometry.wavelength = 21.2; }
};

// One section: a slanted wire that touches none of the symmetry planes or the z axis.
void addSection(SegmentTable& t) {
    test::addWire(t, 1, {0.05, 0.08, 0.03}, {0.12, 0.2, 0.25}, 4, 0.002);
}

std::vector<Complex> solveWith(const SegmentTable& segments, int blockSize, const std::vector<Complex>& rhs,
                               int extendedKernel) {
    Fixture f;
    f.segments = segments;
    f.control.extendedKernel = extendedKernel;
    test::fillAndFactor(f, blockSize);
    std::vector<Complex> x = rhs;
    solveSymmetric(f.solver, x.data());
    return x;
}

TEST(MatrixFill, SymmetricSectionsSolveLikeThePlainMatrix) {
    struct Case {
        const char* name;
        std::function<void(SegmentTable&)> copies;
        int sections;
        int extendedKernel = 0;
    };
    const Case cases[] = {
        {"plane x", [](SegmentTable& t) { test::reflectStructure(t, 0); }, 2},
        {"planes x y",
         [](SegmentTable& t) {
             test::reflectStructure(t, 0);
             test::reflectStructure(t, 1);
         },
         4},
        {"planes x y z",
         [](SegmentTable& t) {
             test::reflectStructure(t, 0);
             test::reflectStructure(t, 1);
             test::reflectStructure(t, 2);
         },
         8},
        {"plane x through a junction",
         [](SegmentTable& t) {
             // A wire from the plane x = 0, joined there to its own image, minus end to minus end.
             t = SegmentTable();
             test::addWire(t, 1, {0, 0.05, 0.02}, {0.25, 0.1, 0.1}, 4, 0.002);
             test::reflectStructure(t, 0);
             t.minusConnection[1] = -5;
             t.minusConnection[5] = -1;
         },
         2},
        {"rotation 3", [](SegmentTable& t) { test::rotateStructure(t, 3); }, 3},
        {"rotation 16", [](SegmentTable& t) { test::rotateStructure(t, 16); }, 16},
        {"rotation 3, extended kernel", [](SegmentTable& t) { test::rotateStructure(t, 3); }, 3, 1},
    };
    for (const Case& c : cases) {
        SegmentTable t;
        addSection(t);
        c.copies(t);
        ASSERT_EQ(t.segmentCount, 4 * c.sections) << c.name;
        std::mt19937 generator(7);
        std::uniform_real_distribution<double> uniform(-1.0, 1.0);
        std::vector<Complex> rhs(t.segmentCount + 1);
        for (int i = 1; i <= t.segmentCount; ++i) rhs[i] = Complex(uniform(generator), uniform(generator));

        const std::vector<Complex> plain = solveWith(t, t.segmentCount, rhs, c.extendedKernel);
        const std::vector<Complex> modes = solveWith(t, t.sectionSegmentCount, rhs, c.extendedKernel);
        double diff = 0, norm = 0;
        for (int i = 1; i <= t.segmentCount; ++i) {
            diff += std::norm(modes[i] - plain[i]);
            norm += std::norm(plain[i]);
        }
        EXPECT_LT(std::sqrt(diff / norm), 1e-9) << c.name;
    }
}

TEST(MatrixFill, SectionsOfTheSymmetryCardsSolveLikeThePlainMatrix) {
    // The geometry pass builds the copies; 149.9 MHz makes the wavelength 2 m.
    for (const char* card : {"GX 100 111", "GX 100 11", "GR 100 5"}) {
        SegmentTable t = test::segmentsFromDecks(
            {"CM symmetric sections", "CE", "GW 1 4 0.1 0.16 0.06 0.24 0.4 0.5 0.004", card, "GE 0"},
            {"MO 0", "GS 0 0 1", "FR 0 1 0 0 149.9 0", "GW 1 0 0 0 0 0 0 0 0"});
        ASSERT_NE(t.sectionSegmentCount, t.segmentCount) << card;
        copyInWavelengths(t, 0.5, t);  // the wavelength is 2 m
        std::vector<Complex> rhs(t.segmentCount + 1);
        for (int i = 1; i <= t.segmentCount; ++i) rhs[i] = Complex(std::cos(i), std::sin(3.0 * i));
        const std::vector<Complex> plain = solveWith(t, t.segmentCount, rhs, 0);
        const std::vector<Complex> modes = solveWith(t, t.sectionSegmentCount, rhs, 0);
        double diff = 0, norm = 0;
        for (int i = 1; i <= t.segmentCount; ++i) {
            diff += std::norm(modes[i] - plain[i]);
            norm += std::norm(plain[i]);
        }
        EXPECT_LT(std::sqrt(diff / norm), 1e-9) << card;
    }
}

TEST(MatrixFill, SeventeenSectionsAreRefused) {
    Fixture f;
    addSection(f.segments);
    test::rotateStructure(f.segments, 17);
    const auto lines = test::stopLines([&] { test::fillAndFactor(f, 4); });
    EXPECT_EQ(lines, std::vector<std::string>{" TOO MANY SYMMETRY BLOCKS (max=16)"});
}

TEST(MatrixFill, SymmetryPlanChecksTheSizes) {
    struct Case {
        int blockSize, equationCount, symmetryCode;
        std::vector<std::string> lines;  // empty: accepted
    };
    const Case cases[] = {
        {1200, 1200, 0, {}},
        {1200, 1201, 0, {" TOO MANY SEGMENTS"}},
        {4, 10, 1, {" SYMMETRY ERROR - NROW,NCOL= 4 10"}},
        {4, 12, 1, {" SYMMETRY ERROR - PLANE SYMMETRY NEEDS 2, 4 OR 8 SECTIONS, NOT 3"}},
        {4, 64, 2, {" SYMMETRY ERROR - PLANE SYMMETRY NEEDS 2, 4 OR 8 SECTIONS, NOT 16"}},
        {4, 64, -1, {}},
        {4, 32, 1, {}},
    };
    for (const Case& c : cases) {
        Fixture f;
        std::vector<std::string> lines;
        try {
            planSymmetryBlocks(f.solver, c.blockSize, c.equationCount, c.symmetryCode);
            EXPECT_TRUE(f.solver.symmetryPlanned);
            EXPECT_EQ(f.solver.symmetryCase == SymmetryCase::none, c.blockSize == c.equationCount);
        } catch (const FatalStop& stop) {
            lines = stop.lines;
        }
        EXPECT_EQ(lines, c.lines) << c.blockSize << " " << c.equationCount;
    }
}

TEST(MatrixFill, PlaneModesAreTheSylvesterHadamardMatrix) {
    for (int nop : {2, 4, 8}) {
        Fixture f;
        planSymmetryBlocks(f.solver, 3, 3 * nop, 1);
        EXPECT_EQ(f.solver.symmetryCase, SymmetryCase::symmetricSections);
        for (int m = 2; m <= nop; ++m)
            for (int k = 2; k <= nop; ++k) {
                const double sign = std::bitset<8>((m - 1) & (k - 1)).count() % 2 ? -1.0 : 1.0;
                EXPECT_EQ(f.solver.symmetryTransform[m][k], Complex(sign, 0.0))
                    << nop << ": " << m << "," << k;
            }
    }
}

TEST(MatrixFill, LoadChangesOnlyItsOwnLineAndAddsItsImpedanceInSeries) {
    // Centre-fed dipole; a lumped load on the feed segment adds its impedance to the input impedance.
    auto run = [](bool loaded) {
        Fixture f;
        test::StageBench& ctx = f;
        test::addWire(ctx.segments, 1, {0, 0, -0.24}, {0, 0, 0.24}, 11, 0.001);
        ctx.control.sources.push_back(test::source(6, Complex(1.0, 0.5)));
        if (loaded) {
            ctx.control.loads.push_back(LoadEntry{});
            ctx.loads.segmentLoadImpedance[6] = Complex(30.0, -20.0) / ctx.segments.length[6];
        }
        test::fillAndFactor(ctx, 11);
        test::exciteAndSolve(ctx);
        return ctx.networks.sourceImpedance[0];
    };
    const Complex plain = run(false), loaded = run(true);
    EXPECT_NEAR(std::abs(loaded - plain - Complex(30.0, -20.0)), 0.0, 1e-8) << plain << " " << loaded;
}

TEST(MatrixFill, LoadTermSitsOnTheLoadedLineInTheEntriesOfItsBasisFunctions) {
    auto fill = [](bool loaded) {
        Fixture f;
        test::StageBench& ctx = f;
        test::addWire(ctx.segments, 1, {0, 0, -0.24}, {0, 0, 0.24}, 11, 0.001);
        ctx.solver.equationCount = ctx.solver.blockSize = 11;
        if (loaded) {
            ctx.control.loads.push_back(LoadEntry{});
            ctx.loads.segmentLoadImpedance[4] = Complex(500.0, 80.0);
        }
        planSymmetryBlocks(ctx.solver, 11, 11, 0);
        test::fillMatrix(ctx);
        return ctx.solver.interactionMatrix;
    };
    const auto plain = fill(false), loaded = fill(true);
    for (int i = 1; i <= 11; ++i)
        for (int b = 1; b <= 11; ++b) {
            const bool changed = plain[(i - 1) * 11 + b - 1] != loaded[(i - 1) * 11 + b - 1];
            EXPECT_EQ(changed, i == 4 && b >= 3 && b <= 5) << "line " << i << " entry " << b;
        }
}

// What one fill leaves: the matrix lines in use, the screen lines, the lines of a stop and the count
// of step-size lines held back.
struct FillResult {
    std::vector<Complex> matrix;
    std::vector<std::string> screen, stop;
    long long suppressed = 0;
};

// stale: the store holds what an earlier, larger fill left, as in every evaluation after the first.
FillResult fillWithThreads(const test::StageBench& model, int threads, bool stale = false) {
    Fixture f;
    test::StageBench& ctx = f;
    ctx.segments = model.segments;
    ctx.control = model.control;
    ctx.loads = model.loads;
    ctx.solver.equationCount = model.solver.equationCount;
    ctx.solver.blockSize = model.solver.blockSize;
    ThreadPool pool(threads);
    ctx.threads = {&pool, threads};
    planSymmetryBlocks(ctx.solver, ctx.solver.blockSize, ctx.solver.equationCount, ctx.segments.symmetryCode);
    EXPECT_EQ(ctx.threads.usable(), threads);
    if (stale)
        ctx.solver.interactionMatrix.assign(
            static_cast<std::size_t>(ctx.solver.blockSize) * ctx.solver.equationCount + 100,
            Complex(7.0, -3.0));
    FillResult r;
    try {
        test::fillMatrix(ctx);
    } catch (const FatalStop& stop) {
        r.stop = stop.lines;
    }
    const auto& m = ctx.solver.interactionMatrix;
    r.matrix.assign(m.begin(),
                    m.begin() + static_cast<std::ptrdiff_t>(ctx.solver.blockSize) * ctx.solver.equationCount);
    r.screen = f.screen.lines;
    r.suppressed = ctx.stepSizeWarnings.suppressed();
    return r;
}

void expectSameFill(const test::StageBench& model, const char* name) {
    const FillResult single = fillWithThreads(model, 1);
    // Stale: storage left by a larger matrix, zeroed by the fill; else a new store, zeroed already.
    for (int threads = 1; threads <= 7; ++threads)
        for (bool stale : {true, false}) {
            if (threads == 1 && !stale) continue;  // the reference itself
            const FillResult shared = fillWithThreads(model, threads, stale);
            EXPECT_EQ(shared.screen, single.screen) << name << ", " << threads << " threads";
            EXPECT_EQ(shared.stop, single.stop) << name << ", " << threads << " threads";
            // After a stop the evaluation is given up: its matrix and count are never used.
            if (!single.stop.empty()) continue;
            EXPECT_EQ(shared.suppressed, single.suppressed) << name << ", " << threads << " threads";
            ASSERT_EQ(shared.matrix.size(), single.matrix.size());
            EXPECT_EQ(std::memcmp(shared.matrix.data(), single.matrix.data(),
                                  single.matrix.size() * sizeof(Complex)),
                      0)
                << name << ", " << threads << " threads" << (stale ? ", stale storage" : "");
        }
}

TEST(MatrixFill, SharedFillIsBitIdenticalWithLoadsJunctionsAndSymmetry) {
    // Three wires from one junction point, loaded: the basis of the segment at the junction reaches
    // the first segments of both other wires, ten segments apart (in other shares' lines).
    // Copied in four plane-symmetric sections, three rotated ones or one moved copy (the geometry
    // pass builds the copies and the connections), or alone beside a long wire; 149.9 MHz makes the
    // wavelength 2 m.
    struct Case {
        const char* name;
        const char* copy;  // null: the long wire instead
        int extendedKernel;
        double approximationDistance = 1.0;
    };
    const Case cases[] = {
        {"four plane sections", "GX 100 11", 0},
        {"four plane sections, extended kernel", "GX 100 11", 1},
        {"three rotated sections", "GR 100 3", 0},
        {"a moved copy, far pairs lumped", "GM 100 1 0 0 30 0.4 0 0.2 0", 0, 0.2},
        {"no symmetry, extended kernel", nullptr, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> model = {"CM junction", "CE", "GW 1 12 0.1 0.16 0.06 0.3 0.4 0.5 0.004",
                                          "GW 2 10 0.3 0.4 0.5 0.7 0.3 0.6 0.003",
                                          "GW 3 10 0.3 0.4 0.5 0.4 0.8 0.9 0.003"};
        if (c.copy != nullptr)
            model.push_back(c.copy);
        else
            model.push_back("GW 4 34 1.1 0.16 0.06 1.3 0.4 1.5 0.004");  // no copies: 66 segments alone
        model.push_back("GE 0");
        std::vector<std::string> parameters = {"MO 0", "GS 0 0 1", "FR 0 1 0 0 149.9 0"};
        for (int w = 0; w < (c.copy != nullptr ? 3 : 4); ++w)
            parameters.push_back("GW " + std::to_string(w + 1) + " 0 0 0 0 0 0 0 0");
        if (c.copy != nullptr && c.copy[1] == 'M') parameters.emplace_back("GM 100 0 0 0 0 0 0 0 0");
        Fixture ctx;
        ctx.segments = test::segmentsFromDecks(model, parameters);
        SegmentTable& t = ctx.segments;
        copyInWavelengths(t, 0.5, t);                             // the wavelength is 2 m
        ASSERT_EQ(std::abs(t.plusConnection[12]), 13) << c.name;  // the junction, as the sums above assume
        ctx.solver.equationCount = t.segmentCount;
        ctx.solver.blockSize = t.sectionSegmentCount;
        ASSERT_GE(ctx.solver.blockSize, 32) << c.name;
        ctx.control.extendedKernel = c.extendedKernel;
        ctx.control.approximationDistance = c.approximationDistance;
        ctx.control.loads.push_back(LoadEntry{});
        for (int i : {1, 12, 13, 20, 32})  // a wire end, both sides of the junction, a middle, the last line
            ctx.loads.segmentLoadImpedance[i] = Complex(40.0 + i, -3.0 * i);
        expectSameFill(ctx, c.name);
    }
}

// The fill written out plainly, pair by pair: source segments in increasing order, each field
// projected on the matching segment and added through the source's basis functions, a load at its
// own line, then the symmetry modes line by line.
std::vector<Complex> referenceFill(const test::StageBench& ctx) {
    const SegmentTable& s = ctx.segments;
    const int n = ctx.solver.equationCount, lines = ctx.solver.blockSize;
    std::vector<Complex> m(static_cast<std::size_t>(lines) * n, Complex(0.0));
    const auto at = [&](int i, int b) -> Complex& { return m[static_cast<std::size_t>(i - 1) * n + b - 1]; };
    ExpansionList basis;
    for (int j = 1; j <= n; ++j) {
        TRIO(s, j, basis);
        FieldContext fc;
        fc.settings = test::kernelOf(ctx);
        loadSourceSegment(fc, s, j);
        for (int i = 1; i <= lines; ++i) {
            const SegmentField f =
                fieldOfSegment(fc, s.centreX[i], s.centreY[i], s.centreZ[i], s.radius[i], i - j);
            const double u[3] = {s.dirX[i], s.dirY[i], s.dirZ[i]};
            Complex ek = f.constant[0] * u[0], es = f.sine[0] * u[0], ec = f.cosine[0] * u[0];
            for (int c = 1; c < 3; ++c) {
                ek += f.constant[c] * u[c];
                es += f.sine[c] * u[c];
                ec += f.cosine[c] * u[c];
            }
            for (int e = 0; e < basis.count; ++e) {
                const ExpansionEntry& b = basis.entries[e];
                at(i, b.segment) += ek * b.constantTerm + es * b.sineTerm + ec * b.cosineTerm;
            }
        }
        if (!ctx.control.loads.empty() && j <= lines)
            for (int e = 0; e < basis.count; ++e) {
                const ExpansionEntry& b = basis.entries[e];
                at(j, b.segment) -= (b.constantTerm + b.cosineTerm) * ctx.loads.segmentLoadImpedance[j];
            }
    }
    const int nop = n / lines;
    if (ctx.solver.symmetryCase != SymmetryCase::none && nop > 1)
        for (int i = 1; i <= lines; ++i) transformSections(ctx.solver, &at(i, 1), lines, nop, false);
    return m;
}

TEST(MatrixFill, EveryEntryIsBitForBitThePlainPairByPairSum) {
    // Three wires from one junction point, loaded; copies by plane symmetry, by rotation and by a
    // moved and turned copy. At 0.2 wavelengths apart the far pairs take the lumped element.
    struct Case {
        const char* name;
        const char* copy;
        int extendedKernel;
        double approximationDistance;
    };
    const Case cases[] = {
        {"four plane sections", "GX 100 11", 0, 1.0},
        {"three rotated sections, extended kernel", "GR 100 3", 1, 1.0},
        {"a moved copy, far pairs lumped", "GM 100 1 0 0 30 0.4 0 0.2 0", 0, 0.2},
        {"a moved copy, extended kernel, far pairs lumped", "GM 100 1 0 0 30 0.4 0 0.2 0", 1, 0.2},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> model = {"CM junction",
                                                "CE",
                                                "GW 1 12 0.1 0.16 0.06 0.3 0.4 0.5 0.004",
                                                "GW 2 10 0.3 0.4 0.5 0.7 0.3 0.6 0.003",
                                                "GW 3 10 0.3 0.4 0.5 0.4 0.8 0.9 0.003",
                                                c.copy,
                                                "GE 0"};
        std::vector<std::string> parameters = {"MO 0", "GS 0 0 1", "FR 0 1 0 0 149.9 0"};
        for (int w = 0; w < 3; ++w) parameters.push_back("GW " + std::to_string(w + 1) + " 0 0 0 0 0 0 0 0");
        if (c.copy[1] == 'M') parameters.emplace_back("GM 100 0 0 0 0 0 0 0 0");
        Fixture ctx;
        ctx.segments = test::segmentsFromDecks(model, parameters);
        SegmentTable& t = ctx.segments;
        copyInWavelengths(t, 0.5, t);  // the wavelength is 2 m
        ctx.solver.equationCount = t.segmentCount;
        ctx.solver.blockSize = t.sectionSegmentCount;
        ctx.control.extendedKernel = c.extendedKernel;
        ctx.control.approximationDistance = c.approximationDistance;
        ctx.control.loads.push_back(LoadEntry{});
        for (int i : {1, 12, 13, 20, 32})  // a wire end, both sides of the junction, a middle, the last line
            ctx.loads.segmentLoadImpedance[i] = Complex(40.0 + i, -3.0 * i);
        planSymmetryBlocks(ctx.solver, ctx.solver.blockSize, ctx.solver.equationCount, t.symmetryCode);
        const std::vector<Complex> reference = referenceFill(ctx);
        for (int threads : {1, 3}) {
            const FillResult fill = fillWithThreads(ctx, threads);
            ASSERT_EQ(fill.matrix.size(), reference.size()) << c.name;
            EXPECT_EQ(std::memcmp(fill.matrix.data(), reference.data(), reference.size() * sizeof(Complex)),
                      0)
                << c.name << ", " << threads << " threads";
        }
    }
}

// A wire along z, crossed by wires along x whose middle segment lies 1e-12 wavelength off its axis,
// each within another segment of it and at another distance from its centre: those field calls
// print step-size lines of their own. The crossing of the lowest matching lines lies on the
// highest source segment, so the shares write the lines in another order than the source-major
// one of the single-thread fill. Wire 5 only adds lines.
test::StageBench& crossedWires(Fixture& f) {
    SegmentTable& t = f.segments;
    test::addWire(t, 1, {0, 0, -0.2}, {0, 0, 0.2}, 8, 0.001);
    for (double z : {0.1123, -0.0150, -0.1440})  // in segments 7, 4 and 2 of wire 1, off-centre apart
        test::addWire(t, 2, {-0.225 + 1e-12, 0, z}, {0.225 + 1e-12, 0, z}, 9, 1e-13);
    test::addWire(t, 5, {1, 0, -0.5}, {1, 0, 0.5}, 30, 0.001);
    f.solver.equationCount = f.solver.blockSize = t.segmentCount;
    return f;
}

// Two wires each crossed once, a long wire between them (its first segment returned): every share
// count from 2 to 7 puts a share's edge somewhere in the second crossed wire, so the lines of one
// source come from two shares.
int crossedTwice(Fixture& f, int longSegments = 30) {
    SegmentTable& t = f.segments;
    int longWire = 0;
    for (double x : {0.0, 2.0}) {
        if (x > 0) {
            longWire = t.segmentCount + 1;
            test::addWire(t, 3, {1, 0, -0.5}, {1, 0, 0.5}, longSegments, 0.001);
        }
        test::addWire(t, 1, {x, 0, -0.2}, {x, 0, 0.2}, 8, 0.001);
        test::addWire(t, 2, {x - 0.225 + 1e-12, 0, 0.1123}, {x + 0.225 + 1e-12, 0, 0.1123}, 9, 1e-13);
    }
    f.solver.equationCount = f.solver.blockSize = t.segmentCount;
    return longWire;
}

TEST(MatrixFill, SharedFillRepeatsTheStepSizeLinesInTheSingleThreadOrder) {
    for (bool twice : {false, true}) {
        Fixture f;
        if (twice)
            crossedTwice(f);
        else
            crossedWires(f);
        const FillResult single = fillWithThreads(f, 1);
        ASSERT_GE(single.screen.size(), 3u);
        for (const auto& line : single.screen) EXPECT_EQ(line.substr(0, 24), " STEP SIZE LIMITED AT Z=");
        expectSameFill(f, twice ? "crossed twice" : "crossed wires");
    }
}

// Twelve crossings print far more step-size lines than an evaluation shows: the first ones are
// shown and the rest counted, the same on any number of threads (a share then holds back lines of
// its own).
TEST(MatrixFill, SharedLongFillInMorePartsThanThreadsKeepsTheLinesAndTheStop) {
    // 194 lines: enough for three parts a thread on 2 to 4 threads, taken in turn, the crossings'
    // step-size lines in the first and the last parts; then bases that stop the run at the last
    // sources, after the lines of both crossings, so that no part may be left untaken before it.
    Fixture f;
    const int longWire = crossedTwice(f, 160);
    ASSERT_EQ(f.solver.blockSize, 194);
    const FillResult whole = fillWithThreads(f, 1);
    ASSERT_GE(whole.screen.size(), 2u);
    ASSERT_TRUE(whole.stop.empty());
    expectSameFill(f, "long wire between crossings");
    f.segments.plusConnection[f.segments.segmentCount] = longWire;
    const FillResult stopped = fillWithThreads(f, 1);
    ASSERT_EQ(stopped.stop.size(), 1u);
    ASSERT_GE(stopped.screen.size(), 2u);
    expectSameFill(f, "long wire between crossings, a stop at the end");
}

TEST(MatrixFill, StepSizeLinesPastTheLimitAreCountedTheSameOnAnyThreadCount) {
    Fixture f;
    SegmentTable& t = f.segments;
    test::addWire(t, 1, {0, 0, -0.2}, {0, 0, 0.2}, 8, 0.001);
    for (double z : {0.1123, -0.0150, -0.1440, 0.0620, -0.0710, 0.1710, 0.0130, -0.1880, 0.0940, -0.0440,
                     0.1380, -0.1160})
        test::addWire(t, 2, {-0.225 + 1e-12, 0, z}, {0.225 + 1e-12, 0, z}, 9, 1e-13);
    f.solver.equationCount = f.solver.blockSize = t.segmentCount;
    const FillResult single = fillWithThreads(f, 1);
    ASSERT_EQ(single.screen.size(), static_cast<std::size_t>(stepSizeLinesShown));
    EXPECT_GT(single.suppressed, 3 * stepSizeLinesShown);
    for (const auto& line : single.screen) EXPECT_EQ(line.substr(0, 24), " STEP SIZE LIMITED AT Z=");
    expectSameFill(f, "twelve crossings");
}

TEST(MatrixFill, SharedFillStopsWhereTheSingleThreadFillStops) {
    // A plus end that names a segment whose chain ends free (the first of a long wire): the bases of
    // that source and the one before it stop the fill. On the last source of the crossed wires, after
    // every step-size line of the others; in the middle of a long wire between two single
    // crossings, after the lines of the first crossing only, with shares before and after the one
    // that stops.
    struct Case {
        const char* name;
        bool twoCrossings;
    };
    for (const Case& c : {Case{"the last source", false}, Case{"a middle source", true}}) {
        Fixture f;
        SegmentTable& t = f.segments;
        int broken = 0, longWire = 0;
        if (c.twoCrossings) {
            longWire = crossedTwice(f);
            broken = longWire + 14;
        } else {
            crossedWires(f);
            broken = t.segmentCount;
            longWire = broken - 29;
        }
        const FillResult whole = fillWithThreads(f, 1);
        ASSERT_TRUE(whole.stop.empty()) << c.name;
        // Every line of both crossings within the limit, so that the stop shows fewer.
        if (c.twoCrossings) {
            ASSERT_EQ(whole.suppressed, 0);
        }
        t.plusConnection[broken] = longWire;
        const FillResult single = fillWithThreads(f, 1);
        ASSERT_EQ(single.stop.size(), 1u) << c.name;
        ASSERT_GE(single.screen.size(), 1u) << c.name;
        // The lines before the stop are those the whole fill starts with.
        ASSERT_LE(single.screen.size(), whole.screen.size()) << c.name;
        EXPECT_TRUE(std::equal(single.screen.begin(), single.screen.end(), whole.screen.begin())) << c.name;
        EXPECT_EQ(single.screen.size() < whole.screen.size(), c.twoCrossings)
            << c.name << ": " << single.screen.size() << " of " << whole.screen.size();
        expectSameFill(f, c.name);
    }
}

}  // namespace
}  // namespace wirax
