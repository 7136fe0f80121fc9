#include "solution/factor.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/check.hpp"
#include "platform/ending_signals.hpp"
#include "platform/fatal.hpp"
#include "platform/format.hpp"
#include "platform/output.hpp"
#include "platform/thread_pool.hpp"
#include "solution/blas_kernels.hpp"

namespace wirax {

namespace {

constexpr double smallPivotLimit = 1.0e-10;  // on the squared magnitude of the pivot

// The fixed decomposition: strips of columns, each factored as one panel; panel k is applied to the
// strips right of it by one triangular solve per strip and one matrix product per tile of rows below
// it. The work of a strip or a tile does not depend on which thread does it, so the factors are bit
// for bit the same on any thread count.
constexpr int stripWidth = 64;
// Rows of one tile of the update (from the first row below the panel).
constexpr int tileRows = 128;
// Panels are split in halves down to this width, then factored column by column.
constexpr int leafWidth = 8;
// Below this order the threads cost more than they save.
constexpr int minimumSharedOrder = 256;

const Complex one(1.0, 0.0);
const Complex minusOne(-1.0, 0.0);

// The n x n matrix at a, element (i, j) (from 0) at a[i * ld + j]; pivots[c] is the 1-based row
// chosen at step c.
struct Lu {
    int n;
    Complex* a;
    int ld;
    int* pivots;
    Complex* at(int i, int j) const { return a + static_cast<std::ptrdiff_t>(i) * ld + j; }
};

// What the panels found: columns with a small pivot (1-based, with the squared magnitude), in
// column order, and the first column whose pivot is exactly zero (0: none).
struct PivotLog {
    std::vector<std::pair<int, double>> small;
    int zeroColumn = 0;
};

// The interchanges of steps c1 .. c2 - 1 applied to columns j1 .. j2 - 1.
void swapRows(const Lu& m, int c1, int c2, int j1, int j2) {
    for (int c = c1; c < c2; ++c) {
        const int p = m.pivots[c] - 1;
        if (p != c) std::swap_ranges(m.at(c, j1), m.at(c, j2), m.at(p, j1));
    }
}

// Columns c0 .. c0 + w - 1, rows c0 .. n - 1, one column after the other: the pivot is the last
// row of the largest squared magnitude; the interchange acts on these columns only. False at an
// exactly zero pivot. Worked out on a copy of the columns packed row after row (`packed`, room for
// (n - c0) * w entries), each pass then reading neighbouring memory instead of a cache line of every
// long matrix row; the same operations on the same values, so the same bits.
bool factorLeaf(const Lu& m, int c0, int w, Complex* packed, PivotLog& log) {
    const int rows = m.n - c0;
    for (int i = 0; i < rows; ++i) std::copy(m.at(c0 + i, c0), m.at(c0 + i, c0 + w), packed + i * w);
    const auto at = [packed, w](int i, int j) { return packed + i * w + j; };
    bool ok = true;
    for (int c = 0; c < w; ++c) {
        double dmax = std::norm(*at(c, c));
        int p = c;
        for (int i = c + 1; i < rows; ++i) {
            const Complex z = *at(i, c);
            const double e = z.real() * z.real() + z.imag() * z.imag();
            if (e >= dmax) {
                dmax = e;
                p = i;
            }
        }
        m.pivots[c0 + c] = c0 + p + 1;
        if (dmax < smallPivotLimit) log.small.emplace_back(c0 + c + 1, dmax);
        // Both the multipliers and the back substitution divide by this pivot.
        if (dmax == 0.0) {
            log.zeroColumn = c0 + c + 1;
            ok = false;
            break;
        }
        if (p != c) std::swap_ranges(at(c, 0), at(c, w), at(p, 0));
        const Complex q = 1.0 / *at(c, c);
        const double qr = q.real(), qi = q.imag();
        const Complex* u = at(c, c + 1);
        const int rest = w - c - 1;
        for (int i = c + 1; i < rows; ++i) {
            Complex* row = at(i, c);
            const double xr = row[0].real(), xi = row[0].imag();
            const double lr = xr * qr - xi * qi, li = xr * qi + xi * qr;
            row[0] = Complex(lr, li);
            for (int j = 1; j <= rest; ++j) {
                const double ur = u[j - 1].real(), ui = u[j - 1].imag();
                row[j] = Complex(row[j].real() - (lr * ur - li * ui), row[j].imag() - (lr * ui + li * ur));
            }
        }
    }
    for (int i = 0; i < rows; ++i) std::copy(at(i, 0), at(i, w), m.at(c0 + i, c0));
    return ok;
}

// Columns c0 .. c0 + w - 1, rows c0 .. n - 1, by halves: the left half, its interchanges and its
// multipliers applied to the right half (triangular solve, product), the right half, and its
// interchanges carried back to the left half.
bool factorPanel(const Lu& m, int c0, int w, Complex* packed, PivotLog& log) {
    if (w <= leafWidth) return factorLeaf(m, c0, w, packed, log);
    const int h = w / 2;
    if (!factorPanel(m, c0, h, packed, log)) return false;
    const int c1 = c0 + h, w1 = w - h;
    swapRows(m, c0, c1, c1, c1 + w1);
    blasKernels().ztrsm(CblasRowMajor, CblasLeft, CblasLower, CblasNoTrans, CblasUnit, h, w1, &one,
                        m.at(c0, c0), m.ld, m.at(c0, c1), m.ld);
    const int below = m.n - c1;
    if (below > 0)
        blasKernels().zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, below, w1, h, &minusOne, m.at(c1, c0),
                            m.ld, m.at(c0, c1), m.ld, &one, m.at(c1, c1), m.ld);
    if (!factorPanel(m, c1, w1, packed, log)) return false;
    swapRows(m, c1, c1 + w1, c0, c1);
    return true;
}

int stripCount(int n) {
    return (n + stripWidth - 1) / stripWidth;
}
int stripStart(int s) {
    return s * stripWidth;
}
int stripEnd(int n, int s) {
    return std::min(n, (s + 1) * stripWidth);
}

// Columns first .. end - 1 of a strip.
struct Columns {
    int first, end;
};

// A strip cut into `pieces` of columns, each a multiple of 4 wide but the last: the library gives a
// column of a block row or of a product the same bits whether it is worked out alone or with its
// neighbours (a row of its column-major view, in whole groups of its kernels' rows), so the strip
// on the critical path is cut for more threads at once without changing a bit.
int pieceWidth(int width, int pieces) {
    return ((width + pieces - 1) / pieces + 3) / 4 * 4;
}
int pieceCount(int n, int s, int pieces) {
    const int width = stripEnd(n, s) - stripStart(s);
    const int w = pieceWidth(width, pieces);
    return (width + w - 1) / w;
}
Columns stripPiece(int n, int s, int q, int pieces) {
    const int s0 = stripStart(s), s1 = stripEnd(n, s);
    const int w = pieceWidth(s1 - s0, pieces);
    return {s0 + q * w, std::min(s1, s0 + (q + 1) * w)};
}
// Pieces of the next panel's strip: of its block row, and of each of its tiles.
constexpr int criticalRowPieces = 4;
constexpr int criticalTilePieces = 2;

// Columns c of a strip after panel k: the interchanges of the panel and the block row of U.
void solveStripRow(const Lu& m, int k, Columns c) {
    const int k0 = stripStart(k), k1 = stripEnd(m.n, k);
    swapRows(m, k0, k1, c.first, c.end);
    blasKernels().ztrsm(CblasRowMajor, CblasLeft, CblasLower, CblasNoTrans, CblasUnit, k1 - k0,
                        c.end - c.first, &one, m.at(k0, k0), m.ld, m.at(k0, c.first), m.ld);
}

int tileCount(int n, int k) {
    return (n - stripEnd(n, k) + tileRows - 1) / tileRows;
}

// Tile r of columns c of a strip after panel k: the product of the multipliers of those rows and the
// block row.
void updateTile(const Lu& m, int k, int r, Columns c) {
    const int k0 = stripStart(k), k1 = stripEnd(m.n, k);
    const int r0 = k1 + r * tileRows, r1 = std::min(m.n, r0 + tileRows);
    blasKernels().zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, r1 - r0, c.end - c.first, k1 - k0,
                        &minusOne, m.at(r0, k0), m.ld, m.at(k0, c.first), m.ld, &one, m.at(r0, c.first),
                        m.ld);
}

// The interchanges of the panels right of strip s, applied to its multipliers, so that every
// column of L is stored in the final row order.
void finishStrip(const Lu& m, int s) {
    swapRows(m, stripEnd(m.n, s), m.n, stripStart(s), stripEnd(m.n, s));
}

// Right-looking, all threads together, each strip brought up to date panel after panel: for panel k
// its block row of U, then its tiles; once panels 0 .. s - 1 are applied to strip s, that strip is
// factored as panel s. Whoever is free takes ready work of the next panel's strip (the critical
// path, its block row and tiles cut in pieces of columns), else of the oldest panel still to apply
// (lowest strip first), and waits, asleep, when there is none. Each piece of work is always the same
// library calls on the same data, whatever thread does it and whenever.
class SharedLu {
  public:
    // With one thread the next panel's strip gets no precedence: that order reads the matrix from
    // memory fewer times.
    SharedLu(const Lu& m, int threads)
        : m_(m), strips_(stripCount(m.n)), criticalFirst_(threads > 1), state_(strips_) {}

    void share(int) {
        for (;;) {
            Work w;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                w = take();
                const auto until = std::chrono::steady_clock::now() + pollTime;
                while (w.kind == Work::none) {
                    const unsigned seen = readied_.load(std::memory_order_relaxed);
                    lock.unlock();
                    const bool readied = awaitReadied(seen, until);
                    lock.lock();
                    if (!readied) {
                        changed_.wait(lock, [&] { return (w = take()).kind != Work::none; });
                        break;
                    }
                    w = take();
                }
            }
            if (w.kind == Work::end) return;
            if (w.kind == Work::finish) {
                finishStrip(m_, w.strip);
                continue;
            }
            PivotLog own;
            bool ok = true;
            if (w.kind == Work::panel)
                ok = factorPanel(m_, stripStart(w.strip), stripEnd(m_.n, w.strip) - stripStart(w.strip),
                                 packed_.data(), own);
            else if (w.kind == Work::row)
                solveStripRow(m_, w.k, stripPiece(m_.n, w.strip, w.r, rowPieces(w.strip, w.k)));
            else
                updateTile(
                    m_, w.k, w.r / tilePieces(w.strip, w.k),
                    stripPiece(m_.n, w.strip, w.r % tilePieces(w.strip, w.k), tilePieces(w.strip, w.k)));
            int ready;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ready = done(w, ok, own);
            }
            // Only work that became ready wakes others; this thread looks for work itself anyway.
            if (ready > 0) readied_.fetch_add(1, std::memory_order_release);
            if (ready > 1)
                changed_.notify_all();
            else if (ready == 1)
                changed_.notify_one();
        }
    }

    const PivotLog& log() const { return log_; }

  private:
    // A thread without work polls this long for work made ready before it sleeps: on the critical
    // path the next piece is seldom far, and a wake-up through the kernel costs about as much as a
    // piece of work.
    static constexpr std::chrono::microseconds pollTime{50};
    // Whether work was made ready since `seen` before `until`.
    bool awaitReadied(unsigned seen, std::chrono::steady_clock::time_point until) const {
        for (;;) {
            for (int i = 0; i < 32; ++i) {
                if (readied_.load(std::memory_order_acquire) != seen) return true;
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
            if (std::chrono::steady_clock::now() >= until) return false;
        }
    }

    struct Work {
        enum Kind { none, panel, row, tile, finish, end } kind = none;
        int strip = 0, k = 0, r = 0;  // strip s after panel k: piece r of its block row, or of its tiles
    };
    // Where strip s stands: panels 0 .. applied - 1 are applied to it; the pieces of the block row
    // of panel `applied` handed out up to rowTaken, rowDone of them done; the pieces of its tiles
    // (tile after tile) handed out up to nextTile.
    struct Strip {
        int applied = 0;
        int rowTaken = 0, rowDone = 0;
        int nextTile = 0, tilesDone = 0;
        bool panelTaken = false;
    };

    // With one thread nothing is cut.
    int rowPieces(int s, int k) const {
        return criticalFirst_ && s == k + 1 ? pieceCount(m_.n, s, criticalRowPieces) : 1;
    }
    int tilePieces(int s, int k) const {
        return criticalFirst_ && s == k + 1 ? pieceCount(m_.n, s, criticalTilePieces) : 1;
    }
    int tilePieceCount(int s, int k) const {
        return tileCount(m_.n, k) * tilePieces(s, k);
    }

    // Whether strip s has work ready: its panel, or the block row or a tile of the next panel to
    // apply (which must be factored).
    bool hasWork(int s) const {
        const Strip& st = state_[s];
        const int k = st.applied;
        if (k == s) return !st.panelTaken;
        if (k >= panelsDone_) return false;
        const int rows = rowPieces(s, k);
        return st.rowTaken < rows || (st.rowDone == rows && st.nextTile < tilePieceCount(s, k));
    }

    // The next piece of work, under the lock; none when nothing is ready yet. The strip of the next
    // panel comes first; then the oldest panel still to apply, as in the column order of one thread.
    Work take() {
        if (stopped_ || finishing_ >= strips_) return {Work::end};
        if (panelsDone_ == strips_) return {Work::finish, finishing_++};
        int s = -1;
        for (int c = panelsDone_; c < strips_; ++c) {
            if (!hasWork(c)) continue;
            if (s < 0 || state_[c].applied < state_[s].applied) s = c;
            if (c == panelsDone_ && criticalFirst_) break;
        }
        if (s < 0) return {};
        Strip& st = state_[s];
        const int k = st.applied;
        if (k == s) {
            st.panelTaken = true;
            return {Work::panel, s};
        }
        if (st.rowTaken < rowPieces(s, k)) return {Work::row, s, k, st.rowTaken++};
        return {Work::tile, s, k, st.nextTile++};
    }

    // Records finished work, under the lock; returns how many pieces of work it may have made ready
    // (2 standing for several).
    int done(const Work& w, bool ok, const PivotLog& own) {
        Strip& st = state_[w.strip];
        if (w.kind == Work::panel) {
            log_.small.insert(log_.small.end(), own.small.begin(), own.small.end());
            if (!ok) {
                log_.zeroColumn = own.zeroColumn;
                stopped_ = true;
            }
            ++panelsDone_;
            return 2;
        }
        if (w.kind == Work::row) return ++st.rowDone == rowPieces(w.strip, w.k) ? 2 : 0;
        if (++st.tilesDone < tilePieceCount(w.strip, w.k)) return 0;
        ++st.applied;
        st.rowTaken = st.rowDone = 0;
        st.nextTile = st.tilesDone = 0;
        return 1;
    }

    Lu m_;
    // The leaves' columns, packed: one panel is factored at a time.
    std::vector<Complex> packed_ = std::vector<Complex>(static_cast<std::size_t>(m_.n) * leafWidth);
    int strips_;
    bool criticalFirst_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<unsigned> readied_{0};  // how many times work was made ready
    std::vector<Strip> state_;
    int panelsDone_ = 0;  // panels are factored in order: 0 .. panelsDone_ - 1
    int finishing_ = 0;   // strips handed out to finish
    bool stopped_ = false;
    PivotLog log_;
};

}  // namespace

int factorThreadCount(int n, int threads) {
    if (n < minimumSharedOrder) return 1;
    return std::max(1, std::min(threads, stripCount(n) - 1));
}

void prepareFactorization() {
    blasKernels();
}

FactorizationLoading::FactorizationLoading() {
    setBlasEnvironment();
    // Ending signals stay with the main thread.
    const EndingSignalsHeld held;
    try {
        loader_ = std::thread([] {
            try {
                blasKernels();
            } catch (...) {
                // Not loaded: the first factorization tries again and stops the run.
            }
        });
    } catch (const std::system_error&) {
        // No thread: the first factorization loads it.
    }
}

FactorizationLoading::~FactorizationLoading() {
    if (loader_.joinable()) loader_.join();
}

// Right-looking blocked LU with partial pivoting. The multipliers are stored in the final row order
// (every interchange applied to the whole rows), as solveFactored expects.
void factorMatrix(int n, Complex* a, int rowStride, int* pivots, OutputSink& screen, StageThreads threads) {
    WIRAX_ASSERT(rowStride >= n);
    if (n < 1) return;
    const Lu m{n, a, rowStride, pivots};
    prepareFactorization();  // on the calling thread, before any share
    const int count = std::min(threads.usable(), stripCount(n));
    SharedLu lu(m, count);
    if (count > 1)
        threads.run(count, [&lu](int t) { lu.share(t); });
    else
        lu.share(0);
    const PivotLog& log = lu.log();
    for (const auto& [column, dmax] : log.small)
        screen.line(" PIVOT(" + fmtI(column, 3) + ")=" + fmtE(dmax, 16, 8));
    if (log.zeroColumn != 0) fatalStop({" SINGULAR MATRIX - ZERO PIVOT IN COLUMN" + fmtI(log.zeroColumn, 5)});
}

void solveFactored(int n, const Complex* a, const int* pivots, Complex* b, int rowStride, Complex* work) {
    WIRAX_ASSERT(n >= 0 && rowStride >= n);
    auto at = [a, rowStride](int i, int j) -> const Complex& {
        return a[static_cast<std::ptrdiff_t>(i - 1) * rowStride + (j - 1)];
    };
    // Forward pass: the interchanges in order, then L row by row, four rows side by side; each entry
    // of b still takes L(j,1..j-1) in increasing order, so the bits are those of the column walk,
    // but the matrix is read along its rows. y stays in the work vector.
    for (int i = 1; i <= n; ++i) std::swap(b[i - 1], b[pivots[i - 1] - 1]);
    auto subtract = [](double& sr, double& si, const Complex* l, const Complex& y) {
        const double lr = l->real(), li = l->imag(), yr = y.real(), yi = y.imag();
        sr = sr - (lr * yr - li * yi);
        si = si - (lr * yi + li * yr);
    };
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const Complex* row[4];
        double sr[4], si[4];
        for (int r = 0; r < 4; ++r) {
            row[r] = a + static_cast<std::ptrdiff_t>(k + r) * rowStride;
            sr[r] = b[k + r].real();
            si[r] = b[k + r].imag();
        }
        for (int i = 0; i < k; ++i)
            for (int r = 0; r < 4; ++r) subtract(sr[r], si[r], row[r] + i, work[i]);
        for (int r = 0; r < 4; ++r) {
            work[k + r] = Complex(sr[r], si[r]);
            for (int q = r + 1; q < 4; ++q) subtract(sr[q], si[q], row[q] + k + r, work[k + r]);
        }
    }
    for (; k < n; ++k) {
        const Complex* row = a + static_cast<std::ptrdiff_t>(k) * rowStride;
        double sr = b[k].real(), si = b[k].imag();
        for (int i = 0; i < k; ++i) subtract(sr, si, row + i, work[i]);
        work[k] = Complex(sr, si);
    }
    std::copy(work, work + n, b);
    // Back pass: row i of U against the solution values already found below it.
    for (int i = n; i >= 1; --i) {
        const Complex* u = &at(i, 1);
        // The next row up is fetched while this one is summed: the sums are a chain, the reads
        // would otherwise wait on memory for a matrix larger than the cache.
        const Complex* next = i > 1 ? &at(i - 1, 1) : nullptr;
        double sr = 0, si = 0;
        for (int j = i + 1; j <= n; ++j) {
            if (next != nullptr && (j & 3) == 0) __builtin_prefetch(next + j - 1);
            const double ur = u[j - 1].real(), ui = u[j - 1].imag();
            const double xr = b[j - 1].real(), xi = b[j - 1].imag();
            sr += ur * xr - ui * xi;
            si += ur * xi + ui * xr;
        }
        b[i - 1] = (work[i - 1] - Complex(sr, si)) / at(i, i);
    }
}

void factorBlocks(SolverTables& solver, OutputSink& screen, StageThreads threads) {
    const int n = solver.blockSize;
    if (n < 1) return;
    const int blockCount = solver.equationCount / n;
    for (int b = 0; b < blockCount; ++b)
        factorMatrix(n, solver.interactionMatrix.data() + static_cast<std::ptrdiff_t>(b) * n,
                     solver.equationCount, solver.pivotRows.data() + 1 + b * n, screen, threads);
}

// The modes decouple the sections: the right-hand side goes into modes with the conjugate transform
// over the section count, each mode is solved with its own block, and the modes are summed back.
void solveSymmetric(SolverTables& solver, Complex* b) {
    const int n = solver.blockSize;
    if (n < 1) return;
    const int m = solver.equationCount / n;
    if (m > 1) transformSections(solver, b + 1, n, m, true);
    for (int blk = 0; blk < m; ++blk)
        solveFactored(n, solver.interactionMatrix.data() + static_cast<std::ptrdiff_t>(blk) * n,
                      solver.pivotRows.data() + 1 + blk * n, b + 1 + blk * n, solver.equationCount,
                      solver.work.data());
    if (m > 1) transformSections(solver, b + 1, n, m, false);
}

}  // namespace wirax
