#!/usr/bin/env bash
# Builds ravo-upload-bench in the given build folder (default: build) and runs it with the
# remaining arguments, e.g.:  bench/upload/run.sh build --size-mb 1024 --whole-file
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
shift || true
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target ravo-upload-bench
exec "$build/bench/upload/ravo-upload-bench" "$@"
