#!/usr/bin/env bash
# Builds and runs the file-utility benchmark; the big files it makes are removed at the end.
# Usage: bench/run-fileutils.sh [work folder] [size in MiB] [sections: crypt,hash,split]
set -euo pipefail
cd "$(dirname "$0")/.."
WORK="${1:-/dev/shm/fileutils-bench}"
MIB="${2:-2048}"
SECTIONS="${3:-crypt,hash,split}"
bash scripts/build.sh >/dev/null
trap 'rm -rf "$WORK"' EXIT
build/bench/bench_fileutils "$WORK" "$MIB" "$SECTIONS"
