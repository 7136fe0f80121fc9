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

// Where a share of the threaded fill stands: source segment j, matching segment i (0: before the
// first matching segment of j). The single-thread fill visits these in source-major order.
struct FillPosition {
    int j = 0, i = 0;
};

inline bool before(const FillPosition& a, const FillPosition& b) {
    return a.j < b.j || (a.j == b.j && a.i < b.i);
}

// The screen of one share: its lines, each with the position that wrote it, for the replay in the
// order of the single-thread fill. A share writes in increasing position, so its first `kept` lines
// hold every line of it that can be among the first shown of the whole fill; the rest are counted.
class PositionedLines : public OutputSink {
  public:
    struct Entry {
        FillPosition at;
        std::string text;
    };
    void line(std::string_view text) override {
        if (static_cast<int>(entries.size()) < kept)
            entries.push_back({at, std::string(text)});
        else
            ++dropped;
    }
    FillPosition at;
    int kept = 0;
    std::vector<Entry> entries;
    long long dropped = 0;
};

// The field of source segment j (fc loaded) for the basis functions `basis`, added to lines i1..i2;
// line i starts at lines + (i - i1) * lineLength. `log`, when given, follows the matching segment.
// The fields of one source at every matching point, kept from one source to the next.
struct FieldScratch {
    std::vector<TangentialField> field;
    std::vector<int> near;
};

void addSourceColumns(FieldContext& fc, const SegmentTable& s, int j, const ExpansionList& basis,
                      Complex* lines, int lineLength, int i1, int i2, PositionedLines* log,
                      FieldScratch& scratch) {
    WIRAX_ASSERT(i1 >= 1 && i2 <= s.segmentCount);
    // One field evaluation serves every basis function that reaches segment j: the lumped ones
    // first, then the near ones in increasing order (they may write to the screen).
    scratch.field.resize(static_cast<std::size_t>(i2 - i1 + 1));
    TangentialField* field = scratch.field.data();
    lumpedTangentialFields(fc, s, i1, i2, field, scratch.near);
    for (int i : scratch.near) {
        if (log != nullptr) log->at.i = i;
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

// The fill shared out by matching lines: every share walks all source segments in increasing order
// and adds only into its own lines (zeroed by it, unless the store is new), so each entry receives
// the same additions in the same order as in the single-thread fill. The step-size lines are replayed
// afterwards in that fill's order, and a stop is raised where that fill would have stopped.
void sharedFill(const SegmentTable& s, const KernelSettings& kernel, const Complex* loadImpedance,
                SolverTables& solver, LimitedLines* warnings, StageThreads threads, int shares, int nop,
                bool zeroed) {
    const int equations = solver.equationCount;
    const int blockSize = solver.blockSize;
    Complex* matrix = solver.interactionMatrix.data();
    const bool modes = solver.symmetryCase != SymmetryCase::none && nop > 1;

    struct Share {
        PositionedLines screen;
        ExpansionList basis;
        std::exception_ptr error;
        FillPosition failedAt;
    };
    std::vector<Share> share(shares);
    for (Share& own : share) own.screen.kept = warnings != nullptr ? warnings->limit() : 0;
    auto firstLine = [blockSize, shares](int t) {
        return 1 + static_cast<int>(static_cast<long long>(blockSize) * t / shares);
    };

    threads.run(shares, [&](int t) {
        Share& own = share[t];
        const int i1 = firstLine(t), i2 = firstLine(t + 1) - 1;
        WIRAX_ASSERT(i1 <= i2);  // one line at least for each share
        Complex* lines = matrix + static_cast<std::ptrdiff_t>(i1 - 1) * equations;
        // Zeroed here, so every page of the share's lines is first touched by its own thread.
        if (!zeroed)
            std::fill(lines, lines + static_cast<std::ptrdiff_t>(i2 - i1 + 1) * equations, Complex(0.0));
        try {
            FieldScratch scratch;
            for (int j = 1; j <= equations; ++j) {
                own.screen.at = {j, 0};
                TRIO(s, j, own.basis);
                FieldContext fc;
                fc.settings = kernel;
                fc.screen = &own.screen;
                loadSourceSegment(fc, s, j);
                addSourceColumns(fc, s, j, own.basis, lines, equations, i1, i2, &own.screen, scratch);
                if (loadImpedance != nullptr && j >= i1 && j <= i2)
                    subtractLoad(matrix + static_cast<std::ptrdiff_t>(j - 1) * equations, own.basis,
                                 loadImpedance[j]);
            }
            if (modes) transformToModes(solver, matrix, nop, i1, i2);
        } catch (...) {
            own.error = std::current_exception();
            own.failedAt = own.screen.at;
        }
    });

    // The earliest stop in the single-thread order, and the lines written up to it.
    const Share* failed = nullptr;
    for (const Share& own : share)
        if (own.error && (failed == nullptr || before(own.failedAt, failed->failedAt))) failed = &own;
    std::vector<const PositionedLines::Entry*> replay;
    for (const Share& own : share)
        for (const auto& e : own.screen.entries)
            if (failed == nullptr || !before(failed->failedAt, e.at)) replay.push_back(&e);
    std::stable_sort(replay.begin(), replay.end(),
                     [](const PositionedLines::Entry* a, const PositionedLines::Entry* b) {
                         return before(a->at, b->at);
                     });
    if (warnings != nullptr)
        for (const auto* e : replay) warnings->line(e->text);
    if (failed != nullptr) std::rethrow_exception(failed->error);
    // Past a stop the count is never shown: the evaluation is given up.
    if (warnings != nullptr)
        for (const Share& own : share) warnings->addSuppressed(own.screen.dropped);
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
