#!/usr/bin/env bash
# Adding photos to a list tool (cold and warm thumbnail cache) beside vipsthumbnail on the
# same files. Usage: bench/run-addfiles.sh [count] [width] [height]   (default 1000 4000 3000)
# Needs about 5 GB under ${BENCH_DIR:-/tmp} with the default sizes (the photos, their
# thumbnails and vipsthumbnail's), removed at the end.
. "$(dirname "$0")/common.sh"
COUNT="${1:-1000}"; W="${2:-4000}"; H="${3:-3000}"
# A photo of blurred noise takes about 0.4 bytes a pixel at quality 90.
bench_workdir addfiles "${BENCH_DIR:-/tmp}" $(( COUNT * W * H * 4 / 10 / 1048576 + COUNT / 10 + 64 ))
bench_install
bench_build bench_addfiles
PHOTOS="$WORK/photos"
T="$WORK/tmp"
mkdir -p "$PHOTOS" "$T"
bench_say "making $COUNT photos of ${W}x${H}"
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
  if (( 10#$i % 100 == 0 )); then echo "   $i of $COUNT"; fi
done
rm -rf "$T"
echo "photo size: $(du -h "$PHOTOS/photo_$(printf "%0${#COUNT}d" 1).jpg" | cut -f1), total $(du -sh "$PHOTOS" | cut -f1)"

mkdir -p "$WORK/work"
cat "$PHOTOS"/*.jpg > /dev/null   # same page-cache state for both programs
bench_say "list tool (add files: size, digest, thumbnail, display); $(bench_load)"
build/bench/bench_addfiles "$PHOTOS" "$WORK/work" 2>/dev/null | grep -v ' - INFO - '

bench_say "vipsthumbnail -s 200x200 on the same files"
for run in first second; do
  OUT="$WORK/vipsthumbnail-out"; rm -rf "$OUT"; mkdir -p "$OUT"
  start=$(date +%s.%N)
  find "$PHOTOS" -name '*.jpg' -print0 | xargs -0 vipsthumbnail -s 200x200 -o "$OUT/%s.jpg"
  end=$(date +%s.%N)
  awk -v n="$COUNT" -v s="$start" -v e="$end" -v r="$run" \
    'BEGIN { t = e - s; printf "%-6s run      %.2f s  %.1f files/s\n", r, t, n / t }'
done
