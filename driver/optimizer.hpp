#pragma once
// The program driver and the damped least-squares optimization loop.
#include "driver/evaluation.hpp"

namespace wirax {

class OutputSink;
class KeySource;

// The whole program: opens INPUT.WAM and PARNR.WAM in the current directory and runs
// optimizeDesign with the real analysis. Returns at a normal end; errors are fatal stops.
void runProgram(OutputSink& screen, KeySource& keyboard);

}  // namespace wirax
