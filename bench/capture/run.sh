#!/usr/bin/env bash
# Full-screen capture: Ravo against scrot, maim and `import -window root`, at 1920x1080 and
# 3840x2160, each size in a fresh Xvfb. Prints Markdown tables of medians and file sizes.
#   bench/capture/run.sh [build-dir] [runs] [sizes, default "1920x1080 3840x2160"]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
runs="${2:-9}"
sizes="${3:-1920x1080 3840x2160}"
bench="$build/bench/capture/capture_bench"
tool="$(find "$build/src" -name ravo-screencapture -type f -perm -u+x | head -n1)"
[ -x "$bench" ] || { echo "build it first: cmake --build $build --target capture_bench ravo-screencapture" >&2; exit 1; }
args=(--runs "$runs")
[ -n "$tool" ] && args+=(--tool "$tool")
for size in $sizes; do
  "$root/scripts/with-display" --size "$size" -- "$bench" "${args[@]}"
done
