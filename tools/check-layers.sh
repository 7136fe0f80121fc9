#!/usr/bin/env bash
# Fails when a source includes a header of a higher layer. The layers, lowest first:
#   platform <- geometry <- kernel <- solution <- driver <- app (and fuzz, bench and python, beside app)
# Each folder may include its own headers and those of the folders to its left. The tests of the
# physics layers (tests/platform .. tests/solution) may check a stage through the physics above it
# (a fill through the solve), but never reach the driver or the app; support/deck_fixture.hpp
# counts as driver. The evaluation's own records (driver/evaluation_state.hpp) stay inside driver/:
# every test, the driver's too, reaches the driver through headers that take plain values. The build enforces the layering of the program through per-layer include
# roots; this check names every offending line. Above the driver only its entry point is in reach:
# app/, fuzz/, bench/, python/ and the program's tests (tests/app) include driver/engine.hpp and
# nothing else of driver/.
set -euo pipefail
cd "$(dirname "$0")/.."
layers=(platform geometry kernel solution driver app)
rank() {
    local i
    # The fuzz targets, the benchmarks and the Python module stand beside the program's entry.
    [ "$1" = fuzz ] || [ "$1" = bench ] || [ "$1" = python ] && set -- app
    for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }; done
    echo -1
}
faults=0
for dir in "${layers[@]}" fuzz bench python "${layers[@]/#/tests/}"; do
    [ -d "$dir" ] || continue
    own=$(rank "${dir#tests/}")
    physicsTop=$(rank solution)
    [ "$dir" != "${dir#tests/}" ] && [ "$own" -lt "$physicsTop" ] && own=$physicsTop
    while IFS= read -r hit; do
        file=${hit%%:*}
        rest=${hit#*:}
        line=${rest%%:*}
        target=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z_]*\)\/.*/\1/p' <<<"${rest#*:}")
        grep -q '"support/deck_fixture.hpp"' <<<"${rest#*:}" && target=driver
        [ -n "$target" ] || continue
        other=$(rank "$target")
        if [ "$other" -gt "$own" ]; then
            echo "$file:$line: $dir/ includes $target/ (upward)"
            faults=$((faults + 1))
        fi
    done < <(grep -rn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir" || true)
done
for dir in app fuzz bench python tests/app; do
    [ -d "$dir" ] || continue
    while IFS= read -r hit; do
        echo "${hit%%:*}:$(cut -d: -f2 <<<"$hit"): $dir/ includes driver/ beyond driver/engine.hpp"
        faults=$((faults + 1))
    done < <(grep -rn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"driver/' "$dir" | grep -v '"driver/engine.hpp"' || true)
done
for dir in tests app fuzz bench python; do
    [ -d "$dir" ] || continue
    while IFS= read -r hit; do
        echo "${hit%%:*}:$(cut -d: -f2 <<<"$hit"): $dir/ includes the evaluation's records, which stay inside driver/"
        faults=$((faults + 1))
    done < <(grep -rn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"driver/evaluation_state.hpp"' "$dir" || true)
done
if [ "$faults" -gt 0 ]; then
    echo "Layering check failed: $faults upward include(s)."
    exit 1
fi
echo "Layering check passed."
