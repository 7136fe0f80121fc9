#include "kernel/matrix_fill.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "kernel/basis.hpp"
#include "kernel/field.hpp"
#include "platform/check.hpp"
#include "platform/fatal.hpp"
#include "platform/format.hpp"
#include "platform/output.hpp"
#include "platform/side_by_side.hpp"
#include "platform/thread_pool.hpp"

namespace wirax {

namespace {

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

// Where in the single-thread fill a field is made: source segment j, matching segment i (0: before
// the first matching segment of j). That fill visits these in increasing order.
struct NoLines : OutputSink {
    void line(std::string_view) override {}
};

inline long long fillPosition(int j, int i, int equations) {
    return static_cast<long long>(j) * (equations + 1) + i;
}

// The fields of one source at every matching point, kept from one source to the next.
struct FieldScratch {
    std::vector<TangentialField> field;
    std::vector<int> near;
};

// The field of source segment j (fc loaded) for the basis functions `basis`, added to lines i1..i2;
// line i starts at lines + (i - i1) * lineLength. `held`, when given, follows the matching segment.
void addSourceColumns(FieldContext& fc, const SegmentTable& s, int j, const ExpansionList& basis,
                      Complex* lines, int lineLength, int i1, int i2, HeldScreen* held,
                      FieldScratch& scratch) {
    WIRAX_ASSERT(i1 >= 1 && i2 <= s.segmentCount);
    // One field evaluation serves every basis function that reaches segment j: the lumped ones
    // first, then the near ones in increasing order (they may write to the screen).
    scratch.field.resize(static_cast<std::size_t>(i2 - i1 + 1));
    TangentialField* field = scratch.field.data();
    tangentialFieldsOfSource(fc, s, j, i1, i2, field, scratch.near, [&](int i) {
        if (held != nullptr) held->at(fillPosition(j, i, s.segmentCount));
    });
    for (int i = i1; i <= i2; ++i) {
        const TangentialField& e = field[i - i1];
        Complex* line = lines + static_cast<std::ptrdiff_t>(i - i1) * lineLength;
        for (int n = 0; n < basis.count; ++n) {
            const ExpansionEntry& b = basis.entries[n];
            WIRAX_ASSERT(b.segment >= 1 && b.segment <= lineLength);
            line[b.segment - 1] +=
                e.constant * b.constantTerm + e.sine * b.sineTerm + e.cosine * b.cosineTerm;
        }
    }
}

// The load acts at its own matching point j, on the basis currents at the segment centre.
inline void subtractLoad(Complex* line, const ExpansionList& basis, Complex z) {
    for (int n = 0; n < basis.count; ++n) {
        const ExpansionEntry& b = basis.entries[n];
        line[b.segment - 1] -= (b.constantTerm + b.cosineTerm) * z;
    }
}

// Sections to modes on lines i1..i2: within a line, the entries of one column position in every
// section are the section values; mode 1 is the plain sum.
void transformToModes(const SolverTables& solver, Complex* matrix, int nop, int i1, int i2) {
    for (int i = i1; i <= i2; ++i) {
        Complex* line = matrix + static_cast<std::ptrdiff_t>(i - 1) * solver.equationCount;
        transformSections(solver, line, solver.blockSize, nop, false);
    }
}

// The basis functions reaching each source segment (1-based), made once for all parts of the fill;
// none when one of them stops the run: the parts then make their own, so that the stop comes where
// the single-thread fill has it, after the lines of the sources before it.
std::vector<ExpansionList> basesOfSources(const SegmentTable& s, int equations) {
    std::vector<ExpansionList> bases(static_cast<std::size_t>(equations) + 1);
    try {
        for (int j = 1; j <= equations; ++j) TRIO(s, j, bases[static_cast<std::size_t>(j)]);
    } catch (const FatalStop&) {
        return {};
    }
    return bases;
}

// A long fill is cut into more parts than threads, taken in turn, so that a thread that starts late
// or is slowed by other work holds back only the part it has, and the lines in the middle of a long
// structure (more near pairs) do not set the pace; but each part walks every source, so a part
// keeps this many lines at least.
constexpr int partsPerThread = 3;
constexpr int linesPerPart = 16;

// The fill shared out by matching lines: every part walks all source segments in increasing order
// and adds only into its own lines (zeroed by it, unless the store is new), so each entry receives
// the same additions in the same order as in the single-thread fill. The parts are jobs of the
// side-by-side runner, each line of theirs marked with the source and matching point that wrote it,
// and taken in that order: the step-size lines of the single-thread fill, and its stop.
void sharedFill(const SegmentTable& s, const KernelSettings& kernel, const Complex* loadImpedance,
                SolverTables& solver, LimitedLines* warnings, StageThreads threads, int shares, int nop,
                bool zeroed) {
    const int equations = solver.equationCount;
    const int blockSize = solver.blockSize;
    Complex* matrix = solver.interactionMatrix.data();
    const bool modes = solver.symmetryCase != SymmetryCase::none && nop > 1;
    const std::vector<ExpansionList> bases = basesOfSources(s, equations);
    const bool inTurn = !bases.empty() && blockSize / (shares * partsPerThread) >= linesPerPart;
    const int parts = inTurn ? shares * partsPerThread : shares;
    auto firstLine = [blockSize, parts](int t) {
        return 1 + static_cast<int>(static_cast<long long>(blockSize) * t / parts);
    };

    SideBySide jobs;
    // A part writes in increasing position, so its first `limit` lines hold every line of it that
    // can be among the first shown of the whole fill; the rest are counted.
    jobs.prepare(parts, warnings != nullptr ? warnings->limit() : 0);
    const auto part = [&](int t, OutputSink& lines) {
        HeldScreen& held = jobs.screen(t);
        const int i1 = firstLine(t), i2 = firstLine(t + 1) - 1;
        WIRAX_ASSERT(i1 <= i2);  // one line at least for each part
        Complex* own = matrix + static_cast<std::ptrdiff_t>(i1 - 1) * equations;
        // Zeroed here, so every page of the part's lines is first touched by its own thread.
        if (!zeroed) std::fill(own, own + static_cast<std::ptrdiff_t>(i2 - i1 + 1) * equations, Complex(0.0));
        FieldScratch scratch;
        ExpansionList made;
        for (int j = 1; j <= equations; ++j) {
            held.at(fillPosition(j, 0, equations));
            const ExpansionList* known = bases.empty() ? nullptr : &bases[static_cast<std::size_t>(j)];
            if (known == nullptr) TRIO(s, j, made);
            const ExpansionList& basis = known != nullptr ? *known : made;
            FieldContext fc;
            fc.settings = kernel;
            fc.screen = &lines;
            loadSourceSegment(fc, s, j);
            addSourceColumns(fc, s, j, basis, own, equations, i1, i2, &held, scratch);
            if (loadImpedance != nullptr && j >= i1 && j <= i2)
                subtractLoad(matrix + static_cast<std::ptrdiff_t>(j - 1) * equations, basis,
                             loadImpedance[j]);
        }
        if (modes) transformToModes(solver, matrix, nop, i1, i2);
    };
    const StageThreads fillThreads{threads.pool, shares, threads.first};
    if (inTurn)
        jobs.runInTurn(
            fillThreads, shares, 1, 0,
            [&](int t, int, const StageThreads&, OutputSink&, OutputSink& lines) { part(t, lines); });
    else
        jobs.run(
            fillThreads, shares, [](int t) { return t; },
            [&](int t, const StageThreads&, OutputSink&, OutputSink& lines) { part(t, lines); });
    if (warnings != nullptr) {
        jobs.takeByPosition(*warnings, warnings);
    } else {
        NoLines none;
        jobs.takeByPosition(none);
    }
}

}  // namespace

void planSymmetryBlocks(SolverTables& solver, int blockSize, int equationCount, int symmetryCode) {
    solver.symmetryPlanned = true;
    const long long elements = static_cast<long long>(blockSize) * equationCount;
    if (elements > maxMatrixElements) fatalStop({freeLine({"TOO MANY SEGMENTS"})});
    if (blockSize == equationCount) {
        solver.symmetryCase = SymmetryCase::none;
        return;
    }
    solver.symmetryCase = SymmetryCase::symmetricSections;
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

// What a share of the fill needs at least to pay for itself: field evaluations (a couple of hundred
// microseconds of work) and matching lines (every share walks all source segments). Measured on
// the run's pool, whose round costs about a hundred microseconds: a 66-segment fill ran fastest
// on about 8 threads, slower on 15.
constexpr long long fillPerThread = 600;
constexpr int linesPerThread = 8;

int fillThreadCount(int blockSize, int equationCount, int threads) {
    const long long work = static_cast<long long>(blockSize) * equationCount;
    const long long wanted = std::min<long long>(work / fillPerThread, blockSize / linesPerThread);
    return static_cast<int>(std::max<long long>(1, std::min<long long>(threads, wanted)));
}

void fillInteractionMatrix(const SegmentTable& segments, const KernelSettings& kernel,
                           const Complex* loadImpedance, StageThreads threads, SolverTables& solver,
                           LimitedLines* warnings) {
    const int equations = solver.equationCount;
    const int blockSize = solver.blockSize;
    const int nop = blockSize > 0 ? equations / blockSize : 0;
    if (nop > maxSymmetryBlocks) fatalStop({freeLine({"TOO MANY SYMMETRY BLOCKS (max=16)"})});

    const std::size_t elements = static_cast<std::size_t>(blockSize) * equations;
    // A larger matrix gets a new store, not a grown copy of the old one: it comes zeroed.
    const bool zeroed = solver.interactionMatrix.size() < elements;
    if (zeroed) {
        decltype(solver.interactionMatrix)().swap(solver.interactionMatrix);
        solver.interactionMatrix.resize(elements);
    }
    Complex* matrix = solver.interactionMatrix.data();

    const int shares = std::min(threads.usable(), std::max(1, blockSize));
    if (shares > 1) {
        sharedFill(segments, kernel, loadImpedance, solver, warnings, threads, shares, nop, zeroed);
        return;
    }
    if (!zeroed) std::fill(matrix, matrix + elements, Complex(0.0));
    ExpansionList basis;
    FieldScratch scratch;
    for (int j = 1; j <= equations; ++j) {
        TRIO(segments, j, basis);
        FieldContext fc;
        fc.settings = kernel;
        fc.screen = warnings;
        loadSourceSegment(fc, segments, j);
        addSourceColumns(fc, segments, j, basis, matrix, equations, 1, blockSize, nullptr, scratch);
        if (loadImpedance != nullptr && j <= blockSize)
            subtractLoad(matrix + static_cast<std::ptrdiff_t>(j - 1) * equations, basis, loadImpedance[j]);
    }
    if (solver.symmetryCase == SymmetryCase::none || nop <= 1) return;
    transformToModes(solver, matrix, nop, 1, blockSize);
}

}  // namespace wirax
