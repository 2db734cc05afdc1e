#!/usr/bin/env bash
# Full-screen capture: Ravo against scrot, maim and `import -window root`, at 1920x1080 and
# 3840x2160, each size in a fresh Xvfb: once on the desktop the benchmark draws, once on each
# desktop picture of that size in the shared benchmark pictures (a photo wallpaper behind busy
# windows). Prints Markdown tables of medians and file sizes.
#   bench/capture/run.sh [build-dir] [runs] [sizes, default "1920x1080 3840x2160"]
# RAVO_BENCH_PICTURES names the pictures' folder (default ../shared/bench-data beside the
# checkout); a size without a picture there runs on the drawn desktop only.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
runs="${2:-9}"
sizes="${3:-1920x1080 3840x2160}"
pictures="${RAVO_BENCH_PICTURES:-$root/../shared/bench-data}"
bench="$build/bench/capture/capture_bench"
tool="$(find "$build/src" -name ravo-screencapture -type f -perm -u+x | head -n1)"
[ -x "$bench" ] || { echo "build it first: cmake --build $build --target capture_bench ravo-screencapture" >&2; exit 1; }
args=(--runs "$runs")
[ -n "$tool" ] && args+=(--tool "$tool")
for size in $sizes; do
  "$root/scripts/with-display" --size "$size" -- "$bench" "${args[@]}"
  for picture in "$pictures"/*_"$size".png; do
    [ -f "$picture" ] || continue
    "$root/scripts/with-display" --size "$size" -- "$bench" "${args[@]}" --picture "$picture"
  done
done
