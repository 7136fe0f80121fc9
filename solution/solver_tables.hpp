#pragma once
// Storage of the method-of-moments system and its solution.
#include <complex>
#include <vector>

#include "platform/constants.hpp"

namespace wirax {

using Complex = std::complex<double>;

constexpr int maxMatrixElements = 1440000;
constexpr int maxSymmetryBlocks = 16;

struct SolverTables {
    int equationCount = 0;  // all segments
    int blockSize = 0;      // segments of the first section
    // blockSize lines of equationCount entries: element (line i, entry b) at (i-1)*equationCount + (b-1).
    std::vector<Complex> interactionMatrix;
    std::vector<int> pivotRows = std::vector<int>(maxSegments + 1);                // 1-based
    std::vector<Complex> solutionVector = std::vector<Complex>(maxSegments + 1);   // 1-based, per segment
    std::vector<Complex> work = std::vector<Complex>(maxSegments + 1);             // scratch of the solves
    Complex symmetryTransform[maxSymmetryBlocks + 1][maxSymmetryBlocks + 1] = {};  // 1-based (m, k)
    int symmetryCase = 1;  // 1 none, 2 symmetric sections
    int elementCount = 0;
    bool symmetryPlanned = false;  // the symmetry-block setup switch
};

// Currents on each segment: lambda * (constant + sine sin(2 pi s) + cosine cos(2 pi s)), 1-based.
struct SegmentCurrentTable {
    std::vector<Complex> constantTerm = std::vector<Complex>(maxSegments + 1);
    std::vector<Complex> sineTerm = std::vector<Complex>(maxSegments + 1);
    std::vector<Complex> cosineTerm = std::vector<Complex>(maxSegments + 1);
};

struct LoadResults {
    std::vector<Complex> segmentLoadImpedance = std::vector<Complex>(maxSegments + 1);  // ohms/wavelength
    int singleResistorSegment = 0;
};

constexpr int maxSlopeSources = 10;
struct SlopeSourceRecord {
    int recordedCount = 0;
    int recordedSegment[maxSlopeSources + 1] = {};
    Complex recordedVoltage[maxSlopeSources + 1] = {};
};

struct AnalysisSummary {
    double frequencyMHz = 0;
    double inputPower = 0, networkLoss = 0, structureLoss = 0, resistorLoss = 0, radiatedPower = 0;
    double efficiencyPercent = 0;
    double forwardGainDb = 0, integratedGainDb = 0, systemTemperature = 0, gainToTemperatureDb = 0;
};

}  // namespace wirax
