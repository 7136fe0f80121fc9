/*
 * Records what a matrix fill read along with the finished matrix, then makes the matrix of a
 * nearby point by summing again only the entries that can differ. Both keepBaseFill and
 * refillFromBase take down their inputs through describe, so two records can be compared item by
 * item. Differences become marked lines and columns; these decide which source fields are needed,
 * and the refill declines if they are too many. Otherwise the base matrix is copied in and the
 * marked entries are summed over it. Since the result has to match bit for bit, comparisons look
 * at bits and sums keep the fill's order.
 */
#include "kernel/partial_fill.hpp"

#include <algorithm>
#include <cstring>

#include "kernel/basis.hpp"
#include "platform/check.hpp"

namespace wirax {

namespace {

constexpr int matchingValues = 7;

// Bit for bit: a field computed from equal bits gives equal bits, whatever the values mean.
inline bool same(double a, double b) {
    // Unlike ==, this tells 0.0 from -0.0, and takes a NaN as unchanged when its bits are.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline bool same(const Complex& a, const Complex& b) {
    return same(a.real(), b.real()) && same(a.imag(), b.imag());
}

// Compared member by member, so whatever else a source's field comes to read must be added here,
// or its change would leave stale entries in the matrix.
bool same(const SourceSegment& a, const SourceSegment& b) {
    if (!same(a.length, b.length) || !same(a.radius, b.radius)) return false;
    for (int k = 0; k < 3; ++k)
        if (!same(a.centre[k], b.centre[k]) || !same(a.direction[k], b.direction[k])) return false;
    return a.minusEnd == b.minusEnd && a.plusEnd == b.plusEnd;
}

// The segment counts as well as the terms, since it picks the column the terms are added to.
bool same(const ExpansionEntry& a, const ExpansionEntry& b) {
    return a.segment == b.segment && same(a.constantTerm, b.constantTerm) && same(a.sineTerm, b.sineTerm) &&
           same(a.cosineTerm, b.cosineTerm);
}

// An empty block gives 0 rather than a division by zero; 12 equations in blocks of 4 give 3
// sections.
int sectionsOf(int blockSize, int equations) {
    return blockSize > 0 ? equations / blockSize : 0;
}

bool inModes(const SolverTables& solver) {
    return solver.symmetryCase != SymmetryCase::none &&
           sectionsOf(solver.blockSize, solver.equationCount) > 1;
}

// Everything the fill reads, but the matrix.
void describe(const SegmentTable& s, const KernelSettings& kernel, const Complex* loadImpedance,
              const SolverTables& solver, BaseFill& out) {
    const int equations = solver.equationCount, blockSize = solver.blockSize;
    out.equationCount = equations;
    out.blockSize = blockSize;
    out.symmetryCase = solver.symmetryCase;
    out.kernel = kernel;
    out.loaded = loadImpedance != nullptr;
    // Sized and zeroed even when unloaded; element 0 is only there to keep the numbering 1-based.
    out.loads.assign(static_cast<std::size_t>(blockSize) + 1, Complex(0.0));
    if (out.loaded) std::copy(loadImpedance + 1, loadImpedance + blockSize + 1, out.loads.begin() + 1);
    out.sources.assign(static_cast<std::size_t>(equations) + 1, SourceSegment{});
    // Two more than the sources: one for the unused element 0, one for the end of the last source.
    // Basis counts of 2, 3 and 3 give starts 0, 2, 5 and the end 8, so source j always ends at
    // basisStart[j + 1].
    out.basisStart.assign(static_cast<std::size_t>(equations) + 2, 0);
    out.basis.clear();
    ExpansionList list;
    for (int j = 1; j <= equations; ++j) {
        FieldContext fc;
        fc.settings = kernel;
        // Goes through the same loading call as the refill's own fields, so the record holds what
        // those computations are given.
        loadSourceSegment(fc, s, j);
        out.sources[static_cast<std::size_t>(j)] = fc.source;
        TRIO(s, j, list);
        out.basisStart[static_cast<std::size_t>(j)] = static_cast<int>(out.basis.size());
        out.basis.insert(out.basis.end(), list.entries, list.entries + list.count);
    }
    out.basisStart[static_cast<std::size_t>(equations) + 1] = static_cast<int>(out.basis.size());
    out.matching.resize(static_cast<std::size_t>(blockSize) * matchingValues);
    for (int i = 1; i <= blockSize; ++i) {
        double* m = &out.matching[static_cast<std::size_t>(i - 1) * matchingValues];
        m[0] = s.centreX[i];
        m[1] = s.centreY[i];
        m[2] = s.centreZ[i];
        m[3] = s.radius[i];
        m[4] = s.dirX[i];
        m[5] = s.dirY[i];
        m[6] = s.dirZ[i];
    }
    out.transform.clear();
    if (inModes(solver)) {
        const int nop = sectionsOf(blockSize, equations);
        for (int m = 1; m <= nop; ++m)
            for (int k = 1; k <= nop; ++k) out.transform.push_back(solver.symmetryTransform[m][k]);
    }
}

bool sameLayout(const BaseFill& a, const BaseFill& b) {
    // The table sizes are compared here so that the loop below can index both tables by one count.
    if (a.equationCount != b.equationCount || a.blockSize != b.blockSize ||
        a.symmetryCase != b.symmetryCase ||
        !same(a.kernel.approximationDistance, b.kernel.approximationDistance) ||
        a.kernel.extendedKernel != b.kernel.extendedKernel || a.loaded != b.loaded ||
        a.transform.size() != b.transform.size())
        return false;
    for (std::size_t k = 0; k < a.transform.size(); ++k)
        if (!same(a.transform[k], b.transform[k])) return false;
    return true;
}

}  // namespace

void keepBaseFill(const SegmentTable& segments, const KernelSettings& kernel, const Complex* loadImpedance,
                  const SolverTables& solver, bool clean, BaseFill& out) {
    // Dropped first and set again only at the end, so a return or an exception on the way leaves
    // the record unusable instead of half renewed.
    out.valid = false;
    const long long entries = static_cast<long long>(solver.blockSize) * solver.equationCount;
    if (!clean || entries <= 0 || entries > maxKeptFillEntries) return;
    describe(segments, kernel, loadImpedance, solver, out);
    // The store may be larger than the current matrix, so the entry count, not the vector's size,
    // says how much to copy.
    const Complex* matrix = solver.interactionMatrix.data();
    out.matrix.assign(matrix, matrix + entries);
    out.valid = true;
}

bool refillFromBase(const BaseFill& base, const SegmentTable& segments, const KernelSettings& kernel,
                    const Complex* loadImpedance, SolverTables& solver, OutputSink* warnings,
                    RefillScratch& scratch, double maxShare) {
    if (!base.valid || solver.equationCount != base.equationCount || solver.blockSize != base.blockSize)
        return false;
    BaseFill& point = scratch.point;
    describe(segments, kernel, loadImpedance, solver, point);
    if (!sameLayout(base, point)) return false;

    const int equations = point.equationCount, blockSize = point.blockSize;
    const int nop = sectionsOf(blockSize, equations);
    const bool modes = inModes(solver);
    const auto at = [](auto& v, int k) -> auto& {
        return v[static_cast<std::size_t>(k)];
    };

    // Matching lines whose segment or load changed: every entry of them is summed again.
    auto& movedLine = scratch.movedLine;
    movedLine.assign(static_cast<std::size_t>(blockSize) + 1, 0);
    int movedLines = 0;
    for (int i = 1; i <= blockSize; ++i) {
        const std::size_t m = static_cast<std::size_t>(i - 1) * matchingValues;
        // sameLayout has already made sure that both records are loaded or neither is.
        bool moved = point.loaded && !same(at(point.loads, i), at(base.loads, i));
        for (int v = 0; v < matchingValues && !moved; ++v)
            moved = !same(point.matching[m + v], base.matching[m + v]);
        at(movedLine, i) = moved;
        movedLines += moved;
    }

    // Sources whose segment or basis changed: every column their basis reaches, before or now, is
    // summed again (in modes with the same column of every section, which the modes mix).
    auto& dirtyColumn = scratch.dirtyColumn;
    dirtyColumn.assign(static_cast<std::size_t>(equations) + 1, 0);
    const auto markColumn = [&](int c) {
        WIRAX_ASSERT(c >= 1 && c <= equations);
        if (!modes) {
            at(dirtyColumn, c) = 1;
            return;
        }
        // With blocks of 4 in 3 sections, column 7 has position 3 and marks columns 3, 7 and 11.
        const int position = (c - 1) % blockSize + 1;
        for (int k = 0; k < nop; ++k) at(dirtyColumn, position + k * blockSize) = 1;
    };
    for (int j = 1; j <= equations; ++j) {
        const int b0 = at(base.basisStart, j), b1 = at(base.basisStart, j + 1);
        const int p0 = at(point.basisStart, j), p1 = at(point.basisStart, j + 1);
        // Unequal entry counts already mean a change, which keeps the loop below from running past
        // the base's entries of this source.
        bool changed = !same(at(point.sources, j), at(base.sources, j)) || b1 - b0 != p1 - p0;
        for (int n = 0; n < p1 - p0 && !changed; ++n)
            changed = !same(at(point.basis, p0 + n), at(base.basis, b0 + n));
        if (!changed) continue;
        // The old columns matter too: one that the source no longer reaches must be summed again
        // without it.
        for (int n = b0; n < b1; ++n) markColumn(at(base.basis, n).segment);
        for (int n = p0; n < p1; ++n) markColumn(at(point.basis, n).segment);
    }

    // The sources of each column in the fill's order (increasing source, then basis entry), and the
    // sources whose fields every matching line needs.
    auto& columnStart = scratch.columnStart;
    auto& columnSources = scratch.columnSources;
    columnStart.assign(static_cast<std::size_t>(equations) + 2, 0);
    for (const ExpansionEntry& b : point.basis) {
        WIRAX_ASSERT(b.segment >= 1 && b.segment <= equations);
        // Counted one place up, so the running sum below turns counts into starts: columns with 2,
        // 1 and 3 entries get starts 0, 2, 3 and the end 6.
        ++at(columnStart, b.segment + 1);
    }
    for (int c = 1; c <= equations; ++c) at(columnStart, c + 1) += at(columnStart, c);
    columnSources.resize(point.basis.size());
    auto& sourceOf = scratch.sourceOf;
    sourceOf.resize(point.basis.size());
    auto& next = scratch.next;  // where the next source of each column goes
    next.assign(columnStart.begin(), columnStart.end());
    for (int j = 1; j <= equations; ++j)
        for (int n = at(point.basisStart, j); n < at(point.basisStart, j + 1); ++n) {
            at(sourceOf, n) = j;
            // Taking sources and their entries in increasing order leaves every column's list in
            // that order, which the bitwise equal sums depend on.
            at(columnSources, at(next, at(point.basis, n).segment)++) = n;
        }
    auto& neededSource = scratch.neededSource;
    neededSource.assign(static_cast<std::size_t>(equations) + 1, 0);
    int neededSources = 0, dirtyColumns = 0;
    for (int c = 1; c <= equations; ++c) {
        if (!at(dirtyColumn, c)) continue;
        ++dirtyColumns;
        for (int k = at(columnStart, c); k < at(columnStart, c + 1); ++k) {
            char& needed = at(neededSource, at(sourceOf, at(columnSources, k)));
            // Adds 1 only the first time a source is met, however many dirty columns it reaches.
            neededSources += !needed;
            needed = 1;
        }
    }

    const long long all = static_cast<long long>(blockSize) * equations;
    // Needed sources take every line, the others just the moved lines. With 100 lines, 100
    // sources, 10 needed and 5 moved, that is 1000 + 450 = 1450 fields out of 10000.
    const long long fields = static_cast<long long>(neededSources) * blockSize +
                             static_cast<long long>(movedLines) * (equations - neededSources);
    // The last point at which the refill can decline: until here only the scratch has been
    // written, so the solver is still as the caller left it.
    if (static_cast<double>(fields) > maxShare * static_cast<double>(all)) return false;

    // The store as the fill makes it, then the base's entries.
    if (solver.interactionMatrix.size() < static_cast<std::size_t>(all)) {
        // Frees the old store before the larger one is allocated, so the two are never held
        // together and no old entries are carried over.
        decltype(solver.interactionMatrix)().swap(solver.interactionMatrix);
        solver.interactionMatrix.resize(static_cast<std::size_t>(all));
    }
    Complex* matrix = solver.interactionMatrix.data();
    std::copy(base.matrix.begin(), base.matrix.end(), matrix);
    if (movedLines == 0 && dirtyColumns == 0) return true;

    // The fields needed, source by source in the fill's order, so that any step-size line comes as
    // the fill writes it (the base's fill wrote none, so the fields not computed write none).
    auto& field = scratch.field;
    // Fields that are not computed below keep leftover values; entry() must be called only for
    // moved lines and dirty columns, whose fields are all computed.
    field.resize(static_cast<std::size_t>(all));
    for (int j = 1; j <= equations; ++j) {
        if (!at(neededSource, j) && movedLines == 0) continue;
        FieldContext fc;
        fc.settings = kernel;
        fc.screen = warnings;
        loadSourceSegment(fc, segments, j);
        TangentialField* column = field.data() + static_cast<std::ptrdiff_t>(j - 1) * blockSize;
        if (at(neededSource, j)) {
            tangentialFieldsOfSource(fc, segments, j, 1, blockSize, column, scratch.near, [](int) {});
            continue;
        }
        for (int i1 = 1; i1 <= blockSize;) {
            if (!at(movedLine, i1)) {
                ++i1;
                continue;
            }
            int i2 = i1;
            while (i2 < blockSize && at(movedLine, i2 + 1)) ++i2;
            tangentialFieldsOfSource(fc, segments, j, i1, i2, column + (i1 - 1), scratch.near, [](int) {});
            i1 = i2 + 1;
        }
    }

    // Entry (i, c) summed over the sources of column c in the fill's order, the load of line i
    // taken off right after the source i's own terms, as the fill does.
    const auto entry = [&](int i, int c) {
        Complex sum(0.0);
        const int k1 = at(columnStart, c + 1);
        for (int k = at(columnStart, c); k < k1; ++k) {
            const int n = at(columnSources, k);
            const int j = at(sourceOf, n);
            const ExpansionEntry& b = at(point.basis, n);
            const TangentialField& e = field[static_cast<std::size_t>(j - 1) * blockSize + (i - 1)];
            sum += e.constant * b.constantTerm + e.sine * b.sineTerm + e.cosine * b.cosineTerm;
            // A source can have several entries in one column, and they lie side by side in its
            // list. The load waits for the last of them, because another order of additions could
            // round differently.
            const bool lastOfSource = k + 1 == k1 || at(sourceOf, at(columnSources, k + 1)) != j;
            if (point.loaded && j == i && lastOfSource) {
                const Complex z = at(point.loads, i);
                for (int m = at(point.basisStart, j); m < at(point.basisStart, j + 1); ++m) {
                    const ExpansionEntry& l = at(point.basis, m);
                    if (l.segment == c) sum -= (l.constantTerm + l.cosineTerm) * z;
                }
            }
        }
        return sum;
    };
    Complex section[maxSymmetryBlocks + 1];
    for (int i = 1; i <= blockSize; ++i) {
        Complex* line = matrix + static_cast<std::ptrdiff_t>(i - 1) * equations;
        if (at(movedLine, i)) {
            // The whole line is summed anew, because the transform needs section values throughout
            // and the copied base entries are already in modes.
            for (int c = 1; c <= equations; ++c) line[c - 1] = entry(i, c);
            if (modes) transformSections(solver, line, blockSize, nop, false);
            continue;
        }
        for (int c = 1; c <= equations; ++c)
            if (at(dirtyColumn, c)) line[c - 1] = entry(i, c);
        if (!modes) continue;
        // Each column position to modes on its own, as the whole line's transform takes it.
        for (int c = 1; c <= blockSize; ++c) {
            // Position c of the first section speaks for its whole group, as markColumn marks the
            // same position in every section. All of the group's entries are therefore fresh
            // section values when they are gathered.
            if (!at(dirtyColumn, c)) continue;
            for (int k = 0; k < nop; ++k) section[k] = line[c - 1 + k * blockSize];
            // With one entry per section the values lie next to each other, and the sums run in
            // the same order as in a whole line's transform.
            transformSections(solver, section, 1, nop, false);
            for (int k = 0; k < nop; ++k) line[c - 1 + k * blockSize] = section[k];
        }
    }
    return true;
}

}  // namespace wirax
