# Sourced by every bench/run-*.sh script. It gives them one way to
#   - say up front how much disk a run needs and where it writes (bench_workdir),
#   - install what is missing through scripts/install-deps.sh (bench_install),
#   - build the programs a run needs with visible progress (bench_build),
#   - remove every file the run made and stop what it started, however it ends (EXIT trap).
# Every run works in one fresh folder of its own, made under the parent folder the user
# names; nothing else is ever removed. HOME and the XDG folders point into it, so the
# programs leave no settings, logs or caches in the user's home either.
#
#   . "$(dirname "$0")/common.sh"
#   bench_workdir audio "${BENCH_DIR:-/tmp}" 2048     # name, parent folder, MiB needed
#   bench_install
#   bench_build bench_audio
#   ... "$WORK" ...

set -euo pipefail
BENCH_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$BENCH_ROOT"

WORK=""
BENCH_PIDS=()
BENCH_DISPLAY=""

bench_cleanup() {
  local status=$?
  set +e
  for pid in "${BENCH_PIDS[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  # Qt asks the X display for a session bus when none is set, and the D-Bus library then
  # launches one (dbus-launch and a dbus-daemon) that outlives the display: end those of ours.
  if [ -n "$BENCH_DISPLAY" ]; then
    for dir in /proc/[0-9]*; do
      case "$(cat "$dir/comm" 2>/dev/null)" in dbus-launch | dbus-daemon) ;; *) continue ;; esac
      if { tr '\0' '\n' <"$dir/environ"; } 2>/dev/null | grep -qx "DISPLAY=$BENCH_DISPLAY"; then
        kill "${dir#/proc/}" 2>/dev/null
      fi
    done
  fi
  if [ -n "$WORK" ] && [ -d "$WORK" ]; then
    echo "== removing $WORK ($(du -sh "$WORK" 2>/dev/null | cut -f1))"
    rm -rf "$WORK"
  fi
  return $status
}
trap bench_cleanup EXIT
# An interrupted run still goes through the EXIT trap.
trap 'exit 130' INT
trap 'exit 143' TERM

bench_say() { echo "== $*"; }

# bench_workdir NAME PARENT MIB: makes the run's folder under PARENT, after checking that
# PARENT's file system has MIB MiB free; sets WORK and the fake home inside it.
bench_workdir() {
  local name=$1 parent=$2 need=$3
  mkdir -p "$parent"
  local free
  free=$(df -Pm "$parent" | awk 'NR == 2 { print $4 }')
  local fs
  fs=$(df -P "$parent" | awk 'NR == 2 { print $1 }')
  bench_say "this run needs about $need MiB in $parent ($fs, $free MiB free); all of it is removed at the end"
  if [ "$free" -lt "$need" ]; then
    echo "not enough free space in $parent: $free MiB free, about $need MiB needed" >&2
    echo "name another folder (see the usage line at the top of $(basename "$0"))" >&2
    exit 1
  fi
  WORK="$(mktemp -d "$parent/quillo-bench-$name.XXXXXX")"
  bench_say "working in $WORK"
  export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
  export XDG_CACHE_HOME="$WORK/home/.cache" XDG_RUNTIME_DIR="$WORK/run"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  # No session bus of the machine's; and none is launched for the run.
  unset DBUS_SESSION_BUS_ADDRESS
}

bench_install() {
  bench_say "checking the packages (scripts/install-deps.sh installs what is missing)"
  bash scripts/install-deps.sh
}

# bench_build TARGET...: configures build/ when needed and builds the targets, printing the
# build's progress every few steps.
bench_build() {
  export CCACHE_BASEDIR="$BENCH_ROOT" CCACHE_NOHASHDIR=1
  if [ ! -f build/build.ninja ]; then
    bench_say "configuring build/"
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" | grep -E '^-- (Configuring|Generating|Build files)' || true
  fi
  bench_say "building $* (a first build takes several minutes; progress below)"
  local started=$SECONDS
  # Ninja numbers its steps [done/total]: one line in twenty is shown, and the last.
  cmake --build build -j"$(nproc)" --target "$@" -- -l"$(( $(nproc) * 2 ))" 2>&1 |
    awk '/^\[[0-9]+\/[0-9]+\]/ { split($1, a, /[\[\/\]]/); n++; if (n % 20 == 1 || a[2] == a[3]) { printf "   step %s of %s\n", a[2], a[3]; fflush() } next }
         /error|Error|FAILED/ { print; fflush() }'
  bench_say "built in $(( SECONDS - started )) s"
}

# bench_xvfb: a private X display for the run (stopped at the end), or the offscreen
# platform when Xvfb is not there.
bench_xvfb() {
  if ! command -v Xvfb >/dev/null; then
    export QT_QPA_PLATFORM=offscreen
    bench_say "display: offscreen"
    return
  fi
  local fifo="$WORK/display"
  mkfifo "$fifo"
  # -noreset: a desktop's display server does not reset each time its last client leaves;
  # Xvfb would, and the next program started would wait for that reset.
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  BENCH_PIDS+=($!)
  local num
  read -r -t 10 num <"$fifo" || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$num" QT_QPA_PLATFORM=xcb
  BENCH_DISPLAY=":$num"
  bench_say "display: Xvfb :$num"
}

bench_load() { echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores (the machine may be shared: figures vary)"; }
