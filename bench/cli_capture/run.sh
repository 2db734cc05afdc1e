#!/usr/bin/env bash
# The command line's capture hand-over beside the hotkey, then the cold start of the installed
# program (when /usr/bin/ravo is installed) beside the build's.
#   bench/cli_capture/run.sh [build dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runs=${2:-9}
ravo="$(realpath "$build")/src/host/ravo"
node bench/cli_capture/cli_capture.mjs "$ravo" "$PWD" --runs "$runs"
programs=("$ravo")
[ -x /usr/bin/ravo ] && programs=(/usr/bin/ravo "$ravo")
node bench/cli_capture/cold_start.mjs "$PWD" --runs "$runs" "${programs[@]}"
