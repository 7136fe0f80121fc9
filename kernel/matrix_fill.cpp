#include "kernel/matrix_fill.hpp"

#include <algorithm>
#include <climits>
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

// The fields of one source at every matching point, kept from one source to the next.
struct FieldScratch {
    std::vector<TangentialField> field;
    std::vector<int> near;
};

// The field of source segment j (fc loaded) for the basis functions `basis`, added to lines i1..i2;
// line i starts at lines + (i - i1) * lineLength.
void addSourceColumns(FieldContext& fc, const SegmentTable& s, int j, const ExpansionList& basis,
                      Complex* lines, int lineLength, int i1, int i2, FieldScratch& scratch) {
    WIRAX_ASSERT(i1 >= 1 && i2 <= s.segmentCount);
    // One field evaluation serves every basis function that reaches segment j: the lumped ones
    // first, then the near ones in increasing order (they may write to the screen).
    scratch.field.resize(static_cast<std::size_t>(i2 - i1 + 1));
    TangentialField* field = scratch.field.data();
    lumpedTangentialFields(fc, s, i1, i2, field, scratch.near);
    for (int i : scratch.near) {
        const SegmentField f =
            fieldOfSegment(fc, s.centreX[i], s.centreY[i], s.centreZ[i], s.radius[i], i - j);
        field[i - i1] = projectOnSegment(f, s, i);
    }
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

constexpr std::ptrdiff_t pageEntries = 4096 / sizeof(Complex);

// A screen that takes no lines: the warnings of a source seen by a share that does not own it.
struct NoLines : OutputSink {
    void line(std::string_view) override {}
};

// Where the sources, the columns and the matching lines of share t of `shares` begin: equal
// ranges, the last ending at count.
inline int rangeStart(int count, int shares, int t) {
    return 1 + static_cast<int>(static_cast<long long>(count) * t / shares);
}

// The basis functions of every source segment, found by the shares of the first round: each its
// own sources, up to the first whose chain breaks (its stop is kept for the owner to raise).
struct SourceBases {
    std::vector<ExpansionList> basis;  // 1-based
    std::vector<char> known;           // basis[j] holds TRIO of j
    std::vector<std::exception_ptr> stop;
    std::vector<int> stoppedAt;  // per share: its first source whose TRIO stopped (0: none)
};

// The fill shared out by source segments: share t owns a range of sources and the same range of
// matrix columns. It walks, in increasing order, its own sources and every other one whose basis
// functions reach one of its columns (at a junction they may be far away), and adds only into its
// own columns, so every entry receives the same additions in the same order as in the single-thread
// fill. It writes the lines of its own sources only, so the shares taken in order on the runner give
// that fill's lines, and the stop where it stops: a share that fails on a source it does not own
// just ends (the owner stops at the same point). A first round by matching lines zeroes (or first
// touches) the store and finds the bases; the symmetry modes, which mix whole lines, go by lines
// after the columns are complete.
void sharedFill(const SegmentTable& s, const KernelSettings& kernel, const Complex* loadImpedance,
                SolverTables& solver, LimitedLines* warnings, StageThreads threads, int shares, int nop,
                bool zeroed) {
    const int equations = solver.equationCount;
    const int blockSize = solver.blockSize;
    Complex* matrix = solver.interactionMatrix.data();
    const bool modes = solver.symmetryCase != SymmetryCase::none && nop > 1;
    WIRAX_ASSERT(shares <= blockSize && blockSize <= equations);

    SourceBases bases;
    bases.basis.resize(static_cast<std::size_t>(equations) + 1);
    bases.known.assign(static_cast<std::size_t>(equations) + 1, 0);
    bases.stop.resize(static_cast<std::size_t>(shares));
    bases.stoppedAt.assign(static_cast<std::size_t>(shares), 0);
    threads.run(shares, [&](int t) {
        const int i1 = rangeStart(blockSize, shares, t), i2 = rangeStart(blockSize, shares, t + 1) - 1;
        Complex* lines = matrix + static_cast<std::ptrdiff_t>(i1 - 1) * equations;
        const std::ptrdiff_t entries = static_cast<std::ptrdiff_t>(i2 - i1 + 1) * equations;
        // Each share's lines first touched by its own thread: zeroed here, or (a new store, zeroed
        // by the system) one write per page.
        if (!zeroed)
            std::fill(lines, lines + entries, Complex(0.0));
        else
            for (std::ptrdiff_t e = 0; e < entries; e += pageEntries) lines[e] = Complex(0.0);
        const int j1 = rangeStart(equations, shares, t), j2 = rangeStart(equations, shares, t + 1) - 1;
        for (int j = j1; j <= j2; ++j) {
            try {
                TRIO(s, j, bases.basis[static_cast<std::size_t>(j)]);
            } catch (...) {
                bases.stop[static_cast<std::size_t>(t)] = std::current_exception();
                bases.stoppedAt[static_cast<std::size_t>(t)] = j;
                return;
            }
            bases.known[static_cast<std::size_t>(j)] = 1;
        }
    });

    // The sources each share walks, in increasing order: its own, and those reaching its columns.
    std::vector<int> ownerOf(static_cast<std::size_t>(equations) + 1);
    for (int t = 0; t < shares; ++t)
        for (int c = rangeStart(equations, shares, t); c < rangeStart(equations, shares, t + 1); ++c)
            ownerOf[static_cast<std::size_t>(c)] = t;
    std::vector<std::vector<int>> walk(static_cast<std::size_t>(shares));
    for (int j = 1; j <= equations; ++j) {
        const auto add = [&](int t) {
            std::vector<int>& w = walk[static_cast<std::size_t>(t)];
            if (w.empty() || w.back() != j) w.push_back(j);
        };
        add(ownerOf[static_cast<std::size_t>(j)]);
        if (!bases.known[static_cast<std::size_t>(j)]) continue;
        const ExpansionList& basis = bases.basis[static_cast<std::size_t>(j)];
        for (int n = 0; n < basis.count; ++n) {
            const int c = basis.entries[n].segment;
            WIRAX_ASSERT(c >= 1 && c <= equations);
            add(ownerOf[static_cast<std::size_t>(c)]);
        }
    }

    SideBySide jobs;
    jobs.prepare(shares, warnings != nullptr ? warnings->limit() : INT_MAX);
    NoLines none;
    const auto share = [&](int t, const StageThreads&, OutputSink&, OutputSink& lines) {
        const int c1 = rangeStart(equations, shares, t), c2 = rangeStart(equations, shares, t + 1) - 1;
        FieldScratch scratch;
        ExpansionList own;  // the basis functions of the source that are columns of this share
        for (int j : walk[static_cast<std::size_t>(t)]) {
            const bool owned = j >= c1 && j <= c2;
            if (!bases.known[static_cast<std::size_t>(j)]) {
                // Only an owner walks a source without a basis: its first stopped one.
                WIRAX_ASSERT(owned && j == bases.stoppedAt[static_cast<std::size_t>(t)]);
                std::rethrow_exception(bases.stop[static_cast<std::size_t>(t)]);
            }
            const ExpansionList& basis = bases.basis[static_cast<std::size_t>(j)];
            own.count = 0;
            for (int n = 0; n < basis.count; ++n)
                if (basis.entries[n].segment >= c1 && basis.entries[n].segment <= c2)
                    own.entries[own.count++] = basis.entries[n];
            try {
                FieldContext fc;
                fc.settings = kernel;
                fc.screen = owned && warnings != nullptr ? &lines : &none;
                loadSourceSegment(fc, s, j);
                addSourceColumns(fc, s, j, own, matrix, equations, 1, blockSize, scratch);
                if (loadImpedance != nullptr && j <= blockSize)
                    subtractLoad(matrix + static_cast<std::ptrdiff_t>(j - 1) * equations, own,
                                 loadImpedance[j]);
            } catch (...) {
                if (owned) throw;
                // Its owner stops at the same point: a share taken before this one, or after it
                // when the source lies past this share's own (whose lines are all written then).
                return;
            }
        }
    };
    // Share 0 on the calling thread, its lines straight to the count; the others held until taken.
    jobs.run(
        StageThreads{threads.pool, shares, threads.first}, shares, [](int t) { return t; }, share, warnings);
    for (int t = 0; t < shares; ++t) {
        if (warnings != nullptr)
            jobs.take(t, *warnings, warnings);
        else
            jobs.take(t, none);
    }

    if (modes)
        threads.run(shares, [&](int t) {
            transformToModes(solver, matrix, nop, rangeStart(blockSize, shares, t),
                             rangeStart(blockSize, shares, t + 1) - 1);
        });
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
        addSourceColumns(fc, segments, j, basis, matrix, equations, 1, blockSize, scratch);
        if (loadImpedance != nullptr && j <= blockSize)
            subtractLoad(matrix + static_cast<std::ptrdiff_t>(j - 1) * equations, basis, loadImpedance[j]);
    }
    if (solver.symmetryCase == SymmetryCase::none || nop <= 1) return;
    transformToModes(solver, matrix, nop, 1, blockSize);
}

}  // namespace wirax
