#!/usr/bin/env bash
# Adding photos to a list tool (cold and warm thumbnail cache) beside vipsthumbnail on the
# same files. Usage: bench/run-addfiles.sh [count] [width] [height]   (default 1000 4000 3000)
# Photos and caches go under ${BENCH_DIR:-/tmp/quillo-bench-addfiles}; nothing under $HOME.
set -euo pipefail
cd "$(dirname "$0")/.."
COUNT="${1:-1000}"; W="${2:-4000}"; H="${3:-3000}"
DIR="${BENCH_DIR:-/tmp/quillo-bench-addfiles}"
PHOTOS="$DIR/photos-${COUNT}-${W}x${H}"
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j8 --target bench_addfiles >/dev/null

if [ ! -f "$PHOTOS/.complete" ]; then
  echo "Making $COUNT photos of ${W}x${H} in $PHOTOS"
  rm -rf "$PHOTOS"; mkdir -p "$PHOTOS"
  T="$DIR/tmp"; rm -rf "$T"; mkdir -p "$T"
  # Blurred noise per band: detail like a photo, not a flat picture the decoder skips through.
  for b in r g bl; do
    vips gaussnoise "$T/$b.v" "$W" "$H" --sigma 45 --mean 128
    vips gaussblur "$T/$b.v" "$T/${b}s.v" 1.2
  done
  vips bandjoin "$T/rs.v $T/gs.v $T/bls.v" "$T/rgb.v"
  vips cast "$T/rgb.v" "$T/rgb8.v" uchar
  vips jpegsave "$T/rgb8.v" "$T/base.jpg" --Q 90
  # Every file gets its own bytes after the end of the picture, so each has its own digest
  # (and its own cache entry) while decoding the same.
  for i in $(seq -w 1 "$COUNT"); do
    { cat "$T/base.jpg"; printf 'quillo-bench-%s' "$i"; } > "$PHOTOS/photo_$i.jpg"
  done
  rm -rf "$T"; touch "$PHOTOS/.complete"
fi
echo "photo size: $(du -h "$PHOTOS/photo_$(printf "%0${#COUNT}d" 1).jpg" | cut -f1), total $(du -sh "$PHOTOS" | cut -f1)"

WORK="$DIR/work"; rm -rf "$WORK"; mkdir -p "$WORK"
cat "$PHOTOS"/*.jpg > /dev/null   # same page-cache state for both programs
echo "== list tool (add files: size, digest, thumbnail, display)"
build/bench/bench_addfiles "$PHOTOS" "$WORK" 2>/dev/null | grep -v ' - INFO - '

echo "== vipsthumbnail -s 200x200 on the same files"
for run in first second; do
  OUT="$DIR/vipsthumbnail-out"; rm -rf "$OUT"; mkdir -p "$OUT"
  start=$(date +%s.%N)
  find "$PHOTOS" -name '*.jpg' -print0 | xargs -0 vipsthumbnail -s 200x200 -o "$OUT/%s.jpg"
  end=$(date +%s.%N)
  awk -v n="$COUNT" -v s="$start" -v e="$end" -v r="$run" \
    'BEGIN { t = e - s; printf "%-6s run      %.2f s  %.1f files/s\n", r, t, n / t }'
done
