#!/usr/bin/env bash
# Builds and runs the benchmarks (field kernel, matrix fill, factorization). Extra arguments go to
# the benchmark program, e.g. --benchmark_filter=Factor.
set -euo pipefail
cd "$(dirname "$0")/.."
WIRAX_BENCHMARKS=ON tools/ensure-packages.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DWIRAX_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j "$(nproc 2>/dev/null || echo 2)" --target wirax_bench
build-bench/wirax_bench "$@"
