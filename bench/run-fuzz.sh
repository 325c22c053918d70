#!/usr/bin/env bash
# The long fuzz run: every fuzz target until it has made RUNS executions (default a million),
# at most HOURS hours each (default 2), with the executions per second of each. Builds into
# build-fuzz/ like scripts/fuzz.sh, which does the work; FUZZ_JOBS targets run at once
# (default 2). Usage: bench/run-fuzz.sh [RUNS] [TARGET|all]
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-1000000}"
what="${2:-all}"
hours="${HOURS:-2}"
FUZZ_RUNS="$runs" exec bash scripts/fuzz.sh "$what" "$(( hours * 3600 ))"
