#!/usr/bin/env bash
# The PDF tools beside pdftoppm and qpdf on the same documents: rendering 200 pages, merging 50
# documents, splitting 2,000 pages at 200 bookmarks, adding 100 PDFs to the merge page; and, when
# named, three renders at once of pages near the pixel bound ("giant": needs about 2.5 GB of
# memory, and reports the renderers' memory at its peak).
# Usage: bench/run-pdf.sh [render|merge|toc|add|giant ...]   (default: the first four)
# Needs about 400 MiB under ${BENCH_DIR:-/tmp}, removed at the end.
. "$(dirname "$0")/common.sh"
bench_workdir pdf "${BENCH_DIR:-/tmp}" 400
bench_install
bench_build bench_pdf plugins
bench_say "documents are made first; $(bench_load)"
build/bench/bench_pdf "$WORK/run" "$@" 2>/dev/null | grep -v ' - INFO - '
