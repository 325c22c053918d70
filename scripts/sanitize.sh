#!/usr/bin/env bash
# Builds the tests with a sanitizer into build-<kind>/ and runs the whole suite there.
#   scripts/sanitize.sh address|thread [extra ctest arguments, e.g. -R tst_quit]
# Environment: JOBS (parallel builds and tests, default 4), BUILD_TYPE (default RelWithDebInfo).
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-}"
case "$kind" in
  address|thread) ;;
  *) echo "usage: $0 address|thread [ctest arguments]" >&2; exit 2 ;;
esac
shift
jobs="${JOBS:-4}"
dir="build-${kind:0:1}san"
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DQUILLO_SANITIZE="$kind"
fi
echo "Building $dir ($kind sanitizer, $jobs jobs)..."
nice cmake --build "$dir" -j"$jobs"
cd "$dir"
echo "Running the suite under the $kind sanitizer..."
start=$(date +%s)
status=0
nice ctest -j"$jobs" --output-on-failure "$@" || status=$?
echo "Suite under the $kind sanitizer: $(( $(date +%s) - start )) s, exit $status"
exit "$status"
