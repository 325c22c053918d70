#!/usr/bin/env bash
# Start to first window of the toolbox beside the smallest Qt window, in one run.
# Usage: bench/run-startup.sh [runs]   (default 20)
# Needs no extra disk beyond the build: a fake home of a few KiB under /tmp, removed at the end.
# Runs under a private Xvfb display when xvfb is installed, else on the offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS="${1:-20}"
echo "== installing what the benchmark needs (scripts/install-deps.sh)"
bash scripts/install-deps.sh
echo "== building the programs (the first build takes several minutes)"
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target quilloTool bench_startup minimal_window | grep -E '^\[[0-9]+/[0-9]+\]' | awk 'NR % 20 == 1' || true

HOMEDIR="$(mktemp -d /tmp/quillo-bench-startup.XXXXXX)"
XVFB_PID=""
cleanup() {
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
  rm -rf "$HOMEDIR"
}
trap cleanup EXIT
# Nothing of the machine's own home, settings or session bus is used.
export HOME="$HOMEDIR" XDG_CONFIG_HOME="$HOMEDIR/config" XDG_DATA_HOME="$HOMEDIR/data" XDG_CACHE_HOME="$HOMEDIR/cache"
export XDG_RUNTIME_DIR="$HOMEDIR/run"; mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS
if command -v Xvfb >/dev/null; then
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then DISPLAY_NUM=$n; break; fi
  done
  Xvfb ":$DISPLAY_NUM" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":$DISPLAY_NUM" QT_QPA_PLATFORM=xcb
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$DISPLAY_NUM" ] && break; sleep 0.1; done
  echo "== display: Xvfb :$DISPLAY_NUM"
else
  export QT_QPA_PLATFORM=offscreen
  echo "== display: offscreen"
fi
echo "== $RUNS starts of each program, in turn"
build/bench/bench_startup build/bin/quilloTool build/bench/minimal_window "$RUNS"
