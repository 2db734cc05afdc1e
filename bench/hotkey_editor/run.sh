#!/usr/bin/env bash
# Hotkey to editor: the fullscreen hotkey pressed through xdotool until the capture is in an
# editor window, in the real program with the built web UI, at 1920x1080 and 3840x2160 (a fresh
# Xvfb and program for each size), beside the capture command alone. Prints a Markdown table.
#   bench/hotkey_editor/run.sh [build-dir] [runs] [--fresh]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
runs="${2:-9}"
ravo="$build/src/host/ravo"
[ -x "$ravo" ] || { echo "build it first: cmake --build $build --target ravo" >&2; exit 1; }
[ -f "$root/ui/dist/index.html" ] || { echo "build the UI first: (cd ui && npm run build)" >&2; exit 1; }
[ -d "$root/tests/e2e/node_modules" ] || (cd "$root/tests/e2e" && npm ci --no-audit --no-fund)
exec node "$root/bench/hotkey_editor/hotkey_editor.mjs" "$ravo" "$root" --runs "$runs" "${@:3}"
