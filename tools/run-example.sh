#!/usr/bin/env bash
# Builds wirax and runs one bundled example (default: yagi3) in a scratch directory, so the
# repository stays clean. Usage: tools/run-example.sh [example-name]
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
tools/ensure-packages.sh
example=${1:-yagi3}
[ -d "examples/$example" ] || { echo "No example named $example in examples/" >&2; exit 1; }
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target wirax >/dev/null
scratch=$(mktemp -d "${TMPDIR:-/tmp}/wirax-$example-XXXXXX")
cp "examples/$example/INPUT.WAM" "examples/$example/PARNR.WAM" "$scratch/"
echo "Running examples/$example in $scratch"
cd "$scratch"
status=0
"$repo/build/wirax" < /dev/null || status=$?
echo "Exit status $status; listings are in $scratch:"
ls "$scratch"
exit "$status"
