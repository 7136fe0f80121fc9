#pragma once
// The driver's own stages of an analysis request: the frequency, the header, the scaling, the line
// lengths, the elapsed time and the checks that no result of no finite value goes on. The pipeline
// itself is in evaluation.cpp.
#include <string>
#include <vector>

#include "platform/clock.hpp"

namespace wirax {

struct KernelSettings;
struct ControlTables;
struct TargetLists;
struct NetworkSolution;
struct NetworkEntry;
struct AnalysisSummary;
struct EvaluationInputs;
struct FrequencyPlan;
struct GeometryRun;
struct MeritWeights;
struct SegmentTable;
class OutputSink;

// The frequency of pass p (0-based) by the FR card's rule, MHz.
double passFrequency(const FrequencyPlan& plan, int p);
// The same, checked: positive, and the frequency the parameter deck's geometry was read at.
double passFrequencyChecked(const FrequencyPlan& plan, int p, const GeometryRun& geometry);
// The version header and the weight lines (first evaluation only).
void writeRunHeader(OutputSink& screen, const ControlTables& control, const GeometryRun& geometry,
                    const MeritWeights& weights, double frequencyMHz);
// Centres, lengths and radii from metres to wavelengths (scale: 1 / wavelength), once per analysis run.
void scaleToWavelengths(SegmentTable& segments, double scale);
// The length of a line given as 0: straight between the port centres (metres).
void completeLineLengths(std::vector<NetworkEntry>& networks, const SegmentTable& segments,
                         double wavelength);
// The elapsed-time line of the first evaluations.
void writeElapsedTime(OutputSink& screen, ClockFunction clock, const EvaluationInputs& in);
KernelSettings kernelSettings(const ControlTables& control);

// A result that is not a finite number stops the run, naming the quantity and the frequency of the
// pass (MHz): it would print as asterisks and, in an optimization, drop silently out of the merit.
void requireFinite(double value, const std::string& quantity, double frequencyMHz);
// The source impedances, the impedances at the target ports, the input power and the network loss.
void checkSolvedNetworks(const NetworkSolution& solved, const TargetLists& targets, double frequencyMHz);
// The losses, the radiated power and the efficiency of the power budget.
void checkPowerBudget(const AnalysisSummary& summary);
// The forward and integrated gains and G/T.
void checkPatternResults(const AnalysisSummary& summary);

}  // namespace wirax
