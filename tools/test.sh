#!/usr/bin/env bash
# Builds and runs every test twice: an optimized build, and a debug build with AddressSanitizer,
# UndefinedBehaviorSanitizer, the debug assertions and the standard library's assertions. Then a
# debug build with ThreadSanitizer runs the tests that use threads, each fuzz target is fuzzed for
# 30 s (tools/fuzz.sh, any finding failing the run), and clang-format checks the sources. The test
# programs trap invalid operations and divisions by zero in every build.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/ensure-packages.sh
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 600

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DWIRAX_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 1200

# ThreadSanitizer over what runs threads: every driver and app test (the optimizer and the whole
# program, in process and as the instrumented binary) and, in the lower layers, every test whose
# name says Thread, Parallel, Concurrent, Shared, Pool, SideBySide or Replacer. Each selection must find tests.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DWIRAX_TSAN=ON
cmake --build build-tsan -j "$jobs"
tsan_run() {
  # The LAPACK reference of the tests is not instrumented: keep it on the calling thread.
  OPENBLAS_NUM_THREADS=1 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan -j "$jobs" --output-on-failure --timeout 1200 --no-tests=error "$@"
}
tsan_run -L '^(driver|app)$'
tsan_run -LE '^(driver|app)$' -R 'Thread|Parallel|Concurrent|Shared|Pool|SideBySide|Replacer'

tools/fuzz.sh 30

if ! clang-format --version >/dev/null 2>&1; then
  echo "clang-format cannot run: the format check did not happen (tools/ensure-packages.sh installs it)" >&2
  exit 1
fi
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror
echo "All tests passed."
