#pragma once
// Storage of the method-of-moments system: filled here, factored and solved by the solution layer.
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/complex.hpp"
#include "platform/constants.hpp"
#include "platform/zeroed_pages.hpp"

namespace wirax {

constexpr int maxMatrixElements = 1440000;
constexpr int maxSymmetryBlocks = 16;

// An allocator whose storage comes zeroed from the system and whose new elements are left as they
// are: the fill of a new store writes into untouched pages, each share its own lines on its own
// thread, so growing the matrix (23 MB at most) costs no pass on one thread.
template <class T>
struct UnsetOnGrowth {
    using value_type = T;
    UnsetOnGrowth() = default;
    template <class U>
    UnsetOnGrowth(const UnsetOnGrowth<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(allocateZeroed(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { releaseZeroed(p, n * sizeof(T)); }
    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const UnsetOnGrowth<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const UnsetOnGrowth<U>&) const noexcept {
        return false;
    }
};

// Whether the storage holds the whole matrix or the first section's lines in symmetry modes.
enum class SymmetryCase { none, symmetricSections };

struct SolverTables {
    int equationCount = 0;  // all segments
    int blockSize = 0;      // segments of the first section
    // blockSize lines of equationCount entries: element (line i, entry b) at (i-1)*equationCount + (b-1).
    std::vector<Complex, UnsetOnGrowth<Complex>> interactionMatrix;
    std::vector<int> pivotRows = std::vector<int>(maxSegments + 1);                // 1-based
    std::vector<Complex> solutionVector = std::vector<Complex>(maxSegments + 1);   // 1-based, per segment
    std::vector<Complex> work = std::vector<Complex>(maxSegments + 1);             // scratch of the solves
    Complex symmetryTransform[maxSymmetryBlocks + 1][maxSymmetryBlocks + 1] = {};  // 1-based (m, k)
    SymmetryCase symmetryCase = SymmetryCase::none;
    bool symmetryPlanned = false;  // the symmetry-block setup switch
};

// The m section values of every entry i = 1..n, at values[i - 1], values[i - 1 + n], ..., to symmetry
// modes (weights conjugated, divided by m) or back from the modes to section values; row and
// column 1 of the table are ones. Used for matrix lines by the fill and for vectors by the solve.
inline void transformSections(const SolverTables& solver, Complex* values, int n, int m, bool toModes) {
    const auto& s = solver.symmetryTransform;
    const double inverseCount = 1.0 / m;
    Complex d[maxSymmetryBlocks + 1];
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= m; ++j) d[j] = values[i - 1 + (j - 1) * n];
        for (int k = 1; k <= m; ++k) {
            Complex sum = d[1];
            if (k == 1)
                for (int j = 2; j <= m; ++j) sum += d[j];
            else if (toModes)
                for (int j = 2; j <= m; ++j) sum += d[j] * std::conj(s[k][j]);
            else
                for (int j = 2; j <= m; ++j) sum += d[j] * s[k][j];
            values[i - 1 + (k - 1) * n] = toModes ? inverseCount * sum : sum;
        }
    }
}

}  // namespace wirax
