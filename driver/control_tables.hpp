#pragma once
// Tables filled by the control cards of one analysis run. Each entry type lives with the stage
// that consumes it; the targets are the merit's.
#include <cstddef>
#include <iterator>
#include <vector>

#include "driver/analysis_mode.hpp"
#include "driver/engine.hpp"
#include "geometry/frequency.hpp"
#include "kernel/excitation.hpp"
#include "platform/complex.hpp"
#include "solution/loads.hpp"
#include "solution/networks.hpp"
#include "solution/pattern.hpp"

namespace wirax {

constexpr int maxTargets = 10;

struct FrequencyPlan {
    FrequencyStepping stepping = FrequencyStepping::additive;
    int frequencyCount = 1;
    double startFrequency = 0;      // MHz
    double frequencyIncrement = 0;  // MHz, or a factor
};

// The weights of the merit's rows, each the card weight times 1.253313. The RP card sets the G/T and
// efficiency weights of its request; the KH card's back-lobe weight holds until another KH card,
// across analysis runs and evaluations. An impedance target carries its own weight.
struct MeritWeights {
    double gtWeight = 0;
    double efficiencyWeight = 0;
    double backLobeWeight = 0;
};

// A weight read from a real field of its card (F1 .. F6), times 1.253313.
struct WeightField {
    int field;
    double MeritWeights::*weight;
};
// Set by each RP card for the analysis it asks for; 0 again at the start of every analysis run.
constexpr WeightField requestWeights[] = {{3, &MeritWeights::gtWeight}, {4, &MeritWeights::efficiencyWeight}};
// Set by each KH card; they hold until the next KH card, across analysis runs and evaluations.
constexpr WeightField kernelCardWeights[] = {{2, &MeritWeights::backLobeWeight}};

// The weights of one of those tables, from one record into another.
template <std::size_t N>
void copyWeights(const WeightField (&fields)[N], const MeritWeights& from, MeritWeights& to) {
    for (const WeightField& w : fields) to.*w.weight = from.*w.weight;
}

// A source or network port in the order of the model deck's cards: the figures of a pass and the
// impedance targets name it.
struct PortRef {
    PortKind kind = PortKind::source;
    SourceKind sourceKind = SourceKind::appliedField;  // a source's kind
    int card = 0;                                      // 1-based among the EX, NT and TL cards
    int port = 1;                                      // 1 or 2 of a network card
    int tag = 0;
    int segment = 0;
    int source = 0;  // a source's 1-based position in the source table; 0 for a network port
};

inline bool isSourceOf(const PortRef& port, SourceKind kind) {
    return port.kind == PortKind::source && port.sourceKind == kind;
}

// An impedance wanted at a port: its two merit rows.
struct ImpedanceTarget {
    PortRef port;
    Complex targetImpedance{0.0, 0.0};
    double targetWeight = 0;  // card weight * 1.253313
};

// An RP card: what it asks the analysis of the tables before it for.
struct AnalysisRequest {
    AnalysisMode analysisMode = AnalysisMode::optimize;  // the card's mode on the first evaluation only
    PatternRequest pattern;
    MeritWeights weights;  // those of requestWeights; the others 0
};

struct ControlTables {
    FrequencyPlan frequencyPlan;
    std::vector<LoadEntry> loads;
    SourceTable sources;
    std::vector<NetworkEntry> networks;
    std::vector<PortRef> ports;            // every source and network port, in deck order
    std::vector<ImpedanceTarget> targets;  // in deck order
    PatternRequest pattern;
    double approximationDistance = 1.0;  // wavelengths
    bool extendedKernel = false;
};

}  // namespace wirax
