#pragma once
// The excitation vector of the voltage sources.
#include <vector>

#include "geometry/segment_table.hpp"
#include "kernel/kernel_types.hpp"
#include "kernel/source_kind.hpp"
#include "kernel/system_matrix.hpp"
#include "platform/complex.hpp"

namespace wirax {

class OutputSink;

constexpr int maxSources = 10;

struct SourceEntry {
    SourceKind kind = SourceKind::appliedField;
    int segment = 0;
    Complex voltage{1.0, 0.0};  // volts
};

// Every source in the order of its EX card.
using SourceTable = std::vector<SourceEntry>;

// The number of sources of one kind in the table.
int sourceCount(const SourceTable& sources, SourceKind kind);

// The slope sources whose known currents the excitation moved to the right-hand side; the current
// expansion adds them back.
constexpr int maxSlopeSources = 10;
struct SlopeSourceRecord {
    int recordedCount = 0;
    int recordedSegment[maxSlopeSources + 1] = {};
    Complex recordedVoltage[maxSlopeSources + 1] = {};
};

// The excitation of every source into vector[1 .. equationCount] (volts per wavelength); returns the
// slope-source record. loadImpedance (ohms per wavelength, 1-based) is null for an unloaded structure.
// Lengths of the table in wavelengths, `wavelength` in metres; field warnings go to `screen`.
SlopeSourceRecord fillVoltageSourceVector(const SegmentTable& segments, const SourceTable& sources,
                                          double wavelength, const KernelSettings& kernel,
                                          const Complex* loadImpedance, int equationCount, Complex* vector,
                                          OutputSink* screen);
// The voltage a step in the current slope stands for, in units of j 60 / k per unit step:
// ln(D / (2 radius)) - Euler's constant, D the geometric mean of the two segment lengths at the step.
// Minus infinity (no factor) unless both are positive.
double slopeStepFactor(double meanLength, double radius);
// D for the source at the minus end of segment k: the geometric mean of the lengths of k and of
// its one neighbour there (k itself at a free end or a junction of three or more segments).
double slopeSourceMeanLength(const SegmentTable& segments, int k);
// That factor for the source at the minus end of segment k (lengths in wavelengths); a fatal stop
// naming the source's tag and segment when it is not a positive number.
double slopeSourceFactor(const SegmentTable& segments, int k);
// The source current of such a source per wavelength: -j v / (60 slopeSourceFactor S lambda), S the
// slope term of the segment's own entry of its basis function without the minus-end junction.
Complex slopeSourceAmplitude(const SegmentTable& segments, int k, double sineTerm, double cosineTerm,
                             Complex v, double wavelength);

}  // namespace wirax
