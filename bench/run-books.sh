#!/usr/bin/env bash
# Converting 12 EPUBs to DOCX on the "Book to Word" page beside ebook-convert run by hand with
# three processes at once, same files, rounds alternating.
# Usage: bench/run-books.sh [count] [rounds]   (default 12 3)
# Needs about 50 MiB under ${BENCH_DIR:-/tmp}, removed at the end.
. "$(dirname "$0")/common.sh"
COUNT="${1:-12}"; ROUNDS="${2:-3}"
bench_workdir books "${BENCH_DIR:-/tmp}" $(( 20 + COUNT * 3 ))
bench_install
bench_build bench_books plugins
mkdir -p "$WORK/books" "$WORK/src"
bench_say "making one book of about 40 chapters, then $COUNT copies of it"
{
  echo "<html><head><title>Bench</title></head><body>"
  for c in $(seq 1 40); do
    echo "<h1>Chapter $c</h1>"
    for p in $(seq 1 12); do
      echo "<p>Paragraph $p of chapter $c. The river ran on past the mill and the bridge, and the town listened to it all night.</p>"
    done
  done
  echo "</body></html>"
} > "$WORK/src/bench.html"
ebook-convert "$WORK/src/bench.html" "$WORK/src/base.epub" --title "Bench book" --authors "Ann Smith" >/dev/null
for i in $(seq -w 1 "$COUNT"); do
  cp "$WORK/src/base.epub" "$WORK/books/book_$i.epub"
done
echo "book size: $(du -h "$WORK/src/base.epub" | cut -f1)"
bench_say "running $ROUNDS rounds of each; $(bench_load)"
build/bench/bench_books "$WORK/books" "$WORK/work" "$ROUNDS" 2>/dev/null | grep -v ' - INFO - '
