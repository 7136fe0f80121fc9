#pragma once
// The interaction matrix: fill, loads and symmetry modes.
#include "geometry/segment_table.hpp"
#include "kernel/kernel_types.hpp"
#include "kernel/system_matrix.hpp"
#include "platform/complex.hpp"
#include "platform/thread_pool.hpp"

namespace wirax {

class LimitedLines;

// The symmetry modes of blockSize x equationCount storage (symmetryCode as the segment table has it).
void planSymmetryBlocks(SolverTables& solver, int blockSize, int equationCount, int symmetryCode);
// Fills the planned matrix of the (wavelength-scaled) segment table, with the load impedances
// (ohms per wavelength, 1-based; null when unloaded) on the diagonal, shared out among `threads`
// (at most one line each). The step-size warnings of the integration go to `warnings` in the order
// of the single-thread fill: its first lines shown, the rest counted, the same on any number of
// threads.
void fillInteractionMatrix(const SegmentTable& segments, const KernelSettings& kernel,
                           const Complex* loadImpedance, StageThreads threads, SolverTables& solver,
                           LimitedLines* warnings);
// Threads worth giving the fill of a blockSize x equationCount matrix when `threads` are offered:
// one line at least each, and enough field evaluations each to pay for waking a thread.
int fillThreadCount(int blockSize, int equationCount, int threads);

}  // namespace wirax
