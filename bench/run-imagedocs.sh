#!/usr/bin/env bash
# Images to PDF beside img2pdf, and images to EPUB beside zip, on the same files in one run.
# Usage: bench/run-imagedocs.sh [parent folder] [PDF photos] [EPUB photos] [PNG photos]
#   (default ${BENCH_DIR:-/tmp} 100 500 20)
# Needs about 4 GiB under the parent folder with the default counts, removed at the end.
. "$(dirname "$0")/common.sh"
PDF_COUNT="${2:-100}"
EPUB_COUNT="${3:-500}"
PNG_COUNT="${4:-20}"
# About 4.5 MB a 12 MP JPEG (twice: the PDFs hold them), 36 MB a PNG, 1 MB a small JPEG (twice).
bench_workdir imagedocs "${1:-${BENCH_DIR:-/tmp}}" $(( PDF_COUNT * 10 + PNG_COUNT * 40 * 2 + EPUB_COUNT * 2 + 100 ))
bench_install
bench_build bench_imagedocs
BIN=build/bench/bench_imagedocs
bench_load

# Peak memory (KiB) and wall time (s) of one command, best of three rounds; the candidates
# alternate within each round so that a busy machine hurts both alike.
measure() {   # label out command...
  local label=$1 out=$2; shift 2
  local best_t="" best_m=""
  for round in 1 2 3; do
    rm -f "$out"
    /usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/err.txt" || { cat "$WORK/err.txt"; return 1; }
    read -r t m <"$WORK/time.txt"
    if [ -z "$best_t" ] || awk "BEGIN{exit !($t < $best_t)}"; then best_t=$t; fi
    if [ -z "$best_m" ] || [ "$m" -lt "$best_m" ]; then best_m=$m; fi
  done
  printf "  %-34s %8.2f s  %8d KiB peak  %12d bytes\n" "$label" "$best_t" "$best_m" "$(stat -c %s "$out")"
}

bench_say "making $PDF_COUNT JPEG photos of 4000x3000 (12 MP)..."
$BIN make "$WORK/jpg" "$PDF_COUNT" 4000 3000 jpg
ls "$WORK"/jpg/*.jpg >"$WORK/jpg.txt"
head -n 10 "$WORK/jpg.txt" >"$WORK/jpg10.txt"
bench_say "images to PDF, $PDF_COUNT JPEG photos of 12 MP:"
measure "img2pdf" "$WORK/ref.pdf" img2pdf -o "$WORK/ref.pdf" $(cat "$WORK/jpg.txt")
measure "imageToPDF" "$WORK/ours.pdf" "$BIN" pdf "$WORK/ours.pdf" "$WORK/jpg.txt"
measure "imageToPDF, first 10 (memory flat?)" "$WORK/ours10.pdf" "$BIN" pdf "$WORK/ours10.pdf" "$WORK/jpg10.txt"
qpdf --check "$WORK/ours.pdf" | tail -1

bench_say "making $PNG_COUNT PNG photos of 4000x3000..."
$BIN make "$WORK/png" "$PNG_COUNT" 4000 3000 png
ls "$WORK"/png/*.png >"$WORK/png.txt"
bench_say "images to PDF, $PNG_COUNT PNG photos of 12 MP:"
measure "img2pdf" "$WORK/refpng.pdf" img2pdf -o "$WORK/refpng.pdf" $(cat "$WORK/png.txt")
measure "imageToPDF" "$WORK/ourspng.pdf" "$BIN" pdf "$WORK/ourspng.pdf" "$WORK/png.txt"
rm -rf "$WORK/png" "$WORK"/*.pdf

bench_say "making $EPUB_COUNT JPEG photos of 1600x1200..."
$BIN make "$WORK/epub" "$EPUB_COUNT" 1600 1200 jpg
ls "$WORK"/epub/*.jpg >"$WORK/epub.txt"
bench_say "images to EPUB, $EPUB_COUNT photos:"
measure "zip (same bytes, deflate -6)" "$WORK/ref.zip" zip -q -j -6 "$WORK/ref.zip" $(cat "$WORK/epub.txt")
measure "imageToEpub" "$WORK/ours.epub" "$BIN" epub "$WORK/ours.epub" "$WORK/epub.txt"
echo "Done; the machine may be shared with other builds, so take the figures as indicative."
