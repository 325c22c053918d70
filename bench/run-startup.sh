#!/usr/bin/env bash
# Start to first window of the toolbox beside the smallest Qt window, started in turn in one run.
# Usage: bench/run-startup.sh [runs]   (default 20)
# Needs a few MiB under ${BENCH_DIR:-/tmp} (a fake home and a private X display), removed at the end.
# Two runs: with a session bus of the run's own, as on a desktop (the target is met there), and
# without one, where Qt launches a bus through the X display at each start.
. "$(dirname "$0")/common.sh"
RUNS="${1:-20}"
bench_workdir startup "${BENCH_DIR:-/tmp}" 10
bench_install
bench_build quilloTool bench_startup minimal_window
bench_xvfb
# Both runs are made whatever the first one shows; the script fails if either misses the target.
status=0
bench_say "$RUNS starts of each program, in turn, with a session bus; $(bench_load)"
dbus-run-session -- build/bench/bench_startup build/bin/quilloTool build/bench/minimal_window "$RUNS" || status=1
bench_say "$RUNS starts of each program, in turn, without a session bus; $(bench_load)"
build/bench/bench_startup build/bin/quilloTool build/bench/minimal_window "$RUNS" || status=1
exit "$status"
