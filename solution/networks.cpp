#include "solution/networks.hpp"

#include <cmath>
#include <string>

#include "kernel/basis.hpp"
#include "kernel/excitation.hpp"
#include "platform/check.hpp"
#include "platform/fatal.hpp"
#include "platform/format.hpp"
#include "solution/factor.hpp"

namespace wirax {

namespace {

constexpr int maxPorts = 10;       // rows of the network system
constexpr int networkStride = 10;  // row stride of the network matrix

// The distinct port segments of the network cards: network-only ports take rows 1, 2, ...; ports that
// carry an applied-field source take rows 10, 9, ... and are driven by the first source on them.
struct PortTable {
    int onlyCount = 0;
    int onlySegment[maxPorts + 1] = {};
    int sourceCount = 0;
    int sourceSegment[maxPorts + 1] = {};
    Complex sourceVoltage[maxPorts + 1] = {};

    // The two kinds of rows never meet: a new port is refused when all rows are taken.
    int rowOfSource(int position) const {
        WIRAX_ASSERT(position >= 1 && position <= sourceCount && onlyCount + sourceCount <= maxPorts);
        return maxPorts + 1 - position;
    }
};

[[noreturn]] void dimensionError() {
    fatalStop({freeLine({"ERROR - - NETWORK ARRAY DIMENSIONS TOO SMALL"})});
}

// Row of a port segment, adding the port when it is new. Sets `source` when it carries a source.
int portRow(PortTable& ports, const SourceTable& sources, int segment, bool& source) {
    // Only an applied field holds its segment's voltage: a slope source leaves the port to the networks.
    const SourceEntry* driving = nullptr;
    for (const SourceEntry& s : sources) {
        if (s.kind == SourceKind::appliedField && s.segment == segment) {
            driving = &s;
            break;
        }
    }
    source = driving != nullptr;
    if (source) {
        for (int p = 1; p <= ports.sourceCount; ++p)
            if (ports.sourceSegment[p] == segment) return ports.rowOfSource(p);
        if (ports.onlyCount + ports.sourceCount >= maxPorts) dimensionError();
        ports.sourceCount += 1;
        ports.sourceSegment[ports.sourceCount] = segment;
        ports.sourceVoltage[ports.sourceCount] = driving->voltage;
        return ports.rowOfSource(ports.sourceCount);
    }
    for (int p = 1; p <= ports.onlyCount; ++p)
        if (ports.onlySegment[p] == segment) return p;
    if (ports.onlyCount + ports.sourceCount >= maxPorts) dimensionError();
    ports.onlyCount += 1;
    ports.onlySegment[ports.onlyCount] = segment;
    return ports.onlyCount;
}

inline double halfRealPower(Complex v, Complex i) {
    return 0.5 * (v.real() * i.real() + v.imag() * i.imag());
}

std::vector<std::string> zeroAtPort(const char* what, int segment) {
    return {" NETWORK ERROR - ZERO " + std::string(what) + " AT CONNECTION POINT, SEGMENT" +
            fmtI(segment, 5)};
}

}  // namespace

NetworkAdmittances networkAdmittances(const NetworkEntry& network, double wavelength, int card) {
    const double* p = network.networkParameters;
    if (network.networkType == NetworkKind::twoPort)
        return {Complex(p[0], p[1]), Complex(p[2], p[3]), Complex(p[4], p[5])};
    // Lossless line of impedance z0 and length p2 (metres), with its shunt admittances at the ends.
    const double z0 = p[0];
    if (z0 == 0.0)
        fatalStop({" NETWORK ERROR - TRANSMISSION LINE WITH ZERO IMPEDANCE, NETWORK CARD" + fmtI(card, 3)});
    const double betaL = twoPi * p[1] / wavelength;
    const double s = std::sin(betaL), c = std::cos(betaL);
    if (s == 0.0)
        fatalStop({" NETWORK ERROR - TRANSMISSION LINE WITH SIN(BETA*L)=0, NETWORK CARD" + fmtI(card, 3)});
    const double q = 1.0 / (z0 * s);
    NetworkAdmittances y;
    y.y12 = Complex(0.0,
                    network.networkType == NetworkKind::crossedLine ? -q : q);  // crossed ends reverse port 2
    y.y11 = Complex(p[2], p[3] - c * q);
    y.y22 = Complex(p[4], p[5] - c * q);
    return y;
}

void expandCurrents(const SegmentTable& s, const SlopeSourceRecord& record, double wavelength, int equations,
                    Complex* x, SegmentCurrentTable& cur) {
    for (int i = 1; i <= equations; ++i) cur.constantTerm[i] = cur.sineTerm[i] = cur.cosineTerm[i] = 0.0;
    ExpansionList basis;
    for (int j = 1; j <= equations; ++j) {
        TBF(s, j, EndCap::included, basis);
        for (int e = 0; e < basis.count; ++e) {
            const ExpansionEntry& b = basis.entries[e];
            cur.constantTerm[b.segment] += b.constantTerm * x[j];
            cur.sineTerm[b.segment] += b.sineTerm * x[j];
            cur.cosineTerm[b.segment] += b.cosineTerm * x[j];
        }
    }
    // The slope-source currents that the excitation moved to the right-hand side come back here.
    for (int n = 1; n <= record.recordedCount; ++n) {
        const int k = record.recordedSegment[n];
        TBF(s, k, EndCap::none, basis, MinusEnd::free);
        const ExpansionEntry& own = basis.entries[basis.count - 1];
        const Complex q =
            slopeSourceAmplitude(s, k, own.sineTerm, own.cosineTerm, record.recordedVoltage[n], wavelength);
        for (int e = 0; e < basis.count; ++e) {
            const ExpansionEntry& b = basis.entries[e];
            cur.constantTerm[b.segment] += b.constantTerm * q;
            cur.sineTerm[b.segment] += b.sineTerm * q;
            cur.cosineTerm[b.segment] += b.cosineTerm * q;
        }
    }
    for (int i = 1; i <= equations; ++i) x[i] = cur.constantTerm[i] + cur.cosineTerm[i];
}

void solveCurrents(SolverTables& factored, const SegmentTable& segments,
                   const SlopeSourceRecord& slopeSources, double wavelength, Complex* x,
                   SegmentCurrentTable& currents) {
    solveSymmetric(factored, x);
    expandCurrents(segments, slopeSources, wavelength, factored.equationCount, x, currents);
}

Complex portImpedance(const NetworkSolution& solution, int segment) {
    Complex z(0.0, 0.0);
    for (const ConnectionPoint& point : solution.connectionPoints)
        if (point.segment == segment) z = point.impedance;
    return z;
}

namespace {

// The network system before the structure is connected, in the unknowns V / (lambda * length) of
// the network-only ports: every card's admittances and rows, its short-circuit terms summed into the
// matrix and the terms of the source ports' voltages into the right-hand side.
struct NetworkSystem {
    PortTable ports;
    int cards = 0;
    NetworkAdmittances y[maxNetworks];
    int row1[maxNetworks] = {}, row2[maxNetworks] = {};
    Complex matrix[maxPorts * networkStride] = {};
    Complex rhs[maxPorts + 1] = {};

    Complex& at(int r, int c) { return matrix[(r - 1) * networkStride + (c - 1)]; }
};

// The port values of the solved system, V / (lambda * length) of network-only port i at [i].
struct PortValues {
    Complex value[maxPorts + 1] = {};
};

NetworkSystem assembleNetworks(const std::vector<NetworkEntry>& networks, const SourceTable& sources,
                               const SegmentTable& s, double lambda) {
    NetworkSystem sys;
    sys.cards = static_cast<int>(networks.size());
    for (int n = 0; n < sys.cards; ++n) {
        const NetworkEntry& net = networks[n];
        sys.y[n] = networkAdmittances(net, lambda, n + 1);
        bool source1 = false, source2 = false;
        const int r1 = portRow(sys.ports, sources, net.port1Segment, source1);
        const int r2 = portRow(sys.ports, sources, net.port2Segment, source2);
        sys.row1[n] = r1;
        sys.row2[n] = r2;
        // A port on a plain segment adds its admittances to the system; a port on a source adds the
        // currents its known voltage drives.
        const auto connect = [&](int self, int other, Complex ySelf, Complex yMutual, int segment,
                                 bool source) {
            if (!source) {
                const double d = s.length[segment];
                sys.at(self, self) -= ySelf * d;
                sys.at(other, self) -= yMutual * d;
            } else {
                const Complex v = sys.ports.sourceVoltage[maxPorts + 1 - self];
                sys.rhs[self] += ySelf * v / lambda;
                sys.rhs[other] += yMutual * v / lambda;
            }
        };
        connect(r1, r2, sys.y[n].y11, sys.y[n].y12, net.port1Segment, source1);
        connect(r2, r1, sys.y[n].y22, sys.y[n].y12, net.port2Segment, source2);
    }
    return sys;
}

// Connects the structure to the assembled system and solves both together: x holds the structure's
// response to the sources alone on entry and the currents with the networks connected on return, as
// does `currents`.
PortValues solveNetworkSystem(NetworkSystem sys, SolverTables& solver, const SegmentTable& s,
                              const SlopeSourceRecord& slopeSources, double lambda,
                              const std::vector<Complex>& excitation, Complex* x,
                              SegmentCurrentTable& currents, OutputSink& screen) {
    const int equations = solver.equationCount;
    const auto solve = [&](Complex* v) { solveCurrents(solver, s, slopeSources, lambda, v, currents); };
    const PortTable& ports = sys.ports;
    const int n = ports.onlyCount;
    int pivots[maxPorts] = {};
    Complex scratch[maxSegments + 1];
    // The structure's response at every network-only port to a unit excitation at each of them.
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i <= equations; ++i) scratch[i] = 0.0;
        scratch[ports.onlySegment[j]] = 1.0;
        solve(scratch);
        for (int i = 1; i <= n; ++i) sys.at(i, j) += scratch[ports.onlySegment[i]];
    }
    factorMatrix(n, sys.matrix, networkStride, pivots, screen);

    // The structure's response to the sources alone is the solve's x.
    PortValues out;
    Complex* netSolution = out.value;
    for (int i = 1; i <= n; ++i) netSolution[i] = sys.rhs[i] + x[ports.onlySegment[i]];
    Complex work[maxPorts];
    solveFactored(n, sys.matrix, pivots, netSolution + 1, networkStride, work);

    for (int i = 1; i <= equations; ++i) x[i] = excitation[i];
    for (int i = 1; i <= n; ++i) x[ports.onlySegment[i]] -= netSolution[i];
    solve(x);
    return out;
}

// V, I, Z, Y and P at every connection point, the network loss, and the impedance and input power of
// every source, from the solved currents (x: centre currents per wavelength).
NetworkSolution networkPorts(const NetworkSystem& sys, const PortValues& values, const SegmentTable& s,
                             const SourceTable& sourceTable, double lambda, const Complex* x,
                             const SegmentCurrentTable& currents) {
    NetworkSolution out;
    const PortTable& ports = sys.ports;
    const int n = ports.onlyCount;
    const Complex* netSolution = values.value;

    // Port voltages (volts) by row, and the currents into the networks at the source ports (amperes).
    Complex rowVoltage[maxPorts + 1] = {};
    for (int i = 1; i <= n; ++i) rowVoltage[i] = netSolution[i] * s.length[ports.onlySegment[i]] * lambda;
    for (int p = 1; p <= ports.sourceCount; ++p) rowVoltage[ports.rowOfSource(p)] = ports.sourceVoltage[p];
    Complex rowCurrent[maxPorts + 1] = {};
    for (int c = 0; c < sys.cards; ++c) {
        const Complex v1 = rowVoltage[sys.row1[c]], v2 = rowVoltage[sys.row2[c]];
        rowCurrent[sys.row1[c]] += sys.y[c].y11 * v1 + sys.y[c].y12 * v2;
        rowCurrent[sys.row2[c]] += sys.y[c].y12 * v1 + sys.y[c].y22 * v2;
    }
    Complex networkCurrentOfSource[maxPorts + 1] = {};
    for (int p = 1; p <= ports.sourceCount; ++p) networkCurrentOfSource[p] = rowCurrent[ports.rowOfSource(p)];

    // Connection points: the network-only ports, then the source ports, each with its segment's V, I, Z,
    // Y, P.
    for (int point = 1; point <= n + ports.sourceCount; ++point) {
        const bool onlyPort = point <= n;
        const int p = point - n;
        const int k = onlyPort ? ports.onlySegment[point] : ports.sourceSegment[p];
        const Complex v = onlyPort ? rowVoltage[point] : ports.sourceVoltage[p];
        const Complex i = lambda * x[k];
        if (i == Complex(0.0, 0.0)) out.stopLines = zeroAtPort("CURRENT", k);
        if (v == Complex(0.0, 0.0) && out.stopLines.empty()) out.stopLines = zeroAtPort("VOLTAGE", k);
        if (!out.stopLines.empty()) return out;
        const Complex z = v / i, adm = i / v;
        const double power = halfRealPower(v, i);
        // A network-only port feeds its segment from the networks; a source port feeds the networks.
        if (onlyPort)
            out.networkLoss -= power;
        else
            out.networkLoss += halfRealPower(v, networkCurrentOfSource[p]);
        out.connectionPoints.push_back({s.ITAG[k], k, v, i, z, adm, power});
    }

    // Each source's input current: an applied field drives its segment and the networks on it in
    // parallel; a slope source drives the current at its segment's minus end.
    const auto inputCurrent = [&](const SourceEntry& source) {
        const int k = source.segment;
        switch (source.kind) {
            case SourceKind::appliedField: {
                Complex i = lambda * x[k];
                for (int p = 1; p <= ports.sourceCount; ++p)
                    if (ports.sourceSegment[p] == k) i += networkCurrentOfSource[p];
                return i;
            }
            case SourceKind::slopeDiscontinuity: {
                const double h = pi * s.length[k];
                return lambda * (currents.constantTerm[k] - currents.sineTerm[k] * std::sin(h) +
                                 currents.cosineTerm[k] * std::cos(h));
            }
        }
        return Complex(0.0, 0.0);
    };
    out.sourceImpedance.resize(sourceTable.size());
    for (const SourceKind kind : sourceKinds) {
        for (std::size_t n = 0; n < sourceTable.size(); ++n) {
            const SourceEntry& source = sourceTable[n];
            if (source.kind != kind) continue;
            const Complex i = inputCurrent(source);
            out.sourceImpedance[n] = source.voltage / i;
            out.inputPower += halfRealPower(source.voltage, i);
        }
    }
    return out;
}

}  // namespace

NetworkSolution solveNetworks(SolverTables& solver, const SegmentTable& s, const SourceTable& sourceTable,
                              const std::vector<NetworkEntry>& networks,
                              const SlopeSourceRecord& slopeSources, double lambda,
                              const std::vector<Complex>& excitation, Complex* x,
                              SegmentCurrentTable& currents, OutputSink& screen) {
    const NetworkSystem system = assembleNetworks(networks, sourceTable, s, lambda);
    // Without networks the solve's currents stand as they are.
    PortValues values;
    if (!networks.empty())
        values = solveNetworkSystem(system, solver, s, slopeSources, lambda, excitation, x, currents, screen);
    return networkPorts(system, values, s, sourceTable, lambda, x, currents);
}

}  // namespace wirax
