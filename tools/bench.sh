#!/usr/bin/env bash
# Builds and runs the benchmarks (field kernel, matrix fill, factorization, the stages of one
# analysis) and then times whole program runs as a user starts them (a 1200-segment analysis, a
# small analysis, a 6-element optimization, each on every CPU the process is given and on one), all
# as ratios to LAPACK zgetrf(1200) in the same run. Extra arguments go to the benchmark program,
# e.g. --benchmark_filter=Factor (whole runs need the zgetrf benchmarks kept). Give it fewer CPUs
# with taskset; it builds with at most 3 jobs (WIRAX_BUILD_JOBS to change that).
set -euo pipefail
cd "$(dirname "$0")/.."
WIRAX_BENCHMARKS=ON tools/ensure-packages.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DWIRAX_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j "${WIRAX_BUILD_JOBS:-3}" --target wirax_bench wirax
build-bench/wirax_bench --wirax="$(pwd)/build-bench/wirax" "$@"
