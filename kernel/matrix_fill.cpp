#include "kernel/matrix_fill.hpp"

#include <cmath>
#include <string>

#include "driver/evaluation_context.hpp"
#include "kernel/basis.hpp"
#include "kernel/field.hpp"
#include "platform/fatal.hpp"
#include "platform/format.hpp"

namespace wirax {

namespace {

// Tangential field at segment i: the three reference-current fields projected on its direction.
struct TangentialField {
    Complex constant, sine, cosine;
};

inline TangentialField projectOnSegment(const SegmentField& f, const SegmentTable& s, int i) {
    const double ux = s.dirX[i], uy = s.dirY[i], uz = s.dirZ[i];
    return {f.constant[0] * ux + f.constant[1] * uy + f.constant[2] * uz,
            f.sine[0] * ux + f.sine[1] * uy + f.sine[2] * uz,
            f.cosine[0] * ux + f.cosine[1] * uy + f.cosine[2] * uz};
}

// Sylvester-order Hadamard matrix of order nop (2, 4 or 8): the modes of reflections in 1 to 3 planes.
void planeSymmetryTable(SolverTables& solver, int nop) {
    auto& t = solver.symmetryTransform;
    t[1][1] = 1.0;
    const int steps = (nop == 8) ? 3 : nop / 2;
    int kk = 1;
    for (int step = 0; step < steps; ++step) {
        for (int i = 1; i <= kk; ++i) {
            for (int j = 1; j <= kk; ++j) {
                t[j + kk][i] = t[j][i];
                t[j][i + kk] = t[j][i];
                t[j + kk][i + kk] = -t[j][i];
            }
        }
        kk *= 2;
    }
}

// Discrete Fourier table of nop rotated sections: mode m weights section k by e^(j (m-1)(k-1) 2 pi / nop).
void rotationalSymmetryTable(SolverTables& solver, int nop) {
    auto& t = solver.symmetryTransform;
    for (int m = 2; m <= nop; ++m) {
        for (int k = m; k <= nop; ++k) {
            const double arg = (m - 1) * (k - 1) * twoPi / nop;
            t[m][k] = t[k][m] = Complex(std::cos(arg), std::sin(arg));
        }
    }
}

}  // namespace

void planSymmetryBlocks(EvaluationContext& ctx, int blockSize, int equationCount, int symmetryCode) {
    SolverTables& solver = ctx.solver;
    solver.symmetryPlanned = true;
    const long long elements = static_cast<long long>(blockSize) * equationCount;
    if (elements > maxMatrixElements) fatalStop({freeLine({"TOO MANY SEGMENTS"})});
    solver.elementCount = static_cast<int>(elements);
    if (blockSize == equationCount) {
        solver.symmetryCase = 1;
        return;
    }
    solver.symmetryCase = 2;
    const int nop = blockSize > 0 ? equationCount / blockSize : 0;
    if (nop * blockSize != equationCount)
        fatalStop({freeLine({"SYMMETRY ERROR - NROW,NCOL=", freeInt(blockSize), freeInt(equationCount)})});
    // More than 16 sections is refused by the fill; the table holds 16.
    if (nop > maxSymmetryBlocks) return;
    if (symmetryCode <= 0) {
        rotationalSymmetryTable(solver, nop);
        return;
    }
    if (nop != 2 && nop != 4 && nop != 8)
        fatalStop(
            {freeLine({"SYMMETRY ERROR - PLANE SYMMETRY NEEDS 2, 4 OR 8 SECTIONS, NOT", freeInt(nop)})});
    planeSymmetryTable(solver, nop);
}

void fillSourceSegmentColumns(EvaluationContext& ctx, int j, int i1, int i2) {
    const SegmentTable& s = ctx.segments;
    const ExpansionList& basis = ctx.expansion;
    const int lineLength = ctx.solver.equationCount;
    Complex* matrix = ctx.solver.interactionMatrix.data();

    FieldContext fc;
    fc.settings = ctx.kernel;
    fc.screen = ctx.screen;
    loadSourceSegment(fc, s, j);
    for (int i = i1; i <= i2; ++i) {
        // One field evaluation serves every basis function that reaches segment j.
        const SegmentField f =
            fieldOfSegment(fc, s.centreX[i], s.centreY[i], s.centreZ[i], s.radius[i], i - j);
        const TangentialField e = projectOnSegment(f, s, i);
        Complex* line = matrix + static_cast<std::ptrdiff_t>(i - i1) * lineLength;
        for (int n = 0; n < basis.count; ++n) {
            const ExpansionEntry& b = basis.entries[n];
            line[b.segment - 1] +=
                e.constant * b.constantTerm + e.sine * b.sineTerm + e.cosine * b.cosineTerm;
        }
    }
}

void fillInteractionMatrix(EvaluationContext& ctx) {
    SolverTables& solver = ctx.solver;
    const int equations = solver.equationCount;
    const int blockSize = solver.blockSize;
    const int nop = blockSize > 0 ? equations / blockSize : 0;
    if (nop > maxSymmetryBlocks) fatalStop({freeLine({"TOO MANY SYMMETRY BLOCKS (max=16)"})});

    ctx.kernel.approximationDistance = ctx.control.approximationDistance;
    ctx.kernel.extendedKernelSwitch = ctx.control.extendedKernelSwitch;

    const std::size_t elements = static_cast<std::size_t>(blockSize) * equations;
    if (solver.interactionMatrix.size() < elements) solver.interactionMatrix.resize(elements);
    Complex* matrix = solver.interactionMatrix.data();
    for (std::size_t e = 0; e < elements; ++e) matrix[e] = 0.0;

    const bool loaded = !ctx.control.loads.empty();
    for (int j = 1; j <= equations; ++j) {
        TRIO(ctx.segments, j, ctx.expansion);
        fillSourceSegmentColumns(ctx, j, 1, blockSize);
        if (loaded && j <= blockSize) {
            // The load acts at its own matching point, on the basis currents at the segment centre.
            const Complex z = ctx.loads.segmentLoadImpedance[j];
            Complex* line = matrix + static_cast<std::ptrdiff_t>(j - 1) * equations;
            for (int n = 0; n < ctx.expansion.count; ++n) {
                const ExpansionEntry& b = ctx.expansion.entries[n];
                line[b.segment - 1] -= (b.constantTerm + b.cosineTerm) * z;
            }
        }
    }

    if (solver.symmetryCase == 1 || nop <= 1) return;
    // Sections to modes, per line and column within a section; mode 1 is the plain sum.
    const auto& t = solver.symmetryTransform;
    Complex d[maxSymmetryBlocks + 1];
    for (int i = 1; i <= blockSize; ++i) {
        Complex* line = matrix + static_cast<std::ptrdiff_t>(i - 1) * equations;
        for (int r = 1; r <= blockSize; ++r) {
            for (int k = 1; k <= nop; ++k) d[k] = line[r + (k - 1) * blockSize - 1];
            for (int m = 1; m <= nop; ++m) {
                Complex sum = d[1];
                if (m == 1)
                    for (int k = 2; k <= nop; ++k) sum += d[k];
                else
                    for (int k = 2; k <= nop; ++k) sum += t[m][k] * d[k];
                line[r + (m - 1) * blockSize - 1] = sum;
            }
        }
    }
}

}  // namespace wirax
