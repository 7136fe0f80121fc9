#pragma once
// The driver's own stages of an analysis request: the frequency, the header, the scaling, the line
// lengths and the elapsed time. The pipeline itself is in evaluation.cpp.

namespace wirax {

struct EvaluationContext;
struct KernelSettings;
struct ControlTables;

// The frequency of the pass into ctx.summary.frequencyMHz, checked against the parameter deck.
void setPassFrequency(EvaluationContext& ctx);
// The version header and the weight lines (first evaluation only).
void writeRunHeader(EvaluationContext& ctx);
// Centres, lengths and radii from metres to wavelengths, once per analysis run.
void scaleToWavelengths(EvaluationContext& ctx);
// The length of a line given as 0: straight between the port centres (metres).
void completeLineLengths(EvaluationContext& ctx);
// The elapsed-time line of the first evaluations.
void writeElapsedTime(EvaluationContext& ctx);
KernelSettings kernelSettings(const ControlTables& control);

}  // namespace wirax
