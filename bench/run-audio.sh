#!/usr/bin/env bash
# Audio tools beside ffmpeg run by hand: conversion throughput on the page, a one-hour split,
# a tag edit of a 200 MB file.
# Usage: bench/run-audio.sh [parent folder] [sections: convert,split,tags]
# Needs about 2 GB under the parent folder (default ${BENCH_DIR:-/tmp}), removed at the end.
. "$(dirname "$0")/common.sh"
SECTIONS="${2:-convert,split,tags}"
bench_workdir audio "${1:-${BENCH_DIR:-/tmp}}" 2048
bench_install
bench_build bench_audio plugins
bench_load
build/bench/bench_audio "$WORK/run" "$SECTIONS"
