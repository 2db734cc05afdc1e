#!/usr/bin/env bash
# Wayland capture through the desktop portals, in a headless session (scripts/with-wayland):
#   1. full-screen capture at 1920x1080, the whole command: `ravo-screencapture -m -x FILE`
#      (Screenshot portal, PNG read back, PNG written by the core's encoder) against
#      `grim FILE` (the compositor's own screenshot) in the same session; median of N runs;
#   2. a 20 s recording through the ScreenCast portal (`ravo --headless`): frames in the file
#      against the 600 that 30 a second make, and the CPU time of the ravo process itself.
#   bench/wayland_capture/run.sh [build-dir] [runs] [record-seconds]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
build="$(cd "$build" && pwd)"
runs="${2:-9}"
seconds="${3:-20}"
tool="$build/src/host/ravo-screencapture"
ravo="$build/src/host/ravo"
preload="$build/tests/wayland/libravo_screencopy_format_stand_in.so"
for file in "$tool" "$ravo" "$preload"; do
  [ -e "$file" ] || { echo "build it first: cmake --build $build --target ravo ravo-screencapture wayland_scenarios" >&2; exit 1; }
done
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$root/scripts/with-wayland" --wlr-preload "$preload" -- \
  env RAVO_TOOL="$tool" RAVO_EXE="$ravo" RUNS="$runs" SECONDS_TO_RECORD="$seconds" \
  bash "$root/bench/wayland_capture/inside.sh"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
