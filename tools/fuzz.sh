#!/usr/bin/env bash
# Coverage-guided fuzzing under AddressSanitizer and UndefinedBehaviorSanitizer: builds the fuzz
# targets with clang in build-fuzz/ and runs each for SECONDS seconds (default 30), starting from the
# example decks, the seed decks of fuzz/seeds/ and the earlier findings in fuzz/regressions/. Any
# finding fails the run; its input is kept in build-fuzz/findings/ (mend the fault, then add the
# input to fuzz/regressions/ as NAME.pair).
# Usage: tools/fuzz.sh [SECONDS]
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.."
WIRAX_FUZZ=ON tools/ensure-packages.sh
seconds=${1:-30}
jobs=$(nproc 2>/dev/null || echo 2)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWIRAX_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs"

# A deck pair is the model deck, a line "%%", the parameter deck; the card reader takes the same
# files as lines.
here=$(pwd)  # absolute paths: the analysis target runs in a directory of its own
seeds=$here/build-fuzz/seeds
rm -rf "$seeds" build-fuzz/corpus
mkdir -p "$seeds" build-fuzz/findings
for d in examples/* tests/app/data/*; do
  [ -f "$d/INPUT.WAM" ] && [ -f "$d/PARNR.WAM" ] || continue
  { cat "$d/INPUT.WAM"; printf '\n%%%%\n'; cat "$d/PARNR.WAM"; } >"$seeds/$(basename "$d").pair"
done
cp fuzz/seeds/*.pair fuzz/regressions/*.pair "$seeds/"

# The analysis target's listings go to a scratch directory (in memory where there is one), removed
# however the run ends.
scratch=$(mktemp -d "$( [ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/wirax-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export WIRAX_FUZZ_SCRATCH=$scratch

for target in card_reader analysis; do
  corpus=$here/build-fuzz/corpus/$target
  mkdir -p "$corpus"
  log=build-fuzz/$target.log
  echo "fuzz_$target: $seconds s"
  # One pass over wires hundreds of wavelengths long takes some 15 s under the sanitizers: only a
  # unit past 120 s is taken for a hang.
  if ! "build-fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=120 -rss_limit_mb=2048 -max_len=8192 \
      -artifact_prefix="$here/build-fuzz/findings/$target-" "$corpus" "$seeds" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz_$target found a fault; its input is in build-fuzz/findings/" >&2
    exit 1
  fi
  grep -E '^(#[0-9]+|Done)' "$log" | tail -n 2
done
echo "Fuzzing found nothing."
