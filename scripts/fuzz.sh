#!/usr/bin/env bash
# Builds the fuzz targets (clang's libFuzzer with AddressSanitizer and UBSan) into build-fuzz/
# and runs each of them.
#   scripts/fuzz.sh [TARGET|all] [SECONDS]     all targets (default), SECONDS each (default 60)
#   scripts/fuzz.sh list                       the targets
# TARGET is a name such as fuzz_enca (or enca), or several joined by commas. Environment:
#   FUZZ_RUNS  stop each target after this many executions (SECONDS then only caps its time)
#   FUZZ_JOBS  targets run at the same time (default 2)
#   JOBS       build jobs (default: the number of cores)
# Seeds come from tests/fuzz/corpus/<target>; what a run adds to them is kept in
# build-fuzz/corpus/<target> for the next run. One line per target: executions, executions per
# second, and "no finding" or the input that failed (kept in build-fuzz/findings) with the
# report and its stack. Exit status 1 when a target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
what="${1:-all}"
seconds="${2:-60}"
jobs="${FUZZ_JOBS:-2}"
dir="$root/build-fuzz"

bash scripts/install-deps.sh fuzz

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLO_FUZZ=ON -DQUILLO_LAZY_LIBRARIES=OFF >/dev/null
fi
echo "Building the fuzz targets in build-fuzz/..."
nice cmake --build "$dir" --target fuzz_targets -j"${JOBS:-$(nproc)}" -- -l"$(( $(nproc) * 2 ))" >"$dir/build.log" 2>&1 \
  || { tail -50 "$dir/build.log"; exit 2; }

targets=()
for bin in "$dir"/fuzz/fuzz_*; do
  [ -x "$bin" ] && targets+=("$(basename "$bin")")
done
if [ "$what" = "list" ]; then
  printf '%s\n' "${targets[@]}"
  exit 0
fi
if [ "$what" != "all" ]; then
  targets=()
  for one in ${what//,/ }; do
    name="fuzz_${one#fuzz_}"
    [ -x "$dir/fuzz/$name" ] || { echo "no fuzz target $name (scripts/fuzz.sh list)" >&2; exit 2; }
    targets+=("$name")
  done
fi

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:symbolize=1"
export LSAN_OPTIONS="suppressions=$root/tests/fuzz/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
export QT_QPA_PLATFORM=offscreen
# Regular expressions run in PCRE2's interpreter: the same matches as its JIT, but a pattern the
# program compiles for each call (as it does for a media description) costs no new code pages
# each time, which makes those targets about four times faster.
export QT_ENABLE_REGEXP_JIT=0
mkdir -p "$dir/logs" "$dir/findings"

# Runs one target; its summary line goes to logs/<target>.line.
run_one() {
  local name="$1"
  local seeds="$root/tests/fuzz/corpus/${name#fuzz_}"
  local work="$dir/corpus/${name#fuzz_}"
  local log="$dir/logs/$name.log"
  local args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1
              -close_fd_mask=3 -artifact_prefix="$dir/findings/$name-")
  [ -n "${FUZZ_RUNS:-}" ] && args+=(-runs="$FUZZ_RUNS")
  [ -f "$root/tests/fuzz/${name#fuzz_}.dict" ] && args+=(-dict="$root/tests/fuzz/${name#fuzz_}.dict")
  mkdir -p "$work"
  local dirs=("$work")
  [ -d "$seeds" ] && dirs+=("$seeds")
  local start status=0
  start=$(date +%s)
  (cd "$dir/findings" && nice "$dir/fuzz/$name" "${args[@]}" "${dirs[@]}") >"$log" 2>&1 || status=$?
  local secs runs rate found
  secs=$(( $(date +%s) - start ))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  found=$(sed -n "s/.*Test unit written to \(.*\)$/\1/p" "$log" | tail -1)
  if [ "$status" -eq 0 ] && [ -z "$found" ]; then
    printf '%-20s %10s runs in %4d s, %7s/s, corpus %s, no finding\n' "$name" "${runs:-?}" "$secs" "${rate:-?}" \
      "$(ls "$work" | wc -l)" >"$dir/logs/$name.line"
  else
    {
      printf '%-20s FINDING after %s runs (exit %s): %s\n' "$name" "${runs:-?}" "$status" "${found:-see $log}"
      # The report with its stack, without libFuzzer's progress lines.
      grep -v -E '^(#[0-9]+|INFO:|MERGE|stat::)' "$log" | head -120 | sed 's/^/    /'
    } >"$dir/logs/$name.line"
  fi
}

echo "Fuzzing ${#targets[@]} target(s), ${seconds} s each${FUZZ_RUNS:+ or $FUZZ_RUNS runs}, $jobs at a time..."
failed=0
passed=0
running=0
report() {
  local name="$1"
  cat "$dir/logs/$name.line"
  if grep -q ' no finding$' "$dir/logs/$name.line"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}
declare -A pids=()
for name in "${targets[@]}"; do
  rm -f "$dir/logs/$name.line"
  run_one "$name" &
  pids[$name]=$!
  running=$((running + 1))
  while [ "$running" -ge "$jobs" ]; do
    wait -n || true
    running=0
    for n in "${!pids[@]}"; do
      if kill -0 "${pids[$n]}" 2>/dev/null; then running=$((running + 1)); else report "$n"; unset "pids[$n]"; fi
    done
  done
done
for n in "${!pids[@]}"; do
  wait "${pids[$n]}" || true
  report "$n"
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
