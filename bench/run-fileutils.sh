#!/usr/bin/env bash
# The file utilities (encryption, hashing, splitting) beside the usual command-line programs.
# Usage: bench/run-fileutils.sh [parent folder] [size in MiB] [sections: crypt,hash,split]
# Needs about five times the size under the parent folder (default ${BENCH_DIR:-/dev/shm},
# a memory file system, so the disk does not set the pace), removed at the end.
. "$(dirname "$0")/common.sh"
MIB="${2:-2048}"
SECTIONS="${3:-crypt,hash,split}"
bench_workdir fileutils "${1:-${BENCH_DIR:-/dev/shm}}" $(( MIB * 5 + 64 ))
bench_install
bench_build bench_fileutils
bench_load
build/bench/bench_fileutils "$WORK/run" "$MIB" "$SECTIONS"
