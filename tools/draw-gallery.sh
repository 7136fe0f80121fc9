#!/usr/bin/env bash
# Redraws the README's pictures in docs/gallery from fresh runs of the examples. The pictures are
# drawn small and reduced to 256 colours so that the repository stays light.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target wirax >/dev/null
scratch=$(mktemp -d "${TMPDIR:-/tmp}/wirax-gallery-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# example, picture of wirax-plot, name in the gallery
pictures=(
  "yagi3 geometry yagi3-geometry"
  "yagi3 convergence yagi3-convergence"
  "yagi6-sweep frequency yagi6-sweep-frequency"
  "yagi6-pattern pattern-mode2 yagi6-pattern"
  "helix geometry helix-geometry"
)
mkdir -p docs/gallery
for entry in "${pictures[@]}"; do
  read -r example picture name <<<"$entry"
  dir="$scratch/$example"
  if [ ! -d "$dir" ]; then
    mkdir "$dir"
    cp "examples/$example/INPUT.WAM" "examples/$example/PARNR.WAM" "$dir/"
    (cd "$dir" && "$repo/build/wirax" </dev/null >run.log 2>&1) || true
    /usr/bin/python3 plot/wirax-plot "$dir" --log "$dir/run.log" --dpi 60 >/dev/null
  fi
  /usr/bin/python3 -c 'import sys; from PIL import Image
Image.open(sys.argv[1]).convert("RGB").quantize(256, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.NONE).save(sys.argv[2], optimize=True)' \
    "$dir/wirax-$picture.png" "docs/gallery/$name.png"
  echo "docs/gallery/$name.png"
done
