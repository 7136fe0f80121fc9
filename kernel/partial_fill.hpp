#pragma once
// The fill of a base point kept, and a fill near it that recomputes only the entries that can differ.
#include <vector>

#include "geometry/segment_table.hpp"
#include "kernel/field.hpp"
#include "kernel/kernel_types.hpp"
#include "kernel/system_matrix.hpp"
#include "platform/complex.hpp"

namespace wirax {

// Largest matrix (lines x entries) whose fill is kept: the kept fill and the re-fill's fields take
// 64 bytes an entry, and past a few hundred segments the fill is shared out among threads anyway.
constexpr long long maxKeptFillEntries = 40000;

// What a filled matrix was made of and the matrix itself, as the fill left it (modes and loads in).
struct BaseFill {
    bool valid = false;
    int equationCount = 0, blockSize = 0;
    SymmetryCase symmetryCase = SymmetryCase::none;
    KernelSettings kernel;
    bool loaded = false;
    std::vector<Complex> loads;          // 1-based, when loaded
    std::vector<SourceSegment> sources;  // 1-based: what each source's field reads of it
    std::vector<double> matching;        // 7 per matching line: centre, radius, direction
    std::vector<int> basisStart;         // 1-based: source j's basis entries from basisStart[j]
    std::vector<ExpansionEntry> basis;   // TRIO of every source, one after the other
    std::vector<Complex> transform;      // the symmetry table, when in modes
    std::vector<Complex> matrix;
};

// The work space of re-fills, kept by the evaluation that makes them.
struct RefillScratch {
    BaseFill point;  // the new point, as recorded without its matrix
    std::vector<TangentialField> field;
    std::vector<char> movedLine, dirtyColumn, neededSource;
    std::vector<int> near, columnStart, columnSources, sourceOf, next;
};

// Keeps the fill just made into `out` (the solver's matrix from these inputs) when it is small
// enough and wrote no step-size line (`clean`); otherwise marks `out` unusable.
void keepBaseFill(const SegmentTable& segments, const KernelSettings& kernel, const Complex* loadImpedance,
                  const SolverTables& solver, bool clean, BaseFill& out);

// Fills the matrix as the single-thread fill would, bit for bit, from `base`: the entries of a
// matching line whose segment or load changed, and of a column some changed source reaches, are
// summed again over all their sources in the fill's order; the rest are the base's. Only where
// the layout, kernel and symmetry are the base's and the fields to compute are at most
// `maxShare` of all; false, with nothing changed, otherwise.
bool refillFromBase(const BaseFill& base, const SegmentTable& segments, const KernelSettings& kernel,
                    const Complex* loadImpedance, SolverTables& solver, OutputSink* warnings,
                    RefillScratch& scratch, double maxShare = 0.8);

}  // namespace wirax
