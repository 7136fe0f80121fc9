#pragma once
// Small wire structures built directly in the final segment form (wavelengths), and the solver
// chain that the analysis sequence runs on them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/segment_table.hpp"
#include "kernel/excitation.hpp"
#include "kernel/kernel_types.hpp"
#include "kernel/matrix_fill.hpp"
#include "kernel/system_matrix.hpp"
#include "platform/fatal.hpp"
#include "platform/output.hpp"
#include "solution/factor.hpp"
#include "solution/loads.hpp"
#include "solution/networks.hpp"
#include "support/test_support.hpp"

namespace wirax::test {

// The control cards the physics stages read.
struct StageControl {
    std::vector<LoadEntry> loads;
    SourceTable sources;
    std::vector<NetworkEntry> networks;
    double approximationDistance = 1.0;  // wavelengths
    bool extendedKernel = false;
};

struct StagePowers {
    double inputPower = 0, networkLoss = 0;  // watts
};

// What the physics stages of one analysis read and write, held in the open for the kernel and
// solution tests; screen lines collect in `screen`, the step-size lines of a fill past the first
// ones as an evaluation shows them counted in `stepSizeWarnings`.
struct StageBench {
    BufferSink screen;
    LimitedLines stepSizeWarnings{stepSizeLinesShown};
    SegmentTable segments;
    GeometryRun geometry;
    StageControl control;
    LoadResults loads;
    SolverTables solver;
    SlopeSourceRecord slopeSources;
    SegmentCurrentTable currents;
    NetworkSolution networks;
    StagePowers summary;
    StageThreads threads;  // of the fill
};

// Appends a straight wire of n segments from a to b (wavelengths), joined end to start; returns the
// number of its first segment.
inline int addWire(SegmentTable& t, int tag, const double a[3], const double b[3], int n, double radius) {
    const int first = t.segmentCount + 1;
    const double dx = (b[0] - a[0]) / n, dy = (b[1] - a[1]) / n, dz = (b[2] - a[2]) / n;
    const double len = std::sqrt(dx * dx + dy * dy + dz * dz);
    for (int s = 0; s < n; ++s) {
        const int i = first + s;
        t.ITAG[i] = tag;
        t.centreX[i] = a[0] + (s + 0.5) * dx;
        t.centreY[i] = a[1] + (s + 0.5) * dy;
        t.centreZ[i] = a[2] + (s + 0.5) * dz;
        t.length[i] = len;
        t.dirX[i] = dx / len;
        t.dirY[i] = dy / len;
        t.dirZ[i] = dz / len;
        t.radius[i] = t.cardRadius[i] = radius;
        t.minusConnection[i] = s == 0 ? 0 : i - 1;
        t.plusConnection[i] = s == n - 1 ? 0 : i + 1;
    }
    t.segmentCount += n;
    t.sectionSegmentCount = t.segmentCount;
    t.symmetryCode = 0;
    return first;
}

inline int addWire(SegmentTable& t, int tag, std::initializer_list<double> a, std::initializer_list<double> b,
                   int n, double radius) {
    return addWire(t, tag, a.begin(), b.begin(), n, radius);
}

// Copy of segment i (of the same section layout) at offset + i, through the linear map m.
inline void mappedCopy(SegmentTable& t, int i, int offset, const double m[3][3]) {
    const int c = i + offset;
    const double p[3] = {t.centreX[i], t.centreY[i], t.centreZ[i]};
    const double u[3] = {t.dirX[i], t.dirY[i], t.dirZ[i]};
    double q[3], v[3];
    for (int r = 0; r < 3; ++r) {
        q[r] = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2];
        v[r] = m[r][0] * u[0] + m[r][1] * u[1] + m[r][2] * u[2];
    }
    t.centreX[c] = q[0];
    t.centreY[c] = q[1];
    t.centreZ[c] = q[2];
    t.dirX[c] = v[0];
    t.dirY[c] = v[1];
    t.dirZ[c] = v[2];
    t.length[c] = t.length[i];
    t.radius[c] = t.radius[i];
    t.cardRadius[c] = t.cardRadius[i];
    t.ITAG[c] = t.ITAG[i] + 100;
    auto shift = [offset](int k) { return k == 0 ? 0 : (k > 0 ? k + offset : k - offset); };
    t.minusConnection[c] = shift(t.minusConnection[i]);
    t.plusConnection[c] = shift(t.plusConnection[i]);
}

// Doubles the structure by a reflection in the plane axis = 0 (0 x, 1 y, 2 z); the sections do not touch.
inline void reflectStructure(SegmentTable& t, int axis) {
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    m[axis][axis] = -1;
    const int n = t.segmentCount;
    for (int i = 1; i <= n; ++i) mappedCopy(t, i, n, m);
    t.segmentCount = 2 * n;
    t.symmetryCode = 1;
}

// count - 1 copies of the structure turned about z by multiples of 360/count degrees.
inline void rotateStructure(SegmentTable& t, int count) {
    const int n = t.segmentCount;
    for (int k = 1; k < count; ++k) {
        const double phi = 2.0 * 3.14159265358979323846 * k / count;
        const double m[3][3] = {
            {std::cos(phi), -std::sin(phi), 0}, {std::sin(phi), std::cos(phi), 0}, {0, 0, 1}};
        for (int i = 1; i <= n; ++i) mappedCopy(t, i, k * n, m);
    }
    t.segmentCount = count * n;
    t.symmetryCode = -1;
}

// Plans, fills and factors with blockSize equations per block (the section, or all segments).
inline const Complex* loadImpedanceOf(const StageBench& ctx) {
    return ctx.control.loads.empty() ? nullptr : ctx.loads.segmentLoadImpedance.data();
}

inline KernelSettings kernelOf(const StageBench& ctx) {
    KernelSettings kernel;
    kernel.approximationDistance = ctx.control.approximationDistance;
    kernel.extendedKernel = ctx.control.extendedKernel;
    return kernel;
}

// Each fill counts its step-size lines afresh, as one evaluation.
inline void fillMatrix(StageBench& ctx) {
    ctx.stepSizeWarnings.restart(&ctx.screen);
    fillInteractionMatrix(ctx.segments, kernelOf(ctx), loadImpedanceOf(ctx), ctx.threads, ctx.solver,
                          &ctx.stepSizeWarnings);
}

inline void fillAndFactor(StageBench& ctx, int blockSize) {
    ctx.solver.equationCount = ctx.segments.segmentCount;
    ctx.solver.blockSize = blockSize;
    planSymmetryBlocks(ctx.solver, blockSize, ctx.segments.segmentCount, ctx.segments.symmetryCode);
    fillMatrix(ctx);
    factorBlocks(ctx.solver, ctx.screen);
}

// The excitation alone, into ctx.solver.solutionVector and ctx.slopeSources.
inline void excite(StageBench& ctx) {
    ctx.slopeSources = fillVoltageSourceVector(ctx.segments, ctx.control.sources, ctx.geometry.wavelength,
                                               kernelOf(ctx), loadImpedanceOf(ctx), ctx.solver.equationCount,
                                               ctx.solver.solutionVector.data(), &ctx.screen);
}

// Excitation, solve, network solution and currents after fillAndFactor, as the pipeline runs them.
inline void exciteAndSolve(StageBench& ctx) {
    excite(ctx);
    const std::vector<Complex> excitation = ctx.solver.solutionVector;
    Complex* x = ctx.solver.solutionVector.data();
    const double lambda = ctx.geometry.wavelength;
    solveCurrents(ctx.solver, ctx.segments, ctx.slopeSources, lambda, x, ctx.currents);
    ctx.networks = solveNetworks(ctx.solver, ctx.segments, ctx.control.sources, ctx.control.networks,
                                 ctx.slopeSources, lambda, excitation, x, ctx.currents, ctx.screen);
    if (!ctx.networks.stopLines.empty()) fatalStop(ctx.networks.stopLines);
    ctx.summary.inputPower = ctx.networks.inputPower;
    ctx.summary.networkLoss = ctx.networks.networkLoss;
}

inline SourceEntry source(int segment, Complex v = 1.0, SourceKind kind = SourceKind::appliedField) {
    SourceEntry s;
    s.kind = kind;
    s.segment = segment;
    s.voltage = v;
    return s;
}

inline SourceEntry slopeSource(int segment, Complex v = 1.0) {
    return source(segment, v, SourceKind::slopeDiscontinuity);
}

}  // namespace wirax::test
