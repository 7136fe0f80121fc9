// Field of one segment: self term, near neighbours (classic and extended kernel) and the lumped
// far element. Segment of 0.025 wavelength, radius 0.001 wavelength (a 20-segment half-wave dipole).
#include <benchmark/benchmark.h>

#include "kernel/field.hpp"

namespace {

struct Observation {
    double x, y, z, aObs;
    int segmentOffset;  // observation minus source segment, 0 for the self term
};

wirax::FieldContext sourceContext(int extended) {
    wirax::FieldContext fc;
    fc.source.length = 0.025;
    fc.source.radius = 0.001;
    fc.source.direction[2] = 1.0;
    fc.source.minusEnd = fc.source.plusEnd = wirax::EndKind::smooth;
    fc.settings.extendedKernel = extended;
    fc.settings.approximationDistance = 1.0;
    return fc;
}

void runField(benchmark::State& state, int extended, Observation o) {
    wirax::FieldContext fc = sourceContext(extended);
    for (auto _ : state) {
        benchmark::DoNotOptimize(o);
        wirax::SegmentField f = fieldOfSegment(fc, o.x, o.y, o.z, o.aObs, o.segmentOffset);
        benchmark::DoNotOptimize(f);
    }
}

void Self(benchmark::State& s) {
    runField(s, 0, {0.001, 0, 0, 0.001, 0});
}
void SelfExtended(benchmark::State& s) {
    runField(s, 1, {0.001, 0, 0, 0.001, 0});
}
void NeighbourOnAxis(benchmark::State& s) {
    runField(s, 0, {0, 0, 0.025, 0.001, 1});
}
void NeighbourOnAxisExtended(benchmark::State& s) {
    runField(s, 1, {0, 0, 0.025, 0.001, 1});
}
void ParallelWire(benchmark::State& s) {
    runField(s, 0, {0.2, 0, 0.1, 0.001, 1});
}
void ParallelWireExtended(benchmark::State& s) {
    runField(s, 1, {0.2, 0, 0.1, 0.001, 1});
}
void LumpedFar(benchmark::State& s) {
    runField(s, 0, {1.2, 0.3, 0.4, 0.001, 1});
}

}  // namespace

BENCHMARK(Self);
BENCHMARK(SelfExtended);
BENCHMARK(NeighbourOnAxis);
BENCHMARK(NeighbourOnAxisExtended);
BENCHMARK(ParallelWire);
BENCHMARK(ParallelWireExtended);
BENCHMARK(LumpedFar);
