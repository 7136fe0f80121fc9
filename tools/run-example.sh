#!/usr/bin/env bash
# Builds wirax and runs one bundled example (default: yagi3) in a scratch directory, so the
# repository stays clean. Usage: tools/run-example.sh [example-name]
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
WIRAX_PLOT_OPTIONAL=1 tools/ensure-packages.sh
example=${1:-yagi3}
[ -d "examples/$example" ] || { echo "No example named $example in examples/" >&2; exit 1; }
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target wirax >/dev/null
scratch=$(mktemp -d "${TMPDIR:-/tmp}/wirax-$example-XXXXXX")
cp "examples/$example/INPUT.WAM" "examples/$example/PARNR.WAM" "$scratch/"
echo "Running examples/$example in $scratch"
cd "$scratch"
set +e
"$repo/build/wirax" < /dev/null 2>&1 | tee run.log
status=${PIPESTATUS[0]}
set -e
echo "Exit status $status; listings are in $scratch:"
ls "$scratch"
# The pictures are a bonus: without matplotlib the run still counts, with one line saying why.
if /usr/bin/python3 -c 'import matplotlib, numpy' 2>/dev/null; then
  /usr/bin/python3 "$repo/plot/wirax-plot" "$scratch" --log run.log || true # it says why, in one line
  # the best design analysed afresh in $scratch/inspect: full pattern, band sweep, checks
  /usr/bin/python3 "$repo/plot/wirax-inspect" "$scratch" --log run.log --wirax "$repo/build/wirax" || true
else
  echo "No report: wirax-plot needs /usr/bin/python3 with matplotlib and numpy (python3-matplotlib python3-numpy)"
fi
exit "$status"
