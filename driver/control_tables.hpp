#pragma once
// Tables filled by the control cards of one analysis run.
#include <complex>
#include <vector>

namespace wirax {

using Complex = std::complex<double>;

constexpr int maxLoads = 100;
constexpr int maxSources = 10;
constexpr int maxNetworks = 10;
constexpr int maxTargets = 10;

struct FrequencyPlan {
    int frequencySteppingKind = 0;  // 1 multiplicative, otherwise additive
    int frequencyCount = 1;
    double startFrequency = 0;      // MHz
    double frequencyIncrement = 0;  // MHz, or a factor
};

struct LoadEntry {
    int LDTYP = 0, ITAG = 0, firstLoadSegment = 0, lastLoadSegment = 0;
    double loadValues[3] = {0, 0, 0};
};

struct SourceEntry {
    int sourceSegment = 0;
    Complex sourceVoltage{1.0, 0.0};
    Complex sourceInputImpedance{0.0, 0.0};
};

struct SourceTable {
    std::vector<SourceEntry> appliedFieldSources;        // EX type 0
    std::vector<SourceEntry> slopeDiscontinuitySources;  // EX type 5
};

struct NetworkEntry {
    int networkType = 1;  // 1 NT, 2 TL, 3 TL with crossed ends
    int port1Segment = 0, port2Segment = 0;
    double networkParameters[6] = {0, 0, 0, 0, 0, 0};  // p1..p6 at [0..5]
};

struct ImpedanceTarget {
    int object = 0;  // source position (1-based) in its list, or a port segment
    Complex targetImpedance{0.0, 0.0};
    double targetWeight = 0;      // card weight * 1.253313
    Complex impedance{0.0, 0.0};  // the port impedance written by the network solution
};

struct TargetLists {
    std::vector<ImpedanceTarget> voltageSourceTargets;
    std::vector<ImpedanceTarget> slopeSourceTargets;
    std::vector<ImpedanceTarget> OptimisedImpedanceList;
};

struct PatternRequest {
    int phiPointCount = 1, thetaRowCount = 1;
    double phiRangeDeg = 360.0, thetaStartDeg = 0;
    double gtWeight = 0, efficiencyWeight = 0;         // stored weights (x 1.253313)
    double skyTemperature = 0, groundTemperature = 0;  // kelvin
};

struct ControlTables {
    FrequencyPlan frequencyPlan;
    std::vector<LoadEntry> loads;
    SourceTable sources;
    std::vector<NetworkEntry> networks;
    TargetLists targets;
    PatternRequest pattern;
    double approximationDistance = 1.0;  // wavelengths
    int extendedKernelSwitch = 0;
};

}  // namespace wirax
