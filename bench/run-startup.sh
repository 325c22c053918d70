#!/usr/bin/env bash
# Start to first window of the toolbox beside the smallest Qt window, started in turn in one run.
# Usage: bench/run-startup.sh [runs]   (default 20)
# Needs a few MiB under ${BENCH_DIR:-/tmp} (a fake home and a private X display), removed at the end.
. "$(dirname "$0")/common.sh"
RUNS="${1:-20}"
bench_workdir startup "${BENCH_DIR:-/tmp}" 10
bench_install
bench_build quilloTool bench_startup minimal_window
bench_xvfb
bench_say "$RUNS starts of each program, in turn; $(bench_load)"
build/bench/bench_startup build/bin/quilloTool build/bench/minimal_window "$RUNS"
