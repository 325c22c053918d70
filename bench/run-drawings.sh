#!/usr/bin/env bash
# Peak memory of converting a drawing that declares a large picture: a few bytes of SVG asking
# for 14,000 x 14,000 pixels (196 MP, just under the 200 MP cap) converted to PNG. Drawn once,
# the picture takes 4 bytes a pixel (about 750 MiB); every further copy would add as much.
# Usage: bench/run-drawings.sh [parent folder]   (default ${BENCH_DIR:-/tmp}; needs about 50 MiB)
. "$(dirname "$0")/common.sh"
bench_workdir drawings "${1:-${BENCH_DIR:-/tmp}}" 50
bench_install
bench_build bench_images
BIN=build/bench/bench_images

mkdir -p "$WORK/in" "$WORK/out"
printf '<svg xmlns="http://www.w3.org/2000/svg" width="14000" height="14000"><rect width="14000" height="14000" fill="#2060c0"/></svg>' >"$WORK/in/large.svg"
bench_say "converting a drawing of 14000 x 14000 pixels to PNG:"
/usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$BIN" drawing "$WORK/in" "$WORK/out" >/dev/null
read -r seconds kib <"$WORK/time.txt"
printf "  %.2f s, peak %d MiB (one picture: %d MiB)\n" "$seconds" $(( kib / 1024 )) $(( 14000 * 14000 * 4 / 1048576 ))
identify "$WORK/out/large.png"
