// The program against an independent moment-method solution of the same straight wires: triangle
// basis functions, the mixed-potential form with the reduced thin-wire kernel, Gauss quadrature and a
// delta-gap source at the centre of the fed wire. The two models differ in basis, kernel treatment
// and source, so they agree on the gain closely and on the input resistance to a few percent.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace wirax {
namespace {

using C = std::complex<double>;
constexpr double pi = 3.14159265358979323846;
constexpr double eta0 = 376.73;

struct Point {
    double x, y, z;
};
struct Wire {
    Point a, b;
    int segments;
    bool fed;
};
struct ReferenceResult {
    C impedance;
    double forwardGainDb;
};

Point along(const Point& p, const Point& q, double t) {
    return {p.x + t * (q.x - p.x), p.y + t * (q.y - p.y), p.z + t * (q.z - p.z)};
}

ReferenceResult referenceSolution(const std::vector<Wire>& wires, double frequencyMHz, double radius) {
    const double k = 2 * pi * frequencyMHz / 299.8;  // per metre
    struct Segment {
        Point p, q, u;
        double length;
    };
    struct Basis {
        int rising, falling;  // segment ending at the node, segment starting there
    };
    std::vector<Segment> seg;
    std::vector<Basis> basis;
    int feed = -1;
    for (const Wire& w : wires) {
        const int first = static_cast<int>(seg.size());
        for (int i = 0; i < w.segments; ++i) {
            const Point p = along(w.a, w.b, double(i) / w.segments),
                        q = along(w.a, w.b, double(i + 1) / w.segments);
            const double l =
                std::sqrt((q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y) + (q.z - p.z) * (q.z - p.z));
            seg.push_back({p, q, {(q.x - p.x) / l, (q.y - p.y) / l, (q.z - p.z) / l}, l});
        }
        for (int i = 1; i < w.segments; ++i) {
            basis.push_back({first + i - 1, first + i});
            if (w.fed && i == w.segments / 2) feed = static_cast<int>(basis.size()) - 1;
        }
    }
    // Gauss-Legendre nodes and weights on [0, 1].
    constexpr int Q = 16;
    double t[Q], wq[Q];
    for (int i = 0; i < Q; ++i) {
        double x = std::cos(pi * (i + 0.75) / (Q + 0.5)), dp = 1;
        for (int it = 0; it < 50; ++it) {
            double p0 = 1, p1 = x;
            for (int j = 2; j <= Q; ++j) {
                const double p2 = ((2 * j - 1) * x * p1 - (j - 1) * p0) / j;
                p0 = p1;
                p1 = p2;
            }
            dp = Q * (x * p1 - p0) / (x * x - 1);
            x -= p1 / dp;
        }
        t[i] = 0.5 * (1 - x);
        wq[i] = 1.0 / ((1 - x * x) * dp * dp);
    }
    const int S = static_cast<int>(seg.size()), N = static_cast<int>(basis.size());
    // Per segment pair: the kernel integral weighted by the triangle halves (t rising, 1 - t falling)
    // and unweighted, G = exp(-jkR) / (4 pi R), R = sqrt(d^2 + a^2).
    std::vector<C> weighted(S * S * 4), plain(S * S);
    for (int s = 0; s < S; ++s)
        for (int r = 0; r < S; ++r) {
            C w4[4] = {}, w1 = 0;
            for (int i = 0; i < Q; ++i) {
                const Point x = along(seg[s].p, seg[s].q, t[i]);
                for (int j = 0; j < Q; ++j) {
                    const Point y = along(seg[r].p, seg[r].q, t[j]);
                    const double R = std::sqrt((x.x - y.x) * (x.x - y.x) + (x.y - y.y) * (x.y - y.y) +
                                               (x.z - y.z) * (x.z - y.z) + radius * radius);
                    const C g =
                        std::polar(wq[i] * wq[j] * seg[s].length * seg[r].length / (4 * pi * R), -k * R);
                    const double gs[2] = {t[i], 1 - t[i]}, gr[2] = {t[j], 1 - t[j]};
                    for (int a = 0; a < 2; ++a)
                        for (int b = 0; b < 2; ++b) w4[2 * a + b] += gs[a] * gr[b] * g;
                    w1 += g;
                }
            }
            for (int n = 0; n < 4; ++n) weighted[(s * S + r) * 4 + n] = w4[n];
            plain[s * S + r] = w1;
        }
    // Z_mn = j k eta int f_m . f_n G - j (eta / k) int div f_m div f_n G.
    std::vector<C> Z(N * N);
    for (int m = 0; m < N; ++m)
        for (int n = 0; n < N; ++n) {
            const int sm[2] = {basis[m].rising, basis[m].falling},
                      sn[2] = {basis[n].rising, basis[n].falling};
            C z = 0;
            for (int a = 0; a < 2; ++a)
                for (int b = 0; b < 2; ++b) {
                    const Segment &p = seg[sm[a]], &q = seg[sn[b]];
                    const double dot = p.u.x * q.u.x + p.u.y * q.u.y + p.u.z * q.u.z;
                    const double div = (a == 0 ? 1 : -1) / p.length * (b == 0 ? 1 : -1) / q.length;
                    z += C(0, k * eta0) * dot * weighted[(sm[a] * S + sn[b]) * 4 + 2 * a + b] -
                         C(0, eta0 / k) * div * plain[sm[a] * S + sn[b]];
                }
            Z[m * N + n] = z;
        }
    std::vector<C> current(N, 0.0);
    current[feed] = 1.0;  // 1 V across the gap
    for (int c = 0; c < N; ++c) {
        int pivot = c;
        for (int r = c + 1; r < N; ++r)
            if (std::abs(Z[r * N + c]) > std::abs(Z[pivot * N + c])) pivot = r;
        for (int j = 0; j < N; ++j) std::swap(Z[c * N + j], Z[pivot * N + j]);
        std::swap(current[c], current[pivot]);
        for (int r = c + 1; r < N; ++r) {
            const C f = Z[r * N + c] / Z[c * N + c];
            for (int j = c; j < N; ++j) Z[r * N + j] -= f * Z[c * N + j];
            current[r] -= f * current[c];
        }
    }
    for (int r = N - 1; r >= 0; --r) {
        C s = current[r];
        for (int j = r + 1; j < N; ++j) s -= Z[r * N + j] * current[j];
        current[r] = s / Z[r * N + r];
    }
    // Toward +z only x and y of the radiation vector count: gain = k^2 eta |N|^2 / (8 pi Pin).
    C nx = 0, ny = 0;
    for (int m = 0; m < N; ++m) {
        const int sm[2] = {basis[m].rising, basis[m].falling};
        for (int a = 0; a < 2; ++a) {
            const Segment& s = seg[sm[a]];
            for (int i = 0; i < Q; ++i) {
                const Point x = along(s.p, s.q, t[i]);
                const C e = current[m] * (a == 0 ? t[i] : 1 - t[i]) * std::polar(wq[i] * s.length, k * x.z);
                nx += e * s.u.x;
                ny += e * s.u.y;
            }
        }
    }
    const double inputPower = 0.5 * std::real(std::conj(current[feed]));
    const double gain = k * k * eta0 * (std::norm(nx) + std::norm(ny)) / (8 * pi * inputPower);
    return {1.0 / current[feed], 10 * std::log10(gain)};
}

// The GW cards of an example deck (tag, segments, ends, radius); the reference cuts every wire into
// twice as many segments so that a node sits at the centre of the fed wire.
std::vector<Wire> wiresOf(const std::vector<std::string>& deck, int fedTag, double& radius) {
    std::vector<Wire> wires;
    for (const auto& line : deck) {
        if (line.compare(0, 2, "GW") != 0) continue;
        std::istringstream in(line.substr(2));
        int tag, segments;
        Wire w{};
        in >> tag >> segments >> w.a.x >> w.a.y >> w.a.z >> w.b.x >> w.b.y >> w.b.z >> radius;
        w.segments = 2 * segments;
        w.fed = tag == fedTag;
        wires.push_back(w);
    }
    return wires;
}

double cardReal(const std::vector<std::string>& deck, const char* mnemonic, int fieldIndex) {
    for (const auto& line : deck) {
        if (line.compare(0, 2, mnemonic) != 0) continue;
        std::istringstream in(line.substr(2));
        double value = 0;
        for (int i = 0; i < fieldIndex; ++i) in >> value;
        return value;
    }
    return 0;
}

TEST(ReferenceSolution, ExampleWiresAgreeWithAnIndependentSolution) {
    // The starting design of each example: its first result line against the reference. Columns of
    // the analysis line: G at 13 (7 wide), Z at 61 and 69 (8 wide); of the optimization line: G at
    // 17, Z at 49 (7 wide) and 56 (8 wide).
    const struct {
        const char* example;
        int fedTag;
        bool analysis;
    } cases[] = {{"dipole", 1, true}, {"yagi3", 2, false}};
    for (const auto& c : cases) {
        const std::string folder = std::string("examples/") + c.example;
        const auto deck = test::readLines(test::sourcePath(folder + "/INPUT.WAM"));
        double radius = 0;
        const auto wires = wiresOf(deck, c.fedTag, radius);
        ASSERT_FALSE(wires.empty()) << c.example;
        const ReferenceResult ref = referenceSolution(wires, cardReal(deck, "FR", 5), radius);

        test::ScratchDirectory scratch;
        for (const char* name : {"INPUT.WAM", "PARNR.WAM"})
            test::writeLines(name, test::readLines(test::sourcePath(folder + "/" + name)));
        const test::ProgramRun run = test::runProgramIn(scratch.path());
        std::string first;
        for (const auto& l : run.screen)
            if ((c.analysis && l.compare(0, 2, "F=") == 0) || (!c.analysis && l.compare(0, 4, "  0:") == 0)) {
                first = l;
                break;
            }
        ASSERT_GE(first.size(), 64u) << c.example;
        auto at = [&](std::size_t from, std::size_t width) {
            return std::atof(first.substr(from, width).c_str());
        };
        const double gain = c.analysis ? at(13, 7) : at(17, 7);
        const double resistance = c.analysis ? at(61, 8) : at(49, 7);
        EXPECT_NEAR(gain, ref.forwardGainDb, 0.05) << c.example;
        EXPECT_NEAR(resistance, ref.impedance.real(), 0.05 * ref.impedance.real()) << c.example;
    }
}

}  // namespace
}  // namespace wirax
