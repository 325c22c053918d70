#!/usr/bin/env bash
# Converting 12 EPUBs to DOCX on the "Book to Word" page beside ebook-convert run by hand with
# three processes at once, same files, rounds alternating.
# Usage: bench/run-books.sh [count] [rounds]   (default 12 3)
# Needs about 20 MB under ${BENCH_DIR:-/tmp/quillo-bench-books}, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
COUNT="${1:-12}"; ROUNDS="${2:-3}"
DIR="${BENCH_DIR:-/tmp/quillo-bench-books}"
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
command -v ebook-convert >/dev/null || bash scripts/install-deps.sh
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "Building bench_books"
cmake --build build -j8 --target bench_books >/dev/null

rm -rf "$DIR"; mkdir -p "$DIR/books" "$DIR/src"
trap 'rm -rf "$DIR"' EXIT
echo "Making one book of about 40 chapters, then $COUNT copies of it"
{
  echo "<html><head><title>Bench</title></head><body>"
  for c in $(seq 1 40); do
    echo "<h1>Chapter $c</h1>"
    for p in $(seq 1 12); do
      echo "<p>Paragraph $p of chapter $c. The river ran on past the mill and the bridge, and the town listened to it all night.</p>"
    done
  done
  echo "</body></html>"
} > "$DIR/src/bench.html"
ebook-convert "$DIR/src/bench.html" "$DIR/src/base.epub" --title "Bench book" --authors "Ann Smith" >/dev/null
for i in $(seq -w 1 "$COUNT"); do
  cp "$DIR/src/base.epub" "$DIR/books/book_$i.epub"
done
echo "book size: $(du -h "$DIR/src/base.epub" | cut -f1)"
echo "Running $ROUNDS rounds of each (the machine may be shared with other builds)"
build/bench/bench_books "$DIR/books" "$DIR/work" "$ROUNDS" 2>/dev/null | grep -v ' - INFO - '
