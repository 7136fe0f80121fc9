#pragma once
// The interaction matrix: fill, loads and symmetry modes.
#include "geometry/segment_table.hpp"
#include "kernel/kernel_types.hpp"
#include "kernel/system_matrix.hpp"
#include "platform/complex.hpp"

namespace wirax {

class LimitedLines;

// The symmetry modes of blockSize x equationCount storage (symmetryCode as the segment table has it).
void planSymmetryBlocks(SolverTables& solver, int blockSize, int equationCount, int symmetryCode);
// Fills the planned matrix of the (wavelength-scaled) segment table, with the load impedances
// (ohms per wavelength, 1-based; null when unloaded) on the diagonal, on up to `threads` threads.
// The step-size warnings of the integration go to `warnings` in the order of the single-thread fill:
// its first lines shown, the rest counted, the same on any number of threads.
void fillInteractionMatrix(const SegmentTable& segments, const KernelSettings& kernel,
                           const Complex* loadImpedance, int threads, SolverTables& solver,
                           LimitedLines* warnings);
// Threads the fill of the planned matrix uses: up to `threads`, one line at least each, and none of
// its own for small matrices.
int fillThreadCount(const SolverTables& solver, int threads);

}  // namespace wirax
