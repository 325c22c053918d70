#!/usr/bin/env bash
# Audio tools beside ffmpeg run by hand: conversion throughput on the page, a one-hour split,
# a tag edit of a 200 MB file. Needs about 2 GB of free disk in the work folder; everything it
# makes is removed at the end.
# Usage: bench/run-audio.sh [work folder] [sections: convert,split,tags]
set -euo pipefail
cd "$(dirname "$0")/.."
WORK="${1:-/tmp/audio-bench}"
SECTIONS="${2:-convert,split,tags}"
echo "installing what is missing (ffmpeg and the build tools)..."
bash scripts/install-deps.sh >/dev/null
echo "building..."
bash scripts/build.sh >/dev/null
trap 'rm -rf "$WORK"' EXIT
echo "needs about 2 GB free in $WORK"
build/bench/bench_audio "$WORK" "$SECTIONS"
