#!/usr/bin/env bash
# Editor output in the real program (needs the built ravo and ui/dist, and tests/e2e's npm
# packages): save and upload timed from the click to the file written, against the page-side
# way, at 1920x1080 and 3840x2160; a 500-point pen stroke's frame gaps.
#   bench/editor_output/run.sh [build-dir] [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
runs="${2:-7}"
ravo="$build/src/host/ravo"
[ -x "$ravo" ] || { echo "build it first: cmake --build $build --target ravo" >&2; exit 1; }
[ -f "$root/ui/dist/index.html" ] || { echo "build the UI first: (cd ui && npm run build)" >&2; exit 1; }
exec node "$root/bench/editor_output/bench.mjs" "$ravo" "$root" "$runs"
