#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are present: installs them when run as root,
# otherwise stops with the exact command to run.
set -euo pipefail
needed=(g++ cmake make libgtest-dev libopenblas-pthread-dev)
[ "${WIRAX_FUZZ:-OFF}" = ON ] && needed+=(clang libclang-rt-dev)  # libFuzzer, for tools/fuzz.sh
[ "${WIRAX_BENCHMARKS:-OFF}" = ON ] && needed+=(libbenchmark-dev)
# tools/sweep runs designs side by side with GNU parallel and reads its tables with Python's CSV
# module; its tests start a single-node Slurm.
needed+=(parallel python3 slurm-wlm munge)
# tools/test.sh checks the format of every source.
needed+=(clang-format)
# wirax-plot and its tests: Debian's own Python 3 with matplotlib and numpy; the Python module wirax
# also its headers and pybind11, and its global-search example scipy. A plain user running an
# example (WIRAX_PLOT_OPTIONAL=1) goes on without them; the example then says it drew no report.
if [ "${WIRAX_PLOT_OPTIONAL:-0}" != 1 ] || [ "$(id -u)" -eq 0 ]; then
  needed+=(python3 python3-matplotlib python3-numpy python3-dev pybind11-dev python3-scipy)
fi
# The tests open the reports in headless Chromium (skipped without it); a plain user does not need it.
if [ "${WIRAX_PLOT_OPTIONAL:-0}" != 1 ]; then
  needed+=(chromium)
fi
missing=()
for p in "${needed[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
