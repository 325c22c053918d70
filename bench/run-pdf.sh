#!/usr/bin/env bash
# The PDF tools beside pdftoppm and qpdf on the same documents: rendering 200 pages, merging 50
# documents, splitting 2,000 pages at 200 bookmarks, adding 100 PDFs to the merge page.
# Usage: bench/run-pdf.sh [render|merge|toc|add ...]   (default: all four)
# Needs about 400 MB under ${BENCH_DIR:-/tmp/quillo-bench-pdf}, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
DIR="${BENCH_DIR:-/tmp/quillo-bench-pdf}"
command -v qpdf >/dev/null && command -v pdftoppm >/dev/null || bash scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "building bench_pdf"
cmake --build build -j"$(nproc)" --target bench_pdf plugins >/dev/null
rm -rf "$DIR"; mkdir -p "$DIR"
trap 'rm -rf "$DIR"' EXIT
echo "working in $DIR (documents are made first); load: $(cut -d" " -f1-3 /proc/loadavg) on $(nproc) cores"
build/bench/bench_pdf "$DIR" "$@" 2>/dev/null | grep -v ' - INFO - '
