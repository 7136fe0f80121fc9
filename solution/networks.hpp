#pragma once
// The solve, networks, source impedances and powers.
#include <string>
#include <vector>

#include "geometry/segment_table.hpp"
#include "kernel/excitation.hpp"
#include "kernel/system_matrix.hpp"
#include "platform/complex.hpp"

namespace wirax {

class OutputSink;

constexpr int maxNetworks = 10;

enum class NetworkKind {
    twoPort = 1,       // NT: admittance parameters
    straightLine = 2,  // TL
    crossedLine = 3,   // TL with a line impedance of zero or below: port 2 reversed
};

struct NetworkEntry {
    NetworkKind networkType = NetworkKind::twoPort;
    int port1Segment = 0, port2Segment = 0;
    double networkParameters[6] = {0, 0, 0, 0, 0, 0};  // p1..p6 at [0..5]
};

// Currents on each segment: lambda * (constant + sine sin(2 pi s) + cosine cos(2 pi s)), 1-based.
struct SegmentCurrentTable {
    std::vector<Complex> constantTerm = std::vector<Complex>(maxSegments + 1);
    std::vector<Complex> sineTerm = std::vector<Complex>(maxSegments + 1);
    std::vector<Complex> cosineTerm = std::vector<Complex>(maxSegments + 1);
};

// The solve: x[1..equationCount] holds the excitation and receives the centre currents per
// wavelength; `currents` receives the segment currents, the slope sources' own currents included.
void solveCurrents(SolverTables& factored, const SegmentTable& segments,
                   const SlopeSourceRecord& slopeSources, double wavelength, Complex* x,
                   SegmentCurrentTable& currents);
// x[1..equationCount]: basis amplitudes in, centre currents / wavelength out; fills `currents`.
void expandCurrents(const SegmentTable& segments, const SlopeSourceRecord& slopeSources, double wavelength,
                    int equationCount, Complex* x, SegmentCurrentTable& currents);

// V, I, Z, Y and power at one network port (volts, amperes, ohms, mhos, watts).
struct ConnectionPoint {
    int tag = 0, segment = 0;
    Complex voltage, current, impedance, admittance;
    double power = 0;
};

struct NetworkSolution {
    double inputPower = 0, networkLoss = 0;         // watts
    std::vector<Complex> sourceImpedance;           // ohms, per source of the table, in its order
    std::vector<ConnectionPoint> connectionPoints;  // network-only ports, then source ports
    std::vector<std::string> stopLines;  // a zero current or voltage at the next port: the fatal stop
};

// The impedance found at a port segment (0 when no connection point is on it).
Complex portImpedance(const NetworkSolution& solution, int segment);

// The networks on the solved structure: `excitation` as the excitation stage left it and `x` as
// the solve left it; x and `currents` receive the currents with the networks connected. Small
// pivots of the network system go to `screen`. When stopLines is set, the connection points up to
// the faulty port are listed and the run must stop with those lines.
NetworkSolution solveNetworks(SolverTables& factored, const SegmentTable& segments,
                              const SourceTable& sources, const std::vector<NetworkEntry>& networks,
                              const SlopeSourceRecord& slopeSources, double wavelength,
                              const std::vector<Complex>& excitation, Complex* x,
                              SegmentCurrentTable& currents, OutputSink& screen);

// Short-circuit admittances (mhos) of one network card at the wavelength (metres); card is its
// 1-based position, for the messages.
struct NetworkAdmittances {
    Complex y11, y12, y22;
};
NetworkAdmittances networkAdmittances(const NetworkEntry& network, double wavelength, int card);

}  // namespace wirax
