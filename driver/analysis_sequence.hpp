#pragma once
// The driver's own stages of an analysis request: the frequency, the header, the scaling, the line
// lengths, the elapsed time and the checks that no result of no finite value goes on. The pipeline
// itself is in evaluation.cpp.
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/complex.hpp"

namespace wirax {

class OutputSink;
struct EvaluationInputs;
struct GeometryRun;
struct MeritWeights;
struct KernelSettings;
struct ControlTables;
struct ImpedanceTarget;
struct NetworkEntry;
struct PortRef;
struct SegmentTable;
struct NetworkSolution;
struct AnalysisSummary;

struct FrequencyPlan;
// The frequency of pass p (0-based) by the FR card's rule, MHz.
double passFrequency(const FrequencyPlan& plan, int p);
// The same, checked: positive, and the frequency the parameter deck's geometry was read at.
double passFrequencyChecked(const FrequencyPlan& plan, int p, const GeometryRun& geometry);
// The version header and the weight lines (first evaluation only).
void writeRunHeader(OutputSink& screen, const ControlTables& control, const GeometryRun& geometry,
                    const MeritWeights& weights, double frequencyMHz);
// The network cards as the pass solves them: a line whose length is given as 0 or less takes the
// straight distance between its port centres (segments in wavelengths, the length in metres).
std::vector<NetworkEntry> completeLineLengths(const std::vector<NetworkEntry>& networks,
                                              const SegmentTable& segments, double wavelength);
// The elapsed-time line of the first evaluations: the first cycle's, but for its derivatives.
bool showsElapsedTime(const EvaluationInputs& in);
void writeElapsedTime(OutputSink& screen, ClockFunction clock, const EvaluationInputs& in);
KernelSettings kernelSettings(const ControlTables& control);

// A result that is not a finite number stops the run, naming the quantity and the frequency of the
// pass (MHz): it would print as asterisks and, in an optimization, drop silently out of the merit.
void requireFinite(double value, const std::string& quantity, double frequencyMHz);
// The source impedances, the impedances at the target ports, the input power and the network loss.
void checkSolvedNetworks(const NetworkSolution& solved, const ControlTables& control, double frequencyMHz);
// The impedance the networks' solution found at a port (ohms); 0 for a source it did not solve, as
// one whose card follows the RP card.
Complex solvedImpedance(const NetworkSolution& solved, const PortRef& port);
// The losses, the radiated power and the efficiency of the power budget.
void checkPowerBudget(const AnalysisSummary& summary);
// The forward and integrated gains and G/T.
void checkPatternResults(const AnalysisSummary& summary);

}  // namespace wirax
