#!/usr/bin/env bash
# Screen recording: `ravo --headless` against FFmpeg run by hand with the same arguments, at
# 1920x1080 and 3840x2160, each size in a fresh Xvfb. Prints one Markdown table per size.
#   bench/recording/run.sh [build-dir] [seconds]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-build}"
seconds="${2:-20}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
ravo="$build/src/host/ravo"
[ -x "$ravo" ] || { echo "build ravo first: cmake --build $build --target ravo" >&2; exit 1; }
for size in 1920x1080 3840x2160; do
  "$root/scripts/with-display" --size "$size" -- \
    python3 "$root/bench/recording/recording_bench.py" --ravo "$ravo" --seconds "$seconds"
done
